/*
 * Lets code written for WinSock error handling run on POSIX sockets. A call that fails translates
 * its errno or resolver code into a WSA number, stores it for the calling thread and returns a
 * failure value. Success does not clear the stored number, so it means something only right after
 * a failure. The address from ResolveIPv4 is already in the byte order ConnectIPv4 expects, and
 * the socket must come from OpenSocket first. The startup count is kept apart: the socket
 * functions do not check it.
 */
#include "platform/sockets/WinSock.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace {

// One per thread, so a failure on another thread cannot overwrite the number before the caller
// reads it.
thread_local int t_lastError = 0;
std::atomic<int> g_startups{0};

// Returns SOCKET_ERROR so that int functions can pass it straight on; the others drop it with a
// comma and return their own failure value.
int Fail(int wsaError) {
  t_lastError = wsaError;
  return win::SOCKET_ERROR;
}

}  // namespace

namespace win {

int WSAStartup(WORD version, WSADATA* data) {
  if (data) {
    data->wVersion = version;
    data->wHighVersion = 0x0202;
  }
  g_startups.fetch_add(1);
  return 0;
}

int WSACleanup() {
  int count = g_startups.load();
  // A failed exchange reloads count, so the test against zero is made again. With one start left
  // and two threads here, one lowers it to 0 and the other sees 0 and fails.
  while (count > 0 && !g_startups.compare_exchange_weak(count, count - 1)) {
  }
  if (count <= 0) return Fail(WSANOTINITIALISED);
  return 0;
}

int WSAGetLastError() { return t_lastError; }
void WSASetLastError(int error) { t_lastError = error; }

}  // namespace win

namespace platform {

int WsaErrorFromErrno(int error) {
  switch (error) {
    case EINTR: return win::WSAEINTR;
    case EBADF: return win::WSAEBADF;
    case EACCES: return win::WSAEACCES;
    case EMFILE:
    case ENFILE: return win::WSAEMFILE;
    case EAGAIN: return win::WSAEWOULDBLOCK;
    case EINPROGRESS:
    case EALREADY: return win::WSAEINPROGRESS;
    case EMSGSIZE: return win::WSAEMSGSIZE;
    case EAFNOSUPPORT: return win::WSAEAFNOSUPPORT;
    case EADDRINUSE: return win::WSAEADDRINUSE;
    case EADDRNOTAVAIL: return win::WSAEADDRNOTAVAIL;
    case ENETDOWN: return win::WSAENETDOWN;
    case ENETUNREACH: return win::WSAENETUNREACH;
    case ECONNABORTED: return win::WSAECONNABORTED;
    case ECONNRESET:
    case EPIPE: return win::WSAECONNRESET;
    case ENOBUFS:
    case ENOMEM: return win::WSAENOBUFS;
    case ENOTCONN: return win::WSAENOTCONN;
    case ETIMEDOUT: return win::WSAETIMEDOUT;
    case ECONNREFUSED: return win::WSAECONNREFUSED;
    case EHOSTUNREACH: return win::WSAEHOSTUNREACH;
    default: return win::WSAEINVAL;
  }
}

int WsaErrorFromResolver(int error) {
  switch (error) {
    case EAI_NONAME:
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
      return win::WSAHOST_NOT_FOUND;
    case EAI_AGAIN: return win::WSATRY_AGAIN;
    case EAI_MEMORY: return win::WSAENOBUFS;
    // The real cause is in errno here, so this must run before another call can change it.
    case EAI_SYSTEM: return WsaErrorFromErrno(errno);
    default: return win::WSANO_RECOVERY;
  }
}

bool ResolveIPv4(const char* host, uint32_t* address) {
  if (!host || !*host) return Fail(win::WSAHOST_NOT_FOUND), false;
  in_addr dotted{};
  if (inet_pton(AF_INET, host, &dotted) == 1) {
    *address = dotted.s_addr;
    return true;
  }
  addrinfo hints{};
  // Asking for IPv4 alone is what makes the cast of the result to sockaddr_in valid.
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  const int rc = getaddrinfo(host, nullptr, &hints, &found);
  if (rc != 0 || !found) return Fail(rc != 0 ? WsaErrorFromResolver(rc) : win::WSAHOST_NOT_FOUND), false;
  *address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
  freeaddrinfo(found);
  return true;
}

win::SOCKET OpenSocket(bool stream, int protocol) {
  // Setting close-on-exec in the same call leaves no moment in which another thread's fork and
  // exec could inherit the descriptor.
  const int fd = ::socket(AF_INET, (stream ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, protocol);
  if (fd < 0) return Fail(WsaErrorFromErrno(errno)), win::INVALID_SOCKET;
  return fd;
}

bool SetNonBlocking(win::SOCKET socket, bool nonBlocking) {
  const int fd = static_cast<int>(socket);
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, nonBlocking ? flags | O_NONBLOCK : flags & ~O_NONBLOCK) < 0)
    return Fail(WsaErrorFromErrno(errno)), false;
  return true;
}

bool ConnectIPv4(win::SOCKET socket, uint32_t address, uint16_t port, int timeoutMs) {
  const int fd = static_cast<int>(socket);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = address;
  if (!SetNonBlocking(socket, true)) return false;
  int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  if (rc != 0 && errno != EINPROGRESS) return Fail(WsaErrorFromErrno(errno)), false;
  if (rc != 0) {
    pollfd waiting{fd, POLLOUT, 0};
    do rc = ::poll(&waiting, 1, timeoutMs);
    while (rc < 0 && errno == EINTR);
    if (rc == 0) return Fail(win::WSAETIMEDOUT), false;
    if (rc < 0) return Fail(WsaErrorFromErrno(errno)), false;
    int error = 0;
    socklen_t size = sizeof error;
    // poll also wakes up for a connection that was refused, so the outcome has to be fetched from
    // the socket.
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
    if (error != 0) return Fail(WsaErrorFromErrno(error)), false;
  }
  return SetNonBlocking(socket, false);
}

int Send(win::SOCKET socket, const char* data, int length) {
  ssize_t sent;
  // Without MSG_NOSIGNAL a closed peer would raise SIGPIPE; this way it arrives as EPIPE and
  // becomes WSAECONNRESET. A stream may take fewer bytes than asked, so the caller has to compare
  // the result with length.
  do sent = ::send(static_cast<int>(socket), data, static_cast<size_t>(length), MSG_NOSIGNAL);
  while (sent < 0 && errno == EINTR);
  if (sent < 0) return Fail(WsaErrorFromErrno(errno));
  return static_cast<int>(sent);
}

void CloseSocket(win::SOCKET socket) {
  if (socket != win::INVALID_SOCKET) ::close(static_cast<int>(socket));
}

}  // namespace platform
