/*
 * Carries packets over a named channel of a USB device and keeps the list of devices such channels
 * are opened on. The manager subscribes to connect and disconnect events, turns reported device
 * objects into entries whose properties are read once, and looks entries up by PIN. An entry makes
 * a transport, which must be connected before send or recv can work. The transport keeps its open
 * channel only as a cookie, traded for the interface on each use. Channel events enter through an
 * embedded sink and reach the attached notify under a count that release waits on.
 */
#include "device_connection/UsbTransport.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>

#include "device_connection/DeviceManagerAccess.h"
#include "device_connection/GitManager.h"
#include "foundation/encoding/Cp1252Codec.h"
#include "foundation/digest/Sha1Digest.h"
#include "logging/debuglog/DebugLog.h"
#include "platform/com/Bstr.h"
#include "platform/com/SafeArray.h"
#include "platform/core/Wipe.h"
#include "platform/devmgr/DeviceManagerInterfaces.h"

using desktop_device_connection::ITransport;
using desktop_device_connection::ITransportNotify;
using win::ComPtr;

namespace {

// Size of the buffer password_required fills, terminator included. The callback is not told this
// size, so changing it changes what every notify may write.
constexpr size_t kPasswordChars = 128;

// Folds only A to Z, so the result does not depend on the locale. The loop stops at the shorter
// string, and the last comparison then rejects a mere prefix: "max" against "max_x" compares 0
// with '_'.
bool SameNoCase(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    char x = *a, y = *b;
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return *a == *b;
}

class usb_transport : public IManagedObjectImpl<ITransport> {
 public:
  // Takes its own reference on the device, so the transport can outlive the entry that made it. A
  // null name becomes an empty one.
  usb_transport(const WCHAR* name, IUsbDevice* device) : device_(device), name_(name ? name : u""), sink_(this) {
    device_->AddRef();
    initialize_git();
  }
  ~usb_transport() override {
    // The order matters: release may still have to take the channel out of the git, which must
    // happen before uninitialize_git.
    release();
    uninitialize_git();
    device_->Release();
  }

  // Returns 0 when the channel is open, 5 when it is not available and 1 for other failures. A
  // failed connect leaves the notify attached until release or the next connect.
  int32_t connect(ITransportNotify* notify) override {
    {
      // The notify is attached before the channel is opened, so that a challenge or data event
      // raised during OpenChannel already finds it.
      std::lock_guard<std::mutex> hold(notifyLock_);
      notify_ = notify;
    }
    // The transport's own sink is the default. The steps down to OpenChannel only try to put a
    // forwarding sink in front of it, and a failure in any of them leaves this default in use.
    IUnknown* channelSink = &sink_;
    ComPtr<IUnknown> forwarder;
    ComPtr<IQorDeviceManager> manager;
    HRESULT hr = CreateQorDeviceManager(manager.Receive());
    if (win::FAILED(hr)) {
      DebugLog(1, "[usb_transport::connect] Error creating QORDeviceManager. Error: %X", hr);
    } else {
      ComPtr<IQorDeviceManager5> manager5;
      uint32_t pin = 0;
      if (win::SUCCEEDED(manager->QueryInterface(win::IID_IQorDeviceManager5,
                                                 reinterpret_cast<void**>(manager5.Receive()))) &&
          get_device_pin(&pin)) {
        // A VT_UI4 variant owns no memory, so this one needs no VariantClear.
        VARIANT pinValue;
        pinValue.vt = win::VT_UI4;
        pinValue.ulVal = pin;
        ComPtr<IUnknown> made;
        if (win::SUCCEEDED(manager5->GetChannelSink(win::kChannelSinkSelector, pinValue, &sink_, made.Receive())) &&
            made) {
          ComPtr<IChannelEvents> events;
          // The object made is used only if it answers for IChannelEvents; otherwise the channel
          // gets the plain sink.
          if (win::SUCCEEDED(made->QueryInterface(win::IID_IChannelEvents, reinterpret_cast<void**>(events.Receive())))) {
            // Holds a reference beyond this block. Without it the object could be gone when
            // OpenChannel receives the raw pointer, because made is released at the closing brace.
            forwarder = made;
            channelSink = forwarder.get();
          }
        }
      }
    }
    ComPtr<IChannel> channel;
    hr = device_->OpenChannel(name_.c_str(), channelSink, channel.Receive());
    if (win::FAILED(hr)) {
      DebugLog(1, "[usb_transport::connect] OpenChannel failed. Error: %X", hr);
      return hr == win::CHANNEL_E_NOT_AVAILABLE ? 5 : 1;
    }
    ChannelParams params{};
    hr = channel->get_Params(&params);
    if (win::FAILED(hr)) {
      DebugLog(1, "[usb_transport::connect] get_Params failed. Error: %X", hr);
      return 1;
    }
    // Kept from the opening, so get_property can answer for both sizes without touching the
    // channel. They read 0 until a connect gets this far.
    mtu_ = params.maxTransmitUnit;
    mru_ = params.maxReceiveUnit;
    DWORD cookie = 0;
    // The local channel pointer ends with this method; from here on the channel is reached through
    // the cookie alone.
    add_object_to_git(channel.get(), win::IID_IChannel, &cookie);
    // Set last: while it is 0, Channel() gives null and send and recv return 1.
    cookie_ = cookie;
    return 0;
  }

  // Sends one packet. Returns 1 both when there is no channel and when the write fails; only the
  // failed write is logged.
  int32_t send(const void* data, uint32_t length) override {
    ComPtr<IChannel> channel = Channel();
    if (!channel) return 1;
    HRESULT hr = channel->WritePacket(static_cast<const BYTE*>(data), length);
    if (win::FAILED(hr)) {
      DebugLog(1, "[usb_transport::send] WritePacket failed. Error: %X", hr);
      return 1;
    }
    return 0;
  }

  int32_t recv(void* buffer, uint32_t capacity, uint32_t* length) override {
    // Cleared first, so that every failure leaves the caller with a length of 0.
    if (length) *length = 0;
    ComPtr<IChannel> channel = Channel();
    // A null length is refused before the read, since a packet taken then could not be reported.
    if (!channel || !length) return 1;
    DWORD got = 0;
    HRESULT hr = channel->ReadPacket(static_cast<BYTE*>(buffer), capacity, &got);
    if (win::FAILED(hr)) {
      DebugLog(1, "[usb_transport::recv] ReadPacket failed. Error: %X", hr);
      return 1;
    }
    *length = got;
    return 0;
  }

  // After this returns no event reaches the notify any more, so the caller
  // may destroy it. Events already queued on the server's thread find the
  // notify detached; one being delivered on another thread is waited for.
  // A release from inside a callback waits only for other threads.
  int32_t release() override {
    {
      // Shares its lock with the start of Deliver: an event has either been counted already, and
      // is waited for, or finds the notify null.
      std::unique_lock<std::mutex> hold(notifyLock_);
      notify_ = nullptr;
      // Callbacks on this thread cannot end while it waits here, so they are left out. With one
      // callback here and one on another thread, delivering_ is 2 and own is 1, and the wait ends
      // when the other returns.
      int own = (tDelivery.owner == this) ? tDelivery.depth : 0;
      notifyIdle_.wait(hold, [&] { return delivering_ <= own; });
    }
    DWORD cookie = cookie_;
    // Zeroed before the removal, so that a Channel() call starting later finds no cookie, and a
    // second release has nothing to remove.
    cookie_ = 0;
    if (cookie) remove_object_from_git(cookie);
    return 0;
  }

  // Returns 0 with the value, 2 for a null argument or unknown name, 4 when the queue interface
  // cannot be had and 1 when the query fails. Names match without regard to case.
  int32_t get_property(const char* name, uint32_t* value) override {
    if (!name || !value) return 2;
    if (SameNoCase(name, "max_transmit_unit")) {
      *value = mtu_;
      return 0;
    }
    if (SameNoCase(name, "max_receive_unit")) {
      *value = mru_;
      return 0;
    }
    // Both queue names share one query; this flag picks which of its two results is returned.
    bool bytes = SameNoCase(name, "transmit_queue_size");
    if (bytes || SameNoCase(name, "transmit_queue_packets")) {
      ComPtr<IChannel> channel = Channel();
      ComPtr<IChannel_300> queue;
      // No open channel is reported in the same way as a channel lacking this interface, with 4.
      if (!channel ||
          win::FAILED(channel->QueryInterface(win::IID_IChannel_300, reinterpret_cast<void**>(queue.Receive())))) {
        DebugLog(1, "[usb_transport::get_property] IChannel_300 not supported");
        return 4;
      }
      DWORD packets = 0, queued = 0;
      HRESULT hr = queue->GetWriteQueueInfo(&packets, &queued);
      if (win::FAILED(hr)) {
        DebugLog(1, "[usb_transport::get_property] GetWriteQueueInfo failed.  Error: %X", hr);
        return 1;
      }
      *value = bytes ? queued : packets;
      return 0;
    }
    DebugLog(1, "[usb_transport::get_property] Invalid property requested failed. Property: %s", name);
    return 2;
  }

 private:
  // The channel event sink; its counting is the transport's own.
  class Sink : public IChannelEventsEx {
   public:
    explicit Sink(usb_transport* owner) : owner_(owner) {}
    // One pointer serves all three interfaces. The output is nulled before the check, so a refused
    // request does not leave an old pointer behind.
    HRESULT QueryInterface(REFIID iid, void** out) override {
      if (!out) return win::E_POINTER;
      *out = nullptr;
      if (iid != win::IID_IUnknown && iid != win::IID_IChannelEvents && iid != win::IID_IChannelEventsEx)
        return win::E_NOINTERFACE;
      AddRef();
      *out = static_cast<IChannelEventsEx*>(this);
      return win::S_OK;
    }
    // A reference held on the sink keeps the whole transport alive, which is needed because the
    // sink is a member and has no lifetime of its own.
    ULONG AddRef() override { return static_cast<ULONG>(owner_->AddRef()); }
    ULONG Release() override { return static_cast<ULONG>(owner_->Release()); }
    HRESULT CheckClientStatus() override { return win::S_OK; }
    // This form carries no maximum, so password_required is given 0 for it.
    HRESULT OnChallenge(LONG attemptsLeft, BYTE* digest) override { return OnChallengeEx(0, attemptsLeft, digest); }
    HRESULT OnNewData() override {
      // The result of Deliver is ignored: an event with no notify attached is dropped and still
      // reported as handled.
      owner_->Deliver([](ITransportNotify* notify) { notify->on_data(); });
      return win::S_OK;
    }
    HRESULT OnClose() override {
      owner_->Deliver([](ITransportNotify* notify) { notify->on_close(); });
      return win::S_OK;
    }
    HRESULT OnChallengeEx(LONG maximum, LONG left, BYTE* digest) override {
      return owner_->AnswerChallenge(maximum, left, digest);
    }
    HRESULT OnChannelNotify(LONG) override { return win::S_OK; }

   private:
    usb_transport* owner_;
  };

  // Which transport this thread is delivering an event for, and how deeply.
  struct Delivery {
    const usb_transport* owner = nullptr;
    int depth = 0;
  };
  // One record per thread, while delivering_ counts all threads. Release needs both to tell its
  // own callbacks from those of others.
  static thread_local Delivery tDelivery;

  // Calls out to the attached notify, if any, without holding the lock, so
  // that the callback may call back into the transport (release included).
  // Returns false when no notify is attached.
  template <class Call>
  bool Deliver(Call&& call) {
    ITransportNotify* notify = nullptr;
    {
      // Reading the pointer and raising the count must happen under one lock. Otherwise release
      // could slip in between, see a count of 0 and let its caller destroy the notify about to be
      // called.
      std::lock_guard<std::mutex> hold(notifyLock_);
      notify = notify_;
      if (!notify) return false;
      ++delivering_;
    }
    Delivery saved = tDelivery;
    // A nested event for the same transport goes one deeper, from 1 to 2; an event for another
    // transport starts at 1. The saved record is put back when the call ends.
    tDelivery = {this, saved.owner == this ? saved.depth + 1 : 1};
    struct Done {
      usb_transport* self;
      Delivery saved;
      // Runs also when the callback throws, so the count cannot stay raised and block a later
      // release.
      ~Done() {
        tDelivery = saved;
        std::lock_guard<std::mutex> hold(self->notifyLock_);
        --self->delivering_;
        // Signalled with the lock still held: the waiting thread cannot leave release, and perhaps
        // destroy the condition variable, until the signal is done.
        self->notifyIdle_.notify_all();
      }
    } done{this, saved};
    call(notify);
    return true;
  }

  // Asks the notify for the password and writes the digest of it to the channel's buffer. Any
  // failure before the hashing returns E_FAIL with the digest untouched.
  HRESULT AnswerChallenge(LONG maximum, LONG left, BYTE* digest) {
    if (!digest) return win::E_FAIL;
    WCHAR password[kPasswordChars] = {};
    int32_t answer = 1;
    // With no notify attached nobody has written to the buffer, so this exit has nothing to wipe.
    if (!Deliver([&](ITransportNotify* notify) { answer = notify->password_required(left, maximum, password); }))
      return win::E_FAIL;
    if (answer != 0) {
      // A callback that reports failure may still have written part of a password.
      platform::WipeBytes(password, sizeof password);
      DebugLog(1, "[usb_transport::OnChallengeEx] password_required failed. Error: %X", answer);
      return win::E_FAIL;
    }
    // Forces an end even if the callback filled all 128 characters, so at most 127 of them count.
    password[kPasswordChars - 1] = 0;
    // The device checks the digest of the Windows-1252 bytes, whatever the
    // process code page.
    char bytes[kPasswordChars * 2] = {};
    WideStringToCp1252(password, -1, bytes, sizeof bytes);
    // The length comes from strlen, so the terminator is not part of what is hashed.
    Sha1WithPrefix(bytes, std::strlen(bytes), digest, kSha1DigestSize);
    // Both copies of the password, wide and narrow, are erased before the stack space is given up.
    platform::WipeBytes(password, sizeof password);
    platform::WipeBytes(bytes, sizeof bytes);
    return win::S_OK;
  }

  // Reads the PIN from the device's property bag. False is not fatal: connect then goes on with
  // its own sink.
  bool get_device_pin(uint32_t* pin) {
    ComPtr<IUsbProperties> properties;
    HRESULT hr = device_->get_Properties(properties.Receive());
    if (win::FAILED(hr)) {
      DebugLog(1, "[usb_transport::get_device_pin] get_Properties failed. Error: %X", hr);
      return false;
    }
    VARIANT key;
    key.vt = win::VT_BSTR;
    key.bstrVal = win::SysAllocString(u"DWPIN");
    ComPtr<IUsbProperty> property;
    hr = properties->get_Item(key, property.Receive());
    // Frees the key string before the result is looked at, so that the success and failure paths
    // both release it.
    win::VariantClear(&key);
    if (win::FAILED(hr)) {
      DebugLog(1, "[usb_transport::get_device_pin] get_Item failed. Error: %X", hr);
      return false;
    }
    VARIANT value;
    win::VariantInit(&value);
    hr = property->get_Value(&value);
    if (win::FAILED(hr)) {
      DebugLog(1, "[usb_transport::get_device_pin] get_Value failed. Error: %X", hr);
      return false;
    }
    *pin = value.ulVal;
    win::VariantClear(&value);
    return true;
  }

  // Gives a counted channel pointer for one call, or null before connect and after release.
  // Callers must test it.
  ComPtr<IChannel> Channel() {
    ComPtr<IChannel> channel;
    DWORD cookie = cookie_;
    if (!cookie) return channel;
    get_object_from_git(cookie, win::IID_IChannel, reinterpret_cast<void**>(channel.Receive()));
    return channel;
  }

  // Referenced by the constructor and released by the destructor.
  IUsbDevice* device_;
  std::u16string name_;
  // Atomic because release may clear it while another thread is reading it in Channel().
  std::atomic<DWORD> cookie_{0};
  uint16_t mtu_ = 0;
  uint16_t mru_ = 0;
  std::mutex notifyLock_;
  std::condition_variable notifyIdle_;
  ITransportNotify* notify_ = nullptr;  // guarded by notifyLock_
  int delivering_ = 0;                  // callbacks under way, guarded by notifyLock_
  Sink sink_;
};

thread_local usb_transport::Delivery usb_transport::tDelivery;

// On success the caller owns the returned reference; get_device_property hands it to a ComPtr with
// Adopt. On failure the result is null and hr tells why.
IUsbProperty* Property(IUsbProperties* bag, const char16_t* name, HRESULT* hr) {
  VARIANT key;
  key.vt = win::VT_BSTR;
  key.bstrVal = win::SysAllocString(name);
  IUsbProperty* property = nullptr;
  *hr = bag->get_Item(key, &property);
  win::VariantClear(&key);
  return win::SUCCEEDED(*hr) ? property : nullptr;
}

// A snapshot of one device: initialize copies the properties into fields, and the getters answer
// from those without asking the device again.
class usb_device : public IManagedObjectImpl<IUSBDevice> {
 public:
  explicit usb_device(IUsbDevice* device) : device_(device) { device_->AddRef(); }
  ~usb_device() override {
    if (metrics_) metrics_->Release();
    device_->Release();
  }

  // Only the GUID is required. Without it reading stops and the other fields keep their defaults,
  // so the entry has PIN 0; the remaining properties are each optional.
  void initialize() {
    ComPtr<IUsbProperties> bag;
    HRESULT hr = device_->get_Properties(bag.Receive());
    if (win::FAILED(hr)) {
      DebugLog(1, "[usb_device::initialize] get_Properties failed. Error: %X", hr);
      return;
    }
    VARIANT v;
    if (!get_device_property(bag.get(), u"GUID", &v) || v.vt != win::VT_BSTR) {
      // Valid even after a failed read, because get_device_property initializes the variant before
      // doing anything that can fail. The later clears rely on the same rule.
      win::VariantClear(&v);
      DebugLog(1, "[usb_device::initialize] No device guid found.");
      return;
    }
    // A string variant may hold a null pointer, which stands for an empty string.
    guid_ = v.bstrVal ? std::u16string(v.bstrVal) : std::u16string();
    win::VariantClear(&v);
    if (get_device_property(bag.get(), u"DWPIN", &v)) pin_ = v.ulVal;
    win::VariantClear(&v);
    if (get_device_property(bag.get(), u"NetworkType", &v)) networkType_ = v.ulVal;
    win::VariantClear(&v);
    // Accepted only as an array of bytes; any other type leaves metrics_ null and bootrom_metrics
    // returns 2.
    if (get_device_property(bag.get(), u"BR Metrics", &v) && v.vt == (win::VT_ARRAY | win::VT_UI1) && v.parray) {
      managed_objects::IBinaryStream* stream = nullptr;
      if (CreateBinaryStream(&stream)) {
        BYTE* bytes = nullptr;
        win::SafeArrayAccessData(v.parray, reinterpret_cast<void**>(&bytes));
        for (ULONG i = 0; i < v.parray->count; ++i) stream->Write(&bytes[i], 1);
        win::SafeArrayUnaccessData(v.parray);
        // Takes over the stream's reference, which the destructor gives back.
        metrics_ = stream;
      }
    }
    win::VariantClear(&v);
    if (get_device_property(bag.get(), u"Vendor ID", &v)) {
      vendor_.value = v.ulVal;
      // Keeps a vendor id of 0 apart from a missing one.
      vendor_.has_value = true;
    }
    win::VariantClear(&v);
  }

  uint32_t network_type() override { return networkType_; }
  uint32_t pin() override { return pin_; }
  // The pointer belongs to this object and is good only as long as the caller holds a reference to
  // it.
  const WCHAR* guid() override { return guid_.c_str(); }
  int32_t vendor_id(uint32_t* value) override {
    if (!vendor_.has_value || !value) return 2;
    *value = vendor_.value;
    return 0;
  }
  int32_t bootrom_metrics(managed_objects::IBinaryStream** stream) override {
    if (!stream) return 2;
    *stream = nullptr;
    if (!metrics_) return 2;
    // Callers share one stream object, not a copy, and each gets a reference of its own.
    metrics_->AddRef();
    *stream = metrics_;
    return 0;
  }
  int32_t acquire_transport(const WCHAR* channelName, ITransport** transport) override {
    if (transport) *transport = create_usb_transport(channelName, device_);
    return 0;
  }
  // Borrowed: no reference is added for the caller.
  IUsbDevice* object() const { return device_; }

 private:
  bool get_device_property(IUsbProperties* bag, const char16_t* name, VARIANT* value) {
    win::VariantInit(value);
    HRESULT hr = win::S_OK;
    ComPtr<IUsbProperty> property = ComPtr<IUsbProperty>::Adopt(Property(bag, name, &hr));
    // Narrowed for the log lines only, by cutting each character to one byte; the property names
    // used here are plain ASCII.
    std::string narrow(name, name + std::char_traits<char16_t>::length(name));
    if (!property) {
      DebugLog(1, "[usb_device::get_device_property] get_Item failed. Item: %s Error: %X", narrow.c_str(), hr);
      return false;
    }
    hr = property->get_Value(value);
    if (win::FAILED(hr)) {
      DebugLog(1, "[usb_device::get_device_property] get_Value failed. Item: %s Error: %X", narrow.c_str(), hr);
      return false;
    }
    return true;
  }

  IUsbDevice* device_;
  uint32_t pin_ = 0;
  uint32_t networkType_ = 0;
  optional_property<uint32_t> vendor_;
  std::u16string guid_;
  managed_objects::IBinaryStream* metrics_ = nullptr;
};

// The list owns one reference to each entry, and the lock guards the vector.
class usb_devices : public IManagedObjectImpl<IUSBDevices> {
 public:
  ~usb_devices() override {
    for (usb_device* d : devices_) d->Release();
  }
  uint32_t count() override {
    RecursiveMutexLock hold(lock_);
    return static_cast<uint32_t>(devices_.size());
  }
  IUSBDevice* item(uint32_t index) override {
    RecursiveMutexLock hold(lock_);
    if (index >= devices_.size()) return nullptr;
    // Added under the lock, so that a remove on another thread cannot free the entry before the
    // caller has its reference.
    devices_[index]->AddRef();
    return devices_[index];
  }
  // Takes over the caller's reference instead of adding one.
  void add(usb_device* device) {
    RecursiveMutexLock hold(lock_);
    devices_.push_back(device);
  }
  // Removes and releases the first device whose object equals the given one.
  bool remove(IUsbDevice* object) {
    usb_device* gone = nullptr;
    {
      RecursiveMutexLock hold(lock_);
      for (auto it = devices_.begin(); it != devices_.end(); ++it) {
        VARIANT_BOOL same = win::VARIANT_FALSE;
        // The device object decides equality, so the pointer reported on disconnect need not be
        // the one stored at connect.
        HRESULT hr = (*it)->object()->Equals(object, &same);
        if (win::FAILED(hr)) {
          DebugLog(1, "[usb_device::equals] Equals failed. Error: %X", hr);
          // An entry that cannot be compared is passed over, and the search goes on.
          continue;
        }
        if (same) {
          gone = *it;
          devices_.erase(it);
          break;
        }
      }
    }
    // Released after the lock is dropped, because the last release runs the entry's destructor,
    // which calls out to the device object.
    if (gone) gone->Release();
    return gone != nullptr;
  }
  // Gives the first entry with the PIN, with a new reference for the caller.
  IUSBDevice* find(uint32_t pin) {
    RecursiveMutexLock hold(lock_);
    for (usb_device* d : devices_) {
      if (d->pin() == pin) {
        d->AddRef();
        return d;
      }
    }
    return nullptr;
  }

 private:
  RecursiveMutex lock_;
  std::vector<usb_device*> devices_;
};

class usb_manager : public IManagedObjectImpl<IUSBDeviceMonitor> {
 public:
  usb_manager() : sink_(this), devices_(new usb_devices) {}
  ~usb_manager() override {
    // Ends the subscription first, since a disconnect event would use devices_.
    stop();
    devices_->Release();
  }

  int32_t get_device(uint32_t pin, IUSBDevice** device) override {
    if (!device) return 4;
    *device = devices_->find(pin);
    return *device ? 0 : 4;
  }

  // Subscribes before listing, so that a device arriving between the two steps is still reported
  // through the sink.
  int32_t start() override {
    DebugLog(4, "[usb_manager::start] Creating device manager.");
    if (manager_) {
      DebugLog(1, "[usb_manager::start] Error creating device manager. Bad state.");
      return 1;
    }
    HRESULT hr = CreateUsbDeviceManager(&manager_);
    if (win::FAILED(hr)) {
      DebugLog(1, "[usb_manager::start] Error creating device manager. Error: %X", hr);
      manager_ = nullptr;
      return 3;
    }
    DWORD cookie = 0;
    hr = manager_->Advise(static_cast<IDeviceManagerNotification*>(&sink_), &cookie);
    if (win::FAILED(hr)) {
      DebugLog(1, "[usb_manager::start] Error advise device manager failed. Error: %X", hr);
      // cookie_ is still 0 here, so stop releases the manager without an Unadvise.
      stop();
      return 3;
    }
    cookie_ = cookie;
    ComPtr<IUsbDevices> list;
    hr = manager_->get_Devices(list.Receive());
    if (win::FAILED(hr)) {
      DebugLog(1, "[usb_manager::start] Error get devices failed. Error: %X", hr);
      stop();
      return 3;
    }
    LONG count = 0;
    hr = list->get_Count(&count);
    if (win::FAILED(hr)) {
      DebugLog(1, "[usb_manager::start] Error get device count failed. Error: %X", hr);
      return 3;
    }
    for (LONG i = 0; i < count; ++i) {
      ComPtr<IUsbDevice> device;
      hr = list->get_Item(i, device.Receive());
      if (win::FAILED(hr)) {
        DebugLog(1, "[usb_manager::start] Error Item failed. Error: %X", hr);
        // One unreadable item does not fail the start; the other devices are still added.
        continue;
      }
      connected(device.get());
    }
    DebugLog(4, "[usb_manager::start] Device manager created.");
    return 0;
  }

  // Can be called repeatedly or before start. The device entries stay in the list.
  int32_t stop() override {
    if (manager_) {
      if (cookie_) manager_->Unadvise(cookie_);
      cookie_ = 0;
      manager_->Release();
      manager_ = nullptr;
    }
    return 0;
  }

  int32_t is_started() override { return manager_ ? 1 : 0; }

 private:
  void connected(IUsbDevice* object) {
    auto* device = new (std::nothrow) usb_device(object);
    if (!device) return;
    // Filled in before it is added, so get_device cannot find a half-read entry. The list then
    // takes over the reference from new.
    device->initialize();
    devices_->add(device);
  }

  class Sink : public IDeviceManagerNotification {
   public:
    explicit Sink(usb_manager* owner) : owner_(owner) {}
    HRESULT QueryInterface(REFIID iid, void** out) override {
      if (!out) return win::E_POINTER;
      *out = nullptr;
      if (iid != win::IID_IUnknown && iid != win::IID_IDeviceManagerEvents &&
          iid != win::IID_IDeviceManagerNotification)
        return win::E_NOINTERFACE;
      AddRef();
      *out = static_cast<IDeviceManagerNotification*>(this);
      return win::S_OK;
    }
    // As with the transport's sink, a reference here counts for the manager that contains it.
    ULONG AddRef() override { return static_cast<ULONG>(owner_->AddRef()); }
    ULONG Release() override { return static_cast<ULONG>(owner_->Release()); }
    HRESULT DeviceConnect(IUsbDevice* device) override {
      if (device) owner_->connected(device);
      return win::S_OK;
    }
    HRESULT DeviceDisconnect(IUsbDevice* device) override {
      if (!device || !owner_->devices_->remove(device))
        DebugLog(1, "[usb_manager::DeviceDisconnect] Unable to locate detached device.");
      return win::S_OK;
    }
    HRESULT DeviceNotify1(LONG) override { return win::S_OK; }
    HRESULT DeviceNotify2(LONG) override { return win::S_OK; }
    HRESULT DeviceNotify3(LONG) override { return win::S_OK; }

   private:
    usb_manager* owner_;
  };

  IUsbDeviceManager* manager_ = nullptr;
  DWORD cookie_ = 0;
  Sink sink_;
  usb_devices* devices_;
};

}  // namespace

// Null for a null device or when memory runs out.
ITransport* create_usb_transport(const WCHAR* channelName, IUsbDevice* device) {
  if (!device) return nullptr;
  return new (std::nothrow) usb_transport(channelName, device);
}

int32_t create_usb_manager(IUSBDeviceMonitor** manager) {
  // The return code is 0 either way, so the pointer is what tells a caller whether a manager was
  // made.
  if (manager) *manager = new (std::nothrow) usb_manager;
  return 0;
}
