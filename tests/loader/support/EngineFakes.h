#pragma once
// Fakes of what the engine takes from its environment: the device monitor,
// the serial-port manager, the package database and the seams, each
// recording what the engine did with it; EngineTestRig puts them together
// with the test clock and the scripted programmers.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <mutex>
#include <string>
#include <vector>

#include "device_config/PackageDB.h"
#include "device_connection/DeviceInterfaces.h"
#include "device_connection/SerialPorts.h"
#include "foundation/managed/ManagedObject.h"
#include "loader/engine/EngineSeams.h"
#include "loader/engine/LoaderEnvironment.h"
#include "loader/engine/OperationResult.h"
#include "ScriptedProgrammers.h"
#include "TestLoaderClock.h"

struct MonitorState {
  struct Attached {
    uint32_t pin = 0;
    std::u16string guid;
  };
  int32_t createResult = 0;
  int32_t startResult = 0;
  int starts = 0, stops = 0, released = 0;
  std::vector<Attached> usbDevices;  // what the monitor lists
  // The device of the engine's PIN is found and its desktop channel opens.
  bool openable = false;
};

// A desktop channel that is open until disconnected.
class FakeChannelConnection : public IManagedObjectImpl<desktop_device_connection::IDesktopChannelConnection> {
 public:
  void disconnect() override { connected_ = false; }
  int32_t send(uint8_t, const void*, uint32_t) override { return 1; }
  int32_t recv(desktop_device_connection::IDesktopChannelPacket** packet) override {
    *packet = nullptr;
    return 1;
  }
  int32_t send_reply(uint32_t) override { return 1; }
  int32_t get_core_app_version(uint16_t* version) override {
    *version = 0x0405;
    return 0;
  }
  int32_t get_protocol_id(const char*, uint8_t*) override { return 1; }
  int32_t get_max_packet_size(uint32_t* size) override {
    *size = 512;
    return 0;
  }
  int32_t get_device(desktop_device_connection::IDevice** device) override {
    *device = nullptr;
    return 1;
  }
  bool is_connected() override { return connected_; }

 private:
  bool connected_ = true;
};

class FakeDevice : public IManagedObjectImpl<desktop_device_connection::IDevice> {
 public:
  explicit FakeDevice(MonitorState::Attached attached) : attached_(std::move(attached)) {}
  bool equals(IDevice* other) override { return other == this; }
  uint32_t pin() override { return attached_.pin; }
  const WCHAR* guid() override { return attached_.guid.c_str(); }
  uint32_t network_type() override { return 0; }
  uint32_t transport() override { return desktop_device_connection::TRANSPORT_USB; }
  int32_t core_app_version(uint16_t*) override { return 1; }
  bool is_attached() override { return true; }
  int32_t open_channel(desktop_device_connection::IDesktopChannelConnectionNotify*,
                       desktop_device_connection::IDesktopChannelConnection** connection) override {
    *connection = openable_ ? new FakeChannelConnection() : nullptr;
    return openable_ ? 0 : 1;
  }
  // The desktop channel opens.
  bool openable_ = false;
  int32_t acquire_transport(const WCHAR*, desktop_device_connection::ITransport** transport) override {
    *transport = nullptr;
    return 1;
  }
  int32_t enable_serial_bypass(bool) override { return 1; }
  int32_t bootrom_metrics(managed_objects::IBinaryStream** stream) override {
    *stream = nullptr;
    return 1;
  }
  int32_t vendor_id(uint32_t*) override { return 1; }
  int32_t extended_property(const WCHAR*, uint32_t*) override { return 1; }

 private:
  MonitorState::Attached attached_;
};

class FakeDevices : public IManagedObjectImpl<desktop_device_connection::IDevices> {
 public:
  explicit FakeDevices(std::vector<MonitorState::Attached> devices) : devices_(std::move(devices)) {}
  uint32_t count() override { return static_cast<uint32_t>(devices_.size()); }
  desktop_device_connection::IDevice* item(uint32_t index) override {
    return index < devices_.size() ? new FakeDevice(devices_[index]) : nullptr;
  }

 private:
  std::vector<MonitorState::Attached> devices_;
};

class FakeDeviceMonitor : public IManagedObjectImpl<desktop_device_connection::IDeviceMonitor> {
 public:
  explicit FakeDeviceMonitor(std::shared_ptr<MonitorState> state) : state_(std::move(state)) {}
  ~FakeDeviceMonitor() override { ++state_->released; }
  int32_t start_monitor() override {
    ++state_->starts;
    return state_->startResult;
  }
  int32_t stop_monitor() override {
    ++state_->stops;
    return 0;
  }
  int32_t get_device(uint32_t pin, uint32_t, desktop_device_connection::IDevice** device) override {
    if (!state_->openable) {
      *device = nullptr;
      return 1;
    }
    auto* found = new FakeDevice(MonitorState::Attached{pin, u""});
    found->openable_ = true;
    *device = found;
    return 0;
  }
  int32_t get_devices_by_transport(uint32_t, desktop_device_connection::IDevices** devices) override {
    *devices = new FakeDevices(state_->usbDevices);
    return 0;
  }
  int32_t get_devices(desktop_device_connection::IDevices** devices) override {
    *devices = nullptr;
    return 1;
  }
  int32_t set_manager_value(uint32_t) override { return 0; }
  bool channel_opened() override { return false; }
  bool is_bluetooth_supported(uint32_t) override { return false; }
  bool is_bluetooth_enabled(uint32_t) override { return false; }
  int32_t set_manager_flag(bool) override { return 0; }
  int32_t get_property(const WCHAR*, uint32_t*) override { return 1; }

 private:
  std::shared_ptr<MonitorState> state_;
};

struct SerialLinkState {
  struct Link {
    uint32_t port = 0;
    int32_t speed = 0;
    bool enabled = false;
    bool usbToSerial = false;
  };
  std::mutex lock;
  std::vector<Link> links;
  std::vector<std::string> configured;  // "enabled port speed flag"
};

class FakeSerialPort : public IManagedObjectImpl<desktop_device_connection::ISerialPort> {
 public:
  explicit FakeSerialPort(SerialLinkState::Link link) : link_(link) {}
  uint32_t port() override { return link_.port; }
  int32_t speed() override { return link_.speed; }
  bool enabled() override { return link_.enabled; }
  bool usb_to_serial() override { return link_.usbToSerial; }

 private:
  SerialLinkState::Link link_;
};

class FakeSerialPorts : public IManagedObjectImpl<desktop_device_connection::ISerialPorts> {
 public:
  explicit FakeSerialPorts(std::vector<SerialLinkState::Link> links) : links_(std::move(links)) {}
  desktop_device_connection::ISerialPort* item(uint32_t index) override {
    return index < links_.size() ? new FakeSerialPort(links_[index]) : nullptr;
  }
  uint32_t count() override { return static_cast<uint32_t>(links_.size()); }

 private:
  std::vector<SerialLinkState::Link> links_;
};

class FakeSerialPortManager : public IManagedObjectImpl<desktop_device_connection::ISerialPortManager> {
 public:
  explicit FakeSerialPortManager(std::shared_ptr<SerialLinkState> state) : state_(std::move(state)) {}
  int32_t get_serial_ports(desktop_device_connection::ISerialPorts** ports) override {
    std::lock_guard<std::mutex> hold(state_->lock);
    *ports = new FakeSerialPorts(state_->links);
    return 0;
  }
  int32_t configure_serial_port(bool enabled, uint32_t port, int32_t speed, bool usbToSerial) override {
    std::lock_guard<std::mutex> hold(state_->lock);
    state_->configured.push_back(std::to_string(enabled) + " " + std::to_string(port) + " " + std::to_string(speed) +
                                 " " + std::to_string(usbToSerial));
    for (SerialLinkState::Link& link : state_->links)
      if (link.port == port) {
        link.enabled = enabled;
        link.speed = speed;
        link.usbToSerial = usbToSerial;
      }
    return 0;
  }

 private:
  std::shared_ptr<SerialLinkState> state_;
};

// A package database with nothing in it.
class EmptyPackageDB : public PackageDB {
 public:
  Package* FindPackage(const char*) override { return nullptr; }
  Package* FindGroup(const char*) override { return nullptr; }
  bool FindPackageNameOfModule(const char*, std::string* name) override {
    if (name) name->clear();
    return false;
  }
  int FindPackagesOfModule(const char*, std::vector<Package*>* packages) override {
    if (packages) packages->clear();
    return 0;
  }
  bool inPackageNameSet(const char*) override { return false; }
  bool notInModuleNameSet(const char*) override { return true; }
  void ComputeLoadSizes(uint32_t* addBytes, uint32_t* removeBytes, int, int) override {
    *addBytes = *removeBytes = 0;
  }
  int32_t ComputeAvailableSpace(uint32_t usableBytes, uint32_t, uint32_t, bool) override {
    return static_cast<int32_t>(usableBytes);
  }
  bool HasSystemPackage() override { return false; }
  const CDeviceXMLSrc* GetDeviceList() override { return nullptr; }
};

struct PackageDatabaseState {
  PackageDatabaseArguments arguments;
  int clears = 0;
  // The planned load's flags.
  bool systemPart = false;
  bool webModules = false;
};

class FakePackageDatabase : public LoaderPackageDatabase {
 public:
  explicit FakePackageDatabase(std::shared_ptr<PackageDatabaseState> state) : state_(std::move(state)) {}
  void Clear() override { ++state_->clears; }
  PackageDB& Programmers() override { return database_; }
  bool HasSystemSoftwarePart() override { return state_->systemPart; }
  bool ModulesFromWebService() override { return state_->webModules; }

 private:
  std::shared_ptr<PackageDatabaseState> state_;
  EmptyPackageDB database_;
};

class RecordingBackupDriver : public EngineBackupDriver {
 public:
  void set(Loader* engine) override { this->engine = engine; }
  bool set_connection(desktop_device_connection::IDesktopChannelConnection* connection) override {
    this->connection = connection;
    return true;
  }
  Loader* engine = nullptr;
  desktop_device_connection::IDesktopChannelConnection* connection = nullptr;
};

class RecordingMailSession : public MailSession {
 public:
  bool IsMailProvisioningEnabled() override { return false; }
  std::string GetMailServiceUID() override { return std::string(); }
  void Logoff() override { ++logoffs; }
  void ReleaseConnector() override { ++releases; }
  int logoffs = 0, releases = 0;
};

// The data backup and restoral of a load: records "backup" and "restore"
// and answers the scripted codes, recording a failure as the real steps do.
class FakeDataBackup : public DataBackupSteps {
 public:
  int PerformDataBackup(Loader&, OperationResult& result) override { return Play("backup", backupResult, result); }
  int PerformDataRestoral(Loader&, OperationResult& result) override {
    return Play("restore", restoreResult, result);
  }
  std::vector<std::string> calls;
  int backupResult = 0, restoreResult = 0;

 private:
  int Play(const char* call, int code, OperationResult& result) {
    calls.push_back(call);
    if (code != 0) result.AddCode(code);
    return code;
  }
};

// Service books and IT policy: what is requested, and the calls.
class FakeProvisioning : public ProvisioningSteps {
 public:
  bool IsServiceBookProvisioningRequested(Loader&) override { return services; }
  bool IsITPolicyProvisioningRequested(Loader&) override { return policy; }
  int RestoreServices(Loader&, OperationResult& result) override {
    calls.push_back("services");
    if (servicesResult != 0) result.AddCode(servicesResult);
    return servicesResult;
  }
  int RestoreITPolicy(Loader&, OperationResult& result) override {
    calls.push_back("policy");
    if (policyResult != 0) result.AddCode(policyResult);
    return policyResult;
  }
  bool services = false, policy = false;
  int servicesResult = 0, policyResult = 0;
  std::vector<std::string> calls;
};

// A module downloader whose waits give the scripted results in turn (0 once
// they are used up); records "SetModules <n>", "StartDownloads", "Cancel"
// and "destroyed".
struct DownloaderState {
  std::vector<int> waits;
  std::function<void()> onWait;
  std::vector<std::string> calls;
};

class ScriptedModuleDownloader : public LoaderModuleDownloader {
 public:
  explicit ScriptedModuleDownloader(std::shared_ptr<DownloaderState> state) : state_(std::move(state)) {}
  ~ScriptedModuleDownloader() override { state_->calls.push_back("destroyed"); }
  int SetModules(const std::vector<DeviceModule*>& modules) override {
    state_->calls.push_back("SetModules " + std::to_string(modules.size()));
    return static_cast<int>(modules.size());
  }
  void StartDownloads() override { state_->calls.push_back("StartDownloads"); }
  int WaitForDownloads() override {
    if (state_->onWait) state_->onWait();
    int answer = 0;
    if (!state_->waits.empty()) {
      answer = state_->waits.front();
      state_->waits.erase(state_->waits.begin());
    }
    return answer;
  }
  void Cancel() override { state_->calls.push_back("Cancel"); }

 private:
  std::shared_ptr<DownloaderState> state_;
};

// Counts the operation threads that ran to their end.
class ThreadLedger {
 public:
  void Ended() {
    std::lock_guard<std::mutex> hold(lock_);
    ++ended_;
    changed_.notify_all();
  }
  // Waits (generously) until `count` threads have ended.
  bool WaitForEnded(int count) {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, std::chrono::seconds(60), [&] { return ended_ >= count; });
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  int ended_ = 0;
};

// The engine's environment made of the fakes above; `threadStarts` counts
// started threads, `threads` those that ended, and `refuseThreads` makes
// every start fail.
struct EngineTestRig {
  TestLoaderClock clock;
  std::shared_ptr<ScriptedProgrammerSet> programmers = std::make_shared<ScriptedProgrammerSet>();
  std::shared_ptr<MonitorState> monitor = std::make_shared<MonitorState>();
  std::shared_ptr<SerialLinkState> serial = std::make_shared<SerialLinkState>();
  std::shared_ptr<PackageDatabaseState> packages = std::make_shared<PackageDatabaseState>();
  std::shared_ptr<RecordingBackupDriver> backupDriver = std::make_shared<RecordingBackupDriver>();
  std::shared_ptr<RecordingMailSession> mailSession = std::make_shared<RecordingMailSession>();
  std::shared_ptr<std::atomic<int>> threadStarts = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::atomic<bool>> refuseThreads = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<ThreadLedger> threads = std::make_shared<ThreadLedger>();
  // Read, load and write: the service read (null: not available), the data
  // backup and restoral, provisioning and the module downloader.
  std::shared_ptr<ServiceConfigReader> serviceReader;
  std::shared_ptr<FakeDataBackup> backup = std::make_shared<FakeDataBackup>();
  std::shared_ptr<FakeProvisioning> provisioning = std::make_shared<FakeProvisioning>();
  std::shared_ptr<DownloaderState> downloader = std::make_shared<DownloaderState>();

  LoaderEnvironment Environment() {
    LoaderEnvironment environment;
    environment.clock = &clock;
    environment.programmers = programmers;
    auto monitorState = monitor;
    environment.createDeviceMonitor = [monitorState](desktop_device_connection::IDeviceMonitor** out) {
      if (monitorState->createResult != 0) {
        *out = nullptr;
        return monitorState->createResult;
      }
      *out = new FakeDeviceMonitor(monitorState);
      return 0;
    };
    auto serialState = serial;
    environment.createSerialPortManager = [serialState](desktop_device_connection::ISerialPortManager** out) {
      *out = new FakeSerialPortManager(serialState);
      return 0;
    };
    auto starts = threadStarts;
    auto refuse = refuseThreads;
    auto ledger = threads;
    environment.startThread = [starts, refuse, ledger](std::function<void()> body, std::thread& thread) {
      if (refuse->load()) return false;
      ++*starts;
      thread = std::thread([body = std::move(body), ledger] {
        body();
        ledger->Ended();
      });
      return true;
    };
    auto packageState = packages;
    environment.createPackageDatabase = [packageState](const PackageDatabaseArguments& arguments) {
      packageState->arguments = arguments;
      return std::unique_ptr<LoaderPackageDatabase>(new FakePackageDatabase(packageState));
    };
    environment.seams = EngineSeams::NotAvailable();
    environment.seams.backupDriver = backupDriver;
    environment.seams.mailSession = mailSession;
    if (serviceReader) environment.seams.serviceConfigReader = serviceReader;
    environment.seams.dataBackup = backup;
    environment.seams.provisioning = provisioning;
    auto downloads = downloader;
    environment.createModuleDownloader = [downloads](Loader&) {
      return std::unique_ptr<LoaderModuleDownloader>(new ScriptedModuleDownloader(downloads));
    };
    return environment;
  }
};
