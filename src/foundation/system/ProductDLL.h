#pragma once
// The suite's branding library "Product.dll", bound at run time. Users
// construct one, Load it, read what they need and destroy it, which frees
// the library. Nothing here logs; callers fall back on failure (the
// product's registry path is then "Software\Orvanta\Driftwhale").

#include <cstdint>
#include <string>

#include "platform/module/Library.h"

class CProductDLL {
 public:
  CProductDLL() = default;
  CProductDLL(const CProductDLL&) = delete;
  CProductDLL& operator=(const CProductDLL&) = delete;
  virtual ~CProductDLL();

  // Loads "Product.dll" from the trusted library folders, else from the
  // folder of "Directory" under HKEY_LOCAL_MACHINE
  // "Software\Orvanta\Common\Installations\Desktop", and binds the nine
  // entry points. True only when all nine are bound; the library stays
  // loaded and what was found stays bound either way.
  bool Load();

  bool GetBrandString(uint32_t id, std::string* text) const;
  uint32_t GetBrandBitmap(uint32_t first, uint32_t second) const;
  uint32_t GetBrandIcon(uint32_t first, uint32_t second, uint32_t third) const;
  bool GetProductRegistryPath(std::string* path) const;
  bool GetInstallationDirectory(std::string* path) const;
  bool GetUserDataDirectory(std::string* path) const;
  bool GetCommonDataDirectory(std::string* path) const;
  bool GetBrandID(uint32_t* id) const;
  bool GetLanguageID(uint32_t* id) const;
  // The library's string-table text of `id` (at most 2047 characters);
  // false when the library is not loaded or has no such text. `text` is
  // emptied first.
  bool LoadResourceString(uint32_t id, std::string* text) const;

 private:
  using BrandStringProc = const char* (*)(uint32_t);
  using BrandBitmapProc = uint32_t (*)(uint32_t, uint32_t);
  using BrandIconProc = uint32_t (*)(uint32_t, uint32_t, uint32_t);
  using BufferSizeProc = uint32_t (*)(char*, uint32_t);
  using SizeBufferProc = uint32_t (*)(uint32_t, char*);
  using NumberProc = uint32_t (*)();

  static bool ReadFolder(SizeBufferProc entry, std::string* path);

  HMODULE module_ = nullptr;
  BrandStringProc getBrandString_ = nullptr;
  BrandBitmapProc getBrandBitmap_ = nullptr;
  BrandIconProc getBrandIcon_ = nullptr;
  BufferSizeProc getProductRegistryPath_ = nullptr;
  NumberProc getBrandID_ = nullptr;
  SizeBufferProc getInstallationDirectory_ = nullptr;
  SizeBufferProc getUserDataDirectory_ = nullptr;
  SizeBufferProc getCommonDataDirectory_ = nullptr;
  NumberProc getLanguageID_ = nullptr;
};
