#pragma once
// The programmers the engine drives: the bootrom programmers of the three
// device families, the radio-modem programmer and the device Java VM
// programmer, with the calls of each kind that the common contract lacks.
// By default the set holds the process-wide singletons; tests give
// scripted ones.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "programmers/ConnectParams.h"
#include "programmers/DeviceProgrammer.h"
#include "programmers/DeviceProgrammerSink.h"
#include "programmers/LoadProblem.h"
#include "programmers/LoaderProgress.h"

class DeviceConfig;
class DeviceModule;
class ModuleVersion;
class PackageDB;

// The calls the engine makes on the device's Java VM programmer.
class JavaVmProgrammer {
 public:
  using ModuleList = std::vector<DeviceModule*>;

  virtual ~JavaVmProgrammer() = default;
  virtual void SetSink(DeviceProgrammerSink* sink) = 0;
  virtual const std::string& LastError() = 0;

  virtual int Connect(ConnectParams params, int timeoutSeconds) = 0;
  virtual int Disconnect() = 0;
  virtual int GetHardwareID(uint32_t* hardwareId) = 0;
  // Non-zero when the Java VM gives no vendor id.
  virtual int GetVendorID(uint32_t* vendorId) = 0;
  virtual int GetVandrelVersion(uint32_t* version) = 0;
  virtual int GetDeviceIdentity(ModuleVersion* osVersion, const uint8_t** bootromMetrics,
                                uint32_t* bootromMetricsLength, const uint8_t** osMetrics,
                                uint32_t* osMetricsLength) = 0;
  virtual bool ResetToFactory(const ConnectParams& params) = 0;
  virtual bool IsRadioOn() = 0;
  virtual int SetRadioState(bool on, uint32_t* mask) = 0;
  virtual int WipeDevice(bool purgeData, bool deleteModules) = 0;
  virtual int ReadConfiguration() = 0;
  virtual int FillDeviceConfig(DeviceConfig& config) = 0;
  virtual int DownloadOTAModules(DeviceConfig& config) = 0;
  virtual int ValidateLoad(DeviceConfig& target, std::vector<LoadProblem>& problems, bool applicationDataErased,
                           bool applicationAreaErased, PackageDB& packages) = 0;
  virtual int BuildLoadLists(DeviceConfig& target, bool applicationDataErased, bool applicationAreaErased,
                             LoaderTaskList& tasks, PackageDB& packages, ModuleList* modulesToLoad) = 0;
  virtual int WriteConfiguration(DeviceConfig& target, bool applicationDataErased, bool applicationAreaErased,
                                 std::string& report, PackageDB& packages, bool* couldNotConnect,
                                 std::string* message) = 0;
};

class ProgrammerSet {
 public:
  virtual ~ProgrammerSet() = default;

  // Each makes its programmer on the first call (null when it cannot be
  // made) and answers the same one afterwards, until Release.
  virtual DeviceProgrammer* Intel() = 0;
  virtual DeviceProgrammer* Arm() = 0;
  virtual DeviceProgrammer* BuiltIn() = 0;
  virtual JavaVmProgrammer* Java() = 0;
  virtual DeviceProgrammer* Radio() = 0;
  // Gives every programmer made so far back.
  virtual void Release() = 0;

  // Kind-specific calls; the programmer is one of this set's. The vendor
  // id is read by the ARM and Built-In programmers only (2 otherwise).
  virtual int GetVendorID(DeviceProgrammer* programmer, uint32_t* vendorId) = 0;
  virtual void SetDeviceIdentity(DeviceProgrammer* programmer, uint32_t hardwareId, uint32_t vendorId,
                                 const ModuleVersion& osVersion, const uint8_t* bootromMetrics,
                                 uint32_t bootromLength, const uint8_t* osMetrics, uint32_t osLength) = 0;
  // Erases the serial device's file system: 0 on success.
  virtual int EraseIntelDevice(bool eraseAppData, bool eraseAppArea) = 0;
  virtual void SetRadioVersionFromJVM(uint32_t packedVersion) = 0;
  virtual bool IsRadioUpdateNeeded(DeviceConfig& target) = 0;
  // The radio-modem programmer's tasks and modules for `target`; `force`
  // is the front end's radio choice.
  virtual int AddRadioTasks(DeviceConfig& target, bool force, LoaderTaskList& tasks,
                            std::vector<DeviceModule*>* modules) = 0;

  // The process-wide programmers.
  static std::shared_ptr<ProgrammerSet> Singletons();
};
