/*
 * Takes a link through a fixed handshake to an identified device, then reads what that device
 * holds. Connect sets connected_ only at its last step, and ReadConfiguration refills the module
 * list and then both registries from the images that stay. The planner is built on those same
 * members, so ReadConfiguration and ClearModules drop it before the list changes and Planner()
 * makes it again on demand.
 */
#include "serial_programmer/session/LoadEngine.h"

#include "serial_programmer/chain/ConfigurationReader.h"
#include "serial_programmer/entry/FlintmarkMessage.h"
#include "serial_programmer/entry/SessionNotifier.h"

namespace flintmark {

using namespace connect_messages;

LoadEngine::LoadEngine(BootLink& link, SessionNotifier& notifier, LinkProgress* progress)
    : link_(link), notifier_(notifier), progress_(progress), table_(link, geometry_) {
  geometry_.SetLayout(kDefaultFlashType, 0, 0, 0, 0, 0, 0);
}

bool LoadEngine::Fail(uint32_t id) {
  notifier_.ReportError(FlintmarkMessage(id));
  return false;
}

bool LoadEngine::Connect(const PasswordRequest& askPassword) {
  // Cleared first, so that after a failed reconnect Disconnect has no session to end.
  connected_ = false;
  FlintmarkMessage message;
  if (!link_.Synchronise(&message)) {
    if (!message.Empty()) notifier_.ReportError(std::move(message));
    return false;
  }
  if (familyCheck_ && !link_.CheckFamily(kQorFamily)) return Fail(kWrongFamily);

  uint8_t required[8] = {};
  bool answered = false;
  if (!link_.CheckProgrammerVersion(required, &answered)) {
    if (answered) {
      FlintmarkMessage tooOld(kProgrammerTooOld);
      // The second word of the answer goes in first and the first word second; each part of the
      // split version becomes one number of the message.
      for (uint32_t part : SplitVersion(LoadWord(required + 4), LoadWord(required)).parts) tooOld.AddNumber(part);
      notifier_.ReportError(std::move(tooOld));
    }
    link_.EndSession();
    return false;
  }

  // The first try sends no text. Only when that is refused is the host asked, again and again with
  // the latest triesLeft, until a password passes or the host gives null.
  int triesLeft = -1;
  if (!link_.SendPassword(&triesLeft, nullptr)) {
    for (;;) {
      const char* text = askPassword ? askPassword(triesLeft) : nullptr;
      if (!text) return Fail(kWrongPassword);
      if (link_.SendPassword(&triesLeft, text)) break;
    }
  }

  if (!link_.ReadInformationBlock()) {
    link_.EndSession();
    return false;
  }
  uint16_t flashType = 0;
  // A type of 0 counts as a failure even when the read itself succeeded.
  if (!link_.ReadFlashType(&flashType) || flashType == 0) {
    link_.EndSession();
    return false;
  }
  table_.ReadTable(flashType);
  if (!geometry_.HasLayout()) return Fail(kNoLoaderInfo);
  if (!link_.ReadHardwareRecord(hardwareRecord_)) return false;
  connected_ = true;
  return true;
}

bool LoadEngine::ReadConfiguration() {
  exports_.Clear();
  apis_.Clear();
  planner_.reset();
  planned_ = false;
  ConfigurationReader reader(link_, geometry_, notifier_, progress_);
  if (!reader.Read(modules_, &marker_)) return false;
  // What stays on the device offers its exports and APIs to what comes.
  for (ModuleNode* node : modules_.Nodes()) {
    if (node->removed) continue;
    // A module for which the planner has no image is passed over and offers nothing.
    if (ImageFile* image = Planner().ImageOf(node)) {
      image->AddExports(exports_);
      image->AddImports(apis_);
    }
  }
  return true;
}

LoadPlanner& LoadEngine::Planner() {
  if (!planner_) planner_ = std::make_unique<LoadPlanner>(modules_, geometry_, exports_, apis_);
  return *planner_;
}

DeviceFacts LoadEngine::Facts() const {
  DeviceFacts facts;
  facts.acceptsScrambledOs = link_.Has(Capability::ScrambledOs);
  facts.hasMinimumOs = link_.Has(Capability::MinimumOs);
  facts.minimumOs = link_.MinimumOsVersion();
  facts.thunkBlocks = geometry_.ThunkBlocks();
  return facts;
}

void LoadEngine::PreparePlanner() {
  Planner().SetDevice(Facts());
  uint8_t ram[4] = {};
  bool answered = false;
  // The flag tells the planner where the size came from: true for the device's own answer, false
  // for the link's figure used in its place.
  if (link_.ReadRamSize(ram, &answered) && answered)
    Planner().SetRamSize(LoadWord(ram), true);
  else
    Planner().SetRamSize(link_.RamSize(), false);
}

void LoadEngine::ClearModules() {
  planned_ = false;
  planner_.reset();
  modules_.Clear();
  exports_.Clear();
  apis_.Clear();
}

void LoadEngine::Disconnect() {
  if (connected_) link_.EndSession();
  connected_ = false;
}

}  // namespace flintmark
