// One simulated handheld with the data set, end to end in this process: the
// engine backs up its databases and on-board store, a load erases its data,
// and the write configuration puts both back. The desktop
// channel, the backup driver, the service read and the data steps are the
// program's own; the programmers are scripted, and their load empties the
// device as a real one does.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "backup/file/DeviceDatabaseSerialize.h"
#include "device_config/LogCapture.h"
#include "foundation/registry/RegKey.h"
#include "foundation/text/ResourceInstance.h"
#include "loader/engine/Loader.h"
#include "loader/engine/LoaderTaskIds.h"
#include "loader/engine/OperationResult.h"
#include "loader/support/EngineFakes.h"
#include "loader/support/RecordingLoaderSink.h"
#include "platform/devsim/DeviceDataImages.h"
#include "platform/devsim/DeviceSimTestSupport.h"
#include "platform/devsim/desktop/DatabaseStore.h"
#include "platform/devsim/desktop/DeviceDataEffects.h"
#include "platform/devsim/desktop/DeviceDataSet.h"
#include "platform/devsim/device/DeviceFolder.h"
#include "platform/devsim/simulator/Simulator.h"
#include "platform/filesystem/ShellFolders.h"

namespace {

namespace fs = std::filesystem;
using devsim_test::StoreFiles;

constexpr uint32_t kPin = 0x2A3B4C5D;
constexpr const char* kDevice = "phone";
constexpr const char* kRoot = "Software\\Orvanta\\Driftwhale";
constexpr const char* kSynchronize = "Software\\Orvanta\\Driftwhale\\Synchronize";

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

DWORD Restored() {
  RegKey key(win::HKEY_CURRENT_USER, kSynchronize, false, win::KEY_READ);
  DWORD value = 0;
  key.QueryDWORD("Restored", &value);
  return value;
}

class DataSwitchEndToEnd : public devsim_test::SimulatorFixture {
 protected:
  void SetUp() override {
    SimulatorFixture::SetUp();
    ASSERT_TRUE(RegisterProgramStrings());
    device = Make(kDevice, kPin, devsim::DeviceMode::Os, [](devsim::DeviceIdentity& id) {
      id.hardwareId = 0x04001503;
      id.vendorId = 0x64;
      id.coreAppVersion = 0x0405;
    });
    ASSERT_TRUE(device);
    std::string error;
    ASSERT_TRUE(devsim::WriteDeviceDataSet(kDevice, &error)) << error;
    // Attached again, the device shows its store as its on-board drive.
    devsim::Simulator::Instance().Detach(device);
    devsim::Simulator::Instance().Attach(device);
    RegKey key(win::HKEY_CURRENT_USER, kSynchronize, true, win::KEY_READ | win::KEY_WRITE);
    key.SetDWORD("Restored", 6);
    documents = Documents();
    fs::remove_all(documents);

    ScriptedJavaProgrammer& java = rig.programmers->java;
    java.connection.script.result = 0;
    java.connection.script.hardwareId = 0x04001503;
    java.connection.script.vendorId = 0x64;
    java.fill = [](DeviceConfig& config) {
      config.SetParameter(DeviceConfig::kJVMLevel, 0x10000);
      config.SetBackupRestoreEnabled(true);
    };
    java.identityResult = 0;  // the system is read through the Java VM
    java.buildTasks = {kTaskLoadDeviceApplications};
    // A load that erases the application data empties the databases and
    // the on-board store.
    java.onWrite = [](bool dataErased, bool) {
      if (!dataErased) return;
      devsim::PurgeDeviceData(kDevice);
      devsim::WipeDeviceStore(kDevice);
    };

    LoaderEnvironment environment = rig.Environment();
    LoaderEnvironment system = LoaderEnvironment::System();
    environment.createDeviceMonitor = system.createDeviceMonitor;
    environment.createSerialPortManager = system.createSerialPortManager;
    environment.getUsbMassStorageState = system.getUsbMassStorageState;
    environment.seams.backupDriver = system.seams.backupDriver;
    environment.seams.serviceConfigReader = system.seams.serviceConfigReader;
    environment.seams.dataBackup = system.seams.dataBackup;
    Loader::Arguments arguments;
    arguments.registryRoot = kRoot;
    engine = std::make_unique<Loader>(environment, arguments);
    engine->SetSink(&sink);
    ConnectParams params;
    params.kind = ConnectParams::kUsb;
    params.pin = kPin;
    engine->SetConnectParams(params);
  }
  void TearDown() override {
    if (engine) engine->SetSink(nullptr);
    engine.reset();
    win::RegDeleteTreeA(win::HKEY_CURRENT_USER, kSynchronize);
    fs::remove_all(documents);
    SimulatorFixture::TearDown();
  }
  static std::string Documents() {
    char path[260] = {};
    win::SHGetFolderPathA(nullptr, win::CSIDL_PERSONAL | win::CSIDL_FLAG_CREATE, nullptr, 0, path);
    return path;
  }
  // Waits for the end of the operation just launched; its result. The
  // connect answers 1 when it started, the others 0.
  int Run(int launched, int started = Loader::kLaunchStarted) {
    EXPECT_EQ(launched, started);
    if (launched != started) return -1;
    const size_t before = completions;
    const int result = sink.WaitForCompletion(before, std::chrono::seconds(300));
    ++completions;
    // The test clock answers timed waits at once: the worker reported its
    // end and is let finish in real time.
    bool ended = false;
    for (int i = 0; i < 12000 && !(ended = engine->WaitForOperation(0)); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(ended);
    return result;
  }
  void ConnectAndRead() {
    ASSERT_EQ(Run(engine->ConnectDevice(), 1), 0);
    EXPECT_EQ(Run(engine->ReadConfiguration()), 0);
  }
  std::vector<std::string> BackupFiles() {
    std::vector<std::string> names;
    if (!fs::exists(documents)) return names;
    for (const auto& entry : fs::directory_iterator(documents)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  LogCapture log;
  EngineTestRig rig;
  RecordingLoaderSink sink;
  std::shared_ptr<devsim::SimulatedDevice> device;
  std::unique_ptr<Loader> engine;
  std::string documents;
  size_t completions = 0;
};

TEST_F(DataSwitchEndToEnd, BackupEraseAndRestoreGiveTheHandheldItsDataBack) {
  std::map<std::string, std::string> readOnlyBefore;
  const auto databasesBefore = devsim_test::WritableDatabases(kDevice, &readOnlyBefore);
  const auto storeBefore = StoreFiles(kDevice);
  ASSERT_FALSE(databasesBefore.empty());
  ASSERT_TRUE(storeBefore.count("home/.profile"));

  // 1. The old device: its data backed up into two private files.
  engine->SetInvocationMode(6);
  ConnectAndRead();
  engine->SetBackupChoice(true);
  engine->SetFullBackup(true);
  engine->SetBackupOtaApplicationsChoice(false);
  const mode_t mask = ::umask(022);
  const int backedUp = Run(engine->BackupConfiguration());
  ::umask(mask);
  ASSERT_EQ(backedUp, 0);
  // The databases' file and the store's archive beside it, both private.
  const std::vector<std::string> files = BackupFiles();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].rfind("LoaderBackup-(", 0), 0u);
  EXPECT_EQ(fs::path(files[0]).extension(), ".cab");
  EXPECT_EQ(fs::path(files[1]).extension(), ".vorq");
  for (const std::string& name : files) {
    struct stat status {};
    ASSERT_EQ(::stat((documents + "/" + name).c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u) << name;
  }
  // The saved file reads back whole: every database of the device with
  // its records.
  {
    IDeviceDatabaseSerialize* made = nullptr;
    ASSERT_TRUE(create_device_database_serialize(&made));
    managed_object_ptr<IDeviceDatabaseSerialize> serialize(made);
    IDeviceDatabases* loaded = nullptr;
    ASSERT_EQ(serialize->load_database((documents + "/" + files[1]).c_str(), &loaded, nullptr), 0);
    managed_object_ptr<IDeviceDatabases> databases(loaded);
    EXPECT_EQ(serialize->last_load_warning().kind, BackupLoadWarning::Kind::None);
    // "Dozevedi Vudav", made from the device's agent records, comes too.
    EXPECT_EQ(databases->get_count(), devsim::ReadSimDatabases(kDevice).size() + 1);
    IDeviceDatabase* agent = nullptr;
    EXPECT_TRUE(databases->find_by_name("Dozevedi Vudav", &agent));
    if (agent) agent->Release();
    for (const devsim::SimDatabase& database : devsim::ReadSimDatabases(kDevice)) {
      IDeviceDatabase* found = nullptr;
      ASSERT_TRUE(databases->find_by_name(database.name.c_str(), &found)) << database.name;
      managed_object_ptr<IDeviceDatabase> held(found);
      EXPECT_EQ(held->get_record_count(), database.records.size()) << database.name;
    }
  }
  ASSERT_NE(engine->GetSecondaryLogFile(), nullptr);
  EXPECT_EQ(std::string(engine->GetSecondaryLogFile()), documents + "/" + files[1]);

  // 2. The same device as the new one: the load erases its data, the
  // restore puts it back.
  ASSERT_EQ(engine->SwitchConnectState(Loader::kNotConnected, 15000), 0);
  ConnectAndRead();
  DeviceConfig config(engine->GetDeviceConfig());
  engine->SetAppDataEraseReason(1, true);
  LoaderTaskList tasks;
  engine->GetWriteConfigurationTasks(config, tasks);
  std::vector<int> ids;
  for (const LoaderTask& task : tasks) ids.push_back(task.taskId);
  // The backup is held: no second one is planned.
  EXPECT_EQ(std::count(ids.begin(), ids.end(), kTaskBackUpData), 0);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), kTaskRestoreData), 1);
  OperationResult outcome;
  const int written = engine->WriteConfiguration(config, &outcome);
  EXPECT_EQ(Restored(), 7u);  // marked while the data is away
  EXPECT_EQ(Run(written), 0);
  std::string summary;
  outcome.Summarize(summary);
  EXPECT_EQ(summary.rfind("overall result 0", 0), 0u) << summary;
  EXPECT_EQ(Restored(), 6u);
  EXPECT_TRUE(rig.programmers->journal.Contains("Java WriteConfiguration data 1"));

  const std::string events = ReadText(devsim::DeviceFolderPath(kDevice) / "events.log");
  EXPECT_NE(events.find("purge"), std::string::npos);

  // 3. Every database that can be written holds its records again; the
  // read-only ones were never touched.
  std::map<std::string, std::string> readOnlyAfter;
  EXPECT_EQ(devsim_test::WritableDatabases(kDevice, &readOnlyAfter), databasesBefore);
  EXPECT_EQ(readOnlyAfter, readOnlyBefore);
  // The store, restored through its drive, has the same files again, dot
  // files and the thumbnail cache included.
  EXPECT_EQ(StoreFiles(kDevice), storeBefore);
}

}  // namespace
