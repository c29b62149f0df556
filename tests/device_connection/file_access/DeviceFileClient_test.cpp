/*
 * Runs the file access client against a scripted transport that records the packets sent and
 * delivers the answers a test chooses. Connect hands the transport to the client, Reply sets what
 * the send hook gives back, and ListOnce makes a listing whose result code tells how the exchange
 * ended. The tests then look at the recorded packets, the connection state and the errors kept.
 * Callbacks can come after Deliver has returned, so their effects are held under a mutex or in an
 * atomic and, where needed, waited for with a deadline.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ScriptedTransport.h"
#include "device_connection/file_access/client/DeviceFileAccessImpl.h"

namespace {

using dftptest::ScriptedTransport;
using dftptest::XmlAnswer;

// Turns down password requests and counts closes. The count is atomic because on_close may run on
// another thread than the one reading it.
class Notify : public device_file_access_notify {
 public:
  bool password_required(const WCHAR*, uint32_t, uint32_t, WCHAR*) override { return false; }
  void on_close() override { ++closed; }
  std::atomic<int> closed{0};
};

// Several listeners write their ids into one vector, which shows the order of calls across them.
// The vector and the mutex belong to the test.
class Listener : public device_file_change_listener {
 public:
  Listener(std::vector<int>* calls, std::mutex* lock, int id) : calls_(calls), lock_(lock), id_(id) {}
  void on_change() override {
    std::lock_guard<std::mutex> hold(*lock_);
    calls_->push_back(id_);
  }

 private:
  std::vector<int>* calls_;
  std::mutex* lock_;
  int id_;
};

// Looks every 5 ms, so the default 3000 ms makes 600 rounds. The look after the last sleep catches
// a condition that came true during it, and its value is the result.
bool WaitFor(const std::function<bool()>& done, int ms = 3000) {
  for (int i = 0; i < ms / 5; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

// Without a line end find gives npos, and substr then returns the whole packet, as for a body sent
// by itself.
std::string RequestLine(const std::string& packet) { return packet.substr(0, packet.find("\r\n")); }

const char kListing[] = "<list><file><name>a.txt</name><size>1</size></file></list>";

// The fixture holds one reference each to client and transport. Tests that need a fresh connection
// call TearDown and SetUp themselves, so both must work more than once within a test.
class DftpClient : public ::testing::Test {
 protected:
  void SetUp() override {
    client = static_cast<device_file_access_impl*>(create_device_file_access(&notify));
    ASSERT_NE(client, nullptr);
    // The tests count on a transmit unit of 256 bytes; a request one byte longer is refused.
    transport = new ScriptedTransport(256, 256);
  }
  void TearDown() override {
    // A test that has released the client itself sets the pointer to null, which prevents a second
    // release here.
    if (client) client->Release();
    transport->Release();
  }

  // Timeouts are handed over before the connection starts. A failing ASSERT leaves only this
  // helper, not the test that called it.
  void Connect(device_file_timeouts timeouts = {}) {
    client->set_timeouts(timeouts);
    ASSERT_EQ(client->connect_transport(transport), 0u);
    ASSERT_TRUE(client->is_connected());
  }

  // Each request gets the answer the function gives (nothing when empty).
  void Reply(std::function<std::string(const std::string& request)> answer, size_t piece = 0) {
    // The hook outlives this call, so the answer function is copied into it. An empty answer
    // matters for requests sent as two packets: the header packet gets nothing and the body packet
    // gets the reply.
    transport->onSend = [this, answer, piece](const std::string& packet) {
      std::string bytes = answer(packet);
      if (!bytes.empty()) transport->Deliver(bytes, piece);
    };
  }
  void ReplyAlways(const std::string& bytes) {
    Reply([bytes](const std::string&) { return bytes; });
  }

  // Drops any list it gets, so callers deal with the result code alone.
  uint32_t ListOnce(const char16_t* path = u"/d") {
    device_file_object_list* list = nullptr;
    uint32_t rc = client->list_directory(path, &list);
    if (list) list->Release();
    return rc;
  }

  Notify notify;
  device_file_access_impl* client = nullptr;
  ScriptedTransport* transport = nullptr;
};

TEST_F(DftpClient, RequestLines) {
  Connect();
  // The UPDATE header packet falls through to the empty string; only the <attrib body that follows
  // it is answered.
  Reply([](const std::string& p) {
    if (p.rfind("LIST", 0) == 0) return XmlAnswer(kListing);
    if (p.rfind("GETENCMODE", 0) == 0) return XmlAnswer("<encryptionmode encryptmedia=\"yes\">1</encryptionmode>");
    if (p.rfind("<attrib", 0) == 0) return std::string("DFTP/1.3 200\r\n\r\n");
    return std::string();
  });
  device_file_object_list* list = nullptr;
  ASSERT_EQ(client->list_directory(u"/store/my dir", &list), 0u);
  ASSERT_EQ(list->count(), 1);
  EXPECT_EQ(std::u16string(list->item(0)->full_path), u"/store/my dir/a.txt");
  EXPECT_EQ(list->item(1), nullptr);
  EXPECT_EQ(list->item(-1), nullptr);
  // AddRef returns the count before adding and Release the count after taking away: one reference
  // gives 1 and becomes two, then the releases give 1 and 0. The list must not be used after the
  // last.
  EXPECT_EQ(list->AddRef(), 1);
  EXPECT_EQ(list->Release(), 1);
  EXPECT_EQ(list->Release(), 0);

  uint8_t encrypted = 0;
  uint32_t media = 0;
  ASSERT_EQ(client->get_encryption_state(&encrypted, &media), 0u);
  EXPECT_EQ(encrypted, 1);
  // The attribute encryptmedia="yes" is reported as 2, while the element's text 1 becomes the
  // encrypted flag.
  EXPECT_EQ(media, 2u);

  ASSERT_EQ(client->set_file_attribute(u"/store/a", 0x30), 0u);
  ASSERT_EQ(client->set_file_attribute(u"/store/a", 0), 0u);
  // The blank in the path is sent as %20 and the slashes stay. Both bodies are 42 bytes, since
  // "false" and "true" only change places between the two attributes.
  const std::vector<std::string> expected = {
      "LIST /store/my%20dir DFTP/1.3\r\n\r\n",
      "GETENCMODE DFTP/1.3\r\n\r\n",
      "UPDATE /store/a DFTP/1.3\r\nAction-type: SET_ATTRIBUTE\r\nContent-type: text/xml\r\nContent-length: 42\r\n\r\n",
      "<attrib canWrite=\"false\" isHidden=\"true\"/>",
      "UPDATE /store/a DFTP/1.3\r\nAction-type: SET_ATTRIBUTE\r\nContent-type: text/xml\r\nContent-length: 42\r\n\r\n",
      "<attrib canWrite=\"true\" isHidden=\"false\"/>",
  };
  EXPECT_EQ(transport->Sent(), expected);
  EXPECT_EQ(client->get_encryption_state(nullptr, &media), DFA_INVALID_ARGUMENT);
  EXPECT_EQ(client->list_directory(u"/", nullptr), DFA_INVALID_ARGUMENT);
}

TEST_F(DftpClient, RequestOfExactlyOneTransmitUnit) {
  Connect();
  ReplyAlways(XmlAnswer(kListing));
  // "LIST /" + name + " DFTP/1.3\r\n\r\n" is 19 bytes besides the name.
  const std::u16string fits = u"/" + std::u16string(256 - 19, u'x');
  EXPECT_EQ(ListOnce(fits.c_str()), 0u);
  EXPECT_EQ(transport->Sent().back().size(), 256u);
  transport->ClearSent();
  // At 257 bytes the request is refused before anything is sent, so the connection is not harmed
  // and stays up.
  EXPECT_EQ(ListOnce((fits + u"x").c_str()), DFA_INVALID_STATE);
  EXPECT_TRUE(transport->Sent().empty());
  EXPECT_TRUE(client->is_connected());
}

// One answer on a fresh connection: the result of the listing it ends.
struct AnswerCase {
  std::string answer;
  uint32_t result;
};

TEST_F(DftpClient, AnswerLines) {
  const std::string body = kListing;
  const std::string len = std::to_string(body.size());
  // Header names and the type's value are read without regard to case, and extra blanks before a
  // value are skipped. Numbers must be all digits and fit 32 bits: 4294967296 is one too many. A
  // bare line feed, an unknown header or a line that never ends is a protocol error, while version
  // 1.4, above the client's 1.3, has its own code.
  const AnswerCase cases[] = {
      {"DFTP/1.3 200\r\nContent-type: text/xml\r\nContent-length: " + len + "\r\n\r\n" + body, 0},
      {"DFTP/1.3 200\r\ncontent-TYPE:   TEXT/XML\r\ncontent-LENGTH: " + len + "\r\n\r\n" + body, 0},
      {"DFTP/1.3 200\r\nContent-range: bytes 0-1\r\nContent-type: text/xml\r\nContent-length: " + len + "\r\n\r\n" + body, 0},
      {"DFTP/1 200\r\n\r\n", DFA_PROTOCOL_ERROR},
      {"DFTP/1.3 0\r\n\r\n", DFA_PROTOCOL_ERROR},
      {"DFTP/1.3 abc\r\n\r\n", DFA_PROTOCOL_ERROR},
      {"DFTP/1.3 4294967296\r\n\r\n", DFA_PROTOCOL_ERROR},
      {"DFTP/x.y 200\r\n\r\n", DFA_PROTOCOL_ERROR},
      {"DFTP/1.3 200\r\nX-Foo: 1\r\n\r\n", DFA_PROTOCOL_ERROR},
      {"DFTP/1.3 200\r\nContent-type:\r\n\r\n", DFA_PROTOCOL_ERROR},
      {"DFTP/1.3 200\r\nContent-length: 12x\r\n\r\n", DFA_PROTOCOL_ERROR},
      {"DFTP/1.3 200\r\nContent-length: 4294967296\r\n\r\n", DFA_PROTOCOL_ERROR},
      {"DFTP/1.3 200\nContent-type: text/xml\r\n\r\n", DFA_PROTOCOL_ERROR},
      {"DFTP/1.3 200\r\nContent-type: text/xml\r\r\n", DFA_PROTOCOL_ERROR},
      {"DFTP/1.3 200\r\n" + std::string(10000, 'a'), DFA_PROTOCOL_ERROR},
      {"DFTP/1.4 200\r\n\r\n", DFA_VERSION_ERROR},
  };
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.answer.substr(0, 60));
    // A failed answer ends the connection and its error stays, so each case needs a new client and
    // transport.
    TearDown();
    SetUp();
    Connect();
    ReplyAlways(c.answer);
    EXPECT_EQ(ListOnce(), c.result);
    EXPECT_EQ(client->is_connected(), c.result == 0);
  }
}

TEST_F(DftpClient, ForwardLockedAndErrorDetailsHeaders) {
  Connect();
  ReplyAlways("DFTP/1.3 404\r\nDRM-Forward-Locked: TRUE\r\nError-details: 12\r\n\r\n");
  // The call fails on the status, yet the headers of that answer can still be read through
  // last_response.
  EXPECT_EQ(ListOnce(), DFA_BAD_STATUS);
  device_file_response r = client->last_response();
  EXPECT_TRUE(r.forward_locked);
  EXPECT_EQ(r.status, 404u);
  EXPECT_EQ(r.extended_error, 12u);
}

TEST_F(DftpClient, VersionIsLoweredOnceThenChecked) {
  Connect();
  // The client opens with 1.3. The first answer lowers it to 1.1, which the next request line then
  // carries.
  ReplyAlways(XmlAnswer(kListing, "1.1"));
  EXPECT_EQ(ListOnce(), 0u);
  EXPECT_EQ(ListOnce(), 0u);
  EXPECT_EQ(RequestLine(transport->Sent().back()), "LIST /d DFTP/1.1");
  // 1.2 would have passed as a first answer below 1.3, but the version is already settled at 1.1.
  ReplyAlways(XmlAnswer(kListing, "1.2"));
  EXPECT_EQ(ListOnce(), DFA_VERSION_ERROR);
  EXPECT_FALSE(client->is_connected());
  EXPECT_EQ(ListOnce(), DFA_VERSION_ERROR);  // the connection's error stays
}

TEST_F(DftpClient, NotificationsWakeListenersInOrder) {
  Connect();
  std::mutex lock;
  std::vector<int> calls;
  // The first two paths differ only in case and both match /store/home. The third names the
  // parent, which is not woken for a change one level further down.
  Listener first(&calls, &lock, 1), second(&calls, &lock, 2), other(&calls, &lock, 3);
  client->add_change_listener(u"/Store/Home", &first);
  client->add_change_listener(u"/store/home", &second);
  client->add_change_listener(u"/store", &other);
  // An unknown header is let through here, although the same kind of header in an answer ends the
  // connection. Version 1.0 is accepted too, and the reply still says 1.3.
  transport->Deliver("UPDATE /store/home/a.txt DFTP/1.0\r\nX-Anything: 1\r\n\r\n");
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> hold(lock);
    return calls.size() == 2;
  }));
  EXPECT_EQ(calls, (std::vector<int>{1, 2}));
  EXPECT_EQ(transport->Sent(), std::vector<std::string>{"DFTP/1.3 200\r\n\r\n"});
  EXPECT_TRUE(client->remove_change_listener(&first));
  EXPECT_FALSE(client->remove_change_listener(&first));
  // An escaped path names the same directory.
  transport->Deliver("UPDATE /store/%68ome/b DFTP/1.3\r\n\r\n");
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> hold(lock);
    return calls.size() == 3;
  }));
  // %68 is the letter h. Listener 1 has been removed, so only 2 is added to the calls.
  EXPECT_EQ(calls.back(), 2);
  EXPECT_TRUE(client->is_connected());
}

TEST_F(DftpClient, BadNotificationsEndTheConnection) {
  // In turn: a version below 1.0, one above 1.3, no version, an empty path, and an escape for
  // 0xFF, a byte that never occurs in UTF-8.
  for (const char* line : {"UPDATE /store/a DFTP/0.9", "UPDATE /store/a DFTP/1.4", "UPDATE /store/a", "UPDATE  DFTP/1.0",
                           "UPDATE /%FF DFTP/1.0"}) {
    SCOPED_TRACE(line);
    TearDown();
    SetUp();
    Connect();
    transport->Deliver(std::string(line) + "\r\n\r\n");
    EXPECT_TRUE(WaitFor([&] { return !client->is_connected(); }));
    EXPECT_TRUE(transport->Sent().empty());
    // The error recorded when the notification was refused is what later requests return.
    EXPECT_EQ(ListOnce(), DFA_PROTOCOL_ERROR);
  }
}

TEST_F(DftpClient, UnknownMessagesAreSkipped) {
  Connect();
  // No request is waiting at this point. The message has to be dropped up to its blank line, or
  // the listing below would take it for its answer.
  transport->Deliver("HELLO there\r\nA: b\r\n\r\n");
  ReplyAlways(XmlAnswer(kListing));
  EXPECT_EQ(ListOnce(), 0u);
}

TEST_F(DftpClient, AnswersSplitAnywhereReadAlike) {
  Connect();
  std::string listing = "<list>";
  for (int i = 0; i < 50; ++i) listing += "<file><name>f" + std::to_string(i) + "</name></file>";
  listing += "</list>";
  // One byte at a time cuts every line end and tag, 7 falls at uneven places, and 256 fills whole
  // packets.
  for (size_t piece : {size_t(1), size_t(7), size_t(256)}) {
    SCOPED_TRACE(piece);
    Reply([&](const std::string&) { return XmlAnswer(listing); }, piece);
    device_file_object_list* list = nullptr;
    ASSERT_EQ(client->list_directory(u"/d", &list), 0u);
    EXPECT_EQ(list->count(), 50);
    list->Release();
  }
}

TEST_F(DftpClient, MessagesSharingAPacket) {
  Connect();
  std::mutex lock;
  std::vector<int> calls;
  Listener listener(&calls, &lock, 1);
  client->add_change_listener(u"/d", &listener);
  // The answer's body and a notification arrive in one packet.
  ReplyAlways(XmlAnswer(kListing) + "UPDATE /d/x DFTP/1.3\r\n\r\n");
  EXPECT_EQ(ListOnce(), 0u);
  // The client must stop at the end of the body and keep the rest of the packet, or this
  // notification would be lost.
  EXPECT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> hold(lock);
    return calls.size() == 1;
  }));
}

TEST_F(DftpClient, RootListingFillsRootTableOnce) {
  Connect();
  Reply([](const std::string& p) {
    if (p.rfind("LIST", 0) == 0)
      return XmlAnswer(
          "<list><root><name>store</name><totalsize>100</totalsize><usedsize>40</usedsize>"
          "<maxfilesize>9</maxfilesize><supportms>1</supportms></root>"
          "<root><name>SDCard</name><attrib>H</attrib></root></list>");
    // The blank after /store makes the prefix match that whole path and no longer name.
    if (p.rfind("STAT /store ", 0) == 0) return XmlAnswer("<directory><name>/store</name><attrib>R</attrib></directory>");
    return std::string("DFTP/1.3 404\r\n\r\n");
  });
  // The first round asks STAT for store, whose entry has no attrib, and gets R. The second sends
  // only LIST and still shows read-only, so the flag was kept. SDCard brings its own H and is
  // never asked for.
  for (int round = 0; round < 2; ++round) {
    device_file_object_list* list = nullptr;
    ASSERT_EQ(client->list_directory(u"", &list), 0u);
    ASSERT_EQ(list->count(), 2);
    const device_file_object* store = list->item(0);
    EXPECT_EQ(std::u16string(store->full_path), u"/store");
    EXPECT_EQ(store->flags, DFO_ROOT | DFO_READ_ONLY);
    // Total 100 less used 40.
    EXPECT_EQ(store->free_size, 60u);
    EXPECT_EQ(list->item(1)->flags, DFO_ROOT | DFO_HIDDEN);
    list->Release();
  }
  std::vector<std::string> lines;
  for (const std::string& p : transport->Sent()) lines.push_back(RequestLine(p));
  EXPECT_EQ(lines, (std::vector<std::string>{"LIST / DFTP/1.3", "STAT /store DFTP/1.3", "LIST / DFTP/1.3"}));
}

TEST_F(DftpClient, XmlBodyLimits) {
  // Opening and closing text take 10 bytes each: body.size() is 10 at this point and the other 10
  // is written out. For 524288 that leaves 524268 letters.
  auto padded = [](size_t total) {
    std::string body = "<list><!--";
    body += std::string(total - body.size() - 10, 'p');
    return body + "--></list>";
  };
  // 524288 bytes is the largest body accepted. A length of 0, another content type around
  // well-formed XML, and an element left open are refused as well.
  const AnswerCase cases[] = {
      {XmlAnswer(padded(524288)), 0},
      {XmlAnswer(padded(524289)), DFA_PROTOCOL_ERROR},
      {"DFTP/1.3 200\r\nContent-type: text/xml\r\nContent-length: 0\r\n\r\n", DFA_PROTOCOL_ERROR},
      {"DFTP/1.3 200\r\nContent-type: application/xml\r\nContent-length: 7\r\n\r\n<list/>", DFA_PROTOCOL_ERROR},
      {XmlAnswer("<list><file><name>a</name></list>"), DFA_PROTOCOL_ERROR},
  };
  for (const AnswerCase& c : cases) {
    // Traces the size because an answer here can be half a megabyte long.
    SCOPED_TRACE(c.answer.size());
    TearDown();
    SetUp();
    // The client has not yet been given the transport from SetUp, so it can be exchanged before
    // Connect. TearDown releases the new one.
    transport->Release();
    transport = new ScriptedTransport(256, 65536);
    Connect();
    ReplyAlways(c.answer);
    EXPECT_EQ(ListOnce(), c.result);
    EXPECT_EQ(client->is_connected(), c.result == 0);
  }
}

TEST_F(DftpClient, StatParentsAndEntryCount) {
  Connect();
  Reply([](const std::string& p) {
    const std::string line = RequestLine(p);
    // Cuts out the path between "STAT " (5 characters) and the version: "STAT /file DFTP/1.3"
    // gives "/file".
    const std::string path = line.substr(5, line.find(" DFTP/") - 5);
    if (path == "/two") return XmlAnswer("<file><name>/a</name></file><file><name>/b</name></file>");
    return XmlAnswer("<file><name>" + path + "</name></file>");
  });
  // A slash at the end is not taken as an empty last name, so /store/home/ has the parent /store/.
  // A path without any slash counts as lying in the root.
  struct Case {
    const char16_t* path;
    const char16_t* directory;
  } cases[] = {{u"/store/home/", u"/store/"}, {u"/file", u"/"}, {u"file", u"/"}, {u"/store/a.txt", u"/store/"}};
  for (const Case& c : cases) {
    device_file_object entry;
    ASSERT_EQ(client->get_file_stat(c.path, &entry), 0u) << std::string(c.path, c.path + 3);
    EXPECT_EQ(std::u16string(entry.directory), c.directory);
  }
  device_file_object entry;
  // A stat answer has to hold exactly one entry; two are a protocol error and cost the connection.
  EXPECT_EQ(client->get_file_stat(u"/two", &entry), DFA_PROTOCOL_ERROR);
  EXPECT_FALSE(client->is_connected());
}

TEST_F(DftpClient, FailedStatusIsKeptPerThread) {
  Connect();
  std::atomic<int> n{0};
  // The counter picks the answer by request: a 404 with details, a 404 with a 300 byte body, then
  // good listings.
  Reply([&n](const std::string&) {
    switch (n++) {
      case 0:
        return std::string("DFTP/1.3 404\r\nError-details: 12\r\n\r\n");
      case 1:
        return "DFTP/1.3 404\r\nContent-type: text/plain\r\nContent-length: 300\r\n\r\n" + std::string(300, 'e');
      default:
        return XmlAnswer(kListing);
    }
  });
  EXPECT_EQ(ListOnce(), DFA_BAD_STATUS);
  device_file_last_error last{};
  EXPECT_EQ(client->get_last_error(&last).status, 404u);
  EXPECT_EQ(last.extended_error, 12u);
  // The new thread has had no failure, so it reads zeros while the test's own thread still has its
  // 404.
  std::thread([&] {
    device_file_last_error other = client->get_last_error(nullptr);
    EXPECT_EQ(other.status, 0u);
    EXPECT_EQ(other.extended_error, 0u);
  }).join();
  // A failed answer with a body: read and dropped, the connection goes on.
  EXPECT_EQ(ListOnce(), DFA_BAD_STATUS);
  // The second 404 has no Error-details, and the 12 from the first must not linger.
  EXPECT_EQ(client->get_last_error(nullptr).extended_error, 0u);
  EXPECT_EQ(ListOnce(), 0u);
  EXPECT_TRUE(client->is_connected());
  EXPECT_EQ(client->get_last_error(nullptr).status, 404u);  // success keeps the record
}

TEST_F(DftpClient, LastErrorTableKeepsTheNewestForty) {
  Connect();
  std::atomic<uint32_t> n{0};
  Reply([&n](const std::string&) { return "DFTP/1.3 500\r\nError-details: " + std::to_string(++n) + "\r\n\r\n"; });
  // One thread more than the table holds, so the last failure pushes out the first thread's
  // record.
  constexpr int kThreads = 41;
  std::atomic<int> done{0};
  std::vector<device_file_last_error> seen(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // The index is copied because the loop goes on changing it. Each thread stays alive until all
    // have failed, since the id of an ended thread may be given out again and would mix up the
    // records.
    threads.emplace_back([&, i] {
      // One after the other, so the order of failures is known.
      while (done.load() != i) std::this_thread::yield();
      EXPECT_EQ(ListOnce(), DFA_BAD_STATUS);
      ++done;
      while (done.load() != kThreads) std::this_thread::yield();
      seen[i] = client->get_last_error(nullptr);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(seen[0].status, 0u);
  for (int i = 1; i < kThreads; ++i) {
    EXPECT_EQ(seen[i].status, 500u);
    // Thread i makes the request numbered i + 1, so thread 1 must find 2 and thread 40 must find
    // 41.
    EXPECT_EQ(seen[i].extended_error, static_cast<uint32_t>(i + 1));
  }
}

TEST_F(DftpClient, ConcurrentCallersGetTheirOwnListings) {
  Connect();
  Reply([](const std::string& p) {
    const std::string line = RequestLine(p);
    // Drops "LIST /" (6 characters), so a request for /d2 is answered with a file named in-d2. A
    // caller given another's answer would see the wrong name.
    const std::string dir = line.substr(6, line.find(" DFTP/") - 6);
    return XmlAnswer("<list><file><name>in-" + dir + "</name></file></list>");
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t] {
      const std::u16string dir = u"/d" + std::u16string(1, static_cast<char16_t>(u'0' + t));
      for (int i = 0; i < 10; ++i) {
        device_file_object_list* list = nullptr;
        ASSERT_EQ(client->list_directory(dir.c_str(), &list), 0u);
        ASSERT_EQ(list->count(), 1);
        EXPECT_EQ(std::u16string(list->item(0)->name), u"in-" + dir.substr(1));
        list->Release();
      }
    });
  }
  for (auto& t : threads) t.join();
}

TEST_F(DftpClient, DisconnectDuringAWait) {
  Connect();
  std::thread stopper([this] {
    // No reply is set, so the listing waits. Holding back until its packet is recorded puts the
    // disconnect inside that wait.
    WaitFor([this] { return !transport->Sent().empty(); });
    client->disconnect();
  });
  EXPECT_EQ(ListOnce(), DFA_LINK_ABORTED);
  stopper.join();
  EXPECT_FALSE(client->is_connected());
  EXPECT_TRUE(transport->Released());
  EXPECT_EQ(ListOnce(), DFA_CONNECTION_FAILED);  // at its send
  // The client's own disconnect is not reported through on_close, unlike the link close in the
  // next test.
  EXPECT_EQ(notify.closed.load(), 0);
}

TEST_F(DftpClient, LinkCloseDuringAWait) {
  Connect();
  std::thread closer([this] {
    WaitFor([this] { return !transport->Sent().empty(); });
    transport->Close();
  });
  EXPECT_EQ(ListOnce(), DFA_LINK_ABORTED);
  closer.join();
  EXPECT_EQ(notify.closed.load(), 1);
  // The listing may return before the connection is marked as down, hence the wait.
  EXPECT_TRUE(WaitFor([this] { return !client->is_connected(); }));
  EXPECT_EQ(ListOnce(), DFA_LINK_ABORTED);  // the recorded error
}

TEST_F(DftpClient, AnswerTimeoutDropsTheConnection) {
  device_file_timeouts timeouts;
  timeouts.list = 50;
  Connect(timeouts);
  EXPECT_EQ(ListOnce(), DFA_TIMEOUT);
  EXPECT_FALSE(client->is_connected());
}

TEST_F(DftpClient, BodyThatStopsArrivingTimesOut) {
  device_file_timeouts timeouts;
  timeouts.client = 100;
  Connect(timeouts);
  // The header promises 100 bytes and only the 6 of <list> come, so the client timeout of 100 ms
  // ends the read.
  ReplyAlways("DFTP/1.3 200\r\nContent-type: text/xml\r\nContent-length: 100\r\n\r\n<list>");
  EXPECT_EQ(ListOnce(), DFA_TIMEOUT);
  EXPECT_FALSE(client->is_connected());
}

TEST_F(DftpClient, ReleasingAConnectedClientStopsItsThreads) {
  Connect();
  ReplyAlways(XmlAnswer(kListing));
  EXPECT_EQ(ListOnce(), 0u);
  // A packet still unread when the client goes.
  transport->Deliver("DFTP/1.3 200\r\nContent-type: text/xml\r\nContent-length: 500\r\n\r\n<list>");
  client->Release();
  // Keeps TearDown from releasing the client again.
  client = nullptr;
  EXPECT_TRUE(transport->Released());
}

TEST_F(DftpClient, StatesBeforeConnecting) {
  EXPECT_EQ(create_device_file_access(nullptr), nullptr);
  // No device manager: the monitor does not start and leaves no code.
  EXPECT_EQ(client->connect(u"0x2A", 0), DFA_CONNECTION_FAILED);
  // No transmit unit yet: the request does not fit.
  EXPECT_EQ(client->create_directory(u"/store/x"), DFA_INVALID_STATE);
  device_file_info info;
  // Starts at 5 to show that a failed call still sets the count to 0.
  info.drive_count = 5;
  EXPECT_FALSE(client->get_usbms_drives(&info));
  EXPECT_EQ(info.drive_count, 0u);
  ASSERT_EQ(client->get_device_info(&info), 0u);
  EXPECT_EQ(info.pin, 0u);
  EXPECT_EQ(info.model[0], 0);
  Connect();
  // A second connect is refused and leaves the first connection in place.
  EXPECT_EQ(client->connect_transport(transport), DFA_INVALID_STATE);
  EXPECT_TRUE(client->is_connected());
}

TEST_F(DftpClient, BodySenderWaitsForTheQueue) {
  device_file_timeouts timeouts;
  timeouts.client = 100;
  Connect(timeouts);
  ReplyAlways("");
  std::atomic<uint32_t> queued{2 * 1048576};
  // A queue that does not move: the body is not sent.
  transport->queueSize = [&queued] { return queued.load(); };
  EXPECT_EQ(client->set_file_attribute(u"/store/a", 0x10), DFA_CONNECTION_FAILED);
  // The one packet is the UPDATE header; the body was held back until the client timeout ran out,
  // and the connection stays.
  ASSERT_EQ(transport->Sent().size(), 1u);
  EXPECT_TRUE(client->is_connected());
  // A queue that shrinks on every look never stalls, however long it takes.
  transport->ClearSent();
  std::atomic<int> looks{0};
  // Looks 1 to 19 each find the queue one byte shorter, starting from 2097152, and look 20 finds
  // it empty. Any progress counts, so the body goes out in the end.
  transport->queueSize = [&] { return ++looks < 20 ? 2u * 1048576 - static_cast<uint32_t>(looks) : 0u; };
  Reply([](const std::string& p) { return p.rfind("<attrib", 0) == 0 ? std::string("DFTP/1.3 200\r\n\r\n") : std::string(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  EXPECT_EQ(client->set_file_attribute(u"/store/a", 0x10), 0u);
  EXPECT_EQ(transport->Sent().size(), 2u);
  EXPECT_GE(looks.load(), 20);
}

TEST_F(DftpClient, AttributeAnswerWithABodyIsDrained) {
  Connect();
  Reply([](const std::string& p) {
    if (p.rfind("<attrib", 0) == 0) return std::string("DFTP/1.3 200\r\nContent-length: 5\r\n\r\nhello");
    return std::string();
  });
  EXPECT_EQ(client->set_file_attribute(u"/store/a", 0x20), 0u);
  ReplyAlways(XmlAnswer(kListing));
  // If the five bytes of "hello" were left unread, they would stand in front of this answer and
  // spoil it.
  EXPECT_EQ(ListOnce(), 0u);
}

}  // namespace
