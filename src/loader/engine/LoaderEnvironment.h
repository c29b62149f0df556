#pragma once
// What the engine takes from the process around it: the clock of its
// waits, its programmers, the device monitor, the serial-port manager, its
// thread start, its package database and the services it reaches through
// seams. System() gives the real ones; tests replace any of them.

#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "loader/engine/EngineSeams.h"
#include "loader/engine/LoaderClock.h"
#include "loader/engine/LoaderPackageDatabase.h"
#include "loader/engine/ProgrammerSet.h"

namespace desktop_device_connection {
class IDeviceMonitor;
class ISerialPortManager;
}  // namespace desktop_device_connection

// TEMP-K45A
class Loader;
class DeviceModule;
class LoaderModuleDownloader {
 public:
  virtual ~LoaderModuleDownloader() = default;
  virtual int SetModules(const std::vector<DeviceModule*>& modules) = 0;
  virtual void StartDownloads() = 0;
  virtual int WaitForDownloads() = 0;
  virtual void Cancel() = 0;
};
// TEMP-K45A end

struct LoaderEnvironment {
  std::function<std::unique_ptr<LoaderModuleDownloader>(Loader&)> createModuleDownloader;  // TEMP-K45A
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

  static LoaderEnvironment System();
};
