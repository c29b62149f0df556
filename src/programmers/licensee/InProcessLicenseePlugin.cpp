/*
 * Calls a plug-in library loaded into this process. Exported functions are looked up by name at
 * the moment of use, and the objects they return travel as PluginObject numbers that are simply
 * their addresses, turned back into pointers for method calls. Guarded makes an exception a
 * kFault, and a missing export becomes kMissing. Outside SetGlobalLogger, call results pass
 * through Checked under the operation's name. Number, bool and object outputs are zeroed first, so
 * a throw leaves them at zero or false.
 */
#include "programmers/licensee/InProcessLicenseePlugin.h"

#include <exception>

#include "foundation/files/PathHelpers.h"
#include "platform/core/LastError.h"
#include "programmers/licensee/LicenseeExports.h"

namespace {

// The number goes through uintptr_t, the integer type meant to hold a pointer.
BuiltInDeviceProgrammer* AsProgrammer(PluginObject object) {
  return reinterpret_cast<BuiltInDeviceProgrammer*>(static_cast<uintptr_t>(object));
}

BuiltInOSInfo* AsInfo(PluginObject object) { return reinterpret_cast<BuiltInOSInfo*>(static_cast<uintptr_t>(object)); }

PluginObject AsObject(const void* pointer) { return static_cast<PluginObject>(reinterpret_cast<uintptr_t>(pointer)); }

// Runs one call into the plug-in; any exception counts as a fault.
template <class Call>
PluginCall Guarded(Call call) {
  // Catches what is thrown; a crash signal is no exception and does not become kFault.
  try {
    call();
    return PluginCall::kOk;
  } catch (...) {
    return PluginCall::kFault;
  }
}

}  // namespace

std::unique_ptr<InProcessLicenseePlugin> InProcessLicenseePlugin::Open(const std::string& path, std::string* error) {
  std::string folder;
  std::string file;
  SplitPath(path.c_str(), &folder, &file);
  HMODULE library = folder.empty() || file.empty() ? nullptr : platform::LoadLibraryFromFolder(folder, file.c_str());
  if (!library) {
    if (error) *error = "cannot load " + path + " (error " + std::to_string(win::GetLastError()) + ")";
    return nullptr;
  }
  // Hands the library over to the object, whose destructor frees it.
  return std::unique_ptr<InProcessLicenseePlugin>(new InProcessLicenseePlugin(path, library));
}

// Objects from this library must be released first, as their code may be unloaded here.
// BuiltInModuleLoader's destructor keeps that order.
InProcessLicenseePlugin::~InProcessLicenseePlugin() { win::FreeLibrary(library_); }

PluginCall InProcessLicenseePlugin::SetGlobalLogger(BuiltInLogger* logger) {
  auto proc = reinterpret_cast<SetGlobalLoggerProc>(win::GetProcAddress(library_, LICENSEE_EXPORT_SET_GLOBAL_LOGGER));
  // Returned without Checked, so the caller decides what a library without this export means;
  // BuiltInModuleLoader accepts it.
  if (!proc) return PluginCall::kMissing;
  return Guarded([&] { proc(logger); });
}

PluginCall InProcessLicenseePlugin::GetDeviceProgrammer(PluginObject* programmer) {
  *programmer = 0;
  auto proc =
      reinterpret_cast<GetBuiltInDeviceProgrammerProc>(win::GetProcAddress(library_, LICENSEE_EXPORT_GET_PROGRAMMER));
  if (!proc) return Checked(PluginCall::kMissing, LICENSEE_EXPORT_GET_PROGRAMMER);
  // An export that returns null still gives kOk, with *programmer 0, so a caller has to test both.
  return Checked(Guarded([&] { *programmer = AsObject(proc()); }), LICENSEE_EXPORT_GET_PROGRAMMER);
}

PluginCall InProcessLicenseePlugin::ReleaseDeviceProgrammer(PluginObject programmer) {
  auto proc = reinterpret_cast<ReleaseBuiltInDeviceProgrammerProc>(
      win::GetProcAddress(library_, LICENSEE_EXPORT_RELEASE_PROGRAMMER));
  if (!proc) return Checked(PluginCall::kMissing, LICENSEE_EXPORT_RELEASE_PROGRAMMER);
  return Checked(Guarded([&] { proc(AsProgrammer(programmer)); }), LICENSEE_EXPORT_RELEASE_PROGRAMMER);
}

PluginCall InProcessLicenseePlugin::GetOSInfo(PluginObject* info) {
  *info = 0;
  auto proc = reinterpret_cast<GetBuiltInOSInfoProc>(win::GetProcAddress(library_, LICENSEE_EXPORT_GET_OS_INFO));
  if (!proc) return Checked(PluginCall::kMissing, LICENSEE_EXPORT_GET_OS_INFO);
  return Checked(Guarded([&] { *info = AsObject(proc()); }), LICENSEE_EXPORT_GET_OS_INFO);
}

PluginCall InProcessLicenseePlugin::ReleaseOSInfo(PluginObject info) {
  auto proc =
      reinterpret_cast<ReleaseBuiltInOSInfoProc>(win::GetProcAddress(library_, LICENSEE_EXPORT_RELEASE_OS_INFO));
  if (!proc) return Checked(PluginCall::kMissing, LICENSEE_EXPORT_RELEASE_OS_INFO);
  // BuiltInModuleLoader::Core passes on just the objects in its handed-out set, so a null never
  // comes from there.
  return Checked(Guarded([&] { proc(AsInfo(info)); }), LICENSEE_EXPORT_RELEASE_OS_INFO);
}

PluginCall InProcessLicenseePlugin::Attach(PluginObject programmer, BuiltInDeviceProgrammerListener* listener) {
  // Tested here since a method call through a null pointer is undefined behaviour, not an
  // exception that Guarded could turn into a fault. The same holds for the methods below.
  if (!programmer) return Checked(PluginCall::kFault, kOpAttach);
  return Checked(Guarded([&] { AsProgrammer(programmer)->attach(listener); }), kOpAttach);
}

PluginCall InProcessLicenseePlugin::Detach(PluginObject programmer, BuiltInDeviceProgrammerListener* listener) {
  if (!programmer) return Checked(PluginCall::kFault, kOpDetach);
  return Checked(Guarded([&] { AsProgrammer(programmer)->detach(listener); }), kOpDetach);
}

PluginCall InProcessLicenseePlugin::CheckOSImage(PluginObject programmer, const char* path, bool* suits) {
  *suits = false;
  if (!programmer) return Checked(PluginCall::kFault, kOpCheckOSImage);
  return Checked(Guarded([&] { *suits = AsProgrammer(programmer)->checkOSImage(path); }), kOpCheckOSImage);
}

PluginCall InProcessLicenseePlugin::ClaimsDevice(PluginObject programmer, const char16_t* deviceGuid, bool* claims) {
  *claims = false;
  if (!programmer) return Checked(PluginCall::kFault, kOpClaimsDevice);
  return Checked(Guarded([&] { *claims = AsProgrammer(programmer)->claimsDevice(deviceGuid); }), kOpClaimsDevice);
}

PluginCall InProcessLicenseePlugin::GetIdentity(PluginObject programmer, BuiltInDeviceIdentity* identity) {
  if (!programmer) return Checked(PluginCall::kFault, kOpGetIdentity);
  // The plug-in writes straight into the caller's struct, so a throw may leave it partly filled;
  // use it on kOk alone.
  return Checked(Guarded([&] { AsProgrammer(programmer)->getIdentity(identity); }), kOpGetIdentity);
}

PluginCall InProcessLicenseePlugin::LoadOS(PluginObject programmer, const char* path) {
  if (!programmer) return Checked(PluginCall::kFault, kOpLoadOS);
  // kOk says that loadOS returned without throwing, nothing about how the loading went.
  return Checked(Guarded([&] { AsProgrammer(programmer)->loadOS(path); }), kOpLoadOS);
}

PluginCall InProcessLicenseePlugin::SetImage(PluginObject info, const char* path) {
  if (!info) return Checked(PluginCall::kFault, kOpSetImage);
  // Whether the plug-in accepts the file comes from a later IsValid, not from this result.
  return Checked(Guarded([&] { AsInfo(info)->setImage(path); }), kOpSetImage);
}

PluginCall InProcessLicenseePlugin::IsValid(PluginObject info, bool* valid) {
  *valid = false;
  if (!info) return Checked(PluginCall::kFault, kOpIsValid);
  return Checked(Guarded([&] { *valid = AsInfo(info)->isValid(); }), kOpIsValid);
}

PluginCall InProcessLicenseePlugin::GetHardwareId(PluginObject info, uint32_t* hardwareId) {
  *hardwareId = 0;
  if (!info) return Checked(PluginCall::kFault, kOpGetHardwareId);
  // 0 may mean a fault or be the plug-in's own answer; the PluginCall tells which.
  return Checked(Guarded([&] { *hardwareId = AsInfo(info)->getHardwareId(); }), kOpGetHardwareId);
}

PluginCall InProcessLicenseePlugin::GetImageSize(PluginObject info, uint32_t* size) {
  *size = 0;
  if (!info) return Checked(PluginCall::kFault, kOpGetImageSize);
  return Checked(Guarded([&] { *size = AsInfo(info)->getImageSize(); }), kOpGetImageSize);
}

PluginCall InProcessLicenseePlugin::GetKind5Value(PluginObject info, uint32_t* value) {
  *value = 0;
  if (!info) return Checked(PluginCall::kFault, kOpGetKind5Value);
  return Checked(Guarded([&] { *value = AsInfo(info)->getKind5Value(); }), kOpGetKind5Value);
}

PluginCall InProcessLicenseePlugin::GetVersion(PluginObject info, uint64_t* version) {
  *version = 0;
  if (!info) return Checked(PluginCall::kFault, kOpGetVersion);
  // The 64 bits hold four 16-bit parts, which BuiltInModule splits, highest first.
  return Checked(Guarded([&] { *version = AsInfo(info)->getVersion(); }), kOpGetVersion);
}
