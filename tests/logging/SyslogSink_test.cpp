/*
 * Checks the syslog sink from parsing its host list to the bytes that arrive at real loopback
 * sockets. A test opens a receiver on a free port, starts the sink with that address, connects and
 * then sends lines directly, reading the result from its own end. A host's state is -1 before a
 * first result, 1 while connected and 0 after a refused or lost connection. The last test takes
 * the full path instead, through registry settings and the logger's thread.
 */
#include "logging/sinks/SyslogSink.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "logging/debuglog/DebugLog.h"
#include "foundation/registry/Registry.h"
#include "logging/debuglog/DebugLogConfig.h"
#include "logging/debuglog/DebugLogger.h"
#include "platform/threading/ThreadApi.h"

namespace {

// Binds to port 0, so the system picks a free port, and reads the chosen number back with
// getsockname. The caller owns the returned socket and closes it.
int Listen(bool stream, uint16_t* port) {
  const int fd = socket(AF_INET, stream ? SOCK_STREAM : SOCK_DGRAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof at;
  EXPECT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at));
  if (stream) {
    EXPECT_EQ(0, listen(fd, 4));
  }
  getsockname(fd, reinterpret_cast<sockaddr*>(&at), &size);
  *port = ntohs(at.sin_port);
  return fd;
}

std::string Receive(int fd, size_t length) {
  std::string got(length, '\0');
  // On a TCP socket MSG_WAITALL blocks until length bytes have come, so callers there pass the
  // exact length. On a UDP socket one datagram ends the call, and length need only be large
  // enough.
  const ssize_t n = recv(fd, got.data(), got.size(), MSG_WAITALL);
  got.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return got;
}

size_t Count(const std::vector<std::u16string>& lines, const std::u16string& part) {
  size_t n = 0;
  // The comparison adds 1 for a line that contains the part, however often it occurs in it.
  for (const auto& line : lines) n += line.find(part) != std::u16string::npos;
  return n;
}

struct SyslogFixture : ::testing::Test {
  SyslogFixture() {
    logger.eventSourceName.assign(1, u'X');
    sink.SetEnabledValue(true);
    // With no back-off, ConnectSyslogHosts tries again at once, so tests can repeat it without
    // waiting.
    sink.SetRetryBackoff(0, 0);
    sink.SetDiagnosticOutput([this](const std::u16string& text) { diagnostics.push_back(text); });
  }
  // StartSyslog has to come first, as it takes over the host list that ConnectSyslogHosts then
  // works through.
  void Start(const std::string& hosts) {
    logger.syslogHosts = hosts;
    sink.StartSyslog(logger);
    sink.ConnectSyslogHosts();
  }
  void Send(int32_t level, const char16_t* text, const char16_t* userText = nullptr) {
    sink.SendSyslog(logger, {time, 0x1A, level, text, 0, userText});
  }

  DebugLogger logger;
  SyslogSink sink;
  std::vector<std::u16string> diagnostics;
  // The third number is the day of the week, so this is 5 January 2024, 13:04:59, which the header
  // test expects as "Jan 05 13:04:59".
  win::SYSTEMTIME time{2024, 1, 5, 5, 13, 4, 59, 7};
};

}  // namespace

TEST(SyslogHostList, ReadsNamesPortsAndTransports) {
  // Five entries survive. The empty one, the port that is no number, 99999 above the 16-bit range
  // and the entry without a name are dropped. Port 514 and UDP are the defaults, the transport is
  // read in either case, and blanks around a name are removed.
  const auto hosts = ParseSyslogHosts("a,b:601,c/TCP,d:1514/tcp,,h:abc,h:99999/TCP,:77, e ");
  ASSERT_EQ(5u, hosts.size());
  const struct {
    const char* name;
    uint16_t port;
    bool stream;
  } expected[] = {{"a", 514, false}, {"b", 601, false}, {"c", 514, true}, {"d", 1514, true}, {"e", 514, false}};
  for (size_t i = 0; i < hosts.size(); ++i) {
    EXPECT_EQ(expected[i].name, hosts[i].hostName);
    EXPECT_EQ(expected[i].port, hosts[i].port);
    EXPECT_EQ(expected[i].stream, hosts[i].stream);
    EXPECT_EQ(-1, hosts[i].state);
  }
  EXPECT_TRUE(ParseSyslogHosts(",,").empty());
}

TEST_F(SyslogFixture, StaysOffUnlessEnabledWithHosts) {
  // This sink was never enabled, so a host alone does not start it. The second half is the
  // reverse: enabled, but with no host.
  SyslogSink off;
  logger.syslogHosts = "127.0.0.1";
  off.StartSyslog(logger);
  EXPECT_FALSE(off.Started());
  logger.syslogHosts.clear();
  sink.StartSyslog(logger);
  EXPECT_FALSE(sink.Started());
}

TEST_F(SyslogFixture, SendsTheMessageOverUdp) {
  uint16_t port = 0;
  const int receiver = Listen(false, &port);
  Start("127.0.0.1:" + std::to_string(port));
  ASSERT_EQ(1, sink.Hosts().at(0).state);
  EXPECT_EQ(1u, Count(diagnostics, u"EVENT=Syslog_connected, EVENTMSG=\"Connected to 127.0.0.1\""));
  sink.SetCounter(5);
  Send(4, u"not sent");  // above the syslog level
  Send(3, u"hello");
  // 13 is facility 1 * 8 + severity 5. The line held back above used up no number, so the counter
  // still shows 5.
  EXPECT_EQ("<13> X {0x1A} 0005: (#30000) hello\n", Receive(receiver, 600));

  sink.SetHeader(true);
  sink.SetFacility(3);
  sink.SetCounter(9999);
  // Level 5 goes out although level 4 was held back. Its priority is 3 * 8 + 7 = 31, and an empty
  // user text still gives a pair of braces, unlike a null one.
  Send(5, u"t", u"");
  EXPECT_EQ("<31>Jan 05 13:04:59 " + logger.localHostName + " X {0x1A} 9999: (#50000) {} t\n",
            Receive(receiver, 600));
  // The counter has four digits and starts again at 0 after 9999.
  EXPECT_EQ(0, sink.Counter());

  sink.SetHeader(false);
  Send(3, std::u16string(600, u'a').c_str());
  EXPECT_EQ(510u, Receive(receiver, 2000).size());  // 509 characters and the line feed
  sink.CloseSyslog();
  EXPECT_EQ(win::INVALID_SOCKET, sink.Hosts().at(0).socket);
  close(receiver);
}

TEST_F(SyslogFixture, ClampsTheSeverityOfHighLevels) {
  logger.SetLevels(3, 2, 15, 3);
  // Severity stops at 7, so with facility 1 these levels all give 8 + 7 = 15. A larger severity
  // would spill into the facility bits.
  for (int32_t level : {5, 6, 15})
    EXPECT_EQ(u"<15>", sink.FormatMessage({time, 1, level, u"x", 0, nullptr}, u"X", 0).substr(0, 4)) << level;
}

TEST_F(SyslogFixture, SendsOverTcpAndReconnectsAfterTheConnectionIsLost) {
  uint16_t port = 0;
  const int listener = Listen(true, &port);
  Start("127.0.0.1:" + std::to_string(port) + "/Tcp");
  ASSERT_EQ(1, sink.Hosts().at(0).state);
  // The system completes the connection from the listen queue, so the sink could report state 1
  // before this accept, all on one thread.
  int peer = accept(listener, nullptr, nullptr);
  Send(3, u"one");
  const std::string first = "<13> X {0x1A} 0000: (#30000) one\n";
  EXPECT_EQ(first, Receive(peer, first.size()));

  // A reset from the peer.
  linger hard{1, 0};
  // Lingering for 0 seconds makes close send a reset instead of an orderly end, which the sink
  // reports as 10054.
  setsockopt(peer, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  close(peer);
  // A send can still succeed before the reset is noticed, so the loop sends until the state drops,
  // at most 20 times.
  for (int i = 0; i < 20 && sink.Hosts().at(0).state == 1; ++i) Send(3, u"lost");
  EXPECT_EQ(0, sink.Hosts().at(0).state);
  EXPECT_EQ(1u, Count(diagnostics, u"EVENT=Syslog_disconnected, ERROR=10054, EVENTMSG=\"Connection lost to 127.0.0.1\""));

  sink.ConnectSyslogHosts();
  ASSERT_EQ(1, sink.Hosts().at(0).state);
  peer = accept(listener, nullptr, nullptr);
  // How many lost lines were counted varies from run to run, so the counter is set to a known
  // value.
  sink.SetCounter(7);
  Send(3, u"again");
  const std::string again = "<13> X {0x1A} 0007: (#30000) again\n";
  EXPECT_EQ(again, Receive(peer, again.size()));
  sink.CloseSyslog();
  close(peer);
  close(listener);
}

TEST_F(SyslogFixture, ReportsAFailedConnectOnlyBeforeTheFirstConnection) {
  uint16_t port = 0;
  const int listener = Listen(true, &port);
  close(listener);  // refused from now on
  Start("127.0.0.1:" + std::to_string(port) + "/tcp");
  sink.ConnectSyslogHosts();
  sink.ConnectSyslogHosts();
  EXPECT_EQ(1u, Count(diagnostics, u"EVENT=Syslog_disconnected, ERROR=10061, EVENTMSG=\"Connect failed to 127.0.0.1\""));
  // Start and the two calls make three attempts, but only the first failure is reported.
  EXPECT_EQ(1u, diagnostics.size());
  EXPECT_EQ(0, sink.Hosts().at(0).state);
}

TEST_F(SyslogFixture, AnUnresolvableHostIsReportedOnce) {
  Start("nohost.invalid");
  for (int i = 0; i < 3; ++i) sink.ConnectSyslogHosts();
  ASSERT_EQ(1u, diagnostics.size());
  // The error number depends on the resolver, so only the text around it is compared.
  EXPECT_EQ(0u, diagnostics[0].find(u"[DIAG] EVENT=Error_connecting_to_Syslog, ERROR="));
  EXPECT_NE(std::u16string::npos, diagnostics[0].find(u", EVENTMSG=\"Error connecting to nohost.invalid\""));
  // Unlike a refused connection, a name that does not resolve leaves the state at -1.
  EXPECT_EQ(-1, sink.Hosts().at(0).state);
}

TEST_F(SyslogFixture, AFailedHostWaitsOutItsBackOff) {
  // The first wait is 1800000 ms, half an hour, so it cannot run out during the test.
  sink.SetRetryBackoff(1800000, 3600000);
  uint16_t port = 0;
  const int listener = Listen(true, &port);
  close(listener);
  Start("127.0.0.1:" + std::to_string(port) + "/tcp");
  EXPECT_EQ(win::WSAECONNREFUSED, sink.Hosts().at(0).lastError);
  EXPECT_EQ(1800000u, sink.Hosts().at(0).backoffMs);
  // Within the back-off no attempt is made, so the wait does not grow.
  sink.ConnectSyslogHosts();
  EXPECT_EQ(1800000u, sink.Hosts().at(0).backoffMs);
  EXPECT_EQ(1u, diagnostics.size());
}

// The whole way: a log call on this thread, the logger's queue and thread,
// the syslog sink and a datagram to a loopback receiver. A line without a
// user text carries no braces field; a line with one carries exactly one.
TEST(SyslogThroughTheLogger, DatagramsAreExactWithAndWithoutAUserText) {
  uint16_t port = 0;
  const int receiver = Listen(false, &port);
  timeval wait{5, 0};
  setsockopt(receiver, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);

  // Set up as the program does, from its registry key.
  const char* keyPath = "SOFTWARE\\Orvanta\\SyslogThroughTheLogger";
  {
    // The block ends the key object's life before DebugLogSetup reads the settings.
    Registry key{keyPath, false, false};
    ASSERT_TRUE(key.Create());
    ASSERT_TRUE(key.SetString("SysLogHost", ("127.0.0.1:" + std::to_string(port)).c_str()));
    ASSERT_TRUE(key.SetDword("SysLogEnabled", DWORD{1}));
    ASSERT_TRUE(key.SetDword("SysLogLevel", DWORD{3}));
    ASSERT_TRUE(key.SetDword("SysLogFacility", DWORD{1}));
    ASSERT_TRUE(key.SetDword("AddSyslogHeader", DWORD{0}));
    ASSERT_TRUE(key.SetDword("EventLogEnabled", DWORD{0}));
  }
  ASSERT_TRUE(DebugLogSetup("X", keyPath, false, nullptr, nullptr));
  DebugLog(3, "hello");
  DebugLogUser("me", 3, "with %s", "user");
  // Must come before the reading loop, which does not wait: lines still queued in the logger would
  // be missed.
  DebugLogStop();

  std::vector<std::string> datagrams;
  char buffer[2048];
  for (;;) {
    const ssize_t n = recv(receiver, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n <= 0) break;
    datagrams.emplace_back(buffer, static_cast<size_t>(n));
  }
  close(receiver);

  // The lines carry the id of the thread that logged them, not that of the logger's thread, so it
  // is taken here.
  const unsigned thread = win::GetCurrentThreadId();
  size_t found = 0;
  // The index serves as the expected counter, so the two lines may stand anywhere among other
  // messages as long as no number is skipped.
  for (size_t i = 0; i < datagrams.size(); ++i) {
    // The counter counts every message the sink sent, from 0.
    char hello[128], user[128];
    std::snprintf(hello, sizeof hello, "<13> X {0x%X} %04zu: (#30000) hello\n", thread, i);
    std::snprintf(user, sizeof user, "<13> X {0x%X} %04zu: (#30000) {me} with user\n", thread, i);
    if (datagrams[i].find("hello") != std::string::npos) {
      EXPECT_EQ(datagrams[i], hello);
      ++found;
    }
    if (datagrams[i].find("with user") != std::string::npos) {
      EXPECT_EQ(datagrams[i], user);
      ++found;
    }
  }
  // Exactly two, so a lost line fails the test just as a repeated one does.
  EXPECT_EQ(found, 2u) << datagrams.size() << " datagrams";
}
