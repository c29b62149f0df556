// The process's own USB enumeration manager, device monitor and
// programmer instances behind the console utility modes.

#include "rpc/console/ConsoleDeviceAccess.h"

#include <memory>

#include "device_connection/DeviceInterfaces.h"
#include "device_connection/UsbEnumLock.h"
#include "programmers/arm/ARMProgrammer.h"
#include "programmers/java/JavaProgrammer.h"
#include "programmers/serial/IntelProgrammer.h"

namespace {

// Presents the process's JavaProgrammer through the console interface by plain forwarding. It
// holds a reference and owns nothing, so it must be dropped before the instance is released;
// SystemAccess sees to that order.
class JavaAdapter final : public ConsoleJavaProgrammer {
 public:
  explicit JavaAdapter(JavaProgrammer& java) : java_(java) {}
  // The programmer keeps a raw pointer to the sink, so a caller has to set null again before its
  // sink is destroyed.
  void SetSink(DeviceProgrammerSink* sink) override { java_.sink = sink; }
  bool DumpEventLog(const ConnectParams& params, const char* fileName) override {
    return java_.DumpEventLog(params, fileName);
  }
  bool SaveScreenshot(const ConnectParams& params, const char* mode, const char* fileName) override {
    return java_.SaveScreenshot(params, mode, fileName);
  }
  bool ListModules(const ConnectParams& params, const char* fileName) override {
    return java_.ListModules(params, fileName);
  }
  bool DumpDeviceInfo(const ConnectParams& params, const char* fileName) override {
    return java_.DumpDeviceInfo(params, fileName);
  }
  bool SwitchWAFs(const ConnectParams& params, bool on) override { return java_.SwitchWAFs(params, on); }
  bool SetDebugMode(const ConnectParams& params, bool on) override { return java_.SetDebugMode(params, on); }
  bool ResetToFactory(const ConnectParams& params) override { return java_.ResetToFactory(params); }
  // Returned by value, so the text stays usable after the programmer has been released.
  std::string LastError() override { return java_.lastError; }

 private:
  JavaProgrammer& java_;
};

// The ARM counterpart of JavaAdapter, with the same borrowed reference and lifetime rule. The
// programmer's integer results pass through unchanged, 0 meaning success.
class ArmAdapter final : public ConsoleArmProgrammer {
 public:
  explicit ArmAdapter(ARMProgrammer& arm) : arm_(arm) {}
  void SetSink(DeviceProgrammerSink* sink) override { arm_.sink = sink; }
  int NukeDevice(const ConnectParams& params) override { return arm_.NukeDevice(params); }
  int SaveFileSystem(const ConnectParams& params, const std::string& path) override {
    return arm_.SaveFileSystem(params, path);
  }
  std::string LastError() override { return arm_.lastError; }

 private:
  ARMProgrammer& arm_;
};

// Binds the console's device interface to the process-wide managers and programmers. The ARM and
// Java instances are wrapped in adapters owned here, while the Intel one is handed out directly
// because it already serves as a DeviceProgrammer.
class SystemAccess final : public ConsoleDeviceAccess {
 public:
  void InitializeUsbEnumeration() override { USBEnumManager::Initialize(); }
  void FinalizeUsbEnumeration() override { USBEnumManager::Finalize(); }
  int32_t CreateDeviceMonitor(desktop_device_connection::IDeviceMonitor** monitor) override {
    return create_device_monitor(nullptr, monitor);
  }
  ConsoleArmProgrammer* GetArmProgrammer() override {
    ARMProgrammer* arm = ARMProgrammer::GetInstance(nullptr);
    // Each Get builds a new adapter and destroys the previous one, so a pointer from an earlier
    // Get must no longer be used. A missing instance leaves the member empty and the answer null.
    arm_ = arm ? std::make_unique<ArmAdapter>(*arm) : nullptr;
    return arm_.get();
  }
  void ReleaseArmProgrammer() override {
    // The adapter goes first because it refers to the instance that the next call releases.
    arm_.reset();
    ARMProgrammer::ReleaseInstance();
  }
  ConsoleJavaProgrammer* GetJavaProgrammer() override {
    JavaProgrammer* java = JavaProgrammer::GetInstance(nullptr);
    java_ = java ? std::make_unique<JavaAdapter>(*java) : nullptr;
    return java_.get();
  }
  void ReleaseJavaProgrammer() override {
    // Harmless after a Get that answered null, since resetting an empty pointer does nothing;
    // callers can therefore release without checking.
    java_.reset();
    JavaProgrammer::ReleaseInstance();
  }
  DeviceProgrammer* GetIntelProgrammer() override { return IntelProgrammer::GetInstance(nullptr); }
  void ReleaseIntelProgrammer() override { IntelProgrammer::ReleaseInstance(); }

 private:
  std::unique_ptr<ArmAdapter> arm_;
  std::unique_ptr<JavaAdapter> java_;
};

}  // namespace

ConsoleDeviceAccess& ConsoleDeviceAccess::System() {
  // Built on the first call, with thread-safe initialisation guaranteed by the language. All
  // callers share this object and therefore its two adapter slots.
  static SystemAccess access;
  return access;
}
