/*
 * Erases the file area, the applications, or both, and reports progress sector by sector. Blank
 * sectors are skipped, and the first failed erase ends the wipe with false, leaving the message to
 * the caller. The wiped marker is stored only after all application erases have succeeded.
 */
#include "serial_programmer/execution/Wipe.h"

#include "serial_programmer/chain/ConfigurationReader.h"
#include "serial_programmer/entry/FlintmarkMessage.h"
#include "serial_programmer/entry/SessionNotifier.h"
#include "serial_programmer/chain/ModuleTrailer.h"
#include "serial_programmer/session/LoadEngine.h"

namespace flintmark {

namespace {

bool EraseIfNotBlank(BootLink& link, uint32_t address, uint32_t size, LinkProgress* progress) {
  return link.IsBlank(address, size) || link.EraseSector(address, progress);
}

}  // namespace

bool Wipe(LoadEngine& engine, bool wipeFileArea, bool wipeApplications, bool clearList) {
  BootLink& link = engine.Link();
  SessionNotifier& notifier = engine.Notifier();
  const FlashGeometry& geometry = engine.Geometry();
  LinkProgress* progress = engine.Progress();
  if (wipeFileArea) {
    notifier.SetStep(FlintmarkMessage(wipe_messages::kWipingFileSystem), true, true);
    const int sectors = geometry.FileSectors();
    for (int i = 0; i < sectors; ++i) {
      if (!EraseIfNotBlank(link, geometry.SectorAddress(i), geometry.SectorSize(i), progress)) return false;
      notifier.SetStepPercent((i + 1) * 100 / sectors);
    }
  }
  if (!wipeApplications) return true;

  notifier.SetStep(FlintmarkMessage(wipe_messages::kWipingApplications), true, false);
  const uint32_t jumpSize = kSecondJumpSector + 0x2000 - kFirstJumpSector;
  if (!link.IsBlank(kFirstJumpSector, jumpSize) &&
      (!link.EraseSector(kFirstJumpSector, progress) || !link.EraseSector(kSecondJumpSector, progress)))
    return false;
  const int first = geometry.FileSectors() + geometry.UnusedSectors();
  const int steps = geometry.OsSectors() + 2;
  int percent = 0;
  // Runs from the top down and leaves the eight highest sectors alone: with 32 sectors it starts
  // at index 23 and keeps 24 to 31.
  for (int i = geometry.SectorCount() - 9; i >= first; --i) {
    if (!EraseIfNotBlank(link, geometry.SectorAddress(i), geometry.SectorSize(i), progress)) return false;
    // The whole-number share falls short of 100: ten OS sectors give 100 / 12 = 8 each, 80 after
    // ten. The marker step sets the full 100.
    percent += 100 / steps;
    notifier.SetStepPercent(percent);
  }
  uint8_t marker[4];
  StoreWord(marker, kMarkerWiped);
  if (!link.WriteMemory(kLoadStateMarkerAddress, 4, marker, progress)) return false;
  engine.SetMarker(kMarkerWiped);
  notifier.SetStepPercent(100);
  // The engine's list would otherwise still name erased modules.
  if (clearList) engine.ClearModules();
  return true;
}

}  // namespace flintmark
