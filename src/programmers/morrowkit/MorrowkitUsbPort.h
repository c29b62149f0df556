#pragma once
// The USB link: the channel "QOR_Morrowkit" of the device with the PIN, on
// the USB device manager. The port is also the channel's event sink, so
// the manager's data-ready and close events and its password requests
// reach it; it lives by its reference count.

#include <condition_variable>
#include <mutex>

#include "platform/com/Unknown.h"
#include "platform/usbmgr/UsbManagerInterfaces.h"
#include "programmers/morrowkit/MorrowkitPort.h"

class MorrowkitUsbPort : public MorrowkitPort, public win::ComObject<IChannelEventsEx> {
 public:
  MorrowkitUsbPort(MorrowkitPasswordCallback password, const MorrowkitTimings& timings);

  bool Open(uint32_t pin, uint32_t queueSize) override;
  void Close(uint32_t flags) override;
  bool Synchronise() override;
  bool Handshake() override;
  bool Write(const uint8_t* bytes, uint32_t count) override;
  bool Read(uint8_t* buffer, uint32_t count) override;
  bool ReceiveFrame(MorrowkitFrameHeader* header, uint8_t* payload, uint32_t limit) override;
  bool SendFrame(const MorrowkitFrameHeader& header, const uint8_t* payload) override;
  void Destroy() override { Release(); }

  // The event sink.
  HRESULT QueryInterface(REFIID iid, void** out) override;
  HRESULT CheckClientStatus() override { return win::S_OK; }
  HRESULT OnChallenge(LONG attemptsLeft, BYTE* digest) override;
  HRESULT OnNewData() override;
  HRESULT OnClose() override;
  HRESULT OnChallengeEx(LONG maximumAttempts, LONG attemptsLeft, BYTE* digest) override;
  HRESULT OnChannelNotify(LONG) override { return win::S_OK; }

 private:
  ~MorrowkitUsbPort() override;
  HRESULT Answer(LONG first, LONG second, BYTE* digest);
  void MarkClosed();

  MorrowkitPasswordCallback password_;
  win::ComPtr<IUsbDevice> device_;
  win::ComPtr<IChannel> channel_;
  std::mutex lock_;
  std::condition_variable signalled_;
  uint64_t dataSignals_ = 0;
  bool closed_ = false;
};

// The USB device manager, made from the configured class; null when it
// cannot be made (logged as an "Open" failure).
win::ComPtr<IUsbDeviceManager> MorrowkitMakeUsbManager();
// The device's "DWPIN" property; false when it has none.
bool MorrowkitDevicePin(IUsbDevice* device, uint32_t* pin);
