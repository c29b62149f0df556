/*
 * Rebuilds the module list by walking trailers from the top of the OS/apps area downwards. Each
 * trailer either marks a free sector or leads to an InstalledModule, whose data fills a list node.
 * Its link then names the next lower trailer, or ends the group and sends the walk to the sector
 * boundary below. Errors are reported through the notifier and end the read.
 */
#include "serial_programmer/chain/ConfigurationReader.h"

#include "serial_programmer/entry/FlintmarkMessage.h"
#include "serial_programmer/entry/SessionNotifier.h"
#include "serial_programmer/flash/FlashGeometry.h"
#include "serial_programmer/link/BootLink.h"

namespace flintmark {

using namespace configuration_messages;

// Returns false so that callers can report and leave in one statement.
bool ConfigurationReader::Fail(uint32_t id) {
  notifier_.ReportError(FlintmarkMessage(id));
  return false;
}

bool ConfigurationReader::Read(ModuleList& list, uint32_t* marker) {
  using namespace trailer_offsets;
  list.Clear();
  notifier_.SetStep(FlintmarkMessage(kReading), true, true);
  uint8_t word[4];
  if (!link_.ReadMemory(kLoadStateMarkerAddress, 4, word, progress_)) return Fail(kNoLoaderInfo);
  *marker = LoadWord(word);

  ChainBounds bounds;
  bounds.areaEnd = geometry_.FixedUseStart();
  bounds.areaStart = geometry_.SectorAddress(geometry_.FileSectors() + geometry_.UnusedSectors());
  bounds.flashStart = geometry_.Base();
  bounds.flashEnd = kAddressSpaceTop;
  const uint64_t areaBytes = uint64_t(geometry_.OsSectors()) * kBigSector;

  // `top` is the address just past the module being looked for, so its trailer occupies the last
  // bytes below it.
  uint32_t top = bounds.areaEnd;
  uint32_t currentBase = top;
  bool groupPending = true;
  for (;;) {
    // Progress is the share of the area already passed: 0x100000 bytes down in an area of 0x400000
    // gives 25. An empty area counts as done, which also avoids dividing by zero.
    notifier_.SetStepPercent(
        areaBytes == 0 ? 100 : static_cast<int32_t>(uint64_t(bounds.areaEnd - top) * 100 / areaBytes));
    // A trailer below the area's start cannot belong to the chain.
    if (top < bounds.areaStart + kTrailerSize) break;
    const uint32_t trailerAddress = top - kTrailerSize;
    ModuleTrailer trailer;
    if (!link_.ReadMemory(trailerAddress, kTrailerSize, trailer.bytes, progress_)) return Fail(kNoLoadTables);
    // A trailer holds its own address; a mismatch means that no module ends here, which is the
    // normal end of the walk and not an error.
    if (trailer.Word(kSelf) != trailerAddress) break;

    if (trailer.IsFreeSectorMarker()) {
      list.StartGroup().sectorAddress = trailerAddress & ~(kBigSector - 1);
      list.NewGroup();
      currentBase = trailerAddress;
    } else {
      auto installed = std::make_unique<InstalledModule>();
      if (!installed->Read(link_, trailer, trailerAddress, bounds, progress_)) return Fail(kUnreadableImages);
      // The group is started only after the module was read successfully, and only for the first
      // module of a chain.
      if (groupPending) list.StartGroup();
      groupPending = false;
      auto node = std::make_unique<ModuleNode>();
      node->name = installed->Name();
      node->versionLow = installed->VersionLow();
      node->versionHigh = installed->VersionHigh();
      node->deviceBytes = top - installed->Base();
      node->thunkBytes = trailer.Word(kImportTableSize);
      node->ramBytes = trailer.Word(kRamBytes);
      node->fixedRam = trailer.Word(kOsRamSize);
      node->onDevice = true;
      node->removed = installed->Removed();
      currentBase = installed->Base();
      node->installed = std::move(installed);
      list.Append(std::move(node));
    }

    const uint32_t next = trailer.Word(kNext);
    if (next != 0 && next != kNoAddress) {
      // The next module lies lower in the same area, or the chain is bad.
      if (next >= trailerAddress || next < bounds.areaStart) return Fail(kUnreadableImages);
      // The link names a trailer, while `top` is the end of one: with a 72-byte trailer, 0x2020FB8
      // gives 0x2021000.
      top = next + kTrailerSize;
    } else {
      groupPending = true;
      // The next group ends at the start of the sector holding the lowest base: with 64 KiB
      // sectors, 0x2034000 gives 0x2030000.
      top = currentBase & ~(kBigSector - 1);
    }
  }

  notifier_.SetStepPercent(100);
  for (const ModuleNode* node : list.Nodes()) {
    if (!node->onDevice || node->fixedRam == 0) continue;
    // Only the first module with fixed RAM is tested, and it must fill whole sectors: 0x30000
    // bytes pass, 0x30010 are refused with the module's version in the message.
    if (node->deviceBytes % kBigSector != 0) {
      FlintmarkMessage message(kOsNeedsNewerProgrammer);
      for (uint32_t part : SplitVersion(node->versionHigh, node->versionLow).parts) message.AddNumber(part);
      notifier_.ReportError(std::move(message));
      return false;
    }
    break;
  }
  return true;
}

}  // namespace flintmark
