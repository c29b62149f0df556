#pragma once
// The licensees under "<base folder>/BuiltInLicensees/*/licensee.xml": the
// newest valid description per licensee id, in id order.

#include <cstdint>
#include <map>
#include <memory>

#include "programmers/licensee/BuiltInLicenseeInfo.h"

class BuiltInLicenseeInfoManager {
 public:
  // Without a base folder, the program's own folder, and only when the
  // program is "Loader" (or "Loader.exe"), any letter case.
  explicit BuiltInLicenseeInfoManager(const char* baseFolder);
  virtual ~BuiltInLicenseeInfoManager() = default;

  int GetCount() const { return static_cast<int>(licensees_.size()); }
  // Null for an index out of range.
  const BuiltInLicenseeInfo* GetAt(int index) const;
  // The first licensee in id order that supports the id, or null.
  const BuiltInLicenseeInfo* findLicensee(uint32_t hardwareId) const;

 private:
  void Scan(const std::string& baseFolder);

  std::map<uint32_t, std::unique_ptr<BuiltInLicenseeInfo>> licensees_;
};
