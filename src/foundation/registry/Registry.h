#pragma once
// Registry: the registry key wrapper of the logging and device layers. It
// keeps a root and an ANSI sub-key path, opens or creates that key on
// request, reads and writes typed values by narrow or UTF-16 names, can
// cache the key's value names so that reads of missing values cost no
// registry call, opens the 64-bit view under WOW64 on request, enumerates
// and deletes sub-key trees, and moves a sub-key through a saved hive.
// Failures are false results; nothing is logged or thrown.

#include <set>
#include <string>
#include <vector>

#include "platform/core/WinTypes.h"
#include "platform/registry/Registry.h"
#include "platform/system/Token.h"

class Registry {
 public:
  Registry(const char* path, bool currentUser, bool cacheValues);
  Registry(const WCHAR* path, bool currentUser, bool cacheValues);
  Registry(HKEY root, const char* path, bool cacheValues);
  Registry(HKEY root, const WCHAR* path, bool cacheValues);
  explicit Registry(bool cacheValues);
  Registry(int32_t viewMode, bool cacheValues);
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;
  virtual ~Registry();

  // 2: the 64-bit view under WOW64; 1 is kept as 0 under WOW64.
  void SetViewMode(int32_t mode);
  int32_t ViewMode() const { return viewMode_; }

  bool Open(bool write = false);
  bool Open(const char* path, bool write = false);
  bool Open(const WCHAR* path, bool write = false);
  bool Create();
  bool Create(const char* path);
  bool Create(const WCHAR* path);
  LONG Close();
  bool IsOpen() const { return key_ != nullptr; }
  // The open key (null when closed).
  HKEY Key() const { return key_; }
  const std::string& Path() const { return path_; }

  // The last component of the path; null for an empty path.
  const char* GetKeyName() const;
  bool GetSubKeyCount(DWORD* count) const;
  bool GetValueCount(DWORD* count) const;

  bool EnumSubKey(DWORD index, char* fullPath, DWORD fullPathSize, char* name, DWORD nameSize) const;
  bool EnumSubKey(DWORD index, WCHAR* fullPath, DWORD fullPathSize, WCHAR* name, DWORD nameSize) const;
  bool BuildFullPath(const char* name, char* out, DWORD size) const;
  bool BuildFullPath(const WCHAR* name, WCHAR* out, DWORD size) const;
  bool OpenSubKey(DWORD index, Registry& other) const;
  bool EnumValueName(DWORD index, char* name, DWORD size) const;
  bool EnumValueName(DWORD index, WCHAR* name, DWORD size) const;
  bool EnumValue(DWORD index, char* name, DWORD* nameSize, DWORD* type, BYTE* data, DWORD* dataSize) const;
  bool EnumValue(DWORD index, WCHAR* name, DWORD* nameSize, DWORD* type, BYTE* data, DWORD* dataSize) const;

  bool DeleteTree();
  bool DeleteTree(const char* path);
  bool DeleteTree(const WCHAR* path);
  // Moves a sub-key of the open key to a new sub-key of it; false, with
  // nothing changed, when the destination exists or the move fails.
  bool MoveKey(const char* source, const char* destination);
  bool MoveKey(const WCHAR* source, const WCHAR* destination);

  bool IsValueCached(const char* name) const;
  bool IsValueCached(const WCHAR* name) const;
  bool QueryValueSize(const char* name, DWORD* size) const;
  bool QueryValueSize(const WCHAR* name, DWORD* size) const;
  bool GetString(const char* name, char* buffer, DWORD size) const;
  bool GetString(const char* name, char* buffer, DWORD size, const char* defaultText) const;
  bool GetString(const WCHAR* name, WCHAR* buffer, DWORD size) const;
  void GetString(const WCHAR* name, WCHAR* buffer, DWORD size, const WCHAR* defaultText) const;
  bool GetBinary(const char* name, BYTE* buffer, DWORD bufferSize, DWORD* dataSize) const;
  bool GetBinary(const WCHAR* name, BYTE* buffer, DWORD bufferSize, DWORD* dataSize) const;
  bool GetQword(const char* name, uint64_t* value) const;
  bool GetQword(const WCHAR* name, uint64_t* value) const;
  bool GetDword(const char* name, DWORD* value) const;
  bool GetDword(const WCHAR* name, DWORD* value) const;
  bool GetDword(const char* name, DWORD* value, DWORD defaultValue) const;
  bool GetDword(const WCHAR* name, DWORD* value, DWORD defaultValue) const;
  bool GetInt(const char* name, int32_t* value) const;
  bool GetInt(const WCHAR* name, int32_t* value) const;
  bool GetInt(const char* name, int32_t* value, int32_t defaultValue) const;
  bool GetInt(const WCHAR* name, int32_t* value, int32_t defaultValue) const;
  bool GetBool(const char* name, bool* value) const;
  bool GetBool(const WCHAR* name, bool* value) const;
  bool GetBool(const char* name, bool* value, bool defaultValue) const;
  bool GetBool(const WCHAR* name, bool* value, bool defaultValue) const;
  bool GetMultiString(const char* name, std::vector<std::string>& values) const;
  bool GetMultiString(const WCHAR* name, std::vector<std::u16string>& values) const;

  bool SetString(const char* name, const char* text);
  bool SetString(const WCHAR* name, const WCHAR* text);
  bool SetBinary(const char* name, const void* data, DWORD size);
  bool SetBinary(const WCHAR* name, const void* data, DWORD size);
  bool SetQword(const char* name, uint64_t value);
  bool SetQword(const WCHAR* name, uint64_t value);
  bool SetDword(const char* name, DWORD value);
  bool SetDword(const WCHAR* name, DWORD value);
  bool SetDword(const char* name, int32_t value);
  bool SetDword(const WCHAR* name, int32_t value);
  bool SetDword(const char* name, bool value);
  bool SetDword(const WCHAR* name, bool value);
  bool SetMultiString(const char* name, const std::vector<std::string>& values);
  bool SetMultiString(const WCHAR* name, const std::vector<std::u16string>& values);
  bool DeleteValue(const char* name);
  bool DeleteValue(const WCHAR* name);

  // Enables a privilege on the token held during a key move; returns its
  // previous state for RestorePrivilege, or null.
  win::TOKEN_PRIVILEGES* EnablePrivilege(const char* name);
  win::TOKEN_PRIVILEGES* EnablePrivilege(const WCHAR* name);
  void RestorePrivilege(win::TOKEN_PRIVILEGES* previous);

 private:
  struct NameLess {
    bool operator()(const std::string& a, const std::string& b) const;
  };

  REGSAM Mask(REGSAM access) const;
  void FillCache();
  bool ReadCheck(const char* name) const;
  bool ReadCheck(const WCHAR* name) const;
  bool ReadDword(const char* name, DWORD* value) const;
  bool ReadDword(const WCHAR* name, DWORD* value) const;
  bool MoveOpenKeys(HKEY source, HKEY destination);

  std::string path_;
  HKEY root_;
  HKEY key_ = nullptr;
  bool cacheValues_;
  int32_t viewMode_ = 0;
  HANDLE token_;
  std::set<std::string, NameLess> valueCache_;
};
