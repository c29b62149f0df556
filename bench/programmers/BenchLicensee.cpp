// The plug-in the host benchmark calls: it claims every device.
#include "licensee/LicenseePluginAbi.h"

namespace {

// Exports a programmer object that claims a device for any non-empty guid, while its other methods
// do nothing or answer false. The host obtains it from the first exported function and gives it
// back to the second.
class ClaimingProgrammer final : public BuiltInDeviceProgrammer {
 public:
  void attach(BuiltInDeviceProgrammerListener*) override {}
  void detach(BuiltInDeviceProgrammerListener*) override {}
  void reserved2() override {}
  bool checkOSImage(const char*) override { return false; }
  bool claimsDevice(const char16_t* guid) override { return guid && *guid; }
  void reserved5() override {}
  void getIdentity(BuiltInDeviceIdentity*) override {}
  void loadOS(const char*) override {}
};

}  // namespace

extern "C" __attribute__((visibility("default"))) BuiltInDeviceProgrammer* getBuiltInDeviceProgrammer() {
  return new ClaimingProgrammer();
}

extern "C" __attribute__((visibility("default"))) void releaseBuiltInDeviceProgrammer(
    BuiltInDeviceProgrammer* programmer) {
  // The object is deleted on the side that allocated it, through its concrete type.
  delete static_cast<ClaimingProgrammer*>(programmer);
}
