/*
 * Assembles the real surroundings of the engine in one function. Monitors, serial-port managers,
 * threads, package databases and downloaders are wrapped in lambdas, so they come into being when
 * the engine calls for them. The seams start out as not available, and those with a real service
 * are then replaced by objects built here. The result is returned by value.
 */
#include "loader/engine/LoaderEnvironment.h"

#include <system_error>

#include "device_connection/DeviceInterfaces.h"
#include "device_connection/SerialPorts.h"
#include "device_connection/drives/UsbDriveLocator.h"
#include "loader/settings/LoaderSettings.h"
#include "loader/engine/data/DataBackupOperation.h"
#include "loader/engine/data/LoaderBackupDriver.h"
#include "loader/engine/data/LoaderStepCalls.h"
#include "loader/engine/data/ServiceConfigRead.h"
#include "loader/engine/connection/SharedMemoryDesktopIpc.h"
#include "loader/engine/provisioning/LoaderProvisioningSteps.h"

LoaderEnvironment LoaderEnvironment::System() {
  LoaderEnvironment environment;
  environment.clock = &LoaderClock::System();
  environment.programmers = ProgrammerSet::Singletons();
  environment.createDeviceMonitor = [](desktop_device_connection::IDeviceMonitor** monitor) {
    return create_device_monitor(nullptr, monitor);
  };
  environment.createSerialPortManager = [](desktop_device_connection::ISerialPortManager** manager) {
    return create_serial_port_manager(manager);
  };
  environment.startThread = [](std::function<void()> body, std::thread& thread) {
    try {
      // The constructor throws before the assignment, so a failed start leaves `thread` untouched.
      // `thread` must not be joinable here, since assigning over a joinable thread terminates the
      // process.
      thread = std::thread(std::move(body));
      return true;
    } catch (const std::system_error&) {
      return false;
    }
  };
  environment.createPackageDatabase = [](const PackageDatabaseArguments& arguments) {
    return LoaderPackageDatabase::Create(arguments);
  };
  // This assigns the whole set, so it has to come before the single seams set below.
  environment.seams = EngineSeams::NotAvailable();
  environment.createModuleDownloader = [](WevonModuleDownloaderProgressCB* progress) {
    return LoaderModuleDownloader::Create(progress);
  };
  environment.getUsbMassStorageState = [](uint32_t pin, uint32_t* state) {
    return get_usb_mass_storage_state(pin, state);
  };
  environment.deviceConnectionTimeout = [] { return GetDeviceConnectionTimeout(); };
  // Data backup and restore.
  environment.seams.backupDriver = std::make_shared<LoaderBackupDriver>();
  // The configuration reader and the backup steps share this one object.
  auto calls = std::make_shared<LoaderStepCalls>();
  environment.seams.serviceConfigReader = std::make_shared<LoaderServiceConfigReader>(calls);
  environment.seams.dataBackup = std::make_shared<LoaderDataBackupSteps>(calls);
  // Service books, IT policy and the invoking desktop program.
  environment.seams.provisioning = std::make_shared<LoaderProvisioningSteps>();
  environment.seams.desktopIpc = std::make_shared<SharedMemoryDesktopIpc>();
  return environment;
}
