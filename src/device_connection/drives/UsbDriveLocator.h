#pragma once
// Finds the USB mass-storage drives of one device: its PIN gives its GUID
// through the USB device manager, and the storage tree's disks whose USB
// ancestor carries that GUID and the maker's vendor id give their volumes'
// mount paths, the kind of storage and whether a medium is present.

#include <cstdint>
#include <string>
#include <vector>

struct usb_drive {
  std::vector<std::u16string> paths;  // mount paths, in the platform's order
  uint32_t kind = 0;                  // 1 on-board memory, 2 media card, 0 not known
  bool mounted = false;
};

using usb_drive_list = std::vector<usb_drive>;

// lookup_device_guid, then locate_driftwhale_usb_drives.
bool get_driftwhale_drives(uint32_t pin, usb_drive_list* drives);
// True after a search (drives appended, maybe none); false when the volumes
// or disks cannot be enumerated.
bool locate_driftwhale_usb_drives(const std::u16string& guid, usb_drive_list* drives);
// 1 without a GUID for the PIN; 0 with the drives found; 2 when no drive
// was found but the device's mass-storage hardware is present; 0 with no
// drives otherwise.
uint32_t query_usb_mass_storage_drives(uint32_t pin, usb_drive_list* drives);
// 1 without a GUID (state untouched); else 0 with state 1 (drives), 2
// (hardware without a drive) or 0.
uint32_t get_usb_mass_storage_state(uint32_t pin, uint32_t* state);
// The "GUID" of the first device of the USB device manager whose "DWPIN"
// equals the PIN.
bool lookup_device_guid(uint32_t pin, std::u16string* guid);
