// Where the driver saves a backup: dated names that never replace an
// earlier backup or archive, the folder candidates in order, and the
// user's own file when no folder takes it.

#include <sys/stat.h>

#include <fstream>

#include "backup/file/DeviceDatabaseSerialize.h"
#include "backup/driver/DriverTestSupport.h"
#include "foundation/registry/RegKey.h"

namespace backup_test {
namespace {

// The dated paths checked below are built from this stem, so the driver under test has to see this
// day as today.
constexpr char kName[] = "LoaderBackup-(2026-12-16)";

void Touch(const std::string& path) { std::ofstream(path) << "x"; }

// Returns the collection with one reference, which the tests hand to save_database and do not
// release afterwards, whether the save succeeds or fails.
IDeviceDatabases* SmallBackup() {
  IDeviceDatabases* databases = nullptr;
  EXPECT_TRUE(create_device_databases(&databases));
  IDeviceDatabase* db = nullptr;
  EXPECT_TRUE(create_device_database("Address Book", &db));
  auto* record = new DatabaseRecord;
  record->unique_id = 7;
  record->add_field(1, "Ada", 3, false);
  db->add_record(record);
  databases->add_database(db);
  db->Release();
  return databases;
}

// Has to run before the driver that should see the setting is built. A failed ASSERT ends only
// this helper, not the test that called it.
void SetFilePath(const char* value) {
  RegKey key(win::HKEY_CURRENT_USER, "Software\\Orvanta\\Driftwhale\\BackupRestore", true,
             win::KEY_READ | win::KEY_WRITE);
  ASSERT_TRUE(key.SetString("FilePath", value));
}

class BackupFileName : public DriverFixture {
 protected:
  void SetUp() override {
    DriverFixture::SetUp();
    char cwd[4096];
    // Read here, while the folder still exists; BreakEveryFolder later removes the one the process
    // stands in.
    ASSERT_TRUE(getcwd(cwd, sizeof cwd));
    startFolder_ = cwd;
  }
  // Goes back first, so that neither the base cleanup nor a later test runs in a removed folder.
  void TearDown() override {
    (void)chdir(startFolder_.c_str());
    DriverFixture::TearDown();
  }
  // Every folder candidate stops working: the documents and temporary
  // folders become plain files (writes fail even for root) and the current
  // folder is removed under the process.
  void BreakEveryFolder() {
    const std::string docs = DocumentsFolder();
    // An empty path must stop the helper here, before anything is deleted or written under it.
    ASSERT_FALSE(docs.empty());
    std::filesystem::remove_all(docs);
    Touch(docs);
    const std::string temp = std::string(std::getenv("LOADER_HOME")) + "/tmp";
    std::filesystem::remove_all(temp);
    Touch(temp);
    const std::string gone = std::string(std::getenv("LOADER_HOME")) + "/gone";
    std::filesystem::create_directories(gone);
    // The process must enter the folder before it is removed; afterwards a file with a relative
    // name cannot be created there.
    ASSERT_EQ(chdir(gone.c_str()), 0);
    std::filesystem::remove(gone);
  }
  std::string startFolder_;
};

TEST_F(BackupFileName, TakesTheFirstNameWhoseBackupAndArchiveAreBothFree) {
  const std::string docs = DocumentsFolder();
  // Each row lists the suffixes already in the folder and the one expected. With ".vorq" and
  // "-1.vorq" present, the plain name and -1 are both taken, which leaves -2. A lone ".cab" blocks
  // the plain name as well, since the archive would land on it.
  struct Case {
    std::vector<const char*> present;
    const char* chosen;
  } cases[] = {
      {{}, ""},
      {{".vorq"}, "-1"},
      {{".vorq", "-1.vorq"}, "-2"},
      {{".cab"}, "-1"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(docs);
    std::filesystem::create_directories(docs);
    for (const char* suffix : c.present) Touch(docs + "/" + kName + suffix);
    loader_backup_restore made(nullptr);
    const std::string stem = docs + "/" + kName + c.chosen;
    EXPECT_EQ(made.backup_file_path(), stem + ".vorq");
    EXPECT_EQ(made.archive_path(), stem + ".cab");
  }
}

TEST_F(BackupFileName, TheFilePathSettingComesFirstAndAnEmptyOneIsSkipped) {
  const std::string chosen = std::string(std::getenv("LOADER_HOME")) + "/chosen";
  std::filesystem::create_directories(chosen);
  SetFilePath(chosen.c_str());
  EXPECT_EQ(loader_backup_restore(nullptr).backup_file_path(), chosen + "/" + kName + ".vorq");
  SetFilePath("");
  EXPECT_EQ(loader_backup_restore(nullptr).backup_file_path(), DocumentsFolder() + "/" + kName + ".vorq");
  // An empty override argument is treated like null and not as a folder of its own.
  EXPECT_EQ(loader_backup_restore("").backup_file_path(), DocumentsFolder() + "/" + kName + ".vorq");
}

TEST_F(BackupFileName, AFailingOverrideFolderTriesNoOtherAndAsksNothing) {
  const std::string missing = std::string(std::getenv("LOADER_HOME")) + "/no/such/folder";
  MakeDriver(missing.c_str());
  // The name is settled although the folder does not exist; the failure shows only when saving.
  EXPECT_EQ(driver->backup_file_path(), missing + "/" + kName + ".vorq");
  std::string path = "untouched";
  EXPECT_FALSE(driver->save_database(SmallBackup(), &path));
  // A failed save empties the output path, so no caller is left with a stale one.
  EXPECT_EQ(path, "");
  EXPECT_TRUE(host.boxes.empty());
  EXPECT_TRUE(host.fileRequests.empty());
  EXPECT_FALSE(std::filesystem::exists(DocumentsFolder() + "/" + kName + ".vorq"));
}

TEST_F(BackupFileName, WhenNoFolderTakesTheFileTheUserChoosesOne) {
  BreakEveryFolder();
  // Made before set: nobody to ask yet, and nothing is asked.
  driver = std::make_unique<loader_backup_restore>(nullptr);
  std::string path = "untouched";
  EXPECT_FALSE(driver->save_database(SmallBackup(), &path));
  EXPECT_EQ(path, "");
  driver->set(&host);
  EXPECT_TRUE(host.boxes.empty());

  // An empty answer means no file was chosen: one message, one request, then the save gives up.
  host.chosenFiles = {""};
  EXPECT_FALSE(driver->save_database(SmallBackup(), &path));
  EXPECT_EQ(path, "");
  ASSERT_EQ(host.boxes.size(), 1u);
  EXPECT_EQ(host.boxes[0].caption, "Backup Error");
  EXPECT_EQ(host.boxes[0].text,
            "An error occurred while saving the application data file. Please select an alternate location.");
  EXPECT_EQ(host.boxes[0].type, 0x30u);
  ASSERT_EQ(host.fileRequests.size(), 1u);
  const RecordingDriverHost::FileRequest& r = host.fileRequests[0];
  EXPECT_EQ(r.size, 76u);
  EXPECT_TRUE(r.ownerNull);
  EXPECT_EQ(r.filter, "*.vorq");
  EXPECT_EQ(r.filterIndex, 1u);
  EXPECT_EQ(r.initialName, std::string(kName) + ".vorq");
  EXPECT_EQ(r.maxFile, 260u);
  EXPECT_EQ(r.flags, 0u);

  // A chosen ".cab" name keeps its archive apart from it.
  const std::string chosen = std::string(std::getenv("LOADER_HOME")) + "/x.cab";
  std::filesystem::remove(chosen);
  host.chosenFiles = {chosen};
  EXPECT_TRUE(driver->save_database(SmallBackup(), &path));
  EXPECT_EQ(path, chosen);
  // The archive suffix is appended, giving "x.cab.cab"; replacing the extension would have made
  // both paths the same.
  EXPECT_EQ(driver->archive_path(), chosen + ".cab");
  EXPECT_TRUE(std::filesystem::exists(chosen));
  std::filesystem::remove(chosen);
}

TEST_F(BackupFileName, ASavedBackupIsOwnerOnlyAndClearsTheBackupPassword) {
  // Under this mask an ordinary new file would get 0644, so 0600 below must come from the driver
  // itself. The mask belongs to the whole process and is put back after the save.
  const mode_t old = umask(022);
  host.backupPassword = "s3cret";
  host.hasBackupPassword = true;
  MakeDriver();
  std::string path;
  ASSERT_TRUE(driver->save_database(SmallBackup(), &path));
  umask(old);
  EXPECT_EQ(path, DocumentsFolder() + "/" + kName + ".vorq");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(host.backupPasswordClears, 1);
  EXPECT_FALSE(host.hasBackupPassword);

  managed_object_ptr<IDeviceDatabaseSerialize> serializer;
  ASSERT_TRUE(create_device_database_serialize(&serializer));
  managed_object_ptr<IDeviceDatabases> loaded;
  // Without the password the load answers 15; with it the same file opens, which shows the
  // password was applied to the file before the host's copy was cleared.
  EXPECT_EQ(serializer->load_database(path.c_str(), &loaded, nullptr), 15);  // protected
  managed_object_ptr<IDeviceDatabases> opened;
  ASSERT_EQ(serializer->load_database(path.c_str(), &opened, "s3cret"), 0);
  EXPECT_EQ(Names(opened.get()), std::vector<std::string>{"Address Book"});
}

}  // namespace
}  // namespace backup_test
