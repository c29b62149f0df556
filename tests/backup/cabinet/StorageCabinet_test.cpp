/*
 * Packs and unpacks real folders through create_cab and extract_cab, then checks the result codes,
 * the trees on disk and what the service reported. Each test has its own temporary root, and one
 * recorder both collects progress, logs and overwrite questions and steers the service by its
 * answers. The outside programs gcab and bsdtar judge the format independently, so they must be
 * installed. The time zone, the storage environment and the switches for an absent library belong
 * to the whole process; TearDown puts them back so that no test affects the next.
 */
#include <fcntl.h>
#include <cstring>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "backup/cabinet/CabinetCompressor.h"
#include "backup/storage/InternalSdBackupImpl.h"
#include "backup/storage/StorageEnvironment.h"
#include "platform/cabinet/CabinetToolRun.h"
#include "backup/support/StorageRecordingNotify.h"
#include "backup/support/StorageTestTree.h"

namespace fs = std::filesystem;
using cabinet_test::Quote;
using cabinet_test::RunTool;
using namespace storage_test;

namespace {

// The seconds are even on purpose: cabinets store times in steps of two seconds, so an odd value
// could not come back unchanged.
constexpr time_t kWhen = 1577934246;  // 2020-01-02 03:04:06 UTC

// Turns UTF-8 into UTF-16 for sequences of one to three bytes. For example C3 A9 gives (3 << 6) |
// 0x29 = 0xE9. It makes no surrogate pairs and does not check the following bytes, so callers must
// pass complete sequences for characters up to U+FFFF.
std::u16string Wide(const std::string& text) {
  std::u16string out;
  for (size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out += c;
      i += 1;
    } else if (c < 0xE0) {
      out += static_cast<char16_t>(((c & 0x1F) << 6) | (text[i + 1] & 0x3F));
      i += 2;
    } else {
      out += static_cast<char16_t>(((c & 0x0F) << 12) | ((text[i + 1] & 0x3F) << 6) | (text[i + 2] & 0x3F));
      i += 3;
    }
  }
  return out;
}

class StorageCabinetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the six X's, so it needs a changeable string.
    // LOADER_HOME must be set, because the result of getenv goes straight into a path.
    std::string pattern = (fs::path(std::getenv("LOADER_HOME")) / "cabXXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    service_ = new internal_sd_backup_impl(&notify_);
    backup_storage::SetStorageEnvironment(nullptr);
    // A fixed zone makes the times printed by gcab comparable with literal text; tzset makes the C
    // library take up the change.
    setenv("TZ", "UTC", 1);
    tzset();
  }
  void TearDown() override {
    // The service was given a pointer to notify_, so it is released here, while that member still
    // exists.
    service_->Release();
    // Tests install environments that live on their own stack, so the pointer must not outlast the
    // test.
    backup_storage::SetStorageEnvironment(nullptr);
    platform::cabinet::SetCabinetLibraryAbsent(false);
    platform::cabinet::SetCabinetEntryAbsent(nullptr);
    unsetenv("TZ");
    tzset();
    std::error_code ignored;
    // Adds the owner's rights to what the test left behind, since a folder without write
    // permission would stop its contents from being removed. Errors are ignored so that clean-up
    // cannot throw.
    for (const auto& entry : fs::recursive_directory_iterator(root_, ignored)) {
      fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::remove_all(root_, ignored);
  }

  // The tree of the oracle checks.
  std::map<std::string, std::string> MakeTree(const fs::path& tree) {
    std::map<std::string, std::string> files = {
        {"a.txt", "hello\n"},
        {".x", "top dot"},
        {"d/.y", "deeper dot"},
        {"d/caf\xC3\xA9.txt", "accent"},
        {"d/rand.bin", RandomBytes(100000, 1)},
        {"big/text.txt", TextBytes(2000000)},
    };
    for (auto& [name, bytes] : files) {
      PutFile(tree / name, bytes);
      SetMtime(tree / name, kWhen);
    }
    // Made read-only last, since the file could not be opened for writing afterwards. It is the
    // one file whose read-only mark is followed through packing and unpacking.
    fs::permissions(tree / "a.txt", fs::perms::owner_read);
    return files;
  }

  std::u16string W(const fs::path& path) { return Wide(path.string()); }

  fs::path root_;
  RecordingNotify notify_;
  internal_sd_backup_impl* service_ = nullptr;
};

TEST_F(StorageCabinetTest, OutsideToolsAndOurReaderAgreeOnTheTree) {
  auto files = MakeTree(root_ / "tree");
  fs::path cabinet = root_ / "out" / "backup.cab";
  ASSERT_EQ(service_->create_cab(W(root_ / "tree"), W(cabinet)), 0) << notify_.AllLogs();

  cabinet_test::ToolRun list = RunTool("gcab -l " + Quote(cabinet.string()));
  ASSERT_EQ(list.code, 0) << list.out;
  // The attributes differ only where the files do: against the plain 0x120 of d\.y, the read-only
  // a.txt adds 0x01 and the accented name adds 0x80, the mark for a UTF-8 name.
  EXPECT_NE(list.out.find("a.txt 6 2020-01-02 03:04:06 0x121\n"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("d\\caf\xC3\xA9.txt 6 2020-01-02 03:04:06 0x1A0\n"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("d\\.y 10 2020-01-02 03:04:06 0x120\n"), std::string::npos) << list.out;
  std::string head = GetFile(cabinet).substr(0, 36);
  // Bytes 26 and 27 of the header hold the number of compression folders, low byte first; this
  // tree must be split over at least two.
  EXPECT_GE(static_cast<uint8_t>(head[26]) | (static_cast<uint8_t>(head[27]) << 8), 2);

  // Every file packed is reported; the count before packing matches.
  auto packed = notify_.OfKind(kProgressFile);
  ASSERT_EQ(packed.size(), files.size());
  EXPECT_EQ(packed.back().record.current, packed.back().record.total);
  EXPECT_EQ(notify_.OfKind(kProgressCounting).size(), files.size());

  fs::path byTar = root_ / "tar";
  fs::create_directories(byTar);
  cabinet_test::ToolRun x = RunTool("bsdtar -xf " + Quote(cabinet.string()) + " -C " + Quote(byTar.string()));
  ASSERT_EQ(x.code, 0) << x.out;
  // An independent reader has to find the same names and contents, so a mistake shared by our own
  // writer and reader cannot hide.
  EXPECT_EQ(TreeSummary(byTar), Summary(files));
  EXPECT_EQ(Mtime(byTar / "a.txt"), kWhen);

  fs::path ours = root_ / "ours";
  ASSERT_EQ(service_->extract_cab(W(cabinet), W(ours)), 0) << notify_.AllLogs();
  EXPECT_EQ(TreeSummary(ours), Summary(files));
  EXPECT_EQ(Mtime(ours / "a.txt"), kWhen);
  EXPECT_TRUE(ReadOnly(ours / "a.txt"));
  EXPECT_FALSE(ReadOnly(ours / "d/rand.bin"));
  auto extracted = notify_.OfKind(kProgressFile);
  // The recorder also served the packing, so only the last report is looked at, and its restore
  // flag shows that it comes from the extraction.
  EXPECT_EQ(extracted.back().record.total, files.size());
  EXPECT_TRUE(extracted.back().restore);
}

// Packs at UTC+9 and unpacks at UTC-5, so a stored local time taken at face value would come back
// 14 hours off.
TEST_F(StorageCabinetTest, TimesSurviveAChangeOfZone) {
  PutFile(root_ / "tree" / "t.txt", "zoned");
  SetMtime(root_ / "tree" / "t.txt", kWhen);
  setenv("TZ", "Asia/Tokyo", 1);
  tzset();
  ASSERT_EQ(service_->create_cab(W(root_ / "tree"), W(root_ / "z.cab")), 0);
  setenv("TZ", "America/New_York", 1);
  tzset();
  ASSERT_EQ(service_->extract_cab(W(root_ / "z.cab"), W(root_ / "back")), 0);
  EXPECT_EQ(Mtime(root_ / "back" / "t.txt"), kWhen);
}

// gcab 1.5 stores UTC times without marking them, so its cabinets read back
// the original times where local time is UTC.
TEST_F(StorageCabinetTest, ReadsGcabCabinets) {
  PutFile(root_ / "tree" / "one.txt", TextBytes(50000));
  PutFile(root_ / "tree" / "d" / "two.bin", RandomBytes(40000, 2));
  SetMtime(root_ / "tree" / "one.txt", kWhen);
  SetMtime(root_ / "tree" / "d" / "two.bin", kWhen + 3600);
  for (std::string flags : {"-c", "-c -z"}) {
    // The cabinet and the target folder are removed on each pass; otherwise files left by the
    // first set of flags could satisfy the checks for the second.
    fs::path cabinet = root_ / "gcab.cab";
    fs::remove(cabinet);
    fs::remove_all(root_ / "back");
    auto made = RunTool("cd " + Quote((root_ / "tree").string()) + " && gcab " + flags + " " +
                            Quote(cabinet.string()) + " one.txt d/two.bin");
    ASSERT_EQ(made.code, 0) << made.out;
    ASSERT_EQ(service_->extract_cab(W(cabinet), W(root_ / "back")), 0) << flags << notify_.AllLogs();
    EXPECT_EQ(TreeSummary(root_ / "back"), TreeSummary(root_ / "tree")) << flags;
    EXPECT_EQ(Mtime(root_ / "back" / "one.txt"), kWhen) << flags;
    EXPECT_EQ(Mtime(root_ / "back" / "d" / "two.bin"), kWhen + 3600) << flags;
  }
}

// No files is not an error: packing answers 0, the outside tool accepts the cabinet, and
// extracting it also answers 0.
TEST_F(StorageCabinetTest, AnEmptyFolderMakesAnEmptyCabinet) {
  fs::create_directories(root_ / "empty");
  ASSERT_EQ(service_->create_cab(W(root_ / "empty"), W(root_ / "e.cab")), 0);
  EXPECT_TRUE(notify_.Logged("[internal_sd_backup_impl::create_cab] No files found."));
  auto list = RunTool("gcab -t " + Quote((root_ / "e.cab").string()));
  EXPECT_EQ(list.code, 0);
  EXPECT_EQ(list.out, "");
  EXPECT_EQ(service_->extract_cab(W(root_ / "e.cab"), W(root_ / "back")), 0);
}

TEST_F(StorageCabinetTest, ExtractingOverAReadOnlyFileAsksFirst) {
  MakeTree(root_ / "tree");
  ASSERT_EQ(service_->create_cab(W(root_ / "tree"), W(root_ / "t.cab")), 0);
  ASSERT_EQ(service_->extract_cab(W(root_ / "t.cab"), W(root_ / "back")), 0);
  // The changed content shows which copy survives: it must stay while the answer is no, and give
  // way to the packed bytes once it is yes.
  PutFile(root_ / "back" / "d" / "rand.bin", "changed");
  notify_.overwriteAnswer = false;
  ASSERT_EQ(service_->extract_cab(W(root_ / "t.cab"), W(root_ / "back")), 0);
  EXPECT_EQ(GetFile(root_ / "back" / "d" / "rand.bin"), "changed");
  // Six questions for six files: each existing file is asked about, not just the read-only one,
  // and the first extraction into an empty place asked nothing.
  ASSERT_EQ(notify_.overwrites.size(), 6u);
  auto it = std::find_if(notify_.overwrites.begin(), notify_.overwrites.end(),
                         [](const overwrite_record& r) { return Narrow(r.name) == "a.txt"; });
  ASSERT_NE(it, notify_.overwrites.end());
  const overwrite_record& asked = *it;
  EXPECT_EQ(Narrow(asked.name), "a.txt");
  EXPECT_EQ(asked.existing_size, 6u);
  // Windows file times count 100-nanosecond steps from 1601. 11644473600 is the number of seconds
  // from there to 1970, and the factor of ten million turns seconds into steps.
  EXPECT_EQ(asked.new_time, (static_cast<uint64_t>(kWhen) + 11644473600ull) * 10000000ull);

  notify_.overwriteAnswer = true;
  ASSERT_EQ(service_->extract_cab(W(root_ / "t.cab"), W(root_ / "back")), 0);
  EXPECT_EQ(GetFile(root_ / "back" / "d" / "rand.bin"), RandomBytes(100000, 1));
  EXPECT_TRUE(ReadOnly(root_ / "back" / "a.txt"));
}

TEST_F(StorageCabinetTest, DamagedCabinetsKeepWhatCameBefore) {
  // A text file is no cabinet, and nothing is written.
  PutFile(root_ / "text.cab", "not a cabinet at all, only some text\n");
  // The check for a cabinet comes before the target folder is made, so a refused file leaves no
  // trace.
  EXPECT_EQ(service_->extract_cab(W(root_ / "text.cab"), W(root_ / "t1")), 6);
  EXPECT_FALSE(fs::exists(root_ / "t1"));
  EXPECT_TRUE(notify_.Logged("[internal_sd_backup_impl::extract_cab] IsCabinetW failed."));

  // The last block's checksum flipped: the first file stays, the cut one goes.
  PutFile(root_ / "tree" / "a.bin", RandomBytes(40000, 3));
  PutFile(root_ / "tree" / "b.bin", RandomBytes(40000, 4));
  ASSERT_EQ(service_->create_cab(W(root_ / "tree"), W(root_ / "two.cab")), 0);
  std::string bytes = GetFile(root_ / "two.cab");
  // Byte 36 starts the first folder entry, which begins with the offset of its first data block.
  // Only the low 16 bits are read, enough for a cabinet with so short a file table.
  size_t block = static_cast<uint8_t>(bytes[36]) | (static_cast<uint8_t>(bytes[37]) << 8);
  // Each block has an 8-byte header with its packed size at offset 4. The 80,000 bytes fill blocks
  // of 32,768, 32,768 and 14,464, so two steps reach the third. a.bin ends at 40,000, inside the
  // second block, while b.bin needs the third.
  for (int i = 0; i < 2; ++i) block += 8 + (static_cast<uint8_t>(bytes[block + 4]) | (static_cast<uint8_t>(bytes[block + 5]) << 8));
  // The checksum is the first field of the block header, so one flipped bit makes the block fail
  // while its data stays as it was.
  bytes[block] ^= 0x40;
  PutFile(root_ / "two.cab", bytes);
  EXPECT_EQ(service_->extract_cab(W(root_ / "two.cab"), W(root_ / "t2")), 5);
  EXPECT_EQ(GetFile(root_ / "t2" / "a.bin"), RandomBytes(40000, 3));
  EXPECT_FALSE(fs::exists(root_ / "t2" / "b.bin"));
}

TEST_F(StorageCabinetTest, HostileStoredNamesStayInside) {
  // Placeholders of the same lengths are packed, then renamed in the file
  // table, which no checksum covers.
  const std::pair<const char*, const char*> names[] = {
      {"pa_x", "..\\x"}, {"pb", "\\x"},         {"pc", "/x"},
      {"pdx", "C:x"},   {"pe________", "a\\..\\..\\x"}, {"pf_______", "bad\xFF\xFEname"},
  };
  for (auto& [placeholder, hostile] : names) PutFile(root_ / "tree" / placeholder, "payload");
  PutFile(root_ / "tree" / "good.txt", "kept");
  ASSERT_EQ(service_->create_cab(W(root_ / "tree"), W(root_ / "h.cab")), 0);
  std::string bytes = GetFile(root_ / "h.cab");
  size_t table = static_cast<uint8_t>(bytes[16]) | (static_cast<uint8_t>(bytes[17]) << 8);
  for (auto& [placeholder, hostile] : names) {
    // The added zero byte makes the search match a whole stored name, and starting at the file
    // table skips the header before it.
    size_t at = bytes.find(std::string(placeholder) + '\0', table);
    ASSERT_NE(at, std::string::npos) << placeholder;
    // Replaces exactly as many bytes as the new name has, so no offset in the cabinet moves.
    bytes.replace(at, std::strlen(hostile), hostile);
  }
  PutFile(root_ / "h.cab", bytes);
  fs::path target = root_ / "deep" / "target";
  EXPECT_EQ(service_->extract_cab(W(root_ / "h.cab"), W(target)), 5);
  // The target lies two levels down, so a name that climbed out of it would show up in deep or in
  // the root. The good file is still extracted, although the result is 5.
  EXPECT_EQ(ReadTree(root_ / "deep"), (std::map<std::string, std::string>{{"target/good.txt", "kept"}}));
  EXPECT_FALSE(fs::exists(root_ / "x"));
  int refused = 0;
  for (const std::string& line : notify_.logs) refused += line.find("Stored name refused") != std::string::npos;
  EXPECT_EQ(refused, 6) << notify_.AllLogs();
}

TEST_F(StorageCabinetTest, PackingStopsWithoutLeavingFiles) {
  MakeTree(root_ / "tree");
  fs::path temp = fs::path(std::getenv("LOADER_HOME")) / "tmp";
  // Counts entries of the temporary folder whose names start with CabTemp; rfind with position 0
  // matches only at the start. A missing folder counts as none.
  auto leftovers = [&] {
    int count = 0;
    if (fs::exists(temp)) {
      for (const auto& entry : fs::directory_iterator(temp)) count += entry.path().filename().string().rfind("CabTemp", 0) == 0;
    }
    return count;
  };
  // The user stops at the second file.
  notify_.stopAtProgress = [](const ProgressCall& call) { return call.kind == kProgressFile && call.record.current == 2; };
  EXPECT_EQ(service_->create_cab(W(root_ / "tree"), W(root_ / "c.cab")), 7);
  EXPECT_FALSE(fs::exists(root_ / "c.cab"));
  EXPECT_EQ(leftovers(), 0);
  notify_.stopAtProgress = nullptr;

  // The disk fills at the third write.
  int writes = 0;
  backup_storage::StorageEnvironment env;
  // Fails the third write only, so some output already exists when the error arrives and has to be
  // removed again.
  env.writeFault = [&writes] { return ++writes == 3 ? ENOSPC : 0; };
  backup_storage::SetStorageEnvironment(&env);
  EXPECT_EQ(service_->create_cab(W(root_ / "tree"), W(root_ / "c.cab")), 8);
  EXPECT_FALSE(fs::exists(root_ / "c.cab"));
  EXPECT_EQ(leftovers(), 0);

  backup_storage::SetStorageEnvironment(nullptr);
  ASSERT_EQ(service_->create_cab(W(root_ / "tree"), W(root_ / "c.cab")), 0);
  // The counter is already at 3 or beyond, and the fault fires only on exactly 3, so without this
  // reset the extraction would never fail.
  writes = 0;
  backup_storage::SetStorageEnvironment(&env);
  EXPECT_EQ(service_->extract_cab(W(root_ / "c.cab"), W(root_ / "back")), 8);

  // The free-space query fails: the file is named.
  env.writeFault = nullptr;
  env.freeSpace = [](const std::string&, uint64_t*, int* error) {
    *error = EIO;
    return false;
  };
  backup_storage::SetStorageEnvironment(&env);
  EXPECT_EQ(service_->extract_cab(W(root_ / "c.cab"), W(root_ / "back2")), 5);
  EXPECT_TRUE(notify_.Logged("GetDiskFreeSpaceExW failed. Path: " + (root_ / "back2").string())) << notify_.AllLogs();
}

TEST_F(StorageCabinetTest, MissingLibraryOrEntryFailsToStart) {
  PutFile(root_ / "tree" / "a", "a");
  platform::cabinet::SetCabinetLibraryAbsent(true);
  EXPECT_EQ(service_->create_cab(W(root_ / "tree"), W(root_ / "l.cab")), 4);
  EXPECT_TRUE(notify_.Logged("[internal_sd_backup_impl::create_cab] CreateFCIContextW failed."));
  // The absent library also gives 4 here, where the failed packing has left no cabinet to open.
  EXPECT_EQ(service_->extract_cab(W(root_ / "l.cab"), W(root_ / "back")), 4);
  platform::cabinet::SetCabinetLibraryAbsent(false);
  platform::cabinet::SetCabinetEntryAbsent("FCIFlushFolder");
  EXPECT_EQ(service_->create_cab(W(root_ / "tree"), W(root_ / "l.cab")), 4);
  platform::cabinet::SetCabinetEntryAbsent("FDIIsCabinet");
  // Packing does not need the missing entry, which belongs to extraction. It also leaves a good
  // cabinet, so the 4 below can come only from that entry.
  EXPECT_EQ(service_->create_cab(W(root_ / "tree"), W(root_ / "l.cab")), 0);
  EXPECT_EQ(service_->extract_cab(W(root_ / "l.cab"), W(root_ / "back")), 4);
}

TEST_F(StorageCabinetTest, WriterRefusesImpossibleParameters) {
  struct Case {
    std::string path;
    uint32_t maximum;
    int error;
  };
  std::string longFolder = (root_ / std::string(250, 'f')).string() + "/x.cab";
  fs::path blocker = root_ / "blocker";
  PutFile(blocker, "a file where a folder should be");
  // 19999 lies one below the 20,000 that another test has accepted, and the last path needs a
  // folder beneath a plain file.
  const Case cases[] = {
      {(root_ / "ab").string(), 0x7FFFFFFF, Cabinet::kErrorInvalid},
      {(root_ / "ok.cab").string(), 19999, Cabinet::kErrorInvalid},
      {longFolder, 0x7FFFFFFF, Cabinet::kErrorTooLong},
      {(blocker / "sub" / "x.cab").string(), 0x7FFFFFFF, Cabinet::kErrorCreateFolder},
  };
  for (const Case& c : cases) {
    // A new writer for each case, so that no error or open context carries over from the one
    // before.
    Cabinet::CCompressT writer(service_);
    EXPECT_FALSE(writer.CreateFCIContextW(W(c.path).c_str(), true, c.maximum, 0)) << c.path;
    EXPECT_EQ(writer.LastError(), c.error) << c.path;
  }
  Cabinet::CCompressT writer(service_);
  ASSERT_TRUE(writer.CreateFCIContextW(W(root_ / "ok.cab").c_str(), true, 0x7FFFFFFF, 0));
  // A writer holds one context at a time: a second create is refused as invalid until
  // DestroyFCIContext is called.
  EXPECT_FALSE(writer.CreateFCIContextW(W(root_ / "ok.cab").c_str(), true, 0x7FFFFFFF, 0));
  EXPECT_EQ(writer.LastError(), Cabinet::kErrorInvalid);
  writer.DestroyFCIContext();
}

TEST_F(StorageCabinetTest, OneCabinetsLimitsGiveFourAndNoCabinet) {
  // A sparse file of 4 GiB is refused from its size alone.
  PutFile(root_ / "big" / "small", "s");
  int fd = ::open((root_ / "big" / "huge").c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  // Sets the length to 2^32 bytes, one more than 32 bits can express, without filling the disk.
  ASSERT_EQ(ftruncate(fd, 0x100000000LL), 0);
  ::close(fd);
  EXPECT_EQ(service_->create_cab(W(root_ / "big"), W(root_ / "b.cab")), 4);
  EXPECT_FALSE(fs::exists(root_ / "b.cab"));
  EXPECT_TRUE(notify_.Logged("File of 4 GiB or more. File: " + (root_ / "big" / "huge").string()))
      << notify_.AllLogs();

  // A maximum of 20,000 bytes cannot hold 100,000 random ones.
  PutFile(root_ / "rand" / "r.bin", RandomBytes(100000, 5));
  Cabinet::CCompressT writer(service_);
  ASSERT_TRUE(writer.CreateFCIContextW(W(root_ / "r.cab").c_str(), true, 20000, 0));
  // Random bytes do not shrink, so the limit is hit while this file is being added and is reported
  // under its name.
  EXPECT_FALSE(writer.AddFileW(W(root_ / "rand" / "r.bin").c_str(), u"r.bin"));
  EXPECT_EQ(writer.LastError(), Cabinet::kErrorLimit);
  EXPECT_TRUE(notify_.Logged("Cabinet size limit reached. File: " + (root_ / "rand" / "r.bin").string()));
}

}  // namespace
