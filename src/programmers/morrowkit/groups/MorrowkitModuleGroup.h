#pragma once
// A module group: the record that ties the modules of one application
// together on the device (name, flags, modules, dependencies, localised
// names, descriptions, versions, vendors, copyrights and free properties),
// built here or read from the device. Languages are Windows language ids.
// Texts handed out stay valid until the next add or Finish.

#include <cstddef>
#include <cstdint>
#include <vector>

class MorrowkitModuleGroup {
 public:
  // Null when memory runs out.
  static MorrowkitModuleGroup* Create(const char* name, uint32_t flags);
  // The record as it came (from the device); entries are walked only
  // within it.
  static MorrowkitModuleGroup* FromRecord(std::vector<uint8_t> record);

  MorrowkitModuleGroup(const MorrowkitModuleGroup&) = delete;
  MorrowkitModuleGroup& operator=(const MorrowkitModuleGroup&) = delete;

  void Destroy();
  uint32_t GetFlags() const;
  const char* GetName() const;
  const char* GetModule(uint32_t index) const;
  bool AddModule(const char* text);
  const char* GetDependency(uint32_t index) const;
  bool AddDependency(const char* text);
  const char* GetNameIn(uint32_t language) const;
  bool AddNameIn(uint32_t language, const char* text);
  const char* GetDescription(uint32_t language) const;
  bool AddDescription(uint32_t language, const char* text);
  const char* GetVersion(uint32_t language) const;
  bool AddVersion(uint32_t language, const char* text);
  const char* GetVendor(uint32_t language) const;
  bool AddVendor(uint32_t language, const char* text);
  const char* GetCopyright(uint32_t language) const;
  bool AddCopyright(uint32_t language, const char* text);
  // Keys compare case-sensitively.
  const char* GetProperty(const char* key) const;
  bool GetPropertyAt(uint32_t index, const char** key, const char** value) const;
  bool AddProperty(const char* key, const char* value);
  // Pads with 0xFF to a multiple of 4 and sets the check value.
  const uint8_t* Finish(uint32_t* size);

 private:
  struct Entry {
    uint16_t type;
    uint32_t locale;
    const char* text;
    const char* value;  // a property's
  };

  MorrowkitModuleGroup() = default;
  ~MorrowkitModuleGroup() = default;

  // Calls `visit` for each known entry until it returns false. A text
  // without its NUL inside the record ends the walk.
  template <typename Visit>
  void Walk(Visit visit) const;
  // The position after the last known entry.
  size_t EntriesEnd() const;
  const char* Indexed(uint16_t type, uint32_t index) const;
  const char* InLanguage(uint16_t type, uint32_t language) const;
  bool Append(uint16_t type, const uint32_t* locale, const char* text, const char* value = nullptr);

  std::vector<uint8_t> record_;
  size_t content_ = 0;  // bytes before the padding
};

// A new group with its name and flags; 14 when memory runs out.
int loaderNewModuleGroup(const char* name, uint32_t flags, MorrowkitModuleGroup** group);
// The device's group record as a group object (command 132). A record whose
// magic or check value is wrong is logged and still used.
int loaderGetModuleGroup(uint16_t handle, MorrowkitModuleGroup** group);
// Finishes the group and writes it to the device (command 133).
int loaderWriteModuleGroup(MorrowkitModuleGroup* group);

namespace morrowkit {

inline constexpr uint32_t kGroupMagic = 0x7AD276ABu;

}  // namespace morrowkit
