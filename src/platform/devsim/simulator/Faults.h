#pragma once
// Faults a simulated device plays on one channel. A fault is a kind name
// with numeric arguments; the built-in kinds are below, and personalities
// register kinds of their own. The "faults" file holds one per line:
//   <channel> <kind> [arguments...]
// ("*" as the channel applies to every channel).

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace devsim {

// Built-in kinds and their arguments.
inline constexpr const char* kFaultDrop = "drop";                     // packet numbers sent to the host
inline constexpr const char* kFaultShortFrame = "short";              // packet numbers, cut by their last byte
inline constexpr const char* kFaultDelay = "delay";                   // milliseconds before each host packet is handled
inline constexpr const char* kFaultRefuse = "refuse";                 // HRESULT that OpenChannel answers
inline constexpr const char* kFaultCloseAfter = "close-after";        // host packets, then the device closes
inline constexpr const char* kFaultStallWrites = "stall";             // the device stops taking host packets
inline constexpr const char* kFaultShrinkingQueue = "shrink-queue";   // queue report one byte less per query
inline constexpr const char* kFaultCorruptCrc = "corrupt-crc";        // frame numbers (frame personalities)
inline constexpr const char* kFaultWrongSequence = "wrong-sequence";  // frame numbers (frame personalities)

struct Fault {
  std::string channel;
  std::string kind;
  std::vector<int64_t> args;

  // Whether the 1-based number is one of the arguments.
  bool Names(int64_t number) const;
};

// Makes a kind known (built-in kinds are known from the start).
void RegisterFaultKind(const std::string& kind);
bool IsKnownFaultKind(const std::string& kind);

// False for a malformed line or an unknown kind.
bool ParseFault(const std::string& line, Fault* fault);
std::string FormatFault(const Fault& fault);

class FaultSet {
 public:
  void Add(const Fault& fault);
  void Clear();
  // The fault of that kind on the channel (or on "*").
  std::optional<Fault> Find(const std::string& channel, const std::string& kind) const;
  std::vector<Fault> All() const;
  void Replace(std::vector<Fault> faults);

 private:
  mutable std::mutex lock_;
  std::vector<Fault> faults_;
};

}  // namespace devsim
