#pragma once
// The device's data before and after a load: the backup operation (the
// device-switch flow's old device: on-board storage, databases and the
// over-the-air applications list), the data backup step of the write
// configuration with its retry question, and the data restoral after the
// load.

#include <memory>
#include <string>

#include "loader/engine/EngineSeams.h"
#include "loader/engine/data/EngineStepCalls.h"

class loader_backup_restore;

class LoaderDataBackupSteps final : public DataBackupSteps {
 public:
  explicit LoaderDataBackupSteps(std::shared_ptr<EngineStepCalls> calls);

  int PerformDataBackup(Loader& engine, OperationResult& result) override;
  int PerformDataRestoral(Loader& engine, OperationResult& result) override;
  // 0, 2, 6, 9, 10, 11, 4003, or the storage backup's fatal error.
  int doBackupConfig(Loader& engine) override;

  // The backup file path the last data backup kept ("" without one).
  const std::string& last_backup_file() const { return lastBackupFile_; }

 private:
  struct Attempt {
    bool prompt = false;
    std::string message;
    int retries = 0;
    std::string backupFile;
  };
  // One attempt of the data backup step: 0 or the code it records.
  int doDataBackup(Loader& engine, Attempt& attempt);
  // Connects for a backup. Answers 0 connected, else the switch's failure;
  // cancelConfirmed tells whether the user confirmed a cancel. With
  // loadStep, a failure asks abort, retry or ignore (ignore sets skip)
  // and retries are counted.
  int Connect(Loader& engine, bool loadStep, bool* cancelConfirmed, bool* skip, int* retries);
  // The databases into heldBackup; the failed-databases question is asked
  // here. 0, the driver's failure, or 4003 when the user declined.
  int BackupDatabases(Loader& engine, loader_backup_restore& driver, bool secureData, int declined,
                      bool* warningsSeen);
  // 0 saved (or kept in memory only), 6 the user declined to go on.
  int SaveHeldBackup(Loader& engine, loader_backup_restore& driver, std::string* path);

  std::shared_ptr<EngineStepCalls> calls_;
  std::string lastBackupFile_;
};
