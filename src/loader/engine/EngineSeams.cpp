/*
 * Gives the engine a set of services that do no work but say so in the log. NotAvailable makes one
 * object for each pointer of EngineSeams; a call to an object logs its notice the first time and
 * then returns a fixed answer. Backup and restoral answer with failures, while service
 * configuration and provisioning answer so that the caller can go on without them.
 */
#include "loader/engine/EngineSeams.h"

#include <mutex>

#include "foundation/ipc/InterProcessCommunication.h"
#include "loader/engine/OperationResult.h"
#include "logging/clogger/CLogger.h"

namespace {

// Tells the log once what the missing service leaves undone.
class OnceNotice {
 public:
  // Keeps the pointer, not a copy, so the text must outlive the notice; string literals do.
  explicit OnceNotice(const char* text) : text_(text) {}
  void Log() {
    // The flag belongs to the object: its methods share one log line, and threads calling at once
    // still log it once.
    std::call_once(once_, [this] { LOG_PRINT("Loader", 10, "%s", text_); });
  }

 private:
  const char* text_;
  std::once_flag once_;
};

class NoBackupDriver final : public EngineBackupDriver {
 public:
  void set(Loader*) override { notice_.Log(); }
  bool set_connection(desktop_device_connection::IDesktopChannelConnection*) override {
    notice_.Log();
    return false;
  }

 private:
  OnceNotice notice_{"Backup and restore driver not available: device databases are not opened"};
};

class NoServiceConfigReader final : public ServiceConfigReader {
 public:
  // Returns 0, the success value, so the absent service does not count as a failed read.
  int doReadServiceConfig(Loader&) override {
    notice_.Log();
    return 0;
  }

 private:
  OnceNotice notice_{"Service configuration reading not available: device service flags unchanged"};
};

class NoDataBackup final : public DataBackupSteps {
 public:
  // The failure codes stop the load before any data is erased unbacked.
  int PerformDataBackup(Loader&, OperationResult& result) override {
    notice_.Log();
    // The code goes into the result as well as back to the caller, as DataBackupSteps requires.
    result.AddCode(kBackupUnavailable);
    return kBackupUnavailable;
  }
  int PerformDataRestoral(Loader&, OperationResult& result) override {
    notice_.Log();
    result.AddCode(kRestoralUnavailable);
    return kRestoralUnavailable;
  }
  int doBackupConfig(Loader&) override {
    notice_.Log();
    return 2;
  }

 private:
  OnceNotice notice_{"Data backup and restoral not available"};
};

class NoProvisioning final : public ProvisioningSteps {
 public:
  bool IsServiceBookProvisioningRequested(Loader&) override {
    notice_.Log();
    return false;
  }
  bool IsITPolicyProvisioningRequested(Loader&) override {
    notice_.Log();
    return false;
  }
  // With both request queries answering false there is nothing to restore, which counts as
  // success.
  int RestoreServices(Loader&, OperationResult&) override {
    notice_.Log();
    return 0;
  }
  int RestoreITPolicy(Loader&, OperationResult&) override {
    notice_.Log();
    return 0;
  }

 private:
  OnceNotice notice_{"Service-book and IT policy provisioning not available: nothing requested"};
};

class NoDesktopIpc final : public DesktopIpcFactory {
 public:
  std::unique_ptr<InterProcessCommunication> createIPCSharedMemory(int, uint32_t, uint32_t) override {
    notice_.Log();
    return nullptr;
  }

 private:
  OnceNotice notice_{"Desktop IPC channel not available"};
};

}  // namespace

// Each call makes new objects, so a second set logs its notices again.
EngineSeams EngineSeams::NotAvailable() {
  EngineSeams seams;
  seams.backupDriver = std::make_shared<NoBackupDriver>();
  seams.serviceConfigReader = std::make_shared<NoServiceConfigReader>();
  seams.dataBackup = std::make_shared<NoDataBackup>();
  seams.provisioning = std::make_shared<NoProvisioning>();
  seams.desktopIpc = std::make_shared<NoDesktopIpc>();
  return seams;
}
