#pragma once
// Readers of the XML bodies the device sends: directory listings and
// status entries, the content-encryption mode and the file-system states.
// Bodies are UTF-8; each reader gives false for a body that does not load
// or whose first node is not the expected element. They need a COM
// apartment on the calling thread.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "device_connection/file_access/DeviceFileTypes.h"

// What a root listing reads and records about the storage roots.
class dftp_root_table {
 public:
  virtual ~dftp_root_table() = default;
  // The root carried "supportms" with this meaning.
  virtual void record_mass_storage_support(const std::u16string& rootPath, bool supported) = 0;
  // The read-only and hidden bits of a root that came without "attrib";
  // may ask the device.
  virtual uint32_t root_attribute_bits(const std::u16string& rootPath) = 0;
};

// Entries of a LIST answer (or, in the STAT form, of a STAT answer wrapped
// in <list>) in document order, listed in the base directory. At "/" only
// roots are read, elsewhere directories and then files. Entries without a
// name, with a name that cannot be a file name or with texts too long for
// an entry are skipped. roots may be null.
bool parse_listing_body(std::string_view body, std::vector<device_file_object>* entries, std::u16string_view base,
                        bool statForm, dftp_root_table* roots);

// encrypted: the element's number is not 0; media: "encryptmedia" "yes" 2,
// "no" 1, else 0. Text after "</encryptionmode>" is cut off when the whole
// body does not load.
bool parse_encryption_body(std::string_view body, uint8_t* encrypted, uint32_t* media);

// At most 16 records of "filesystem" elements that have both "root" and
// "state", in document order.
bool parse_filesystem_state_body(std::string_view body, device_file_system_states* states);
