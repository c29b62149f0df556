// The storage backup service against a simulated device: the choice of
// road, the waits on the storage clock, the tree walks over DFTP and the
// mass-storage drive, with a recording notify.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>

#include "backup/storage/InternalSdBackupImpl.h"
#include "backup/storage/StorageEnvironment.h"
#include "backup/support/StorageRecordingClient.h"
#include "backup/support/StorageRecordingNotify.h"
#include "backup/support/StorageTestTree.h"
#include "device_connection/DeviceInterfaces.h"
#include "platform/cabinet/CabinetToolRun.h"
#include "platform/devsim/DeviceSimTestSupport.h"
#include "platform/devsim/device/DeviceFolder.h"
#include "platform/devsim/device/MassStorageFixture.h"
#include "platform/devsim/dftp/DftpService.h"
#include "platform/storage/StorageTree.h"

namespace {

namespace fs = std::filesystem;
using namespace storage_test;

constexpr const char* kName = "store1";
constexpr uint32_t kPin = 0x2B;

// Runs the service against one attached simulated device. The files the device holds lie in plain
// folders below store_, so a test can prepare and inspect them directly, while env_, notify_ and
// journal_ record what the service does on its side.
class StorageServiceTest : public devsim_test::SimulatorFixture {
 protected:
  void SetUp() override {
    SimulatorFixture::SetUp();
    device_ = Make(kName, kPin, devsim::DeviceMode::Os, [](devsim::DeviceIdentity& id) {
      id.mtu = 4096;
      id.mru = 4096;
    });
    store_ = devsim::DftpFilesFolder(kName) / "store";
    // The counter gives each test of this process its own folder, so a cabinet left by one test
    // cannot satisfy an existence check in another.
    work_ = fs::path(std::getenv("LOADER_HOME")) / ("work-" + std::to_string(++serial_));
    fs::create_directories(work_);
    // Nothing really waits here: a sleep is written down and moves the storage clock by one step.
    // A drive due after 10 steps therefore appears during the tenth sleep, and the number of
    // sleeps can be checked exactly.
    env_.sleep = [this](uint32_t ms) {
      sleeps_.push_back(ms);
      devsim::AdvanceStorageClock(1);
    };
    backup_storage::SetStorageEnvironment(&env_);
    // Only the tests move the clock.
    devsim::AdvanceStorageClock(0);
    service_ = new internal_sd_backup_impl(&notify_);
  }
  // The service goes first, while the environment and notify_ that it was given are still in
  // place. The global pointers are cleared before env_ dies with the fixture.
  void TearDown() override {
    // RealTimeClockMountsTheDrive lets the clock run by itself, so it is put back under manual
    // control for the next test.
    devsim::AdvanceStorageClock(0);
    service_->Release();
    backup_storage::SetStorageEnvironment(nullptr);
    platform::storage::SetStorageTree(nullptr);
    devsim::WriteMassStorageFixture(*device_, {});
    SimulatorFixture::TearDown();
    // The error code overload keeps a failed removal from throwing out of the teardown.
    std::error_code ignored;
    fs::remove_all(work_, ignored);
  }

  // Every client the service makes records its calls in journal_.
  void RecordClientCalls() {
    // The wrapper passes the calls on to a real client, so the device still sees them, and a
    // failed creation stays null. Call this before the operation whose calls matter, since a
    // client made earlier is not wrapped.
    env_.createClient = [this](device_file_access_notify* notify) -> device_file_access* {
      device_file_access* real = create_device_file_access(notify);
      return real ? new RecordingFileClient(real, &journal_) : nullptr;
    };
    backup_storage::SetStorageEnvironment(&env_);
  }

  // Reads the stored settings before changing them, so successive calls add up and a test need
  // only name what differs. A failed write ends this helper but not the test that called it.
  void Config(const std::function<void(devsim::DftpConfig&)>& change) {
    devsim::DftpConfig config = devsim::ReadDftpConfig(kName);
    change(config);
    ASSERT_TRUE(devsim::WriteDftpConfig(kName, config));
  }

  // "/store" in mass storage, its medium shown or not.
  void StoreInMassStorage(bool mounted) {
    // Replaces the whole state file. Lines a test wants to add, such as an attribute, must
    // therefore be appended after this call.
    std::string state = "usbms store on\n";
    if (!mounted) state += "mountdue store never\n";
    ASSERT_TRUE(devsim::WritePrivateFile(devsim::DeviceFolderPath(kName) / "dftp-state", state));
    // An unmounted store is named in both lists: the drive exists, but its medium is missing. That
    // differs from an empty first list, where there is no drive at all.
    ASSERT_TRUE(devsim::WriteMassStorageFixture(*device_, {"store"}, false, mounted ? std::vector<std::string>{}
                                                                                     : std::vector<std::string>{"store"}));
  }

  // The tree of the end-to-end checks, below the device's store.
  std::map<std::string, std::string> FillStore() {
    // The names cover the awkward cases: a non-ASCII name, dot files at two depths, a thumbnail
    // file, and an info file in "system", which a DFTP restore may drop when the device refuses
    // it.
    std::map<std::string, std::string> files = {
        {"pictures/photo.jpg", RandomBytes(50000, 7)},
        {"pictures/deep/caf\xC3\xA9.txt", "accent"},
        {"readme.txt", "read only"},
        {".x", "top dot"},
        {"d/.y", "deeper dot"},
        {"d/DwThumbs.dat", "thumbs"},
        {"system/info.mkf", "info"},
    };
    for (auto& [name, bytes] : files) {
      PutFile(store_ / name, bytes);
      // An even number of seconds, because cabinet file times move in steps of two seconds and an
      // odd one would not come back exactly.
      SetMtime(store_ / name, 1577934246);
    }
    return files;
  }

  // Collects the mass-storage switch requests from the device's event log, cut so that each starts
  // at "dftp: ". The log runs on through a test, so after several operations only the last entry
  // speaks for the latest one.
  std::vector<std::string> Requests() {
    std::vector<std::string> out;
    for (const std::string& line : devsim::ReadEvents(kName)) {
      if (line.find("USBMS") != std::string::npos) out.push_back(line.substr(line.find("dftp: ")));
    }
    return out;
  }

  // Widens byte by byte without decoding UTF-8. The cast through unsigned char matters for bytes
  // above 0x7F: 0xC3 becomes 0x00C3, where a signed char would give 0xFFC3.
  std::u16string W(const fs::path& path) {
    std::u16string out;
    for (char c : path.string()) out += static_cast<char16_t>(static_cast<unsigned char>(c));
    return out;
  }

  static inline int serial_ = 0;
  backup_storage::StorageEnvironment env_;
  RecordingFileClient::Journal journal_;
  std::shared_ptr<devsim::SimulatedDevice> device_;
  fs::path store_;
  fs::path work_;
  // The lengths in milliseconds of the sleeps the service asked for, in order. Tests that run
  // several cases clear it between them.
  std::vector<uint32_t> sleeps_;
  RecordingNotify notify_;
  internal_sd_backup_impl* service_ = nullptr;
};

TEST_F(StorageServiceTest, ClearMountedDeviceGoesOverItsDrive) {
  auto files = FillStore();
  // Without write permission, this file shows that the wipe can still remove it and that the
  // restore brings the read-only state back.
  fs::permissions(store_ / "readme.txt", fs::perms::owner_read);
  StoreInMassStorage(true);
  fs::path cabinet = work_ / "backup.cab";
  ASSERT_EQ(service_->backup_internal_sd(kPin, 0, W(cabinet).c_str()), 0) << notify_.AllLogs();
  EXPECT_TRUE(notify_.Logged("[internal_sd_backup_impl::backup_internal_sd] device state. Encrypted:false Mounted:true"));
  // With the drive already mounted there is nothing to switch and nothing to wait for, so neither
  // a request nor a sleep may appear.
  EXPECT_TRUE(Requests().empty());
  EXPECT_TRUE(sleeps_.empty());

  // Wipe over the drive: the root stays, everything below goes.
  ASSERT_EQ(service_->wipe_internal_sd(kPin), 0) << notify_.AllLogs();
  EXPECT_TRUE(fs::exists(store_));
  EXPECT_TRUE(fs::is_empty(store_));
  // One report for each file; the folders that go with them add none.
  EXPECT_EQ(notify_.OfKind(kProgressWiped).size(), files.size());
  // An empty root is no work and no progress.
  ASSERT_EQ(service_->wipe_internal_sd(kPin), 0);
  EXPECT_EQ(notify_.OfKind(kProgressWiped).size(), files.size());

  // Drops the reports of the backup and the wipes, so that front() below is the first report of
  // the restore.
  notify_.progress.clear();
  ASSERT_EQ(service_->restore_internal_sd(kPin, 0, W(cabinet).c_str()), 0) << notify_.AllLogs();
  // Over the drive the whole tree comes back, the thumbnail file included; the DFTP restore in the
  // next test leaves that one out.
  EXPECT_EQ(TreeSummary(store_), Summary(files));
  EXPECT_EQ(Mtime(store_ / "readme.txt"), 1577934246);
  EXPECT_TRUE(ReadOnly(store_ / "readme.txt"));
  EXPECT_EQ(notify_.progress.front().kind, kProgressRestoreStart);
}

// Follows one cabinet out of an encrypted device and back. The ".rem" ending is stripped on the
// way into the cabinet and added again on the way to the device, and the match is case-sensitive:
// "keep.REM" keeps its name.
TEST_F(StorageServiceTest, EncryptedDeviceGoesOverDftpWithRemNames) {
  Config([](devsim::DftpConfig& c) {
    c.encrypted = 1;
    c.rem = true;
  });
  std::map<std::string, std::string> files = {
      {"a.rem", "first"}, {"b/c.rem", RandomBytes(70000, 8)}, {"b/keep.REM", "upper"}, {"d/DwThumbs.dat", "t"}};
  for (auto& [name, bytes] : files) PutFile(store_ / name, bytes);
  StoreInMassStorage(false);
  fs::path cabinet = work_ / "enc.cab";
  // The downloaded files wait in a folder only the user can enter.
  const fs::path temp = fs::path(std::getenv("LOADER_HOME")) / "tmp";
  std::vector<unsigned> modes;
  // Used as a window into the running backup, not to stop it: at each progress report it looks for
  // download folders and notes their permissions. Returning false lets the backup go on.
  notify_.stopAtProgress = [&](const ProgressCall&) {
    // The temporary folder may not exist at the first reports; the error code turns that into an
    // empty walk instead of an exception.
    std::error_code notYet;
    for (const auto& entry : fs::directory_iterator(temp, notYet)) {
      struct stat st {};
      if (entry.path().filename().string().rfind("dftpb", 0) == 0 && ::lstat(entry.path().c_str(), &st) == 0) {
        // The mask removes the file type bits, so the rest can be compared with 0700.
        modes.push_back(st.st_mode & 07777);
      }
    }
    return false;
  };
  ASSERT_EQ(service_->backup_internal_sd(kPin, 0, W(cabinet).c_str()), 0) << notify_.AllLogs();
  notify_.stopAtProgress = nullptr;
  // Without this check, a backup that was never caught with a folder open would pass the loop
  // below with nothing tested.
  ASSERT_FALSE(modes.empty());
  for (unsigned mode : modes) EXPECT_EQ(mode, 0700u);
  EXPECT_TRUE(notify_.Logged("device state. Encrypted:true Mounted:false"));
  EXPECT_TRUE(Requests().empty());

  auto list = cabinet_test::RunTool("gcab -t " + cabinet_test::Quote(cabinet.string()));
  ASSERT_EQ(list.code, 0) << list.out;
  // The newline marks the end of a name: "a\n" is not found in a line that ends in "a.rem".
  // Folders are separated by backslashes in the cabinet.
  for (const char* name : {"a\n", "b\\c\n", "b\\keep.REM\n", "d\\DwThumbs.dat\n"}) {
    EXPECT_NE(list.out.find(name), std::string::npos) << name << list.out;
  }
  // Download fills the first half of the progress, packing the second.
  auto reports = notify_.OfKind(kProgressFile);
  // Four files are reported twice, once for download and once for packing, which makes eight.
  // After the fourth download the count stands at 2 of 4, and it reaches 4 of 4 with the last
  // packed file.
  ASSERT_EQ(reports.size(), 8u);
  EXPECT_EQ(reports[3].record.current, 2u);
  EXPECT_EQ(reports.back().record.current, 4u);
  EXPECT_EQ(reports.back().record.total, 4u);
  // Neither the download folder nor the cabinet maker's own temporary files may outlive the
  // backup.
  for (const auto& entry : fs::directory_iterator(temp)) {
    std::string name = entry.path().filename().string();
    EXPECT_TRUE(name.rfind("dftpb", 0) != 0 && name.rfind("CabTemp", 0) != 0) << name;
  }

  // The restore wipes the store over DFTP and sends the files back under
  // ".rem" names; the thumbnail file stays behind.
  PutFile(store_ / "stale.txt", "gone after the wipe");
  notify_.progress.clear();
  ASSERT_EQ(service_->restore_internal_sd(kPin, 0, W(cabinet).c_str()), 0) << notify_.AllLogs();
  // The backup had sent no switch request, so the single entry in the log belongs to the restore.
  EXPECT_EQ(Requests(), (std::vector<std::string>{"dftp: USBMSOFF /SDCard"}));
  std::map<std::string, std::string> want = {
      {"a.rem", "first"}, {"b/c.rem", files["b/c.rem"]}, {"b/keep.REM", "upper"}};
  EXPECT_EQ(TreeSummary(store_), Summary(want));
  EXPECT_EQ(notify_.progress.front().kind, kProgressRestoreStart);
  // The total still counts the thumbnail file, although three of the four files reach the device.
  EXPECT_EQ(notify_.OfKind(kProgressFile).back().record.total, 4u);
}

// Marks the limit of the wait from both sides. A drive due after 10 steps is found with the tenth
// sleep; one due after 11 comes too late, and after the same ten sleeps the backup goes over DFTP
// and still succeeds.
TEST_F(StorageServiceTest, WaitsForTheDriveOnTheStorageClock) {
  struct Case {
    int mountAfter;
    size_t sleeps;
    bool massStorage;
  };
  for (const Case& c : {Case{10, 10, true}, Case{11, 10, false}}) {
    Config([&](devsim::DftpConfig& config) { config.mountAfter = c.mountAfter; });
    FillStore();
    StoreInMassStorage(false);
    // Both cases run on one fixture, so the sleeps and logs of the first must not be counted for
    // the second.
    sleeps_.clear();
    notify_.logs.clear();
    fs::path cabinet = work_ / ("w" + std::to_string(c.mountAfter) + ".cab");
    ASSERT_EQ(service_->backup_internal_sd(kPin, 0, W(cabinet).c_str()), 0) << notify_.AllLogs();
    // Compares length and content at once: ten sleeps of 1000 ms each.
    EXPECT_EQ(sleeps_, std::vector<uint32_t>(c.sleeps, 1000)) << c.mountAfter;
    EXPECT_EQ(notify_.Logged("drive mount failed. attempt to use dftp"), !c.massStorage) << c.mountAfter;
    EXPECT_EQ(Requests().back(), "dftp: USBMSON /store");
  }
}

TEST_F(StorageServiceTest, ProtocolVersionChoosesTheMassStorageRoot) {
  for (const char* version : {"1.1", "1.2"}) {
    Config([&](devsim::DftpConfig& config) {
      config.version = version;
      // The drive stays away, so the backup ends on the other road; its result is ignored because
      // the request alone is under test.
      config.mountAfter = devsim::kMountNever;
    });
    StoreInMassStorage(false);
    service_->backup_internal_sd(kPin, 0, W(work_ / "v.cab").c_str());
    // Protocol 1.1 is asked for the card's root even though the store is wanted, while 1.2 is
    // asked for the store itself.
    EXPECT_EQ(Requests().back(), std::string(version) == "1.1" ? "dftp: USBMSON /SDCard" : "dftp: USBMSON /store");
  }
}

// Covers the retry queue: a download that is refused once waits until the other files are done and
// then succeeds in silence, while one that is refused for good ends with a question to the user.
TEST_F(StorageServiceTest, RefusedDownloadsAreRetriedAtTheEnd) {
  Config([](devsim::DftpConfig& c) { c.encrypted = 1; });
  PutFile(store_ / "a", "a");
  PutFile(store_ / "b", "b");
  PutFile(store_ / "c", "c");
  StoreInMassStorage(false);
  // The last number is how many requests to refuse. With 1 the first GET fails and the queued
  // retry goes through; 0, used further down, refuses without end.
  devsim::AddDftpRefusal(*device_, {"GET", "/store/b", 403, 3, 1});
  ASSERT_EQ(service_->backup_internal_sd(kPin, 0, W(work_ / "r.cab").c_str()), 0) << notify_.AllLogs();
  EXPECT_TRUE(notify_.Logged("[internal_sd_backup_impl::dump_directory_dftp] get_file failed. File: /store/b Error: "
                             "[LIBERR: 7 DFTPERR: 193 DFTPERR_DETAIL: 3]."))
      << notify_.AllLogs();
  // The logged size is taken before the file is added, hence 0 for the first one.
  EXPECT_TRUE(notify_.Logged("Queuing file for retry. Queue Size: 0"));
  EXPECT_TRUE(notify_.fileErrors.empty());

  // Always refused: the user is asked, and the answers decide.
  struct Case {
    std::vector<int> answers;
    int result;
  };
  // Answer 0 tries again and leads to a second question, which 1 settles by going on without the
  // file, so the backup succeeds. Answer 2 ends it with 7 and answer 3 ends it with 3.
  for (const Case& c : {Case{{0, 1}, 0}, Case{{2}, 7}, Case{{3}, 3}}) {
    // Starts each round without the refusals of the one before; otherwise they would pile up.
    devsim::ResetDftpTestState(*device_);
    devsim::AddDftpRefusal(*device_, {"GET", "/store/b", 403, 3, 0});
    notify_.fileErrors.clear();
    notify_.fileErrorAnswers.assign(c.answers.begin(), c.answers.end());
    fs::path cabinet = work_ / "always.cab";
    EXPECT_EQ(service_->backup_internal_sd(kPin, 0, W(cabinet).c_str()), c.result) << notify_.AllLogs();
    // One question for each answer: two for {0, 1}, one for the others.
    EXPECT_EQ(notify_.fileErrors, std::vector<std::string>(c.answers.size(), "0 /store/b 3"));
    EXPECT_EQ(fs::exists(cabinet), c.result == 0);
    // A cabinet left by the first case would make the existence check of the next one fail.
    fs::remove(cabinet);
  }
}

// The wipe walks the tree twice, first to count the files and then to delete them, so the progress
// can name a total from the first deletion on.
TEST_F(StorageServiceTest, WipeOverDftpCountsThenDeletes) {
  Config([](devsim::DftpConfig& c) {
    c.encrypted = 1;
    c.prune = true;
  });
  PutFile(store_ / "x" / "y" / "one", "1");
  PutFile(store_ / "x" / "two", "2");
  PutFile(store_ / "three", "3");
  StoreInMassStorage(false);
  // Read-only entries on the device give way only to a cleared attribute.
  {
    // Appended to what StoreInMassStorage wrote, so that the mass-storage lines stay in force.
    std::string state;
    ASSERT_TRUE(devsim::ReadWholeFile(devsim::DeviceFolderPath(kName) / "dftp-state", &state));
    state += "attrib /store/x/two R\n";
    ASSERT_TRUE(devsim::WritePrivateFile(devsim::DeviceFolderPath(kName) / "dftp-state", state));
  }
  RecordClientCalls();
  ASSERT_EQ(service_->wipe_internal_sd(kPin), 0) << notify_.AllLogs();
  EXPECT_TRUE(fs::is_empty(store_));
  const std::vector<std::string> calls = journal_.Calls();
  for (const char* file : {"/store/x/y/one", "/store/x/two", "/store/three"}) {
    // The attribute must be cleared by the call directly before the deletion, for the same file; a
    // clearing somewhere earlier would not pass. The check against begin() keeps del - 1 inside
    // the list.
    auto del = std::find(calls.begin(), calls.end(), std::string("delete_file ") + file);
    ASSERT_NE(del, calls.end()) << file;
    ASSERT_NE(del, calls.begin());
    EXPECT_EQ(*(del - 1), std::string("set_file_attribute ") + file + " 8");
  }
  // Folders get their attribute cleared too, though they do not appear in the counts below.
  EXPECT_NE(std::find(calls.begin(), calls.end(), "set_file_attribute /store/x 8"), calls.end());
  auto counted = notify_.OfKind(kProgressCounting);
  auto wiped = notify_.OfKind(kProgressWiped);
  ASSERT_EQ(counted.size(), 3u);
  ASSERT_EQ(wiped.size(), 3u);
  EXPECT_EQ(wiped.back().record.total, 3u);
  EXPECT_EQ(wiped.back().record.current, 3u);

  // A file already gone counts as done; a refused one fails the wipe.
  PutFile(store_ / "a", "a");
  // The answer 404 does not remove the file from the simulated store, which is why the next wipe
  // finds it again and can be refused with 403.
  devsim::AddDftpRefusal(*device_, {"DELETE", "/store/a", 404, 25, 1});
  EXPECT_EQ(service_->wipe_internal_sd(kPin), 0) << notify_.AllLogs();
  devsim::AddDftpRefusal(*device_, {"DELETE", "/store/a", 403, 3, 1});
  EXPECT_EQ(service_->wipe_internal_sd(kPin), 3);
}

// A device that goes away while a refused file waits for its retry ends the
// backup with 3, and nothing downloaded stays behind.
TEST_F(StorageServiceTest, DeviceGoneDuringTheRetryDrainFails) {
  Config([](devsim::DftpConfig& c) { c.encrypted = 1; });
  PutFile(store_ / "a", "a");
  PutFile(store_ / "b", "b");
  StoreInMassStorage(false);
  devsim::AddDftpRefusal(*device_, {"GET", "/store/b", 403, 3, 1});
  // The first GET of this file is the refused one and the second is the retry. The hook runs
  // before the call is passed on, so the device is gone by the time the retry reaches it.
  int gets = 0;
  journal_.before = [&](const std::string& call) {
    if (call == "get_file /store/b" && ++gets == 2) devsim::Simulator::Instance().Detach(device_);
  };
  RecordClientCalls();
  fs::path cabinet = work_ / "gone.cab";
  EXPECT_EQ(service_->backup_internal_sd(kPin, 0, W(cabinet).c_str()), 3) << notify_.AllLogs();
  // The retry is not repeated once the device is lost.
  EXPECT_EQ(gets, 2);
  EXPECT_TRUE(notify_.Logged("[internal_sd_backup_impl::drain_retry_queue] Retry Failed. File: /store/b Error: "));
  // A lost device is no matter for the user to decide, unlike a refused file, so no question is
  // asked.
  EXPECT_TRUE(notify_.fileErrors.empty());
  EXPECT_FALSE(fs::exists(cabinet));
  for (const auto& entry : fs::directory_iterator(fs::path(std::getenv("LOADER_HOME")) / "tmp")) {
    EXPECT_NE(entry.path().filename().string().rfind("dftpb", 0), 0u) << entry.path();
  }
}

// A device listing whose names hold separators writes nothing outside the
// temporary folder: the client drops or flattens such names, and a walk
// that meets one anyway ends with 3.
TEST_F(StorageServiceTest, ListingNamesWithSeparatorsStayInTheTemporaryFolder) {
  Config([](devsim::DftpConfig& c) { c.encrypted = 1; });
  StoreInMassStorage(false);
  const fs::path temp = fs::path(std::getenv("LOADER_HOME")) / "tmp";
  // Looks where a name taken literally would have landed, in the temporary folder and one level
  // above it, and makes sure that no download folder is left.
  auto nothingOutside = [&] {
    EXPECT_FALSE(fs::exists(temp / "b"));
    EXPECT_FALSE(fs::exists(temp.parent_path() / "b"));
    for (const auto& entry : fs::directory_iterator(temp)) {
      EXPECT_NE(entry.path().filename().string().rfind("dftpb", 0), 0u) << entry.path();
    }
  };
  RecordClientCalls();
  // Through the device's own answer, on the real client.
  for (const char* name : {"a/b", "..\\b"}) {
    const std::string body = std::string("<list><totalsize>1000</totalsize><usedsize>1</usedsize><file><name>") +
                             name + "</name><size>1</size><lastmod>0</lastmod></file></list>";
    // The length is computed from the body, so the answer stays well formed whatever name is put
    // in.
    const std::string answer = "DFTP/1.3 200\r\nContent-type: text/xml\r\nContent-length: " +
                               std::to_string(body.size()) + "\r\n\r\n" + body;
    // The replacement holds for one answer, and the walk lists the root more than once, so it is
    // renewed before each listing of "/store".
    journal_.before = [&](const std::string& call) {
      if (call == "list_directory /store") devsim::ReplaceNextDftpAnswer(*device_, answer);
    };
    fs::path cabinet = work_ / "sep.cab";
    EXPECT_EQ(service_->backup_internal_sd(kPin, 0, W(cabinet).c_str()), 0) << name << notify_.AllLogs();
    auto list = cabinet_test::RunTool("gcab -t " + cabinet_test::Quote(cabinet.string()));
    // The letter b appears in both bad names, so finding it anywhere in the output would mean that
    // some form of the name was packed.
    EXPECT_EQ(list.out.find('b'), std::string::npos) << list.out;
    nothingOutside();
  }
  // The hook refers to the answer of a finished loop round and must not run again.
  journal_.before = nullptr;

  // Handed to the walks themselves: counting, downloading and wiping.
  struct Case {
    const char16_t* name;
    int listing;  // which listing of "/store" holds it
    bool wipe;
  };
  // The first listing of "/store" belongs to the counting pass, the second to the download or the
  // deletion. Choosing the number puts the bad name into exactly one of these walks, so each is
  // shown to check names for itself.
  for (const Case& c : {Case{u"a/b", 1, false}, Case{u"a\\b", 2, false}, Case{u"..\\b", 2, false},
                        Case{u"a/b", 2, true}}) {
    int lists = 0;
    // Returning null leaves the device's real listing in use. The path is tested first, so
    // listings of other folders do not move the counter.
    journal_.listing = [&](const std::string& call) -> device_file_object_list* {
      if (call != "list_directory /store" || ++lists != c.listing) return nullptr;
      return new FixedListing({FileEntry(u"/store", c.name, 1)});
    };
    notify_.logs.clear();
    fs::path cabinet = work_ / "walk.cab";
    // The wipe and the backup must stop with 3 instead of skipping the entry.
    EXPECT_EQ(c.wipe ? service_->wipe_internal_sd(kPin) : service_->backup_internal_sd(kPin, 0, W(cabinet).c_str()), 3)
        << Narrow(c.name) << c.listing;
    EXPECT_TRUE(notify_.Logged("Invalid name in listing. Path: /store")) << notify_.AllLogs();
    EXPECT_FALSE(fs::exists(cabinet));
    nothingOutside();
  }
  // Like the hook above, this one refers to variables of a finished round.
  journal_.listing = nullptr;
}

// A device file that the wipe could not remove meets the restored one: an
// empty one is replaced without a question, a larger one only on yes.
TEST_F(StorageServiceTest, RestoreAsksBeforeReplacingANonEmptyDeviceFile) {
  Config([](devsim::DftpConfig& c) { c.encrypted = 1; });
  // The names describe what the device will hold, not these files: on the device "empty" has no
  // bytes and "full" has 16.
  PutFile(work_ / "tree" / "empty", "new empty");
  PutFile(work_ / "tree" / "full", "new full");
  SetMtime(work_ / "tree" / "full", 1600000000);
  ASSERT_EQ(service_->create_cab(W(work_ / "tree"), W(work_ / "o.cab")), 0);
  for (bool yes : {false, true}) {
    PutFile(store_ / "empty", "");
    PutFile(store_ / "full", "old device bytes");
    SetMtime(store_ / "full", 1577934246);
    StoreInMassStorage(false);
    // The device answers that the files are already gone, yet keeps them.
    devsim::ResetDftpTestState(*device_);
    // A deletion answered with 404 counts as done, so the restore's own wipe passes and leaves
    // both files for the upload to meet.
    devsim::AddDftpRefusal(*device_, {"DELETE", "/store/empty", 404, 25, 1});
    devsim::AddDftpRefusal(*device_, {"DELETE", "/store/full", 404, 25, 1});
    notify_.overwrites.clear();
    notify_.overwriteAnswer = yes;
    ASSERT_EQ(service_->restore_internal_sd(kPin, 0, W(work_ / "o.cab").c_str()), 0) << notify_.AllLogs();
    EXPECT_EQ(GetFile(store_ / "empty"), "new empty");
    // A no keeps the old file, and the restore still ends with success.
    EXPECT_EQ(GetFile(store_ / "full"), yes ? "new full" : "old device bytes");
    // Two files are in the way, but the empty one is replaced without asking.
    ASSERT_EQ(notify_.overwrites.size(), 1u);
    const overwrite_record& asked = notify_.overwrites[0];
    EXPECT_EQ(Narrow(asked.folder), "/store");
    EXPECT_EQ(Narrow(asked.name), "full");
    // "old device bytes" has 16 characters and "new full" has 8.
    EXPECT_EQ(asked.existing_size, 16u);
    EXPECT_EQ(asked.new_size, 8u);
    // File times count steps of 100 ns from the year 1601. Unix seconds are therefore multiplied
    // by 10,000,000 and moved by this constant: 1600000000 becomes 132444736000000000.
    const uint64_t kFileTimeOfUnixEpoch = 116444736000000000ull;
    EXPECT_EQ(asked.existing_time, kFileTimeOfUnixEpoch + 1577934246ull * 10000000);
    EXPECT_EQ(asked.new_time, kFileTimeOfUnixEpoch + 1600000000ull * 10000000);
  }
}

// The drive must vanish with the device and return with it, without a new service object or a new
// fixture.
TEST_F(StorageServiceTest, DrivesFollowTheDeviceAway) {
  StoreInMassStorage(true);
  WCHAR path[kStorageNameChars] = {};
  ASSERT_EQ(service_->get_internal_sd_path(kPin, path), 0);
  const fs::path fixture = platform::storage::FixtureFolder() / (std::string("devsim-") + kName + ".nodes");
  ASSERT_TRUE(fs::exists(fixture));
  devsim::Simulator::Instance().Detach(device_);
  EXPECT_FALSE(fs::exists(fixture));
  // The lookup has to notice the loss instead of repeating the path it found a moment ago.
  EXPECT_EQ(service_->get_internal_sd_path(kPin, path), 1);
  // Back again, its saved state shows the drive once more.
  devsim::Simulator::Instance().Attach(device_);
  // Cleared so that the comparison below cannot pass on the text left by the first lookup.
  path[0] = 0;
  ASSERT_EQ(service_->get_internal_sd_path(kPin, path), 0);
  EXPECT_EQ(std::u16string(path), W(store_));
}

TEST_F(StorageServiceTest, SmallOperations) {
  WCHAR path[kStorageNameChars] = {};
  EXPECT_EQ(service_->get_internal_sd_path(0x7777, path), 1);
  StoreInMassStorage(true);
  ASSERT_EQ(service_->get_internal_sd_path(kPin, path), 0);
  EXPECT_EQ(std::u16string(path), W(store_));

  Config([](devsim::DftpConfig& c) { c.usbHardware = true; });
  // No store drive is listed now, and the hardware flag is set in both places, which turns the
  // answer from 1 for "not found" into 9.
  devsim::WriteMassStorageFixture(*device_, {}, true);
  EXPECT_EQ(service_->get_internal_sd_path(kPin, path), 9);

  // The flag starts as true, so the case with 0 passes only if the service really writes false.
  for (int supportms : {1, 0}) {
    Config([&](devsim::DftpConfig& c) { c.roots[0].supportms = supportms; });
    bool supported = true;
    EXPECT_EQ(service_->support_usbms(kPin, &supported), 0) << notify_.AllLogs();
    EXPECT_EQ(supported, supportms == 1);
  }
  bool supported = true;
  // An unknown PIN gives 1 in the path lookup but 3 here, because this call has to connect to the
  // device first.
  EXPECT_EQ(service_->support_usbms(0x7777, &supported), 3);
  EXPECT_TRUE(notify_.Logged("[internal_sd_backup_impl::support_usbms] Error connecting to device. Error="));

  // The PIN goes to the client in decimal up to 0x1FFFFFFF, in hexadecimal
  // above; the flag 2 leaves the agent records unread.
  RecordClientCalls();
  // The PINs lie on the two sides of the limit, and 536870911 is 0x1FFFFFFF. No device has either
  // of them, so the results are ignored and the recorded connect calls are what counts.
  for (uint32_t pin : {0x20000000u, 0x1FFFFFFFu}) service_->support_usbms(pin, &supported);
  EXPECT_EQ(journal_.Calls(), (std::vector<std::string>{"connect 0x20000000 2", "connect 536870911 2"}));
}

TEST_F(StorageServiceTest, FullStoreMovesTheRestToTheMediaCard) {
  // A cabinet of 100 KiB in "d/e/" and "g/", and a store of 64 KiB.
  fs::path tree = work_ / "tree";
  // Five files of 20000 bytes make 100000. A store of 65536 bytes takes three of them, 60000 in
  // all, and the fourth no longer fits.
  for (int i = 0; i < 5; ++i) PutFile(tree / "d" / "e" / ("f" + std::to_string(i)), RandomBytes(20000, 10 + i));
  PutFile(tree / "g" / "later", "later");
  fs::path cabinet = work_ / "card.cab";
  ASSERT_EQ(service_->create_cab(W(tree), W(cabinet)), 0);

  struct Case {
    bool answer;
    uint64_t cardSize;
    int result;
    const char* log;
  };
  // The third case accepts the switch, but the card has room for one file of 20000 bytes and not
  // for two, so it ends with 8 just as the refusal does.
  for (const Case& c : {Case{true, 1ull << 30, 0, "User accepted removable storage switch. "},
                        Case{false, 1ull << 30, 8, "User refused removable storage switch. "},
                        Case{true, 30000, 8, "put_file failed. insufficent space on media card"}}) {
    Config([&](devsim::DftpConfig& config) {
      config.encrypted = 1;
      config.roots[0].totalSize = 65536;
      config.roots[1].totalSize = c.cardSize;
    });
    // Clears what an earlier case put on the card, which would otherwise blur the count of files
    // there.
    fs::remove_all(devsim::DftpFilesFolder(kName) / "SDCard" / "d");
    fs::remove_all(devsim::DftpFilesFolder(kName) / "SDCard" / "g");
    StoreInMassStorage(false);
    notify_.progress.clear();
    notify_.logs.clear();
    notify_.mediaCardAnswer = c.answer;
    EXPECT_EQ(service_->restore_internal_sd(kPin, 0, W(cabinet).c_str()), c.result) << notify_.AllLogs();
    EXPECT_TRUE(notify_.Logged(c.log)) << notify_.AllLogs();
    auto asked = notify_.OfKind(kProgressMediaCardQuestion);
    // The question comes once for the whole restore, however many files move.
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].name(), "/SDCard");
    EXPECT_TRUE(asked[0].restore);
    if (c.result == 0) {
      fs::path card = devsim::DftpFilesFolder(kName) / "SDCard";
      EXPECT_TRUE(fs::is_directory(card / "d" / "e"));
      // These five bytes would still have fitted into the store. They go to the card because the
      // switch holds for everything that follows, not just for the file that failed.
      EXPECT_EQ(GetFile(card / "g" / "later"), "later");
      // Store and card together hold the five files: none is lost and none is in both places.
      EXPECT_EQ(TreeSummary(store_).size() + TreeSummary(card / "d").size(), 5u);
      EXPECT_TRUE(service_->used_removable_storage());
    }
  }
}

// Goes through the answers a device can give to the forced switch, with the service told to wait
// for the drives or not to.
TEST_F(StorageServiceTest, ForcedMassStorage) {
  StoreInMassStorage(false);
  // Takes the drive away again, so the request starts from a device that shows none.
  devsim::WriteMassStorageFixture(*device_, {});
  EXPECT_EQ(service_->force_usbms(kPin, false), 0) << notify_.AllLogs();
  EXPECT_TRUE(notify_.Logged("[internal_sd_backup_impl::force_usbms] force_usbms succeeded. "));
  EXPECT_EQ(Requests().back(), "dftp: USBMSFORCE /store");
  // With false as the second argument the service returns once the request is through and does not
  // look for the drive.
  EXPECT_FALSE(notify_.Logged("wait for drives"));

  EXPECT_EQ(service_->force_usbms(kPin, true), 0) << notify_.AllLogs();
  EXPECT_TRUE(notify_.Logged("[internal_sd_backup_impl::force_usbms] force_usbms. Device found. "));

  // The link drops while the device switches: that is success too.
  Config([](devsim::DftpConfig& c) { c.forceUsbms = "drop"; });
  notify_.logs.clear();
  EXPECT_EQ(service_->force_usbms(kPin, false), 0) << notify_.AllLogs();
  EXPECT_TRUE(notify_.Logged("force_usbms succeeded. "));
  {
    // The request came last, and the device closed the channel on it.
    std::vector<std::string> seen;
    for (const std::string& line : devsim::ReadEvents(kName)) {
      if (line.find("dftp: ") != std::string::npos) seen.push_back(line.substr(line.find("dftp: ")));
    }
    // Guards the index below; a short log ends the test here instead of reading outside the
    // vector.
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[seen.size() - 2], "dftp: USBMSFORCE /store");
    EXPECT_EQ(seen.back(), "dftp: channel closed unanswered");
  }

  // A device of protocol 1.2 knows no forced switch.
  Config([](devsim::DftpConfig& c) {
    c.forceUsbms = "answer";
    c.version = "1.2";
  });
  notify_.logs.clear();
  // The simulated device would answer, but its protocol version already settles the result as 9.
  EXPECT_EQ(service_->force_usbms(kPin, false), 9);
  EXPECT_FALSE(notify_.Logged("force_usbms succeeded. ")) << notify_.AllLogs();

  Config([](devsim::DftpConfig& c) {
    c.forceUsbms = "refuse";
    c.version = "1.3";
  });
  // Even when told to wait, a refused request fails at once with the device's error.
  EXPECT_EQ(service_->force_usbms(kPin, true), 9);
  EXPECT_TRUE(notify_.Logged(
      "[internal_sd_backup_impl::force_usbms] force_usbms failed. Error=[LIBERR: 7 DFTPERR: 193 DFTPERR_DETAIL: 3]"))
      << notify_.AllLogs();
}

// After a forced switch the device leaves and comes back on the storage
// clock; the service's monitor hears of it through the device manager.
TEST_F(StorageServiceTest, ForcedSwitchWaitsForTheDeviceAndItsDrive) {
  // A second monitor beside the service's own. It lets the test see when an attach or detach has
  // travelled through the device manager, which happens on its own time and not on the storage
  // clock.
  desktop_device_connection::IDeviceMonitor* watcher = nullptr;
  ASSERT_EQ(create_device_monitor(nullptr, &watcher), 0);
  ASSERT_EQ(watcher->start_monitor(), 0);
  // Reports whether the watcher currently lists the device as attached. The list and each item
  // taken from it are released before returning, on the found path too.
  auto watcherSees = [&] {
    bool seen = false;
    desktop_device_connection::IDevices* devices = nullptr;
    if (watcher->get_devices_by_transport(2, &devices) == 0 && devices) {
      for (uint32_t i = 0; i < devices->count(); ++i) {
        desktop_device_connection::IDevice* d = devices->item(i);
        if (!d) continue;
        seen = seen || (d->pin() == kPin && d->is_attached());
        d->Release();
      }
      devices->Release();
    }
    return seen;
  };
  backup_storage::StorageEnvironment env;
  env.sleep = [&](uint32_t ms) {
    sleeps_.push_back(ms);
    // Read before the clock moves, so the step that brings the device back can be told from the
    // steps before and after it.
    const bool away = !devsim::Simulator::Instance().IsAttached(device_);
    devsim::AdvanceStorageClock(1);
    if (away && devsim::Simulator::Instance().IsAttached(device_)) {
      // Back on the bus: let the attach reach the monitors before the
      // service looks again.
      EXPECT_TRUE(devsim_test::Eventually(watcherSees));
      // The watcher has heard of the change, but the service's monitor may be slightly behind; the
      // pause gives it time.
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    } else if (!devsim::Simulator::Instance().IsAttached(device_) && watcherSees()) {
      // Off the bus: a slow machine may not have told the monitors yet.
      EXPECT_TRUE(devsim_test::Eventually([&] { return !watcherSees(); }));
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
  };
  backup_storage::SetStorageEnvironment(&env);

  struct Case {
    const char* force;
    int reattachAfter;
    int mountAfter;
    size_t sleeps;
    bool found;
    int result;
  };
  const int never = devsim::kMountNever;
  // The sleeps follow from the steps. A device back after 3 with its drive ready takes 3; a drive
  // due at 5 takes 5. A device that stays away is given up after 35. One back after 3 without a
  // drive takes 28, which is 25 more after its return, and counts as found although the result is
  // 9.
  for (const Case& c : {Case{"drop", 3, 0, 3, true, 0}, Case{"answer", 3, 0, 3, true, 0},
                        Case{"drop", 3, 5, 5, true, 0}, Case{"drop", never, 0, 35, false, 9},
                        Case{"drop", 3, never, 28, true, 9}}) {
    const std::string label = std::string(c.force) + " " + std::to_string(c.reattachAfter) + " " +
                              std::to_string(c.mountAfter);
    // The case that never reattaches leaves the device off the bus, and the next one needs it
    // there.
    if (!devsim::Simulator::Instance().IsAttached(device_)) devsim::Simulator::Instance().Attach(device_);
    // An empty state and an empty drive list undo the switch made by the previous case.
    ASSERT_TRUE(devsim::WritePrivateFile(devsim::DeviceFolderPath(kName) / "dftp-state", ""));
    devsim::WriteMassStorageFixture(*device_, {});
    Config([&](devsim::DftpConfig& config) {
      config.forceUsbms = c.force;
      config.reattachAfter = c.reattachAfter;
      config.mountAfter = c.mountAfter;
    });
    sleeps_.clear();
    notify_.logs.clear();
    EXPECT_EQ(service_->force_usbms(kPin, true), c.result) << label << "\n" << notify_.AllLogs();
    EXPECT_EQ(sleeps_, std::vector<uint32_t>(c.sleeps, 1000)) << label;
    std::vector<std::string> want = {"[internal_sd_backup_impl::force_usbms] force_usbms succeeded. ",
                                     "[internal_sd_backup_impl::force_usbms] force_usbms wait for drives. "};
    want.push_back(c.found ? "[internal_sd_backup_impl::force_usbms] force_usbms. Device found. "
                           : "[internal_sd_backup_impl::force_usbms] force_usbms. Device not found. ");
    // Keeps the messages of the forced switch and leaves out those that mention get_driftwhale, so
    // the rest can be compared in full and in order.
    std::vector<std::string> seen;
    for (const std::string& line : notify_.logs) {
      if (line.find("force_usbms") != std::string::npos && line.find("get_driftwhale") == std::string::npos) {
        seen.push_back(line);
      }
    }
    EXPECT_EQ(seen, want) << label;
    if (c.result == 0) {
      WCHAR path[kStorageNameChars] = {};
      // Success must also mean that the drive can be used, so its path is looked up straight away.
      EXPECT_EQ(service_->get_internal_sd_path(kPin, path), 0) << label;
      EXPECT_EQ(std::u16string(path), W(store_)) << label;
    }
  }
  watcher->stop_monitor();
  watcher->Release();
}

// Outside tests a step is a second of real time: a drive that mounts after
// some steps is found without anyone moving the clock.
TEST_F(StorageServiceTest, RealTimeClockMountsTheDrive) {
  backup_storage::StorageEnvironment env;
  // Here the sleep truly waits and does not touch the clock. At 5 ms a tick, 40 ms cover about
  // eight steps, so a drive due after 3 is ready by the end of the first sleep or soon after.
  env.sleep = [this](uint32_t ms) {
    sleeps_.push_back(ms);
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
  };
  backup_storage::SetStorageEnvironment(&env);
  devsim::SetStorageClockTick(std::chrono::milliseconds(5));
  Config([](devsim::DftpConfig& config) { config.mountAfter = 3; });
  FillStore();
  StoreInMassStorage(false);
  // Compared at the end, to show that the clock moved by at least the three steps without a call
  // from the test.
  const uint64_t before = devsim::StorageClock();
  EXPECT_EQ(service_->backup_internal_sd(kPin, 0, W(work_ / "rt.cab").c_str()), 0) << notify_.AllLogs();
  EXPECT_FALSE(notify_.Logged("drive mount failed")) << notify_.AllLogs();
  EXPECT_FALSE(sleeps_.empty());
  EXPECT_GE(devsim::StorageClock(), before + 3);
}

TEST_F(StorageServiceTest, DevicePasswordIsAskedWithCountedRequests) {
  std::string digest;
  ASSERT_TRUE(devsim::PasswordDigestHex("secret", &digest));
  // A second device beside the fixture's own, with its own PIN, so the other one stays without a
  // password.
  Make("locked", 0x2C, devsim::DeviceMode::Os, [&](devsim::DeviceIdentity& id) {
    id.passwordSha1 = digest;
    id.passwordMaximum = 10;
    id.passwordLeft = 10;
    id.mtu = 4096;
    id.mru = 4096;
  });
  // Handed out in order: the wrong one is refused and the second opens the connection.
  notify_.passwords = {u"wrong", u"secret"};
  bool supported = false;
  EXPECT_EQ(service_->support_usbms(0x2C, &supported), 0) << notify_.AllLogs();
  // The number passed with a request is the count of failed tries so far: 0 at first, then 1 after
  // the wrong password.
  EXPECT_EQ(notify_.passwordRequests, (std::vector<uint32_t>{0, 1}));

  // A fresh connection counts from 0 again; declining fails it.
  notify_.passwordRequests.clear();
  // Both prepared passwords are used up, so this time the request is declined.
  EXPECT_EQ(service_->support_usbms(0x2C, &supported), 3);
  EXPECT_EQ(notify_.passwordRequests, (std::vector<uint32_t>{0}));
}

// An encrypted device is to be read over DFTP, so a mounted store is first switched out of mass
// storage. The single request in the log is that switch.
TEST_F(StorageServiceTest, EncryptedMountedDriveLeavesMassStorageFirst) {
  Config([](devsim::DftpConfig& c) { c.encrypted = 1; });
  FillStore();
  StoreInMassStorage(true);
  ASSERT_EQ(service_->backup_internal_sd(kPin, 0, W(work_ / "m.cab").c_str()), 0) << notify_.AllLogs();
  EXPECT_EQ(Requests(), (std::vector<std::string>{"dftp: USBMSOFF /store"}));
  EXPECT_TRUE(notify_.Logged("device state. Encrypted:true Mounted:true"));

  // Refused: the backup packs the mounted drive, the restore gives up.
  StoreInMassStorage(true);
  // With 0 as its count the refusal stays in force, so it meets the backup and also the restore
  // after it.
  devsim::AddDftpRefusal(*device_, {"USBMSOFF", "/store", 403, 3, 0});
  notify_.logs.clear();
  ASSERT_EQ(service_->backup_internal_sd(kPin, 0, W(work_ / "m2.cab").c_str()), 0) << notify_.AllLogs();
  EXPECT_TRUE(notify_.Logged("[internal_sd_backup_impl::backup_internal_sd] enable_usbms false failed. Error=7"))
      << notify_.AllLogs();
  // Shows that the files came from the drive: the DFTP walk would have logged under its own name.
  EXPECT_FALSE(notify_.Logged("dump_directory_dftp"));
  EXPECT_EQ(service_->restore_internal_sd(kPin, 0, W(work_ / "m2.cab").c_str()), 3);
}

// A refused upload normally ends in a question, as a refused download does. The info file in
// "system" is the exception: it is retried, then dropped, and the restore still succeeds.
TEST_F(StorageServiceTest, RestoreDropsARefusedInfoFileWithoutAsking) {
  Config([](devsim::DftpConfig& c) { c.encrypted = 1; });
  PutFile(work_ / "tree" / "system" / "info.mkf", "info");
  PutFile(work_ / "tree" / "other", "other");
  ASSERT_EQ(service_->create_cab(W(work_ / "tree"), W(work_ / "i.cab")), 0);
  StoreInMassStorage(false);
  // Refused without end, so the retry fails as well and the file has to be given up.
  devsim::AddDftpRefusal(*device_, {"PUT", "/store/system/info.mkf", 403, 3, 0});
  ASSERT_EQ(service_->restore_internal_sd(kPin, 0, W(work_ / "i.cab").c_str()), 0) << notify_.AllLogs();
  EXPECT_TRUE(notify_.fileErrors.empty());
  EXPECT_TRUE(notify_.Logged("Retry Failed. File: "));
  EXPECT_EQ(GetFile(store_ / "other"), "other");
  EXPECT_FALSE(fs::exists(store_ / "system" / "info.mkf"));
}

TEST_F(StorageServiceTest, FullDriveOffersTheMediaCardOnce) {
  fs::path tree = work_ / "tree";
  PutFile(tree / "a", "first");
  PutFile(tree / "b", "second");
  ASSERT_EQ(service_->create_cab(W(tree), W(work_ / "d.cab")), 0);
  fs::path card = devsim::DftpFilesFolder(kName) / "SDCard";

  struct Case {
    bool cardMounted;
    bool cardFull;
    int result;
  };
  // The first card has room and takes both files. The second is mounted but full, and the third
  // cannot be mounted; both end with 8.
  for (const Case& c : {Case{true, false, 0}, Case{true, true, 8}, Case{false, false, 8}}) {
    // Removes the files of the first case, so the later ones start with a card that holds neither.
    fs::remove(card / "a");
    fs::remove(card / "b");
    std::string state = "usbms store on\nusbms SDCard on\n";
    if (!c.cardMounted) state += "mountdue SDCard never\n";
    ASSERT_TRUE(devsim::WritePrivateFile(devsim::DeviceFolderPath(kName) / "dftp-state", state));
    ASSERT_TRUE(devsim::WriteMassStorageFixture(*device_, {"store", "SDCard"}, false,
                                                c.cardMounted ? std::vector<std::string>{}
                                                              : std::vector<std::string>{"SDCard"}));
    // The attempt to bring the card into mass storage is refused, so it stays unmounted and the
    // service has no drive to switch to.
    if (!c.cardMounted) devsim::AddDftpRefusal(*device_, {"USBMSON", "/SDCard", 403, 3, 1});
    std::string cardPath = card.string();
    backup_storage::StorageEnvironment env;
    env.sleep = [](uint32_t) { devsim::AdvanceStorageClock(1); };
    // Reports no space for the store, so the first file already fails there, and 1 GiB for paths
    // that begin with the card's folder unless the case calls it full. Both captures are copies
    // and do not depend on the loop's variables.
    env.freeSpace = [cardPath, full = c.cardFull](const std::string& folder, uint64_t* free, int*) {
      *free = folder.rfind(cardPath, 0) == 0 && !full ? 1u << 30 : 0;
      return true;
    };
    backup_storage::SetStorageEnvironment(&env);
    notify_.progress.clear();
    notify_.mediaCardErrors.clear();
    EXPECT_EQ(service_->restore_internal_sd(kPin, 0, W(work_ / "d.cab").c_str()), c.result) << notify_.AllLogs();
    // Both files fail to fit, yet one question settles it for the rest.
    EXPECT_EQ(notify_.OfKind(kProgressMediaCardQuestion).size(), 1u);
    if (c.result == 0) {
      EXPECT_EQ(GetFile(card / "a"), "first");
      EXPECT_EQ(GetFile(card / "b"), "second");
      EXPECT_TRUE(service_->used_removable_storage());
    }
    // The card that cannot be mounted is reported once, without a name; a full card gives no such
    // report.
    EXPECT_EQ(notify_.mediaCardErrors, c.cardMounted ? std::vector<std::string>{} : std::vector<std::string>{"(null)"});
  }
}

}  // namespace
