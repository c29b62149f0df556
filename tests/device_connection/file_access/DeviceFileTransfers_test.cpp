// Transfers, streams, file management and USB modes of the device file
// client over a scripted transport.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ScriptedTransport.h"
#include "device_connection/file_access/client/DeviceFileAccessImpl.h"
#include "device_connection/file_access/client/DeviceFileStreams.h"

namespace {

using dftptest::ScriptedTransport;
using dftptest::XmlAnswer;

// Checks the exact bytes the device file client sends over a scripted transport and how it takes
// the answers. A test connects, installs an answer function with Reply and calls the client;
// packets sent go through that function, and what it returns is delivered back as the device's
// answer, an empty string meaning none. The fixture forces the protocol level after connecting, so
// level-dependent requests can be tried without a real handshake. Some answers are wrong on
// purpose, to show which errors keep the link and which drop it.
class Notify : public device_file_access_notify {
 public:
  bool password_required(const WCHAR*, uint32_t, uint32_t, WCHAR*) override { return false; }
};

// The count is atomic because the test polls it while the notification may arrive on another
// thread.
class Counter : public device_file_change_listener {
 public:
  void on_change() override { ++calls; }
  std::atomic<int> calls{0};
};

// A successful answer whose Content-length always matches the body, so a test gets a short answer
// by passing a shorter body than was asked for.
std::string Body(const std::string& body) {
  return "DFTP/1.3 200\r\nContent-length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Repeatable content: byte 1 is 7 and byte 37 is 259 & 0xFF = 3. The extra step every 251 bytes
// breaks up the 256-byte cycle, so ranges joined in the wrong order are easier to notice.
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return s;
}

// The blank line ends the header block; no length is given and no body follows.
const char kOk[] = "DFTP/1.3 200\r\n\r\n";

class DftpTransfers : public ::testing::Test {
 protected:
  void SetUp() override {
    client = static_cast<device_file_access_impl*>(create_device_file_access(&notify));
    ASSERT_NE(client, nullptr);
    // The limit of 256 is what splits a 500-byte upload body into two packets in
    // ChunkUploadHeaders.
    transport = new ScriptedTransport(256, 256);
  }
  void TearDown() override {
    // The client goes first, while the transport it was connected to still exists.
    client->Release();
    transport->Release();
  }
  // Timeouts are set before the connection and the level after it. A failed assertion leaves only
  // this helper: the level is then not set and the test body goes on.
  void Connect(uint32_t level = 1, device_file_timeouts timeouts = {}) {
    client->set_timeouts(timeouts);
    ASSERT_EQ(client->connect_transport(transport), 0u);
    client->set_protocol_level(level);
  }
  // Answers each header block (a packet that starts with a command word).
  void Reply(std::function<std::string(const std::string&)> answer) {
    // The answer function is copied into the callback, as the parameter is gone once Reply
    // returns. A later Reply replaces the earlier one.
    transport->onSend = [this, answer](const std::string& packet) {
      const std::string bytes = answer(packet);
      // An empty answer delivers nothing, which is how tests let the body packets of an upload
      // pass in silence.
      if (!bytes.empty()) transport->Deliver(bytes);
    };
  }
  // Picks out the header blocks by the protocol name after a space, so body packets do not count
  // as requests.
  std::vector<std::string> Requests() {
    std::vector<std::string> out;
    for (const std::string& p : transport->Sent())
      if (p.find(" DFTP/") != std::string::npos) out.push_back(p);
    return out;
  }

  Notify notify;
  device_file_access_impl* client = nullptr;
  ScriptedTransport* transport = nullptr;
};

TEST_F(DftpTransfers, ChunkDownloadsAskForExactRanges) {
  Connect();
  const std::string content = Pattern(40000);
  // Captured by reference, so assigning it changes the next answers without a new Reply, and
  // clearing it brings back the computed ranges.
  std::string override;
  Reply([&](const std::string& p) {
    if (!override.empty()) return override;
    // For "bytes=0-99" this reads 0 and 99. Both ends are included, so the answer has 99 - 0 + 1 =
    // 100 bytes.
    const size_t at = p.find("bytes=");
    const size_t first = std::stoul(p.substr(at + 6));
    const size_t last = std::stoul(p.substr(p.find('-', at) + 1));
    return Body(content.substr(first, last - first + 1));
  });
  ByteStream bytes;
  ASSERT_EQ(client->get_file_chunk(u"/SDCard/a b", 0, 100, &bytes), 0u);
  // The space in the name is sent as %20, and 100 bytes from offset 0 end at 99.
  EXPECT_EQ(transport->Sent()[0], "GET /SDCard/a%20b DFTP/1.3\r\nRange: bytes=0-99\r\n\r\n");
  ASSERT_EQ(bytes.Length(), 100);
  ByteStream all;
  // However the client divides the 40000 bytes into requests, the pieces must come together in
  // order.
  ASSERT_EQ(client->get_file_chunk(u"/SDCard/a", 0, 40000, &all), 0u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(all.Data()), all.Length()), content);
  // A short answer is drained and refused; nothing is appended.
  override = Body(std::string(99, 'x'));
  ByteStream shortOne;
  EXPECT_EQ(client->get_file_chunk(u"/SDCard/a", 0, 100, &shortOne), DFA_CONNECTION_FAILED);
  EXPECT_EQ(shortOne.Length(), 0);
  override = Body("");
  EXPECT_EQ(client->get_file_chunk(u"/SDCard/a", 0, 100, &shortOne), DFA_CONNECTION_FAILED);
  override.clear();
  // Both short answers were complete as messages, so the link is still in step and stays up.
  EXPECT_TRUE(client->is_connected());
  // Asks for bytes 5 to 7. The stream is still empty after the refused answers, so the new bytes
  // begin at its start.
  EXPECT_EQ(client->get_file_chunk(u"/SDCard/a", 5, 3, &shortOne), 0u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(shortOne.Data()), 3), content.substr(5, 3));
  const size_t sent = transport->Sent().size();
  // The character | is refused before anything is sent, which the unchanged packet count confirms.
  EXPECT_EQ(client->get_file_chunk(u"/SD|Card/a", 0, 3, &shortOne), DFA_INVALID_ARGUMENT);
  EXPECT_EQ(transport->Sent().size(), sent);
}

TEST_F(DftpTransfers, ChunkUploadHeaders) {
  Connect();
  // Answers only the header block; the body packets do not begin with PUT and get no reply.
  Reply([](const std::string& p) { return p.rfind("PUT", 0) == 0 ? std::string(kOk) : std::string(); });
  const std::string data = Pattern(500);
  ByteStream bytes(data.data(), 500);
  ASSERT_EQ(client->put_file_chunk(u"/SDCard/f", 1000, &bytes), 0u);
  const auto sent = transport->Sent();
  // One header packet, then 500 bytes in two packets because one holds at most 256.
  ASSERT_EQ(sent.size(), 3u);
  // The last byte is 1000 + 500 - 1 = 1499. Uploads write "Range:" without the space that
  // downloads put after it.
  EXPECT_EQ(sent[0], "PUT /SDCard/f DFTP/1.3\r\nContent-length: 500\r\nRange:bytes=1000-1499\r\n\r\n");
  EXPECT_EQ(sent[1] + sent[2], data);
  // A body on a bodiless answer is a protocol error and drops the link.
  Reply([](const std::string& p) { return p.rfind("PUT", 0) == 0 ? Body("zz") : std::string(); });
  // The first upload read the stream to its end, so it is rewound to have a body to send again.
  bytes.Seek(0, 0);
  EXPECT_EQ(client->put_file_chunk(u"/SDCard/f", 0, &bytes), DFA_PROTOCOL_ERROR);
  EXPECT_FALSE(client->is_connected());
}

TEST(DftpUploadReplyTimeout, FollowsTheEstimate) {
  EXPECT_EQ(dftp_upload_reply_timeout(100000, 1, false, 60000), 60000u);
  // The larger upload gets 182000, above the 60000 passed in. Raising the second argument to 223,
  // or passing true as the third, brings the result back to 60000.
  EXPECT_EQ(dftp_upload_reply_timeout(10000000, 10, false, 60000), 182000u);
  EXPECT_EQ(dftp_upload_reply_timeout(10000000, 192 + 31, false, 60000), 60000u);
  EXPECT_EQ(dftp_upload_reply_timeout(10000000, 10, true, 60000), 60000u);
  EXPECT_EQ(dftp_upload_reply_timeout(53248, 0, false, 60000), 60000u);
  // Lowering the last argument from 60000 to 5 changes nothing here, so 182000 comes from the
  // estimate and not from that argument.
  EXPECT_EQ(dftp_upload_reply_timeout(10000000, 10, false, 5), 182000u);
}

TEST_F(DftpTransfers, StalledQueueFailsAndAMovingOneDoesNot) {
  device_file_timeouts t;
  // Kept short so that the stalled case fails quickly.
  t.client = 100;
  Connect(1, t);
  Reply([](const std::string& p) { return p.rfind("PUT", 0) == 0 ? std::string(kOk) : std::string(); });
  // The queue stays at 2 MiB at every look, so the upload counts as stalled although the device
  // has already answered with success.
  transport->queueSize = [] { return 2u << 20; };
  ByteStream bytes("abc", 3);
  EXPECT_EQ(client->put_file_chunk(u"/SDCard/f", 0, &bytes), DFA_CONNECTION_FAILED);
  EXPECT_FALSE(client->is_connected());

  // The first connection is dropped, so a fresh client and transport are made by hand. The
  // framework's own TearDown later releases this second pair.
  TearDown();
  SetUp();
  Connect(1, t);
  Reply([](const std::string& p) { return p.rfind("PUT", 0) == 0 ? std::string(kOk) : std::string(); });
  // Shrinks a byte per look: never stalled, then empty.
  auto reads = std::make_shared<std::atomic<uint32_t>>(0);
  // Looks 0 to 13 return 2097152 minus the look's number, and the next one returns 0. Even a
  // single byte of progress keeps the wait from counting as a stall.
  transport->queueSize = [reads] {
    const uint32_t n = (*reads)++;
    return n < 14 ? (2u << 20) - n : 0u;
  };
  ByteStream more("abc", 3);
  EXPECT_EQ(client->put_file_chunk(u"/SDCard/f", 0, &more), 0u);
}

TEST_F(DftpTransfers, BufferedReadStream) {
  Connect();
  const std::string stat = "<file><name>/store/x</name><size>10</size></file>";
  Reply([&](const std::string& p) {
    if (p.rfind("STAT", 0) == 0) return XmlAnswer(stat);
    if (p.rfind("GET", 0) == 0) return Body("0123456789");
    return std::string();
  });
  device_file_access::device_rfstream* stream = nullptr;
  ASSERT_EQ(client->get_file(u"/store/x", &stream), 0u);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->length(), 10u);
  char buffer[100];
  uint32_t got = 0;
  ASSERT_EQ(stream->read(buffer, 100, &got), 0u);
  EXPECT_EQ(std::string(buffer, got), "0123456789");
  // At the end a read still succeeds and gives zero bytes; that is the sign of the end, not an
  // error.
  ASSERT_EQ(stream->read(buffer, 100, &got), 0u);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(stream->seek(2, 0), 0u);
  // Origin 2 counts from the end. Going back the full 10 bytes is refused, although it would name
  // position 0.
  EXPECT_EQ(stream->seek(2, -10), 1u);
  EXPECT_EQ(stream->seek(0, 11), 1u);
  // The position was still 10 after the two refused seeks, so going back 3 from there gives 7.
  EXPECT_EQ(stream->seek(1, -3), 0u);
  EXPECT_EQ(stream->position(), 7u);
  // The low 32 bits of this offset are zero, so cutting it to 32 bits would turn it into a valid
  // seek to the start; it has to be refused instead.
  EXPECT_EQ(stream->seek(0, int64_t{1} << 40), 1u);
  stream->Release();
  // A missing file: the status fails and no GET is sent.
  transport->ClearSent();
  Reply([](const std::string& p) {
    return p.rfind("STAT", 0) == 0 ? std::string("DFTP/1.3 404\r\n\r\n") : Body("never");
  });
  EXPECT_EQ(client->get_file(u"/store/missing", &stream), DFA_BAD_STATUS);
  // The variable still held the released stream, so the failed call must set it to null itself.
  EXPECT_EQ(stream, nullptr);
  ASSERT_EQ(Requests().size(), 1u);
  EXPECT_EQ(Requests()[0].rfind("STAT", 0), 0u);
}

TEST_F(DftpTransfers, WriteStreams) {
  Connect(4);
  std::vector<std::string> requests;
  Reply([&](const std::string& p) {
    if (p.rfind("PUT", 0) == 0) return std::string(kOk);
    return std::string();
  });
  auto* direct = new device_wfstream_impl_ex(client, u"/SDCard/f", 100);
  EXPECT_TRUE(direct->is_direct());
  // Writing 10 bytes at 95 covers 95 to 104, so the length grows from 100 to 105 and the position
  // ends there too.
  EXPECT_EQ(direct->seek(0, 95), 0u);
  EXPECT_EQ(direct->write("0123456789", 10), 0u);
  EXPECT_EQ(direct->length(), 105u);
  EXPECT_EQ(direct->position(), 105u);
  // 105 - 106 lies before the start and is refused, while 10 past the end is allowed for a writer,
  // unlike for the read stream.
  EXPECT_EQ(direct->seek(2, -106), 1u);
  EXPECT_EQ(direct->seek(2, 10), 0u);
  // The write is still the latest request, as the two seeks after it sent nothing.
  EXPECT_EQ(Requests().back(), "PUT /SDCard/f DFTP/1.3\r\nContent-length: 10\r\nRange:bytes=95-104\r\n\r\n");
  direct->Release();

  auto* buffered = new device_wfstream_impl(u"/store/f", client);
  EXPECT_FALSE(buffered->is_direct());
  // Seeking past the end of an empty buffered stream extends it: the length becomes 50 before
  // anything is written.
  EXPECT_EQ(buffered->seek(0, 50), 0u);
  EXPECT_EQ(buffered->length(), 50u);
  EXPECT_EQ(buffered->position(), 50u);
  EXPECT_EQ(buffered->seek(0, int64_t{1} << 33), 1u);
  buffered->Release();
}

TEST_F(DftpTransfers, ManagementRequests) {
  Connect();
  Reply([](const std::string&) { return std::string(kOk); });
  EXPECT_EQ(client->create_directory(u"/store/new"), 0u);
  // A trailing slash is added when missing and not doubled when present, so both calls send the
  // same request.
  EXPECT_EQ(client->create_directory(u"/store/new/"), 0u);
  // The request line names the destination, and the source travels in Original-filename, with its
  // spaces encoded as well.
  EXPECT_EQ(client->move_file(u"/store/a.txt", u"/store/b.txt"), 0u);
  EXPECT_EQ(client->copy_file(u"/store/a b", u"/store/c"), 0u);
  EXPECT_EQ(client->delete_file(u"/store/c"), 0u);
  const std::vector<std::string> expected = {
      "MKDIR /store/new/ DFTP/1.3\r\n\r\n",
      "MKDIR /store/new/ DFTP/1.3\r\n\r\n",
      "MOVE /store/b.txt DFTP/1.3\r\nOriginal-filename: /store/a.txt\r\n\r\n",
      "COPY /store/c DFTP/1.3\r\nOriginal-filename: /store/a%20b\r\n\r\n",
      "DELETE /store/c DFTP/1.3\r\n\r\n",
  };
  EXPECT_EQ(transport->Sent(), expected);
  transport->ClearSent();
  // Each entry but the last has one forbidden character, and the last is blank. Move is tried with
  // the bad path as its destination.
  for (const char16_t* bad : {u"/a<b", u"/a>b", u"/a:b", u"/a\"b", u"/a\\b", u"/a|b", u"/a*b", u"/a?b", u"  "}) {
    EXPECT_EQ(client->delete_file(bad), DFA_INVALID_ARGUMENT);
    EXPECT_EQ(client->move_file(u"/store/a", bad), DFA_INVALID_ARGUMENT);
    EXPECT_EQ(client->create_directory(bad), DFA_INVALID_ARGUMENT);
  }
  EXPECT_TRUE(transport->Sent().empty());
  // A malformed answer ends the unlimited wait with the connection's error.
  Reply([](const std::string&) { return std::string("DFTP/1.3 200\r\nX-Unknown: 1\r\n\r\n"); });
  // The unknown header makes the answer malformed, which also closes the connection.
  EXPECT_EQ(client->move_file(u"/store/a", u"/store/b"), DFA_PROTOCOL_ERROR);
  EXPECT_FALSE(client->is_connected());
}

TEST_F(DftpTransfers, UsbModesAndListeners) {
  Connect(4);
  Reply([](const std::string& p) {
    if (p.rfind("GETFSSTATE", 0) == 0)
      return XmlAnswer(
          "<filesystemstate><filesystem><root>/store</root><state>1</state></filesystem>"
          "<filesystem><root>/SDCard</root><state>7</state></filesystem></filesystemstate>");
    return std::string(kOk);
  });
  device_file_system_states states{};
  ASSERT_EQ(client->query_usbmode(&states), 0u);
  // GETFSSTATE goes out with an empty path, hence the two spaces, whereas USBMTP has just one.
  EXPECT_EQ(transport->Sent().back(), "GETFSSTATE  DFTP/1.3\r\n\r\n");
  ASSERT_EQ(states.count, 2u);
  // The device answered 7 for this root; a state the client does not know is reported as 0xFFFF.
  EXPECT_EQ(states.records[1].state, 0xFFFFu);
  ASSERT_EQ(client->enable_mtp(), 0u);
  EXPECT_EQ(transport->Sent().back(), "USBMTP DFTP/1.3\r\n\r\n");
  ASSERT_EQ(client->enable_usbms(false, u"/store"), 0u);
  EXPECT_EQ(transport->Sent().back(), "USBMSOFF /store DFTP/1.3\r\n\r\n");
  const size_t sent = transport->Sent().size();
  // A line break would end the request line early and a space would split it. These commands
  // refuse such paths instead of encoding them, and send nothing.
  EXPECT_EQ(client->enable_usbms(true, u"/store\r\nX"), DFA_INVALID_ARGUMENT);
  EXPECT_EQ(client->force_usbms(u"/st ore"), DFA_INVALID_ARGUMENT);
  EXPECT_EQ(transport->Sent().size(), sent);
  // One level below 4, the three calls are refused without a packet being sent.
  client->set_protocol_level(3);
  EXPECT_EQ(client->force_usbms(u"/store"), DFA_NOT_SUPPORTED);
  EXPECT_EQ(client->enable_mtp(), DFA_NOT_SUPPORTED);
  EXPECT_EQ(client->query_usbmode(&states), DFA_NOT_SUPPORTED);
  EXPECT_EQ(transport->Sent().size(), sent);

  Counter first, second;
  EXPECT_EQ(client->register_change_notification(u"/A", &first), 0u);
  EXPECT_EQ(client->register_change_notification(u"/b", &first), 0u);
  EXPECT_EQ(client->register_change_notification(u"/b", &second), 0u);
  // A single revoke removes both registrations of this listener, which is why the second one finds
  // nothing.
  EXPECT_EQ(client->revoke_change_notification(&first), 0u);
  EXPECT_EQ(client->revoke_change_notification(&first), DFA_INVALID_ARGUMENT);
  // Two updates in one delivery. /B/y reaches the listener on /b, so case does not matter, and
  // /a/x would have reached the first listener had it not been revoked.
  transport->Deliver("UPDATE /a/x DFTP/1.3\r\n\r\nUPDATE /B/y DFTP/1.3\r\n\r\n");
  // Waits up to 400 times 5 ms, about 2 seconds, and stops as soon as the call arrives.
  for (int i = 0; i < 400 && second.calls == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(second.calls, 1);
  EXPECT_EQ(first.calls, 0);
  // The listener is a local variable, so it is taken off the client before it goes out of scope.
  EXPECT_EQ(client->revoke_change_notification(&second), 0u);
}

TEST_F(DftpTransfers, MassStorageSupportFromTheRootTable) {
  Connect(4);
  Reply([](const std::string& p) {
    if (p.rfind("LIST", 0) == 0)
      return XmlAnswer(
          "<list><root><name>store</name><supportms>1</supportms><attrib>-</attrib></root>"
          "<root><name>SDCard</name></root></list>");
    // The root without attributes is asked for them, which puts it in the
    // root table without a mass-storage value.
    if (p.rfind("STAT", 0) == 0) return XmlAnswer("<directory><name>/SDCard</name></directory>");
    if (p.rfind("GETFSSTATE", 0) == 0)
      return XmlAnswer("<filesystemstate><filesystem><root>/other</root><state>1</state></filesystem></filesystemstate>");
    return std::string();
  });
  // 7 is neither yes nor no, so it shows whether a call wrote the result at all.
  uint8_t supported = 7;
  EXPECT_EQ(client->is_massstorage_supported(u"/store", &supported), 0u);
  EXPECT_EQ(supported, 1);
  supported = 7;
  // The root is known but has no mass-storage value, so the call fails and leaves the output
  // alone.
  EXPECT_EQ(client->is_massstorage_supported(u"/SDCard", &supported), DFA_NOT_SUPPORTED);
  EXPECT_EQ(supported, 7);
  // Both roots were settled without asking for file system states. This has to be checked before
  // the next call, whose root appears only in the GETFSSTATE answer.
  for (const std::string& p : transport->Sent()) EXPECT_EQ(p.find("GETFSSTATE"), std::string::npos);
  EXPECT_EQ(client->is_massstorage_supported(u"/other", &supported), 0u);
  // For a root outside the table the call succeeds but leaves the output as it was, so success
  // alone does not mean a value was written.
  EXPECT_EQ(supported, 7);
}

}  // namespace
