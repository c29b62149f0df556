/*
 * Binds a library at run time and passes queries on to the entry points found in it. Load has to
 * come first: it fills the module handle and the function pointers that the const getters share,
 * and a getter whose pointer is still null answers false or 0 instead of calling through it. Texts
 * are copied into the caller's string, so they stay usable after the destructor has freed the
 * library.
 */
#include "foundation/system/ProductDLL.h"

#include <vector>

#include "foundation/files/PathHelpers.h"
#include "foundation/registry/RegKey.h"
#include "platform/registry/Registry.h"
#include "platform/resource/StringTable.h"

namespace {

constexpr const char* kLibraryName = "Product.dll";
constexpr const char* kInstallationKey = "Software\\Orvanta\\Common\\Installations\\Desktop";
constexpr int kResourceStringSize = 2048;

// The pointer type is deduced from the member passed in, so the cast follows the member's declared
// signature. A name the library does not export leaves the member null, which the getters test
// for.
template <typename Proc>
void Bind(HMODULE module, const char* name, Proc& entry) {
  entry = reinterpret_cast<Proc>(win::GetProcAddress(module, name));
}

}  // namespace

CProductDLL::~CProductDLL() {
  if (module_) win::FreeLibrary(module_);
}

// Once a module is held, a further call skips the loading and only binds the names again.
bool CProductDLL::Load() {
  if (!module_) module_ = win::LoadLibraryA(kLibraryName);
  if (!module_) {
    RegKey key(win::HKEY_LOCAL_MACHINE, kInstallationKey, false, win::KEY_READ);
    std::string directory;
    // The installation folder is configuration: the library may be loaded
    // from there, but only from an absolute path.
    if (key.QueryString("Directory", &directory) && !directory.empty() &&
        platform::TrustLibraryFolder(directory))
      module_ = win::LoadLibraryA(PathJoin(directory, kLibraryName).c_str());
  }
  if (!module_) return false;
  Bind(module_, "GetBrandString", getBrandString_);
  Bind(module_, "GetBrandBitmap", getBrandBitmap_);
  Bind(module_, "GetBrandIcon", getBrandIcon_);
  Bind(module_, "GetProductRegistryPath", getProductRegistryPath_);
  Bind(module_, "GetBrandID", getBrandID_);
  Bind(module_, "GetInstallationDirectory", getInstallationDirectory_);
  Bind(module_, "GetUserDataDirectory", getUserDataDirectory_);
  Bind(module_, "GetCommonDataDirectory", getCommonDataDirectory_);
  Bind(module_, "GetLanguageID", getLanguageID_);
  return getBrandString_ && getBrandBitmap_ && getBrandIcon_ && getProductRegistryPath_ && getBrandID_ &&
         getInstallationDirectory_ && getUserDataDirectory_ && getCommonDataDirectory_ && getLanguageID_;
}

// The output is written only when the library returns a text; on false it keeps its old content.
bool CProductDLL::GetBrandString(uint32_t id, std::string* text) const {
  if (!getBrandString_ || !text) return false;
  const char* brand = getBrandString_(id);
  if (!brand) return false;
  *text = brand;
  return true;
}

uint32_t CProductDLL::GetBrandBitmap(uint32_t first, uint32_t second) const {
  return getBrandBitmap_ ? getBrandBitmap_(first, second) : 0;
}

uint32_t CProductDLL::GetBrandIcon(uint32_t first, uint32_t second, uint32_t third) const {
  return getBrandIcon_ ? getBrandIcon_(first, second, third) : 0;
}

// Asks twice: the call with a null buffer returns the size needed, the second one fills the
// buffer. A size of 0 gives an empty path and still true.
bool CProductDLL::GetProductRegistryPath(std::string* path) const {
  if (!getProductRegistryPath_ || !path) return false;
  const uint32_t size = getProductRegistryPath_(nullptr, 0);
  std::vector<char> buffer(size + 1, '\0');  // one more: a text without its null byte still ends
  if (size > 0) getProductRegistryPath_(buffer.data(), size);
  path->assign(buffer.data());
  return true;
}

// Same two calls as in GetProductRegistryPath, but these entry points take the size first and the
// buffer second, hence the separate pointer type.
bool CProductDLL::ReadFolder(SizeBufferProc entry, std::string* path) {
  if (!entry || !path) return false;
  const uint32_t size = entry(0, nullptr);
  std::vector<char> buffer(size + 1, '\0');
  if (size > 0) entry(size, buffer.data());
  path->assign(buffer.data());
  return true;
}

bool CProductDLL::GetInstallationDirectory(std::string* path) const {
  return ReadFolder(getInstallationDirectory_, path);
}

bool CProductDLL::GetUserDataDirectory(std::string* path) const { return ReadFolder(getUserDataDirectory_, path); }

bool CProductDLL::GetCommonDataDirectory(std::string* path) const {
  return ReadFolder(getCommonDataDirectory_, path);
}

bool CProductDLL::GetBrandID(uint32_t* id) const {
  if (!getBrandID_ || !id) return false;
  *id = getBrandID_();
  return true;
}

bool CProductDLL::GetLanguageID(uint32_t* id) const {
  if (!getLanguageID_ || !id) return false;
  *id = getLanguageID_();
  return true;
}

// Needs only the module, so it also works after Load returned false because an entry point was
// missing.
bool CProductDLL::LoadResourceString(uint32_t id, std::string* text) const {
  if (!module_ || !text) return false;
  text->clear();
  char buffer[kResourceStringSize] = {};
  if (win::LoadStringA(module_, id, buffer, kResourceStringSize) <= 0) return false;
  *text = buffer;
  return true;
}
