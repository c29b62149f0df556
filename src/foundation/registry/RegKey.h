#pragma once
// RegKey: one open registry key of the loader side, opened through the
// narrow registry calls, remembering the Win32 result of its last call.
// It neither logs nor throws; callers read lastError() right after a
// failing call.

#include <string>

#include "platform/core/WinTypes.h"
#include "platform/registry/Registry.h"

class RegKey {
 public:
  // Returns false to stop the enumeration.
  using SubKeyCallback = bool (*)(RegKey& key, const char* name, void* user);
  using ValueCallback = bool (*)(RegKey& key, const char* name, DWORD type, void* user);

  // The result stored when a query finds no open key (ERROR_INVALID_HANDLE
  // as an HRESULT).
  static constexpr DWORD kNoKey = 0x80070006;

  explicit RegKey(HKEY key = nullptr, bool owned = false);
  RegKey(HKEY root, const char* path, bool create, REGSAM access);
  RegKey(RegKey& parent, const char* path, bool create, REGSAM access);
  RegKey(const RegKey&) = delete;
  RegKey& operator=(const RegKey&) = delete;
  virtual ~RegKey();

  bool Attach(HKEY key, bool owned);
  void Close();
  HKEY Handle() const { return key_; }
  DWORD lastError() const { return lastError_; }

  bool Open(HKEY root, const char* path, bool create, REGSAM access);
  bool Open(const char* path, bool create, REGSAM access);

  bool QueryValue(const char* name, DWORD* type, void* data, DWORD* size);
  bool QueryValueOfType(const char* name, DWORD type, void* data, DWORD size);
  bool QueryValueOfType(const WCHAR* name, DWORD type, void* data, DWORD size);
  bool QueryValueSize(const char* name, DWORD* size);
  bool QueryValueSize(const WCHAR* name, DWORD* size);
  bool QueryDWORD(const char* name, DWORD* value);
  bool QueryBool(const char* name, bool* value);
  bool QueryString(const char* name, std::string* value);
  bool QueryString(const char* name, char* buffer, DWORD size);
  bool QueryWideString(const WCHAR* name, std::u16string* value);

  bool SetValue(const char* name, DWORD type, const void* data, DWORD size);
  bool SetValue(const WCHAR* name, DWORD type, const void* data, DWORD size);
  bool SetString(const char* name, const char* text);
  bool SetString(const char* name, const std::string& text);
  bool SetWideString(const WCHAR* name, const std::u16string& text);
  bool SetDWORD(const char* name, DWORD value);
  bool DeleteValue(const char* name);

  bool EnumSubKeys(SubKeyCallback callback, void* user);
  bool EnumValues(ValueCallback callback, void* user);

  // Asks for `event` to be set on the next change the filter covers
  // (asynchronous); lastError() is left alone.
  bool NotifyChange(bool watchSubtree, DWORD filter, HANDLE event);

  // Copies the tree at `sourcePath` below `source` to `destinationPath`
  // below this key.
  bool CopyTree(const char* destinationPath, RegKey& source, const char* sourcePath);
  // Deletes the sub-key and everything below it; a missing sub-key counts
  // as deleted.
  bool DeleteKeyTree(const char* path);

 private:
  bool Store(LONG result) {
    lastError_ = static_cast<DWORD>(result);
    return result == win::ERROR_SUCCESS;
  }

  bool owned_ = false;
  HKEY key_ = nullptr;
  DWORD lastError_ = 0;
};

// Copies a key tree with every value whole; returns the first Win32 error
// met, or 0.
LONG CopyKeyTree(HKEY destinationParent, const char* destinationPath, HKEY sourceParent,
                 const char* sourcePath);
