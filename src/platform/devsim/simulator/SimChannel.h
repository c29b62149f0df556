#pragma once
// One open channel of a simulated device. The host side (a device
// manager's channel object) writes packets, which the device's thread hands
// to the personality in order, and reads the packets the personality sent,
// never waiting. Data and close events reach the host on the event thread
// it names.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/ComTypes.h"
#include "platform/devsim/simulator/Personality.h"

namespace devsim {

class EventThread;

// Answer of Read when the next packet is larger than the buffer (it stays
// queued): HRESULT_FROM_WIN32(ERROR_MORE_DATA).
inline constexpr HRESULT kPacketTooLarge = static_cast<HRESULT>(0x800700EAu);
// Any call on a closed channel.
inline constexpr HRESULT kChannelClosed = static_cast<HRESULT>(0x80070006u);  // E_HANDLE
// Answer of a waiting read that saw no packet in time (E_PENDING).
inline constexpr HRESULT kReadTimedOut = static_cast<HRESULT>(0x8000000Au);

class SimChannel : public ChannelContext, public std::enable_shared_from_this<SimChannel> {
 public:
  SimChannel(std::shared_ptr<SimulatedDevice> device, std::string name, bool desktop);
  ~SimChannel() override;

  // Host side.
  void SetHostEvents(EventThread* thread, std::function<void()> onData, std::function<void()> onClosed,
                     std::function<void()> onCheckClient = nullptr);
  HRESULT Write(const uint8_t* bytes, size_t length, uint8_t protocolId = 0);
  // S_OK with *length 0 when nothing is queued. The marks of the packet go
  // to *marks (bytes not copied there) when it is given.
  HRESULT Read(uint8_t* buffer, size_t capacity, size_t* length, Packet* marks = nullptr);
  // As Read, but waits until a packet is queued or the channel closes, at
  // most the given time (then kReadTimedOut).
  HRESULT ReadWaiting(uint8_t* buffer, size_t capacity, size_t* length, Packet* marks,
                      std::chrono::milliseconds wait);
  HRESULT QueueInfo(DWORD* packets, DWORD* bytes);
  HRESULT Reply(uint32_t value);
  // The host gives the channel up: no close event to the host.
  void CloseFromHost();
  // The host releases its channel object: the manager confirms the close
  // to the host's sink, as its clients wait for that.
  void ReleaseFromHost();
  bool IsOpen() const;
  bool IsDesktop() const { return desktop_; }

  // Device side.
  const std::string& ChannelName() const override { return name_; }
  SimulatedDevice& Device() override { return *device_; }
  bool SendToHost(Packet packet) override;
  void CloseFromDevice() override;
  void RequestClientStatus() override;

  // Makes the personality and opens it on the device thread.
  void Start();
  // The device detached: closed, and the host told.
  void Detach();

 private:
  void Drain();
  // Keeps the block for a later write (lock_ held).
  void KeepSpare(std::vector<uint8_t>&& bytes);
  void Close(bool tellHost, const char* why);
  std::unique_ptr<Personality> MakePersonality(uint8_t protocolId);
  Personality* PersonalityFor(uint8_t protocolId);

  std::shared_ptr<SimulatedDevice> device_;
  const std::string name_;
  const bool desktop_;

  mutable std::mutex lock_;
  std::condition_variable hostReadable_;
  bool open_ = true;
  std::deque<Packet> toDevice_;
  size_t toDeviceBytes_ = 0;
  // Blocks of packets the device has handled, kept for the next writes so
  // a stream of frames does not allocate one each.
  std::vector<std::vector<uint8_t>> spare_;
  bool drainPosted_ = false;
  std::deque<Packet> toHost_;
  uint64_t hostPackets_ = 0;    // written by the host, handled by the device
  uint64_t devicePackets_ = 0;  // sent by the device
  uint32_t queueQueries_ = 0;
  EventThread* hostThread_ = nullptr;
  std::function<void()> onData_;
  std::function<void()> onClosed_;
  std::function<void()> onCheckClient_;

  // Device thread only.
  std::unique_ptr<Personality> personality_;
  std::vector<std::pair<uint8_t, std::unique_ptr<Personality>>> protocols_;
};

}  // namespace devsim
