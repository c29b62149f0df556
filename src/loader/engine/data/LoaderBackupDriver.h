#pragma once
// The engine's backup and restore driver: one loader_backup_restore, kept
// on the engine's desktop channel.

#include <memory>

#include "backup/driver/BackupRestoreDriver.h"
#include "loader/engine/EngineSeams.h"

class LoaderBackupDriver final : public EngineBackupDriver {
 public:
  LoaderBackupDriver();
  // The host is the engine.
  void set(Loader* engine) override;
  bool set_connection(desktop_device_connection::IDesktopChannelConnection* connection) override;
  loader_backup_restore* driver() override { return driver_.get(); }

 private:
  std::unique_ptr<loader_backup_restore> driver_;
};
