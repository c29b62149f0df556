/*
 * Carries engine frames over a packet channel of the USB device manager, reached through COM. Open
 * picks a device, opens the named channel and repeats both steps while the device resets or the
 * open is worth retrying; sending and receiving then use that channel until it closes. The manager
 * reports attaches, data, closure and challenges through sinks, and most of these reports become
 * Win32 events that the blocking calls wait on. Those waits watch the abort event as well. A
 * device must be selected by property, or any device allowed, before a channel can be opened.
 */
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "cfp/model/Notifier.h"
#include "cfp/model/ResultCodes.h"
#include "cfp/transport/PasswordDigest.h"
#include "cfp/transport/USBDriver.h"
#include "foundation/system/DesktopComponents.h"
#include "platform/com/Apartment.h"
#include "platform/com/Bstr.h"
#include "platform/com/GuidText.h"
#include "platform/core/Handle.h"
#include "platform/threading/Event.h"
#include "platform/threading/MessageQueue.h"
#include "platform/threading/ThreadApi.h"
#include "platform/toolauth/ToolAuthClient.h"
#include "platform/threading/Wait.h"
#include "platform/usbmgr/UsbManagerInterfaces.h"

namespace QOR_CFP {

namespace {

using win::ComPtr;

// What the manager answers for a channel that is closed (E_HANDLE).
constexpr HRESULT kHandleClosed = static_cast<HRESULT>(0x80070006u);
constexpr HRESULT kTimeoutHr = static_cast<HRESULT>(0x800705B4u);  // HRESULT_FROM_WIN32(ERROR_TIMEOUT)
constexpr HRESULT kAbortHr = static_cast<HRESULT>(0x80004004u);  // E_ABORT
// Longest reply taken from the tool-authentication client; a longer one counts as a failure
// instead of being cut short.
constexpr DWORD kMaxToolAuthReply = 1023;
constexpr int kOpenAttempts = 9;
constexpr int kPurgeBuffer = 2048;

// Indexed by ChannelKind, so the order must follow that enum, and the range check in OpenChannel
// must match these five entries.
const char16_t* const kChannelNames[] = {u"QOR-BootLoader", u"QOR-RAMLoader", u"QOR-BootNUKE", u"vandrel",
                                         u"QOR UPL"};

// Converts UTF-16 to UTF-8 for the log. A surrogate pair is joined first, so D83D DE00 becomes
// U+1F600 and then four bytes; an unpaired surrogate is encoded alone as three bytes.
std::string Narrow(const std::u16string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = text[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000)
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      // U+20AC, for example, gives E2 82 AC: the top four bits, then two groups of six.
      out += static_cast<char>(0xE0 | c >> 12);
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | c >> 18);
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// A property value as text, as a variant change to a string gives it.
std::u16string ValueText(const VARIANT& v) {
  switch (v.vt) {
    case win::VT_BSTR:
      return v.bstrVal ? std::u16string(v.bstrVal, win::SysStringLen(v.bstrVal)) : std::u16string();
    case win::VT_I4: {
      // Digits and the minus sign are ASCII, so widening byte by byte is enough.
      std::string s = std::to_string(v.lVal);
      return std::u16string(s.begin(), s.end());
    }
    case win::VT_UI4: {
      std::string s = std::to_string(v.ulVal);
      return std::u16string(s.begin(), s.end());
    }
    default:
      // Other types give empty text, as a null string does; the NetworkType check therefore reads
      // the variant itself.
      return std::u16string();
  }
}

struct Property {
  std::u16string name;
  VARIANT value;
};

// Walks a device's properties; false with the HRESULT on a COM failure.
HRESULT ForEachProperty(IUsbDevice* device, const std::function<bool(const std::u16string&, const VARIANT&)>& visit) {
  // Fetches the properties by index and hands each to visit, which returns false to stop; an early
  // stop still ends in S_OK. The first COM failure ends the walk after some properties may already
  // have been visited, so a caller must check the result before using what it gathered.
  ComPtr<IUsbProperties> properties;
  HRESULT hr = device->get_Properties(properties.Receive());
  if (win::FAILED(hr)) return hr;
  // A success without an object is turned into an error, since the calls below go through the
  // pointer.
  if (!properties) return win::E_POINTER;
  LONG count = 0;
  hr = properties->get_Count(&count);
  if (win::FAILED(hr)) return hr;
  for (LONG i = 0; i < count; ++i) {
    VARIANT key;
    win::VariantInit(&key);
    // The collection is asked with a VARIANT holding the zero-based index.
    key.vt = win::VT_I4;
    key.lVal = i;
    ComPtr<IUsbProperty> property;
    hr = properties->get_Item(key, property.Receive());
    if (win::FAILED(hr)) return hr;
    BSTR name = nullptr;
    hr = property->get_Name(&name);
    if (win::FAILED(hr)) return hr;
    // Copied with its stored length before the BSTR is freed; a null name reads as empty.
    std::u16string text = name ? std::u16string(name, win::SysStringLen(name)) : std::u16string();
    win::SysFreeString(name);
    VARIANT value;
    win::VariantInit(&value);
    hr = property->get_Value(&value);
    if (win::FAILED(hr)) return hr;
    // The visitor only borrows the value, which is cleared right after, so anything kept must be
    // copied, as ValueText does.
    bool more = visit(text, value);
    win::VariantClear(&value);
    if (!more) break;
  }
  return win::S_OK;
}

class USBDriverInternal;

// The event sub-objects: not counted, the driver's owner controls their
// life; each answers for all of them.
template <class Interface>
class SubObject : public Interface {
 public:
  // The owner is not retained: each sink is a member of the driver it points to and cannot outlive
  // it.
  explicit SubObject(USBDriverInternal* owner) : owner_(owner) {}
  HRESULT QueryInterface(REFIID iid, void** out) override;
  // The fixed count means that Release never frees the object, as a member of the driver requires.
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }

 protected:
  USBDriverInternal* owner_;
};

class ChannelEventsSink : public SubObject<IChannelEventsEx> {
 public:
  using SubObject::SubObject;
  HRESULT CheckClientStatus() override { return win::S_OK; }
  HRESULT OnChallenge(LONG attemptsLeft, BYTE* digest) override;
  HRESULT OnNewData() override;
  HRESULT OnClose() override;
  // The first argument is not used; both challenge forms end in the driver's OnChallenge.
  HRESULT OnChallengeEx(LONG, LONG attemptsLeft, BYTE* digest) override { return OnChallenge(attemptsLeft, digest); }
  HRESULT OnChannelNotify(LONG) override { return win::S_OK; }
};

class ManagerEventsSink : public SubObject<IDeviceManagerEvents> {
 public:
  using SubObject::SubObject;
  HRESULT DeviceConnect(IUsbDevice* device) override;
  HRESULT DeviceDisconnect(IUsbDevice* device) override;
};

class AuthEventsSink : public SubObject<IChannelAuthEvents> {
 public:
  using SubObject::SubObject;
  HRESULT OnAuthChallenge(const BYTE* challenge, DWORD length, BYTE* answer, DWORD* answerLength) override;
};

class ToolAuthEventsSink : public SubObject<IToolAuthClientEvents> {
 public:
  using SubObject::SubObject;
  HRESULT OnReply(const BYTE* reply, DWORD length) override;
  HRESULT OnError(HRESULT error) override;
};

// One tool-authentication relay: what the client answered, and the thread
// to wake. Shared with the sink the client holds, so a late answer never
// reaches a driver that is gone.
struct RelayState {
  std::mutex lock;
  BYTE reply[kMaxToolAuthReply + 1] = {};
  DWORD length = 0;
  HRESULT result = 0;
  // The thread that runs PumpUntilAnswered and gets the quit message.
  DWORD thread = 0;
  // Set by the first answer or by Forget; from then on no quit message is posted.
  bool answered = false;

  void Reply(const BYTE* bytes, DWORD count) {
    std::lock_guard<std::mutex> hold(lock);
    // An overlong reply becomes an error and leaves length as it was; 1023 bytes still fit, 1024
    // do not.
    if (count > kMaxToolAuthReply) {
      result = win::E_OUTOFMEMORY;
    } else {
      if (count) std::memcpy(reply, bytes, count);
      length = count;
    }
    EndLocked();
  }
  void Error(HRESULT error) {
    std::lock_guard<std::mutex> hold(lock);
    result = error;
    EndLocked();
  }
  // Later answers are dropped.
  void Forget() {
    std::lock_guard<std::mutex> hold(lock);
    answered = true;
  }
  // The caller must hold the lock. At most one WM_QUIT may be posted, because a second would stay
  // in the thread's queue and end some later message loop.
  void EndLocked() {
    if (answered) return;
    answered = true;
    win::PostThreadMessageW(thread, win::WM_QUIT, 0, 0);
  }
};

// Holds the relay state and no pointer to the driver; an answer after Forget lands in that state
// and wakes nobody.
class RelaySink : public win::ComObject<IToolAuthClientEvents> {
 public:
  explicit RelaySink(std::shared_ptr<RelayState> state) : state_(std::move(state)) {}
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return win::E_POINTER;
    *out = nullptr;
    if (iid != win::IID_IUnknown && iid != win::IID_IToolAuthClientEvents) return win::E_NOINTERFACE;
    AddRef();
    *out = static_cast<IToolAuthClientEvents*>(this);
    return win::S_OK;
  }
  HRESULT OnReply(const BYTE* reply, DWORD length) override {
    // A null pointer is accepted only with length 0; OnAuthChallenge later treats such an empty
    // reply as a failure.
    if (!reply && length) return win::E_POINTER;
    state_->Reply(reply, length);
    return win::S_OK;
  }
  HRESULT OnError(HRESULT error) override {
    state_->Error(error);
    return win::S_OK;
  }

 private:
  std::shared_ptr<RelayState> state_;
};

// What the manager holds as the channel's sink: a counted forwarder to the
// driver's sub-objects that the driver cuts off when it goes, so events
// still queued on the manager's threads are dropped, not delivered to freed
// memory.
struct OwnerLink {
  // Held for the whole of a forwarded event, so the driver's destructor waits for a running event
  // before it clears the pointers.
  std::mutex lock;
  IChannelEventsEx* events = nullptr;
  IChannelAuthEvents* auth = nullptr;
};

// One proxy is made for each channel open. They share the driver's single link, so clearing that
// link cuts off all of them at once.
class ChannelSinkProxy final : public IChannelEventsEx, public IChannelAuthEvents {
 public:
  explicit ChannelSinkProxy(std::shared_ptr<OwnerLink> link) : link_(std::move(link)) {}
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return win::E_POINTER;
    *out = nullptr;
    // COM identity requires the same IUnknown pointer on each request. With two interface bases
    // that takes one fixed cast, here to the events base.
    if (iid == win::IID_IUnknown || iid == win::IID_IChannelEvents || iid == win::IID_IChannelEventsEx)
      *out = static_cast<IChannelEventsEx*>(this);
    else if (iid == win::IID_IChannelAuthEvents)
      *out = static_cast<IChannelAuthEvents*>(this);
    if (!*out) return win::E_NOINTERFACE;
    AddRef();
    return win::S_OK;
  }
  ULONG AddRef() override { return refs_.fetch_add(1) + 1; }
  ULONG Release() override {
    ULONG left = refs_.fetch_sub(1) - 1;
    if (left == 0) delete this;
    return left;
  }
  HRESULT CheckClientStatus() override { return win::S_OK; }
  HRESULT OnChallenge(LONG attemptsLeft, BYTE* digest) override {
    std::lock_guard<std::mutex> hold(link_->lock);
    // Once the driver is gone a challenge must fail, because no digest was written; plain
    // notifications are swallowed with S_OK instead.
    return link_->events ? link_->events->OnChallenge(attemptsLeft, digest) : win::E_FAIL;
  }
  HRESULT OnNewData() override {
    std::lock_guard<std::mutex> hold(link_->lock);
    return link_->events ? link_->events->OnNewData() : win::S_OK;
  }
  HRESULT OnClose() override {
    std::lock_guard<std::mutex> hold(link_->lock);
    return link_->events ? link_->events->OnClose() : win::S_OK;
  }
  HRESULT OnChallengeEx(LONG maximum, LONG attemptsLeft, BYTE* digest) override {
    std::lock_guard<std::mutex> hold(link_->lock);
    return link_->events ? link_->events->OnChallengeEx(maximum, attemptsLeft, digest) : win::E_FAIL;
  }
  HRESULT OnChannelNotify(LONG value) override {
    std::lock_guard<std::mutex> hold(link_->lock);
    return link_->events ? link_->events->OnChannelNotify(value) : win::S_OK;
  }
  HRESULT OnAuthChallenge(const BYTE* challenge, DWORD length, BYTE* answer, DWORD* answerLength) override {
    std::lock_guard<std::mutex> hold(link_->lock);
    return link_->auth ? link_->auth->OnAuthChallenge(challenge, length, answer, answerLength) : win::E_FAIL;
  }

 private:
  // Private, so that the proxy is destroyed through Release and cannot be deleted or put on the
  // stack by others.
  ~ChannelSinkProxy() = default;
  std::shared_ptr<OwnerLink> link_;
  // Starts at 1 for the creator; OpenChannel gives that reference back after the manager's call.
  std::atomic<ULONG> refs_{1};
};

class USBDriverInternal final : public USBDriver {
 public:
  USBDriverInternal(Notifier* notifier, const USBDriverTimings& timings)
      : notifier_(notifier),
        timings_(timings),
        channelEvents_(this),
        managerEvents_(this),
        authEvents_(this),
        toolAuthEvents_(this) {
    // The second argument chooses manual reset, the third the starting state. Abort, closed and
    // waiting-for-specific are lasting conditions that stay set until reset; the attach and data
    // events are auto-reset, so one wait consumes one signal.
    abort_ = win::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    deviceAttached_ = win::CreateEventA(nullptr, FALSE, FALSE, nullptr);
    // Starts set: with no channel open, the first CloseChannel returns without waiting, and
    // SendFrame and ReceiveFrame answer kChannelClosed.
    channelClosed_ = win::CreateEventA(nullptr, TRUE, TRUE, nullptr);
    dataAvailable_ = win::CreateEventA(nullptr, FALSE, FALSE, nullptr);
    waitingSpecific_ = win::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    specificAttached_ = win::CreateEventA(nullptr, FALSE, FALSE, nullptr);
    // From here on a proxy can reach the sub-objects; the destructor undoes this.
    link_->events = &channelEvents_;
    link_->auth = &authEvents_;
  }

  ~USBDriverInternal() override {
    // Comes first so that the manager is unsubscribed before the sub-objects and handles its
    // events lead to disappear.
    Close();
    {
      std::lock_guard<std::mutex> hold(link_->lock);
      link_->events = nullptr;
      link_->auth = nullptr;
    }
    // The handles go only after the link is cut, because forwarded events set them.
    HANDLE events[] = {abort_, deviceAttached_, channelClosed_, dataAvailable_, waitingSpecific_, specificAttached_};
    for (HANDLE h : events) {
      if (h) win::CloseHandle(h);
      win::Sleep(1);
    }
  }

  // False when a CreateEvent call failed. CreateUSBDriver then gives the driver up, since the
  // waits need all six handles.
  bool Ready() const {
    return abort_ && deviceAttached_ && channelClosed_ && dataAvailable_ && waitingSpecific_ && specificAttached_;
  }

  // --- Transport ---
  int Abort() override {
    Log(kLogWarning, "USBDriver::Abort() called");
    // The event is manual-reset and nothing here resets it, which is what makes an abort hold for
    // later waits too.
    win::SetEvent(abort_);
    return kOk;
  }

  int Open(int kind, int timeoutMs) override {
    // An earlier channel is closed first; if that wait is aborted or runs out, no new channel is
    // tried.
    int rc = CloseChannel(true);
    if (rc != kOk) return rc;
    if (!hasSelection_) {
      if (!useAnyDevice_) {
        Log(kLogError, "No device property name and not set to UseAnyDevice");
        return kFailed;
      }
      // In any-device mode this finds the single device and records its GUID as the selection, so
      // the rounds below look for that same device again after a reset.
      rc = FindADevice(timeoutMs);
      if (rc != kOk) return rc;
    }
    // OpenChannel answers kOk without a channel when another round is worthwhile, for example
    // after a device reset. Success is therefore judged by the channel pointer and the closed
    // event.
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
      rc = WaitForDevice(timeoutMs);
      if (rc != kOk) return rc;
      Log(kLogTrace, "WaitForDevice returned -- opening channel");
      rc = OpenChannel(kind);
      if (rc != kOk) return rc;
      if (Channel() && !IsSet(channelClosed_)) return kOk;
      Log(kLogTrace, "ChannelOpen failed -- waiting for device again");
      // An abort is for good: no further attempt.
      if (IsSet(abort_)) return kNoPassword;
      // Set when the password was cancelled or no attempts are left; another round would only
      // bring the same challenge again.
      if (passwordRefused_) {
        Log(kLogTrace, "Password Nuke or Abort. Exiting");
        return kNoPassword;
      }
    }
    return kUsbChannelUnavailable;
  }

  int CloseChannel(bool wait) override {
    // Waits for the closed event before the reference is dropped; an abort or a timeout returns
    // with the channel still held.
    if (wait && !IsSet(channelClosed_)) {
      switch (WaitTwo(abort_, channelClosed_, timings_.closeChannelWaitMs)) {
        // The transport calls report an aborted wait as kNoPassword, here as in the other waits.
        case win::WAIT_OBJECT_0:
          return kNoPassword;
        case win::WAIT_OBJECT_0 + 1:
          break;
        case win::WAIT_TIMEOUT:
          return kTimeout;
        default:
          Log(kLogError, "Wait failed in CloseChannel");
          return kFailed;
      }
    }
    SetChannel(ComPtr<IChannel>());
    // MaxFrameSize gives 0 from now until the next successful open.
    maxSend_ = maxReceive_ = 0;
    // No channel is open any more, whoever closed it.
    win::SetEvent(channelClosed_);
    return kOk;
  }

  int Close() override {
    // The result is not looked at, so the manager is released even when the channel does not close
    // in time.
    CloseChannel(true);
    if (manager_) {
      Log(kLogTrace, "calling RAZazIdu::Unadvise()");
      HRESULT hr = manager_->Unadvise(cookie_);
      if (win::FAILED(hr)) LogF(kLogError, "COM error: Unadvise() == 0x%X", static_cast<unsigned>(hr));
    }
    SetDevice(ComPtr<IUsbDevice>());
    manager_ = ComPtr<IUsbDeviceManager>();
    // A later Open by channel kind needs a new device selection or UseAnyDevice call first, which
    // also reconnects to the manager.
    ClearSelection();
    return kOk;
  }

  int SendFrame(const uint8_t* data, int length) override {
    if (IsSet(channelClosed_)) return kChannelClosed;
    // The counted copy keeps the channel alive during the write even if another thread drops it
    // meanwhile.
    ComPtr<IChannel> channel = Channel();
    HRESULT hr = channel ? channel->WritePacket(data, static_cast<DWORD>(length)) : win::E_POINTER;
    // Tested before the general failure, as E_HANDLE is a failure code too. Setting the event here
    // lets later calls see the closure without waiting for OnClose.
    if (hr == kHandleClosed) {
      win::SetEvent(channelClosed_);
      return kChannelClosed;
    }
    if (win::FAILED(hr)) {
      LogF(kLogError, "COM error: WritePacket() == %s", ErrorText(hr).c_str());
      return kUsbWriteFailed;
    }
    return kOk;
  }

  int ReceiveFrame(uint8_t* buffer, int* length, int capacity, int timeoutMs) override {
    if (IsSet(channelClosed_)) return kChannelClosed;
    // Cleared before the first read: data arriving after that read sets the event again and ends
    // the wait below. The reverse order could erase such a signal.
    win::ResetEvent(dataAvailable_);
    int rc = Read(buffer, length, capacity);
    // Leaves on an error or with a packet; kOk with a length of 0 means that nothing was queued.
    if (rc != kOk || *length > 0) return rc;
    for (;;) {
      *length = -1;
      switch (WaitTwo(abort_, dataAvailable_, timeoutMs)) {
        case win::WAIT_OBJECT_0:
          return kNoPassword;
        case win::WAIT_OBJECT_0 + 1:
          rc = Read(buffer, length, capacity);
          if (rc != kOk || *length > 0) return rc;
          // A wake-up without a packet waits again with the full timeout, so timeoutMs bounds each
          // wait and not the whole call.
          continue;
        case win::WAIT_TIMEOUT:
          *length = -1;
          return kOk;
        default:
          Log(kLogError, "Wait failed in ReceiveFrame");
          return kFailed;
      }
    }
  }

  int DefaultTimeout(int, int) override { return timings_.defaultTimeoutMs; }

  int Purge(bool wait, int, int timeoutMs) override {
    uint8_t scratch[kPurgeBuffer];
    int length = 0;
    // Without wait the timeout is 0, so the call does not block for a packet to come. Finding none
    // is kOk too.
    return ReceiveFrame(scratch, &length, sizeof scratch, wait ? timeoutMs : 0);
  }

  int MaxFrameSize() override {
    // The smaller direction counts. A multiple of 64 loses 4 bytes, so 16384 gives 16380 while
    // 1000 stays 1000.
    int size = maxSend_ < maxReceive_ ? maxSend_ : maxReceive_;
    if (size % 64 == 0 && size > 0) size -= 4;
    return size;
  }

  // --- USBDriver ---
  int Open(const WCHAR* name, const WCHAR* first, const WCHAR* second) override {
    if (!name || !first || !second) return kBadArgument;
    // An explicit selection replaces the any-device mode; the strings are copied, so the caller
    // need not keep them.
    useAnyDevice_ = false;
    selName_ = name;
    selFirst_ = first;
    selSecond_ = second;
    hasSelection_ = true;
    LogF(kLogProgress, "USBDriver::Open called with '%s' '%s' '%s'.", Narrow(selName_).c_str(),
         Narrow(selFirst_).c_str(), Narrow(selSecond_).c_str());
    return ConnectToManager();
  }

  int UseAnyDevice() override {
    useAnyDevice_ = true;
    return ConnectToManager();
  }

  // An abort, a closed channel or a failed wait gives false. With no channel open the closed event
  // is set, so the answer is false at once.
  bool Wait(int ms) override { return WaitTwo(abort_, channelClosed_, ms) == win::WAIT_TIMEOUT; }

  // --- events ---
  HRESULT OnChallenge(LONG attemptsLeft, BYTE* digest) {
    // With no attempts left the notifier is still asked, but whatever it answers, the challenge
    // fails.
    if (attemptsLeft <= 0) passwordRefused_ = true;
    for (int empties = 0;;) {
      const char* text = notifier_->GetPassword(static_cast<int>(attemptsLeft));
      // Five empty answers are asked again; the sixth, like a null, counts as a cancel. The
      // counter is local, so each challenge starts afresh.
      if (text != nullptr && *text == '\0' && ++empties <= kMaxEmptyPasswords) continue;
      if (text == nullptr || *text == '\0') {
        passwordRefused_ = true;
        return win::E_FAIL;
      }
      if (passwordRefused_) return win::E_FAIL;
      PasswordDigest(text, digest);
      return win::S_OK;
    }
  }

  // Only signals; the thread in ReceiveFrame does the reading.
  void OnNewData() { win::SetEvent(dataAvailable_); }
  void OnClosed() { win::SetEvent(channelClosed_); }

  // Answers S_OK in each case, since a device this driver ignores is no failure for the manager.
  // An appliance, known by a NetworkType of 9, must neither set the attach event nor be selected.
  HRESULT DeviceConnect(IUsbDevice* device) {
    bool appliance = false;
    HRESULT hr = ForEachProperty(device, [&](const std::u16string& name, const VARIANT& value) {
      if (name == u"NetworkType" && value.vt == win::VT_I4 && value.lVal == 9) appliance = true;
      return true;
    });
    if (win::FAILED(hr)) {
      LogF(kLogTrace, "raw_DeviceConnect: failure during device filtering (0x%X)", static_cast<unsigned>(hr));
      return win::S_OK;
    }
    if (appliance) {
      Log(kLogWarning, "Device Attached: security appliance detected...ignoring");
      return win::S_OK;
    }
    // Wakes FindADevice or WaitForDevice, which then read the device list again.
    win::SetEvent(deviceAttached_);
    Log(kLogTrace, "Device Attached.");
    DumpUSBInfo(device, kLogTrace);
    // A particular device is awaited here only after OpenChannel has asked for a reset; at other
    // times the list scan does the choosing.
    if (!IsSet(waitingSpecific_)) {
      Log(kLogTrace, "... don't care -- not looking for specific device");
    } else if (IsCorrectDevice(device)) {
      Log(kLogTrace, "Device we are waiting for connected.");
      // Stored before the event is set, so WaitForDevice returns with Device() already giving the
      // newly attached object.
      SetDevice(ComPtr<IUsbDevice>::Share(device));
      win::ResetEvent(waitingSpecific_);
      win::SetEvent(specificAttached_);
    } else {
      Log(kLogTrace, "... not correct device");
    }
    return win::S_OK;
  }

  HRESULT DeviceDisconnect(IUsbDevice* device) {
    Log(kLogTrace, "Device Detached");
    ComPtr<IUsbDevice> selected = Device();
    // A detach matters only while a channel is open, and only for the selected device. Equals
    // decides that, not a comparison of pointers.
    if (Channel() && !IsSet(channelClosed_) && selected) {
      VARIANT_BOOL same = win::VARIANT_FALSE;
      HRESULT hr = device->Equals(selected.get(), &same);
      if (win::FAILED(hr)) {
        // Counted as another device.
        LogF(kLogTrace, "Equals failed (0x%X): taken as another device", static_cast<unsigned>(hr));
      } else if (same) {
        Log(kLogTrace, "Transfer killed, aborting");
        // Ends the waits of the lost transfer, which could otherwise sit out their full timeouts.
        Abort();
      }
    }
    return win::S_OK;
  }

  // These give plain pointers without adding a reference, for Advise and for the sub-objects'
  // QueryInterface.
  IUnknown* ChannelSink() { return &channelEvents_; }
  IUnknown* ManagerSink() { return &managerEvents_; }
  IUnknown* AuthSink() { return &authEvents_; }
  IUnknown* ToolAuthSink() { return &toolAuthEvents_; }

  // The channel's tool-authentication challenge, relayed to the client on
  // this thread; its answer comes back through the thread's messages.
  HRESULT OnAuthChallenge(const BYTE* challenge, DWORD length, BYTE* answer, DWORD* answerLength) {
    ComPtr<IToolAuthClient> client;
    HRESULT hr = win::CoCreateInstance(win::CLSID_ToolAuthClient, nullptr, win::CLSCTX_ALL, win::IID_IToolAuthClient,
                                       reinterpret_cast<void**>(client.Receive()));
    // Failures go through AuthFailed, which records the code for OpenChannel; the value returned
    // here goes back to the caller of the sink.
    if (win::FAILED(hr)) return AuthFailed(hr);
    notifier_->Progress(kStageToolAuthentication, 0, 0);
    // The queue must exist before the client can answer, since a quit message posted to a thread
    // without one is lost.
    platform::MakeThreadMessageQueue();
    auto relay = std::make_shared<RelayState>();
    relay->thread = win::GetCurrentThreadId();
    // Lets answers that come through the driver's own tool-authentication sink reach the same
    // relay.
    SetRelay(relay);
    ComPtr<IToolAuthClientEvents> sink = ComPtr<IToolAuthClientEvents>::Adopt(new (std::nothrow) RelaySink(relay));
    if (!sink) return AuthFailed(win::E_OUTOFMEMORY);
    hr = client->Authenticate(challenge, length, sink.get());
    if (win::FAILED(hr)) {
      // Keeps a late answer from posting a quit message to this thread after the call has
      // returned.
      relay->Forget();
      return AuthFailed(hr);
    }
    hr = PumpUntilAnswered(*relay);
    // A timeout is already recorded by AuthFailed and an abort is meant to stay unrecorded, so the
    // code passes through unchanged.
    if (hr != win::S_OK) return hr;
    notifier_->Progress(kStageToolAuthentication, 100, 0);
    std::lock_guard<std::mutex> hold(relay->lock);
    if (win::FAILED(relay->result)) return AuthFailed(relay->result);
    // On entry answerLength holds the room in answer; it becomes the count written only when the
    // reply fits.
    if (relay->length > *answerLength) return AuthFailed(win::E_OUTOFMEMORY);
    std::memcpy(answer, relay->reply, relay->length);
    *answerLength = relay->length;
    // Wiped once copied, because the client's sink may keep the shared state alive after this
    // call.
    WipeBytes(relay->reply, sizeof relay->reply);
    if (relay->length == 0) return AuthFailed(win::E_FAIL);
    // OpenChannel reads this afterwards to report that the reply was used.
    toolAuthReplied_ = true;
    return win::S_OK;
  }

  std::shared_ptr<RelayState> Relay() {
    std::lock_guard<std::mutex> hold(pointers_);
    return relay_;
  }

 private:
  void SetRelay(std::shared_ptr<RelayState> relay) {
    std::lock_guard<std::mutex> hold(pointers_);
    relay_ = std::move(relay);
  }

  void Log(int level, const char* text) { notifier_->Log(level, text); }
  void LogF(int level, const char* format, ...) __attribute__((format(printf, 3, 4))) {
    char line[1024];
    va_list args;
    va_start(args, format);
    // Cuts text longer than 1023 characters; the line is zero-terminated either way.
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    notifier_->Log(level, line);
  }
  static std::string ErrorText(HRESULT hr) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
    return text;
  }

  HRESULT AuthFailed(HRESULT hr) {
    // Kept aside because the HRESULT of the channel open need not carry this code.
    relayResult_ = hr;
    toolAuthFailed_ = true;
    return hr;
  }

  // Gets and dispatches the thread's messages until the quit message. An
  // abort ends it at once (E_ABORT, not a tool-authentication failure); the
  // time-out fails it.
  HRESULT PumpUntilAnswered(RelayState& relay) {
    // One deadline for the whole pump, so handled messages do not restart the time.
    const ULONGLONG deadline = win::GetTickCount64() + static_cast<ULONGLONG>(timings_.toolAuthTimeoutMs);
    HANDLE waits[] = {abort_, platform::ThreadMessageEvent()};
    for (;;) {
      win::MSG msg;
      // The queue is emptied before each wait, so an answer posted before the pump began is found
      // at once.
      while (win::PeekMessageW(&msg, nullptr, 0, 0, win::PM_REMOVE)) {
        if (msg.message == win::WM_QUIT) return win::S_OK;
        win::DispatchMessageW(&msg);
      }
      ULONGLONG now = win::GetTickCount64();
      // Clamped to 0 because the unsigned difference would wrap past the deadline. With 60000 ms
      // allowed and 59000 gone, 1000 remain.
      DWORD left = now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
      DWORD waited = win::WaitForMultipleObjects(2, waits, FALSE, left);
      if (waited == win::WAIT_OBJECT_0) {
        Log(kLogWarning, "Tool authentication aborted");
        relay.Forget();
        return kAbortHr;
      }
      if (waited == win::WAIT_TIMEOUT) {
        LogF(kLogError, "Tool authentication timed out after %d ms", timings_.toolAuthTimeoutMs);
        relay.Forget();
        return AuthFailed(kTimeoutHr);
      }
      // Index 1 means that a message may have come, so the loop drains the queue again; anything
      // else is a failed wait.
      if (waited != win::WAIT_OBJECT_0 + 1) {
        relay.Forget();
        return AuthFailed(win::E_FAIL);
      }
    }
  }
  // Polls without waiting. Use it only on manual-reset events, because it would consume the signal
  // of an auto-reset one; the abort, closed and waiting-for-specific events qualify.
  static bool IsSet(HANDLE event) { return win::WaitForSingleObject(event, 0) == win::WAIT_OBJECT_0; }
  static DWORD WaitTwo(HANDLE a, HANDLE b, int ms) {
    // When both are set the lower index is reported, so passing the abort event first makes it
    // win. A negative time waits without limit.
    HANDLE both[] = {a, b};
    return win::WaitForMultipleObjects(2, both, FALSE, ms < 0 ? win::INFINITE : static_cast<DWORD>(ms));
  }

  ComPtr<IUsbDevice> Device() {
    // Returns a counted copy, so the caller's device stays valid after the unlock even if
    // SetDevice replaces it.
    std::lock_guard<std::mutex> hold(pointers_);
    return device_;
  }
  void SetDevice(ComPtr<IUsbDevice> device) {
    std::lock_guard<std::mutex> hold(pointers_);
    device_ = std::move(device);
  }
  ComPtr<IChannel> Channel() {
    std::lock_guard<std::mutex> hold(pointers_);
    return channel_;
  }
  void SetChannel(ComPtr<IChannel> channel) {
    // Declared before the lock and so destroyed after the unlock: the old channel is released
    // outside pointers_, and a callback during that release cannot block on it.
    ComPtr<IChannel> old;
    std::lock_guard<std::mutex> hold(pointers_);
    old = std::move(channel_);
    channel_ = std::move(channel);
  }
  void ClearSelection() {
    hasSelection_ = false;
    selName_.clear();
    selFirst_.clear();
    selSecond_.clear();
  }

  int Read(uint8_t* buffer, int* length, int capacity) {
    ComPtr<IChannel> channel = Channel();
    DWORD got = 0;
    // got starts at 0, so a successful read that delivers nothing gives a length of 0.
    HRESULT hr = channel ? channel->ReadPacket(buffer, static_cast<DWORD>(capacity), &got) : win::E_POINTER;
    if (hr == kHandleClosed) {
      // The device closed the channel; its closed event may still be on its
      // way.
      win::SetEvent(channelClosed_);
      *length = -1;
      return kChannelClosed;
    }
    if (win::FAILED(hr)) {
      *length = -1;
      LogF(kLogError, "COM error: ReadPacket() == 0x%X", static_cast<unsigned>(hr));
      return kReadPacketFailed;
    }
    *length = static_cast<int>(got);
    return kOk;
  }

  int ConnectToManager() {
    // A repeated selection starts over with a fresh connection; the old subscription is ended
    // while its cookie is still known.
    if (manager_) {
      manager_->Unadvise(cookie_);
      manager_ = ComPtr<IUsbDeviceManager>();
    }
    GUID clsid{};
    ComPtr<IUnknown> unknown;
    // Stops at the first step that fails: parse the configured class id, create the object, run
    // it, ask for the manager interface. A failure in any of them gives the same result code.
    if (!platform::GuidFromText(GetDesktopComponentSettings().usbManagerClassId.c_str(), &clsid) ||
        win::FAILED(win::CoCreateInstance(clsid, nullptr, win::CLSCTX_ALL, win::IID_IUnknown,
                                          reinterpret_cast<void**>(unknown.Receive()))) ||
        win::FAILED(win::OleRun(unknown.get())) ||
        win::FAILED(unknown->QueryInterface(win::IID_IUsbDeviceManager,
                                            reinterpret_cast<void**>(manager_.Receive())))) {
      manager_ = ComPtr<IUsbDeviceManager>();
      return kUsbNoDeviceManager;
    }
    Log(kLogTrace, "calling RAZazIdu::Advise()");
    // The cookie is what Unadvise needs later. Without a subscription no attach would wake the
    // waits, so a failed Advise counts as having no manager.
    HRESULT hr = manager_->Advise(ManagerSink(), &cookie_);
    if (win::FAILED(hr)) {
      LogF(kLogError, "COM error: Advise() == 0x%X", static_cast<unsigned>(hr));
      manager_ = ComPtr<IUsbDeviceManager>();
      return kUsbNoDeviceManager;
    }
    return kOk;
  }

  HRESULT DeviceList(ComPtr<IUsbDevices>* devices, LONG* count) {
    // There is no manager before a device selection is made or after Close.
    if (!manager_) return win::E_POINTER;
    HRESULT hr = manager_->get_Devices(devices->Receive());
    if (win::SUCCEEDED(hr)) hr = (*devices)->get_Count(count);
    return hr;
  }

  int FindADevice(int timeoutMs) {
    Log(kLogTrace, "In FindADevice");
    // Reset before the list is read, so an attach that follows the reading still wakes the wait.
    win::ResetEvent(deviceAttached_);
    ComPtr<IUsbDevices> devices;
    LONG count = 0;
    HRESULT hr = DeviceList(&devices, &count);
    if (win::FAILED(hr)) {
      LogF(kLogError, "COM error: get devices == 0x%X", static_cast<unsigned>(hr));
      return kUsbNoDeviceManager;
    }
    for (;;) {
      // The code below also sets count to 0 to come back here when the listed devices did not
      // serve.
      while (count < 1) {
        Log(kLogTrace, "FindADevice: Waiting for attach");
        switch (WaitTwo(abort_, deviceAttached_, timeoutMs)) {
          case win::WAIT_OBJECT_0:
            Log(kLogWarning, "FindADevice aborted");
            return kNoPassword;
          case win::WAIT_OBJECT_0 + 1:
            hr = DeviceList(&devices, &count);
            if (win::FAILED(hr)) {
              LogF(kLogError, "COM error: get devices == 0x%X", static_cast<unsigned>(hr));
              return kUsbNoDeviceManager;
            }
            Log(kLogTrace, "FindADevice device connected");
            // Leaves only the switch; the while condition then checks the new count.
            break;
          case win::WAIT_TIMEOUT:
            Log(kLogError, "FindADevice timed out");
            return kTimeout;
          default:
            Log(kLogError, "Wait failed in FindADevice");
            return kFailed;
        }
      }
      ComPtr<IUsbDevice> candidate;
      for (LONG i = 0; i < count; ++i) {
        ComPtr<IUsbDevice> device;
        bool appliance = false;
        hr = devices->get_Item(i, device.Receive());
        if (win::SUCCEEDED(hr)) {
          hr = ForEachProperty(device.get(), [&](const std::u16string& name, const VARIANT& value) {
            if (name == u"NetworkType" && value.vt == win::VT_I4 && value.lVal == 9) appliance = true;
            return true;
          });
        }
        if (win::FAILED(hr)) {
          LogF(kLogTrace, "FindADevice: failure during device filtering (0x%X)", static_cast<unsigned>(hr));
          break;
        }
        if (appliance) {
          Log(kLogWarning, "FindADevice: security appliance detected...ignoring");
          continue;
        }
        // Two usable devices leave no way to choose. An appliance beside one other device does not
        // get this far.
        if (candidate) return kSeveralDevices;
        candidate = device;
      }
      if (!candidate) {
        count = 0;
        continue;
      }
      int rc = RecordDeviceInfo(candidate.get());
      if (rc == kUsbPropertiesUnreadable) {
        // The device's properties could not be read, so the search waits for the next attach
        // instead of failing.
        count = 0;
        continue;
      }
      return rc;
    }
  }

  int RecordDeviceInfo(IUsbDevice* device) {
    Log(kLogTrace, "In RecordDeviceInfo");
    bool found = false;
    std::u16string guid;
    HRESULT hr = ForEachProperty(device, [&](const std::u16string& name, const VARIANT& value) {
      // Returning true moves on to the next property; the walk stops at the first GUID.
      if (name != u"GUID") return true;
      guid = ValueText(value);
      found = true;
      return false;
    });
    if (win::FAILED(hr)) {
      LogF(kLogWarning, "RecordDeviceInfo: failed trying to read info (0x%X)", static_cast<unsigned>(hr));
      return kUsbPropertiesUnreadable;
    }
    if (!found) {
      Log(kLogError, "RecordDeviceInfo: couldn't find GUID");
      return kFailed;
    }
    selName_ = u"GUID";
    // One value fills both alternatives, so Matches accepts the device at either speed as long as
    // its GUID stays the same.
    selFirst_ = selSecond_ = guid;
    hasSelection_ = true;
    return kOk;
  }

  // Whether the device matches the selection; logs mismatches when asked.
  bool Matches(IUsbDevice* device, bool log, HRESULT* failure) {
    bool match = false;
    HRESULT hr = ForEachProperty(device, [&](const std::u16string& name, const VARIANT& value) {
      std::u16string text = ValueText(value);
      // Needs the selected property name and either value. Comparing text lets numeric properties
      // be selected too: a VT_I4 of 8 matches the text 8.
      if (name == selName_ && (text == selFirst_ || text == selSecond_)) {
        match = true;
        return false;
      }
      if (log)
        LogF(kLogTrace, "looking for %s property with values %s or %s, found property: %s, value: %s",
             Narrow(selName_).c_str(), Narrow(selFirst_).c_str(), Narrow(selSecond_).c_str(), Narrow(name).c_str(),
             Narrow(text).c_str());
      return true;
    });
    // Lets the caller tell an unreadable device from one that merely does not match.
    if (failure) *failure = hr;
    return win::SUCCEEDED(hr) && match;
  }

  bool IsCorrectDevice(IUsbDevice* device) {
    HRESULT hr = win::S_OK;
    bool match = Matches(device, true, &hr);
    if (win::FAILED(hr)) {
      LogF(kLogWarning, "COM error: get properties == 0x%X", static_cast<unsigned>(hr));
      Log(kLogTrace, "IsCorrectDevice -- COM error");
    }
    return match;
  }

  int WaitForDevice(int timeoutMs) {
    Log(kLogTrace, "Waiting for device");
    // After a reset the device has to come back as a new attach; a list scan at this point could
    // still find the one about to vanish.
    if (IsSet(waitingSpecific_)) {
      switch (WaitTwo(abort_, specificAttached_, timeoutMs)) {
        case win::WAIT_OBJECT_0:
          Log(kLogWarning, "WaitForDevice aborted");
          return kNoPassword;
        case win::WAIT_OBJECT_0 + 1:
          Log(kLogTrace, "::SpecificDeviceAttached!");
          return kOk;
        case win::WAIT_TIMEOUT:
          Log(kLogError, "WaitForDevice timed out");
          return kTimeout;
        default:
          Log(kLogError, "Wait failed in WaitForDevice");
          return kFailed;
      }
    }
    // Reset first and list second, as in FindADevice, so no attach is lost in between.
    win::ResetEvent(deviceAttached_);
    Log(kLogTrace, "Reset m_DeviceAttached");
    for (;;) {
      ComPtr<IUsbDevices> devices;
      LONG count = 0;
      HRESULT hr = DeviceList(&devices, &count);
      if (win::FAILED(hr)) {
        LogF(kLogError, "COM error: get device == 0x%X", static_cast<unsigned>(hr));
        return kUsbNoDeviceManager;
      }
      LogF(kLogProgress, "deviceCount = %d", static_cast<int>(count));
      if (count > 0) {
        LogF(kLogProgress, "Looking for device with %s property having a FS Value = %s or HS Value = %s",
             Narrow(selName_).c_str(), Narrow(selFirst_).c_str(), Narrow(selSecond_).c_str());
        for (LONG i = 0; i < count; ++i) {
          LogF(kLogProgress, "Checking connected device (%i of %i)", static_cast<int>(i + 1), static_cast<int>(count));
          ComPtr<IUsbDevice> device;
          hr = devices->get_Item(i, device.Receive());
          HRESULT failure = hr;
          bool match = false;
          if (win::SUCCEEDED(hr)) {
            DumpUSBInfo(device.get(), kLogProgress);
            match = Matches(device.get(), false, &failure);
          }
          if (win::FAILED(failure)) {
            LogF(kLogError, "COM Warning: get properties 0x%X", static_cast<unsigned>(failure));
            Log(kLogTrace, "COM Warning while browsing devices...");
            // An unreadable device is passed over, and the rest of the list still gets its turn.
            continue;
          }
          if (match) {
            // OpenChannel takes its device from here.
            SetDevice(device);
            Log(kLogProgress, "Selected this device. Returning.");
            return kOk;
          }
        }
      }
      switch (WaitTwo(abort_, deviceAttached_, timeoutMs)) {
        case win::WAIT_OBJECT_0:
          return kNoPassword;
        case win::WAIT_OBJECT_0 + 1:
          // Continues the outer loop, which reads the list anew. Each attach starts the full
          // timeout again, so the total wait can exceed timeoutMs.
          continue;
        case win::WAIT_TIMEOUT:
          Log(kLogError, "WaitForDevice timed out");
          return kTimeout;
        default:
          Log(kLogError, "Wait failed in WaitForDevice");
          return kFailed;
      }
    }
  }

  int OpenChannel(int kind) {
    Log(kLogTrace, "Attempting to open Channel");
    // Cleared before the open, because the authentication callback sets these flags and they are
    // read below.
    toolAuthFailed_ = false;
    toolAuthReplied_ = false;
    if (kind < 0 || kind > 4) {
      Log(kLogError, "OpenChannel: unknown channel specified");
      return kFailed;
    }
    // A failed open must leave no channel behind, since Open takes a set pointer as a sign of
    // success.
    SetChannel(ComPtr<IChannel>());
    ComPtr<IUsbDevice> device = Device();
    if (!device) return kFailed;
    ComPtr<IChannel> channel;
    // The manager gets the proxy and not a sub-object, because it may hold its reference longer
    // than the driver lives.
    ChannelSinkProxy* sink = new (std::nothrow) ChannelSinkProxy(link_);
    if (!sink) return kOutOfMemory;
    HRESULT hr = device->OpenChannel(kChannelNames[kind], static_cast<IChannelEventsEx*>(sink), channel.Receive());
    // Drops the creation reference; the proxy lives on only if the manager took one of its own.
    sink->Release();
    if (win::SUCCEEDED(hr) && channel) {
      ChannelParams params{};
      HRESULT paramsHr = channel->get_Params(&params);
      if (win::FAILED(paramsHr)) {
        // The channel is of no use without its limits.
        LogF(kLogError, "COM error: get_Params() == 0x%X", static_cast<unsigned>(paramsHr));
        return kUsbChannelUnavailable;
      }
      if (toolAuthReplied_) notifier_->Progress(kStageToolAuthReplyUsed, 0, 0);
      maxSend_ = params.maxTransmitUnit;
      maxReceive_ = params.maxReceiveUnit;
      SetChannel(channel);
      // CloseChannel left the event set, and clearing it is what lets SendFrame and ReceiveFrame
      // through.
      win::ResetEvent(channelClosed_);
      return kOk;
    }
    // Looked at before the manager's code, since a failed authentication has results of its own.
    if (toolAuthFailed_) {
      LogF(kLogError, "Vekta error: 0x%X", static_cast<unsigned>(relayResult_));
      // Only an unregistered client class gives kToolAuthUnavailable; timeouts, overlong replies
      // and empty replies share the other code.
      return relayResult_ == win::REGDB_E_CLASSNOTREG ? kToolAuthUnavailable : kToolAuthReplyTooLong;
    }
    switch (static_cast<uint32_t>(hr)) {
      case 0x80040001u:
        // For these two channels the refusal is answered with a device reset and another round;
        // for the others it is final.
        if (kind == kChannelBootLoader || kind == kChannelBootNuke) {
          Log(kLogTrace, "Not supported -- reset");
          // Set before the reset, so DeviceConnect recognises the returning device however soon it
          // comes. A failed reset is only logged, and Open then waits for the attach until its
          // timeout.
          win::SetEvent(waitingSpecific_);
          HRESULT reset = device->Reset();
          if (win::FAILED(reset)) LogF(kLogWarning, "COM error: Reset() == 0x%X", static_cast<unsigned>(reset));
          return kOk;
        }
        Log(kLogTrace, "Not supported");
        return kUsbChannelUnavailable;
      case 0x80040002u:
        Log(kLogTrace, "Already open");
        return kUsbChannelAlreadyOpen;
      case 0x80040005u:
        if (kind == kChannelBootNuke) return kUsbNukeChannelRefused;
        Log(kLogError, "Unexpected transport channel.");
        return kFailed;
      case 0x80040000u:
      case 0x80040003u:
      case 0x80040004u:
        Log(kLogTrace, "reserved, exceeded, rejected, etc.");
        return kUsbChannelUnavailable;
      default:
        LogF(kLogTrace, "OpenChannel COM Error: try again == 0x%X", static_cast<unsigned>(hr));
        // An unlisted error may pass, so Open gets kOk without a channel and goes round again, up
        // to its nine attempts.
        return kOk;
    }
  }

  void DumpUSBInfo(IUsbDevice* device, int level) {
    // Serves the log alone: the visitor goes through the whole list, and a failure is noted but
    // not passed on.
    HRESULT hr = ForEachProperty(device, [&](const std::u16string& name, const VARIANT& value) {
      if (name == u"DWPIN")
        LogF(level, "DWPIN = %X", static_cast<unsigned>(value.lVal));
      else if (name == u"HubAddress")
        LogF(level, "Hub Address = %s", Narrow(ValueText(value)).c_str());
      else if (name == u"GUID")
        LogF(level, "GUID = %s", Narrow(ValueText(value)).c_str());
      else if (name == u"NetworkType" && value.vt == win::VT_I4 && value.lVal == 9)
        Log(level, "** THIS DEVICE IS A SECURITY APPLIANCE **");
      return true;
    });
    if (win::FAILED(hr))
      LogF(kLogWarning, "COM error dumping device info. DumpUSBInfo():properties == 0x%X\n", static_cast<unsigned>(hr));
  }

  Notifier* notifier_;
  USBDriverTimings timings_;
  ChannelEventsSink channelEvents_;
  ManagerEventsSink managerEvents_;
  AuthEventsSink authEvents_;
  ToolAuthEventsSink toolAuthEvents_;
  std::shared_ptr<RelayState> relay_;
  // Meaningful only while toolAuthFailed_ is set.
  HRESULT relayResult_ = 0;
  // Shared with the proxies, which can outlive the driver.
  std::shared_ptr<OwnerLink> link_ = std::make_shared<OwnerLink>();
  bool toolAuthFailed_ = false;
  bool toolAuthReplied_ = false;
  ComPtr<IUsbDeviceManager> manager_;
  // Guards relay_, device_ and channel_, which event callbacks and engine calls both use; go
  // through their getters and setters.
  std::mutex pointers_;
  ComPtr<IUsbDevice> device_;
  ComPtr<IChannel> channel_;
  DWORD cookie_ = 0;
  HANDLE abort_, deviceAttached_, channelClosed_, dataAvailable_, waitingSpecific_, specificAttached_;
  // Taken from the channel's parameters; 0 while no channel is open.
  uint16_t maxSend_ = 0, maxReceive_ = 0;
  // Atomic because a challenge may arrive on another thread than the one in Open.
  std::atomic<bool> passwordRefused_{false};
  bool useAnyDevice_ = false;
  // Set by the property form of Open or by RecordDeviceInfo and cleared by Close; while it is set,
  // opening a channel skips FindADevice.
  bool hasSelection_ = false;
  std::u16string selName_, selFirst_, selSecond_;
};

// Asking for IUnknown gives the channel sink whichever sub-object is asked, so they present one
// COM identity. No reference is added, as these objects are not counted.
template <class Interface>
HRESULT SubObject<Interface>::QueryInterface(REFIID iid, void** out) {
  if (!out) return win::E_POINTER;
  *out = nullptr;
  if (iid == win::IID_IUnknown || iid == win::IID_IChannelEvents || iid == win::IID_IChannelEventsEx)
    *out = owner_->ChannelSink();
  else if (iid == win::IID_IDeviceManagerEvents)
    *out = owner_->ManagerSink();
  else if (iid == win::IID_IChannelAuthEvents)
    *out = owner_->AuthSink();
  else if (iid == win::IID_IToolAuthClientEvents)
    *out = owner_->ToolAuthSink();
  return *out ? win::S_OK : win::E_NOINTERFACE;
}

HRESULT ChannelEventsSink::OnChallenge(LONG attemptsLeft, BYTE* digest) {
  return owner_->OnChallenge(attemptsLeft, digest);
}
HRESULT ChannelEventsSink::OnNewData() {
  owner_->OnNewData();
  return win::S_OK;
}
HRESULT ChannelEventsSink::OnClose() {
  owner_->OnClosed();
  return win::S_OK;
}
HRESULT AuthEventsSink::OnAuthChallenge(const BYTE* challenge, DWORD length, BYTE* answer, DWORD* answerLength) {
  // The answer buffer and its length are required; a null challenge passes only with length 0.
  if ((!challenge && length) || !answer || !answerLength) return win::E_POINTER;
  return owner_->OnAuthChallenge(challenge, length, answer, answerLength);
}
HRESULT ToolAuthEventsSink::OnReply(const BYTE* reply, DWORD length) {
  if (!reply && length) return win::E_POINTER;
  // The shared pointer keeps the state alive through the call. Before the first challenge there is
  // no relay, and the reply is dropped.
  if (auto relay = owner_->Relay()) relay->Reply(reply, length);
  return win::S_OK;
}
HRESULT ToolAuthEventsSink::OnError(HRESULT error) {
  if (auto relay = owner_->Relay()) relay->Error(error);
  return win::S_OK;
}
HRESULT ManagerEventsSink::DeviceConnect(IUsbDevice* device) { return owner_->DeviceConnect(device); }
HRESULT ManagerEventsSink::DeviceDisconnect(IUsbDevice* device) { return owner_->DeviceDisconnect(device); }

}  // namespace

USBDriver* CreateUSBDriver(Notifier* notifier, const USBDriverTimings& timings) {
  auto* driver = new (std::nothrow) USBDriverInternal(notifier, timings);
  // A driver lacking one of its events is deleted, so callers see null for that as they do when
  // memory runs out.
  if (driver && !driver->Ready()) {
    delete driver;
    return nullptr;
  }
  return driver;
}

Transport* CreateUSBDriver(Notifier* notifier) { return CreateUSBDriver(notifier, USBDriverTimings()); }

}  // namespace QOR_CFP
