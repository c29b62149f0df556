/*
 * Tests the socket layer that offers Winsock-style results on top of POSIX sockets. Error
 * translation and name resolution are checked directly; connecting and sending run against a
 * listener on the loopback address, first while it listens and again after it has closed. Failures
 * are read back through WSAGetLastError, as a caller would do.
 */
#include "platform/sockets/WinSock.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <netdb.h>

#include <cerrno>

namespace {

// Binds to port 0 so that the system picks a free port, then asks getsockname which one it was.
// The port is returned in host byte order; the caller closes the descriptor.
int ListenTcp(uint16_t* port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof at;
  EXPECT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at));
  EXPECT_EQ(0, listen(fd, 4));
  getsockname(fd, reinterpret_cast<sockaddr*>(&at), &size);
  *port = ntohs(at.sin_port);
  return fd;
}

}  // namespace

TEST(WinSock, ErrnoValuesMapToWsaNumbers) {
  // A broken pipe and a reset connection share one number, and an unknown errno such as 12345
  // falls back to 10022.
  const struct {
    int error;
    int wsa;
  } cases[] = {{ECONNREFUSED, 10061}, {ETIMEDOUT, 10060}, {EAGAIN, 10035}, {ECONNRESET, 10054},
               {EPIPE, 10054},        {ENETUNREACH, 10051}, {EHOSTUNREACH, 10065}, {12345, 10022}};
  for (const auto& c : cases) EXPECT_EQ(c.wsa, platform::WsaErrorFromErrno(c.error)) << c.error;
  EXPECT_EQ(win::WSAHOST_NOT_FOUND, platform::WsaErrorFromResolver(EAI_NONAME));
  EXPECT_EQ(win::WSATRY_AGAIN, platform::WsaErrorFromResolver(EAI_AGAIN));
}

TEST(WinSock, ResolvesDottedAddressesAndRejectsEmptyNames) {
  uint32_t address = 0;
  ASSERT_TRUE(platform::ResolveIPv4("127.0.0.1", &address));
  EXPECT_EQ(htonl(INADDR_LOOPBACK), address);
  EXPECT_FALSE(platform::ResolveIPv4("", &address));
  EXPECT_EQ(win::WSAHOST_NOT_FOUND, win::WSAGetLastError());
}

TEST(WinSock, ConnectsSendsAndReportsRefusal) {
  uint16_t port = 0;
  const int listener = ListenTcp(&port);
  win::SOCKET s = platform::OpenSocket(true, IPPROTO_TCP);
  ASSERT_NE(win::INVALID_SOCKET, s);
  ASSERT_TRUE(platform::ConnectIPv4(s, htonl(INADDR_LOOPBACK), port, 2000));
  const int peer = accept(listener, nullptr, nullptr);
  EXPECT_EQ(3, platform::Send(s, "abc", 3));
  char got[4] = {};
  // TCP may deliver the bytes in pieces; MSG_WAITALL waits for all three. The fourth byte of got
  // stays zero and ends the string.
  EXPECT_EQ(3, recv(peer, got, 3, MSG_WAITALL));
  EXPECT_STREQ("abc", got);
  platform::CloseSocket(s);
  close(peer);
  close(listener);  // nothing listens on the port any more

  s = platform::OpenSocket(true, IPPROTO_TCP);
  EXPECT_FALSE(platform::ConnectIPv4(s, htonl(INADDR_LOOPBACK), port, 2000));
  EXPECT_EQ(win::WSAECONNREFUSED, win::WSAGetLastError());
  platform::CloseSocket(s);
}

TEST(WinSock, CleanupWithoutStartupFails) {
  win::WSADATA data{};
  EXPECT_EQ(0, win::WSAStartup(0x0101, &data));
  EXPECT_EQ(0, win::WSACleanup());
  // One startup pays for one cleanup, so the second call must fail.
  EXPECT_EQ(win::SOCKET_ERROR, win::WSACleanup());
  EXPECT_EQ(win::WSANOTINITIALISED, win::WSAGetLastError());
}
