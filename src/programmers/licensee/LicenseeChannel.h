#pragma once
// One end of the socket between the program and a licensee plug-in host.
// Both sides call and serve on it: the program calls the plug-in and serves
// its logger and listener; the host serves the program and calls back from
// whichever thread the plug-in uses.
//
// Whoever waits reads: a caller reads the socket itself while nobody else
// does, so a call costs one send and one receive; what it reads for another
// caller goes to that caller, and requests go to the serving thread (or are
// served on the spot where `serveInline` allows it).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "programmers/licensee/LicenseeHostProtocol.h"

class LicenseeChannel {
 public:
  using Handler = std::function<void(licensee_host::Message& request)>;
  enum class CallResult { kReplied, kClosed, kTimedOut };

  // Takes the socket. With `serveInline`, a request read by a waiting caller
  // is served on the caller's thread; otherwise it waits for Serve.
  LicenseeChannel(int socket, bool serveInline, Handler handler);
  ~LicenseeChannel();
  LicenseeChannel(const LicenseeChannel&) = delete;
  LicenseeChannel& operator=(const LicenseeChannel&) = delete;

  bool Send(uint32_t kind, uint32_t callId, const std::vector<uint8_t>& payload);
  // Sends a request and waits for its reply. With a non-zero `idleLimit`,
  // the call gives up once nothing (no reply, no request) has come for that
  // long while no request is being served.
  CallResult Call(uint32_t kind, const std::vector<uint8_t>& payload, licensee_host::Message* reply,
                  std::chrono::milliseconds idleLimit);
  // Serves requests until the channel closes. With `yieldToCallers`, it
  // leaves the socket to callers while calls come in.
  void Serve(bool yieldToCallers);
  // Shuts the socket down and wakes every waiter; calls then fail.
  void Close();
  bool IsClosed() const;

 private:
  enum class ReadResult { kMessage, kNothing, kEnd };
  struct Slot {
    bool done = false;
    licensee_host::Message reply;
  };
  using Clock = std::chrono::steady_clock;

  ReadResult ReadOne(licensee_host::Message* message);
  // Called with the lock held; may release it while serving.
  void Dispatch(licensee_host::Message& message, std::unique_lock<std::mutex>& hold, bool serving);
  void Wake();

  const int socket_;
  const bool serveInline_;
  Handler handler_;
  std::mutex sendLock_;

  mutable std::mutex lock_;
  std::condition_variable changed_;
  int cvWaiters_ = 0;
  bool reading_ = false;
  bool closed_ = false;
  int callers_ = 0;
  uint64_t callSerial_ = 0;
  int serving_ = 0;
  Clock::time_point lastActivity_ = Clock::now();
  uint32_t nextCallId_ = 1;
  std::map<uint32_t, Slot> slots_;
  std::deque<licensee_host::Message> incoming_;

  // Owned by whoever reads.
  std::vector<uint8_t> buffer_;
  size_t begin_ = 0;
  size_t end_ = 0;
};
