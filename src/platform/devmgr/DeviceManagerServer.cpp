/*
 * Serves the device manager's COM interfaces on top of the device simulator. A client gets the
 * manager from the class factory, asks it for a device by handle or PIN, and acquires the desktop
 * channel from that device. Attach, detach and channel events are raised on one shared server
 * thread and reach the client through sink lists that connection points fill. Settings and serial
 * links are stored under a registry key, which the manager's own property bag reads back. Several
 * paths consult the simulator's controls so that failures can be provoked.
 */
#include "platform/devmgr/DeviceManagerServer.h"

#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "platform/codepage/CodePage.h"
#include "platform/com/Apartment.h"
#include "platform/com/Bstr.h"
#include "platform/com/InterfaceTable.h"
#include "platform/com/SafeArray.h"
#include "platform/devmgr/DeviceManagerInterfaces.h"
#include "platform/devsim/device/DeviceIdentity.h"
#include "platform/devsim/desktop/DesktopFile.h"
#include "platform/devsim/simulator/SimChannel.h"
#include "platform/devsim/simulator/ServerText.h"
#include "platform/devsim/simulator/Simulator.h"
#include "platform/registry/Registry.h"
#include "platform/usbmgr/UsbManagerInterfaces.h"
#include "platform/usbmgr/UsbManagerServer.h"

namespace {

using devsim::SimulatedDevice;
using devsim::Utf8FromWide;
using devsim::WideFromUtf8;
using platform::AnswerInterface;
using win::ComPtr;

devsim::EventThread& ServerThread() {
  // Made on first use and never deleted, so no static destructor ends the thread object while
  // events may still be posted to it at exit.
  static devsim::EventThread* thread = new devsim::EventThread;
  return *thread;
}

// A bag over fixed values; names compare exactly.
class ValueBag : public win::ComObject<IQorDeviceCollection> {
 public:
  ~ValueBag() override {
    // The bag owns its strings and arrays, and VariantClear frees them by type; the entries are
    // released by their ComPtr.
    for (auto& [name, v] : values_) win::VariantClear(&v);
  }
  void SetLong(const std::string& name, LONG v) {
    VARIANT value;
    value.vt = win::VT_I4;
    value.lVal = v;
    values_.emplace_back(name, value);
  }
  void SetText(const std::string& name, const std::string& text) {
    VARIANT value;
    value.vt = win::VT_BSTR;
    value.bstrVal = win::SysAllocString(WideFromUtf8(text).c_str());
    values_.emplace_back(name, value);
  }
  void SetBytes(const std::string& name, const std::vector<uint8_t>& bytes) {
    VARIANT value;
    value.vt = win::VT_ARRAY | win::VT_UI1;
    value.parray = win::SafeArrayCreateVector(win::VT_UI1, 0, static_cast<ULONG>(bytes.size()));
    // If the array cannot be made, nothing is stored, and a reader gets E_INVALIDARG as for any
    // missing name.
    if (!value.parray) return;
    if (!bytes.empty()) std::memcpy(value.parray->data, bytes.data(), bytes.size());
    values_.emplace_back(name, value);
  }
  void AddEntry(ComPtr<IQorPropertyBag> entry) { entries_.push_back(std::move(entry)); }

  HRESULT QueryInterface(REFIID iid, void** out) override {
    return AnswerInterface(iid, out, {{win::IID_IUnknown, this}, {win::IID_IQorPropertyBag, this},
                             {win::IID_IQorDeviceCollection, this}});
  }
  HRESULT GetLong(const WCHAR* name, LONG* value) override {
    const VARIANT* v = Find(name);
    if (!value) return win::E_POINTER;
    // Both 32-bit integer types are accepted and read through the same signed member, so an
    // unsigned value above 0x7FFFFFFF comes back negative.
    if (!v || (v->vt != win::VT_I4 && v->vt != win::VT_UI4)) return win::E_INVALIDARG;
    *value = v->lVal;
    return win::S_OK;
  }
  // Hands out a new string that the caller must free; the bag keeps its own.
  HRESULT GetText(const WCHAR* name, BSTR* text) override {
    const VARIANT* v = Find(name);
    if (!text) return win::E_POINTER;
    if (!v || v->vt != win::VT_BSTR) return win::E_INVALIDARG;
    *text = win::SysAllocStringLen(v->bstrVal, win::SysStringLen(v->bstrVal));
    return *text ? win::S_OK : win::E_OUTOFMEMORY;
  }
  HRESULT GetValue(const WCHAR* name, VARIANT* value) override {
    const VARIANT* v = Find(name);
    if (!value) return win::E_POINTER;
    if (!v) return win::E_INVALIDARG;
    // VariantCopy clears its destination first, so a caller's uninitialised variant has to be made
    // empty before the copy.
    win::VariantInit(value);
    return win::VariantCopy(value, v);
  }
  HRESULT Item(LONG index, IQorPropertyBag** entry) override {
    if (!entry) return win::E_POINTER;
    *entry = nullptr;
    // Indexes start at 0: with two entries, 0 and 1 are valid and 2 gives E_INVALIDARG.
    if (index < 0 || static_cast<size_t>(index) >= entries_.size()) return win::E_INVALIDARG;
    *entry = entries_[static_cast<size_t>(index)].get();
    (*entry)->AddRef();
    return win::S_OK;
  }

 private:
  // The setters append without looking for an equal name, so if a name was set twice the first
  // value is the one found.
  const VARIANT* Find(const WCHAR* name) const {
    std::string key = Utf8FromWide(name);
    for (auto& [n, v] : values_)
      if (n == key) return &v;
    return nullptr;
  }
  std::vector<std::pair<std::string, VARIANT>> values_;
  std::vector<ComPtr<IQorPropertyBag>> entries_;
};

// The manager's own bag: the values of its registry key.
class RegistryBag : public win::ComObject<IQorPropertyBag> {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override {
    return AnswerInterface(iid, out, {{win::IID_IUnknown, this}, {win::IID_IQorPropertyBag, this}});
  }
  HRESULT GetLong(const WCHAR* name, LONG* value) override {
    if (!name || !value) return win::E_POINTER;
    DWORD type = 0, data = 0, size = sizeof data;
    // A missing key, a missing value and a value of another type all give the same E_INVALIDARG.
    if (Query(name, &type, reinterpret_cast<BYTE*>(&data), &size) != 0 || type != win::REG_DWORD)
      return win::E_INVALIDARG;
    *value = static_cast<LONG>(data);
    return win::S_OK;
  }
  HRESULT GetText(const WCHAR* name, BSTR* text) override {
    if (!name || !text) return win::E_POINTER;
    WCHAR buffer[1024] = {};
    // One character of the zeroed buffer is held back from the query, so the text ends in a zero
    // even if it was stored without one. That leaves 2046 bytes; a longer value makes the query
    // fail.
    DWORD type = 0, size = sizeof buffer - sizeof(WCHAR);
    if (Query(name, &type, reinterpret_cast<BYTE*>(buffer), &size) != 0 || type != win::REG_SZ)
      return win::E_INVALIDARG;
    *text = win::SysAllocString(buffer);
    return *text ? win::S_OK : win::E_OUTOFMEMORY;
  }
  HRESULT GetValue(const WCHAR* name, VARIANT* value) override {
    if (!value) return win::E_POINTER;
    win::VariantInit(value);
    LONG n = 0;
    // Tries the value as a number first and then as text; a value of any other registry type fails
    // with the error of GetText.
    if (win::SUCCEEDED(GetLong(name, &n))) {
      value->vt = win::VT_I4;
      value->lVal = n;
      return win::S_OK;
    }
    BSTR text = nullptr;
    HRESULT hr = GetText(name, &text);
    if (win::FAILED(hr)) return hr;
    value->vt = win::VT_BSTR;
    value->bstrVal = text;
    return win::S_OK;
  }

 private:
  // The key is opened anew for each read, so the bag keeps no state and sees what SetSetting or
  // SetLink has written since it was handed out.
  static LONG Query(const WCHAR* name, DWORD* type, BYTE* data, DWORD* size) {
    HKEY key = nullptr;
    LONG rc = win::RegOpenKeyExA(win::HKEY_CURRENT_USER, platform::kDeviceManagerKey, 0, win::KEY_READ, &key);
    if (rc != 0) return rc;
    rc = win::RegQueryValueExW(key, name, nullptr, type, data, size);
    win::RegCloseKey(key);
    return rc;
  }
};

bool WriteDword(const std::string& name, DWORD value) {
  HKEY key = nullptr;
  // Creates the key if it is not there yet and opens it otherwise, so the first setting written
  // needs no preparation.
  if (win::RegCreateKeyExA(win::HKEY_CURRENT_USER, platform::kDeviceManagerKey, 0, nullptr, 0, win::KEY_ALL_ACCESS,
                           nullptr, &key, nullptr) != 0)
    return false;
  LONG rc = win::RegSetValueExA(key, name.c_str(), 0, win::REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                                sizeof value);
  win::RegCloseKey(key);
  return rc == 0;
}

// Passes channel events on to the channel sink it was made for.
class ChannelSinkForwarder : public win::ComObject<IChannelEventsEx> {
 public:
  explicit ChannelSinkForwarder(IUnknown* sink) {
    // The results of both queries are not checked here: a refused interface leaves its pointer
    // empty. Valid then tests the basic one, which is required, while the extended one is
    // optional.
    sink->QueryInterface(win::IID_IChannelEvents, reinterpret_cast<void**>(events_.Receive()));
    sink->QueryInterface(win::IID_IChannelEventsEx, reinterpret_cast<void**>(eventsEx_.Receive()));
  }
  bool Valid() const { return static_cast<bool>(events_); }
  HRESULT QueryInterface(REFIID iid, void** out) override {
    // The extended interface is offered only if the sink has it too, since its methods call
    // straight through eventsEx_.
    if (!eventsEx_ && iid == win::IID_IChannelEventsEx) return win::E_NOINTERFACE;
    return AnswerInterface(iid, out,
                  {{win::IID_IUnknown, this}, {win::IID_IChannelEvents, this}, {win::IID_IChannelEventsEx, this}});
  }
  // The comma operator counts the event first and then returns the sink's own answer; the other
  // events work the same way.
  HRESULT CheckClientStatus() override { return Count(), events_->CheckClientStatus(); }
  HRESULT OnChallenge(LONG left, BYTE* digest) override { return Count(), events_->OnChallenge(left, digest); }
  HRESULT OnNewData() override { return Count(), events_->OnNewData(); }
  HRESULT OnClose() override { return Count(), events_->OnClose(); }
  HRESULT OnChallengeEx(LONG maximum, LONG left, BYTE* digest) override {
    return Count(), eventsEx_->OnChallengeEx(maximum, left, digest);
  }
  HRESULT OnChannelNotify(LONG value) override { return Count(), eventsEx_->OnChannelNotify(value); }

 private:
  // The count lives in the simulator's controls, so it adds up over all forwarders.
  static void Count() { ++devsim::Controls().forwardedEvents; }
  ComPtr<IChannelEvents> events_;
  ComPtr<IChannelEventsEx> eventsEx_;
};

// Calls a named event on every dispatch sink; the first failure is the
// answer (S_OK without sinks).
HRESULT RaiseNamed(platform::SinkList& sinks, const char* name, std::vector<LONG> args, bool wantResult) {
  HRESULT answer = win::S_OK;
  std::u16string wide = WideFromUtf8(name);
  sinks.ForEach([&](IUnknown* sink) {
    // The cast holds because Advise adds sinks to the list under IID_IDispatch.
    auto* dispatch = static_cast<IDispatch*>(sink);
    WCHAR* names[1] = {wide.data()};
    DISPID id = 0;
    // A sink that does not know the event name is passed over and does not count as a failure.
    if (win::FAILED(dispatch->GetIDsOfNames(win::IID_NULL, names, 1, win::LOCALE_SYSTEM_DEFAULT, &id))) return;
    // The arguments are copied in the order given, and DISPPARAMS expects the last parameter
    // first. So {10, 3} reaches the handler as first parameter 3 and second parameter 10.
    std::vector<VARIANT> variants(args.size());
    for (size_t i = 0; i < args.size(); ++i) {
      variants[i].vt = win::VT_I4;
      variants[i].lVal = args[i];
    }
    DISPPARAMS params{variants.empty() ? nullptr : variants.data(), nullptr, static_cast<UINT>(variants.size()), 0};
    VARIANT result;
    win::VariantInit(&result);
    HRESULT hr = dispatch->Invoke(id, win::IID_NULL, win::LOCALE_SYSTEM_DEFAULT, win::DISPATCH_METHOD, &params,
                                  wantResult ? &result : nullptr, nullptr, nullptr);
    // A sink can also refuse by succeeding with an error value as its result; that code then
    // counts as the failure. Without wantResult the variant stays empty and this test does not
    // apply.
    if (win::SUCCEEDED(hr) && result.vt == win::VT_ERROR && win::FAILED(result.scode)) hr = result.scode;
    win::VariantClear(&result);
    // Only the first failure is kept, but the remaining sinks are still called.
    if (win::FAILED(hr) && win::SUCCEEDED(answer)) answer = hr;
  });
  return answer;
}

class ConnectionPoint : public win::ComObject<IConnectionPoint> {
 public:
  // The list is shared with the owner, so a point may outlive the object that made it. Each
  // FindConnectionPoint call makes a new point over the same list, so a cookie got from one can be
  // given back through another.
  ConnectionPoint(IID iid, std::shared_ptr<platform::SinkList> sinks, bool mayFail)
      : iid_(iid), sinks_(std::move(sinks)), mayFail_(mayFail) {}
  HRESULT QueryInterface(REFIID iid, void** out) override {
    return AnswerInterface(iid, out, {{win::IID_IUnknown, this}, {win::IID_IConnectionPoint, this}});
  }
  HRESULT GetConnectionInterface(IID* iid) override {
    if (!iid) return win::E_POINTER;
    *iid = iid_;
    return win::S_OK;
  }
  HRESULT Advise(IUnknown* sink, DWORD* cookie) override {
    // Lets the simulator make advising fail, but only on points created with mayFail, which are
    // those of the manager and not those of the channel.
    if (mayFail_ && devsim::Controls().adviseFails) return win::CONNECT_E_CANNOTCONNECT;
    // Dispatch sinks answer for IDispatch; the event interface id alone
    // is not required of them.
    return sinks_->Add(sink, win::IID_IDispatch, cookie);
  }
  HRESULT Unadvise(DWORD cookie) override { return sinks_->Remove(cookie); }

 private:
  IID iid_;
  std::shared_ptr<platform::SinkList> sinks_;
  bool mayFail_;
};

class DesktopChannel : public win::ComObject<IQorDesktopChannel>, public IConnectionPointContainer {
 public:
  explicit DesktopChannel(std::shared_ptr<SimulatedDevice> device)
      : device_(std::move(device)), sinks_(std::make_shared<platform::SinkList>()) {}
  // A client that drops its last reference without calling ReleaseChannel still closes the
  // channel.
  ~DesktopChannel() override {
    if (channel_) channel_->CloseFromHost();
  }
  HRESULT QueryInterface(REFIID iid, void** out) override {
    // Both bases derive from IUnknown, so the casts name one of them. IUnknown must always give
    // the same pointer, because COM clients compare it to tell objects apart.
    return AnswerInterface(iid, out,
                  {{win::IID_IUnknown, static_cast<IQorDesktopChannel*>(this)},
                   {win::IID_IQorDesktopChannel, static_cast<IQorDesktopChannel*>(this)},
                   {win::IID_IConnectionPointContainer, static_cast<IConnectionPointContainer*>(this)}});
  }
  // Forwards to the counter in ComObject, so calls through either base change the same count.
  ULONG AddRef() override { return win::ComObject<IQorDesktopChannel>::AddRef(); }
  ULONG Release() override { return win::ComObject<IQorDesktopChannel>::Release(); }
  HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** point) override {
    if (!point) return win::E_POINTER;
    *point = nullptr;
    if (iid != win::DIID_IQorDesktopChannelEvents) return win::CONNECT_E_NOCONNECTION;
    *point = new ConnectionPoint(iid, sinks_, false);
    return win::S_OK;
  }

  // Opens the channel, asks for the password if the device has one, and only then connects the
  // events and starts the channel. A client that is refused therefore gets no data event.
  HRESULT Connect() override {
    std::shared_ptr<devsim::SimChannel> channel;
    HRESULT hr = device_->OpenChannel(devsim::kDesktopChannelName, &channel);
    if (win::FAILED(hr)) return hr;
    {
      // The channel is published before the password is asked, so a ReleaseChannel call made
      // during the question finds it and sets released_, which ends AskPassword.
      std::lock_guard<std::mutex> hold(lock_);
      channel_ = channel;
      released_ = false;
    }
    if (device_->HasPassword()) {
      hr = AskPassword();
      if (win::FAILED(hr)) {
        // channel_ still points to the closed channel, but Channel() checks IsOpen and treats it
        // as none.
        channel->CloseFromHost();
        return hr;
      }
    }
    // The handlers hold the sink list and not this object, so an event still queued when the
    // object is destroyed has a valid list to work on.
    auto sinks = sinks_;
    channel->SetHostEvents(
        &ServerThread(), [sinks] { RaiseNamed(*sinks, "OnData", {}, false); },
        [sinks] { RaiseNamed(*sinks, "OnDisconnected", {}, true); },
        [sinks] { RaiseNamed(*sinks, "OnCheckClientStatus", {}, true); });
    // Comes last, once the handlers are in place.
    channel->Start();
    return win::S_OK;
  }

  HRESULT Password(const WCHAR* text) override {
    // A null text is checked as an empty password.
    std::u16string password = text ? std::u16string(text) : std::u16string();
    bool right = device_->CheckPasswordHex(devsim::PasswordDigestHex(password));
    std::lock_guard<std::mutex> hold(lock_);
    // A wrong password counts as an answer too: AskPassword then goes round again, whereas no
    // answer at all ends it.
    answered_ = true;
    accepted_ = right;
    return right ? win::S_OK : win::E_ACCESSDENIED;
  }

  HRESULT Send(BYTE protocolId, const BYTE* bytes, DWORD length) override {
    auto channel = Channel();
    if (!channel) return devsim::kChannelClosed;
    // A null pointer is accepted for an empty message, but not together with a length.
    if (!bytes && length) return win::E_POINTER;
    return channel->Write(bytes, length, protocolId);
  }

  HRESULT Receive(BYTE* buffer, DWORD capacity, DWORD* length, LONG* moreFollows, LONG* isStatus,
                  USHORT* status) override {
    if (!buffer || !length || !moreFollows || !isStatus || !status) return win::E_POINTER;
    auto channel = Channel();
    if (!channel) return devsim::kChannelClosed;
    devsim::Packet marks;
    size_t got = 0;
    // Waits for a packet up to the time set in the controls. Running out of time gives E_PENDING;
    // on this and any other failure the output values are left unwritten.
    HRESULT hr = channel->ReadWaiting(buffer, capacity, &got, &marks,
                                      std::chrono::milliseconds(devsim::Controls().receiveWaitMs.load()));
    if (hr == devsim::kReadTimedOut) return win::E_PENDING;
    if (win::FAILED(hr)) return hr;
    *length = static_cast<DWORD>(got);
    *moreFollows = marks.moreFollows ? -1 : 0;
    *isStatus = marks.isStatus ? -1 : 0;
    *status = marks.status;
    return win::S_OK;
  }

  HRESULT SendReply(DWORD value) override {
    auto channel = Channel();
    return channel ? channel->Reply(value) : devsim::kChannelClosed;
  }

  HRESULT ReleaseChannel() override {
    std::shared_ptr<devsim::SimChannel> channel;
    {
      std::lock_guard<std::mutex> hold(lock_);
      // The channel is taken out under the lock and closed after it is freed, so the close does
      // not run with lock_ held. A second call finds no channel and still gives S_OK.
      channel.swap(channel_);
      released_ = true;
    }
    if (channel) channel->CloseFromHost();
    return win::S_OK;
  }

  HRESULT GetProtocolId(const WCHAR* name, BYTE* id) override {
    if (!name || !id) return win::E_POINTER;
    const std::string protocol = Utf8FromWide(name);
    *id = devsim::DesktopProtocolId(protocol);
    // An unknown name is an error, while a known protocol that the device lacks succeeds with id
    // 0, so callers have to check both the result and the id.
    if (!*id) return win::E_INVALIDARG;
    // A protocol this device does not offer has id 0.
    if (!devsim::OffersDesktopProtocol(device_->Name(), protocol)) *id = 0;
    return win::S_OK;
  }

  HRESULT GetProperties(IQorPropertyBag** bag) override {
    if (!bag) return win::E_POINTER;
    auto* values = new ValueBag;
    values->SetLong("MRU", device_->Identity().mru);
    *bag = values;
    return win::S_OK;
  }

 private:
  // Gives the caller its own reference, so the channel object lasts through a Send or Receive even
  // if ReleaseChannel runs meanwhile. The result is null before Connect, after a release and once
  // the channel is closed.
  std::shared_ptr<devsim::SimChannel> Channel() {
    std::lock_guard<std::mutex> hold(lock_);
    return channel_ && channel_->IsOpen() ? channel_ : nullptr;
  }

  // Raises the password event on the server's thread until the client's
  // answer is right; a declined answer, a channel given up meanwhile or no
  // attempt left refuses.
  HRESULT AskPassword() {
    bool extended = device_->Identity().extendedChallenge;
    for (;;) {
      uint32_t maximum = 0, left = 0;
      device_->PasswordCounts(&maximum, &left);
      if (left == 0) break;
      {
        std::lock_guard<std::mutex> hold(lock_);
        // Clears the last round's answer so that it cannot pass for a reply to the new question.
        // The lock is freed before the event is raised, because Password takes it from the
        // client's handler.
        answered_ = accepted_ = false;
      }
      device_->LogEvent("desktop password request, attempts left " + std::to_string(left));
      // The flags are read straight after this call, so the client has to call Password from
      // within its event handler. What the handler itself returns is not used.
      ServerThread().Call([&] {
        // Arguments in reverse order of the call: the maximum first.
        if (extended)
          RaiseNamed(*sinks_, "OnPasswordRequriedEx", {static_cast<LONG>(maximum), static_cast<LONG>(left)}, true);
        else
          RaiseNamed(*sinks_, "OnPasswordRequried", {static_cast<LONG>(left)}, true);
      });
      std::lock_guard<std::mutex> hold(lock_);
      // The release is tested first, so a right password does not open a channel that was given up
      // during the question.
      if (released_ || !answered_) break;
      if (accepted_) return win::S_OK;
    }
    device_->LogEvent("desktop password refused");
    return win::E_ACCESSDENIED;
  }

  std::shared_ptr<SimulatedDevice> device_;
  std::shared_ptr<platform::SinkList> sinks_;
  // Guards channel_ and the three flags below, which the connecting thread and the thread
  // answering the password event share.
  std::mutex lock_;
  std::shared_ptr<devsim::SimChannel> channel_;
  bool released_ = false;
  bool answered_ = false;
  bool accepted_ = false;
};

class QorDevice : public win::ComObject<IQorDevice>, public IQorSerialBypass, public IQorDevice4 {
 public:
  explicit QorDevice(std::shared_ptr<SimulatedDevice> device) : device_(std::move(device)) {}
  HRESULT QueryInterface(REFIID iid, void** out) override {
    // The three bases each derive from IUnknown; the IQorDevice one stands for the object's
    // identity.
    return AnswerInterface(iid, out,
                  {{win::IID_IUnknown, static_cast<IQorDevice*>(this)},
                   {win::IID_IQorDevice, static_cast<IQorDevice*>(this)},
                   {win::IID_IQorSerialBypass, static_cast<IQorSerialBypass*>(this)},
                   {win::IID_IQorDevice4, static_cast<IQorDevice4*>(this)}});
  }
  ULONG AddRef() override { return win::ComObject<IQorDevice>::AddRef(); }
  ULONG Release() override { return win::ComObject<IQorDevice>::Release(); }

  HRESULT GetDeviceProperties(IQorPropertyBag** bag) override {
    if (!bag) return win::E_POINTER;
    // The bag is filled from a copy of the identity, so it shows the device as it was at this call
    // and later changes do not appear in it.
    devsim::DeviceIdentity id = device_->Identity();
    auto* values = new ValueBag;
    values->SetLong("Pin", static_cast<LONG>(id.pin));
    values->SetLong("handle", static_cast<LONG>(device_->Handle()));
    values->SetLong("NetworkType", static_cast<LONG>(id.networkType));
    values->SetLong("ConnectorType", static_cast<LONG>(id.connector));
    values->SetLong("Port", static_cast<LONG>(id.port));
    values->SetText("GUID", id.guid);
    // Present only when the identity has a vendor id; otherwise reading the name gives
    // E_INVALIDARG.
    if (id.vendorId) values->SetLong("VendorId", static_cast<LONG>(*id.vendorId));
    // The manager reports the version with its two bytes exchanged.
    values->SetLong("VERSION", static_cast<LONG>(((id.coreAppVersion & 0xFF) << 8) | (id.coreAppVersion >> 8)));
    values->SetLong("ModemEnabled", id.modem ? 1 : 0);
    std::vector<uint8_t> metrics = device_->BootromMetrics();
    // A device without metrics has no such value in its bag, rather than an empty array.
    if (!metrics.empty()) values->SetBytes("BootromMetrics", metrics);
    *bag = values;
    return win::S_OK;
  }

  HRESULT AcquireInterface(const WCHAR* name, IUnknown** object) override {
    if (!name || !object) return win::E_POINTER;
    *object = nullptr;
    // The provoked failure comes before the name check, so while it is on even an unknown name
    // gives E_ACCESSDENIED.
    if (devsim::Controls().acquireFails) return win::E_ACCESSDENIED;
    if (Utf8FromWide(name) != "QORDESKTOPCHANNEL") return win::E_INVALIDARG;
    *object = static_cast<IQorDesktopChannel*>(new DesktopChannel(device_));
    return win::S_OK;
  }

  HRESULT SetSerialBypass(LONG value) override {
    // Only these two values are valid; the usual flag value -1 is refused. The request is recorded
    // in the device's log and changes nothing else here.
    if (value != 0xFFFF && value != 0) return win::E_INVALIDARG;
    device_->LogEvent(value ? "serial bypass on" : "serial bypass off");
    return win::S_OK;
  }

  HRESULT MTPSwitchRequest() override {
    device_->LogEvent("MTPSwitchRequest");
    return win::S_OK;
  }

 private:
  std::shared_ptr<SimulatedDevice> device_;
};

// The simulator can still know a device whose mode is Detached; GetDevice and GetDevices use this
// test to hide it from clients.
bool Listed(const std::shared_ptr<SimulatedDevice>& d) { return d->Mode() != devsim::DeviceMode::Detached; }

class DeviceManager : public win::ComObject<IQorDeviceManager>,
                      public IQorDeviceManager3,
                      public IQorDeviceManager5,
                      public IQorSerialLinks,
                      public IConnectionPointContainer {
 public:
  DeviceManager() : sinks_(std::make_shared<platform::SinkList>()) {
    devsim::Simulator::Instance().EnsureLoaded();
    // The observer and the events it posts hold the sink list and not the manager, so an event
    // that runs after the manager is gone still has a valid list.
    auto sinks = sinks_;
    observer_ = devsim::Simulator::Instance().AddObserver(
        [sinks](const std::shared_ptr<SimulatedDevice>& device, bool attached, bool silent) {
          // Silent changes are not announced, so a client learns of them only by asking for the
          // devices.
          if (silent) return;
          LONG handle = static_cast<LONG>(device->Handle());
          // Posted and not called, so the thread that changes the device does not wait for the
          // clients' handlers. Only the handle number travels along, and the sinks are those
          // advised when the event runs.
          ServerThread().Post([sinks, handle, attached] {
            sinks->ForEach([&](IUnknown* sink) {
              auto* dispatch = static_cast<IDispatch*>(sink);
              VARIANT arg;
              arg.vt = win::VT_I4;
              arg.lVal = handle;
              DISPPARAMS params{&arg, nullptr, 1, 0};
              // The result is ignored: a sink that fails does not keep the others from being told.
              dispatch->Invoke(attached ? win::DISPID_DEVICE_ATTACHED : win::DISPID_DEVICE_DETACHED, win::IID_NULL,
                               win::LOCALE_SYSTEM_DEFAULT, win::DISPATCH_METHOD, &params, nullptr, nullptr, nullptr);
            });
          });
        });
  }
  ~DeviceManager() override { devsim::Simulator::Instance().RemoveObserver(observer_); }

  HRESULT QueryInterface(REFIID iid, void** out) override {
    // Lets the simulator act as a manager without this interface; the output is set to null, as
    // COM requires of a refused query.
    if (iid == win::IID_IQorDeviceManager3 && devsim::Controls().noManager3) {
      if (out) *out = nullptr;
      return win::E_NOINTERFACE;
    }
    return AnswerInterface(iid, out,
                  {{win::IID_IUnknown, static_cast<IQorDeviceManager*>(this)},
                   {win::IID_IQorDeviceManager, static_cast<IQorDeviceManager*>(this)},
                   {win::IID_IQorDeviceManager3, static_cast<IQorDeviceManager3*>(this)},
                   {win::IID_IQorDeviceManager5, static_cast<IQorDeviceManager5*>(this)},
                   {win::IID_IQorSerialLinks, static_cast<IQorSerialLinks*>(this)},
                   {win::IID_IConnectionPointContainer, static_cast<IConnectionPointContainer*>(this)}});
  }
  ULONG AddRef() override { return win::ComObject<IQorDeviceManager>::AddRef(); }
  ULONG Release() override { return win::ComObject<IQorDeviceManager>::Release(); }

  HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** point) override {
    if (!point) return win::E_POINTER;
    *point = nullptr;
    if (iid != win::DIID_IQorDeviceManagerEvents) return win::CONNECT_E_NOCONNECTION;
    *point = new ConnectionPoint(iid, sinks_, true);
    return win::S_OK;
  }

  HRESULT GetDevice(LONG handle, IQorDevice** device) override {
    if (!device) return win::E_POINTER;
    *device = nullptr;
    auto found = devsim::Simulator::Instance().FindByHandle(static_cast<uint32_t>(handle));
    // A detached device gives the same error as a handle that was never known.
    if (!found || !Listed(found)) return win::E_INVALIDARG;
    *device = new QorDevice(found);
    return win::S_OK;
  }

  HRESULT GetProperties(IQorPropertyBag** bag) override {
    if (!bag) return win::E_POINTER;
    *bag = new RegistryBag;
    return win::S_OK;
  }

  HRESULT SetSetting(LONG number, VARIANT value) override {
    // The variant type must match the setting exactly: 4096 given as VT_I4 is refused with
    // E_INVALIDARG, while a registry failure gives E_FAIL.
    if (number == 4096 && value.vt == win::VT_UI4) return WriteDword("4096", value.ulVal) ? win::S_OK : win::E_FAIL;
    if (number == 4097 && value.vt == win::VT_BOOL)
      return WriteDword("4097", value.boolVal ? 1 : 0) ? win::S_OK : win::E_FAIL;
    return win::E_INVALIDARG;
  }

  HRESULT GetDevices(LONG kind, IQorDeviceCollection** devices) override {
    if (!devices) return win::E_POINTER;
    *devices = nullptr;
    if (kind != 0) return win::E_INVALIDARG;
    auto* collection = new ValueBag;
    LONG count = 0;
    for (auto& d : devsim::Simulator::Instance().Attached()) {
      // Skipped devices are not counted either, so NumDevices matches the valid indexes of Item.
      // With three devices of which one is detached it is 2, and Item takes 0 and 1.
      if (!Listed(d)) continue;
      auto* entry = new ValueBag;
      entry->SetLong("handle", static_cast<LONG>(d->Handle()));
      // Adopt takes over the reference the new entry was created with, so the collection becomes
      // its only owner.
      collection->AddEntry(ComPtr<IQorPropertyBag>::Adopt(entry));
      ++count;
    }
    collection->SetLong("NumDevices", count);
    *devices = collection;
    return win::S_OK;
  }

  HRESULT GetChannelSink(LONG selector, VARIANT pin, IUnknown* sink, IUnknown** forwarder) override {
    if (!forwarder) return win::E_POINTER;
    *forwarder = nullptr;
    if (selector != win::kChannelSinkSelector || pin.vt != win::VT_UI4 || !sink) return win::E_INVALIDARG;
    if (devsim::Controls().channelSinkFails) return win::E_FAIL;
    auto* made = new ChannelSinkForwarder(sink);
    // A sink without the basic channel events cannot be served; releasing the new forwarder here
    // destroys it together with any reference it took.
    if (!made->Valid()) {
      made->Release();
      return win::E_NOINTERFACE;
    }
    *forwarder = static_cast<IChannelEventsEx*>(made);
    return win::S_OK;
  }

  HRESULT GetSpecificDevice(VARIANT pin, LONG kind, IUnknown** device) override {
    if (!device) return win::E_POINTER;
    *device = nullptr;
    // Clients may pass the PIN as signed or unsigned; its bits are read as unsigned in both cases,
    // so a PIN above 0x7FFFFFFF held in a VT_I4 is still found.
    if (kind != 2 || (pin.vt != win::VT_UI4 && pin.vt != win::VT_I4)) return win::E_INVALIDARG;
    auto found = devsim::Simulator::Instance().FindByPin(pin.ulVal);
    if (!found) return win::E_INVALIDARG;
    *device = static_cast<IQorDevice*>(new QorDevice(found));
    return win::S_OK;
  }

  HRESULT SetLink(LONG port, LONG enabled, LONG speed, LONG usbToSerial) override {
    if (port <= 0) return win::E_INVALIDARG;
    // The longest name, with a ten-digit port and USBTOSERIAL, takes 38 bytes with its terminator.
    char name[64];
    std::snprintf(name, sizeof name, "LINKS::COMPORT%d::ENABLED", port);
    // Port 3 is stored as "LINKS::COMPORT3::ENABLED" and its two siblings. A flag of -1 becomes
    // 0xFFFFFFFF and reads back as -1 through the bag's GetLong.
    bool ok = WriteDword(name, static_cast<DWORD>(enabled));
    std::snprintf(name, sizeof name, "LINKS::COMPORT%d::SPEED", port);
    // The first failed write stops the rest, but values already written stay in the registry.
    ok = ok && WriteDword(name, static_cast<DWORD>(speed));
    std::snprintf(name, sizeof name, "LINKS::COMPORT%d::USBTOSERIAL", port);
    ok = ok && WriteDword(name, static_cast<DWORD>(usbToSerial));
    return ok ? win::S_OK : win::E_FAIL;
  }

 private:
  std::shared_ptr<platform::SinkList> sinks_;
  // Kept for the destructor, which uses it to take the observer out of the simulator.
  int observer_ = 0;
};

}  // namespace

namespace platform {

HRESULT CreateDesktopDeviceManager(REFIID iid, void** out) { return CreateAndAnswer<DeviceManager>(iid, out); }

// Makes both servers available by class id; the ids come from the caller, so the same servers can
// be registered under others.
void InstallDeviceManagerServers(REFCLSID deviceManager, REFCLSID usbManager) {
  RegisterComClass(deviceManager, CreateDesktopDeviceManager);
  RegisterComClass(usbManager, CreateUsbDeviceManager);
}

void UninstallDeviceManagerServers(REFCLSID deviceManager, REFCLSID usbManager) {
  // An empty factory takes the place of the one registered above, so the ids passed must be the
  // same as at installation.
  RegisterComClass(deviceManager, {});
  RegisterComClass(usbManager, {});
}

}  // namespace platform
