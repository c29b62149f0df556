// The whole switch on two simulated handhelds, in this process: the wizard
// connects the old one, backs its data up, connects the new one and writes
// it with the data restored. The desktop channel, the backup driver and the
// data steps are the program's own; the programmers are scripted, and their
// load empties the device and reboots it as a real one does.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QtWidgets/QAbstractButton>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "loader/engine/LoaderTaskIds.h"
#include "loader/support/RebootEffect.h"
#include "platform/devsim/DeviceDataImages.h"
#include "platform/devsim/desktop/DeviceDataEffects.h"
#include "platform/devsim/desktop/DeviceDataSet.h"
#include "platform/devsim/simulator/Simulator.h"
#include "platform/filesystem/ShellFolders.h"
#include "ui/switchwizard/SwitchWizardFixture.h"
#include "ui/switchwizard/pages/PageMigrationBackup.h"
#include "ui/switchwizard/pages/PageMigrationFinalResult.h"

namespace {

namespace fs = std::filesystem;
using devsim_test::StoreFiles;
using devsim_test::WritableDatabases;

constexpr uint32_t kOldPin = 0x2A3B4C5D;
constexpr uint32_t kNewPin = 0x2A3B4C5E;

std::string Documents() {
  char path[260] = {};
  win::SHGetFolderPathA(nullptr, win::CSIDL_PERSONAL | win::CSIDL_FLAG_CREATE, nullptr, 0, path);
  return path;
}

class SwitchEndToEnd : public SwitchWizardTest {
 protected:
  void SetUp() override {
    SwitchWizardTest::SetUp();
    const auto identity = [](devsim::DeviceIdentity& id) {
      id.hardwareId = 0x04001503;
      id.vendorId = 0x64;
      id.coreAppVersion = 0x0405;
    };
    oldDevice = devsim_test::SimulatorFixture::Make("old", kOldPin, devsim::DeviceMode::Os, identity);
    newDevice = devsim_test::SimulatorFixture::Make("new", kNewPin, devsim::DeviceMode::Os, identity);
    ASSERT_TRUE(oldDevice && newDevice);
    // The new device has the standard databases and an on-board store,
    // all empty.
    std::string error;
    ASSERT_TRUE(devsim::WriteDeviceDataSet("old", &error)) << error;
    ASSERT_TRUE(devsim::WriteDeviceDataSet("new", &error)) << error;
    ASSERT_TRUE(devsim::PurgeDeviceData("new"));
    ASSERT_TRUE(devsim::WipeDeviceStore("new"));
    // Attached again, each device shows its store as its drive.
    for (const auto& device : {oldDevice, newDevice}) {
      devsim::Simulator::Instance().Detach(device);
      devsim::Simulator::Instance().Attach(device);
    }
    documents = Documents();
    fs::remove_all(documents);

    ScriptedJavaProgrammer& java = rig.programmers->java;
    java.connection.script.result = 0;
    java.connection.script.hardwareId = 0x04001503;
    java.connection.script.vendorId = 0x64;
    java.identityResult = 0;
    java.fill = [](DeviceConfig& config) {
      config.SetParameter(DeviceConfig::kJVMLevel, 0x10000);
      config.SetBackupRestoreEnabled(true);
    };
    java.buildTasks = {kTaskLoadDeviceApplications};
    // The device written loses its data and restarts; each step of the
    // restart is over once the engine's monitor has seen it, as the engine
    // learns of a real device's restart before it reconnects.
    java.onWrite = [this](bool dataErased, bool) {
      writtenPins.push_back(engine->GetConnectParams().pin);
      if (dataErased) {
        devsim::PurgeDeviceData("new");
        devsim::WipeDeviceStore("new");
      }
      RebootOnSimulator(rig.clock, newDevice, 3, engine->GetDeviceMonitor())();
    };

    LoaderEnvironment environment = rig.Environment();
    LoaderEnvironment system = LoaderEnvironment::System();
    environment.createDeviceMonitor = system.createDeviceMonitor;
    environment.createSerialPortManager = system.createSerialPortManager;
    environment.getUsbMassStorageState = system.getUsbMassStorageState;
    environment.seams.backupDriver = system.seams.backupDriver;
    environment.seams.dataBackup = system.seams.dataBackup;
    Loader::Arguments arguments;
    arguments.registryRoot = "Software\\Orvanta\\Driftwhale";
    engine = std::make_unique<SwitchLoader>(environment, arguments);
    engine->SetInvocationMode(6);
  }
  void TearDown() override {
    ::umask(mask);
    SwitchWizardTest::TearDown();
    fs::remove_all(documents);
  }
  // Delivers what the engine's threads post and fires the sheet's pauses
  // until that page is current (generously, in real time).
  bool DriveTo(int page) {
    for (int i = 0; i < 24000; ++i) {
      ProcessEvents();
      if (wizard->CurrentDialogId() == page) return true;
      for (uintptr_t timer : {MigrationWizard::kReadConfigTimer, MigrationWizard::kWriteDoneTimer,
                              MigrationWizard::kPasswordPageTimer, MigrationWizard::kPackagesDoneTimer})
        Fire(timer);
      if (wizard->CurrentDialogId() == page) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  // What the log says of the on-board stores.
  std::string StorageLines() {
    std::string lines;
    for (const UiLogCapture::Line& line : log.Lines())
      if (line.text.find("sdcard") != std::string::npos || line.text.find("drive") != std::string::npos)
        lines += line.text + "\n";
    return lines;
  }
  std::vector<std::string> BackupFiles() const {
    std::vector<std::string> names;
    if (!fs::exists(documents)) return names;
    for (const auto& entry : fs::directory_iterator(documents)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::shared_ptr<devsim::SimulatedDevice> oldDevice, newDevice;
  std::string documents;
  std::vector<uint32_t> writtenPins;
  // The files are private even under a permissive mask.
  mode_t mask = ::umask(022);
};

TEST_F(SwitchEndToEnd, TheOldHandheldsDataEndsOnTheNewOne) {
  const auto oldRecords = WritableDatabases("old");
  ASSERT_FALSE(oldRecords.empty());
  ASSERT_TRUE(WritableDatabases("new") != oldRecords);

  const ConnectParams source = Usb(kOldPin), target = Usb(kNewPin);
  Open(2, &source, &target);

  // The old device: connected at once, read, its packages loaded.
  ASSERT_TRUE(DriveTo(MigrationWizard::kBackupPage)) << wizard->CurrentDialogId();
  EXPECT_EQ(engine->GetConnectParams().pin, kOldPin);
  Settle();
  // Its applications stay behind; its data goes.
  static_cast<QAbstractButton*>(wizard->Backup().control(8111).Widget())->click();
  EXPECT_FALSE(engine->GetBackupOtaApplicationsChoice());
  wizard->PressButton(winlayer::PSBTN_NEXT);
  EXPECT_EQ(wizard->CurrentDialogId(), MigrationWizard::kTransferPage);

  // The backup, then the new device: connected at once, read, planned.
  ASSERT_TRUE(DriveTo(MigrationWizard::kConfirmPage)) << wizard->CurrentDialogId();
  EXPECT_EQ(wizard->m_onNewDevice, 1);
  EXPECT_EQ(engine->GetConnectParams().pin, kNewPin);
  EXPECT_TRUE(wizard->m_transferredApps.empty());
  const std::vector<std::string> files = BackupFiles();
  ASSERT_EQ(files.size(), 2u);
  for (const std::string& name : files) {
    struct stat status {};
    ASSERT_EQ(::stat((documents + "/" + name).c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u) << name;
  }
  Settle();

  // Finish writes the new device.
  wizard->PressButton(winlayer::PSBTN_FINISH);
  ASSERT_TRUE(DriveTo(MigrationWizard::kFinalPage)) << wizard->CurrentDialogId();
  PageMigrationFinalResult& final = wizard->FinalResult();
  EXPECT_EQ(final.control(8038).Text(), Text(6331)) << final.m_text;
  EXPECT_EQ(writtenPins, std::vector<uint32_t>{kNewPin});
  EXPECT_TRUE(rig.programmers->journal.Contains("Java WriteConfiguration"));
  // The backup read the old device, the restore wrote the new one.
  EXPECT_TRUE(log.Has("Backing up device: 2A3B4C5D internal sdcard"));
  EXPECT_TRUE(log.Has("Restoring device: 2A3B4C5E internal sdcard"));
  EXPECT_FALSE(log.Has("Restoring device: 2A3B4C5D"));
  // (Compared whole; a failure prints only the sizes.)
  const auto newRecords = WritableDatabases("new");
  EXPECT_TRUE(newRecords == oldRecords) << newRecords.size() << " databases against " << oldRecords.size();
  EXPECT_TRUE(WritableDatabases("old") == oldRecords);
  EXPECT_TRUE(StoreFiles("new") == StoreFiles("old")) << StorageLines();
  EXPECT_FALSE(StoreFiles("old").empty());

  Settle();
  wizard->PressButton(winlayer::PSBTN_FINISH);
  EXPECT_EQ(engine->finalResult, 0);
}

}  // namespace
