/*
 * Stands in for the engine's surroundings during a test. The monitor, serial-port,
 * package-database and downloader fakes are short-lived objects in front of state structs held by
 * shared_ptr, so a test scripts answers and reads recordings there even after the engine has
 * dropped the object. The backup, provisioning and backup-driver fakes keep their script and
 * recordings in themselves. EngineTestRig::Environment() ties it together: it fills a
 * LoaderEnvironment with factories that capture those states, and the engine's calls to them
 * create the fakes. A test therefore sets its script on the rig before the engine reaches the call
 * concerned, and reads the recordings afterwards.
 */
#pragma once
// Fakes of what the engine takes from its environment: the device monitor,
// the serial-port manager, the package database and the seams, each
// recording what the engine did with it; EngineTestRig puts them together
// with the test clock and the scripted programmers.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "device_config/DeviceConfig.h"
#include "device_config/PackageDB.h"
#include "device_config/targeting/DevicePackageConfiguration.h"
#include "device_connection/DeviceInterfaces.h"
#include "device_connection/SerialPorts.h"
#include "foundation/managed/ManagedObject.h"
#include "loader/engine/EngineSeams.h"
#include "loader/engine/LoaderEnvironment.h"
#include "loader/engine/OperationResult.h"
#include "ScriptedPackages.h"
#include "ScriptedProgrammers.h"
#include "TestLoaderClock.h"

// The mutex guards the device list, the events and lastNotify; the results and counters are
// outside it. It is not recursive, and Event, Events, Devices, SetModemFlag, Detach and Attach
// each take it themselves, so none of them may be called while it is held.
struct MonitorState {
  // A plain value that is copied into each FakeDevice. A later change in the list reaches a device
  // already handed out only where that device looks itself up again by PIN, as is_attached and
  // CurrentModemFlag do.
  struct Attached {
    uint32_t pin = 0;
    std::u16string guid;
    uint32_t transport = desktop_device_connection::TRANSPORT_USB;
    uint32_t serialPort = 0;  // its "serial_port" property; 0 none
    int32_t openResult = 0;   // of open_channel
    uint32_t modemEnabled = 0;     // its "modem_enabled" property
    bool modemReadable = true;     // false: reading it fails
  };
  // Not 0: the environment's createDeviceMonitor gives a null monitor and returns this code, so
  // nothing is counted as started or released.
  int32_t createResult = 0;
  int32_t startResult = 0;
  // `starts` counts attempts, including those that startResult makes fail. `released` goes up in
  // the monitor's destructor, so it shows that the last reference is gone and not merely that
  // stop_monitor was called.
  int starts = 0, stops = 0, released = 0;

  // --- Devices, channels and the external-data property ---
  std::mutex lock;
  std::vector<Attached> usbDevices;  // what the monitor lists (every transport)
  // "flag 0/1", "bypass 0x<PIN> 0/1", "open 0x<PIN>", "disconnect 0x<PIN>",
  // "detach 0x<PIN>", "attach 0x<PIN>".
  std::vector<std::string> events;
  // The engine's notify of the last channel opened.
  desktop_device_connection::IDesktopChannelConnectionNotify* lastNotify = nullptr;

  void Event(const std::string& line) {
    std::lock_guard<std::mutex> hold(lock);
    events.push_back(line);
  }
  // Returns a copy, so the caller can walk it without the lock while engine threads go on
  // recording.
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> hold(lock);
    return events;
  }
  // Transport 0 means no filter. The result is a snapshot in list order, which makes the first
  // entry win wherever a PIN is listed more than once.
  std::vector<Attached> Devices(uint32_t transport = 0) {
    std::lock_guard<std::mutex> hold(lock);
    std::vector<Attached> out;
    for (const Attached& device : usbDevices)
      if (transport == 0 || device.transport == transport) out.push_back(device);
    return out;
  }
  // The device leaves (false when it was not listed) or comes (back).
  bool Detach(uint32_t pin);
  // Changes every entry with this PIN and does nothing for an unknown one. Devices the engine
  // already holds see the new flag, because they read it back from the list.
  void SetModemFlag(uint32_t pin, uint32_t flag) {
    std::lock_guard<std::mutex> hold(lock);
    for (Attached& device : usbDevices)
      if (device.pin == pin) device.modemEnabled = flag;
  }
  void Attach(const Attached& device);
};

// Upper-case hexadecimal without padding, so 0xab gives "0xAB"; expected event strings have to be
// written the same way. The longest result is ten characters, which fits the buffer with its
// terminator.
inline std::string PinText(uint32_t pin) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", pin);
  return text;
}

// Takes out only the first entry with the PIN. The event is pushed directly because Event() would
// lock the mutex a second time, and the loop is left at once because erase invalidates the
// iterator. It is defined down here because it needs PinText.
inline bool MonitorState::Detach(uint32_t pin) {
  std::lock_guard<std::mutex> hold(lock);
  for (auto it = usbDevices.begin(); it != usbDevices.end(); ++it)
    if (it->pin == pin) {
      usbDevices.erase(it);
      events.push_back("detach " + PinText(pin));
      return true;
    }
  return false;
}

// Does not look for duplicates: a PIN attached twice is listed twice and needs two calls of Detach
// to disappear. The list and the event change under one lock, so no reader sees one without the
// other.
inline void MonitorState::Attach(const Attached& device) {
  std::lock_guard<std::mutex> hold(lock);
  usbDevices.push_back(device);
  events.push_back("attach " + PinText(device.pin));
}

// A channel that can be opened and closed but carries no data: sending, receiving and every query
// return 1. Number outputs are left unwritten on that answer, so a caller must look at the return
// code before using them.
class FakeChannel : public IManagedObjectImpl<desktop_device_connection::IDesktopChannelConnection> {
 public:
  FakeChannel(std::shared_ptr<MonitorState> state, uint32_t pin) : state_(std::move(state)), pin_(pin) {}
  void disconnect() override { state_->Event("disconnect " + PinText(pin_)); }
  int32_t send(uint8_t, const void*, uint32_t) override { return 1; }
  // The packet is set to null besides the failure code, so a caller that releases whatever it got
  // has nothing stale to release.
  int32_t recv(desktop_device_connection::IDesktopChannelPacket** packet) override {
    *packet = nullptr;
    return 1;
  }
  int32_t send_reply(uint32_t) override { return 1; }
  int32_t get_core_app_version(uint16_t*) override { return 1; }
  int32_t get_protocol_id(const char*, uint8_t*) override { return 1; }
  int32_t get_max_packet_size(uint32_t*) override { return 1; }
  int32_t get_device(desktop_device_connection::IDevice** device) override {
    *device = nullptr;
    return 1;
  }
  // Stays true even after disconnect(), which only records an event; a test that wants to know
  // whether the channel was closed looks for "disconnect" in the events.
  bool is_connected() override { return true; }
  uint32_t Pin() const { return pin_; }

 private:
  std::shared_ptr<MonitorState> state_;
  uint32_t pin_;
};

// Works from its own copy of the entry, taken when the device was handed out, and goes back to the
// shared list only for the modem flag and for whether it is still attached.
class FakeDevice : public IManagedObjectImpl<desktop_device_connection::IDevice> {
 public:
  // The flag as the monitor's list has it now (a test may change it).
  uint32_t CurrentModemFlag() {
    // Looks the PIN up again at each call, and falls back on the copied value once the device has
    // been detached.
    for (const MonitorState::Attached& device : state_->Devices())
      if (device.pin == attached_.pin) return device.modemEnabled;
    return attached_.modemEnabled;
  }
  FakeDevice(std::shared_ptr<MonitorState> state, MonitorState::Attached attached)
      : state_(std::move(state)), attached_(std::move(attached)) {}
  // Compares object addresses, not PINs. The monitor and the lists create a new FakeDevice for
  // each request, so two objects for the same PIN are not equal.
  bool equals(IDevice* other) override { return other == this; }
  uint32_t pin() override { return attached_.pin; }
  // The pointer leads into this object's own copy and is good only as long as the device object
  // lives.
  const WCHAR* guid() override { return attached_.guid.c_str(); }
  uint32_t network_type() override { return 0; }
  uint32_t transport() override { return attached_.transport; }
  int32_t core_app_version(uint16_t*) override { return 1; }
  // Matches by PIN on any transport, so a device that left and came back under the same PIN counts
  // as attached again.
  bool is_attached() override {
    for (const MonitorState::Attached& device : state_->Devices())
      if (device.pin == attached_.pin) return true;
    return false;
  }
  // A scripted refusal returns before anything is recorded: the connection is null, there is no
  // "open" event and lastNotify keeps its earlier value. On success the new channel is not kept
  // here, so releasing it is up to the caller.
  int32_t open_channel(desktop_device_connection::IDesktopChannelConnectionNotify* notify,
                       desktop_device_connection::IDesktopChannelConnection** connection) override {
    *connection = nullptr;
    if (attached_.openResult != 0) return attached_.openResult;
    state_->Event("open " + PinText(attached_.pin));
    {
      // Locked only now, since Event() above takes the same mutex. The notify is stored as a bare
      // pointer without a reference, so a test may call it only while the engine still keeps it
      // alive.
      std::lock_guard<std::mutex> hold(state_->lock);
      state_->lastNotify = notify;
    }
    *connection = new FakeChannel(state_, attached_.pin);
    return 0;
  }
  int32_t acquire_transport(const WCHAR*, desktop_device_connection::ITransport** transport) override {
    *transport = nullptr;
    return 1;
  }
  int32_t enable_serial_bypass(bool on) override {
    state_->Event("bypass " + PinText(attached_.pin) + (on ? " 1" : " 0"));
    return 0;
  }
  int32_t bootrom_metrics(managed_objects::IBinaryStream** stream) override {
    *stream = nullptr;
    return 1;
  }
  int32_t vendor_id(uint32_t*) override { return 1; }
  // Knows two names. "modem_enabled" gives the current flag, or 15 when the entry is marked
  // unreadable. "serial_port" gives the copied port, so serialPort 5 returns 0 and writes 5.
  int32_t extended_property(const WCHAR* name, uint32_t* value) override {
    if (name && std::u16string(name) == u"modem_enabled") {
      if (!attached_.modemReadable) return 15;
      *value = CurrentModemFlag();
      return 0;
    }
    // A null name, an unknown name and a device without a port all end in the same refusal, with
    // `value` left as it was.
    if (!name || std::u16string(name) != u"serial_port" || attached_.serialPort == 0) return 1;
    *value = attached_.serialPort;
    return 0;
  }

 private:
  std::shared_ptr<MonitorState> state_;
  MonitorState::Attached attached_;
};

// A snapshot of the entries at the moment of the request; devices attached or detached later do
// not change its count or its indexes.
class FakeDevices : public IManagedObjectImpl<desktop_device_connection::IDevices> {
 public:
  FakeDevices(std::shared_ptr<MonitorState> state, std::vector<MonitorState::Attached> devices)
      : state_(std::move(state)), devices_(std::move(devices)) {}
  uint32_t count() override { return static_cast<uint32_t>(devices_.size()); }
  // Makes a new object at each call, so the caller has one to release for every call, even for the
  // same index. An index past the end gives null.
  desktop_device_connection::IDevice* item(uint32_t index) override {
    return index < devices_.size() ? new FakeDevice(state_, devices_[index]) : nullptr;
  }

 private:
  std::shared_ptr<MonitorState> state_;
  std::vector<MonitorState::Attached> devices_;
};

// Keeps no list of its own: each request reads MonitorState afresh, so a test can attach and
// detach devices while the engine holds the same monitor.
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
  // Transport 0 accepts the PIN on any transport, and the first match in list order is taken.
  // Without a match the device is null and the result 1.
  int32_t get_device(uint32_t pin, uint32_t transport, desktop_device_connection::IDevice** device) override {
    *device = nullptr;
    for (const MonitorState::Attached& attached : state_->Devices(transport))
      if (attached.pin == pin) {
        *device = new FakeDevice(state_, attached);
        return 0;
      }
    return 1;
  }
  // Succeeds even when nothing matches: the engine then gets a list with a count of 0, not a null
  // pointer.
  int32_t get_devices_by_transport(uint32_t transport, desktop_device_connection::IDevices** devices) override {
    *devices = new FakeDevices(state_, state_->Devices(transport));
    return 0;
  }
  int32_t get_devices(desktop_device_connection::IDevices** devices) override {
    *devices = new FakeDevices(state_, state_->Devices());
    return 0;
  }
  int32_t set_manager_value(uint32_t) override { return 0; }
  bool channel_opened() override { return false; }
  bool is_bluetooth_supported(uint32_t) override { return false; }
  bool is_bluetooth_enabled(uint32_t) override { return false; }
  int32_t set_manager_flag(bool flag) override {
    state_->Event(flag ? "flag 1" : "flag 0");
    return 0;
  }
  int32_t get_property(const WCHAR*, uint32_t*) override { return 1; }

 private:
  std::shared_ptr<MonitorState> state_;
};

// The links as the serial-port manager reports and changes them; the mutex guards them and the
// record of configure calls.
struct SerialLinkState {
  struct Link {
    uint32_t port = 0;
    int32_t speed = 0;
    bool enabled = false;
    bool usbToSerial = false;
  };
  std::mutex lock;
  std::vector<Link> links;
  // One line per call, with the flags as 0 or 1: enabling port 3 at speed 115200 without the
  // USB-to-serial flag gives "1 3 115200 0".
  std::vector<std::string> configured;  // "enabled port speed flag"
  int32_t configureResult = 0;          // a refusal when not 0
};

// Holds a copy of the link, so it goes on showing the old values after configure_serial_port; the
// new ones appear in a port list fetched afterwards.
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
  // Recorded before the scripted refusal is looked at, so refused attempts show up in `configured`
  // too.
  int32_t configure_serial_port(bool enabled, uint32_t port, int32_t speed, bool usbToSerial) override {
    std::lock_guard<std::mutex> hold(state_->lock);
    state_->configured.push_back(std::to_string(enabled) + " " + std::to_string(port) + " " + std::to_string(speed) +
                                 " " + std::to_string(usbToSerial));
    if (state_->configureResult != 0) return state_->configureResult;
    // Reached only when the call is not refused. A port that is not among the links changes
    // nothing, yet the call still returns 0.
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
  // Clears the name as well as returning false, so a caller that reuses its string does not carry
  // over an earlier module's package.
  bool FindPackageNameOfModule(const char*, std::string* name) override {
    if (name) name->clear();
    return false;
  }
  int FindPackagesOfModule(const char*, std::vector<Package*>* packages) override {
    if (packages) packages->clear();
    return 0;
  }
  bool inPackageNameSet(const char*) override { return false; }
  // The question is put in the negative, so an empty database has to answer true.
  bool notInModuleNameSet(const char*) override { return true; }
  void ComputeLoadSizes(uint32_t* addBytes, uint32_t* removeBytes, int, int) override {
    *addBytes = *removeBytes = 0;
  }
  // With nothing to add or remove, all the usable space is available. The value must stay below
  // 2^31 to survive the conversion to a signed number.
  int32_t ComputeAvailableSpace(uint32_t usableBytes, uint32_t, uint32_t, bool) override {
    return static_cast<int32_t>(usableBytes);
  }
  bool HasSystemPackage() override { return false; }
  const CDeviceXMLSrc* GetDeviceList() override { return nullptr; }
};

// Script and record of the package database. Only `packages` owns; `roots`, `deviceOnly`,
// `unsatisfied` and the parent and child links are bare pointers into it, so a package must leave
// those before it is destroyed. Packages also hold the address of `calls`, so the struct has to
// stay where it is. There is no lock: a test should touch it only while no engine thread is using
// it.
struct PackageDatabaseState {
  PackageDatabaseArguments arguments;
  int clears = 0;
  // The planned load's flags.
  bool systemPart = false;
  bool webModules = false;

  // --- Package caching and loading ---
  // "Reload <hardware id> <invoker>", "LoadPackageFile <path>",
  // "SelectPackageSources", "SetDevicePackageConfiguration",
  // "InitPackageSources".
  std::vector<std::string> calls;
  bool loadPackageFileResult = true;
  // Handed out on success as well as on failure whenever the caller passes a place for it.
  int loadPackageFileReason = 0;
  // Runs inside SelectPackageSources (a cancel, say).
  std::function<void()> onSelect;
  // Points at the caller's own cancel flag and is not a copy, so it shows later changes but must
  // not be read once the flag's owner is gone.
  const std::atomic<bool>* selectCancel = nullptr;
  std::unique_ptr<DevicePackageConfiguration> configuration;
  PackageDownloadProgressCallback callback = nullptr;
  void* callbackContext = nullptr;
  // The place of a failed descriptor load, and the paths that fail (with
  // `loadPackageFileReason`) while the others load.
  LoaderPackageDatabase::PackageLoadError loadError;
  // Looked at by LoadDescriptorFile only; a direct LoadPackageFile call answers
  // loadPackageFileResult whatever the path.
  std::set<std::string> failingPaths;

  // --- The package tree of the application pages ---
  // Packages made with Make, owned here; `roots` the top level. Calls go
  // to `calls` too: "RefreshSelection", "DeselectAllPackages",
  // "UnregisterPackage <name>", "Select <name> 0|1" (from the packages).
  std::vector<std::unique_ptr<ScriptedPackage>> packages;
  std::vector<ScriptedPackage*> roots;
  // Runs inside RefreshSelection (a test's rule for the selection).
  std::function<void()> onRefresh;
  // Runs inside LoadPackageFile after it succeeded (the packages it adds).
  std::function<void(const std::string&)> onLoad;
  // Whether the planned load provides the Java environment.
  bool loadProvidesJava = false;
  uint32_t nativeBytes = 0, javaBytes = 0, requiredBytes = 0;
  // The erase arguments of the last ComputeLoadSizes.
  bool sizesDataErased = false, sizesAreaErased = false;
  ScriptedPackage* unsatisfied = nullptr;
  // When false, UnregisterPackage still records the call but leaves the package at the top level.
  bool unregisterResult = true;
  // Packages found only on the device: SelectAllPackages lists them at the
  // top level, selected; DeselectAllPackages takes them out again (make
  // them with Make and take them out of `roots` first).
  std::vector<ScriptedPackage*> deviceOnly;

  // Puts the package either under its parent or into `roots`, never both. The returned reference
  // stays good as more are made, because the vector holds pointers and only those move when it
  // grows.
  ScriptedPackage& Make(const std::string& name, ScriptedPackage* parent = nullptr) {
    packages.push_back(std::make_unique<ScriptedPackage>(name, &calls));
    ScriptedPackage* made = packages.back().get();
    if (parent) {
      parent->children.push_back(made);
      made->SetParent(parent);
    } else {
      roots.push_back(made);
    }
    return *made;
  }
  // Searches everything made so far in order of creation, not the visible tree, so a package taken
  // out of `roots` is still found. The text may match either the name or the ID.
  ScriptedPackage* Find(const std::string& name) const {
    for (const auto& package : packages)
      if (package->texts[PackageItem::kName] == name || package->texts[PackageItem::kId] == name)
        return package.get();
    return nullptr;
  }

  // --- What an update summary reads ---
  // The tree as ListPackageChanges gives it (the same for either erase
  // argument unless `erasedChanges` is filled); the erase argument of the
  // last call.
  std::vector<LoaderPackageDatabase::PackageChange> changes, erasedChanges;
  bool lastWholeAreaErased = false;
  // Names of the device's groups the database made packages for, and of
  // modules some package provides.
  std::set<std::string> packageNameSet, moduleNameSet;

  // --- What the wizards prepare and read of the plan ---
  // Recorded in `calls` too: "DescribeDeviceModules",
  // "MatchPackagesToGroups", "PreserveDeviceModules", "SelectAllPackages",
  // "BuildResultingDeviceConfig". The plan's new configuration is made by
  // `buildResulting` (nothing when empty); the system package's reserve
  // is given when `systemReserve` holds one.
  bool downgradeForced = false;
  std::function<void(DeviceConfig&)> buildResulting;
  // The first number goes to kMinFileSysSectors and the second to kFileSysSectors.
  std::optional<std::pair<uint32_t, uint32_t>> systemReserve;
  // What SelectPackageOrGroup finds ("Select package <name>", "Select
  // group <name>" or "Skip <name>" in `calls`).
  std::set<std::string> packageNames, groupNames;
};

// The programmers' view of the scripted name sets.
class ScriptedNameSetPackageDB : public EmptyPackageDB {
 public:
  // Keeps a bare pointer; the FakePackageDatabase that contains this object holds the shared_ptr
  // that keeps the state alive.
  explicit ScriptedNameSetPackageDB(PackageDatabaseState* state) : state_(state) {}
  // A null name counts as being in neither set: false here, and true from the negated module
  // question below.
  bool inPackageNameSet(const char* name) override { return name && state_->packageNameSet.count(name) != 0; }
  bool notInModuleNameSet(const char* name) override { return !name || state_->moduleNameSet.count(name) == 0; }
  Package* FindPackage(const char* name) override { return name ? state_->Find(name) : nullptr; }

 private:
  PackageDatabaseState* state_;
};

// Answers from PackageDatabaseState and records the calls there. Each Package pointer coming in is
// cast to ScriptedPackage without a check, so only packages made with PackageDatabaseState::Make
// may be passed.
class FakePackageDatabase : public LoaderPackageDatabase {
 public:
  // database_ takes its pointer from state_, not from the parameter, which has been moved from by
  // then. This relies on state_ being declared before database_, since members are initialized in
  // order of declaration.
  explicit FakePackageDatabase(std::shared_ptr<PackageDatabaseState> state)
      : state_(std::move(state)), database_(state_.get()) {}
  // Only counts; the scripted packages and their selection survive, so a test does not have to
  // build its tree again.
  void Clear() override { ++state_->clears; }
  PackageDB& Programmers() override { return database_; }
  bool HasSystemSoftwarePart() override { return state_->systemPart; }
  bool ModulesFromWebService() override { return state_->webModules; }

  bool Reload(DeviceConfig& config, int invoker) override {
    // The 0 matters: a configuration without the parameter may leave the variable alone, and the
    // line then reads "Reload 0x0" and the invoker.
    uint32_t hardwareId = 0;
    config.GetParameter(DeviceConfig::kHardwareID, &hardwareId);
    char line[64];
    std::snprintf(line, sizeof line, "Reload 0x%X %d", hardwareId, invoker);
    state_->calls.push_back(line);
    return true;
  }
  bool LoadPackageFile(const std::string& path, int* reason) override {
    state_->calls.push_back("LoadPackageFile " + path);
    if (reason) *reason = state_->loadPackageFileReason;
    return state_->loadPackageFileResult;
  }
  bool SelectPackageSources(DeviceConfig&, const std::atomic<bool>* cancel) override {
    state_->calls.push_back("SelectPackageSources");
    // Stored before the hook below runs, so the hook can already look at the flag through the
    // state.
    state_->selectCancel = cancel;
    if (state_->onSelect) state_->onSelect();
    return true;
  }
  void SetDevicePackageConfiguration(std::unique_ptr<DevicePackageConfiguration> configuration) override {
    state_->calls.push_back("SetDevicePackageConfiguration");
    state_->configuration = std::move(configuration);
  }
  bool InitPackageSources(DeviceConfig&, PackageDownloadProgressCallback callback, void* context) override {
    state_->calls.push_back("InitPackageSources");
    state_->callback = callback;
    state_->callbackContext = context;
    return true;
  }
  // Goes through LoadPackageFile first, so `calls` shows a "LoadPackageFile" line for a failing
  // path too. With loadPackageFileResult true and the path in failingPaths, the first half of the
  // test is true and the second false: the result is false, `error` gets loadError and `reason`
  // the scripted reason.
  bool LoadDescriptorFile(const std::string& path, int* reason, PackageLoadError* error) override {
    const bool loaded = LoadPackageFile(path, reason) && state_->failingPaths.count(path) == 0;
    if (error) *error = loaded ? PackageLoadError() : state_->loadError;
    // This is the one place that runs onLoad; calling LoadPackageFile directly does not. A failed
    // load adds no packages.
    if (loaded && state_->onLoad) state_->onLoad(path);
    return loaded;
  }
  // A null parent stands for the top level, here and in GetItem, so a tree walk starts with null.
  int GetItemCount(Package* parent) override {
    return static_cast<int>(parent ? static_cast<ScriptedPackage*>(parent)->children.size() : state_->roots.size());
  }
  Package* GetItem(Package* parent, int index) override {
    const std::vector<ScriptedPackage*>& items =
        parent ? static_cast<ScriptedPackage*>(parent)->children : state_->roots;
    // The negative case is tested before the cast to size_t, which would turn -1 into a huge
    // index.
    return index >= 0 && index < static_cast<int>(items.size()) ? items[static_cast<size_t>(index)] : nullptr;
  }
  int GetDeviceAction(Package* package) override { return package ? package->GetUpdateState(nullptr, false) : 0; }
  // Refuses a package only when three things meet: the load does not provide Java, value 4 is not
  // 0 and value 5 is 0. With value 4 at 1 and value 5 at 0, the answer is therefore exactly
  // loadProvidesJava.
  bool CanLoadPackage(Package* package) override {
    return package && (state_->loadProvidesJava || package->GetValue(4) == 0 || package->GetValue(5) != 0);
  }
  // Looks through all packages made, including children and those taken out of `roots`.
  bool CatalogueProvidesJava() override {
    for (const auto& package : state_->packages)
      if (package->GetValue(5) != 0) return true;
    return false;
  }
  void RefreshSelection() override {
    state_->calls.push_back("RefreshSelection");
    if (state_->onRefresh) state_->onRefresh();
  }
  // Despite its name it changes only the packages in deviceOnly; a test that wants others
  // deselected sets their state itself.
  void DeselectAllPackages() override {
    state_->calls.push_back("DeselectAllPackages");
    for (ScriptedPackage* package : state_->deviceOnly) {
      package->Preselect(false);
      // Drops the pointer from the top level only. The package stays owned by `packages` and in
      // deviceOnly, so SelectAllPackages can bring it back.
      state_->roots.erase(std::remove(state_->roots.begin(), state_->roots.end(), package), state_->roots.end());
    }
  }
  // The erase arguments are recorded but do not affect the sizes; a test that expects other sizes
  // after an erase has to script them.
  void ComputeLoadSizes(uint32_t* nativeBytes, uint32_t* javaBytes, bool dataErased, bool areaErased) override {
    *nativeBytes = state_->nativeBytes;
    *javaBytes = state_->javaBytes;
    state_->sizesDataErased = dataErased;
    state_->sizesAreaErased = areaErased;
  }
  uint32_t GetRequiredSize() override { return state_->requiredBytes; }
  Package* FindPackageForModules(DeviceConfig&) override { return state_->unsatisfied; }
  std::vector<DependencyRecord> GetDependencyRecords(Package* package) override {
    std::vector<DependencyRecord> records;
    if (package)
      for (const ScriptedPackage::Dependency& dependency : static_cast<ScriptedPackage*>(package)->dependencies)
        records.push_back({dependency.id, dependency.found});
    return records;
  }
  // Without a package or a source it returns false and leaves both outputs untouched. Either
  // output may be null.
  bool GetPackageSource(Package* package, std::string* location, bool* canRemove) override {
    auto* scripted = static_cast<ScriptedPackage*>(package);
    if (!scripted || !scripted->hasSource) return false;
    if (location) *location = scripted->location;
    if (canRemove) *canRemove = scripted->canRemove;
    return true;
  }
  bool IsQueryEmpty(Package* package) override { return package && static_cast<ScriptedPackage*>(package)->queryEmpty; }
  bool IsOnDevice(Package* package) override { return package && static_cast<ScriptedPackage*>(package)->onDevice; }
  bool IsRequired(Package* package) override { return package && static_cast<ScriptedPackage*>(package)->required; }
  // The call is recorded before unregisterResult is checked, so refused attempts are visible. Only
  // the top level is searched: a child stays under its parent, though the result is still true.
  // The object itself lives on in `packages`, so pointers to it stay good.
  bool UnregisterPackage(Package* package) override {
    auto* scripted = static_cast<ScriptedPackage*>(package);
    if (!scripted) return false;
    state_->calls.push_back("UnregisterPackage " + scripted->texts[PackageItem::kName]);
    if (!state_->unregisterResult) return false;
    auto& roots = state_->roots;
    roots.erase(std::remove(roots.begin(), roots.end(), scripted), roots.end());
    return true;
  }
  // An empty erasedChanges means "same as `changes`", so it cannot express that an erase leaves
  // nothing to change; for that `changes` itself must be empty.
  std::vector<PackageChange> ListPackageChanges(bool wholeAreaErased) override {
    state_->lastWholeAreaErased = wholeAreaErased;
    return wholeAreaErased && !state_->erasedChanges.empty() ? state_->erasedChanges : state_->changes;
  }
  int GetLanguageId() override { return state_->arguments.languageId; }
  void DescribeDeviceModules(DeviceConfig&) override { state_->calls.push_back("DescribeDeviceModules"); }
  void MatchPackagesToGroups(DeviceConfig&) override { state_->calls.push_back("MatchPackagesToGroups"); }
  void PreserveDeviceModules(DeviceConfig&) override { state_->calls.push_back("PreserveDeviceModules"); }
  int SelectAllPackages() override {
    state_->calls.push_back("SelectAllPackages");
    // The device's own packages come to the top level, selected.
    for (ScriptedPackage* package : state_->deviceOnly) {
      package->Preselect(true);
      // Keeps a second call from listing a package twice. The return value is the size of
      // deviceOnly either way, including packages that were already listed.
      if (std::find(state_->roots.begin(), state_->roots.end(), package) == state_->roots.end())
        state_->roots.push_back(package);
    }
    return static_cast<int>(state_->deviceOnly.size());
  }
  bool IsDowngradeForced() override { return state_->downgradeForced; }
  void BuildResultingDeviceConfig(DeviceConfig& config) override {
    state_->calls.push_back("BuildResultingDeviceConfig");
    if (state_->buildResulting) state_->buildResulting(config);
  }
  // Without a scripted reserve it returns false and leaves `source` as it was.
  bool GetSystemPackageReserve(DeviceConfig* source) override {
    if (!state_->systemReserve) return false;
    source->SetParameter(DeviceConfig::kMinFileSysSectors, state_->systemReserve->first);
    source->SetParameter(DeviceConfig::kFileSysSectors, state_->systemReserve->second);
    return true;
  }

  // Package names are tried first, so a name in both sets is selected as a package. A name in
  // neither is recorded as skipped and gives false.
  bool SelectPackageOrGroup(const std::string& name) override {
    if (state_->packageNames.count(name)) {
      state_->calls.push_back("Select package " + name);
      return true;
    }
    if (state_->groupNames.count(name)) {
      state_->calls.push_back("Select group " + name);
      return true;
    }
    state_->calls.push_back("Skip " + name);
    return false;
  }

 private:
  std::shared_ptr<PackageDatabaseState> state_;
  ScriptedNameSetPackageDB database_;
};

// Keeps only the latest engine and connection, as bare pointers without a reference: they are good
// for comparing, but may be used only while their owner lives. `this->` is needed because the
// parameters hide the members of the same name.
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

// The data backup and restoral of a load: records "backup" and "restore"
// and answers the scripted codes, recording a failure as the real steps do.
class FakeDataBackup : public DataBackupSteps {
 public:
  int PerformDataBackup(Loader&, OperationResult& result) override { return Play("backup", backupResult, result); }
  int PerformDataRestoral(Loader&, OperationResult& result) override {
    return Play("restore", restoreResult, result);
  }
  // The backup operation's worker answers `configResult` (by default 2, as
  // where there is none).
  int doBackupConfig(Loader&) override { return configResult; }
  std::vector<std::string> calls;
  int backupResult = 0, restoreResult = 0;
  int configResult = 2;

 private:
  // Records the call before looking at the code. A backupResult of 5 leaves "backup" in `calls`,
  // adds 5 to the result and returns 5; with 0 the operation result is not touched.
  int Play(const char* call, int code, OperationResult& result) {
    calls.push_back(call);
    if (code != 0) result.AddCode(code);
    return code;
  }
};

// Service books and IT policy: what is requested, and the calls.
class FakeProvisioning : public ProvisioningSteps {
 public:
  // The two request flags only answer the question. The restore calls do not look at them, so a
  // recorded "services" or "policy" means that the engine really made that call.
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

// A module downloader that answers successive waits from a script (0 when
// it runs out) and records what the engine asked of it.
struct ModuleDownloaderState {
  std::mutex lock;
  // Taken from the front, one per wait: with 7 and 3 scripted, three waits return 7, 3 and 0.
  std::deque<int32_t> waitResults;
  // "SetModules <n>", "StartDownloads", "WaitForDownloads", "Cancel",
  // "Destroyed".
  std::vector<std::string> calls;
  WevonModuleDownloaderProgressCB* progress = nullptr;
  // Runs at the start of every wait.
  std::function<void()> onWait;

  // Locks for itself, so it must not be called with `lock` held.
  void Call(const std::string& line) {
    std::lock_guard<std::mutex> hold(lock);
    calls.push_back(line);
  }
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> hold(lock);
    return calls;
  }
};

class ScriptedModuleDownloader : public LoaderModuleDownloader {
 public:
  explicit ScriptedModuleDownloader(std::shared_ptr<ModuleDownloaderState> state) : state_(std::move(state)) {}
  // The state outlives the downloader, so a test can check for "Destroyed" to see when the engine
  // let go of it.
  ~ScriptedModuleDownloader() override { state_->Call("Destroyed"); }
  int32_t SetModules(const std::vector<std::shared_ptr<DeviceModule>>& modules) override {
    state_->Call("SetModules " + std::to_string(modules.size()));
    return static_cast<int32_t>(modules.size());
  }
  bool StartDownloads() override {
    state_->Call("StartDownloads");
    return true;
  }
  int32_t WaitForDownloads() override {
    state_->Call("WaitForDownloads");
    // Runs before the lock is taken, so the hook may use Call() and Calls() without a deadlock. A
    // result it adds to waitResults can be picked up by this same wait.
    if (state_->onWait) state_->onWait();
    std::lock_guard<std::mutex> hold(state_->lock);
    if (state_->waitResults.empty()) return 0;
    int32_t result = state_->waitResults.front();
    state_->waitResults.pop_front();
    return result;
  }
  void Cancel() override { state_->Call("Cancel"); }

 private:
  std::shared_ptr<ModuleDownloaderState> state_;
};

// The USB mass-storage state the engine reads: `result` 0 gives `state`.
struct MassStorageState {
  // Starts as a failure, so the state is not reported until a test sets this to 0. The fields are
  // atomic because a test may change them while an engine thread reads.
  std::atomic<uint32_t> result{1};
  std::atomic<uint32_t> state{0};
  std::atomic<int> reads{0};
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
    // The count is a total since the ledger was made, not since this call: after two finished
    // operations, waiting for a third means passing 3. Threads that ended earlier are counted at
    // once, and false means that 60 seconds went by.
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
  // Handed to the environment by address, unlike the shared states, so the rig has to outlive any
  // engine made from it.
  TestLoaderClock clock;
  std::shared_ptr<ScriptedProgrammerSet> programmers = std::make_shared<ScriptedProgrammerSet>();
  std::shared_ptr<MonitorState> monitor = std::make_shared<MonitorState>();
  std::shared_ptr<SerialLinkState> serial = std::make_shared<SerialLinkState>();
  std::shared_ptr<PackageDatabaseState> packages = std::make_shared<PackageDatabaseState>();
  std::shared_ptr<RecordingBackupDriver> backupDriver = std::make_shared<RecordingBackupDriver>();
  std::shared_ptr<std::atomic<int>> threadStarts = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::atomic<bool>> refuseThreads = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<ThreadLedger> threads = std::make_shared<ThreadLedger>();
  // Read, load and write: the service read (null: not available), the data
  // backup and restoral, and provisioning.
  std::shared_ptr<ServiceConfigReader> serviceReader;
  std::shared_ptr<FakeDataBackup> backup = std::make_shared<FakeDataBackup>();
  std::shared_ptr<FakeProvisioning> provisioning = std::make_shared<FakeProvisioning>();
  std::shared_ptr<ModuleDownloaderState> downloader = std::make_shared<ModuleDownloaderState>();
  std::shared_ptr<MassStorageState> massStorage = std::make_shared<MassStorageState>();
  std::shared_ptr<std::atomic<int32_t>> deviceTimeout = std::make_shared<std::atomic<int32_t>>(-1);

  // The factories capture the shared_ptr members and not the rig. A second call gives an
  // environment on the same states, so counters and recordings go on from the first engine unless
  // the test resets them, while replacing a member of the rig affects only environments made
  // afterwards.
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
      // Checked first, so a refused start is not counted and leaves `thread` as it was.
      if (refuse->load()) return false;
      ++*starts;
      // The ledger is captured by value, so the thread can still report to it if the rig has gone.
      // It reports after the body has returned, so WaitForEnded covers the whole operation;
      // joining the thread is still left to its owner.
      thread = std::thread([body = std::move(body), ledger] {
        body();
        ledger->Ended();
      });
      return true;
    };
    auto packageState = packages;
    environment.createPackageDatabase = [packageState](const PackageDatabaseArguments& arguments) {
      // Saved before the database exists, because GetLanguageId answers from it. Every database
      // made here shares one state, so a later one finds the packages and calls of the earlier.
      packageState->arguments = arguments;
      return std::unique_ptr<LoaderPackageDatabase>(new FakePackageDatabase(packageState));
    };
    // Has to come first: it fills all the seams at once and would wipe out the fakes set below. A
    // null serviceReader leaves the reader that it provides.
    environment.seams = EngineSeams::NotAvailable();
    environment.seams.backupDriver = backupDriver;
    if (serviceReader) environment.seams.serviceConfigReader = serviceReader;
    environment.seams.dataBackup = backup;
    environment.seams.provisioning = provisioning;
    auto downloaderState = downloader;
    environment.createModuleDownloader = [downloaderState](WevonModuleDownloaderProgressCB* progress) {
      // Kept as a bare pointer so that a test can report progress to the engine, as long as the
      // engine's callback object lives.
      downloaderState->progress = progress;
      return std::unique_ptr<LoaderModuleDownloader>(new ScriptedModuleDownloader(downloaderState));
    };
    auto storage = massStorage;
    environment.getUsbMassStorageState = [storage](uint32_t, uint32_t* state) {
      // Counts failed reads as well. `state` is written only when the result is 0, so on failure
      // the caller keeps what it had.
      ++storage->reads;
      if (storage->result.load() == 0) *state = storage->state.load();
      return storage->result.load();
    };
    auto timeout = deviceTimeout;
    environment.deviceConnectionTimeout = [timeout] { return timeout->load(); };
    return environment;
  }
};
