#pragma once
// What the engine takes from the process around it: the clock of its
// waits, its programmers, the device monitor, the serial-port manager, its
// thread start, its package database and the services it reaches through
// seams. System() gives the real ones; tests replace any of them.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "loader/engine/EngineSeams.h"
#include "loader/engine/LoaderClock.h"
#include "loader/engine/LoaderPackageDatabase.h"
#include "loader/engine/ProgrammerSet.h"
#include "loader/engine/packages/LoaderModuleDownloader.h"

namespace desktop_device_connection {
class IDeviceMonitor;
class ISerialPortManager;
}  // namespace desktop_device_connection

struct LoaderEnvironment {
  // Not owned; lives longer than the engine.
  LoaderClock* clock = nullptr;
  std::shared_ptr<ProgrammerSet> programmers;
  // 0 with a new, stopped monitor (one reference for the caller).
  std::function<int32_t(desktop_device_connection::IDeviceMonitor**)> createDeviceMonitor;
  // 0 with a new manager (one reference for the caller).
  std::function<int32_t(desktop_device_connection::ISerialPortManager**)> createSerialPortManager;
  // Runs `body` on a new thread stored in `thread`; false when the thread
  // could not be started (`thread` is then left alone).
  std::function<bool(std::function<void()> body, std::thread& thread)> startThread;
  std::function<std::unique_ptr<LoaderPackageDatabase>(const PackageDatabaseArguments&)> createPackageDatabase;
  EngineSeams seams;

  // Mail-server connector: the folder its libraries are loaded from
  // (empty: the program's folder).
  std::string mailConnectorFolder;
  // --- Module downloads, mass storage and the device time-out ---
  // A new module downloader reporting to `progress` (not owned).
  std::function<std::unique_ptr<LoaderModuleDownloader>(WevonModuleDownloaderProgressCB* progress)>
      createModuleDownloader;
  // 0 with the USB mass-storage state of the PIN (1 drives, 2 hardware
  // without a drive, 0 neither); non-zero when it cannot be read.
  std::function<uint32_t(uint32_t pin, uint32_t* state)> getUsbMassStorageState;
  // The process-wide least wait in ms for a device to come back in normal
  // mode; -1 when none was given.
  std::function<int32_t()> deviceConnectionTimeout;
  // --- Service books, IT policy and the invoking desktop program ---
  // How long the desktop program has to answer a service-book request and
  // a password request, and to take each message of its channel.
  uint32_t desktopServiceBookWaitMs = 120000;
  uint32_t desktopPasswordWaitMs = 15000;
  uint32_t desktopIpcAcknowledgementMs = 5000;
  // How long a caller waits for a connector thread, in whole seconds.
  uint32_t mailConnectorWaitSeconds = 300;
  // How long the forced-load server waits for the invoking program's
  // answer to a password request, in seconds.
  int32_t invokerAnswerWaitSeconds = 600;

  static LoaderEnvironment System();
};
