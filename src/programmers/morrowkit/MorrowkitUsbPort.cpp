/*
 * Carries frames over a USB channel, a four-byte header packet and then a payload packet, to the
 * device chosen by PIN. Reads and writes go straight to the channel, while news from the device
 * comes back through the event sink, which raises a counter or sets the closed flag under the lock
 * and wakes the waiter. Open has to succeed first, because Read and Write fail without a channel.
 * Close lets the channel go before the device and waits a limited time for the close event in
 * between.
 */
#include "programmers/morrowkit/MorrowkitUsbPort.h"

#include <cstdlib>
#include <string>

#include "cfp/transport/PasswordDigest.h"
#include "foundation/system/DesktopComponents.h"
#include "platform/codepage/CodePage.h"
#include "platform/com/Apartment.h"
#include "platform/com/Bstr.h"
#include "platform/com/GuidText.h"
#include "platform/com/InterfaceTable.h"
#include "platform/com/Variant.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr char16_t kChannelName[] = u"QOR_Morrowkit";
constexpr HRESULT kChannelGone = static_cast<HRESULT>(0x80070006u);  // E_HANDLE

const char* Describe(HRESULT hr) {
  switch (static_cast<uint32_t>(hr)) {
    case 0x80004005u: return "Unspecified error";
    case 0x80070005u: return "Access is denied";
    case 0x80070006u: return "The handle is invalid";
    case 0x80070057u: return "The parameter is incorrect";
    case 0x800700EAu: return "More data is available";
    default: return "Unknown error";
  }
}

void LogComError(const char* operation, HRESULT hr) {
  MorrowkitLog("COM error during %s: (0x%x) %s", operation, static_cast<unsigned>(hr), Describe(hr));
}

// The first conversion call only measures. The source length is passed without its NUL, so the
// result needs no trimming. A null or empty text gives an empty string.
std::string NarrowFromBstr(BSTR text) {
  if (!text) return {};
  std::u16string wide(reinterpret_cast<const char16_t*>(text));
  std::string out;
  int size = win::WideCharToMultiByte(win::CP_ACP, 0, wide.c_str(), static_cast<int>(wide.size()), nullptr, 0,
                                      nullptr, nullptr);
  if (size <= 0) return {};
  out.resize(static_cast<size_t>(size));
  win::WideCharToMultiByte(win::CP_ACP, 0, wide.c_str(), static_cast<int>(wide.size()), out.data(), size, nullptr,
                           nullptr);
  return out;
}

// The value as the decimal text it reads as.
std::string VariantText(const VARIANT& value) {
  switch (value.vt) {
    case win::VT_I4: return std::to_string(value.lVal);
    case win::VT_UI4: return std::to_string(value.ulVal);
    case win::VT_I2: return std::to_string(value.iVal);
    case win::VT_BSTR: return NarrowFromBstr(value.bstrVal);
    default: return {};
  }
}

}  // namespace

win::ComPtr<IUsbDeviceManager> MorrowkitMakeUsbManager() {
  CLSID clsid{};
  win::ComPtr<IUnknown> unknown;
  win::ComPtr<IUsbDeviceManager> manager;
  // Starts as a failure so that a class id that does not parse is logged like a failed creation.
  HRESULT hr = win::E_FAIL;
  if (platform::GuidFromText(GetDesktopComponentSettings().usbManagerClassId.c_str(), &clsid)) {
    hr = win::CoCreateInstance(clsid, nullptr, win::CLSCTX_ALL, win::IID_IUnknown,
                               reinterpret_cast<void**>(unknown.Receive()));
    // The object is fetched as plain IUnknown first so that OleRun can bring it to the running
    // state before its real interface is asked for.
    if (win::SUCCEEDED(hr)) hr = win::OleRun(unknown.get());
    if (win::SUCCEEDED(hr))
      hr = unknown->QueryInterface(win::IID_IUsbDeviceManager, reinterpret_cast<void**>(manager.Receive()));
  }
  if (win::FAILED(hr)) {
    MorrowkitLog("HRESULT error during %s: %x", "Open", static_cast<unsigned>(hr));
    return {};
  }
  return manager;
}

// Properties that cannot be fetched or named are skipped, but an unreadable value of the PIN
// property itself ends the search. The output is written only on success.
bool MorrowkitDevicePin(IUsbDevice* device, uint32_t* pin) {
  win::ComPtr<IUsbProperties> properties;
  LONG count = 0;
  if (win::FAILED(device->get_Properties(properties.Receive())) || win::FAILED(properties->get_Count(&count)))
    return false;
  for (LONG i = 0; i < count; ++i) {
    VARIANT key;
    win::VariantInit(&key);
    key.vt = win::VT_I4;
    key.lVal = i;
    win::ComPtr<IUsbProperty> property;
    if (win::FAILED(properties->get_Item(key, property.Receive()))) continue;
    BSTR name = nullptr;
    if (win::FAILED(property->get_Name(&name))) continue;
    bool isPin = NarrowFromBstr(name) == "DWPIN";
    win::SysFreeString(name);
    if (!isPin) continue;
    VARIANT value;
    win::VariantInit(&value);
    if (win::FAILED(property->get_Value(&value))) return false;
    // A PIN above 0x7FFFFFFF held as VT_I4 survives the detour through text: 0x80000001 prints as
    // -2147483647, strtoul negates that in unsigned arithmetic, and the cast to 32 bits gives
    // 0x80000001 again.
    std::string text = VariantText(value);
    win::VariantClear(&value);
    *pin = static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 10));
    return true;
  }
  return false;
}

MorrowkitUsbPort::MorrowkitUsbPort(MorrowkitPasswordCallback password, const MorrowkitTimings& timings)
    : MorrowkitPort(timings), password_(std::move(password)) {}

MorrowkitUsbPort::~MorrowkitUsbPort() {
  channel_ = win::ComPtr<IChannel>();
  device_ = win::ComPtr<IUsbDevice>();
}

HRESULT MorrowkitUsbPort::QueryInterface(REFIID iid, void** out) {
  // The three interfaces share one pointer, as COM identity requires. The cast matters because the
  // sink is not the first base class, so a plain `this` has another address.
  return platform::AnswerInterface(iid, out,
                                   {{win::IID_IUnknown, static_cast<IChannelEventsEx*>(this)},
                                    {win::IID_IChannelEvents, static_cast<IChannelEventsEx*>(this)},
                                    {win::IID_IChannelEventsEx, static_cast<IChannelEventsEx*>(this)}});
}

// The flag changes under the lock so that a waiter cannot miss it between testing it and going to
// sleep. Nothing clears it again, so a port is not reused after closing.
void MorrowkitUsbPort::MarkClosed() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    closed_ = true;
  }
  signalled_.notify_all();
}

bool MorrowkitUsbPort::Open(uint32_t pin, uint32_t) {
  win::CoInitializeEx(nullptr, win::COINIT_MULTITHREADED);
  win::ComPtr<IUsbDeviceManager> manager = MorrowkitMakeUsbManager();
  if (!manager) {
    MarkClosed();
    return false;
  }
  win::ComPtr<IUsbDevices> devices;
  LONG count = 0;
  HRESULT hr = manager->get_Devices(devices.Receive());
  if (win::SUCCEEDED(hr)) hr = devices->get_Count(&count);
  for (LONG i = 0; win::SUCCEEDED(hr) && i < count; ++i) {
    win::ComPtr<IUsbDevice> device;
    hr = devices->get_Item(i, device.Receive());
    if (win::FAILED(hr)) break;
    uint32_t devicePin = 0;
    // PIN 0 takes the first device without reading its properties. Otherwise a device whose PIN
    // cannot be read is passed over like one that does not match.
    if (pin != 0 && (!MorrowkitDevicePin(device.get(), &devicePin) || devicePin != pin)) continue;
    win::ComPtr<IChannel> channel;
    hr = device->OpenChannel(kChannelName, static_cast<IChannelEventsEx*>(this), channel.Receive());
    // A chosen device that refuses the channel ends the search; later devices are not tried.
    if (win::FAILED(hr)) break;
    device_ = device;
    channel_ = channel;
    return true;
  }
  // When no device matched, hr still holds a success and the failure is not logged.
  if (win::FAILED(hr)) LogComError("Open", hr);
  MarkClosed();
  return false;
}

void MorrowkitUsbPort::Close(uint32_t flags) {
  bool wasOpen = static_cast<bool>(channel_);
  // Released without holding lock_, since a close event delivered during the release takes that
  // lock in MarkClosed.
  channel_ = win::ComPtr<IChannel>();
  if (wasOpen) {
    std::unique_lock<std::mutex> hold(lock_);
    // Returns at once if the channel was already marked closed, and goes on after closeWait even
    // if no event came.
    signalled_.wait_for(hold, timings_.closeWait, [&] { return closed_; });
  }
  // Flags 0x100 do not reset, 0x101 do. The device reference is kept until here for this call.
  if ((flags & 0xFF) && device_) device_->Reset();
  device_ = win::ComPtr<IUsbDevice>();
}

// Sends nothing: the device has to speak first, with a one-byte packet of value 1.
bool MorrowkitUsbPort::Synchronise() {
  uint8_t first = 0;
  return Read(&first, 1) && first == 1;
}

// No password travels in this exchange; it is asked for through OnChallenge or OnChallengeEx. The
// reply's payload is read only to take it off the channel.
bool MorrowkitUsbPort::Handshake() {
  MorrowkitFrameHeader reply;
  uint8_t payload[morrowkit::kMaxPayload];
  return SendCommand(morrowkit::kDone, 0) && ReceiveFrame(&reply, payload, morrowkit::kMaxPayload) &&
         reply.command == morrowkit::kPassword;
}

bool MorrowkitUsbPort::Write(const uint8_t* bytes, uint32_t count) {
  if (!channel_) return false;
  HRESULT hr = channel_->WritePacket(bytes, count);
  if (win::FAILED(hr)) {
    LogComError("Send", hr);
    return false;
  }
  return true;
}

// Takes one packet, which must be exactly `count` bytes long; another length fails. The deadline
// is set once, so repeated signals without data cannot stretch the wait.
bool MorrowkitUsbPort::Read(uint8_t* buffer, uint32_t count) {
  if (!channel_) return false;
  Clock::time_point deadline = Clock::now() + timings_.replyTimeout;
  for (;;) {
    uint64_t seen;
    {
      std::lock_guard<std::mutex> hold(lock_);
      // Noted before the read so that no signal is lost. If the count is 7 here and a packet
      // arrives just after an empty read, it becomes 8 and the wait below ends at once.
      seen = dataSignals_;
    }
    DWORD length = 0;
    HRESULT hr = channel_->ReadPacket(buffer, count, &length);
    if (win::SUCCEEDED(hr) && length > 0) return length == count;
    std::unique_lock<std::mutex> hold(lock_);
    // A channel closed by the device may answer before its close event
    // arrives.
    if (closed_ || hr == kChannelGone) {
      // Also spares a later Close the wait for the event. Packets still readable after a close are
      // delivered first, as this test follows an empty or failed read.
      closed_ = true;
      // The log callback is the caller's code and must not run under lock_.
      hold.unlock();
      MorrowkitLog("Port closed");
      return false;
    }
    if (win::FAILED(hr)) {
      hold.unlock();
      LogComError("Receive", hr);
      return false;
    }
    // A close wakes the wait too and leads to one last read; only a timeout returns here.
    if (!signalled_.wait_until(hold, deadline, [&] { return closed_ || dataSignals_ != seen; }) && !closed_)
      return false;
  }
}

bool MorrowkitUsbPort::ReceiveFrame(MorrowkitFrameHeader* header, uint8_t* payload, uint32_t limit) {
  uint8_t head[4];
  if (!Read(head, 4)) return false;
  *header = morrowkit::DecodeHeader(head);
  // Checked before the payload is read, as `limit` is the room in the caller's buffer.
  if (header->length > limit) {
    SendRefusal(morrowkit::kRefuseUnexpected);
    return false;
  }
  // An empty frame has no second packet, and waiting for one would run into the timeout.
  return header->length == 0 || Read(payload, header->length);
}

bool MorrowkitUsbPort::SendFrame(const MorrowkitFrameHeader& header, const uint8_t* payload) {
  uint8_t head[4];
  morrowkit::EncodeHeader(header, head);
  if (!Write(head, 4)) return false;
  return !payload || header.length == 0 || Write(payload, header.length);
}

// Only the digest of the password is handed back. A missing callback or a null text from it
// refuses the challenge.
HRESULT MorrowkitUsbPort::Answer(LONG first, LONG second, BYTE* digest) {
  if (!password_ || !digest) return win::E_FAIL;
  const char* text = password_(first, second);
  if (!text) return win::E_FAIL;
  QOR_CFP::PasswordDigest(text, digest);
  return win::S_OK;
}

// This older form brings no maximum, so the callback gets -1 for it.
HRESULT MorrowkitUsbPort::OnChallenge(LONG attemptsLeft, BYTE* digest) { return Answer(-1, attemptsLeft, digest); }

HRESULT MorrowkitUsbPort::OnChallengeEx(LONG maximumAttempts, LONG attemptsLeft, BYTE* digest) {
  return Answer(maximumAttempts, attemptsLeft, digest);
}

HRESULT MorrowkitUsbPort::OnNewData() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    // A count rather than a flag, so readers compare and nobody has to reset it.
    ++dataSignals_;
  }
  signalled_.notify_all();
  return win::S_OK;
}

HRESULT MorrowkitUsbPort::OnClose() {
  MarkClosed();
  return win::S_OK;
}
