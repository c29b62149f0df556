#pragma once
// The loader inside a simulated device's Java VM: answers every command
// from the device's Java state, frame by frame, whatever carries the
// frames (the USB channel or a serial line). It plays the java-... faults
// and keeps a journal of the frames both ways.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/devsim/java/JavaVmState.h"

namespace devsim {

class SimulatedDevice;

inline constexpr const char* kMorrowkitChannelName = "QOR_Morrowkit";

// Fault kinds of the Java VM (besides corrupt-crc, close-after and drop).
inline constexpr const char* kFaultJavaAnswer = "java-answer";          // <command> <reply code> [times]
inline constexpr const char* kFaultJavaRefuse = "java-refuse";          // reply numbers answered with a refusal
inline constexpr const char* kFaultJavaOversize = "java-oversize";      // reply numbers with 2041 payload bytes
inline constexpr const char* kFaultJavaLengthPast = "java-length-past"; // reply numbers whose length passes the payload
inline constexpr const char* kFaultJavaUnknown = "java-unknown";        // reply numbers with code 250
inline constexpr const char* kFaultJavaSilent = "java-silent";          // reply numbers never sent
inline constexpr const char* kFaultJavaDsrLost = "java-dsr-lost";       // replies, then the device leaves the line
inline constexpr const char* kFaultJavaExtraHandles = "java-extra-handles";  // handles added to every list
// (<n> <reply code>)...: the n-th cod uploaded over a connection (from 1)
// gets that verdict in place of its own.
inline constexpr const char* kFaultJavaLoadVerdict = "java-load-verdict";
// (<module handle> <reply code>)...: deleting that module is answered so.
inline constexpr const char* kFaultJavaDeleteVerdict = "java-delete-verdict";
void RegisterJavaFaultKinds();

struct JavaFrameRecord {
  bool toHost = false;
  uint8_t command = 0;
  uint8_t subCommand = 0;
  uint16_t length = 0;
  bool checkValueRight = true;
  std::vector<uint8_t> head;  // the first bytes (up to 16) of a host frame's payload
};
// The frames a device exchanged in this process (tests).
std::vector<JavaFrameRecord> JavaFrameJournal(const std::string& deviceName);
void ClearJavaFrameJournal(const std::string& deviceName);
void RecordJavaFrame(SimulatedDevice& device, const JavaFrameRecord& record);

// Where the engine's frames go.
class JavaFrameOutput {
 public:
  virtual ~JavaFrameOutput() = default;
  // `declaredLength` is the header's length (a fault may make it differ
  // from the payload); `spoilCheck` sends a wrong check value where frames
  // have one.
  virtual void SendFrame(uint8_t command, uint8_t subCommand, const std::vector<uint8_t>& payload,
                         uint16_t declaredLength, bool spoilCheck) = 0;
  // The device leaves the line or closes the channel.
  virtual void LeaveLine() = 0;
};

class JavaVmDevice {
 public:
  JavaVmDevice(SimulatedDevice& device, JavaFrameOutput& output);
  // One frame of the host after the handshake.
  void OnFrame(uint8_t command, uint8_t subCommand, const std::vector<uint8_t>& payload);
  JavaVmState& State() { return state_; }

 private:
  // False when a fault kept the frame from the host.
  bool Reply(uint8_t code, std::vector<uint8_t> payload = {});
  bool Send(uint8_t code, const std::vector<uint8_t>& payload);
  void Answer(uint8_t code, std::vector<uint8_t> payload = {});
  bool ScriptedAnswer(uint8_t command, uint8_t* code);
  // The reply code a (key, code) pair list of the fault gives for `key`.
  bool PairVerdict(const char* kind, int64_t key, uint8_t* code) const;
  void StartDownload(uint8_t command, std::vector<uint8_t> data, std::vector<uint8_t> firstPayload);
  void NextChunk();
  void StartUpload(uint8_t command, uint8_t subCommand, uint32_t size);
  void TakeChunk(const std::vector<uint8_t>& chunk);
  void FinishUpload();
  void HandleList(std::vector<uint16_t> handles);
  std::vector<uint8_t> DeviceInfo() const;
  std::vector<uint8_t> ModuleInfo(const JavaModule& module, bool longForm) const;

  SimulatedDevice& device_;
  JavaFrameOutput& output_;
  JavaVmState state_;
  uint64_t replies_ = 0;
  int64_t codUploads_ = 0;
  std::vector<int64_t> answerScript_;
  std::map<uint8_t, int64_t> answersGiven_;

  enum class Transfer { None, Upload, Download };
  Transfer transfer_ = Transfer::None;
  uint8_t transferCommand_ = 0;
  uint8_t transferSub_ = 0;
  uint32_t expected_ = 0;
  std::vector<uint8_t> data_;
  size_t position_ = 0;
  uint8_t lastCode_ = 0;
  std::vector<uint8_t> lastPayload_;
  int pendingWaf_ = 0;  // 143 or 144 waiting for 129
  uint32_t pendingMask_ = 0;
};

}  // namespace devsim
