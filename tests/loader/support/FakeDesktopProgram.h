#pragma once
// The invoking desktop program, for tests: it listens on a shared-memory
// channel of 10,240 bytes (ConnectString gives what the program is started
// with) and serves the engine's requests on a thread of its own:
//   "request_servicebook"  keeps "deviceCaps" and "verCoreApps", then
//                          answers "servicebook" (hex text), "error" (a
//                          text) or nothing, after an optional delay;
//   "sc_request_1"         answers the scripted password over the secure
//                          channel, with the secret file this program and
//                          the engine share (or another secret).
// It also holds and reads the IT policy status the engine publishes.
//
// The same class runs as the program `loader-fake-desktop`:
//   loader-fake-desktop [--v1] [--password TEXT]
//       [--servicebook HEX | --error TEXT | --silent] [--delay MS]
//       [--policy-status] -- <program> <args...>
// starts the program with "/desktopCommV2 <connect string>" ("/desktopComm"
// with --v1) appended, serves it until it ends and exits with its status;
// with --policy-status it holds the IT policy status block while the program
// runs and then prints "policy status XXXX" (hex, 0000 when nothing was
// published).

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/ipc/IPCSharedMemory.h"
#include "foundation/ipc/SharedMemory.h"

class FakeDesktopProgram {
 public:
  static constexpr uint32_t kBufferBytes = 10240;
  static constexpr char kPolicyStatusName[] = "E35F5841-E15E-4a93-8589-77C63936B413";

  struct Script {
    // Answered to a password request; without one the request gets no
    // answer.
    bool answerPassword = false;
    std::string password;
    // Answers with a secret other than the shared one.
    bool wrongSecret = false;
    // The answer to a service-book request: "servicebook" when set,
    // else "error" when set, else none.
    bool answerServiceBook = false;
    std::string serviceBook;
    bool answerError = false;
    std::string error;
    uint32_t delayMs = 0;
  };

  explicit FakeDesktopProgram(Script script);
  ~FakeDesktopProgram();
  FakeDesktopProgram(const FakeDesktopProgram&) = delete;
  FakeDesktopProgram& operator=(const FakeDesktopProgram&) = delete;

  // Listens and starts serving; false when the channel cannot be made.
  bool Start();
  const std::string& ConnectString() const { return connectString_; }

  // What the service-book requests carried.
  int ServiceBookRequests();
  std::string DeviceCaps();
  int32_t CoreAppVersion();
  int PasswordRequests();

  // Opens the status block first, so it outlives the program that writes
  // it; false when it cannot be made.
  bool HoldPolicyStatus();
  // The 16-bit little-endian status in the block; false when the block
  // cannot be opened.
  bool ReadPolicyStatus(uint16_t* status);

 private:
  class Notify;
  void Serve();
  void Answer(const stringtagpacket& request);

  Script script_;
  std::unique_ptr<Notify> notify_;
  std::unique_ptr<IPCSharedMemory> channel_;
  std::string connectString_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  int serviceBookRequests_ = 0;
  int passwordRequests_ = 0;
  std::string deviceCaps_;
  int32_t coreAppVersion_ = -1;
  std::unique_ptr<CSharedMemory> policyStatus_;
};
