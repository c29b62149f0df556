#pragma once
// The registry's storage: one SQLite database under $LOADER_HOME/registry/
// holding the keys and values of HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER.
// Several processes may use it at once (WAL journal, busy time-out); within
// a process every call is serialised. Key and value names are kept as given
// and matched through their folded (lower-case) form.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/WinTypes.h"

namespace platform {

class RegistryStore {
 public:
  using KeyId = int64_t;
  static constexpr KeyId kLocalMachine = 1;
  static constexpr KeyId kCurrentUser = 2;

  struct Value {
    std::u16string name;
    DWORD type = 0;
    std::vector<uint8_t> data;
  };

  // Runs `work` with the store of the current LOADER_HOME, opened (and
  // created, owner-only) on first use, under the process-wide lock. Returns
  // ERROR_CANTOPEN when the database cannot be opened, else work's result.
  static LONG With(const std::function<LONG(RegistryStore&)>& work);

  // The database file of the current LOADER_HOME.
  static std::filesystem::path DatabasePath();

  // Lower-case form used for matching names.
  static std::u16string Fold(std::u16string_view name);

  LONG CheckExists(KeyId key);
  // Walks `path` (components split at "\", empty ones skipped) below `base`;
  // with `create` missing keys are made. An empty path gives `base`.
  LONG OpenPath(KeyId base, std::u16string_view path, bool create, KeyId* result, bool* created);
  LONG GetValue(KeyId key, std::u16string_view name, Value* value);
  LONG SetValue(KeyId key, std::u16string_view name, DWORD type, const uint8_t* data, size_t size);
  LONG DeleteValue(KeyId key, std::u16string_view name);
  LONG SubKeyAt(KeyId key, DWORD index, std::u16string* name);
  LONG ValueAt(KeyId key, DWORD index, Value* value);
  LONG SubKeyNames(KeyId key, std::vector<std::u16string>* names);
  LONG AllValues(KeyId key, std::vector<Value>* values);
  // Removes `key` itself; ERROR_ACCESS_DENIED when it still has sub-keys.
  LONG DeleteKey(KeyId key);
  // Removes everything below `key` (values and sub-keys), and `key` itself
  // when `self` is set.
  LONG DeleteTree(KeyId key, bool self);

  RegistryStore(const RegistryStore&) = delete;
  RegistryStore& operator=(const RegistryStore&) = delete;
  ~RegistryStore();

 private:
  struct Impl;
  explicit RegistryStore(Impl* impl);
  Impl* impl_;
};

}  // namespace platform
