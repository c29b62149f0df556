// The backup file: its exact bytes, both forms read back, what damaged and
// hostile files give, and how a save fails without leaving a file.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "backup/databases/DeviceDatabaseImpl.h"
#include "backup/file/BackupFileWrite.h"
#include "backup/file/DeviceDatabaseSerialize.h"
#include "backup/support/BackupImages.h"
#include "cfp/crypto/HmacSha1.h"
#include "cfp/crypto/engine/Tovrix.h"
#include "foundation/digest/Crc.h"
#include "foundation/registry/RegKey.h"
#include "platform/filesystem/FileSecurity.h"
#include "platform/registry/Registry.h"

namespace {

using Bytes = std::vector<uint8_t>;
using backup_test::Append16;
using backup_test::Append32;
using backup_test::Cat;
using backup_test::Hex;
using backup_test::Image;
using backup_test::kHeader;
using backup_test::Protect;
namespace fs = std::filesystem;

Bytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Fills the salt with 01, 02, 03 and so on, which makes protected files repeatable down to the
// byte.
bool FixedSalt(uint8_t* buffer, uint32_t length) {
  for (uint32_t i = 0; i < length; ++i) buffer[i] = static_cast<uint8_t>(i + 1);
  return true;
}
bool NoRandom(uint8_t*, uint32_t) { return false; }

// Fails the n-th write from now with the given error.
int g_writesLeft = -1;
int g_writeError = 0;
size_t FailingWrite(const void* data, size_t size, FILE* file) {
  // Counts down to the failing call and then rests at -1, where writes pass again. Starting from
  // 2, two writes succeed, the third fails, and later ones go through. A new failure therefore has
  // to be armed anew.
  if (g_writesLeft >= 0 && g_writesLeft-- == 0) {
    errno = g_writeError;
    return 0;
  }
  return std::fwrite(data, 1, size, file);
}

// Returns a bare pointer that the callers here pass straight to add_record. Field data is copied
// by its size, without a terminator, so an empty string gives a field of length 0.
DatabaseRecord* Record(uint8_t version, uint16_t handle, uint32_t uid, std::initializer_list<std::pair<uint8_t, std::string>> fields) {
  auto* r = new DatabaseRecord();
  r->version = version;
  r->handle = handle;
  r->unique_id = uid;
  for (const auto& [type, data] : fields) r->add_field(type, data.data(), static_cast<uint32_t>(data.size()), false);
  return r;
}

// Gives a test its own folder, a serializer and a fixed salt. Saves go through Sample, and loads
// through Load, which turns the result into text so that whole collections can be compared as
// strings.
class BackupFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // One folder per test, so that a run in one process sees only its own.
    folder_ = fs::path(getenv("LOADER_HOME")) / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(folder_);
    ASSERT_TRUE(create_device_database_serialize(&serialize_));
    TOVRIX::SetRandomSourceForTesting(FixedSalt);
  }
  // The hooks, the environment variable and the registry value belong to the process or the user,
  // not to the fixture. They are put back even when a test stops at a failed ASSERT.
  void TearDown() override {
    TOVRIX::SetRandomSourceForTesting(nullptr);
    TOVRIX::SetEntryAbsentForTesting("AES_CBC_Encode", false);
    SetBackupWriteFunctionForTesting(nullptr);
    g_writesLeft = -1;
    unsetenv("LOADER_ADMIN_GROUP");
    RegKey settings(win::HKEY_CURRENT_USER, "Software\\Orvanta\\Driftwhale\\Manager\\Settings", true,
                    win::KEY_ALL_ACCESS);
    settings.DeleteValue("EnableAdminVorqAccess");
    // A test that stops while the folder is read-only would otherwise leave it so, and nothing
    // could be created or removed in it.
    fs::permissions(folder_, fs::perms::owner_all);
  }
  std::string Path(const std::string& name) const { return (folder_ / name).string(); }

  // "Tasks" with one record, "Memo" empty, "Mail" with an encoded record
  // and the encodings {01 00 01}.
  managed_object_ptr<IDeviceDatabases> Sample(bool encodings = true) {
    managed_object_ptr<IDeviceDatabases> all;
    create_device_databases(&all);
    managed_object_ptr<IDeviceDatabase> tasks(new DeviceDatabaseImpl("Tasks", 2));
    tasks->add_record(Record(1, 5, 0x01020304, {{3, "ab"}}));
    tasks->add_record(Record(2, 6, 7, {}));
    managed_object_ptr<IDeviceDatabase> memo(new DeviceDatabaseImpl("Memo", 3));
    managed_object_ptr<IDeviceDatabase> mail(new DeviceDatabaseImpl("Mail", 4));
    DatabaseRecord* encoded = Record(1, 9, 9, {{1, "\xC3\xA9t\xC3\xA9"}, {2, ""}});
    encoded->encoded = 1;
    // The encoded record is added before the plain one, so the changed order after a round trip
    // shows that encoded records are written last.
    mail->add_record(encoded);
    mail->add_record(Record(1, 10, 10, {{1, "plain"}}));
    if (encodings) {
      DatabaseEncodingList list;
      // Code 1 appears twice on purpose: the saved list must hold it once, leaving two codes out
      // of three.
      list.codes[0] = 1;
      list.codes[1] = 0;
      list.codes[2] = 1;
      list.count = 3;
      mail->set_encodings(list);
    }
    all->add_database(tasks.get());
    all->add_database(memo.get());
    all->add_database(mail.get());
    return all;
  }

  // Every database as "name: uid/version/handle/encoded[fields] ...".
  static std::string Describe(IDeviceDatabases* all) {
    std::string out;
    for (uint32_t i = 0; i < all->get_count(); ++i) {
      managed_object_ptr<IDeviceDatabase> db;
      all->get_database(i, &db);
      DatabaseEncodingList list;
      // A database with encodings is marked by a star and the number of codes, as in "Mail*2:".
      out += std::string(db->get_name() ? db->get_name() : "") + (db->get_encodings(&list) ? "*" + std::to_string(list.count) : "") + ":";
      managed_object_ptr<IDatabaseRecords> records;
      db->get_records(&records);
      for (DatabaseRecordsIterator it = records->begin(), end = records->end(); it != end; ++it) {
        DatabaseRecord* r = it.current();
        out += " " + std::to_string(r->unique_id) + "/" + std::to_string(r->version) + "/" + std::to_string(r->handle) + "/" +
               std::to_string(r->encoded) + "[";
        for (DatabaseRecordField* f = r->first_field(); f; f = f->next)
          out += std::to_string(f->type) + "=" + std::string(reinterpret_cast<char*>(f->data), static_cast<size_t>(f->length)) + ";";
        out += "]";
      }
      out += "\n";
    }
    return out;
  }

  int32_t Load(const std::string& path, const char* password, std::string* described = nullptr) {
    IDeviceDatabases* out = nullptr;
    const int32_t rc = serialize_->load_database(path.c_str(), &out, password);
    managed_object_ptr<IDeviceDatabases> held(out);
    // Holds in both directions: a load that succeeds must deliver a collection, and one that fails
    // must leave the pointer null.
    EXPECT_EQ(rc == 0, out != nullptr) << "a collection comes with 0 only";
    // On failure the caller's text stays as it was, so a reused string can still hold an earlier
    // result.
    if (described && out) *described = Describe(out);
    return rc;
  }

  fs::path folder_;
  managed_object_ptr<IDeviceDatabaseSerialize> serialize_;
};

TEST_F(BackupFileTest, PlainBytesOfEmptyAndOneRecord) {
  // A null collection is saved like an empty one: 38 bytes of header line, the version and a count
  // of 0, 42 bytes in all.
  ASSERT_EQ(serialize_->save_database(Path("empty").c_str(), nullptr, nullptr), 0);
  Bytes expected(kHeader, kHeader + 38);
  Append16(expected, 2);
  Append16(expected, 0);
  EXPECT_EQ(ReadAll(Path("empty")), expected);

  managed_object_ptr<IDeviceDatabases> all;
  create_device_databases(&all);
  managed_object_ptr<IDeviceDatabase> tasks(new DeviceDatabaseImpl("Tasks", 2));
  tasks->add_record(Record(1, 5, 0x01020304, {{3, "ab"}}));
  all->add_database(tasks.get());
  ASSERT_EQ(serialize_->save_database(Path("tasks").c_str(), all.get(), nullptr), 0);
  Bytes one(kHeader, kHeader + 38);
  // The name length 6 counts the terminator of "Tasks". The record length 0C is 12: 7 for the
  // record header, 3 for the field header and 2 for "ab". With the 38 header bytes this makes 38 +
  // 4 + 8 + 18 = 68.
  const Bytes tail = Hex("02 00 01 00  06 00 54 61 73 6B 73 00  00 00 0C 00 00 00 01 05 00 04 03 02 01 02 00 03 61 62");
  one.insert(one.end(), tail.begin(), tail.end());
  EXPECT_EQ(ReadAll(Path("tasks")), one);
  EXPECT_EQ(one.size(), 68u);
  // The common CRC-32 gives CBF43926 for this string because it inverts the value at the start and
  // the end. This one does not, so the two cannot be swapped.
  EXPECT_EQ(UpdateCrc32(0, "123456789", 9), 0x2DFD2D88u);
}

TEST_F(BackupFileTest, PlainRoundTripWithEncodedRecordsAfterTheBlock) {
  managed_object_ptr<IDeviceDatabases> all = Sample();
  ASSERT_EQ(serialize_->save_database(Path("b").c_str(), all.get(), nullptr), 0);
  const Bytes file = ReadAll(Path("b"));
  // The encodings block, repeated codes removed, before the encoded record.
  const Bytes block = Hex("FF FF 02 00 01 00  02 00 12 00 00 00");
  EXPECT_NE(std::search(file.begin(), file.end(), block.begin(), block.end()), file.end());
  // A record without fields is 7 bytes long.
  const Bytes bare = Hex("00 00 07 00 00 00 02 06 00 07 00 00 00");
  EXPECT_NE(std::search(file.begin(), file.end(), bare.begin(), bare.end()), file.end());

  std::string read;
  ASSERT_EQ(Load(Path("b"), nullptr, &read), 0);
  // 16909060 is 0x01020304. Record 10 now comes before record 9, since the encoded one was written
  // behind the block.
  EXPECT_EQ(read,
            "Tasks: 16909060/1/5/0[3=ab;] 7/2/6/0[]\n"
            "Memo:\n"
            "Mail*2: 10/1/10/0[1=plain;] 9/1/9/1[1=\xC3\xA9t\xC3\xA9;2=;]\n");
  EXPECT_EQ(serialize_->last_load_warning().kind, BackupLoadWarning::Kind::None);

  // No list anywhere: the encoded record goes with the others, not lost.
  ASSERT_EQ(serialize_->save_database(Path("nolist").c_str(), Sample(false).get(), nullptr), 0);
  ASSERT_EQ(Load(Path("nolist"), nullptr, &read), 0);
  // Without a list there is no block to write it behind, so record 9 keeps its first place and
  // reads back with its encoded flag at 0.
  EXPECT_EQ(read.substr(read.find("Mail")), "Mail: 9/1/9/0[1=\xC3\xA9t\xC3\xA9;2=;] 10/1/10/0[1=plain;]\n");
}

TEST_F(BackupFileTest, ProtectedBytesAndPasswords) {
  ASSERT_EQ(serialize_->save_database(Path("p").c_str(), nullptr, "secret"), 0);
  const Bytes file = ReadAll(Path("p"));
  // 49 bytes of header line, 4 of salt length, 8 of salt and 64 of body. The body holds 8 bytes of
  // check value and length, the 42-byte empty image and 14 bytes of fill.
  ASSERT_EQ(file.size(), 125u);
  EXPECT_EQ(std::string(file.begin(), file.begin() + 49), "Corvanthessilaine Backup/Restore File Encryption\n");
  EXPECT_EQ(Bytes(file.begin() + 49, file.begin() + 61), Hex("08 00 00 00 01 02 03 04 05 06 07 08"));
  // These bytes depend on the password, the fixed salt, the key derivation and the block layout
  // together. A change to one of them breaks the reading of files saved earlier.
  EXPECT_EQ(Bytes(file.begin() + 61, file.end()),
            Hex("da280005f12f95afb9b4f6a3f2824674 f7845883ce1bf17471a7b0da535de104 "
                "251d2d125592a6f2fcc12c3d0f4a304e e725051307af02a0092f1c80c5f80064"));

  // OpenSSL as the other side: the check value, the length, the image and
  // the fill.
  uint8_t key[32];
  // The salt lies at offset 53, behind the header line and its length field. The key is derived in
  // one iteration and is 32 bytes long, as AES-256 needs.
  QOR_CFP::Pbkdf2HmacSha1("secret", 6, file.data() + 53, 8, 1, key, 32);
  const uint8_t iv[16] = {};
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_DecryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key, iv);
  // With padding off, OpenSSL hands out all 64 bytes in the single update and leaves the fill in
  // place to be checked. With it on, the last block would be held back for the final call.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  Bytes plain(64);
  int n = 0;
  EVP_DecryptUpdate(ctx, plain.data(), &n, file.data() + 61, 64);
  EVP_CIPHER_CTX_free(ctx);
  // The first four bytes are the check value. The next four are the image length, low byte first:
  // 2A is 42.
  EXPECT_EQ(Bytes(plain.begin(), plain.begin() + 8), Hex("d4 89 b5 28 2a 00 00 00"));
  EXPECT_EQ(std::string(plain.begin() + 8, plain.begin() + 46), kHeader);
  EXPECT_EQ(Bytes(plain.begin() + 50, plain.end()), Bytes(14, 0x0e));

  // A missing password and a wrong one have different codes, 15 and 16. An empty string counts as
  // a password that was given, so it gives 16 here.
  EXPECT_EQ(Load(Path("p"), nullptr), 15);
  EXPECT_EQ(Load(Path("p"), "wrong"), 16);
  EXPECT_EQ(Load(Path("p"), ""), 16);
  EXPECT_EQ(Load(Path("p"), "secret"), 0);

  // An empty password still protects the file; only null asks for the plain form.
  ASSERT_EQ(serialize_->save_database(Path("q").c_str(), Sample().get(), ""), 0);
  EXPECT_EQ(Load(Path("q"), nullptr), 15);
  std::string read;
  EXPECT_EQ(Load(Path("q"), "", &read), 0);
  ASSERT_EQ(serialize_->save_database(Path("plain").c_str(), Sample().get(), nullptr), 0);
  std::string plainRead;
  // A password given for a plain file is not used, and both forms must deliver the same
  // collection.
  ASSERT_EQ(Load(Path("plain"), "ignored", &plainRead), 0);
  EXPECT_EQ(read, plainRead);
}

TEST_F(BackupFileTest, DamagedFilesGiveTheirCodes) {
  // Nine bytes leave two after the record header, fewer than the three a field header takes.
  const Bytes record = Hex("00 00 09 00 00 00 01 05 00 04 03 02 01 00 00");  // index 0, 9 bytes, bad field header
  Bytes badHeader = Image(2, {"A"});
  badHeader[0] = 'c';
  Bytes longName = Image(2, {});
  // The image has no names, so its count at offset 40, behind the 38 header bytes and the version,
  // is raised to 1 by hand before the overlong name is added.
  longName[40] = 1;
  Append16(longName, 33);
  longName.insert(longName.end(), 33, 'n');
  Bytes cutNames = Image(2, {"Abc"});
  cutNames.resize(cutNames.size() - 2);
  struct Case {
    const char* what;
    Bytes image;
    int32_t plain;
    // Read only for cases that load with 0, which is why the failing ones leave it empty.
    BackupLoadWarning::Kind warning;
  } cases[] = {
      {"header line", badHeader, 17, {}},
      {"version", Image(3, {"A"}), 17, {}},
      {"name length 33", longName, 17, {}},
      {"encodings 17", Image(2, {"A"}, Cat(Hex("FF FF 11 00"), Bytes(17, 1))), 17, {}},
      {"index equal to count", Image(2, {"A"}, Hex("01 00 07 00 00 00 01 05 00 04 03 02 01")), 17, {}},
      {"negative index", Image(2, {"A"}, Hex("FE FF 07 00 00 00 01 05 00 04 03 02 01")), 17, {}},
      {"cut names", cutNames, 17, {}},
      {"cut record", Image(2, {"A"}, Hex("00 00 20 00 00 00 01 05 00")), 0, BackupLoadWarning::Kind::CutBlock},
      {"huge record length", Image(2, {"A"}, Hex("00 00 FF FF FF FF 01")), 0, BackupLoadWarning::Kind::CutBlock},
      {"cut index", Image(2, {"A"}, Hex("00")), 0, BackupLoadWarning::Kind::CutBlock},
      {"unreadable record kept", Image(2, {"A"}, record), 0, BackupLoadWarning::Kind::UnreadableRecords},
  };
  // Faults in the header, the names or a block's index or code count refuse the whole file with
  // 17. A block that ends too early only ends the reading: the load gives 0 and sets a warning,
  // even for a length of FFFFFFFF.
  for (const Case& c : cases) {
    WriteAll(Path("d"), c.image);
    std::string read;
    EXPECT_EQ(Load(Path("d"), nullptr, &read), c.plain) << c.what;
    if (c.plain == 0) {
      EXPECT_EQ(serialize_->last_load_warning().kind, c.warning) << c.what;
    }
    // The same image inside a protected file, with its check value good.
    WriteAll(Path("d"), Protect(c.image, "pw"));
    const int32_t inside = Load(Path("d"), "pw");
    // Inside a protected file these three give 16, the code of a wrong password, while the others
    // keep their plain result. The choice goes by the case's text, so renaming a case here changes
    // what is expected of it.
    const bool headerCase = std::string(c.what) == "header line" || std::string(c.what) == "version" ||
                            std::string(c.what) == "cut names";
    EXPECT_EQ(inside, headerCase ? 16 : c.plain) << "protected " << c.what;
    if (c.plain == 0) {
      EXPECT_EQ(serialize_->last_load_warning().kind, c.warning) << c.what;
    }
  }
  std::string read;
  WriteAll(Path("d"), Image(2, {"A"}, record));
  ASSERT_EQ(Load(Path("d"), nullptr, &read), 0);
  EXPECT_EQ(read, "A: 16909060/1/5/0[]\n");  // header values kept, broken field left out
  EXPECT_EQ(serialize_->last_load_warning().unreadable_records, 1u);

  // The damaged copies rely on the layout: salt length at 49, salt at 53, body from 61.
  const Bytes good = Protect(Image(2, {"A"}), "pw");
  Bytes noSalt(good.begin(), good.begin() + 49);
  Append32(noSalt, 0);
  Bytes saltPast(good.begin(), good.begin() + 49);
  // Announces 1000 bytes of salt but supplies 20, so the length must be checked against the file
  // before the salt is read.
  Append32(saltPast, 1000);
  saltPast.insert(saltPast.end(), 20, 1);
  Bytes ragged = good;
  // One byte less leaves a body that is no multiple of the 16-byte cipher block.
  ragged.pop_back();
  Bytes bodyless(good.begin(), good.begin() + 61);
  Bytes flipped = good;
  flipped[70] ^= 0x10;
  struct Protected {
    const char* what;
    Bytes file;
    int32_t result;
  } protectedCases[] = {
      {"salt length 0", noSalt, 17},        {"salt past the end", saltPast, 17},
      {"not whole blocks", ragged, 16},     {"no body", bodyless, 16},
      {"one cipher byte flipped", flipped, 16}, {"check value wrong", Protect(Image(2, {"A"}), "pw", false), 16},
  };
  for (const Protected& c : protectedCases) {
    WriteAll(Path("e"), c.file);
    EXPECT_EQ(Load(Path("e"), "pw"), c.result) << c.what;
  }
  EXPECT_EQ(Load(Path("missing"), nullptr), 17);
}

TEST_F(BackupFileTest, EveryCutOfASmallFileReadsSafely) {
  ASSERT_EQ(serialize_->save_database(Path("full").c_str(), Sample().get(), nullptr), 0);
  const Bytes full = ReadAll(Path("full"));
  // The fixed part is 42 bytes and the three names take 8 + 7 + 7 with their length fields, 64 in
  // all. A file cut before that gives 17; from there on only records can be missing, and the load
  // gives 0.
  const size_t names = 42 + (2 + 6) + (2 + 5) + (2 + 5);
  for (size_t length = 0; length < full.size(); ++length) {
    WriteAll(Path("cut"), Bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(length)));
    std::string read;
    const int32_t rc = Load(Path("cut"), nullptr, &read);
    EXPECT_EQ(rc, length < names ? 17 : 0) << length;
  }
  ASSERT_EQ(serialize_->save_database(Path("pfull").c_str(), Sample().get(), "pw"), 0);
  const Bytes pfull = ReadAll(Path("pfull"));
  for (size_t at = 0; at < pfull.size(); ++at) {
    Bytes damaged = pfull;
    damaged[at] ^= 0x01;
    WriteAll(Path("flip"), damaged);
    const int32_t rc = Load(Path("flip"), "pw");
    // The header turns it into a damaged plain file; the salt, the body or
    // its check value into a wrong password.
    if (at >= 49 && at < 53)
      EXPECT_TRUE(rc == 16 || rc == 17) << at;
    else
      EXPECT_EQ(rc, at < 49 ? 17 : 16) << at;
  }
}

TEST_F(BackupFileTest, FailedSavesLeaveNoFile) {
  SetBackupWriteFunctionForTesting(FailingWrite);
  struct Case {
    const char* what;
    // Counts the writes that succeed first. In a protected save write 0 is the header line, 1 the
    // salt part and 2 the body.
    int failAt;
    int error;
    const char* password;
    // A full disk is told apart as 14, and other write errors give 17. The body of a protected
    // file is the exception: there a full disk gives 17 as well.
    int32_t result;
  } cases[] = {
      {"ENOSPC at the header", 0, ENOSPC, nullptr, 14},
      {"ENOSPC in plain records", 2, ENOSPC, nullptr, 14},
      {"EIO in plain records", 2, EIO, nullptr, 17},
      {"ENOSPC at the protected header", 0, ENOSPC, "pw", 14},
      {"ENOSPC at the salt", 1, ENOSPC, "pw", 14},
      {"ENOSPC in the body", 2, ENOSPC, "pw", 17},
  };
  // An older file under the target name must survive a failed save unchanged, so the loop tries
  // both a free name and a taken one.
  WriteAll(Path("kept"), Bytes{'o', 'l', 'd'});
  for (const Case& c : cases) {
    g_writesLeft = c.failAt;
    g_writeError = c.error;
    EXPECT_EQ(serialize_->save_database(Path("new").c_str(), Sample().get(), c.password), c.result) << c.what;
    EXPECT_FALSE(fs::exists(Path("new"))) << c.what;
    // The first save used up the countdown, so it is armed again; otherwise this save would
    // succeed and replace the old file.
    g_writesLeft = c.failAt;
    serialize_->save_database(Path("kept").c_str(), Sample().get(), c.password);
    EXPECT_EQ(ReadAll(Path("kept")), (Bytes{'o', 'l', 'd'})) << c.what;
  }
  g_writesLeft = -1;
  TOVRIX::SetEntryAbsentForTesting("AES_CBC_Encode", true);
  EXPECT_EQ(serialize_->save_database(Path("new").c_str(), Sample().get(), "pw"), 17);
  TOVRIX::SetEntryAbsentForTesting("AES_CBC_Encode", false);
  TOVRIX::SetRandomSourceForTesting(NoRandom);
  EXPECT_EQ(serialize_->save_database(Path("new").c_str(), Sample().get(), "pw"), 17);
  EXPECT_FALSE(fs::exists(Path("new")));
  // Nothing else was left beside them either.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 1);

  // Root is not held back by permission bits, so the save would succeed and the check would mean
  // nothing.
  if (geteuid() != 0) {
    fs::permissions(folder_, fs::perms::owner_read | fs::perms::owner_exec);
    TOVRIX::SetRandomSourceForTesting(FixedSalt);
    EXPECT_EQ(serialize_->save_database(Path("new").c_str(), Sample().get(), nullptr), 17);
    fs::permissions(folder_, fs::perms::owner_all);
    EXPECT_FALSE(fs::exists(Path("new")));
  }
}

TEST_F(BackupFileTest, CreatedPrivatelyWhateverThePathHolds) {
  // The mode must be 0600 under an open mask as well as the usual one, so the saving code cannot
  // lean on the mask to keep others out.
  for (mode_t mask : {mode_t{0}, mode_t{022}}) {
    const mode_t old = umask(mask);
    ASSERT_EQ(serialize_->save_database(Path("u").c_str(), Sample().get(), nullptr), 0);
    // The mask applies to the whole process and is put back before anything else creates a file.
    umask(old);
    struct stat st {};
    ASSERT_EQ(stat(Path("u").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << mask;
    fs::remove(Path("u"));
  }

  // A link there is replaced, never followed.
  WriteAll(Path("target"), Bytes{'k'});
  ASSERT_EQ(symlink(Path("target").c_str(), Path("link").c_str()), 0);
  ASSERT_EQ(serialize_->save_database(Path("link").c_str(), nullptr, nullptr), 0);
  struct stat st {};
  // lstat looks at the name itself where stat would follow a link, so a regular file here means
  // that the link is gone.
  ASSERT_EQ(lstat(Path("link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(ReadAll(Path("target")), Bytes{'k'});

  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
  // A pipe is neither written nor replaced. Loading from it must also return with 17, since an
  // ordinary open for reading would wait for a writer.
  EXPECT_EQ(serialize_->save_database(Path("fifo").c_str(), nullptr, nullptr), 17);
  ASSERT_EQ(lstat(Path("fifo").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(Load(Path("fifo"), nullptr), 17);

  // Admitted by the user's setting, the administrators' group gets its entry.
  setenv("LOADER_ADMIN_GROUP", "4711", 1);
  // The group alone is not enough: while the user's setting is absent, the file gets no extra
  // entry.
  ASSERT_EQ(serialize_->save_database(Path("owner").c_str(), nullptr, nullptr), 0);
  EXPECT_TRUE(platform::ReadAccessEntries(Path("owner")).empty());
  {
    // The key is closed at the end of this block, before the next save looks at the setting.
    RegKey settings(win::HKEY_CURRENT_USER, "Software\\Orvanta\\Driftwhale\\Manager\\Settings", true,
                    win::KEY_ALL_ACCESS);
    ASSERT_TRUE(settings.SetDWORD("EnableAdminVorqAccess", 1));
  }
  ASSERT_EQ(serialize_->save_database(Path("admitted").c_str(), nullptr, "pw"), 0);
  const auto entries = platform::ReadAccessEntries(Path("admitted"));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].kind, win::FileAccessEntry::Kind::Group);
  EXPECT_EQ(entries[0].id, 4711u);
}

}  // namespace
