#pragma once
// What the console utility modes reach outside themselves: the USB
// enumeration manager, a device monitor and the programmers they drive.
// System() gives the process's own; tests script them.

#include <cstdint>
#include <string>

#include "programmers/ConnectParams.h"
#include "programmers/DeviceProgrammer.h"
#include "programmers/DeviceProgrammerSink.h"

namespace desktop_device_connection {
class IDeviceMonitor;
}

// The console diagnostics of the device Java VM programmer; true on
// success.
class ConsoleJavaProgrammer {
 public:
  virtual ~ConsoleJavaProgrammer() = default;
  virtual void SetSink(DeviceProgrammerSink* sink) = 0;
  virtual bool DumpEventLog(const ConnectParams& params, const char* fileName) = 0;
  virtual bool SaveScreenshot(const ConnectParams& params, const char* mode, const char* fileName) = 0;
  virtual bool ListModules(const ConnectParams& params, const char* fileName) = 0;
  virtual bool DumpDeviceInfo(const ConnectParams& params, const char* fileName) = 0;
  virtual bool SwitchWAFs(const ConnectParams& params, bool on) = 0;
  virtual bool SetDebugMode(const ConnectParams& params, bool on) = 0;
  virtual bool ResetToFactory(const ConnectParams& params) = 0;
  // The text of the last failure.
  virtual std::string LastError() = 0;
};

// The ARM programmer's two console operations; 0 on success.
class ConsoleArmProgrammer {
 public:
  virtual ~ConsoleArmProgrammer() = default;
  virtual void SetSink(DeviceProgrammerSink* sink) = 0;
  virtual int NukeDevice(const ConnectParams& params) = 0;
  virtual int SaveFileSystem(const ConnectParams& params, const std::string& path) = 0;
  virtual std::string LastError() = 0;
};

class ConsoleDeviceAccess {
 public:
  virtual ~ConsoleDeviceAccess() = default;

  // USBEnumManager::Initialize and Finalize.
  virtual void InitializeUsbEnumeration() = 0;
  virtual void FinalizeUsbEnumeration() = 0;
  // 0 with a new, stopped monitor (one reference for the caller).
  virtual int32_t CreateDeviceMonitor(desktop_device_connection::IDeviceMonitor** monitor) = 0;

  // Each makes the process's instance (null when it cannot be made); the
  // release destroys it.
  virtual ConsoleArmProgrammer* GetArmProgrammer() = 0;
  virtual void ReleaseArmProgrammer() = 0;
  virtual ConsoleJavaProgrammer* GetJavaProgrammer() = 0;
  virtual void ReleaseJavaProgrammer() = 0;
  // The serial programmer; its Connect with 5 as time-out reaches the
  // device's serial boot ROM.
  virtual DeviceProgrammer* GetIntelProgrammer() = 0;
  virtual void ReleaseIntelProgrammer() = 0;

  static ConsoleDeviceAccess& System();
};
