// The console's device-switch flow (engine mode 6, no pages): the old
// device's data is backed up, then the new device is loaded with it.

#include <cstdio>
#include <string>

#include "loader/console/ConsoleFrontEnd.h"
#include "loader/engine/LoaderTaskCaptions.h"
#include "loader/engine/OperationResult.h"

namespace {

constexpr uint32_t kDisconnectMs = 15000;

}  // namespace

int ConsoleFrontEnd::RunDeviceSwitch(const ConnectParams* source, const ConnectParams* target) {
  return RunWith([this, source, target] { return SwitchDevices(source, target); });
}

int ConsoleFrontEnd::SwitchDevices(const ConnectParams* source, const ConnectParams* target) {
  // 1. The old device: connect, read and back up.
  const ConnectParams old = source ? *source : engine_.GetConnectParams();
  engine_.SetConnectParams(old);
  int result = ConnectAndReport();
  if (result != 0) return result;
  engine_.SetBackupChoice(true);
  engine_.SetFullBackup(true);
  engine_.SetBackupOtaApplicationsChoice(false);
  const int launched = engine_.BackupConfiguration();
  if (launched != 0) {
    std::fprintf(err_, "The backup could not be started (%d).\n", launched);
    return 2;
  }
  result = WaitForCompletion();
  if (IsInterrupted()) return 6;
  if (result != 0) {
    std::fprintf(err_, "The backup failed (%d).\n", result);
    return result;
  }
  // The new device is loaded with its data erased: without a backup of
  // the old one's data that data would be lost.
  if (!engine_.HasHeldBackup()) {
    std::fprintf(err_, "The device's data could not be backed up (it does not support backups): nothing loaded.\n");
    return 2;
  }
  if (const char* kept = engine_.GetSecondaryLogFile()) std::fprintf(out_, "Backup kept in \"%s\"\n", kept);
  std::fflush(out_);

  // 2. The new device: a fresh connection, then the load with the data.
  engine_.SwitchConnectState(Loader::kNotConnected, kDisconnectMs, -1, 0);
  engine_.SetConnectParams(target ? *target : old);
  result = ConnectAndReport();
  if (result != 0) return result;
  DeviceConfig config(engine_.GetDeviceConfig());
  engine_.SetAppDataEraseReason(1, true);
  LoaderTaskList tasks;
  engine_.GetWriteConfigurationTasks(config, tasks);
  for (const LoaderTask& task : tasks) {
    const std::string caption = LoadTaskCaption(task);
    if (caption.empty())
      std::fprintf(out_, "Planned task: Task %d\n", task.taskId);
    else
      std::fprintf(out_, "Planned task: %s\n", caption.c_str());
  }
  std::fflush(out_);
  OperationResult outcome;
  const int write = engine_.WriteConfiguration(config, &outcome);
  if (write != 0) {
    std::fprintf(err_, "The load could not be started (%d).\n", write);
    return 2;
  }
  result = WaitForCompletion();
  std::string summary;
  outcome.Summarize(summary);
  std::fprintf(out_, "%s\n", summary.c_str());
  const std::string& warnings = engine_.GetWarningsText();
  if (!warnings.empty()) std::fprintf(out_, "%s\n", warnings.c_str());
  return IsInterrupted() ? 6 : result;
}
