/*
 * Holds a device's desktop channel open on a worker thread and lets other threads use it through
 * calls that return result codes, 0 for success. connect starts Run, which acquires the channel,
 * registers it with git_manager, hooks up the event sink, opens the channel and waits for the stop
 * event. Calls that need the channel borrow it through the registered cookie. Channel events enter
 * at Sink::Invoke and go on to the notify object. result_ carries the outcome from Run to connect.
 */
#include "device_connection/DesktopChannelConnection.h"

#include <cstring>
#include <mutex>

#include "device_connection/Device.h"
#include "device_connection/GitManager.h"
#include "logging/debuglog/DebugLog.h"
#include "platform/codepage/CodePage.h"
#include "platform/com/Apartment.h"
#include "platform/com/ConnectionPoint.h"
#include "platform/core/Wipe.h"
#include "platform/devmgr/DeviceManagerInterfaces.h"

using desktop_device_connection::IDesktopChannelPacket;
using desktop_device_connection::IDevice;
using win::ComPtr;

namespace {

std::atomic<uint32_t> g_connected{0};
std::mutex g_connectedLock;

// Listed in dispatch id order: GetIDsOfNames answers index plus one and Invoke switches on that
// number. Names are compared exactly, so the spelling has to stay as it is.
constexpr const char16_t* kEventNames[] = {u"OnData", u"OnDisconnected", u"OnPasswordRequried",
                                           u"OnPasswordRequriedEx", u"OnCheckClientStatus"};
constexpr size_t kPasswordChars = 128;

void ErrorResult(VARIANT* result, HRESULT hr) {
  if (!result) return;
  result->vt = win::VT_ERROR;
  result->scode = hr;
}

}  // namespace

uint32_t connected_desktop_channels() { return g_connected.load(); }

void IDesktopChannelPacketImpl::fill_data(const uint8_t* bytes, uint32_t length, bool moreFollows) {
  bytes_.assign(bytes, bytes + length);
  length_ = length;
  position_ = 0;
  isStatus_ = false;
  moreFollows_ = moreFollows;
  filled_ = true;
}

void IDesktopChannelPacketImpl::fill_status(uint16_t status) {
  bytes_.clear();
  length_ = 0;
  position_ = 0;
  status_ = status;
  isStatus_ = true;
  moreFollows_ = false;
  filled_ = true;
}

// Reads on from the last position and may give less than asked: with 10 bytes held and position 8,
// a count of 4 copies 2. At the end it still returns 0, with a read count of 0, so callers must
// look at the count.
int32_t IDesktopChannelPacketImpl::read_data(void* destination, uint32_t count, uint32_t* read) {
  if (count == 0 || !destination) return 8;
  uint32_t left = length_ > position_ ? length_ - position_ : 0;
  uint32_t n = count < left ? count : left;
  if (n) std::memcpy(destination, bytes_.data() + position_, n);
  position_ += n;
  if (read) *read = n;
  return 0;
}

int32_t IDesktopChannelPacketImpl::seek(uint32_t offset) {
  if (offset >= length_) return 8;
  if (static_cast<uint64_t>(position_) + offset <= length_) position_ += offset;
  return 0;
}

IDesktopChannelConnectionImpl::IDesktopChannelConnectionImpl(
    IDeviceImpl* device, desktop_device_connection::IDesktopChannelConnectionNotify* notify)
    : device_(device), notify_(notify), connected_(true, false), sink_(this) {
  device_->AddRef();
  git_manager::acquire();
}

// Stop comes first because Run works with device_ and git_manager until it ends; only then may
// their references go.
IDesktopChannelConnectionImpl::~IDesktopChannelConnectionImpl() {
  Stop();
  device_->Release();
  git_manager::release();
}

int32_t IDesktopChannelConnectionImpl::connect() {
  DebugLog(4, "[IDesktopChannelConnectionImpl::connect] [%X] Connecting to device.", device_->pin());
  // Assumed failure, so that a wait ending before Run has reported cannot pass for success.
  result_ = 10;
  if (!Start()) {
    DebugLog(1, "[IDesktopChannelConnectionImpl::connect] Previous thread instance not closed.");
    return 2;
  }
  HANDLE events[] = {connected_.Handle()};
  int32_t wait = wait_pumping_messages(1, events, 0xFFFFFFFFu);
  if (wait != 1 || result_ != 0) {
    DebugLog(1, "[IDesktopChannelConnectionImpl::connect] Connection attempt failed. Error: %X",
             static_cast<uint32_t>(result_.load()));
    return result_;
  }
  DebugLog(4, "[IDesktopChannelConnectionImpl::connect] [%X] Connection to device established.", device_->pin());
  return 0;
}

// Thread body. A failing step stores its result code and breaks out of the one-pass loop, so
// success and failure reach the same cleanup below, which tests what has been set up.
void IDesktopChannelConnectionImpl::Run() {
  win::CoInitializeEx(nullptr, win::COINIT_MULTITHREADED);
  ComPtr<IQorDesktopChannel> channel;
  do {
    ComPtr<IQorDevice> device = ComPtr<IQorDevice>::Adopt(device_->get_qor_device());
    ComPtr<IUnknown> acquired;
    HRESULT hr = device ? device->AcquireInterface(u"QORDESKTOPCHANNEL", acquired.Receive()) : win::E_FAIL;
    if (win::FAILED(hr) || !acquired) {
      DebugLog(1, "[IDesktopChannelConnectionImpl::ThreadProc] AcquireInterface Failed. Error: %X", hr);
      result_ = 6;
      break;
    }
    hr = acquired->QueryInterface(win::IID_IQorDesktopChannel, reinterpret_cast<void**>(channel.Receive()));
    if (win::FAILED(hr)) {
      DebugLog(1, "[IDesktopChannelConnectionImpl::ThreadProc] AcquireInterface Failed. Error: %X", hr);
      result_ = 7;
      break;
    }
    device = ComPtr<IQorDevice>();
    DWORD cookie = 0;
    hr = git_manager::add_object(channel.get(), win::IID_IQorDesktopChannel, &cookie);
    if (win::FAILED(hr)) {
      DebugLog(1, "[IDesktopChannelConnectionImpl::ThreadProc] AcquireInterface Failed. Error: %X", hr);
      result_ = 5;
      break;
    }
    // Published before Connect, since a password request raised while connecting reaches the
    // channel through this cookie. The sink is hooked up before Connect for the same reason.
    cookie_ = cookie;
    hr = win::AtlAdvise(channel.get(), &sink_, win::DIID_IQorDesktopChannelEvents, &adviseCookie_);
    if (win::FAILED(hr)) {
      DebugLog(1, "[IDesktopChannelConnectionImpl::ThreadProc] Error setting up connection point. Error: %X", hr);
      adviseCookie_ = 0;
      result_ = 9;
      break;
    }
    hr = channel->Connect();
    if (win::FAILED(hr)) {
      DebugLog(1, "[IDesktopChannelConnectionImpl::ThreadProc] Connect failed. Error: %X", hr);
      // The password handler's own 11 would be lost here, so cancelled_ remembers that no password
      // was given and keeps that apart from an ordinary failure, 10.
      result_ = cancelled_ ? 11 : 10;
      break;
    }
    {
      RecursiveMutexLock hold(lock_);
      connectedFlag_ = true;
    }
    ComPtr<IQorPropertyBag> bag;
    hr = channel->GetProperties(bag.Receive());
    if (win::FAILED(hr)) {
      DebugLog(1, "[IDesktopChannelConnectionImpl::ThreadProc] GetProperties Failed: %X", hr);
      result_ = 10;
      break;
    }
    LONG mru = 0;
    hr = bag->GetLong(u"MRU", &mru);
    if (win::FAILED(hr)) {
      DebugLog(1, "[IDesktopChannelConnectionImpl::ThreadProc] Get MRU Failed: %X", hr);
      result_ = 15;
      break;
    }
    // A negative size counts as 0. The buffer and mru_ get the same size, which recv relies on as
    // its upper limit.
    buffer_.assign(static_cast<size_t>(mru > 0 ? mru : 0), 0);
    mru_ = static_cast<uint32_t>(buffer_.size());
    // Stored before connected_ is signalled, because connect reads it as soon as it wakes.
    result_ = 0;
    {
      std::lock_guard<std::mutex> hold(g_connectedLock);
      ++g_connected;
    }
    connected_.Set();
    HANDLE events[] = {StopEvent().Handle()};
    int32_t wait = wait_pumping_messages(1, events, 0xFFFFFFFFu);
    if (wait == 1)
      DebugLog(3, "[IDesktopChannelConnectionImpl::ThreadProc] Exit Requested. ");
    else
      DebugLog(1, "[IDesktopChannelConnectionImpl::ThreadProc] Event Error. Result: %X", static_cast<uint32_t>(wait));
  } while (false);
  // Events are cut off first, while the channel is still there to unhook from; the pointer is then
  // released before CoUninitialize, as COM requires.
  if (adviseCookie_ && channel) win::AtlUnadvise(channel.get(), win::DIID_IQorDesktopChannelEvents, adviseCookie_);
  adviseCookie_ = 0;
  if (channel) {
    channel->ReleaseChannel();
    channel = ComPtr<IQorDesktopChannel>();
  }
  // Taking the cookie out first makes channel() answer null from here on, before the registration
  // itself is removed.
  if (DWORD cookie = cookie_.exchange(0)) git_manager::remove_object(cookie);
  win::CoUninitialize();
  // On failure connect is still waiting; waking it only now means that the cleanup is over when it
  // returns.
  if (result_ != 0) connected_.Set();
}

// Gives a counted pointer that the caller must release, which the callers here do through Adopt,
// or null when Run has not registered a channel or has withdrawn it. The cookie is read once, as
// Run can clear it between the test and the use.
IQorDesktopChannel* IDesktopChannelConnectionImpl::channel() {
  DWORD cookie = cookie_;
  IQorDesktopChannel* channel = nullptr;
  if (!cookie ||
      win::FAILED(git_manager::get_object(cookie, win::IID_IQorDesktopChannel, reinterpret_cast<void**>(&channel))))
    return nullptr;
  return channel;
}

void IDesktopChannelConnectionImpl::disconnect() {
  DebugLog(4, "[IDesktopChannelConnectionImpl::disconnect] [%X] Disconnecting device.", device_->pin());
  ComPtr<IQorDesktopChannel> held = ComPtr<IQorDesktopChannel>::Adopt(channel());
  if (!held) {
    DebugLog(1, "[IDesktopChannelConnectionImpl::disconnect] Unable to acquire channel pointer");
    return;
  }
  {
    RecursiveMutexLock hold(lock_);
    connectedFlag_ = false;
  }
  HRESULT hr = held->ReleaseChannel();
  if (win::FAILED(hr))
    DebugLog(1, "[IDesktopChannelConnectionImpl::disconnect] Error releasing device. Error: %X", hr);
  else
    DebugLog(4, "[IDesktopChannelConnectionImpl::disconnect] [%X] device disconnected.", device_->pin());
}

// Result 12 means there is no channel to use and 15 that the channel call failed; recv, send_reply
// and get_protocol_id answer likewise.
int32_t IDesktopChannelConnectionImpl::send(uint8_t protocolId, const void* bytes, uint32_t length) {
  ComPtr<IQorDesktopChannel> held = ComPtr<IQorDesktopChannel>::Adopt(channel());
  if (!held) {
    DebugLog(1, "[IDesktopChannelConnectionImpl::send] Unable to acquire channel pointer");
    return 12;
  }
  HRESULT hr = held->Send(protocolId, static_cast<const BYTE*>(bytes), length);
  if (win::FAILED(hr)) {
    DebugLog(1, "[IDesktopChannelConnectionImpl::send] Send failed. Error: %X", hr);
    return 15;
  }
  return 0;
}

// Makes the packet up front and releases it on each failure, leaving the caller's pointer null. On
// success the caller owns the reference. The bytes pass through the shared buffer_, so calls must
// not overlap.
int32_t IDesktopChannelConnectionImpl::recv(IDesktopChannelPacket** packet) {
  if (!packet) return 8;
  *packet = nullptr;
  auto* made = new IDesktopChannelPacketImpl;
  ComPtr<IQorDesktopChannel> held = ComPtr<IQorDesktopChannel>::Adopt(channel());
  if (!held) {
    DebugLog(1, "[IDesktopChannelConnectionImpl::recv] Unable to acquire channel pointer");
    made->Release();
    return 12;
  }
  DWORD length = 0;
  LONG more = 0, isStatus = 0;
  USHORT status = 0;
  HRESULT hr = held->Receive(buffer_.data(), mru_, &length, &more, &isStatus, &status);
  if (win::FAILED(hr)) {
    DebugLog(1, "[IDesktopChannelConnectionImpl::recv] Send failed. Error: %X", hr);
    made->Release();
    return 15;
  }
  // Both flags use the COM automation value for true, -1; a 1 would not count.
  if (isStatus == -1)
    made->fill_status(status);
  else
    made->fill_data(buffer_.data(), length < mru_ ? length : mru_, more == -1);
  *packet = made;
  return 0;
}

int32_t IDesktopChannelConnectionImpl::send_reply(uint32_t value) {
  ComPtr<IQorDesktopChannel> held = ComPtr<IQorDesktopChannel>::Adopt(channel());
  if (!held) {
    DebugLog(1, "[IDesktopChannelConnectionImpl::send_reply] Unable to acquire channel pointer");
    return 12;
  }
  HRESULT hr = held->SendReply(value);
  if (win::FAILED(hr)) {
    DebugLog(1, "[IDesktopChannelConnectionImpl::send_reply] SendReply Failed. %X", hr);
    return 15;
  }
  return 0;
}

int32_t IDesktopChannelConnectionImpl::get_core_app_version(uint16_t* version) {
  int32_t result = device_->core_app_version(version);
  if (result != 0)
    DebugLog(1, "[IDesktopChannelConnectionImpl::get_core_app_version] Get core application version failed.");
  return result;
}

int32_t IDesktopChannelConnectionImpl::get_protocol_id(const char* name, uint8_t* id) {
  if (!name || !id) return 8;
  ComPtr<IQorDesktopChannel> held = ComPtr<IQorDesktopChannel>::Adopt(channel());
  if (!held) {
    DebugLog(1, "[IDesktopChannelConnectionImpl::get_protocol_id] Unable to acquire channel pointer");
    return 12;
  }
  // The first call only measures, terminator included, so "abc" gives 4. If it gives 0, the string
  // holds a lone NUL and an empty name is looked up.
  int n = win::MultiByteToWideChar(0 /* CP_ACP */, 0, name, -1, nullptr, 0);
  std::u16string wide(static_cast<size_t>(n > 0 ? n : 1), u'\0');
  if (n > 0) win::MultiByteToWideChar(0, 0, name, -1, wide.data(), n);
  BYTE value = 0;
  HRESULT hr = held->GetProtocolId(wide.c_str(), &value);
  if (win::FAILED(hr)) {
    DebugLog(1, "[IDesktopChannelConnectionImpl::get_protocol_id] GetProtocolId failed. Error: %X", hr);
    return 15;
  }
  *id = value;
  return 0;
}

int32_t IDesktopChannelConnectionImpl::get_max_packet_size(uint32_t* size) {
  if (!size) return 8;
  // Zero until Run has read the size, so this is an error before a first successful connect.
  if (mru_ == 0) {
    DebugLog(1, "[IDesktopChannelConnectionImpl::get_max_packet_size] Null buffer length");
    return 20;
  }
  *size = mru_;
  return 0;
}

int32_t IDesktopChannelConnectionImpl::get_device(IDevice** device) {
  if (!device) return 8;
  device_->AddRef();
  *device = device_;
  return 0;
}

bool IDesktopChannelConnectionImpl::is_connected() {
  RecursiveMutexLock hold(lock_);
  return connectedFlag_;
}

void IDesktopChannelConnectionImpl::DeviceOnDisconnect() {
  DebugLog(4, "[IDesktopChannelConnectionImpl::DeviceOnDisconnect] Device disconnected.");
  {
    RecursiveMutexLock hold(lock_);
    connectedFlag_ = false;
  }
  // Called with the flag down and the lock free, so the notify object can ask is_connected and get
  // the new state.
  if (notify_) notify_->on_disconnected(device_);
}

// A notify object that declines, or none at all, counts as a cancel and sets cancelled_. An empty
// password disconnects without it, so a Connect that then fails reports 10 rather than 11. S_OK is
// returned only when the channel accepts the password.
HRESULT IDesktopChannelConnectionImpl::DeviceOnPasswordRequriedEx(int32_t first, int32_t second) {
  DebugLog(4, "[IDesktopChannelConnectionImpl::DeviceOnPasswordRequriedEx] Device password required. %d/%d", first,
           second);
  WCHAR buffer[kPasswordChars] = {};
  bool given = notify_ && notify_->password_required(device_, first, second, buffer);
  buffer[kPasswordChars - 1] = 0;
  HRESULT answer = win::E_FAIL;
  if (!given) {
    result_ = 11;
    cancelled_ = true;
    DebugLog(1, "[IDesktopChannelConnectionImpl::DeviceOnPasswordRequriedEx] PasswordRequest Failed user cancelled.");
    disconnect();
  } else if (buffer[0] == 0) {
    DebugLog(1, "[IDesktopChannelConnectionImpl::DeviceOnPasswordRequriedEx] Empty password returned.");
    disconnect();
  } else {
    ComPtr<IQorDesktopChannel> held = ComPtr<IQorDesktopChannel>::Adopt(channel());
    if (held && win::SUCCEEDED(held->Password(buffer)))
      answer = win::S_OK;
    else
      DebugLog(1, "[IDesktopChannelConnectionImpl::DeviceOnPasswordRequriedEx] PasswordRequest Failed.");
  }
  // The branches meet here so that the password is wiped whichever was taken; the size is in
  // bytes, not characters.
  platform::WipeBytes(buffer, sizeof buffer);
  return answer;
}

// One object answers for all three interfaces. It is a member of the connection and lives as long
// as that does, so no reference is counted here.
HRESULT IDesktopChannelConnectionImpl::Sink::QueryInterface(REFIID iid, void** out) {
  if (!out) return win::E_POINTER;
  *out = nullptr;
  if (iid != win::IID_IUnknown && iid != win::IID_IDispatch && iid != win::DIID_IQorDesktopChannelEvents)
    return win::E_NOINTERFACE;
  *out = static_cast<IDispatch*>(this);
  return win::S_OK;
}

HRESULT IDesktopChannelConnectionImpl::Sink::GetIDsOfNames(REFIID iid, WCHAR** names, UINT count, LCID locale,
                                                           DISPID* ids) {
  if (iid != win::IID_NULL || count != 1 || locale != win::LOCALE_SYSTEM_DEFAULT || !names || !names[0] || !ids)
    return win::E_INVALIDARG;
  for (DISPID i = 0; i < 5; ++i) {
    if (std::u16string(names[0]) == kEventNames[i]) {
      ids[0] = i + 1;
      return win::S_OK;
    }
  }
  return win::DISP_E_UNKNOWNNAME;
}

// The handler's answer travels in result as an error variant, while the return value only tells
// whether the call was well formed. Argument counts are tested before the types, so a null params
// is never read.
HRESULT IDesktopChannelConnectionImpl::Sink::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params,
                                                    VARIANT* result, EXCEPINFO*, UINT*) {
  UINT args = params ? params->cArgs : 0;
  auto integer = [&](UINT i) { return params->rgvarg[i].vt == win::VT_I4 || params->rgvarg[i].vt == win::VT_UI4; };
  switch (id) {
    case 1:
      if (args != 0) return win::E_FAIL;
      if (owner_->notify_) owner_->notify_->on_data(owner_->device_);
      return win::S_OK;
    case 2:
      owner_->DeviceOnDisconnect();
      ErrorResult(result, win::S_OK);
      return win::S_OK;
    case 3:
      if (!result || args != 1 || !integer(0)) return win::E_FAIL;
      ErrorResult(result, owner_->DeviceOnPasswordRequriedEx(params->rgvarg[0].lVal, 0));
      return win::S_OK;
    case 4:
      if (!result || args != 2 || !integer(0) || !integer(1)) return win::E_FAIL;
      // Automation passes arguments last first, so index 1 holds the first one.
      ErrorResult(result, owner_->DeviceOnPasswordRequriedEx(params->rgvarg[1].lVal, params->rgvarg[0].lVal));
      return win::S_OK;
    case 5:
      if (!result) return win::E_FAIL;
      ErrorResult(result, win::S_OK);
      return win::S_OK;
    default:
      return win::DISP_E_MEMBERNOTFOUND;
  }
}
