/*
 * Runs the policy manager against files, registry keys and a connector library whose answers come
 * from a JSON state. Each test first puts its sources in place, then calls Initialize and Reload,
 * and reads the rules after that. The main manager takes the server's desktop policy set, else the
 * set cached in the data folder, else the local file, while the manager from GetFilePolicyManager
 * keeps to the local file. The fixture gives each test its own folder and clears the test's
 * registry branch, since both would outlive a manager object.
 */
#include "servicebooks/policy/PolicyManager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/files/PathHelpers.h"
#include "foundation/registry/RegKey.h"
#include "foundation/streams/ByteStream.h"
#include "logging/debuglog/DebugLog.h"
#include "logging/debuglog/DebugLogNotify.h"
#include "logging/debuglog/DebugLogger.h"
#include "servicebooks/policy/Pc1Cipher.h"
#include "servicebooks/support/PostwickFakeLoader.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

constexpr char kRoot[] = "Software\\Orvanta\\Driftwhale\\PolicyTest";
constexpr char kPolicyKey[] = "Software\\Orvanta\\Driftwhale\\PolicyTest\\Policy Manager";
constexpr char kKey[] = "0123456789abcdef";

// Collects log lines for as long as it lives. The logger holds a bare pointer to it, so the
// destructor takes that pointer back before the object goes. OnLine and the readers share lines_
// under lock_, so a line may arrive from another thread.
class LogLines : public DebugLineNotify {
 public:
  LogLines() {
    DebugLogSetLevel(7);
    DebugLogSetLineNotify(this);
  }
  ~LogLines() override { DebugLogger::Instance()->SetLineNotify(nullptr); }
  void OnLine(const qor::QORString& text) override {
    std::string line;
    // Characters from 0x80 up become '?', which keeps the collected lines plain ASCII for the
    // searches; a null text gives an empty line.
    for (const WCHAR* p = text.WideText(); p && *p; ++p) line += static_cast<char>(*p < 0x80 ? *p : '?');
    std::lock_guard<std::mutex> guard(lock_);
    lines_.push_back(line);
  }
  bool Has(const std::string& part) {
    std::lock_guard<std::mutex> guard(lock_);
    return std::any_of(lines_.begin(), lines_.end(),
                       [&](const std::string& line) { return line.find(part) != std::string::npos; });
  }
  // Returns a copy, so that callers can loop over it without holding the lock.
  std::vector<std::string> All() {
    std::lock_guard<std::mutex> guard(lock_);
    return lines_;
  }

 private:
  std::mutex lock_;
  std::vector<std::string> lines_;
};

// The key must have at least 16 characters, as that many are copied without a check. A new cipher
// for each call makes every text start at the beginning of the key stream.
Bytes Encipher(const std::string& text, const char* key = kKey) {
  uint8_t keyBytes[16];
  std::copy(key, key + 16, keyBytes);
  Bytes bytes(text.begin(), text.end());
  Pc1Cipher cipher(keyBytes);
  cipher.Encipher(bytes.data(), bytes.size());
  return bytes;
}

void WriteFile(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A failed ASSERT leaves just this helper; the calling test is marked as failed but goes on.
void SetString(HKEY root, const char* path, const char* name, const std::string& value) {
  RegKey key(root, path, true, win::KEY_ALL_ACCESS);
  ASSERT_NE(key.Handle(), nullptr);
  ASSERT_TRUE(key.SetString(name, value));
}

// Gives two uppercase digits for each byte, so 0xD5 becomes "D5".
std::string Hex(const Bytes& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  for (uint8_t byte : bytes) {
    text += digits[byte >> 4];
    text += digits[byte & 0xF];
  }
  return text;
}

// A device with a fixed PIN, for the time stamp tests, where the PIN selects the registry key.
class Device : public PolicyDevice {
 public:
  explicit Device(uint32_t pin) : pin_(pin) {}
  uint32_t GetDevicePin() const override { return pin_; }

 private:
  uint32_t pin_;
};

// Each test gets a data folder, a program folder and clean policy keys.
class PolicyManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* home = getenv("LOADER_HOME");
    ASSERT_NE(home, nullptr);
    // The counter is static and so goes on from test to test, giving policy-0, policy-1 and so on.
    folder_ = fs::path(home) / ("policy-" + std::to_string(counter_++));
    fs::create_directories(folder_ / "data");
    fs::create_directories(folder_ / "program");
    // This setting is static and outlasts the fixture, which is why TearDown sets it again.
    CPolicyManager::SetProgramFolderForTesting((folder_ / "program").string());
    // The manager looks for its values under both roots, so a key left by an earlier test in
    // either one could change the result.
    for (HKEY root : {win::HKEY_LOCAL_MACHINE, win::HKEY_CURRENT_USER}) {
      RegKey parent(root, "Software\\Orvanta\\Driftwhale", true, win::KEY_ALL_ACCESS);
      parent.DeleteKeyTree("PolicyTest");
    }
  }
  void TearDown() override {
    CPolicyManager::SetProgramFolderForTesting("");
    std::error_code ignored;
    // The overload with an error code does not throw, so a failing cleanup does not spoil the
    // test's result.
    fs::remove_all(folder_, ignored);
  }

  std::string Data() const { return (folder_ / "data").string(); }
  fs::path SetFile() const { return folder_ / "data" / "DesktopPolicySet.bin"; }

  // A local file with the text, named by HKLM "Path", and the key.
  void LocalFile(const std::string& text) {
    const fs::path path = folder_ / "local.bin";
    // The file is enciphered with the same key that goes into the registry below, so the manager
    // can read it.
    WriteFile(path, Encipher(text));
    SetString(win::HKEY_LOCAL_MACHINE, kPolicyKey, "Path", path.string());
    SetString(win::HKEY_LOCAL_MACHINE, kPolicyKey, kPolicyFileKeyValue, kKey);
  }

  static int counter_;
  fs::path folder_;
};
int PolicyManagerTest::counter_ = 0;

std::string Value(CPolicyManager& manager, const char* name) {
  char buffer[256];
  return manager.GetString(nullptr, name, buffer, sizeof buffer) ? buffer : "<none>";
}

TEST_F(PolicyManagerTest, LocalTextFileRules) {
  LocalFile("Limit {Mail} = 5\nA=1\\\n2\n;x=1\n[S]\n=5\nTimeStamp=T1\n");
  CPolicyManager manager;
  manager.Initialize(nullptr, Data().c_str(), kRoot);
  manager.Reload();
  ASSERT_TRUE(manager.IsLoaded());
  // Without a server or a cached set, both hold the local file.
  for (CPolicyManager* m : {&manager, manager.GetFilePolicyManager()}) {
    ASSERT_NE(m, nullptr);
    const PolicyRuleList rules = m->Rules();
    // The three are Limit, A and TimeStamp. The comment line, the section header and the line
    // without a name add no rule.
    ASSERT_EQ(rules.size(), 3u);
    EXPECT_EQ(rules[0].name, "Limit");
    EXPECT_EQ(rules[0].group, "Mail");
    EXPECT_EQ(rules[0].value, "5");
    // A backslash at the end of a line joins the next line to the value, with CR LF in its place.
    EXPECT_EQ(Value(*m, "A"), "1\r\n2");
    EXPECT_EQ(m->TimeStamp(), "T1");
    EXPECT_FALSE(m->LocalFileMissing());
    EXPECT_FALSE(m->HasDesktopPolicySet());
  }
}

TEST_F(PolicyManagerTest, LocalFilePathKeyAndFallbacks) {
  LocalFile("Where=machine\n");
  const fs::path userFile = folder_ / "user.bin";
  WriteFile(userFile, Encipher("Where=user\n"));
  SetString(win::HKEY_CURRENT_USER, kPolicyKey, "Path", userFile.string());
  CPolicyManager manager;
  manager.Initialize(nullptr, Data().c_str(), kRoot);
  manager.Reload();
  // Both roots name a readable file here, and the one from HKLM wins.
  EXPECT_EQ(Value(*manager.GetFilePolicyManager(), "Where"), "machine");

  // HKCU when HKLM names none.
  SetString(win::HKEY_LOCAL_MACHINE, kPolicyKey, "Path", "");
  manager.Reload();
  EXPECT_EQ(Value(*manager.GetFilePolicyManager(), "Where"), "user");

  // A missing file: "policy.bin" of the program folder.
  SetString(win::HKEY_CURRENT_USER, kPolicyKey, "Path", (folder_ / "missing.bin").string());
  WriteFile(folder_ / "program" / "policy.bin", Encipher("Where=program\n"));
  manager.Reload();
  EXPECT_EQ(Value(*manager.GetFilePolicyManager(), "Where"), "program");
  // The flag speaks of the file that was named, so it is set although the fallback file was
  // loaded.
  EXPECT_TRUE(manager.GetFilePolicyManager()->LocalFileMissing());
  EXPECT_TRUE(manager.GetFilePolicyManager()->IsLoaded());

  // A pipe named there is passed over, not waited on.
  ASSERT_EQ(mkfifo((folder_ / "pipe").c_str(), 0600), 0);
  SetString(win::HKEY_CURRENT_USER, kPolicyKey, "Path", (folder_ / "pipe").string());
  manager.Reload();
  EXPECT_EQ(Value(*manager.GetFilePolicyManager(), "Where"), "program");

  // Neither file: not loaded, nothing read.
  fs::remove(folder_ / "program" / "policy.bin");
  manager.Reload();
  EXPECT_FALSE(manager.GetFilePolicyManager()->IsLoaded());
  EXPECT_TRUE(manager.GetFilePolicyManager()->Rules().empty());

  // A file over 1 MiB is not read.
  WriteFile(folder_ / "program" / "policy.bin", Encipher("Where=big\n" + std::string(1024 * 1024, ';')));
  // The file is 10 bytes over 1 MiB and starts with a valid rule, so it is turned down for its
  // size and not for its content.
  manager.Reload();
  EXPECT_FALSE(manager.GetFilePolicyManager()->IsLoaded());
}

TEST_F(PolicyManagerTest, KeyMustBeConfiguredAndRight) {
  LocalFile("Where=machine\n");
  // Five characters cannot fill the 16-byte key, and the manager treats such a value like a
  // missing one.
  SetString(win::HKEY_LOCAL_MACHINE, kPolicyKey, kPolicyFileKeyValue, "short");
  {
    LogLines log;
    CPolicyManager manager;
    manager.Initialize(nullptr, Data().c_str(), kRoot);
    manager.Reload();
    EXPECT_FALSE(manager.GetFilePolicyManager()->IsLoaded());
    EXPECT_TRUE(manager.GetFilePolicyManager()->Rules().empty());
    EXPECT_TRUE(log.Has("Policy file key not configured; local policy file not read"));
    for (const auto& line : log.All()) EXPECT_EQ(line.find("0123456789abcdef"), std::string::npos);
  }
  // A key from HKCU serves too; a wrong key reads noise, not the rules.
  RegKey(win::HKEY_LOCAL_MACHINE, kPolicyKey, false, win::KEY_ALL_ACCESS).DeleteValue(kPolicyFileKeyValue);
  // The file is still enciphered with kKey. This key also has 16 characters, so it passes the
  // length check and the reading itself goes wrong.
  SetString(win::HKEY_CURRENT_USER, kPolicyKey, kPolicyFileKeyValue, "fedcba9876543210");
  CPolicyManager manager;
  manager.Initialize(nullptr, Data().c_str(), kRoot);
  manager.Reload();
  EXPECT_EQ(Value(*manager.GetFilePolicyManager(), "Where"), "<none>");
}

TEST_F(PolicyManagerTest, TypedLookups) {
  LocalFile(
      "B1=TRUE\nB2=0.0\nB3=2\nB4=FALSE\nI=12abc\nI2=-7.9\nY=300\nS=abcdef\nAutoBackupEnabled=true\n"
      "Dup=first\nDup=second\n");
  CPolicyManager manager;
  manager.Initialize(nullptr, Data().c_str(), kRoot);
  manager.Reload();
  const std::pair<const char*, bool> bools[] = {{"B1", true}, {"B2", false}, {"B3", true}, {"B4", false}};
  for (const auto& [name, expected] : bools) {
    // Starts as the opposite of the expected result, so a call that returns true without writing
    // the value fails the test.
    bool value = !expected;
    ASSERT_TRUE(manager.GetBool("any", name, &value)) << name;
    EXPECT_EQ(value, expected) << name;
  }
  int32_t number = 0;
  ASSERT_TRUE(manager.GetInt(nullptr, "I", &number));
  // Reading stops at the first character that does not belong to the number: "12abc" gives 12, and
  // "-7.9" below gives -7, not -8.
  EXPECT_EQ(number, 12);
  ASSERT_TRUE(manager.GetInt(nullptr, "I2", &number));
  EXPECT_EQ(number, -7);
  uint8_t byte = 0;
  ASSERT_TRUE(manager.GetByte(nullptr, "Y", &byte));
  // Only the low byte is kept: 300 - 256 = 44.
  EXPECT_EQ(byte, 44);

  char small[4] = {'x', 'x', 'x', 'x'};
  // "abcdef" needs 7 bytes with its terminator. The 4-byte buffer gets the first three characters
  // and a terminator, and the false result reports the cut.
  EXPECT_FALSE(manager.GetString(nullptr, "S", small, sizeof small));
  EXPECT_STREQ(small, "abc");
  EXPECT_EQ(Value(manager, "Dup"), "first");
  char group[4];
  ASSERT_TRUE(manager.GetGroup(nullptr, "S", group, sizeof group));
  // A rule without braces belongs to the group "Default". It is cut to fit like a value, but
  // GetGroup still returns true.
  EXPECT_STREQ(group, "Def");

  bool flag = false;
  EXPECT_TRUE(manager.GetBool(nullptr, "AutoBackupEnabled", &flag));
  // Rule names are compared with regard to case.
  EXPECT_FALSE(manager.GetBool(nullptr, "autobackupenabled", &flag));
  EXPECT_FALSE(manager.GetInt(nullptr, "missing", &number));
  EXPECT_EQ(manager.GetValueLength(nullptr, "missing"), 0);
  // The length leaves out the terminator. A missing rule gives 0 above.
  EXPECT_EQ(manager.GetValueLength(nullptr, "S"), 6);
  EXPECT_FALSE(manager.ReservedAlwaysFalse());
}

// The seven bytes of desktop data become the rules of the server's set, and they are also what
// follows the header in the cached file.
constexpr char kPolicyState[] =
    R"({"configuration": {"itPolicy": {"name": "P", "number": 7, "deviceData": "%DEVICE%",
        "desktopData": "56010157020064"}}})";

// Fills in 200 device bytes of 0xD5, a pattern that is easy to find again in packets and logs. The
// name goes into the JSON unescaped, so it must not hold quotes or backslashes.
std::string PolicyState(const std::string& name = "P") {
  std::string state = kPolicyState;
  state.replace(state.find("%DEVICE%"), 8, Hex(Bytes(200, 0xD5)));
  state.replace(state.find("\"P\""), 3, "\"" + name + "\"");
  return state;
}

TEST_F(PolicyManagerTest, PolicyFromTheServer) {
  LocalFile("Local=1\n");
  LogLines log;
  servicebooks_test::PostwickFakeLoader fake(POSTWICK_FAKE_MAPI_DIR, "PostwickMAPI.dll", PolicyState());
  ASSERT_NE(fake.connector(), nullptr);
  CPolicyManager manager;
  manager.Initialize(fake.connector(), Data().c_str(), kRoot);
  manager.Reload();
  ASSERT_TRUE(manager.IsLoaded());
  EXPECT_STREQ(manager.GetPolicyName(), "P");
  EXPECT_EQ(Value(manager, "AutoBackupEnabled"), "true");
  EXPECT_EQ(Value(manager, "AutoBackupFrequency"), "100");
  // The server's set replaces the local rules in the main manager; they stay readable through the
  // file manager.
  EXPECT_EQ(Value(manager, "Local"), "<none>");
  EXPECT_EQ(Value(*manager.GetFilePolicyManager(), "Local"), "1");

  const Bytes file = ReadFile(SetFile());
  ASSERT_EQ(file.size(), 40u + 7);
  // The header starts with its own size, 0x28 = 40, holds the policy number 7 in bytes 4 to 7 with
  // the low byte first, and has the name from byte 8.
  EXPECT_EQ(Bytes(file.begin(), file.begin() + 10), (Bytes{0x28, 0, 1, 0, 7, 0, 0, 0, 'P', 0}));
  EXPECT_EQ(fs::status(SetFile()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  uint32_t length = 0, number = 0;
  // A null buffer asks for the size alone: 203 is three leading bytes and the 200 device bytes.
  manager.GetDevicePolicyPacket(nullptr, 0, &length, &number);
  EXPECT_EQ(length, 203u);
  EXPECT_EQ(number, 7u);
  Bytes packet(203, 0);
  // One byte too few, so the call reports length 0 instead of a cut packet.
  manager.GetDevicePolicyPacket(packet.data(), 202, &length, &number);
  EXPECT_EQ(length, 0u);
  manager.GetDevicePolicyPacket(packet.data(), 203, &length, &number);
  ASSERT_EQ(length, 203u);
  EXPECT_EQ(Bytes(packet.begin(), packet.begin() + 4), (Bytes{0x81, 0x49, 0x20, 0xD5}));

  ByteStream stream;
  ASSERT_TRUE(BuildPolicyStream(packet.data(), length, number, &stream));
  // Eight bytes go ahead of the packet, and bytes 2 to 5 of them hold the policy number with the
  // high byte first.
  ASSERT_EQ(stream.Length(), 8 + 203);
  EXPECT_EQ(Bytes(stream.Data(), stream.Data() + 11), (Bytes{4, 0x10, 0, 0, 0, 7, 3, 0, 0x81, 0x49, 0x20}));
  EXPECT_FALSE(BuildPolicyStream(packet.data(), length, number, nullptr));

  // The buffer's size comes in the length: a small buffer gets nothing.
  Bytes copy(202, 0xEE);
  uint8_t numberBytes[4] = {};
  uint32_t size = 202;
  manager.CopyDevicePolicyPacket(copy.data(), &size, numberBytes);
  EXPECT_EQ(size, 0u);
  // The 0xEE filling shows that not even a part of the packet was written.
  EXPECT_EQ(copy, Bytes(202, 0xEE));
  copy.resize(203);
  size = 203;
  manager.CopyDevicePolicyPacket(copy.data(), &size, numberBytes);
  EXPECT_EQ(size, 203u);
  EXPECT_EQ(copy, packet);
  EXPECT_EQ(Bytes(numberBytes, numberBytes + 4), (Bytes{0, 0, 0, 7}));

  // Neither the device part nor the key reaches the log.
  for (const auto& line : log.All()) {
    // A hex dump of any two neighbouring device bytes would contain this text.
    EXPECT_EQ(line.find("D5D5"), std::string::npos) << line;
    EXPECT_EQ(line.find(kKey), std::string::npos) << line;
  }
  // The session was closed again on the calling thread.
  const std::string journal = fake.Journal();
  EXPECT_NE(journal.find("Connector.Logoff"), std::string::npos);
  EXPECT_NE(journal.find("Connector.UninitializeThread"), std::string::npos);
}

TEST_F(PolicyManagerTest, LongNameIsCutInTheFile) {
  servicebooks_test::PostwickFakeLoader fake(POSTWICK_FAKE_MAPI_DIR, "PostwickMAPI.dll",
                                             PolicyState(std::string(40, 'N')));
  CPolicyManager manager;
  manager.Initialize(fake.connector(), Data().c_str(), kRoot);
  manager.Reload();
  const Bytes file = ReadFile(SetFile());
  ASSERT_GE(file.size(), 40u);
  // The name field takes bytes 8 to 39. Of the 40 letters 31 are kept, so that the field still
  // ends with a terminator.
  EXPECT_EQ(std::string(file.begin() + 8, file.begin() + 40), std::string(31, 'N') + '\0');
}

TEST_F(PolicyManagerTest, CachedFileWhenTheServerFails) {
  LocalFile("Local=1\n");
  {
    // Connector and manager end with this block, so the file is all that the second half can take
    // the policy from.
    servicebooks_test::PostwickFakeLoader fake(POSTWICK_FAKE_MAPI_DIR, "PostwickMAPI.dll", PolicyState());
    CPolicyManager manager;
    manager.Initialize(fake.connector(), Data().c_str(), kRoot);
    manager.Reload();
    ASSERT_TRUE(fs::exists(SetFile()));
  }
  servicebooks_test::PostwickFakeLoader fake(POSTWICK_FAKE_MAPI_DIR, "PostwickMAPI.dll", R"({"logonResult": 2})");
  CPolicyManager manager;
  manager.Initialize(fake.connector(), Data().c_str(), kRoot);
  manager.Reload();
  EXPECT_TRUE(manager.IsLoaded());
  EXPECT_TRUE(manager.HasDesktopPolicySet());
  EXPECT_STREQ(manager.GetPolicyName(), "P");
  EXPECT_EQ(Value(manager, "AutoBackupFrequency"), "100");
  EXPECT_EQ(Value(manager, "Local"), "<none>");
  // Starts at 1, so that the 0 checked below must have been written by the call.
  uint32_t length = 1, number = 0;
  manager.GetDevicePolicyPacket(nullptr, 0, &length, &number);
  EXPECT_EQ(length, 0u);  // the file holds no device part

  // A header of another size is unreadable: the local file is used.
  for (uint8_t header : {41, 8}) {
    // Byte 0 is the low byte of the header size, 40 in a good file; one value above and one below
    // it are tried. The second round reads the file changed by the first and overwrites the same
    // byte.
    Bytes file = ReadFile(SetFile());
    file[0] = header;
    WriteFile(SetFile(), file);
    CPolicyManager other;
    other.Initialize(nullptr, Data().c_str(), kRoot);
    other.Reload();
    EXPECT_EQ(Value(other, "Local"), "1") << int(header);
    EXPECT_EQ(Value(other, "AutoBackupFrequency"), "<none>") << int(header);
    EXPECT_FALSE(other.HasDesktopPolicySet());
  }
}

TEST_F(PolicyManagerTest, ServerWithoutPolicyDeletesTheCache) {
  // The content does not matter, as the test only asks whether the file is still there.
  WriteFile(SetFile(), Bytes(45, 0));
  // With an empty state the configuration is given but GetITPolicy fails, which the manager takes
  // as a server without a policy.
  servicebooks_test::PostwickFakeLoader fake(POSTWICK_FAKE_MAPI_DIR, "PostwickMAPI.dll", "{}");
  CPolicyManager manager;
  manager.Initialize(fake.connector(), Data().c_str(), kRoot);
  manager.Reload();
  EXPECT_FALSE(fs::exists(SetFile()));

  // A configuration the server does not give leaves the cache alone.
  WriteFile(SetFile(), Bytes(45, 0));
  // Now the configuration itself fails, so nothing is known about the policy and the cached file
  // must stay.
  ASSERT_TRUE(fake.SetState(R"({"fail": ["Connector.GetConfiguration"]})"));
  manager.Reload();
  EXPECT_TRUE(fs::exists(SetFile()));
}

TEST_F(PolicyManagerTest, FailedWriteKeepsTheOldFile) {
  // A folder in the file's place cannot be replaced by the writer.
  fs::create_directories(SetFile());
  // The file inside keeps the folder from being empty, so a plain remove of it fails too.
  WriteFile(SetFile() / "kept", Bytes{1, 2, 3});
  LogLines log;
  servicebooks_test::PostwickFakeLoader fake(POSTWICK_FAKE_MAPI_DIR, "PostwickMAPI.dll", PolicyState());
  CPolicyManager manager;
  manager.Initialize(fake.connector(), Data().c_str(), kRoot);
  manager.Reload();
  EXPECT_EQ(ReadFile(SetFile() / "kept"), (Bytes{1, 2, 3}));
  EXPECT_TRUE(log.Has("Desktop policy set not written"));
  // The rules come from the server's answer and do not depend on the file having been written.
  EXPECT_EQ(Value(manager, "AutoBackupEnabled"), "true");
}

TEST_F(PolicyManagerTest, EmptyDataFolderIsThePerUserFolder) {
  servicebooks_test::PostwickFakeLoader fake(POSTWICK_FAKE_MAPI_DIR, "PostwickMAPI.dll", PolicyState());
  // With a null buffer getcwd allocates the text, which is freed below.
  const char* previous = getcwd(nullptr, 0);
  // A path built without a folder would be relative and would land in folder_, where the checks
  // below look for it.
  ASSERT_EQ(chdir(folder_.c_str()), 0);
  CPolicyManager manager;
  manager.Initialize(fake.connector(), nullptr, kRoot);
  manager.Reload();
  ASSERT_EQ(chdir(previous), 0);
  free(const_cast<char*>(previous));
  EXPECT_FALSE(fs::exists(folder_ / "DesktopPolicySet.bin"));
  // A backslash is an ordinary character in a Linux file name, so a Windows-style join would leave
  // a file with this name.
  EXPECT_FALSE(fs::exists(folder_ / "\\DesktopPolicySet.bin"));
  const fs::path perUser = fs::path(GetProductLocation(3)) / "DesktopPolicySet.bin";
  EXPECT_TRUE(fs::exists(perUser)) << perUser;
  // The per-user folder lies outside folder_, so TearDown would not remove this file.
  fs::remove(perUser);
}

TEST_F(PolicyManagerTest, TimeStamps) {
  LocalFile("TimeStamp=T1\nShown=1\nLimit {Mail}=5\n");
  CPolicyManager manager;
  manager.Initialize(nullptr, Data().c_str(), kRoot);
  manager.Reload();
  ASSERT_EQ(manager.TimeStamp(), "T1");
  // The two PINs lie on both sides of a limit: from 0x20000000 the key is named in hex, while
  // 0x1FFFFFFF just below it is named in decimal, 536870911. No device gives "StartUp".
  const Device high(0x20000000), low(0x1FFFFFFF);
  const std::pair<const PolicyDevice*, std::string> devices[] = {
      {&high, "20000000"}, {&low, "536870911"}, {nullptr, "StartUp"}};
  for (const auto& [device, part] : devices) {
    const std::string path = std::string(kPolicyKey) + "\\" + part + "\\k";
    EXPECT_FALSE(manager.IsTimeStampCurrent("k", device)) << part;
    manager.StoreTimeStamp("k", device);
    RegKey stored(win::HKEY_CURRENT_USER, path.c_str(), false, win::KEY_READ);
    std::string value;
    ASSERT_TRUE(stored.QueryString("TimeStamp", &value)) << path;
    EXPECT_EQ(value, "T1");
    EXPECT_TRUE(manager.IsTimeStampCurrent("k", device)) << part;
  }
  // A stamp of another policy: only "Default" rules stay current.
  SetString(win::HKEY_CURRENT_USER, (std::string(kPolicyKey) + "\\StartUp\\k").c_str(), "TimeStamp", "T0");
  EXPECT_FALSE(manager.IsTimeStampCurrent("k", nullptr));
  // "Shown" has no braces and so is in "Default", "Limit" is in "Mail", and "Missing" is not in
  // the policy at all.
  EXPECT_TRUE(manager.IsRuleCurrent("k", nullptr, 0, "Shown"));
  EXPECT_FALSE(manager.IsRuleCurrent("k", nullptr, 0, "Limit"));
  EXPECT_FALSE(manager.IsRuleCurrent("k", nullptr, 0, "Missing"));
  // The stamp for this device is still T1, the policy's own, so the group of the rule does not
  // matter.
  EXPECT_TRUE(manager.IsRuleCurrent("k", &high, 0, "Limit"));
  // Nothing was ever stored for "other", and without a stamp not even a "Default" rule is current.
  EXPECT_FALSE(manager.IsRuleCurrent("other", &high, 0, "Shown"));
}

TEST_F(PolicyManagerTest, NoTimeStampsWithADesktopPolicySet) {
  // The flag alone is enough; the state gives no desktop data.
  servicebooks_test::PostwickFakeLoader fake(POSTWICK_FAKE_MAPI_DIR, "PostwickMAPI.dll",
                                             R"({"configuration": {"itPolicy": {"hasDesktopPolicySet": true}}})");
  CPolicyManager manager;
  manager.Initialize(fake.connector(), Data().c_str(), kRoot);
  manager.Reload();
  ASSERT_TRUE(manager.HasDesktopPolicySet());
  manager.StoreTimeStamp("k", nullptr);
  RegKey stored(win::HKEY_CURRENT_USER, (std::string(kPolicyKey) + "\\StartUp\\k").c_str(), false, win::KEY_READ);
  // The key was opened without creating it, so a null handle shows that StoreTimeStamp wrote
  // nothing.
  EXPECT_EQ(stored.Handle(), nullptr);
}

}  // namespace
