#pragma once
// A licensee plug-in loaded in a host process of its own (the program
// "licensee-host" beside the program or in $LOADER_LIBRARY_PATH), one host
// per library, over a socket pair. A reader thread serves the plug-in's
// logger and listener calls at any time. A host that ends or breaks the
// protocol, or a call that sees no reply and no callback for the idle
// limit (then the host is killed), makes the call a fault and the plug-in
// dead.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/process/ProcessSpawn.h"
#include "programmers/licensee/LicenseeChannel.h"
#include "programmers/licensee/LicenseePlugin.h"

class HostedLicenseePlugin : public LicenseePlugin {
 public:
  // Null when no host program is found, it cannot start, or it cannot load
  // the library.
  static std::unique_ptr<HostedLicenseePlugin> Open(const std::string& path, std::string* error);
  // Ends the host (it gets a moment to leave by itself, then it is killed).
  ~HostedLicenseePlugin() override;

  bool IsDead() const override { return dead_.load(); }
  pid_t HostProcessId() const { return host_->Pid(); }

  PluginCall SetGlobalLogger(BuiltInLogger* logger) override;
  PluginCall GetDeviceProgrammer(PluginObject* programmer) override;
  PluginCall ReleaseDeviceProgrammer(PluginObject programmer) override;
  PluginCall GetOSInfo(PluginObject* info) override;
  PluginCall ReleaseOSInfo(PluginObject info) override;
  PluginCall Attach(PluginObject programmer, BuiltInDeviceProgrammerListener* listener) override;
  PluginCall Detach(PluginObject programmer, BuiltInDeviceProgrammerListener* listener) override;
  PluginCall CheckOSImage(PluginObject programmer, const char* path, bool* suits) override;
  PluginCall ClaimsDevice(PluginObject programmer, const char16_t* deviceGuid, bool* claims) override;
  PluginCall GetIdentity(PluginObject programmer, BuiltInDeviceIdentity* identity) override;
  PluginCall LoadOS(PluginObject programmer, const char* path) override;
  PluginCall SetImage(PluginObject info, const char* path) override;
  PluginCall IsValid(PluginObject info, bool* valid) override;
  PluginCall GetHardwareId(PluginObject info, uint32_t* hardwareId) override;
  PluginCall GetImageSize(PluginObject info, uint32_t* size) override;
  PluginCall GetKind5Value(PluginObject info, uint32_t* value) override;
  PluginCall GetVersion(PluginObject info, uint64_t* version) override;

 private:
  HostedLicenseePlugin(std::string path, std::unique_ptr<platform::ChildProcess> host, int socket);

  // One request; on success `results` reads what follows the status.
  PluginCall Invoke(uint32_t kind, const std::vector<uint8_t>& payload, const char* function,
                    licensee_host::Message* reply, licensee_host::PayloadReader* results);
  PluginCall ObjectCall(uint32_t kind, PluginObject object, const char* function, licensee_host::Message* reply,
                        licensee_host::PayloadReader* results);
  template <class T>
  PluginCall NumberCall(uint32_t kind, PluginObject object, const char* function, T* out);
  void Serve(licensee_host::Message& request);
  uint32_t ListenerId(BuiltInDeviceProgrammerListener* listener);
  // Kills the host and fails every waiting call.
  void Kill();

  std::unique_ptr<platform::ChildProcess> host_;
  std::atomic<bool> dead_{false};
  std::unique_ptr<LicenseeChannel> channel_;
  std::thread reader_;
  std::mutex callbacksLock_;
  BuiltInLogger* logger_ = nullptr;
  std::map<uint32_t, BuiltInDeviceProgrammerListener*> listeners_;
  uint32_t nextListenerId_ = 1;
};

// The idle limit of calls into hosts (10 minutes unless changed).
void SetLicenseeHostIdleLimit(std::chrono::milliseconds limit);
std::chrono::milliseconds LicenseeHostIdleLimit();
// The host program: "licensee-host" in the program's folder, else in the
// first folder of $LOADER_LIBRARY_PATH that holds it; empty when none.
std::string FindLicenseeHostProgram();
