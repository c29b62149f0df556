#include "loader/engine/data/LoaderBackupDriver.h"

#include "loader/engine/Loader.h"

// The name is chosen now, before there is an engine to ask: a folder that
// cannot be written is found out (and asked about) at the first save.
LoaderBackupDriver::LoaderBackupDriver() : driver_(std::make_unique<loader_backup_restore>(nullptr)) {}

void LoaderBackupDriver::set(Loader* engine) { driver_->set(engine); }

bool LoaderBackupDriver::set_connection(desktop_device_connection::IDesktopChannelConnection* connection) {
  driver_->set_connection(connection);
  return connection != nullptr;
}
