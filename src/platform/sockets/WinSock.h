#pragma once
// WinSock calls of the syslog sink over POSIX sockets. Failures are kept as
// the WSA error numbers the log lines print (WSAGetLastError).

#include <cstdint>

#include "platform/core/WinTypes.h"

namespace win {

using SOCKET = intptr_t;
inline constexpr SOCKET INVALID_SOCKET = -1;
inline constexpr int SOCKET_ERROR = -1;

inline constexpr int WSAEINTR = 10004;
inline constexpr int WSAEBADF = 10009;
inline constexpr int WSAEACCES = 10013;
inline constexpr int WSAEINVAL = 10022;
inline constexpr int WSAEMFILE = 10024;
inline constexpr int WSAEWOULDBLOCK = 10035;
inline constexpr int WSAEINPROGRESS = 10036;
inline constexpr int WSAEMSGSIZE = 10040;
inline constexpr int WSAEAFNOSUPPORT = 10047;
inline constexpr int WSAEADDRINUSE = 10048;
inline constexpr int WSAEADDRNOTAVAIL = 10049;
inline constexpr int WSAENETDOWN = 10050;
inline constexpr int WSAENETUNREACH = 10051;
inline constexpr int WSAECONNABORTED = 10053;
inline constexpr int WSAECONNRESET = 10054;
inline constexpr int WSAENOBUFS = 10055;
inline constexpr int WSAENOTCONN = 10057;
inline constexpr int WSAETIMEDOUT = 10060;
inline constexpr int WSAECONNREFUSED = 10061;
inline constexpr int WSAEHOSTUNREACH = 10065;
inline constexpr int WSANOTINITIALISED = 10093;
inline constexpr int WSAHOST_NOT_FOUND = 11001;
inline constexpr int WSATRY_AGAIN = 11002;
inline constexpr int WSANO_RECOVERY = 11003;

struct WSADATA {
  WORD wVersion;
  WORD wHighVersion;
};

// Counted like WinSock: every successful start needs its cleanup.
int WSAStartup(WORD version, WSADATA* data);
int WSACleanup();
int WSAGetLastError();
void WSASetLastError(int error);

}  // namespace win

namespace platform {

// The WSA number of an errno value (unknown ones give WSAEINVAL).
int WsaErrorFromErrno(int error);
// The WSA number of a getaddrinfo failure.
int WsaErrorFromResolver(int error);

// An IPv4 address in network byte order from a dotted address, or else the
// first IPv4 address the resolver gives. False with the WSA error set.
bool ResolveIPv4(const char* host, uint32_t* address);

// A socket of the type (stream or datagram) and protocol, close-on-exec.
win::SOCKET OpenSocket(bool stream, int protocol);
// Connects within timeoutMs (non-blocking underneath, so a dead host cannot
// hold the caller longer); the socket is left in blocking mode.
bool ConnectIPv4(win::SOCKET socket, uint32_t address, uint16_t port, int timeoutMs);
bool SetNonBlocking(win::SOCKET socket, bool nonBlocking);
// One send without SIGPIPE; the bytes sent, or SOCKET_ERROR.
int Send(win::SOCKET socket, const char* data, int length);
void CloseSocket(win::SOCKET socket);

}  // namespace platform
