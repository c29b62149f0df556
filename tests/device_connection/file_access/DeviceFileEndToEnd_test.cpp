// The device file client connected by PIN to a simulated device through the
// device managers: passwords, the device agent's data, transfers, file
// management, USB modes and the mass-storage drives.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device_connection/UsbTransport.h"
#include "device_connection/agent/DeviceAgent.h"
#include "device_connection/file_access/client/DeviceFileAccessImpl.h"
#include "device_connection/file_access/client/DeviceFileLogging.h"
#include "foundation/registry/Registry.h"
#include "logging/debuglog/DebugLog.h"
#include "platform/devsim/device/DeviceAgentFile.h"
#include "platform/devsim/DeviceSimTestSupport.h"
#include "platform/devsim/dftp/DftpService.h"
#include "platform/devsim/simulator/Faults.h"
#include "platform/storage/StorageTree.h"

namespace {

namespace fs = std::filesystem;
using desktop_device_connection::ITransport;
using devsim_test::Eventually;

// Runs the device file client against a simulated device, checking return codes, files on both
// sides and recorded events. The fixture creates the device, writes its agent records, points the
// client's agent source at them and prepares a local folder. Agent data travels from the
// simulator's records through SimulatedAgent to the device info a client reports, while file
// content is compared between the device's folder and the local one. Tests that change the DFTP
// configuration do so while no client is connected, then connect. Clients made through the fixture
// stay in its list and are released in TearDown.
constexpr const char* kName = "e2e";
// 0x2A is 42 in decimal, so "0x2A" and "42" both find this device, while "43" is well formed and
// finds none.
constexpr uint32_t kPin = 0x2A;

// Password callback driven by a script. The number of recorded calls is also the index of the next
// answer, so clearing the calls restarts the script from its first entry.
class Notify : public device_file_access_notify {
 public:
  // Answers in turn; none left declines.
  std::vector<std::u16string> answers;
  // Holds its own copy of the identifier, so the text can still be compared after the callback has
  // returned.
  struct Call {
    std::u16string id;
    uint32_t maximum, remaining;
  };
  std::vector<Call> calls;
  // Guards the call list inside the callback. The tests read and clear that list without it, after
  // connect has returned.
  std::mutex lock;
  bool password_required(const WCHAR* id, uint32_t maximum, uint32_t remaining, WCHAR* buffer) override {
    std::lock_guard<std::mutex> hold(lock);
    // Recorded before the decision to decline, so a declined prompt counts too: with no answers at
    // all, one prompt still leaves one call.
    calls.push_back({id, maximum, remaining});
    // With two answers, the third call finds a size of 3 and declines.
    if (calls.size() > answers.size()) return false;
    const std::u16string& a = answers[calls.size() - 1];
    std::copy(a.begin(), a.end(), buffer);
    // The copy moves only the characters of the answer, so the terminating zero is written
    // separately.
    buffer[a.size()] = 0;
    return true;
  }
};

// Lets a transfer run while fewer than 16384 bytes are reported. The first report of 16384 or more
// returns false, which the download reports as DFA_CANCELLED.
class Stop : public device_file_progress {
 public:
  bool progress(uint64_t done, uint64_t) override { return done < 16384; }
};

// Detaches the device once the download has begun.
class DetachDuring : public device_file_progress {
 public:
  explicit DetachDuring(std::shared_ptr<devsim::SimulatedDevice> d) : device_(std::move(d)) {}
  // Reports of zero bytes are ignored, and exchange hands back the old value, so only the first
  // report with data detaches. Returning true keeps the transfer from counting as cancelled: the
  // failure then comes from the lost link.
  bool progress(uint64_t done, uint64_t) override {
    if (done > 0 && !detached_.exchange(true)) devsim::Simulator::Instance().Detach(device_);
    return true;
  }

 private:
  std::shared_ptr<devsim::SimulatedDevice> device_;
  std::atomic<bool> detached_{false};
};

class RawNotify : public desktop_device_connection::ITransportNotify {
 public:
  void on_data() override { ++data; }
  void on_close() override {}
  int32_t password_required(int32_t, int32_t, WCHAR*) override { return 1; }
  std::atomic<int> data{0};
};

// Replaces earlier content. The stream closes when the function ends, so the whole file is there
// for the client or the simulator afterwards.
void WriteFile(const fs::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

// A file that cannot be opened gives an empty string, the same as an empty file. Where the
// difference matters, the tests check existence separately.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Repeatable content for comparing transfers. Byte 1 is 13 and byte 20 is 260 & 0xFF = 4. The
// division adds one more every 509 bytes, so the data is not a plain 256-byte cycle and misplaced
// blocks are easier to notice.
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 13 + i / 509) & 0xFF);
  return s;
}

// Reads the simulated device's "agent" file, found by the channel's PIN.
DeviceAgent::CDeviceAgent* SimulatedAgent(desktop_device_connection::IDesktopChannelConnection* channel) {
  desktop_device_connection::IDevice* device = nullptr;
  // A null result stands for no agent data, whether the channel is missing, gives no device, or
  // the device has no readable records.
  if (!channel || channel->get_device(&device) != 0 || !device) return nullptr;
  // The PIN is copied out before the reference is given back, as the device may not be used after
  // Release.
  const uint32_t pin = device->pin();
  device->Release();
  auto found = devsim::Simulator::Instance().FindByPin(pin);
  devsim::AgentRecords raw;
  if (!found || !devsim::ReadAgentRecords(found->Name(), &raw, nullptr)) return nullptr;
  DeviceAgent::Records records;
  // Turns the nested id and tag maps into agent items. The byte count goes along with the pointer
  // because a value may contain zero bytes, as the software version in SetUp does.
  for (const auto& [id, fields] : raw)
    for (const auto& [tag, bytes] : fields)
      records[id].emplace(tag, DeviceAgent::CDeviceAgentItem(bytes.data(), static_cast<uint32_t>(bytes.size())));
  return new DeviceAgent::CRecordMapAgent(std::move(records));
}

// Four bytes, lowest first, whatever the host's byte order: 360 is 0x168 and becomes 68 01 00 00.
std::vector<uint8_t> Le(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}
// Takes the length from the string, so embedded zeros survive and no terminator is added.
std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

class DeviceFileEndToEnd : public devsim_test::SimulatorFixture {
 protected:
  void SetUp() override {
    SimulatorFixture::SetUp();
    // Set before a client connects, since connecting with flags 0 asks this source for the agent's
    // data.
    set_device_agent_source(SimulatedAgent);
    device = Make(kName, kPin, devsim::DeviceMode::Os, [](devsim::DeviceIdentity& id) {
      id.mtu = 4096;
      id.mru = 4096;
    });
    // The device's side of the file system: tests place files here directly, and look here to see
    // what a transfer really left on the device.
    files = devsim::DftpFilesFolder(kName);
    devsim::AgentRecords agent;
    // The first test shows where these come out: tag 3 is the model, 13 (360) screen_height2, 14
    // (480) screen_width, 4 (5) hardware_value1 and 2 (3) hardware_value2.
    agent[0x03000001] = {{3, Bytes("9900")}, {13, Le(360)}, {14, Le(480)}, {4, Le(5)}, {2, Le(3)}};
    // The explicit length of 6 keeps the leading zero byte, which would otherwise end the string
    // at once. The literal is split so that \0 and the 7 do not join into one octal escape.
    // Clients report just "7.1.0".
    agent[0x04000001] = {{2, Bytes("6.0.0.1")}, {131, Bytes(std::string("\0" "7.1.0", 6))}};
    ASSERT_TRUE(devsim::WriteAgentRecords(kName, agent));
    local = fs::path(getenv("LOADER_HOME")) / "local";
    fs::create_directories(local);
  }
  // Clients go first, while the agent source and the simulator are still there, and the base
  // fixture goes last. A test may already have disconnected a client, which then gets a second
  // disconnect here.
  void TearDown() override {
    for (device_file_access_impl* c : clients) {
      c->disconnect();
      c->Release();
    }
    clients.clear();
    // Neither this nor the storage tree belongs to a client, so both are reset to keep them from
    // reaching the next test.
    set_device_agent_source(nullptr);
    platform::storage::SetStorageTree(nullptr);
    SimulatorFixture::TearDown();
  }
  // The list keeps the reference, so tests must not release what they get here. The cast opens up
  // members of the implementation such as set_timeouts and protocol_level.
  device_file_access_impl* NewClient(device_file_timeouts t = {}) {
    auto* c = static_cast<device_file_access_impl*>(create_device_file_access(&notify));
    c->set_timeouts(t);
    clients.push_back(c);
    return c;
  }
  // A failed connect is recorded but the client is still returned, so a test that cannot go on
  // without a link asserts is_connected itself. Passing 0x2 gives a connection without agent data.
  device_file_access_impl* Connected(const char16_t* id = u"0x2A", uint32_t flags = 0) {
    device_file_access_impl* c = NewClient();
    EXPECT_EQ(c->connect(id, flags), 0u);
    return c;
  }
  // Starts from the defaults on each call, so changes from an earlier call do not add up.
  void Config(const std::function<void(devsim::DftpConfig&)>& change) {
    devsim::DftpConfig config = devsim::DefaultDftpConfig();
    change(config);
    ASSERT_TRUE(devsim::WriteDftpConfig(kName, config));
  }
  std::vector<std::string> Events() { return devsim::ReadEvents(kName); }

  std::shared_ptr<devsim::SimulatedDevice> device;
  fs::path files;
  fs::path local;
  Notify notify;
  std::vector<device_file_access_impl*> clients;
};

TEST_F(DeviceFileEndToEnd, ConnectsByPinWithTheAgentsData) {
  device_file_access_impl* c = Connected();
  ASSERT_TRUE(c->is_connected());
  device_file_info info;
  ASSERT_EQ(c->get_device_info(&info), 0u);
  EXPECT_EQ(info.pin, kPin);
  EXPECT_EQ(std::u16string(info.model), u"9900");
  // Built from the agent's model and the PIN in hex.
  EXPECT_EQ(std::u16string(info.device_name), u"Driftwhale 9900-PIN:0x2A");
  EXPECT_EQ(std::u16string(info.platform_version), u"6.0.0.1");
  EXPECT_EQ(std::u16string(info.software_version), u"7.1.0");
  EXPECT_EQ(std::u16string(info.protocol_version), u"1.3");
  EXPECT_EQ(info.screen_width, 480u);
  EXPECT_EQ(info.screen_height2, 360u);
  EXPECT_EQ(info.hardware_value1, 5u);
  EXPECT_EQ(info.hardware_value2, 3u);
  EXPECT_EQ(info.encryption_state, 1u);
  EXPECT_EQ(c->protocol_level(), 4u);
  // A second connect is refused and leaves the existing link up.
  EXPECT_EQ(c->connect(u"0x2A", 0), DFA_INVALID_STATE);
  EXPECT_TRUE(c->is_connected());

  // The prefix is case-sensitive: 0x2A connects while 0X2A is rejected as malformed, with a
  // different error from a PIN that matches no device.
  for (const char16_t* bad : {u"0X2A", u"abc"}) EXPECT_EQ(NewClient()->connect(bad, 0), DFA_INVALID_ARGUMENT);
  EXPECT_EQ(NewClient()->connect(u"43", 0), DFA_DEVICE_NOT_FOUND);
  c->disconnect();
  EXPECT_FALSE(c->is_connected());

  // The first USB device; without agent data.
  device_file_access_impl* plain = NewClient();
  ASSERT_EQ(plain->connect(u"", 0x2), 0u);
  ASSERT_EQ(plain->get_device_info(&info), 0u);
  // info still held the first client's values, so the zero and the empty strings also show that
  // the call overwrites old data.
  EXPECT_EQ(info.pin, 0u);
  EXPECT_EQ(info.model[0], 0);
  EXPECT_EQ(info.device_name[0], 0);
  EXPECT_EQ(std::u16string(info.protocol_version), u"1.3");
  plain->disconnect();

  // The device is still attached; only the source of agent data is gone, which is enough to fail a
  // connect with flags 0.
  set_device_agent_source(nullptr);
  EXPECT_EQ(NewClient()->connect(u"42", 0), DFA_AGENT_FAILED);
}

TEST_F(DeviceFileEndToEnd, ProtocolLevelsAndContentStore) {
  // Version and storeMax go into the configuration, the other three are expected results. Versions
  // 1.0 to 1.3 map to levels 1 to 4, encryption is 0 only for 1.0, and the content store appears
  // in the one case with a file size limit on the first root.
  struct Case {
    std::string version;
    uint64_t storeMax;
    uint32_t level;
    uint32_t encryption;
    bool store;
  } cases[] = {{"1.1", 0, 2, 1, false}, {"1.0", 0, 1, 0, false}, {"1.3", 1000000, 4, 1, true}, {"1.2", 0, 3, 1, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.version);
    Config([&](devsim::DftpConfig& config) {
      config.version = k.version;
      config.roots[0].maxFileSize = k.storeMax;
    });
    device_file_access_impl* c = Connected(u"42", 0x2);
    device_file_info info;
    c->get_device_info(&info);
    EXPECT_EQ(c->protocol_level(), k.level);
    EXPECT_EQ(info.encryption_state, k.encryption);
    EXPECT_EQ(c->has_content_store(), k.store);
    // Ends this link before the next round rewrites the configuration; the client itself stays in
    // the list until TearDown.
    c->disconnect();
  }
}

TEST_F(DeviceFileEndToEnd, RefusedChannel) {
  devsim::Fault fault;
  ASSERT_TRUE(devsim::ParseFault("QOR_DFTP refuse 2147745793", &fault));
  // The fault has to be in place before connect, because it acts on the opening of the channel.
  // The caller sees the general code, and get_connect_error gives the detail.
  device->Faults().Add(fault);
  device_file_access_impl* c = NewClient();
  EXPECT_EQ(c->connect(u"42", 0x2), DFA_NO_FILE_CONNECTIONS);
  EXPECT_EQ(c->get_connect_error(), 5u);
}

TEST_F(DeviceFileEndToEnd, Passwords) {
  std::string digest;
  ASSERT_TRUE(devsim::PasswordDigestHex("secret", &digest));
  // The device holds a digest, never the plain password, and starts with 7 of 10 attempts left.
  device->UpdateIdentity([&](devsim::DeviceIdentity& id) {
    id.passwordSha1 = digest;
    id.passwordMaximum = 10;
    id.passwordLeft = 7;
  });
  notify.answers = {u"wrong", u"secret"};
  device_file_access_impl* c = Connected(u"42", 0);
  ASSERT_TRUE(c->is_connected());
  ASSERT_EQ(notify.calls.size(), 2u);  // the desktop channel asked nobody
  // The prompt carries the identifier as the caller wrote it, "42", not a normalised form.
  EXPECT_EQ(notify.calls[0].id, u"42");
  EXPECT_EQ(notify.calls[0].maximum, 10u);
  EXPECT_EQ(notify.calls[0].remaining, 7u);
  // The wrong first answer used up one attempt, so 7 has become 6.
  EXPECT_EQ(notify.calls[1].remaining, 6u);
  device_file_info info;
  c->get_device_info(&info);
  EXPECT_EQ(std::u16string(info.model), u"9900");
  c->disconnect();

  // Both lists are cleared: calls so that counting restarts, answers so that the first prompt
  // finds nothing and declines.
  notify.calls.clear();
  notify.answers.clear();
  device_file_access_impl* declined = NewClient();
  EXPECT_EQ(declined->connect(u"42", 0), DFA_CONNECTION_FAILED);
  EXPECT_EQ(declined->get_connect_error(), 1u);
  // Declining ends the attempt; the client does not prompt again.
  EXPECT_EQ(notify.calls.size(), 1u);
}

TEST_F(DeviceFileEndToEnd, TransfersAndManagement) {
  device_file_access_impl* c = Connected();
  // 1048576 bytes, far more than the 4096 set as MTU and MRU, so one packet cannot carry it.
  const std::string big = Pattern(1 << 20);
  WriteFile(local / "big.bin", big);
  ASSERT_EQ(c->put_file((local / "big.bin").u16string().c_str(), u"/store/big.bin", nullptr), 0u);
  // Asserted rather than expected, because the later downloads and the copy start from this
  // upload.
  ASSERT_EQ(ReadFile(files / "store" / "big.bin"), big);
  ASSERT_EQ(c->put_file((local / "big.bin").u16string().c_str(), u"/SDCard/big.bin", nullptr), 0u);
  ASSERT_EQ(c->get_file(u"/store/big.bin", (local / "whole.bin").u16string().c_str(), nullptr), 0u);
  EXPECT_EQ(ReadFile(local / "whole.bin"), big);
  ASSERT_EQ(c->get_file(u"/SDCard/big.bin", (local / "ranged.bin").u16string().c_str(), nullptr), 0u);
  EXPECT_EQ(ReadFile(local / "ranged.bin"), big);

  // A longer old file is replaced, not overwritten at its start.
  WriteFile(files / "SDCard" / "t.txt", std::string(100, 'o'));
  WriteFile(local / "ten.txt", "0123456789");
  // The old file had 100 bytes and the new one has 10; without replacement, 90 old characters
  // would follow the digits.
  ASSERT_EQ(c->put_file((local / "ten.txt").u16string().c_str(), u"/SDCard/t.txt", nullptr), 0u);
  EXPECT_EQ(ReadFile(files / "SDCard" / "t.txt"), "0123456789");
  // An empty file empties the device's.
  WriteFile(local / "empty.txt", "");
  ASSERT_EQ(c->put_file((local / "empty.txt").u16string().c_str(), u"/SDCard/t.txt", nullptr), 0u);
  // Existence is checked on its own, so that a deleted file is not taken for an emptied one.
  EXPECT_TRUE(fs::exists(files / "SDCard" / "t.txt"));
  EXPECT_EQ(fs::file_size(files / "SDCard" / "t.txt"), 0u);

  // A missing file or a broken transfer leaves the destination alone.
  WriteFile(local / "keep.txt", "keep");
  EXPECT_EQ(c->get_file(u"/store/missing", (local / "keep.txt").u16string().c_str(), nullptr), DFA_BAD_STATUS);
  EXPECT_EQ(ReadFile(local / "keep.txt"), "keep");
  Stop stop;
  EXPECT_EQ(c->get_file(u"/SDCard/big.bin", (local / "keep.txt").u16string().c_str(), &stop), DFA_CANCELLED);
  EXPECT_EQ(ReadFile(local / "keep.txt"), "keep");
  // Neither a bad status nor a cancelled download costs the connection, which the calls below go
  // on using.
  EXPECT_TRUE(c->is_connected());
  size_t leftovers = 0;
  // Each comparison adds 0 or 1. The failed and cancelled downloads above must not leave a partial
  // copy beside the destination.
  for (const auto& e : fs::directory_iterator(local)) leftovers += e.path().string().find(".part") != std::string::npos;
  EXPECT_EQ(leftovers, 0u);
  // Missing local folders are not created for the caller; a blank path, by contrast, is an
  // argument error.
  EXPECT_EQ(c->get_file(u"/store/big.bin", (local / "no" / "such" / "x").u16string().c_str(), nullptr),
            DFA_LOCAL_FILE_ERROR);
  EXPECT_EQ(c->get_file(u"/store/big.bin", u"  ", nullptr), DFA_INVALID_ARGUMENT);
  EXPECT_EQ(c->put_file((local / "nothere").u16string().c_str(), u"/store/x", nullptr), DFA_LOCAL_FILE_ERROR);
  EXPECT_EQ(c->put_file((local / "ten.txt").u16string().c_str(), u"/", nullptr), DFA_INVALID_ARGUMENT);

  ASSERT_EQ(c->create_directory(u"/store/new"), 0u);
  EXPECT_TRUE(fs::is_directory(files / "store" / "new"));
  // Copies from one root to the other, into the directory made just above.
  ASSERT_EQ(c->copy_file(u"/SDCard/big.bin", u"/store/new/copy.bin"), 0u);
  EXPECT_EQ(ReadFile(files / "store" / "new" / "copy.bin"), big);
  ASSERT_EQ(c->move_file(u"/store/new/copy.bin", u"/store/moved.bin"), 0u);
  EXPECT_FALSE(fs::exists(files / "store" / "new" / "copy.bin"));
  EXPECT_TRUE(fs::exists(files / "store" / "moved.bin"));
  ASSERT_EQ(c->delete_file(u"/store/moved.bin"), 0u);
  EXPECT_FALSE(fs::exists(files / "store" / "moved.bin"));
  EXPECT_EQ(c->delete_file(u"/store/moved.bin"), DFA_BAD_STATUS);
  EXPECT_TRUE(c->is_connected());
}

TEST_F(DeviceFileEndToEnd, RoomOnTheRoot) {
  Config([](devsim::DftpConfig& config) {
    // roots[1] is /SDCard. With 1000 bytes in total, file a fits exactly and file b is one byte
    // too many.
    config.roots[1].totalSize = 1000;
    config.roots[0].maxFileSize = 0;
  });
  device_file_access_impl* c = Connected(u"42", 0x2);
  WriteFile(local / "a", std::string(1000, 'a'));
  WriteFile(local / "b", std::string(1001, 'b'));
  ASSERT_EQ(c->put_file((local / "a").u16string().c_str(), u"/SDCard/a", nullptr), 0u);
  // Frees the root again, so that b fails for its own size and not for the room a takes.
  ASSERT_EQ(c->delete_file(u"/SDCard/a"), 0u);
  EXPECT_EQ(c->put_file((local / "b").u16string().c_str(), u"/SDCard/b", nullptr), DFA_NO_SPACE);
  EXPECT_FALSE(fs::exists(files / "SDCard" / "b"));
  c->disconnect();
  // The total of 1000 is back at its default here; this time the limit is on a single file, which
  // gives DFA_FILE_TOO_LARGE instead of DFA_NO_SPACE.
  Config([](devsim::DftpConfig& config) { config.roots[1].maxFileSize = 1000; });
  c = Connected(u"42", 0x2);
  EXPECT_EQ(c->put_file((local / "b").u16string().c_str(), u"/SDCard/b", nullptr), DFA_FILE_TOO_LARGE);
  EXPECT_EQ(c->put_file((local / "a").u16string().c_str(), u"/SDCard/a", nullptr), 0u);
}

TEST_F(DeviceFileEndToEnd, StreamForms) {
  device_file_access_impl* c = Connected(u"42", 0x2);
  WriteFile(files / "SDCard" / "s.txt", "hello world");
  device_file_access::device_rfstream* reader = nullptr;
  ASSERT_EQ(c->get_file(u"/SDCard/s.txt", &reader), 0u);
  char buffer[64];
  uint32_t got = 0;
  // Origin 0 counts from the start, so offset 6 skips "hello " and the read returns the 5 bytes
  // left, without failing for being shorter than 64.
  ASSERT_EQ(reader->seek(0, 6), 0u);
  ASSERT_EQ(reader->read(buffer, 64, &got), 0u);
  EXPECT_EQ(std::string(buffer, got), "world");
  reader->Release();
  device_file_access::device_wfstream* writer = nullptr;
  // true asks for truncation, which removes the old file at once: it is already gone before the
  // first write.
  ASSERT_EQ(c->put_file(u"/SDCard/s.txt", true, &writer), 0u);
  EXPECT_TRUE(writer->is_direct());
  EXPECT_FALSE(fs::exists(files / "SDCard" / "s.txt"));
  ASSERT_EQ(writer->write("new", 3), 0u);
  ASSERT_EQ(writer->flush(nullptr), 0u);
  writer->Release();
  EXPECT_EQ(ReadFile(files / "SDCard" / "s.txt"), "new");
  // Truncating a file that does not exist is no failure.
  ASSERT_EQ(c->put_file(u"/SDCard/none.txt", true, &writer), 0u);
  writer->Release();
}

TEST_F(DeviceFileEndToEnd, UsbModesAndDrives) {
  device_file_access_impl* c = Connected();
  device_file_info drives;
  ASSERT_TRUE(c->get_usbms_drives(&drives));
  EXPECT_EQ(drives.drive_count, 0u);
  ASSERT_EQ(c->enable_usbms(true, u"/SDCard"), 0u);
  ASSERT_TRUE(c->get_usbms_drives(&drives));
  ASSERT_EQ(drives.drive_count, 1u);
  // The simulated drive for /SDCard is the device folder behind that root, so the paths must
  // match.
  EXPECT_EQ(std::u16string(drives.drives[0].paths[0]), (files / "SDCard").u16string());
  EXPECT_EQ(drives.drives[0].kind, 2u);
  EXPECT_EQ(drives.drives[0].mounted, 1u);
  ASSERT_EQ(c->enable_usbms(true, u"/store"), 0u);
  auto events = Events();
  std::vector<std::string> switches;
  // Keeps the events about switching and cuts off whatever comes before "dftp" or, failing that,
  // "MTP", so that only the stable part is compared.
  for (const std::string& e : events)
    if (e.find("MTPSwitchRequest") != std::string::npos || e.find("USBMS") != std::string::npos)
      switches.push_back(e.substr(e.find(e.find("dftp") != std::string::npos ? "dftp" : "MTP")));
  // Each enable call makes an MTPSwitchRequest before its own command, and the order is part of
  // the check.
  const std::vector<std::string> expected = {"MTPSwitchRequest", "dftp: USBMSON /SDCard", "MTPSwitchRequest",
                                             "dftp: USBMSON /store"};
  EXPECT_EQ(switches, expected);
  c->disconnect();

  // Two drives found at connection: both roots are switched.
  c = Connected();
  device_file_info info;
  c->get_device_info(&info);
  ASSERT_EQ(info.drive_count, 2u);
  EXPECT_EQ(info.drives[0].kind, 1u);  // the roots in the device's order: /store first
  EXPECT_EQ(info.drives[1].kind, 2u);
  // Without a path the call covers both roots. The last two events show /SDCard switched before
  // /store, the reverse of the drive order above.
  ASSERT_EQ(c->enable_usbms(false), 0u);
  events = Events();
  EXPECT_NE(events[events.size() - 2].find("USBMSOFF /SDCard"), std::string::npos);
  EXPECT_NE(events.back().find("USBMSOFF /store"), std::string::npos);
  device_file_system_states states{};
  ASSERT_EQ(c->query_usbmode(&states), 0u);
  EXPECT_EQ(states.count, 2u);
  uint8_t supported = 0;
  EXPECT_EQ(c->is_massstorage_supported(u"/SDCard", &supported), 0u);
  EXPECT_EQ(supported, 1);
  EXPECT_EQ(c->force_usbms(u"/SDCard"), 0u);
  EXPECT_EQ(c->enable_mtp(), 0u);
  c->disconnect();

  // Without agent data the PIN is not known: the locator is asked for 0.
  c = Connected(u"42", 0x2);
  EXPECT_FALSE(c->get_usbms_drives(&drives));
  // drives still held one entry from earlier, so the zero shows that a failed lookup clears the
  // count.
  EXPECT_EQ(drives.drive_count, 0u);
}

TEST_F(DeviceFileEndToEnd, DetachDuringADownload) {
  // Placed directly in the device's folder. 4 MiB leaves plenty still to send when the first
  // progress report detaches the device.
  WriteFile(files / "SDCard" / "d.bin", Pattern(4 << 20));
  device_file_access_impl* c = Connected(u"42", 0x2);
  WriteFile(local / "d.bin", "before");
  DetachDuring detach(device);
  const uint32_t rc = c->get_file(u"/SDCard/d.bin", (local / "d.bin").u16string().c_str(), &detach);
  // The loss may surface under either code; the value is printed if it is neither.
  EXPECT_TRUE(rc == DFA_LINK_ABORTED || rc == DFA_CONNECTION_FAILED) << rc;
  EXPECT_EQ(ReadFile(local / "d.bin"), "before");
  // The closed state may follow the failed call with a delay, so it is polled.
  EXPECT_TRUE(Eventually([&] { return !c->is_connected(); }));
}

TEST_F(DeviceFileEndToEnd, LoggingStartsOnlyWithTheSettingsKey) {
  // True even without the settings key, so the return value does not tell whether logging runs;
  // DebugLogIsStarted does.
  EXPECT_TRUE(initialize_device_file_access_logging());
  EXPECT_FALSE(DebugLogIsStarted());
  const fs::path file = fs::path(getenv("LOADER_HOME")) / "dfa.log";
  {
    // The block closes the key before logging is initialised again and reads it.
    Registry key("SOFTWARE\\Orvanta\\DeviceFileAccess", false, false);
    ASSERT_TRUE(key.Create());
    ASSERT_TRUE(key.SetString("DebugLogFile", file.string().c_str()));
    ASSERT_TRUE(key.SetDword("DebugLogLevel", 6));
  }
  EXPECT_TRUE(initialize_device_file_access_logging());
  EXPECT_TRUE(DebugLogIsStarted());
  // A client cannot be made without a notify object.
  auto* client = create_device_file_access(nullptr);
  EXPECT_EQ(client, nullptr);
  class N : public device_file_access_notify {
    bool password_required(const WCHAR*, uint32_t, uint32_t, WCHAR*) override { return false; }
  } n;
  client = create_device_file_access(&n);
  EXPECT_EQ(client->connect(u"abc", 0), DFA_INVALID_ARGUMENT);
  EXPECT_EQ(client->connect(u"42", 0x2), 0u);
  client->disconnect();
  // This client was not made through NewClient, so TearDown does not know it and the test releases
  // it here.
  client->Release();
  // Stopped before the file is read, and so that no running log carries over to another test.
  DebugLogStop();
  EXPECT_NE(ReadFile(file).find("Unable to construct device ID"), std::string::npos);
}

}  // namespace
