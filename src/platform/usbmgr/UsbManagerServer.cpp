/*
 * Presents simulated devices through COM-style interfaces: the manager hands out a device list, a
 * listed device builds property lists and opens packet channels, and a channel passes reads and
 * writes to its simulated counterpart. Opening a channel has a fixed order: open on the device,
 * password challenge, tool authentication, event wiring, start. A failure after the first step
 * closes the channel again. Device and channel events reach the callers' sinks on one shared
 * server thread. Device and property lists are snapshots, so callers must fetch new ones to see
 * changes.
 */
#include "platform/usbmgr/UsbManagerServer.h"

#include <new>
#include <string>
#include <vector>

#include "platform/codepage/CodePage.h"
#include "platform/com/Bstr.h"
#include "platform/com/InterfaceTable.h"
#include "platform/com/ConnectionPoint.h"
#include "platform/com/SafeArray.h"
#include "platform/devsim/simulator/SimChannel.h"
#include "platform/devsim/simulator/ServerText.h"
#include "platform/devsim/simulator/Simulator.h"
#include "platform/devsim/device/ToolAuthSettings.h"
#include "platform/usbmgr/UsbManagerInterfaces.h"

namespace {

using devsim::SimulatedDevice;
using devsim::Utf8FromWide;
using devsim::WideFromUtf8;
using platform::AnswerInterface;
using win::ComPtr;

// Also the result when a covered channel is opened with a null sink or one without
// IChannelAuthEvents, so callers can't tell that case from a wrong answer.
constexpr HRESULT kChannelRejected = static_cast<HRESULT>(0x80040004u);

// Created on first use, which C++ makes safe between threads, and never deleted, so code that
// still posts while the process exits finds a live object.
devsim::EventThread& ServerThread() {
  static devsim::EventThread* thread = new devsim::EventThread;
  return *thread;
}

// Filter for the device list. The manager's observer repeats the connector test but not the mode
// test, so a device whose mode is already Detached can still be reported as disconnected.
bool Usable(const std::shared_ptr<SimulatedDevice>& d) {
  return d->Identity().connector == 2 && d->Mode() != devsim::DeviceMode::Detached;
}

// One named property.
class UsbProperty : public win::ComObject<IUsbProperty> {
 public:
  // Keeps its own copy, so the caller must still clear the value it passed. VariantCopy clears its
  // target first, which is why value_ has to be initialised before it.
  UsbProperty(std::string name, const VARIANT& value) : name_(std::move(name)) {
    win::VariantInit(&value_);
    win::VariantCopy(&value_, &value);
  }
  ~UsbProperty() override { win::VariantClear(&value_); }
  HRESULT QueryInterface(REFIID iid, void** out) override {
    return AnswerInterface(iid, out, {{win::IID_IUnknown, this}, {win::IID_IUsbProperty, this}});
  }
  // The caller owns the returned string and frees it with SysFreeString.
  HRESULT get_Name(BSTR* name) override {
    if (!name) return win::E_POINTER;
    *name = win::SysAllocString(WideFromUtf8(name_).c_str());
    return win::S_OK;
  }
  HRESULT get_Value(VARIANT* value) override {
    if (!value) return win::E_POINTER;
    // The caller's variant is initialised, not cleared: it may hold garbage on entry, but a string
    // it already owned would leak.
    win::VariantInit(value);
    return win::VariantCopy(value, &value_);
  }

 private:
  std::string name_;
  VARIANT value_;
};

// Takes its values from the device once, in the constructor. names_ and items_ run in parallel:
// entry i of one belongs to entry i of the other.
class UsbProperties : public win::ComObject<IUsbProperties> {
 public:
  explicit UsbProperties(const std::shared_ptr<SimulatedDevice>& device) {
    devsim::DeviceIdentity id = device->Identity();
    auto addLong = [&](const char* name, uint32_t v) {
      VARIANT value;
      value.vt = win::VT_I4;
      // The bits are kept, so a value above 0x7FFFFFFF reads as negative: 0x80000000 becomes
      // -2147483648.
      value.lVal = static_cast<LONG>(v);
      Add(name, value);
    };
    auto addText = [&](const char* name, const std::string& text) {
      VARIANT value;
      value.vt = win::VT_BSTR;
      value.bstrVal = win::SysAllocString(WideFromUtf8(text).c_str());
      Add(name, value);
      // Add copied the string, so this one has to be freed here. addLong needs no such step
      // because VT_I4 owns nothing.
      win::VariantClear(&value);
    };
    addLong("DWPIN", id.pin);
    addText("GUID", id.guid);
    addLong("NetworkType", id.networkType);
    // An optional property shifts the indexes after it: HubAddress is item 4 with a vendor ID and
    // item 3 without. Looking up by name avoids that.
    if (id.vendorId) addLong("Vendor ID", *id.vendorId);
    addText("HubAddress", id.hubAddress);
    std::vector<uint8_t> metrics = device->BootromMetrics();
    if (!metrics.empty()) {
      VARIANT value;
      value.vt = win::VT_ARRAY | win::VT_UI1;
      value.parray = win::SafeArrayCreateVector(win::VT_UI1, 0, static_cast<ULONG>(metrics.size()));
      // If the array can't be allocated the property is just left out, as it is for empty metrics.
      if (value.parray) {
        std::memcpy(value.parray->data, metrics.data(), metrics.size());
        Add("BR Metrics", value);
        win::VariantClear(&value);
      }
    }
  }
  ~UsbProperties() override {
    // Gives up the list's own reference only; a property that a caller still holds lives on.
    for (auto& p : items_) p->Release();
  }
  HRESULT QueryInterface(REFIID iid, void** out) override {
    return AnswerInterface(iid, out, {{win::IID_IUnknown, this}, {win::IID_IUsbProperties, this}});
  }
  HRESULT get_Count(LONG* count) override {
    if (!count) return win::E_POINTER;
    *count = static_cast<LONG>(items_.size());
    return win::S_OK;
  }
  // Indexes start at 0 and names must match exactly, including case. A found property is returned
  // with an added reference that the caller releases; an unknown name, a bad index or another
  // variant type gives E_INVALIDARG.
  HRESULT get_Item(VARIANT key, IUsbProperty** property) override {
    if (!property) return win::E_POINTER;
    *property = nullptr;
    if (key.vt == win::VT_I4) {
      if (key.lVal < 0 || static_cast<size_t>(key.lVal) >= items_.size()) return win::E_INVALIDARG;
      *property = items_[static_cast<size_t>(key.lVal)];
      (*property)->AddRef();
      return win::S_OK;
    }
    if (key.vt != win::VT_BSTR) return win::E_INVALIDARG;
    std::string name = Utf8FromWide(key.bstrVal);
    for (size_t i = 0; i < names_.size(); ++i) {
      if (names_[i] == name) {
        *property = items_[i];
        (*property)->AddRef();
        return win::S_OK;
      }
    }
    return win::E_INVALIDARG;
  }

 private:
  // The only place that grows the two vectors, which keeps their indexes in step.
  void Add(const char* name, const VARIANT& value) {
    names_.push_back(name);
    items_.push_back(new UsbProperty(name, value));
  }
  std::vector<std::string> names_;
  std::vector<UsbProperty*> items_;
};

// The host's end of one open packet channel.
class UsbChannel : public win::ComObject<IChannel_300> {
 public:
  UsbChannel(std::shared_ptr<devsim::SimChannel> channel, uint16_t mtu, uint16_t mru)
      : channel_(std::move(channel)), mtu_(mtu), mru_(mru) {}
  // channel_ is shared, so dropping the pointer alone need not end the channel; this call tells it
  // that the host's end is gone.
  ~UsbChannel() override { channel_->ReleaseFromHost(); }
  HRESULT QueryInterface(REFIID iid, void** out) override {
    return AnswerInterface(iid, out,
                  {{win::IID_IUnknown, this}, {win::IID_IChannel, this}, {win::IID_IChannel_300, this}});
  }
  HRESULT get_Params(ChannelParams* params) override {
    if (!params) return win::E_POINTER;
    // The sizes are stored here and would still be known, but a closed channel reports its state
    // instead.
    if (!channel_->IsOpen()) return devsim::kChannelClosed;
    *params = ChannelParams{mtu_, mru_, 0};
    return win::S_OK;
  }
  HRESULT ReadPacket(BYTE* buffer, DWORD capacity, DWORD* length) override {
    if (!buffer || !length) return win::E_POINTER;
    // Starts at 0 so that *length is defined even when the read fails.
    size_t got = 0;
    HRESULT hr = channel_->Read(buffer, capacity, &got);
    *length = static_cast<DWORD>(got);
    return hr;
  }
  HRESULT WritePacket(const BYTE* buffer, DWORD length) override {
    // A null buffer is accepted for an empty packet.
    if (!buffer && length) return win::E_POINTER;
    // Packets are not split: with an mtu_ of 1000, 1000 bytes are passed on and 1001 are refused.
    if (length > mtu_) return win::E_INVALIDARG;
    return channel_->Write(buffer, length);
  }
  HRESULT GetWriteQueueInfo(DWORD* packets, DWORD* bytes) override {
    if (!packets || !bytes) return win::E_POINTER;
    return channel_->QueueInfo(packets, bytes);
  }

 private:
  std::shared_ptr<devsim::SimChannel> channel_;
  uint16_t mtu_, mru_;
};

// A light wrapper around a shared device. Each list and each notification makes new wrappers, so
// two different pointers can mean the same device; Equals settles that.
class UsbDevice : public win::ComObject<IUsbDevice> {
 public:
  explicit UsbDevice(std::shared_ptr<SimulatedDevice> device) : device_(std::move(device)) {}
  HRESULT QueryInterface(REFIID iid, void** out) override {
    return AnswerInterface(iid, out, {{win::IID_IUnknown, this}, {win::IID_IUsbDevice, this}});
  }
  const std::shared_ptr<SimulatedDevice>& Device() const { return device_; }

  HRESULT get_Properties(IUsbProperties** properties) override {
    if (!properties) return win::E_POINTER;
    *properties = new (std::nothrow) UsbProperties(device_);
    return *properties ? win::S_OK : win::E_OUTOFMEMORY;
  }

  // From the successful open on the device until a UsbChannel exists, each failing path has to
  // call CloseFromHost itself. After that the UsbChannel destructor takes over.
  HRESULT OpenChannel(const WCHAR* name, IUnknown* sink, IChannel** channel) override {
    if (!name || !channel) return win::E_POINTER;
    *channel = nullptr;
    std::string channelName = Utf8FromWide(name);
    std::shared_ptr<devsim::SimChannel> opened;
    HRESULT hr = device_->OpenChannel(channelName, &opened);
    if (win::FAILED(hr)) return hr;
    ComPtr<IChannelEvents> events;
    ComPtr<IChannelEventsEx> eventsEx;
    // The results are ignored because a sink may offer both interfaces, one or none; the later
    // steps test the pointers instead.
    if (sink) {
      sink->QueryInterface(win::IID_IChannelEvents, reinterpret_cast<void**>(events.Receive()));
      sink->QueryInterface(win::IID_IChannelEventsEx, reinterpret_cast<void**>(eventsEx.Receive()));
    }
    if (device_->HasPassword()) {
      hr = Challenge(events, eventsEx, channelName);
      if (win::FAILED(hr)) {
        opened->CloseFromHost();
        return hr;
      }
    }
    hr = ToolAuthentication(sink, channelName);
    if (win::FAILED(hr)) {
      opened->CloseFromHost();
      return hr;
    }
    devsim::DeviceIdentity id = device_->Identity();
    auto* made = new (std::nothrow) UsbChannel(opened, id.mtu, id.mru);
    if (!made) {
      opened->CloseFromHost();
      return win::E_OUTOFMEMORY;
    }
    // The callbacks hold their own references, so the sink lives as long as they do. A sink
    // without IChannelEvents gets no data or close events and has to poll ReadPacket.
    if (events) {
      opened->SetHostEvents(
          &ServerThread(), [events] { events->OnNewData(); }, [events] { events->OnClose(); },
          [events] { events->CheckClientStatus(); });
    }
    // Started only after the events are set, so that early packets are not missed. OnNewData may
    // therefore run on the server thread before this method has stored *channel.
    opened->Start();
    *channel = made;
    return win::S_OK;
  }

  HRESULT Reset() override {
    devsim::Simulator::Instance().Reset(device_);
    return win::S_OK;
  }

  // Compares the simulated devices behind the wrappers, not the wrapper addresses.
  HRESULT Equals(IUsbDevice* other, VARIANT_BOOL* same) override {
    if (!other || !same) return win::E_POINTER;
    ComPtr<IUsbDevice> check;
    *same = win::VARIANT_FALSE;
    if (win::FAILED(other->QueryInterface(win::IID_IUsbDevice, reinterpret_cast<void**>(check.Receive()))))
      return win::E_INVALIDARG;
    // An object of another class that also answers IUsbDevice gives null here, which counts as a
    // different device and not as an error.
    auto* mine = dynamic_cast<UsbDevice*>(check.get());
    if (mine && mine->device_ == device_) *same = win::VARIANT_TRUE;
    return win::S_OK;
  }

 private:
  // Asks on the server's thread until the digest is right, the client
  // declines, or no attempt is left (E_ACCESSDENIED).
  HRESULT Challenge(const ComPtr<IChannelEvents>& events, const ComPtr<IChannelEventsEx>& eventsEx,
                    const std::string& channelName) {
    bool extended = device_->Identity().extendedChallenge;
    for (;;) {
      uint32_t maximum = 0, left = 0;
      // Read again in each round, because the loop relies on wrong digests lowering the count to
      // end by itself.
      device_->PasswordCounts(&maximum, &left);
      // With nobody to ask, the open is denied without a challenge.
      if (left == 0 || (!events && !eventsEx)) break;
      device_->LogEvent("password challenge on " + channelName + ", attempts left " + std::to_string(left));
      uint8_t digest[20] = {};
      // Stays a failure when neither branch below runs, as for a sink with only the extended
      // interface on a device that doesn't use it. That counts as declined.
      HRESULT answer = win::E_FAIL;
      // This must wait for the callback to finish, since the lambda writes to answer and digest on
      // this stack.
      ServerThread().Call([&] {
        if (extended && eventsEx)
          answer = eventsEx->OnChallengeEx(static_cast<LONG>(maximum), static_cast<LONG>(left), digest);
        else if (events)
          answer = events->OnChallenge(static_cast<LONG>(left), digest);
      });
      if (win::FAILED(answer)) {
        device_->LogEvent("password challenge declined");
        break;
      }
      if (device_->CheckPassword(digest)) return win::S_OK;
    }
    return win::E_ACCESSDENIED;
  }

  // The channels the device lists raise a tool-authentication challenge on
  // the caller's thread; a wrong answer is refused (0x80040004), a failed
  // one with the sink's code.
  HRESULT ToolAuthentication(IUnknown* sink, const std::string& channelName) {
    devsim::ToolAuthSettings settings = devsim::ReadToolAuthSettings(device_->Name());
    // Channels not covered pass without the sink being asked for anything.
    if (!settings.Covers(channelName)) return win::S_OK;
    ComPtr<IChannelAuthEvents> auth;
    if (!sink || win::FAILED(sink->QueryInterface(win::IID_IChannelAuthEvents,
                                                  reinterpret_cast<void**>(auth.Receive()))))
      return kChannelRejected;
    std::vector<uint8_t> challenge = devsim::MakeToolAuthChallenge();
    std::vector<uint8_t> answer(settings.capacity);
    // Goes in as the buffer's capacity and comes back as the answer's length.
    DWORD length = settings.capacity;
    device_->LogEvent("tool authentication challenge on " + channelName);
    // Asked once: unlike the password challenge, a wrong answer gets no second round.
    HRESULT hr = auth->OnAuthChallenge(challenge.data(), static_cast<DWORD>(challenge.size()), answer.data(), &length);
    if (win::FAILED(hr)) return hr;
    // The length is tested first because the sink sets it; a value above the capacity would make
    // the check read past the answer buffer.
    if (length > settings.capacity || !devsim::CheckToolAuthAnswer(settings, challenge, answer.data(), length)) {
      device_->LogEvent("tool authentication refused");
      return kChannelRejected;
    }
    return win::S_OK;
  }

  // Shared ownership keeps the device object valid for callers that still hold the wrapper after
  // it is detached.
  std::shared_ptr<SimulatedDevice> device_;
};

class UsbDevices : public win::ComObject<IUsbDevices> {
 public:
  // Fills the list once; a device detached later stays in it. Adopt takes over the reference that
  // comes with new, where adding another would leak the wrapper.
  UsbDevices() {
    for (auto& d : devsim::Simulator::Instance().Attached())
      if (Usable(d)) devices_.push_back(ComPtr<IUsbDevice>::Adopt(new UsbDevice(d)));
  }
  HRESULT QueryInterface(REFIID iid, void** out) override {
    return AnswerInterface(iid, out, {{win::IID_IUnknown, this}, {win::IID_IUsbDevices, this}});
  }
  HRESULT get_Count(LONG* count) override {
    if (!count) return win::E_POINTER;
    *count = static_cast<LONG>(devices_.size());
    return win::S_OK;
  }
  // Indexes start at 0. The returned device carries its own reference and can outlive the list.
  HRESULT get_Item(LONG index, IUsbDevice** device) override {
    if (!device) return win::E_POINTER;
    *device = nullptr;
    if (index < 0 || static_cast<size_t>(index) >= devices_.size()) return win::E_INVALIDARG;
    *device = devices_[static_cast<size_t>(index)].get();
    (*device)->AddRef();
    return win::S_OK;
  }

 private:
  std::vector<ComPtr<IUsbDevice>> devices_;
};

class UsbDeviceManager : public win::ComObject<IUsbDeviceManager> {
 public:
  UsbDeviceManager() {
    // Devices attached during this call precede the observer below, so they raise no DeviceConnect
    // here and callers find them through get_Devices.
    devsim::Simulator::Instance().EnsureLoaded();
    sinks_ = std::make_shared<platform::SinkList>();
    // The observer captures the list and not `this`, so a notification already queued still works
    // after the manager is gone.
    auto sinks = sinks_;
    observer_ = devsim::Simulator::Instance().AddObserver(
        [sinks](const std::shared_ptr<SimulatedDevice>& device, bool attached, bool silent) {
          if (silent || device->Identity().connector != 2) return;
          ComPtr<IUsbDevice> object = ComPtr<IUsbDevice>::Adopt(new UsbDevice(device));
          // Posted without waiting, so the device may have changed again by the time the sinks
          // hear of it. The wrapper is shared by the sinks; one that keeps it must add a
          // reference.
          ServerThread().Post([sinks, object, attached] {
            sinks->ForEach([&](IUnknown* sink) {
              // Relies on Advise registering sinks under IID_IDeviceManagerEvents; another
              // interface ID there would make this cast invalid.
              auto* events = static_cast<IDeviceManagerEvents*>(sink);
              if (attached)
                events->DeviceConnect(object.get());
              else
                events->DeviceDisconnect(object.get());
            });
          });
        });
  }
  ~UsbDeviceManager() override { devsim::Simulator::Instance().RemoveObserver(observer_); }
  HRESULT QueryInterface(REFIID iid, void** out) override {
    return AnswerInterface(iid, out, {{win::IID_IUnknown, this}, {win::IID_IUsbDeviceManager, this}});
  }
  HRESULT get_Devices(IUsbDevices** devices) override {
    if (!devices) return win::E_POINTER;
    *devices = new (std::nothrow) UsbDevices;
    return *devices ? win::S_OK : win::E_OUTOFMEMORY;
  }
  HRESULT Advise(IUnknown* sink, DWORD* cookie) override {
    // A simulation switch that lets callers' handling of a failed registration be exercised.
    if (devsim::Controls().adviseFails) return win::CONNECT_E_CANNOTCONNECT;
    return sinks_->Add(sink, win::IID_IDeviceManagerEvents, cookie);
  }
  HRESULT Unadvise(DWORD cookie) override { return sinks_->Remove(cookie); }

 private:
  std::shared_ptr<platform::SinkList> sinks_;
  int observer_ = 0;
};

}  // namespace

namespace platform {

// The manager answers IUnknown and IUsbDeviceManager, so iid should be one of these.
HRESULT CreateUsbDeviceManager(REFIID iid, void** out) { return CreateAndAnswer<UsbDeviceManager>(iid, out); }

}  // namespace platform
