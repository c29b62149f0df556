// Connecting the device file client: finding the device by PIN, the
// "QOR_DFTP" transport with its password prompt, the device agent's data,
// the mass-storage drives, and the settling of the protocol level.

#include <algorithm>
#include <cstring>

#include "device_connection/agent/DeviceAgent.h"
#include "device_connection/drives/UsbDriveLocator.h"
#include "device_connection/file_access/client/DeviceFileAccessImpl.h"
#include "device_connection/file_access/client/DeviceFileObjectList.h"
#include "device_connection/file_access/dftp/DftpTrace.h"
#include "logging/debuglog/DebugLog.h"
#include "platform/codepage/CodePage.h"
#include "platform/com/ComTypes.h"
#include "platform/core/Wipe.h"
#include "platform/threading/ThreadApi.h"

namespace {

// Capacity in WCHARs of every password buffer here. The buffers handed to the two
// password_required callbacks are cast to arrays of this size, so they must hold 128 units: at
// most 127 of password and a terminator.
constexpr int kPasswordChars = 128;

// Copies at most capacity - 1 units and the terminator.
template <size_t N>
void CopyText(WCHAR (&out)[N], std::u16string_view text) {
  const size_t n = std::min(text.size(), N - 1);
  std::copy_n(text.data(), n, out);
  out[n] = 0;
}

// Folds only the ASCII letters A to Z, so the result does not depend on the locale.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const char x = (a[i] >= 'A' && a[i] <= 'Z') ? static_cast<char>(a[i] + 32) : a[i];
    const char y = (b[i] >= 'A' && b[i] <= 'Z') ? static_cast<char>(b[i] + 32) : b[i];
    if (x != y) return false;
  }
  return true;
}

// Only path is folded, so prefix must be given in upper case. "/store/a" begins with "/STORE",
// while a prefix written "/store" could never match.
bool BeginsUpper(std::u16string_view path, std::u16string_view prefix) {
  if (path.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char16_t c = path[i];
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
    if (c != prefix[i]) return false;
  }
  return true;
}

// Digits of the base up to the first other character; 0 when none or when
// the number does not fit 32 bits.
uint32_t ParsePin(const std::u16string& id) {
  size_t at = 0;
  uint32_t base = 10;
  // Only a lower-case "0x" selects base 16. "0X12" is read as decimal, stops at the X and gives 0.
  if (id.size() >= 2 && id[0] == u'0' && id[1] == u'x') {
    at = 2;
    base = 16;
  }
  uint64_t value = 0;
  for (; at < id.size(); ++at) {
    const char16_t c = id[at];
    uint32_t digit;
    if (c >= u'0' && c <= u'9') digit = c - u'0';
    else if (base == 16 && c >= u'a' && c <= u'f') digit = c - u'a' + 10;
    else if (base == 16 && c >= u'A' && c <= u'F') digit = c - u'A' + 10;
    else break;
    // value is at most 0xFFFFFFFF before this step, so the product and sum fit 64 bits and the
    // check below sees the true number. "0x2100000A" gives 553648138, "12ab" gives 12, and
    // "4294967296" gives 0.
    value = value * base + digit;
    if (value > 0xFFFFFFFFull) return 0;
  }
  return static_cast<uint32_t>(value);
}

// At most 16 drives, each with at most 16 paths; kinds other than 1 and 2
// are stored as 0.
void CopyDrives(const usb_drive_list& drives, device_file_info* info) {
  const size_t count = std::min<size_t>(drives.size(), 16);
  for (size_t i = 0; i < count; ++i) {
    // Entries past drive_count and paths past path_count keep their old contents, so readers must
    // go by the counts.
    device_file_drive& out = info->drives[i];
    out.path_count = static_cast<uint32_t>(std::min<size_t>(drives[i].paths.size(), 16));
    for (uint32_t p = 0; p < out.path_count; ++p) CopyText(out.paths[p], drives[i].paths[p]);
    out.kind = drives[i].kind == 1 || drives[i].kind == 2 ? drives[i].kind : 0;
    out.mounted = drives[i].mounted ? 1 : 0;
  }
  info->drive_count = static_cast<uint32_t>(count);
}

}  // namespace

// Starts the connection thread, then stays in a loop answering its password requests until the
// attempt ends. After that it lists the root to choose the protocol level and fills in the
// encryption state. A failed attempt is cleaned up through disconnect before the error is
// returned.
uint32_t device_file_access_impl::connect(const WCHAR* deviceId, uint32_t flags) {
  dftp_trace_scope trace(u"connect");
  flags_ = flags;
  DebugLog(4, "[device_file_access_impl::connect] Connect to Device: %S", deviceId ? deviceId : u"NULL");
  {
    RecursiveMutexLock hold(threadLock_);
    if (IsRunning() || connected_) {
      DebugLog(1, "[device_file_access_impl::connect] Invalid connection state. CS: %s",
               connected_ ? "true" : "false");
      return DFA_INVALID_STATE;
    }
    ThreadEx::Stop(-1);
    // The events must be reset before Start. A connectionAttempt_ still signalled from an earlier
    // attempt would end the wait below before this one had finished.
    connectionAttempt_.Reset();
    passwordRequest_.Reset();
    passwordAnswered_.Reset();
    _reset_for_attempt();
    deviceId_ = deviceId ? deviceId : u"";
    if (!Start()) {
      DebugLog(1, "[device_file_access_impl::connect] Error starting connection thread");
      return DFA_INVALID_STATE;
    }
  }
  // The device's password prompts are served on this thread.
  for (;;) {
    const HANDLE events[2] = {connectionAttempt_.Handle(), passwordRequest_.Handle()};
    // Result 2 stands for the second handle, a password request. Any other result, including the
    // end of the attempt, leaves the loop.
    if (wait_pumping_messages(2, events, 0xFFFFFFFFu) != 2) break;
    // Reset before the prompt opens, so a request raised while the user is typing stays signalled
    // and is served on the next round.
    passwordRequest_.Reset();
    int32_t maximum;
    int32_t left;
    {
      RecursiveMutexLock hold(passwordLock_);
      maximum = passwordMaximum_;
      left = passwordLeft_;
    }
    // The prompt runs without passwordLock_ held, because it can stay open for long and the
    // requesting thread takes the same lock.
    const HRESULT answer = _onChallengeEx(maximum, left);
    {
      RecursiveMutexLock hold(passwordLock_);
      challengeResult_ = answer;
    }
    // Set only after challengeResult_ is stored, since the waiting thread reads it as soon as it
    // wakes.
    passwordAnswered_.Set();
  }
  // A request that came too late finds no answer.
  passwordAnswered_.Set();
  if (!connected_ || !IsRunning() || connectionError_ != 0) {
    // Copied before disconnect, so the caller gets the error that was logged, whatever disconnect
    // does to the member. With no recorded error the caller gets DFA_CONNECTION_FAILED.
    const uint32_t error = connectionError_;
    DebugLog(1, "[device_file_access_impl::connect] Error S: %s R: %s E:%X", connected_ ? "true" : "false",
             IsRunning() ? "true" : "false", error);
    disconnect();
    return error ? error : DFA_CONNECTION_FAILED;
  }

  // Settle the protocol on the root listing.
  level_ = 1;
  {
    RecursiveMutexLock response(responseLock_);
    version_ = "1.3";
    versionSettled_ = false;
  }
  device_file_object_list* roots = nullptr;
  const bool listed = list_directory(u"", &roots) == DFA_OK;
  const std::string version = _version();
  // The version text held after the listing picks the level: "1.3" gives 4, "1.2" gives 3, "1.1"
  // gives 2, and other text leaves 1. A failed listing does not fail the connect; it goes on at
  // level 1.
  if (listed) {
    if (EqualsNoCase(version, "1.3")) level_ = 4;
    else if (EqualsNoCase(version, "1.2")) level_ = 3;
    else if (EqualsNoCase(version, "1.1")) level_ = 2;
  }
  DebugLog(1, "[device_file_access_impl::connect] Using protocol level: %X Device: %s", level_, version.c_str());
  contentStore_ = false;
  if (roots) {
    for (int32_t i = 0; i < roots->count(); ++i) {
      const device_file_object* entry = roots->item(i);
      // A root counts as a content store only when its path begins with /STORE in either case and
      // it reports a size limit other than 0.
      if ((entry->flags & DFO_ROOT) && BeginsUpper(entry->full_path, u"/STORE") && entry->max_file_size != 0) {
        contentStore_ = true;
        DebugLog(1, "[device_file_access_impl::connect] Content store type device memory ");
      }
    }
    roots->Release();
  }
  CopyText(deviceInfo_.protocol_version, std::u16string(version.begin(), version.end()));
  deviceInfo_.encryption_state = 0;
  deviceInfo_.media_encryption = 0;
  // encryption_state stays 0 when the level is 1 or the query fails, so 0 means not known, 1 not
  // encrypted and 2 encrypted.
  if (level_ >= 2) {
    uint8_t encrypted = 0;
    uint32_t media = 0;
    if (get_encryption_state(&encrypted, &media) == DFA_OK) {
      deviceInfo_.encryption_state = encrypted ? 2 : 1;
      deviceInfo_.media_encryption = media;
    }
  }
  return DFA_OK;
}

// Goes from PIN to device, transport, agent data, drives and buffers, in that order. Once the
// transport is connected, a later failure releases it before returning.
uint32_t device_file_access_impl::_internal_connect(const std::u16string& id,
                                                    desktop_device_connection::IDeviceMonitor* monitor) {
  dftp_trace_scope trace(u"_internal_connect");
  DebugLog(4, "[device_file_access_impl::_internal_connect] Connecting to device: %S", id.c_str());
  uint32_t pin = 0;
  if (!id.empty()) {
    pin = ParsePin(id);
    // An empty id searches with PIN 0, but text that parses to 0, such as "abc", is refused, so a
    // mistyped id cannot turn into that search.
    if (pin == 0) {
      DebugLog(1, "[device_file_access_impl::_internal_connect] Unable to construct device ID");
      return DFA_INVALID_ARGUMENT;
    }
  }
  desktop_device_connection::IDevice* found = nullptr;
  int32_t rc = monitor->get_device(pin, desktop_device_connection::TRANSPORT_USB, &found);
  if (rc != 0 || !found) {
    DebugLog(1, "[device_file_access_impl::_internal_connect] Unable to locate device. Error: %X", rc);
    return DFA_DEVICE_NOT_FOUND;
  }
  managed_object_ptr<desktop_device_connection::IDevice> device(found);
  // Must come before the transport connects: its prompt stores a new password for the desktop
  // channel, and one from an earlier connection must not be used in its place.
  _clear_stored_password();
  // Cleared bytewise, so device_file_info must stay a plain structure without members that own
  // memory.
  std::memset(&deviceInfo_, 0, sizeof deviceInfo_);
  desktop_device_connection::ITransport* made = nullptr;
  rc = device->acquire_transport(u"QOR_DFTP", &made);
  if (rc != 0 || !made) {
    DebugLog(1, "[device_file_access_impl::_internal_connect] Unable to create DFTP transport. Error: %X", rc);
    return DFA_CONNECTION_FAILED;
  }
  managed_object_ptr<desktop_device_connection::ITransport> transport(made);
  uint32_t result = _connect_transport(transport.get());
  if (result != 0) return result;
  std::memset(&deviceInfo_, 0, sizeof deviceInfo_);
  // With bit 0x2 set, as in flags 0x3, the agent is not read and the model, name, versions, screen
  // size and PIN in deviceInfo_ stay zero.
  if (!(flags_ & 0x2)) {
    result = _read_device_agent(device.get(), id, pin);
    if (result != 0) {
      transport->release();
      return result;
    }
  }
  usb_drive_list drives;
  // A failed drive search does not fail the connect; drive_count then stays 0.
  if (get_driftwhale_drives(pin, &drives)) CopyDrives(drives, &deviceInfo_);
  result = _size_buffers(transport.get());
  if (result != 0) transport->release();
  return result;
}

// Loads and decodes the software records, then the hardware records, into one info. The chain
// stops at the first failure, and deviceInfo_ is filled only when all steps succeed.
uint32_t device_file_access_impl::_read_device_agent(desktop_device_connection::IDevice* device,
                                                     const std::u16string& id, uint32_t pin) {
  desktop_device_connection::IDesktopChannelConnection* opened = nullptr;
  const int32_t rc = device->open_channel(&channelNotify_, &opened);
  if (rc != 0 || !opened) {
    DebugLog(1, "[device_file_access_impl::_internal_connect] AcquireDesktopConnection failed. Error: %X", rc);
    return DFA_CONNECTION_FAILED;
  }
  managed_object_ptr<desktop_device_connection::IDesktopChannelConnection> channel(opened);
  std::unique_ptr<DeviceAgent::CDeviceAgent> agent(create_device_agent(channel.get()));
  uint32_t result = DFA_OK;
  DeviceAgentInfo info;
  if (!agent) {
    DebugLog(1, "[device_file_access_impl::_internal_connect] Error creating device_agent");
    result = DFA_AGENT_FAILED;
  } else if (agent->load(DeviceAgent::kRecordKindSoftware) != 0) {
    DebugLog(1, "[device_file_access_impl::_internal_connect] Error loading device agent software database");
    result = DFA_AGENT_FAILED;
  } else if (agent->decode(info) != 0) {
    DebugLog(1, "[device_file_access_impl::_internal_connect] Error retrieving device configuration");
    result = DFA_AGENT_FAILED;
  } else if (agent->load(DeviceAgent::kRecordKindHardware) != 0) {
    DebugLog(1, "[device_file_access_impl::_internal_connect] Error loading device agent hardware database");
    result = DFA_AGENT_FAILED;
  } else if (agent->decode(info) != 0) {
    DebugLog(1, "[device_file_access_impl::_internal_connect] Error retrieving device configuration");
    result = DFA_AGENT_FAILED;
  }
  if (result == DFA_OK) {
    const AgentHardwareInfo& hw = info.hardware;
    const AgentSoftwareInfo& sw = info.software;
    DebugLog(4,
             "[device_file_access_impl::_internal_connect] Device Properties.  Model: %S Platform Version: %S "
             "Driftwhale Version: %S Screen Width:%d Screen Height: %d",
             hw.model.c_str(), sw.platform_version.c_str(), sw.software_version.c_str(), hw.screen_width,
             hw.screen_height);
    deviceInfo_.screen_width = deviceInfo_.screen_width2 = static_cast<uint32_t>(hw.screen_width);
    deviceInfo_.screen_height = deviceInfo_.screen_height2 = static_cast<uint32_t>(hw.screen_height);
    CopyText(deviceInfo_.model, hw.model);
    // Taken back from the copied field, so a model cut to fit appears the same way in device_name.
    // The id is appended as the caller wrote it, not as the parsed number.
    const std::u16string model(deviceInfo_.model);
    CopyText(deviceInfo_.device_name, u"Driftwhale " + model + u"-PIN:" + id);
    CopyText(deviceInfo_.software_version, sw.software_version);
    CopyText(deviceInfo_.platform_version, sw.platform_version);
    deviceInfo_.pin = pin;
    deviceInfo_.hardware_value1 = static_cast<uint32_t>(hw.value4);
    deviceInfo_.hardware_value2 = static_cast<uint32_t>(hw.value2);
  }
  // The agent was made on the channel, so it is destroyed before the channel disconnects.
  // Successes and failures of the agent both pass through here.
  agent.reset();
  channel->disconnect();
  return result;
}

// ---- passwords -------------------------------------------------------------------

HRESULT device_file_access_impl::_onChallengeEx(int32_t maximum, int32_t left) {
  DebugLog(4, "[device_file_access_impl::_onChallengeEx] max_attempts: %d attempts_remaining: %d", maximum, left);
  if (!notify_) return win::E_FAIL;
  WCHAR buffer[kPasswordChars] = {};
  const bool given = notify_->password_required(deviceId_.c_str(), static_cast<uint32_t>(maximum),
                                                static_cast<uint32_t>(left), buffer);
  // The callback filled the buffer, so a terminator is forced before it is read as a string.
  buffer[kPasswordChars - 1] = 0;
  HRESULT result = win::E_FAIL;
  if (given && buffer[0]) {
    RecursiveMutexLock hold(passwordLock_);
    // Wiped before the assignment, which could otherwise leave the tail of a longer old password
    // in memory.
    platform::WipeString(passwordAnswer_);
    passwordAnswer_ = buffer;
    result = win::S_OK;
  } else {
    DebugLog(4, "[device_file_access_impl::_onChallengeEx] no prompt");
  }
  platform::WipeBytes(buffer, sizeof buffer);
  return result;
}

// Hands a prompt to the thread waiting in connect and blocks until it answers or a stop is
// requested. It must not be called on that thread, which would then wait for itself.
bool device_file_access_impl::_request_password(int32_t maximum, int32_t left, WCHAR* buffer, bool store) {
  {
    RecursiveMutexLock hold(passwordLock_);
    passwordMaximum_ = maximum;
    passwordLeft_ = left;
    platform::WipeString(passwordAnswer_);
    // Preset to failure with an empty answer, so a wake by the stop event, or by connect's closing
    // Set, reads as no password.
    challengeResult_ = win::E_FAIL;
  }
  // Reset before the request is raised; in the other order a quick answer could be erased and the
  // wait would not see it.
  passwordAnswered_.Reset();
  passwordRequest_.Set();
  const HANDLE events[2] = {passwordAnswered_.Handle(), StopEvent().Handle()};
  wait_pumping_messages(2, events, 0xFFFFFFFFu);
  RecursiveMutexLock hold(passwordLock_);
  const bool given = !passwordAnswer_.empty() && win::SUCCEEDED(challengeResult_);
  if (given) {
    CopyText(*reinterpret_cast<WCHAR(*)[kPasswordChars]>(buffer), passwordAnswer_);
    if (store) {
      platform::WipeString(storedPassword_);
      storedPassword_ = passwordAnswer_;
    }
  }
  platform::WipeString(passwordAnswer_);
  return given;
}

// The attempt counts arrive with the remaining one first, while _request_password takes the
// maximum first. The answer is stored so the desktop channel can reuse it.
int32_t device_file_access_impl::password_required(int32_t attemptsLeft, int32_t maximumAttempts, WCHAR* buffer) {
  if (!buffer) return DFA_DEVICE_NOT_FOUND;
  return _request_password(maximumAttempts, attemptsLeft, buffer, true) ? 0 : static_cast<int32_t>(DFA_DEVICE_NOT_FOUND);
}

bool device_file_access_impl::channel_notify::password_required(desktop_device_connection::IDevice*, int32_t left,
                                                                 int32_t maximum, WCHAR* buffer) {
  if (!buffer) return false;
  {
    RecursiveMutexLock hold(client_->passwordLock_);
    // The password given for the transport is reused here, so the user need not type it twice in
    // one connect.
    if (!client_->storedPassword_.empty()) {
      DebugLog(4, "[device_file_access_impl::password_required] using password");
      CopyText(*reinterpret_cast<WCHAR(*)[kPasswordChars]>(buffer), client_->storedPassword_);
      return true;
    }
  }
  DebugLog(4, "[device_file_access_impl::password_required] Prompting for password. %d %d", maximum, left);
  // An answer typed for the channel is not stored; only the transport's prompt fills
  // storedPassword_.
  return client_->_request_password(maximum, left, buffer, false);
}

void device_file_access_impl::_clear_stored_password() {
  RecursiveMutexLock hold(passwordLock_);
  platform::WipeString(storedPassword_);
}

// ---- drives ----------------------------------------------------------------------

bool device_file_access_impl::get_usbms_drives(device_file_info* info) {
  dftp_trace_scope trace(u"get_usbms_drives");
  if (!info) return false;
  // Zeroed first, so a failed search leaves the caller an empty list; no other field is touched
  // then.
  info->drive_count = 0;
  usb_drive_list drives;
  if (!get_driftwhale_drives(deviceInfo_.pin, &drives)) return false;
  CopyDrives(drives, info);
  return true;
}
