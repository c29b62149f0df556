/*
 * Plans a load and writes it to the device, with the helpers that put removals and files into the
 * planner beforehand. A run checks the hardware, places and links the images, erases old sectors,
 * writes the modules and free-sector markers, and stores the load-state marker last. Every step
 * goes through the engine's shared planner, module list and link. If only fragmentation prevents
 * placement, the run prepares the device's own compaction instead and then listens to its
 * countdown on the bare serial port.
 */
#include "serial_programmer/execution/LoadWrite.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <set>

#include "serial_programmer/chain/ConfigurationReader.h"
#include "serial_programmer/entry/FlintmarkMessage.h"
#include "serial_programmer/entry/SessionNotifier.h"
#include "serial_programmer/execution/LoadCommand.h"
#include "serial_programmer/images/OsImage.h"
#include "serial_programmer/port/SerialPort.h"
#include "serial_programmer/registry/ModuleName.h"
#include "serial_programmer/session/LoadEngine.h"

namespace flintmark {

using namespace write_messages;

namespace {

constexpr uint32_t kSector = 0x10000;
constexpr uint8_t kCompactionDone = 254;
constexpr uint8_t kCompactionFailed = 253;
constexpr int kSilentReads = 3;
std::atomic<int32_t> compactionByteTimeout{60000};

// The address a module has on the device wins over a planned one; 0 means that it has neither.
uint32_t BaseOf(LoadEngine& engine, const ModuleNode* node) {
  if (node->installed) return node->installed->Base();
  const ModulePlacement* placement = engine.Planner().PlacementOf(node);
  return placement ? placement->base : 0;
}

// The trailer of a module lies at the end of its device bytes.
uint32_t TrailerOf(LoadEngine& engine, const ModuleNode* node) {
  return BaseOf(engine, node) + node->deviceBytes - kTrailerSize;
}

// Doubles as the test for an operating system: OsModule takes a module with a non-zero word here
// as the OS.
uint32_t OsRamStartOf(LoadEngine& engine, const ModuleNode* node) {
  if (node->installed) return node->installed->Trailer().Word(trailer_offsets::kOsRamStart);
  if (LoadFile* file = engine.Planner().FileOf(node); file && file->os)
    return file->os->TrailerWord(trailer_offsets::kOsRamStart);
  return 0;
}

const ModuleNode* OsModule(LoadEngine& engine) {
  for (const ModuleNode* n : engine.Modules().Nodes())
    if (!n->removed && OsRamStartOf(engine, n) != 0) return n;
  return nullptr;
}

// The 64 KiB sectors a non-empty group spans, top down.
void GroupSectors(LoadEngine& engine, const ModuleGroup& group, std::set<uint32_t>* sectors) {
  if (group.modules.empty()) return;
  // The front module lies highest and the back one lowest. With a trailer at 0x1234F0 and a lowest
  // base of 0x10F000 the sectors are 0x100000, 0x110000 and 0x120000. The 64-bit counter keeps the
  // loop from wrapping when the top sector is 0xFFFF0000.
  const uint32_t top = TrailerOf(engine, group.modules.front().get()) & ~(kSector - 1);
  const uint32_t bottom = BaseOf(engine, group.modules.back().get()) & ~(kSector - 1);
  for (uint64_t s = bottom; s <= top; s += kSector) sectors->insert(static_cast<uint32_t>(s));
}

// The state of a single run. WriteLoad builds a new one each time, so the step counts and the
// compaction flag start afresh, and only the engine carries anything over to a second run.
class Writer {
 public:
  Writer(LoadEngine& engine, bool force, bool reporting, int* result)
      : engine_(engine), notifier_(engine.Notifier()), link_(engine.Link()), force_(force), reporting_(reporting),
        result_(result) {}

  bool Run(const LoadRequest& request);

 private:
  // Returns false in every case, so a step can fail in one statement. Without an id, or with
  // `report` false, only the result code is set.
  bool Fail(int result, uint32_t id = 0, bool report = true, const char* text = nullptr) {
    *result_ = result;
    if (id != 0 && report) {
      FlintmarkMessage message(id);
      if (text) message.AddText(text);
      notifier_.ReportError(std::move(message));
    }
    return false;
  }
  bool HardwareMatches();
  bool Plan();
  bool GivePlacements();
  bool CompactionWait();
  void Overall() { notifier_.SetOverallPercent(overallSteps_ ? overallDone_ * 100 / overallSteps_ : 100); }

  LoadEngine& engine_;
  SessionNotifier& notifier_;
  BootLink& link_;
  bool force_;
  bool reporting_;
  int* result_;
  bool compaction_ = false;
  int overallSteps_ = 0;
  int overallDone_ = 0;
};

bool Writer::HardwareMatches() {
  OsImage* os = engine_.Planner().NewOs();
  // Without a new OS in the plan there is nothing to compare.
  if (!os) return true;
  const uint32_t device = engine_.HardwareId();
  if (os->HardwareId() == device) return true;
  // Zero entries are skipped, so an empty slot cannot match a device whose id is 0.
  for (int i = 0; i < static_cast<int>(kFurtherHardwareIds); ++i)
    if (os->FurtherHardwareId(i) != 0 && os->FurtherHardwareId(i) == device) return true;
  FlintmarkMessage message(kHardwareMismatch);
  message.AddText(HardwareRecordName(engine_.HardwareRecord()).c_str());
  message.AddText(os->HardwareName().c_str());
  notifier_.ReportError(std::move(message));
  *result_ = kWriteGeneral;
  return false;
}

bool Writer::Plan() {
  LoadPlanner& planner = engine_.Planner();
  planner.SetRamRanges();
  bool hard = false;
  int placeResult = kWriteGeneral;
  FlintmarkMessage error;
  if (!planner.Place(!reporting_, &hard, &placeResult, &error)) {
    if (!error.Empty()) notifier_.ReportError(std::move(error));
    // A hard failure ends the run with the planner's own code; otherwise the resource check
    // decides whether fragmentation is the sole obstacle.
    if (hard) return Fail(placeResult);
    int resources = kWriteGeneral;
    FlintmarkMessage shortfall;
    const bool fits = planner.CheckResources(reporting_, &resources, &shortfall);
    if (!shortfall.Empty()) notifier_.ReportError(std::move(shortfall));
    if (!fits || resources != kWriteFragmented) return Fail(resources);
    // A reporting run only tells the host about the fragmentation; compaction is started by a
    // silent run alone.
    if (reporting_) return Fail(kWriteFragmented, kFragmented);
    // Only fragmentation stands in the way: the device will move what it
    // holds itself, and the new modules wait for a later load.
    if (!planner.PrepareCompaction()) return Fail(kWriteFragmented);
    compaction_ = true;
    // Makes GivePlacements skip the API and import checks.
    force_ = true;
  }
  return GivePlacements();
}

bool Writer::GivePlacements() {
  LoadPlanner& planner = engine_.Planner();
  const bool placed = planner.PlaceImages();
  ExportRegistry& exports = engine_.Exports();
  ApiRegistry& apis = engine_.Apis();
  // Images must have their addresses before imports are resolved against the exports. This failure
  // and the import one are reported only in a reporting run, while the API message goes out in
  // both.
  if (!placed) return Fail(kWriteGeneral, kRelocationFailed, reporting_);
  if (force_) return true;
  if (!apis.ApiCheck()) {
    notifier_.ReportError(std::move(apis.Message()));
    return Fail(kWriteApiCheck);
  }
  if (!planner.ResolveImports(exports)) return Fail(kWriteUnresolved, kImportsUnresolved, reporting_);
  return true;
}

bool Writer::Run(const LoadRequest& request) {
  *result_ = kWriteOk;
  LoadPlanner& planner = engine_.Planner();
  // An unchanged plan returns true with kWriteOk, so RunLoad adds nothing, yet the message stays
  // as the command's error.
  if (!planner.Changed()) {
    notifier_.ReportError(FlintmarkMessage(kUnchanged));
    return true;
  }
  ModuleList& list = engine_.Modules();
  if (list.Groups().empty()) return true;

  // Starting at 1 keeps the divisor above zero, and a value still at 1 later means that the
  // old-module step need not be shown. An empty group over three sectors and a kept group with one
  // removed module give 1 + 3 + 1 = 5, so the first erased sector shows 20 percent.
  int eraseSteps = 1;
  for (const ModuleGroup& g : list.Groups()) {
    if (g.empty && !g.modules.empty()) {
      std::set<uint32_t> sectors;
      GroupSectors(engine_, g, &sectors);
      eraseSteps += static_cast<int>(sectors.size());
    } else if (g.empty && g.sectorAddress != 0) {
      ++eraseSteps;
    } else if (!g.empty) {
      for (const auto& n : g.modules) eraseSteps += n->removed;
    }
  }
  for (const ModuleNode* n : list.Nodes()) overallSteps_ += !n->removed;
  // One step for planning and one for the load-state marker. Two kept modules make 4 steps: 25
  // percent after planning, 50 and 75 after the modules, 100 after the marker.
  overallSteps_ += 2;

  notifier_.SetStep(FlintmarkMessage(kPreparing), true, false);
  if (!HardwareMatches()) return false;
  // The flag outlives this writer. A silent run that failed while writing has set it, so the
  // reporting run keeps those placements; one that failed while planning has not, so the reporting
  // run plans again and can name the cause.
  if (!engine_.Planned()) {
    if (!Plan()) return false;
    if (reporting_) engine_.SetPlanned(true);
  }

  // Writing: nothing of the old state is certain from here on.
  engine_.SetPlanned(true);
  notifier_.SetStepPercent(100);
  overallDone_ = 1;
  Overall();
  notifier_.SetStep(FlintmarkMessage(kErasingJumpSectors), true, false);
  // Covers both jump sectors in one blank check; data in either causes both to be erased.
  const uint32_t jumpBytes = kSecondJumpSector + 0x2000 - kFirstJumpSector;
  if (!link_.IsBlank(kFirstJumpSector, jumpBytes) && (!link_.EraseSector(kFirstJumpSector, engine_.Progress()) ||
                                                      !link_.EraseSector(kSecondJumpSector, engine_.Progress())))
    return Fail(kWriteGeneral, kCannotErase);

  const FlashGeometry& geometry = engine_.Geometry();
  if (geometry.ThunkBlocks() != 0) {
    const ModuleNode* os = OsModule(engine_);
    if (!os) return Fail(kWriteGeneral);
    // An OS already on the device has its first ThunkBlocks() sectors erased, counted up from its
    // base. Without any OS module the run fails with the code alone, no message.
    if (os->onDevice) {
      const uint32_t base = BaseOf(engine_, os);
      for (uint32_t k = 0; k < geometry.ThunkBlocks(); ++k) {
        const uint32_t sector = base + k * kSector;
        if (!link_.IsBlank(sector, kSector) && !link_.EraseSector(sector, engine_.Progress()))
          return Fail(kWriteGeneral, kCannotErase);
      }
    }
  }

  if (eraseSteps > 1) notifier_.SetStep(FlintmarkMessage(kErasingOld), true, false);
  int erased = 0;
  for (const ModuleGroup& g : list.Groups()) {
    if (!g.empty) continue;
    std::set<uint32_t> sectors;
    GroupSectors(engine_, g, &sectors);
    // A group that lists no modules has no span to compute, so its recorded address, rounded down
    // to a sector, is used.
    if (g.modules.empty() && g.sectorAddress != 0) sectors.insert(g.sectorAddress & ~(kSector - 1));
    for (auto it = sectors.rbegin(); it != sectors.rend(); ++it) {
      if (!link_.EraseSector(*it, engine_.Progress())) return Fail(kWriteGeneral, kCannotErase);
      notifier_.SetStepPercent(++erased * 100 / eraseSteps);
    }
  }
  for (const ModuleGroup& g : list.Groups()) {
    if (g.empty) continue;
    for (const auto& n : g.modules) {
      // A removed module in a group that stays goes through its image instead of a sector erase,
      // since a sector may also hold kept neighbours.
      if (!n->removed) continue;
      ImageFile* image = planner.ImageOf(n.get());
      if (!image || !image->Write(link_, engine_.Progress())) return Fail(kWriteGeneral, kCannotErase);
    }
  }

  // Kept modules are written too, not just new ones, since their links may point at code that this
  // load moves or replaces.
  for (const ModuleNode* n : list.Nodes()) {
    if (n->removed) continue;
    FlintmarkMessage step(n->onDevice ? kRelinking : kLoading);
    step.AddText(n->name.c_str());
    notifier_.SetStep(std::move(step), true, false);
    ImageFile* image = planner.ImageOf(n);
    if (!image || !image->Write(link_, engine_.Progress())) return Fail(kWriteGeneral, kCannotWriteWipe);
    ++overallDone_;
    Overall();
  }

  // Every free sector from the lowest occupied one up to the area's end
  // is marked, so the chain walk can pass over it.
  std::set<uint32_t> occupied;
  for (const ModuleGroup& g : list.Groups())
    if (!g.empty) GroupSectors(engine_, g, &occupied);
  if (!occupied.empty()) {
    // The marker takes the place of a module trailer, in the last kTrailerSize bytes of the
    // sector. With 0x100000 and 0x120000 occupied and the area ending at 0x140000, sectors
    // 0x110000 and 0x130000 are marked.
    for (uint32_t s = *occupied.begin(); s < geometry.FixedUseStart(); s += kSector) {
      if (occupied.count(s)) continue;
      uint8_t marker[kTrailerSize];
      const ModuleTrailer trailer = FreeSectorMarker(s + kSector - kTrailerSize);
      std::copy(trailer.bytes, trailer.bytes + kTrailerSize, marker);
      if (!link_.WriteMemory(s + kSector - kTrailerSize, kTrailerSize, marker, engine_.Progress()))
        return Fail(kWriteGeneral, kCannotErase);
    }
  }

  // Written only once all the steps above have succeeded. A compaction replaces the requested
  // value with its own marker, and the engine's copy follows only after the device has taken the
  // write.
  const uint32_t markerValue = compaction_ ? kMarkerCompact : request.marker;
  uint8_t word[4];
  StoreWord(word, markerValue);
  if (!link_.WriteMemory(kLoadStateMarkerAddress, 4, word, engine_.Progress())) return Fail(kWriteGeneral, kCannotWrite);
  engine_.SetMarker(markerValue);
  ++overallDone_;
  Overall();
  if (!compaction_) return true;
  *result_ = kWriteCompacted;
  // The result is already kWriteCompacted, whichever way the wait ends: true becomes the
  // relocation-performed warning in RunLoad, false the plain relocation one.
  return CompactionWait();
}

bool Writer::CompactionWait() {
  // From here the device sends bare bytes instead of link replies, so the session is closed and
  // the port is read directly at the start speed.
  link_.EndSession();
  notifier_.SetStep(FlintmarkMessage(kDefragmenting), true, true);
  SerialPort* port = link_.Port();
  if (!port) return false;
  port->Purge();
  if (!port->SetSpeed(kStartSpeed)) return false;
  int silent = 0;
  int start = -1;
  uint8_t last = 0;
  bool ended = false;
  // Only silent reads in a row count, as any byte resets the count. At the normal time-out that is
  // 3 x 60 seconds without a byte.
  while (silent < kSilentReads) {
    uint8_t byte = 0;
    if (!port->Read(&byte, 1, compactionByteTimeout.load())) {
      ++silent;
      continue;
    }
    silent = 0;
    last = byte;
    // Tested before the countdown, so an end code is not taken for its starting value.
    if (byte == kCompactionDone || byte == kCompactionFailed) {
      ended = true;
      break;
    }
    // The first byte sets the scale: after a start of 20, a byte of 15 shows (20 - 15) * 100 / 20
    // = 25 percent.
    if (start < 0) start = byte;
    // A countdown that starts at 0 is already done.
    const int percent = start == 0 ? 100 : (start - byte) * 100 / start;
    notifier_.SetOverallPercent(percent);
    notifier_.SetStepPercent(percent);
  }
  notifier_.SetOverallPercent(100);
  notifier_.SetStepPercent(100);
  if (!ended) {
    // The device's protocol counts silence as success; say that it is
    // not confirmed, on the one channel the library has besides messages.
    std::fputs("Flintmark: the device stayed silent while compacting; its state is unconfirmed\n", stderr);
    return true;
  }
  return last == kCompactionDone;
}

}  // namespace

void SetCompactionByteTimeout(int32_t milliseconds) { compactionByteTimeout = milliseconds; }

void MarkRemovals(LoadEngine& engine, const LoadRequest& request) {
  for (const std::string& name : request.removals.Names()) {
    // Result and message are both dropped, so a removal that cannot be marked does not stop the
    // load.
    FlintmarkMessage ignored;
    engine.Planner().MarkForRemoval(name, false, false, 0, IsOsName(name), &ignored);
  }
}

bool AddLoadList(LoadEngine& engine, const LoadRequest& request) {
  LoadPlanner& planner = engine.Planner();
  for (const std::string& name : request.loadList.Names()) {
    if (SameNameIgnoringCase(name, "NEW GROUP")) {
      planner.NewGroup();
      continue;
    }
    FlintmarkMessage error;
    const bool added = planner.AddFile(name.c_str(), request.keepRelocations, &error, [&] {
      engine.Notifier().SetStep(FlintmarkMessage(0x40000019), true, false);
    });
    // Stops at the first file that fails; entries already handed to the planner are not taken back
    // here.
    if (!added) {
      engine.Notifier().ReportError(std::move(error));
      return false;
    }
  }
  return true;
}

bool WriteLoad(LoadEngine& engine, const LoadRequest& request, bool force, bool reporting, int* result) {
  Writer writer(engine, force, reporting, result);
  return writer.Run(request);
}

}  // namespace flintmark
