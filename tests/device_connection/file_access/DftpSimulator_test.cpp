// The device file client against a simulated device reached through the
// USB device manager stand-in and a USB packet transport, and the
// simulator's DFTP service spoken to directly.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <string>

#include "device_connection/UsbTransport.h"
#include "device_connection/file_access/client/DeviceFileAccessImpl.h"
#include "platform/devsim/device/DeviceFolder.h"
#include "platform/devsim/DeviceSimTestSupport.h"
#include "platform/devsim/dftp/DftpService.h"

namespace {

namespace fs = std::filesystem;
using desktop_device_connection::ITransport;
using devsim_test::Eventually;

// Declines each password request and leaves the buffer untouched.
class Notify : public device_file_access_notify {
 public:
  bool password_required(const WCHAR*, uint32_t, uint32_t, WCHAR*) override { return false; }
};

class Listener : public device_file_change_listener {
 public:
  void on_change() override { ++calls; }
  // Atomic because the test polls the count while on_change may run on another thread.
  std::atomic<int> calls{0};
};

// Collects the packets of a raw channel user.
class RawNotify : public desktop_device_connection::ITransportNotify {
 public:
  // Raw polls recv for its data and does not wait on this count.
  void on_data() override { ++data; }
  void on_close() override {}
  int32_t password_required(int32_t, int32_t, WCHAR*) override { return 1; }
  std::atomic<int> data{0};
};

// The stream is flushed and closed on return, so the whole content is on disk before the device is
// asked about it. Binary mode keeps line ends unchanged.
void WriteFile(const fs::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

// A file that cannot be opened reads as an empty string, so comparing with non-empty content also
// proves that the file exists.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Gives each test a simulated device, the host folder that backs its files and, after Connect, a
// client with its transport. Tests that use only Raw never create the client.
class DftpSimulator : public devsim_test::SimulatorFixture {
 protected:
  void SetUp() override {
    SimulatorFixture::SetUp();
    // Small transfer units, so that longer messages such as a forty-entry listing cannot travel in
    // a single packet.
    device = Make("dftp", 0x2A, devsim::DeviceMode::Os, [](devsim::DeviceIdentity& id) {
      id.mtu = 300;
      id.mru = 200;
    });
    // A path below this folder mirrors the device path: files / "store" / "a.bin" is
    // "/store/a.bin" on the device.
    files = devsim::DftpFilesFolder("dftp");
  }
  // The order matters: the client lets go of the transport before the fixture drops its reference,
  // and the device's test state is reset while the device still exists. The client is a raw
  // pointer, so it needs an explicit Release, and it is null when Connect was not called.
  void TearDown() override {
    if (client) {
      client->disconnect();
      client->Release();
    }
    transport.reset();
    devsim::ResetDftpTestState(*device);
    SimulatorFixture::TearDown();
  }

  // Finds the device by 0x2A, the number given to Make in SetUp, and opens a new channel on each
  // call. Failures are recorded with EXPECT because ASSERT cannot be used in a function that
  // returns a value; a device that is not found gives a null pointer.
  managed_object_ptr<ITransport> MakeTransport() {
    managed_object_ptr<IUSBDeviceMonitor> manager;
    EXPECT_EQ(create_usb_manager(&manager), 0);
    EXPECT_EQ(manager->start(), 0);
    managed_object_ptr<IUSBDevice> usb;
    EXPECT_EQ(manager->get_device(0x2A, &usb), 0);
    managed_object_ptr<ITransport> made;
    if (usb) {
      EXPECT_EQ(usb->acquire_transport(u"QOR_DFTP", &made), 0);
    }
    return made;
  }

  // The fixture keeps the transport in a member because the client is handed only a plain pointer.
  // A result of 0 means connected.
  uint32_t Connect() {
    client = static_cast<device_file_access_impl*>(create_device_file_access(&notify));
    transport = MakeTransport();
    return client->connect_transport(transport.get());
  }

  // One raw request on its own channel; the whole answer.
  std::string Raw(const std::string& request) {
    managed_object_ptr<ITransport> raw = MakeTransport();
    EXPECT_EQ(raw->connect(&rawEvents), 0);
    EXPECT_EQ(raw->send(request.data(), static_cast<uint32_t>(request.size())), 0);
    std::string answer;
    // Polled until the answer is whole. The text gathered so far is kept between calls, since one
    // poll may see only part of it.
    auto complete = [&] {
      uint8_t buffer[4096];
      uint32_t length = 0;
      // A result of 0 with length 0 means nothing is waiting now, so the loop drains the queue and
      // leaves the waiting to Eventually.
      while (raw->recv(buffer, sizeof buffer, &length) == 0 && length > 0)
        answer.append(reinterpret_cast<char*>(buffer), length);
      const size_t end = answer.find("\r\n\r\n");
      if (end == std::string::npos) return false;
      const size_t at = answer.find("Content-length: ");
      // Skips the 16 characters of "Content-length: ". Without that header, or with a match only
      // beyond the header end, the body length counts as 0.
      const size_t body = at == std::string::npos || at > end ? 0 : std::stoul(answer.substr(at + 16));
      // The 4 is the blank line that ends the header. With the header ending at 40 and a length of
      // 10, the answer is complete at 54 characters.
      return answer.size() >= end + 4 + body;
    };
    EXPECT_TRUE(Eventually(complete)) << request;
    // Each request gives its channel back, so the next call starts on a new one with no leftover
    // data.
    raw->release();
    return answer;
  }

  std::shared_ptr<devsim::SimulatedDevice> device;
  fs::path files;
  Notify notify;
  RawNotify rawEvents;
  device_file_access_impl* client = nullptr;
  managed_object_ptr<ITransport> transport;
};

std::u16string S(const WCHAR* text) { return text; }

TEST_F(DftpSimulator, FreshDeviceListsItsRoots) {
  WriteFile(files / "store" / "a.bin", std::string(1000, 'a'));
  fs::create_directory(files / "store" / "sub");
  WriteFile(files / "store" / "sub" / "b.bin", std::string(24, 'b'));
  ASSERT_EQ(Connect(), 0u);
  device_file_object_list* list = nullptr;
  // An empty path lists the roots, just as "/" does.
  ASSERT_EQ(client->list_directory(u"", &list), 0u);
  ASSERT_EQ(list->count(), 2);
  const devsim::DftpConfig config = devsim::DefaultDftpConfig();
  EXPECT_EQ(S(list->item(0)->full_path), u"/store");
  EXPECT_EQ(list->item(0)->total_size, config.roots[0].totalSize);
  // Used space includes files in subfolders: 1000 bytes in a.bin and 24 in sub/b.bin make 1024.
  EXPECT_EQ(list->item(0)->free_size, config.roots[0].totalSize - 1024);
  EXPECT_EQ(S(list->item(1)->full_path), u"/SDCard");
  EXPECT_EQ(list->item(1)->free_size, config.roots[1].totalSize);
  // The caller owns the returned list and must release it before the pointer takes the next one.
  list->Release();
  ASSERT_EQ(client->list_directory(u"/STORE", &list), 0u);  // components match without regard to case
  ASSERT_EQ(list->count(), 2);
  EXPECT_EQ(S(list->item(0)->name), u"sub");
  EXPECT_EQ(list->item(0)->flags, DFO_DIRECTORY);
  // The full path is built on the path as the caller wrote it, so it keeps "/STORE" although the
  // folder is called "store".
  EXPECT_EQ(S(list->item(1)->full_path), u"/STORE/a.bin");
  EXPECT_EQ(list->item(1)->size, 1000u);
  EXPECT_NE(list->item(1)->modification_time, 0u);
  list->Release();
}

TEST_F(DftpSimulator, StatAndAttributesRoundTrip) {
  WriteFile(files / "store" / "a b.txt", "hello");
  ASSERT_EQ(Connect(), 0u);
  device_file_object entry;
  ASSERT_EQ(client->get_file_stat(u"/store/a b.txt", &entry), 0u);
  EXPECT_EQ(entry.flags, DFO_FILE);
  EXPECT_EQ(entry.size, 5u);
  ASSERT_EQ(client->set_file_attribute(u"/store/a b.txt", DFO_READ_ONLY | DFO_HIDDEN), 0u);
  ASSERT_EQ(client->get_file_stat(u"/store/a b.txt", &entry), 0u);
  EXPECT_EQ(entry.flags, DFO_FILE | DFO_READ_ONLY | DFO_HIDDEN);
  // Setting attributes replaces the whole set: passing only DFO_HIDDEN also clears the read-only
  // flag set above. DFO_FILE describes the entry's kind and stays.
  ASSERT_EQ(client->set_file_attribute(u"/store/a b.txt", DFO_HIDDEN), 0u);
  ASSERT_EQ(client->get_file_stat(u"/store/a b.txt", &entry), 0u);
  EXPECT_EQ(entry.flags, DFO_FILE | DFO_HIDDEN);
  // A root's attributes come from a status request when its listing has none.
  ASSERT_EQ(client->set_file_attribute(u"/SDCard", DFO_READ_ONLY), 0u);
  device_file_object_list* list = nullptr;
  ASSERT_EQ(client->list_directory(u"/", &list), 0u);
  EXPECT_EQ(list->item(1)->flags, DFO_ROOT | DFO_READ_ONLY);
  list->Release();
  // The records outlive the channel.
  client->disconnect();
  transport.reset();
  // The new transport goes into the member first, which keeps it alive while the client works with
  // the plain pointer.
  ASSERT_EQ(client->connect_transport((transport = MakeTransport()).get()), 0u);
  ASSERT_EQ(client->get_file_stat(u"/store/a b.txt", &entry), 0u);
  EXPECT_EQ(entry.flags, DFO_FILE | DFO_HIDDEN);
  // A refusal by the device comes back as the general DFA_BAD_STATUS; the device's own status and
  // extended code have to be fetched from get_last_error.
  EXPECT_EQ(client->get_file_stat(u"/store/missing", &entry), DFA_BAD_STATUS);
  EXPECT_EQ(client->get_last_error(nullptr).status, 404u);
  EXPECT_EQ(client->get_last_error(nullptr).extended_error, devsim::kDftpNotFound);
}

TEST_F(DftpSimulator, EncryptionModeFromTheDevice) {
  devsim::DftpConfig config = devsim::DefaultDftpConfig();
  // Both values differ from the zeros the outputs start with below, so the checks prove that the
  // device's answer was read. "yes" arrives as media value 2.
  config.encrypted = 1;
  config.encryptMedia = "yes";
  ASSERT_TRUE(devsim::WriteDftpConfig("dftp", config));
  ASSERT_EQ(Connect(), 0u);
  uint8_t encrypted = 0;
  uint32_t media = 0;
  ASSERT_EQ(client->get_encryption_state(&encrypted, &media), 0u);
  EXPECT_EQ(encrypted, 1);
  EXPECT_EQ(media, 2u);
}

TEST_F(DftpSimulator, AnswerPiecesReadAlike) {
  for (int i = 0; i < 40; ++i) WriteFile(files / "SDCard" / ("file-" + std::to_string(i)), std::to_string(i));
  ASSERT_EQ(Connect(), 0u);
  // The setting changes between requests on one open connection, and the client has to come up
  // with the same forty entries each time.
  for (size_t piece : {size_t(0), size_t(1), size_t(13)}) {
    devsim::SetDftpAnswerPieces(*device, piece);
    device_file_object_list* list = nullptr;
    ASSERT_EQ(client->list_directory(u"/SDCard", &list), 0u) << piece;
    EXPECT_EQ(list->count(), 40);
    list->Release();
  }
}

TEST_F(DftpSimulator, NewerDeviceVersionIsRefused) {
  devsim::DftpConfig config = devsim::DefaultDftpConfig();
  config.version = "1.4";
  ASSERT_TRUE(devsim::WriteDftpConfig("dftp", config));
  // Connecting still succeeds with version 1.4. The mismatch surfaces at the first request, which
  // fails and also closes the connection.
  ASSERT_EQ(Connect(), 0u);
  device_file_object_list* list = nullptr;
  EXPECT_EQ(client->list_directory(u"", &list), DFA_VERSION_ERROR);
  EXPECT_FALSE(client->is_connected());
}

TEST_F(DftpSimulator, PathsNeverLeaveTheFilesFolder) {
  // A real file one level above the served folder, so a path that got out would find something and
  // the stat would succeed.
  WriteFile(files.parent_path() / "secret", "no");
  // The link points back to that parent folder, which gives a way out that contains no "..".
  fs::create_directory_symlink(files.parent_path(), files / "store" / "link");
  ASSERT_EQ(Connect(), 0u);
  device_file_object entry;
  // Two paths climb with "..", one goes through the link and one names the link itself.
  for (const char16_t* path : {u"/store/../../secret", u"/store/link/secret", u"/store/link", u"/../dftp/secret"}) {
    EXPECT_EQ(client->get_file_stat(path, &entry), DFA_BAD_STATUS);
    const device_file_last_error last = client->get_last_error(nullptr);
    // Either status will do: what counts is that the device refuses, not whether it says forbidden
    // or not found.
    EXPECT_TRUE(last.status == 403 || last.status == 404) << last.status;
  }
  device_file_object_list* list = nullptr;
  ASSERT_EQ(client->list_directory(u"/store", &list), 0u);
  // The link is the only thing in the folder, and the listing leaves it out.
  EXPECT_EQ(list->count(), 0);
  list->Release();
  bool logged = false;
  // One matching line anywhere in the log is enough, so at least one of the refusals must have
  // been a 403.
  for (const std::string& line : devsim::ReadEvents("dftp")) logged |= line.find("dftp: 403") != std::string::npos;
  EXPECT_TRUE(logged);
}

TEST_F(DftpSimulator, NotificationsAndRawAnswers) {
  ASSERT_EQ(Connect(), 0u);
  Listener listener;
  // Registered for a folder in different case, the listener must still hear of a change to a file
  // inside "/store/home".
  client->add_change_listener(u"/Store/Home", &listener);
  // The service opens on the device thread soon after the channel.
  ASSERT_TRUE(Eventually([&] { return devsim::RaiseDftpNotification(*device, "/store/home/a.txt", "1.0"); }));
  // Eventually stops at the first notification that could be raised, so exactly one call is
  // expected.
  ASSERT_TRUE(Eventually([&] { return listener.calls == 1; }));
  // The client owes the device an answer to each notification; here one raised, one answered.
  ASSERT_TRUE(Eventually([&] { return devsim::DftpHostAnswers(*device).size() == 1; }));
  EXPECT_EQ(devsim::DftpHostAnswers(*device)[0], "DFTP/1.3 200");
  // The header is in order and the length is right, but the three bytes are no listing. The client
  // reports a protocol error and drops the connection.
  devsim::ReplaceNextDftpAnswer(*device, "DFTP/1.3 200\r\nContent-length: 3\r\n\r\nabc");
  device_file_object_list* list = nullptr;
  EXPECT_EQ(client->list_directory(u"/store", &list), DFA_PROTOCOL_ERROR);
  EXPECT_FALSE(client->is_connected());
}

// The steps build on each other: files made by one request are copied, moved or deleted by later
// ones, so their order cannot change.
TEST_F(DftpSimulator, ServiceCommands) {
  auto status = [](const std::string& answer) { return answer.substr(0, answer.find("\r\n")); };
  auto body = [](const std::string& answer) { return answer.substr(answer.find("\r\n\r\n") + 4); };
  EXPECT_EQ(status(Raw("PUT /store/n%20w.txt DFTP/1.3\r\nContent-length: 10\r\n\r\n0123456789")), "DFTP/1.3 200");
  EXPECT_EQ(ReadFile(files / "store" / "n w.txt"), "0123456789");
  // A ranged PUT writes in place and never truncates.
  EXPECT_EQ(status(Raw("PUT /store/n%20w.txt DFTP/1.3\r\nContent-length: 2\r\nRange:bytes=3-4\r\n\r\nxy")), "DFTP/1.3 200");
  EXPECT_EQ(ReadFile(files / "store" / "n w.txt"), "012xy56789");
  EXPECT_EQ(body(Raw("GET /store/n%20w.txt DFTP/1.3\r\n\r\n")), "012xy56789");
  // Both ends of a range are inclusive, so 2-5 returns four bytes. The path also matches in upper
  // case, and the header is accepted with or without a space after its colon.
  EXPECT_EQ(body(Raw("GET /store/N%20W.TXT DFTP/1.3\r\nRange: bytes=2-5\r\n\r\n")), "2xy5");
  EXPECT_EQ(status(Raw("MKDIR /store/d/ DFTP/1.3\r\n\r\n")), "DFTP/1.3 200");
  // COPY and MOVE name the target in the request line and the source in Original-filename.
  EXPECT_EQ(status(Raw("COPY /store/d/c.txt DFTP/1.3\r\nOriginal-filename: /store/n%20w.txt\r\n\r\n")), "DFTP/1.3 200");
  EXPECT_EQ(status(Raw("MOVE /SDCard/m.txt DFTP/1.3\r\nOriginal-filename: /store/n%20w.txt\r\n\r\n")), "DFTP/1.3 200");
  EXPECT_FALSE(fs::exists(files / "store" / "n w.txt"));
  EXPECT_EQ(ReadFile(files / "SDCard" / "m.txt"), "012xy56789");
  EXPECT_EQ(ReadFile(files / "store" / "d" / "c.txt"), "012xy56789");
  // The folder still holds c.txt, and a folder that is not empty cannot be deleted. Once the file
  // is gone the same request succeeds.
  EXPECT_EQ(status(Raw("DELETE /store/d DFTP/1.3\r\n\r\n")), "DFTP/1.3 403");
  EXPECT_EQ(status(Raw("DELETE /store/d/c.txt DFTP/1.3\r\n\r\n")), "DFTP/1.3 200");
  EXPECT_EQ(status(Raw("DELETE /store/d DFTP/1.3\r\n\r\n")), "DFTP/1.3 200");
  EXPECT_EQ(status(Raw("DELETE /store/nothing DFTP/1.3\r\n\r\n")), "DFTP/1.3 404");
  EXPECT_EQ(status(Raw("FROB /store DFTP/1.3\r\n\r\n")), "DFTP/1.3 400");
  // The service refuses a cut-off escape, whereas decode_dftp_path on the client side just drops
  // it.
  EXPECT_EQ(status(Raw("STAT /store/%4 DFTP/1.3\r\n\r\n")), "DFTP/1.3 400");
  EXPECT_EQ(status(Raw("USBMSON /SDCard DFTP/1.3\r\n\r\n")), "DFTP/1.3 200");
  EXPECT_EQ(status(Raw("USBMTP DFTP/1.3\r\n\r\n")), "DFTP/1.3 200");
  // The two blanks enclose an empty path, which asks about all roots. After the commands above
  // "/SDCard" reports state 2, while "/store" stays at 0.
  EXPECT_EQ(body(Raw("GETFSSTATE  DFTP/1.3\r\n\r\n")),
            "<filesystemstate><filesystem><root>/store</root><state>0</state></filesystem>"
            "<filesystem><root>/SDCard</root><state>2</state></filesystem></filesystemstate>");
  // Room on the root and the largest file.
  devsim::DftpConfig config = devsim::DefaultDftpConfig();
  // The store is empty again by now, so with a total of 20 two files of 8 bytes fit and a third
  // would need 24. The 9-byte file fails earlier, on the limit of 8 for a single file.
  config.roots[0].totalSize = 20;
  config.roots[0].maxFileSize = 8;
  ASSERT_TRUE(devsim::WriteDftpConfig("dftp", config));
  EXPECT_EQ(status(Raw("PUT /store/big DFTP/1.3\r\nContent-length: 9\r\n\r\n123456789")), "DFTP/1.3 507");
  EXPECT_EQ(Raw("PUT /store/ok DFTP/1.3\r\nContent-length: 8\r\n\r\n12345678").find("Error-details"), std::string::npos);
  EXPECT_EQ(status(Raw("PUT /store/ok2 DFTP/1.3\r\nContent-length: 8\r\n\r\n12345678")), "DFTP/1.3 200");
  // Kept whole because both its status line and its Error-details header are checked.
  const std::string full = Raw("PUT /store/ok3 DFTP/1.3\r\nContent-length: 8\r\n\r\n12345678");
  EXPECT_EQ(status(full), "DFTP/1.3 507");
  EXPECT_NE(full.find("Error-details: 4"), std::string::npos);
}

}  // namespace
