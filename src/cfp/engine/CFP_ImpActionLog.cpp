// The engine's loader action log and its device-info report.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "cfp/engine/CFP_Imp.h"
#include "cfp/model/Notifier.h"
#include "cfp/model/ResultCodes.h"

namespace QOR_CFP {

// Keeps the loader's action log and prints a report on the connected device. Entries are built by
// actionLog_ and sent with ramLoader_.Lal, while ReadActionLog copies the device's log into
// actionLog_'s buffer, which DumpActionLog then prints, so a read has to come before the dump.
// DumpDeviceInfo prints the bootrom, map, OS and partition members as they stand and does not call
// ReadDeviceState itself.
int CFP_Imp::SetActionLogSuffix(const char* text) { return actionLog_.SetSuffix(text); }

int CFP_Imp::WriteActionLog(const char* text) {
  // Option 16 turns logging off. It reports success so that the wipe, erase, write and load paths,
  // which stop when their log entry fails, still go on.
  if (hardware_->HasOption(16)) return kOk;
  return WriteLal(text);
}

int CFP_Imp::WriteLal(const char* text) {
  if (text == nullptr) return kBadArgument;
  if (state_ != kStateRamLoader) return kWrongState;
  char entry[LoaderActionLog::kEntrySize];
  actionLog_.BuildEntry(text, environment_.now(), entry);
  return ramLoader_.Lal(1, entry, nullptr, 0);
}

int CFP_Imp::ReadActionLog() {
  uint32_t reported = 0;
  // The first argument selects the direction: 0 reads the log here, 1 writes an entry in WriteLal.
  const int rc = ramLoader_.Lal(0, nullptr, actionLog_.Copy(), MAX_CFP_LAL_LENGTH, &reported);
  if (rc != kOk) return rc;
  if (reported > MAX_CFP_LAL_LENGTH) Log(kLogWarning, "Action log overflow");
  actionLog_.SetLength(reported);
  return kOk;
}

int CFP_Imp::DumpActionLog() {
  actionLog_.Dump(notifier_, environment_.toLocalTime);
  return kOk;
}

int CFP_Imp::DumpDeviceInfo(int level) {
  uint16_t vendor = 0;
  bool vendorPresent = false;
  int rc = GetVendorID(&vendor, &vendorPresent);
  if (rc != kOk) return rc;
  notifier_->Print("\n\n");
  // With option 256 the PIN is neither fetched nor printed. Without it, a failed PIN read ends the
  // report even at level 0, where the PIN would not be shown.
  if (!hardware_->HasOption(256)) {
    uint32_t pin = 0;
    rc = ramLoader_.GetDevicePin(&pin);
    if (rc != kOk) return rc;
    if (level > 0) {
      notifier_->Print("Device Info:\n");
      notifier_->Print("    PIN:               %x\n", pin);
      notifier_->Print("\n");
    }
  }
  bootrom_.Dump(notifier_, level);
  const uint8_t* own = bootrom_.GetEmbeddedTable().FindEntry(MCT_CRC);
  const uint8_t* mapped = map_.GetTable().FindEntry(MCT_CRC);
  // The label stays null when both tables carry the same CRC word, that is, when the map in use
  // agrees with the table embedded in the bootrom.
  const char* label = nullptr;
  if (own == nullptr)
    label = "simulated";
  else if (mapped == nullptr || MemoryConfigTable::EntryWord(own, 4) != MemoryConfigTable::EntryWord(mapped, 4))
    label = "actual";
  map_.Dump(notifier_, level, label);
  if (level > 0) {
    notifier_->Print("Branding:\n");
    if (vendorPresent)
      notifier_->Print("    VendorID:          %d\n", vendor);
    else
      notifier_->Print("    VendorID:          *not available*\n");
    notifier_->Print("\n");
  }
  os_.Dump(notifier_, level, "OS");
  MemoryRegion region;
  if (map_.GetDSPOSRegion(region) == kOk) dspos_.Dump(notifier_, level);
  if (map_.GetInstallerRegion(region) == kOk) installer_.Dump(notifier_, level, "Installer");
  if (map_.GetUMPRegion(region) == kOk) {
    if (umps_.Records().empty()) {
      notifier_->Print("UMP:                   *empty*\n\n");
    } else {
      notifier_->Print("UMP:\n");
      // Pointers are sorted, so umps_ keeps its own record order.
      std::vector<const UMPPartition*> sorted;
      for (const auto& record : umps_.Records()) sorted.push_back(&record);
      std::sort(sorted.begin(), sorted.end(), [](auto a, auto b) { return a->name < b->name; });
      for (const UMPPartition* record : sorted) {
        if (!record->valid) continue;
        notifier_->Print("    Name:              %s\n", record->name.c_str());
        notifier_->Print("    Size:              %d bytes, blocks %d-%d, offset %d\n\n", static_cast<int>(record->size),
                         static_cast<int>(record->region.GetStart()), static_cast<int>(record->region.GetEnd()),
                         static_cast<int>(record->offset));
      }
    }
  }
  notifier_->Print("\n");
  return kOk;
}

}  // namespace QOR_CFP
