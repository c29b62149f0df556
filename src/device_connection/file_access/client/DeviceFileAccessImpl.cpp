/*
 * Runs the connection side of the device file client. connect_transport hands a transport to a
 * connection thread and waits until Run has reported success or failure; Run then stays in the
 * receive loop, woken by on_data, until a stop, a closed link or an error. The first connection
 * error is kept and takes precedence over later codes. Separate locks guard the transport pointer,
 * the packet count, the listeners and the known roots, and connect_transport resets the state of
 * the last attempt before it starts a thread.
 */
#include "device_connection/file_access/client/DeviceFileAccessImpl.h"

#include <cstring>
#include <new>

#include "device_connection/file_access/dftp/DftpPath.h"
#include "device_connection/file_access/dftp/DftpTrace.h"
#include "device_connection/DeviceInterfaces.h"
#include "logging/debuglog/DebugLog.h"
#include "platform/com/Apartment.h"
#include "platform/threading/ThreadApi.h"
#include "platform/threading/Wait.h"

namespace {


}  // namespace

// Null when notify is null, memory runs out or the worker thread does not start.
device_file_access* create_device_file_access(device_file_access_notify* notify) {
  if (!notify) return nullptr;
  auto* client = new (std::nothrow) device_file_access_impl(notify);
  if (!client) return nullptr;
  // The constructor has no result to return, so a failed start of the worker is noticed here.
  if (!client->is_worker_running()) {
    client->Release();
    return nullptr;
  }
  return client;
}

device_file_access_impl::device_file_access_impl(device_file_access_notify* notify)
    : ThreadEx("MainComThread"), notify_(notify), worker_(this) {
  // Zeros also mean "not read" and "not reported" in the encryption fields, so the record is valid
  // before anything fills it.
  std::memset(&deviceInfo_, 0, sizeof deviceInfo_);
  worker_.Start();
}

device_file_access_impl::~device_file_access_impl() {
  // The connection thread reads the buffers and the transport: it goes
  // first, then the worker, then the members.
  disconnect();
  worker_.Stop();
  desktop_device_connection::ITransport* pending = nullptr;
  {
    // Non-null only if no connection thread took the transport over; the reference counted in
    // connect_transport is then still to be dropped.
    RecursiveMutexLock hold(transportLock_);
    pending = pendingTransport_;
    pendingTransport_ = nullptr;
  }
  if (pending) pending->Release();
  _internal_disconnect();
  _clear_stored_password();
}

int32_t device_file_access_impl::AddRef() {
  RecursiveMutexLock hold(countLock_);
  return ++references_;
}

int32_t device_file_access_impl::Release() {
  int32_t now;
  {
    // The lock is a member, so it must be released before delete destroys it. The count is
    // returned from a local, as the object may be gone by then.
    RecursiveMutexLock hold(countLock_);
    now = --references_;
  }
  if (now == 0) delete this;
  return now;
}

bool device_file_access_impl::is_worker_running() const { return worker_.IsRunning(); }

// ---- connection -----------------------------------------------------------

uint32_t device_file_access_impl::connect_transport(desktop_device_connection::ITransport* transport) {
  dftp_trace_scope trace(u"connect_transport");
  if (!transport) return DFA_INVALID_ARGUMENT;
  {
    RecursiveMutexLock hold(threadLock_);
    // One connection at a time: a second call is refused and leaves the running one alone.
    if (IsRunning() || connected_) {
      DebugLog(1, "[device_file_access_impl::connect] Invalid connection state. CS: %s",
               connected_ ? "true" : "false");
      return DFA_INVALID_STATE;
    }
    ThreadEx::Stop(-1);
    // Must precede Start: a signal left from an earlier attempt would let the wait below return
    // before the new thread has decided anything.
    connectionAttempt_.Reset();
    _reset_for_attempt();
    // This reference belongs to the connection thread, and Run drops it. If the thread does not
    // start, it is dropped here instead.
    transport->AddRef();
    {
      RecursiveMutexLock t(transportLock_);
      pendingTransport_ = transport;
    }
    if (!Start()) {
      DebugLog(1, "[device_file_access_impl::connect] Error starting connection thread");
      RecursiveMutexLock t(transportLock_);
      pendingTransport_ = nullptr;
      transport->Release();
      return DFA_INVALID_STATE;
    }
  }
  // Waits without threadLock_, so another thread can call disconnect meanwhile. Run sets the event
  // on both its success and its failure path.
  connectionAttempt_.Wait(UINT64_MAX);
  if (!connected_ || !IsRunning() || connectionError_ != 0) {
    // Read before disconnect, so the teardown cannot change the reported cause. An error of 3 is
    // returned as 3; with no error recorded the caller gets DFA_CONNECTION_FAILED.
    const uint32_t error = connectionError_;
    DebugLog(1, "[device_file_access_impl::connect] Error S: %s R: %s E:%X", connected_ ? "true" : "false",
             IsRunning() ? "true" : "false", error);
    disconnect();
    return error ? error : DFA_CONNECTION_FAILED;
  }
  return DFA_OK;
}

// Called under threadLock_ before the new thread starts. Count and event are cleared under one
// lock so that they keep agreeing with each other.
void device_file_access_impl::_reset_for_attempt() {
  connectionError_ = 0;
  connectError_ = 0;
  {
    RecursiveMutexLock response(responseLock_);
    version_ = "1.3";
    versionSettled_ = false;
  }
  level_ = 1;
  {
    RecursiveMutexLock pending(pendingLock_);
    pendingPackets_ = 0;
    dataAvailable_.Reset();
  }
  // Equal position and length mean no bytes left over, so the receive loop begins by waiting for a
  // packet.
  recvLength_ = 0;
  recvPosition_ = 0;
  responseReady_.Reset();
}

// Keeps the transport's own code for get_connect_error and returns a client result: 5 becomes
// DFA_NO_FILE_CONNECTIONS, other failures DFA_CONNECTION_FAILED.
uint32_t device_file_access_impl::_connect_transport(desktop_device_connection::ITransport* transport) {
  const auto rc = static_cast<uint32_t>(transport->connect(this));
  if (rc == 0) return DFA_OK;
  DebugLog(1, "[device_file_access_impl::_internal_connect] connect failed. Error: %X", rc);
  connectError_ = rc;
  if (rc == 5) {
    DebugLog(1, "[device_file_access_impl::_internal_connect] Device does not support file connections");
    return DFA_NO_FILE_CONNECTIONS;
  }
  return DFA_CONNECTION_FAILED;
}

// Publishes the transport in transport_ only when both units are known and both buffers exist. On
// failure transport_ stays as it was, and the caller must close the transport itself.
uint32_t device_file_access_impl::_size_buffers(desktop_device_connection::ITransport* transport) {
  uint32_t receiveUnit = 0;
  uint32_t transmitUnit = 0;
  auto rc = static_cast<uint32_t>(transport->get_property("max_receive_unit", &receiveUnit));
  if (rc != 0) {
    DebugLog(1, "[device_file_access_impl::_internal_connect] get_property max_receive_unit Failed. Error: %X", rc);
    connectError_ = rc;
  } else if (receiveUnit == 0) {
    DebugLog(1, "[device_file_access_impl::_internal_connect] Error creating recv buffer. Size: %d", receiveUnit);
    // A size of 0 arrives with a successful code, so rc is made nonzero to reach the common
    // failure return.
    rc = 1;
  } else if ((rc = static_cast<uint32_t>(transport->get_property("max_transmit_unit", &transmitUnit))) != 0) {
    DebugLog(1, "[device_file_access_impl::_internal_connect] get_property max_transmit_unit Failed. Error: %X", rc);
  } else if (transmitUnit == 0) {
    DebugLog(1, "[device_file_access_impl::_internal_connect] Error creating send buffer. Size: %d", transmitUnit);
    rc = 1;
  }
  if (rc == 0) {
    try {
      recvBuffer_.assign(receiveUnit, 0);
      sendBuffer_.assign(transmitUnit, 0);
    } catch (const std::bad_alloc&) {
      DebugLog(1, "[device_file_access_impl::_internal_connect] Error creating recv buffer. Size: %d", receiveUnit);
      rc = 1;
    }
  }
  if (rc != 0) return DFA_CONNECTION_FAILED;
  maxTransmitUnit_ = transmitUnit;
  // A second reference, owned by transport_; Run drops its own one separately, and
  // _internal_disconnect drops this one.
  transport->AddRef();
  RecursiveMutexLock hold(transportLock_);
  transport_ = transport;
  return DFA_OK;
}

// The body of the connection thread. It uses the transport handed over in pendingTransport_ or,
// without one, looks for deviceId_ through a device monitor.
void device_file_access_impl::Run() {
  dftp_trace_scope trace(u"MainComThread");
  const HRESULT com = win::CoInitializeEx(nullptr, win::COINIT_MULTITHREADED);
  desktop_device_connection::ITransport* transport = nullptr;
  {
    // Pointer and reference move to this thread together; with the member cleared, the destructor
    // does not release them again.
    RecursiveMutexLock hold(transportLock_);
    transport = pendingTransport_;
    pendingTransport_ = nullptr;
  }
  desktop_device_connection::IDeviceMonitor* monitor = nullptr;
  uint32_t rc = DFA_CONNECTION_FAILED;
  bool noCode = false;  // connect gives 9 without a code of the attempt
  if (transport) {
    rc = _connect_transport(transport);
    if (rc == 0) rc = _size_buffers(transport);
    // release() and the counting Release() are different calls. After a failure transport_ was not
    // set, so _internal_disconnect would not reach this transport.
    if (rc != 0) transport->release();
    transport->Release();
  } else {
    int32_t made = create_device_monitor(nullptr, &monitor);
    if (made != 0 || !monitor) {
      DebugLog(1, "[device_file_access_impl::ThreadProc] IDeviceMonitor create failed. Error: %X", made);
      monitor = nullptr;
      noCode = true;
    } else if ((made = monitor->start_monitor()) != 0) {
      DebugLog(1, "[device_file_access_impl::ThreadProc] start_monitor failed. Error: %X", made);
      noCode = true;
    } else {
      rc = _internal_connect(deviceId_, monitor);
      if (rc != 0) DebugLog(1, "[device_file_access_impl::ThreadProc] _internal_connect Failed. Error: %X", rc);
    }
  }
  if (rc != 0) {
    // Recorded before the event is set, because the waiting caller reads the error as soon as it
    // wakes.
    if (!noCode) _set_connection_error(rc);
    connectionAttempt_.Set();
  } else {
    connectionError_ = 0;
    // Likewise set before the event: connect_transport treats a false connected_ after its wait as
    // a failed attempt.
    connected_ = true;
    connectionAttempt_.Set();
    _receive_loop();
  }
  // Every operation still waiting on this connection ends now.
  StopEvent().Set();
  _internal_disconnect();
  // Comes after the transport has been let go, so the monitor outlasts the connection made through
  // it.
  if (monitor) {
    monitor->stop_monitor();
    monitor->Release();
  }
  // Balances CoInitializeEx only if that call succeeded, as COM requires.
  if (win::SUCCEEDED(com)) win::CoUninitialize();
}

void device_file_access_impl::_receive_loop() {
  for (;;) {
    // Bytes left in the packet buffer begin the next message: no event
    // will announce them.
    if (recvPosition_ >= recvLength_ || _stop_requested()) {
      const HANDLE handles[2] = {StopEvent().Handle(), dataAvailable_.Handle()};
      // Only 2, taken as dataAvailable_, goes on to read. The stop event and a failed wait both
      // end the loop.
      const int32_t result = wait_pumping_messages(2, handles, win::INFINITE);
      if (result != 2) {
        DebugLog(1, "[device_file_access_impl::ThreadProc] Event Error. Result: %X", result);
        return;
      }
    }
    const uint32_t rc = _process_new_data();
    if (rc != 0) {
      DebugLog(1, "[device_file_access_impl::ThreadProc] _process_new_data Failed. Error: %X Stop State: %s", rc,
               _stop_requested() ? "true" : "false");
      // A failure while stopping is a result of the stop and is not recorded as a connection
      // error.
      if (!_stop_requested()) _set_connection_error(rc);
      return;
    }
  }
}

// Can be called repeatedly: the pointer is taken and cleared under the lock, so a later call finds
// null. The transport is called after the lock is released.
void device_file_access_impl::_internal_disconnect() {
  connected_ = false;
  desktop_device_connection::ITransport* transport = nullptr;
  {
    RecursiveMutexLock hold(transportLock_);
    transport = transport_;
    transport_ = nullptr;
  }
  if (transport) {
    transport->release();
    transport->Release();
  }
}

bool device_file_access_impl::is_connected() { return connected_; }

void device_file_access_impl::disconnect() {
  dftp_trace_scope trace(u"disconnect");
  // The connection thread cannot wait for its own end: it is asked to stop.
  if (win::GetCurrentThreadId() == ThreadId()) {
    SignalStop();
    return;
  }
  // connect_transport starts the thread under the same lock, so a start and a stop cannot overlap.
  RecursiveMutexLock hold(threadLock_);
  ThreadEx::Stop(-1);
}

uint32_t device_file_access_impl::get_connect_error() { return connectError_; }

void device_file_access_impl::on_data() {
  // The count can stand at -1 when a packet was read early; its announcement then brings it to 0
  // and sets nothing. From 0 the next one gives 1 and wakes the loop.
  RecursiveMutexLock hold(pendingLock_);
  // Set only while announced packets wait: one taken ahead of its
  // announcement is not announced twice.
  if (++pendingPackets_ > 0) dataAvailable_.Set();
  DebugLog(7, "on_data: %d", pendingPackets_);
}

void device_file_access_impl::on_close() {
  // The error is recorded before the stop event is set, so whoever that event wakes can already
  // read it. After a requested stop no error is recorded, but the caller is still notified.
  if (!_stop_requested()) {
    DebugLog(1, "[device_file_access_impl::on_close] Link Aborted");
    _set_connection_error(DFA_LINK_ABORTED);
  }
  if (notify_) notify_->on_close();
  StopEvent().Set();
}

void device_file_access_impl::_set_connection_error(uint32_t code) {
  uint32_t none = 0;
  // Replaces only 0, so the first cause stays: once DFA_LINK_ABORTED is stored, a later
  // DFA_PROTOCOL_ERROR is ignored.
  connectionError_.compare_exchange_strong(none, code);
}

// A connection error outranks the operation's own code: DFA_TIMEOUT becomes DFA_LINK_ABORTED if
// the link was aborted, and stays DFA_TIMEOUT otherwise.
uint32_t device_file_access_impl::_sticky(uint32_t code) const {
  const uint32_t error = connectionError_;
  return error ? error : code;
}

// Counted under the lock, so _internal_disconnect cannot drop the last reference between reading
// the pointer and counting it. Callers must expect null when there is no connection.
managed_object_ptr<desktop_device_connection::ITransport> device_file_access_impl::_transport_ref() {
  RecursiveMutexLock hold(transportLock_);
  if (transport_) transport_->AddRef();
  return managed_object_ptr<desktop_device_connection::ITransport>(transport_);
}

// ---- simple slots ------------------------------------------------------------

uint32_t device_file_access_impl::get_device_info(device_file_info* info) {
  if (!info) return DFA_INVALID_ARGUMENT;
  // Needs no connection; before anything is read the caller receives zeros.
  std::memcpy(info, &deviceInfo_, sizeof deviceInfo_);
  return DFA_OK;
}

device_file_last_error device_file_access_impl::get_last_error(device_file_last_error* out) {
  // Errors are kept per thread, so ask on the thread whose operation failed.
  const device_file_last_error last = lastErrors_.get(win::GetCurrentThreadId());
  if (out) *out = last;
  return last;
}

// ---- change listeners and roots ---------------------------------------------

void device_file_access_impl::add_change_listener(const std::u16string& path, device_file_change_listener* listener) {
  if (!listener) return;
  DebugLog(4, "register_change_notification: %S %X", path.c_str(),
           static_cast<uint32_t>(reinterpret_cast<uintptr_t>(listener)));
  // Held across remove_change_listener, which takes it again; this relies on the lock being
  // recursive.
  RecursiveMutexLock hold(listenerLock_);
  // A listener registered again leaves its old directory.
  remove_change_listener(listener);
  // Both maps use the lowered path, so a lookup in listeners_ must lower its path too.
  const std::u16string key = lower_device_path(path);
  listeners_[key].push_back(listener);
  listenerPaths_[listener] = key;
}

bool device_file_access_impl::remove_change_listener(device_file_change_listener* listener) {
  RecursiveMutexLock hold(listenerLock_);
  auto found = listenerPaths_.find(listener);
  if (found == listenerPaths_.end()) return false;
  // Looked up before the erase below, which invalidates found and the key it holds.
  auto list = listeners_.find(found->second);
  listenerPaths_.erase(found);
  if (list == listeners_.end()) return false;
  for (auto it = list->second.begin(); it != list->second.end(); ++it) {
    if (*it == listener) {
      list->second.erase(it);
      // Directories without listeners are removed, so each key left in listeners_ has at least
      // one.
      if (list->second.empty()) listeners_.erase(list);
      return true;
    }
  }
  return false;
}

void device_file_access_impl::record_mass_storage_support(const std::u16string& rootPath, bool supported) {
  RecursiveMutexLock hold(rootLock_);
  // Creates the root if it is new and leaves bits_known alone, since the attribute bits are
  // learned separately.
  root_info& info = roots_[rootPath];
  info.has_supportms = true;
  info.supportms = supported;
}

uint32_t device_file_access_impl::root_attribute_bits(const std::u16string& rootPath) {
  {
    RecursiveMutexLock hold(rootLock_);
    auto it = roots_.find(rootPath);
    if (it != roots_.end() && it->second.bits_known) return it->second.bits;
  }
  device_file_object entry;
  // Called without rootLock_, so other threads can use the table meanwhile. A failure gives 0 but
  // is not stored, and the next call asks again.
  if (get_file_stat(rootPath.c_str(), &entry) != DFA_OK) return 0;
  RecursiveMutexLock hold(rootLock_);
  root_info& info = roots_[rootPath];
  info.bits_known = true;
  // Only these two bits are kept: flags of 0x11 (root, read-only) are stored as 0x10.
  info.bits = entry.flags & (DFO_READ_ONLY | DFO_HIDDEN);
  return info.bits;
}

bool device_file_access_impl::parse_listing_body(std::string_view body, std::vector<device_file_object>* entries,
                                                 std::u16string_view base, bool statForm) {
  // The :: selects the free function, as the plain name would find this member again. The client
  // passes itself as the root table.
  return ::parse_listing_body(body, entries, base, statForm, this);
}
