#pragma once
// The services the engine reaches through one interface each, so that it
// runs before they all exist and tests can replace them. Each has a "not
// available" form that logs once (priority 10) what it leaves undone.

#include <cstdint>
#include <memory>
#include <string>

class InterProcessCommunication;
class Loader;
class loader_backup_restore;
class OperationResult;

namespace desktop_device_connection {
class IDesktopChannelConnection;
}

// The backup and restore driver's hold on the engine and its channel.
class EngineBackupDriver {
 public:
  virtual ~EngineBackupDriver() = default;
  virtual void set(Loader* engine) = 0;
  // Opens the driver's database access on the engine's desktop channel.
  virtual bool set_connection(desktop_device_connection::IDesktopChannelConnection* connection) = 0;
  // The driver itself, or null when there is none.
  virtual loader_backup_restore* driver() { return nullptr; }
};

// Reads which mail and data services the device is registered for and sets
// the engine's device flags; 0 on success.
class ServiceConfigReader {
 public:
  virtual ~ServiceConfigReader() = default;
  virtual int doReadServiceConfig(Loader& engine) = 0;
};

// The data backup before a load and the data restoral after it; each
// returns 0 or the failure code it also records in `result`.
class DataBackupSteps {
 public:
  static constexpr int kBackupUnavailable = 4003;
  static constexpr int kRestoralUnavailable = 4203;

  virtual ~DataBackupSteps() = default;
  virtual int PerformDataBackup(Loader& engine, OperationResult& result) = 0;
  virtual int PerformDataRestoral(Loader& engine, OperationResult& result) = 0;
  // The backup operation's worker; 2 where there is none.
  virtual int doBackupConfig(Loader& /*engine*/) { return 2; }
};

// Service books and IT policy for a loaded device.
class ProvisioningSteps {
 public:
  virtual ~ProvisioningSteps() = default;
  virtual bool IsServiceBookProvisioningRequested(Loader& engine) = 0;
  virtual bool IsITPolicyProvisioningRequested(Loader& engine) = 0;
  // 0 on success (also when nothing was to be done).
  virtual int RestoreServices(Loader& engine, OperationResult& result) = 0;
  virtual int RestoreITPolicy(Loader& engine, OperationResult& result) = 0;
};

// Makes the channel to the invoking desktop program.
class DesktopIpcFactory {
 public:
  virtual ~DesktopIpcFactory() = default;
  // Null when no channel can be made. A send waits `acknowledgementMs` for
  // the peer to take it.
  virtual std::unique_ptr<InterProcessCommunication> createIPCSharedMemory(int kind, uint32_t bufferSize,
                                                                           uint32_t acknowledgementMs) = 0;
};

// One of each, as the engine holds them.
struct EngineSeams {
  std::shared_ptr<EngineBackupDriver> backupDriver;
  std::shared_ptr<ServiceConfigReader> serviceConfigReader;
  std::shared_ptr<DataBackupSteps> dataBackup;
  std::shared_ptr<ProvisioningSteps> provisioning;
  std::shared_ptr<DesktopIpcFactory> desktopIpc;

  // Every seam in its "not available" form.
  static EngineSeams NotAvailable();
};
