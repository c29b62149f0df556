#pragma once
// What the forced-load server asks of the engine and of its package
// database. The program's form drives the one Loader; tests script both.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "programmers/LoadProblem.h"
#include "programmers/LoaderProgress.h"

class DeviceConfig;
class Loader;
class LoaderSink;

// The package database's side of the configuration an unattended load
// writes.
class ForceLoadPackages {
 public:
  struct TopLevelPackage {
    bool system = false;  // the system flag
    int deviceAction = 0;  // 0 nothing, 1 remove, 2 install, 3 update, 4 downgrade
  };

  virtual ~ForceLoadPackages() = default;
  // The registered packages for the device and the invoker, the package
  // sources chosen, the planned packages compared with the device's
  // modules and matched to its module groups.
  virtual void Prepare(DeviceConfig& device, int invoker) = 0;
  // The packages directly below the database's root, in order.
  virtual std::vector<TopLevelPackage> TopLevelPackages() = 0;
  // What the device holds after the planned load.
  virtual void BuildResultingDeviceConfig(DeviceConfig& config) = 0;
  // The system package's reserved blocks (values 8 and 9) as parameters 8
  // and 9 of `source`; false without a system package.
  virtual bool SystemPackageBlocks(DeviceConfig& source) = 0;
};

class ForceLoadEngine {
 public:
  virtual ~ForceLoadEngine() = default;

  // Null clears it; clearing waits for sink calls in flight.
  virtual void SetSink(LoaderSink* sink) = 0;
  virtual void GetOperationTasks(int operation, LoaderTaskList& tasks) = 0;
  // 0 already connected, 1 started, other values: not started.
  virtual int ConnectDevice() = 0;
  // 0 started.
  virtual int ReadConfiguration() = 0;
  virtual int WriteConfiguration(const DeviceConfig& config) = 0;
  virtual void GetWriteConfigurationTasks(DeviceConfig& config, LoaderTaskList& tasks) = 0;
  virtual void SetPassword(const char* password) = 0;
  virtual void Cancel() = 0;
  // True when no operation runs any more.
  virtual bool WaitForOperation(uint32_t milliseconds) = 0;
  virtual bool IsWipeOnly() = 0;
  virtual std::string ErrorText() = 0;
  virtual std::string WarningsText() = 0;
  // Seconds to wait for the invoking program's password answer.
  virtual int AnswerWaitSeconds() = 0;

  // --- The new configuration ---
  // The engine's device configuration, which the package database reads
  // and marks (between operations only).
  virtual DeviceConfig& DeviceConfiguration() = 0;
  virtual int Invoker() = 0;
  // Null when the engine has no package database.
  virtual ForceLoadPackages* Packages() = 0;
  virtual void SetAppAreaEraseReason(uint32_t mask, bool on) = 0;
  virtual void SetAppDataEraseReason(uint32_t mask, bool on) = 0;
  virtual uint32_t AppAreaEraseReasons() = 0;
  virtual uint32_t AppDataEraseReasons() = 0;
  virtual void ApplyReservedBlocks(DeviceConfig& config, const DeviceConfig* source) = 0;
  // 7 when problems were found.
  virtual int ValidateNewConfiguration(DeviceConfig& config, std::vector<LoadProblem>& problems) = 0;
  // Backup not disabled, no damaged applications, database access offered.
  virtual bool IsBackupPossible() = 0;
  // Back up and restore, without encryption, e-mail messages included.
  virtual void RequestBackup() = 0;
};

// The program's engine (not owned; it outlives the form).
std::unique_ptr<ForceLoadEngine> MakeForceLoadEngine(Loader& engine);
