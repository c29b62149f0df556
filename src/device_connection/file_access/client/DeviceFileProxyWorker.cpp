// The proxy worker, the queued public operations and the dispatch of
// their routines.

#include "device_connection/file_access/client/DeviceFileAccessImpl.h"
#include "device_connection/file_access/dftp/DftpPath.h"
#include "device_connection/file_access/dftp/DftpTrace.h"
#include "device_connection/DeviceInterfaces.h"
#include "logging/debuglog/DebugLog.h"
#include "platform/com/Apartment.h"
#include "platform/threading/ThreadApi.h"
#include "platform/threading/Wait.h"

namespace {

std::u16string Path(const WCHAR* text) { return text ? std::u16string(text) : std::u16string(); }

}  // namespace

device_file_access_impl::proxy_worker::proxy_worker(device_file_access_impl* client)
    : Thread("proxy_worker"), client_(client) {}

// Stops the thread while queue_ and client_ still exist, since Run() uses both.
device_file_access_impl::proxy_worker::~proxy_worker() { Stop(); }

// Carries out one item and returns when its result is known. Calls from other threads are queued
// and wait, so operations run one after another on the worker; a call from the worker itself is
// dispatched directly.
uint32_t device_file_access_impl::proxy_worker::run(tagWorkItem* item) {
  // Must be set before the item is queued: the worker uses it to pass the last error on to the
  // calling thread.
  item->caller_thread = win::GetCurrentThreadId();
  // Queuing here would deadlock, as the worker would wait for itself. The ranged p_get_file()
  // takes this way when it calls get_file_stat().
  if (item->caller_thread == ThreadId()) {
    // A call from inside an operation: the worker is busy with it.
    const uint32_t result = client_->_dispatch(item);
    // A stream routine stores its result in the item. The other routines only return theirs, and
    // on this path nothing copies it into the item.
    return item->stream ? item->result : result;
  }
  // The entry lives on this thread's stack until the item is done.
  Queue<tagWorkItem*>::Entry entry;
  entry.item = item;
  queue_.push(&entry);
  // There is no timeout, because the item and the entry must not leave this stack while the worker
  // can still reach them. Time limits belong to the routines themselves.
  item->completion.Wait(UINT64_MAX);
  return item->result;
}

// Loop of the worker thread: waits for the stop event or a queued entry, dispatches the item and
// wakes its caller.
void device_file_access_impl::proxy_worker::Run() {
  const HRESULT com = win::CoInitializeEx(nullptr, win::COINIT_MULTITHREADED);
  for (;;) {
    const HANDLE handles[2] = {StopEvent().Handle(), queue_.event().Handle()};
    // Only the result 2, the queue's event as second handle, goes on to the queue. Any other
    // result ends the thread.
    if (wait_pumping_messages(2, handles, win::INFINITE) != 2) break;
    Queue<tagWorkItem*>::Entry* entry = queue_.pop();
    tagWorkItem* item = entry ? entry->item : nullptr;
    // A wake-up without an entry is harmless; the loop simply waits again.
    if (!item) continue;
    if (item->stream) {
      // The routine hands the result out itself and goes on afterwards.
      client_->_dispatch(item);
      continue;
    }
    item->result = client_->_dispatch(item);
    // Last errors are kept per thread. The error arose under the worker's id, so it is moved to
    // the caller's id before that thread wakes and can ask for it.
    client_->lastErrors_.move(win::GetCurrentThreadId(), item->caller_thread);
    // The caller owns the item: it is not touched after this.
    item->completion.Set();
  }
  // Balances only a successful CoInitializeEx, as COM requires.
  if (win::SUCCEEDED(com)) win::CoUninitialize();
}

uint32_t device_file_access_impl::_queue(tagWorkItem* item) { return worker_.run(item); }

// Maps the opcode to its routine and picks the variant by protocol level where there are two. It
// runs on the worker thread in both cases, from Run() or from a nested run().
uint32_t device_file_access_impl::_dispatch(tagWorkItem* item) {
  switch (item->opcode) {
    case OP_LIST_DIRECTORY:
      return p_list_directory(item);
    case OP_GET_ENCRYPTION_STATE:
      return p_get_encryption_state(item);
    case OP_GET_FILE_STAT:
      return p_get_file_stat(item);
    case OP_SET_FILE_ATTRIBUTE:
      return p_set_file_attribute(item);
    case OP_CREATE_DIRECTORY:
      return p_create_directory(item);
    case OP_DELETE_FILE:
      return p_delete_file(item);
    case OP_MOVE_FILE:
      return p_move_or_copy(item, true);
    case OP_COPY_FILE:
      return p_move_or_copy(item, false);
    case OP_PUT_FILE:
      return level_ == 1 ? p_put_file(item) : p_put_file_ex(item);
    case OP_PUT_FILE_CHUNK:
      return p_put_file_chunk(item);
    case OP_ENABLE_USBMS:
      return p_enable_usbms(item);
    case OP_PUT_FILE_STREAM:
      return _put_file_stream(item);
    case OP_GET_FILE:
      // Level 1 and store paths are fetched with one whole GET, anything else through ranges after
      // a status query. At level 2, "/store/a.bin" is fetched whole and "/docs/a.bin" in ranges.
      // The path alone decides here, while the stream form of get_file() also asks contentStore_.
      if (level_ == 1 || dftp_is_store_path(item->path1)) return p_get_file(item, "p_get_file", false);
      return p_get_file(item, "p_get_file_ex", true);
    case OP_GET_FILE_CHUNK:
      return p_get_file_chunk(item);
    case OP_GET_FILE_STREAM:
      return p_get_file_stream(item);
    case OP_QUERY_USBMODE:
      return p_query_usbmode(item);
    case OP_FORCE_USBMS:
      return p_force_usbms(item);
    case OP_ENABLE_MTP:
      return p_enable_mtp(item);
    default:
      // An opcode without a routine is reported as an error and sends nothing.
      return DFA_INVALID_STATE;
  }
}

// ---- queued public operations ------------------------------------------------

uint32_t device_file_access_impl::_queue_paths(uint32_t opcode, const WCHAR* path1, const WCHAR* path2) {
  // The item may be a local variable because _queue() blocks until the worker is done with it. The
  // other operations below rely on the same rule.
  tagWorkItem item;
  item.opcode = opcode;
  item.path1 = Path(path1);
  item.path2 = Path(path2);
  return _queue(&item);
}

uint32_t device_file_access_impl::list_directory(const WCHAR* path, device_file_object_list** list) {
  dftp_trace_scope trace(u"list_directory");
  // The output pointer is checked here and then cleared, so the caller finds null in it after any
  // later failure.
  if (!list) return DFA_INVALID_ARGUMENT;
  *list = nullptr;
  tagWorkItem item;
  item.opcode = OP_LIST_DIRECTORY;
  item.path1 = Path(path);
  item.list = list;
  return _queue(&item);
}

// Fills the caller's entry only on success. It may also be called from within a running operation,
// where run() dispatches it in place.
uint32_t device_file_access_impl::get_file_stat(const WCHAR* path, device_file_object* entry) {
  dftp_trace_scope trace(u"get_file_stat");
  if (!entry) return DFA_INVALID_ARGUMENT;
  tagWorkItem item;
  item.opcode = OP_GET_FILE_STAT;
  item.path1 = Path(path);
  item.entry = entry;
  return _queue(&item);
}

uint32_t device_file_access_impl::set_file_attribute(const WCHAR* path, uint32_t flags) {
  dftp_trace_scope trace(u"set_file_attribute");
  tagWorkItem item;
  item.opcode = OP_SET_FILE_ATTRIBUTE;
  item.path1 = Path(path);
  item.flags = flags;
  return _queue(&item);
}

uint32_t device_file_access_impl::get_encryption_state(uint8_t* encrypted, uint32_t* media) {
  dftp_trace_scope trace(u"get_encryption_state");
  // Checked before queuing, as the routine hands both pointers to the parser without looking at
  // them.
  if (!encrypted || !media) return DFA_INVALID_ARGUMENT;
  tagWorkItem item;
  item.opcode = OP_GET_ENCRYPTION_STATE;
  item.encrypted = encrypted;
  item.media = media;
  return _queue(&item);
}

uint32_t device_file_access_impl::put_file(const WCHAR* localPath, const WCHAR* devicePath,
                                           device_file_progress* progress) {
  dftp_trace_scope trace(u"put_file");
  tagWorkItem item;
  item.opcode = OP_PUT_FILE;
  // path1 is the source and path2 the destination, so the local path comes first here and the
  // device path first in get_file().
  item.path1 = Path(localPath);
  item.path2 = Path(devicePath);
  item.progress = progress;
  return _queue(&item);
}

uint32_t device_file_access_impl::get_file(const WCHAR* devicePath, const WCHAR* localPath,
                                           device_file_progress* progress) {
  dftp_trace_scope trace(u"p_get_file");
  tagWorkItem item;
  item.opcode = OP_GET_FILE;
  item.path1 = Path(devicePath);
  item.path2 = Path(localPath);
  item.progress = progress;
  return _queue(&item);
}

uint32_t device_file_access_impl::put_file_chunk(const WCHAR* devicePath, uint64_t offset, ByteStream* bytes) {
  dftp_trace_scope trace(u"put_file_chunk");
  tagWorkItem item;
  item.opcode = OP_PUT_FILE_CHUNK;
  item.path1 = Path(devicePath);
  item.offset = offset;
  // Only the pointer is stored; the bytes stay with the caller, who is blocked for as long as the
  // worker uses them.
  item.bytes = bytes;
  return _queue(&item);
}

// Null bytes and a length of 0 are not caught here; p_get_file_chunk() refuses them on the worker.
uint32_t device_file_access_impl::get_file_chunk(const WCHAR* devicePath, uint64_t offset, uint32_t length,
                                                 ByteStream* bytes) {
  dftp_trace_scope trace(u"get_file_chunk");
  tagWorkItem item;
  item.opcode = OP_GET_FILE_CHUNK;
  item.path1 = Path(devicePath);
  item.offset = offset;
  item.length = length;
  item.bytes = bytes;
  return _queue(&item);
}

uint32_t device_file_access_impl::move_file(const WCHAR* source, const WCHAR* destination) {
  dftp_trace_scope trace(u"move_file");
  // The order matters: p_move_or_copy() takes path1 as the source and path2 as the destination.
  return _queue_paths(OP_MOVE_FILE, source, destination);
}

uint32_t device_file_access_impl::copy_file(const WCHAR* source, const WCHAR* destination) {
  dftp_trace_scope trace(u"copy_file");
  return _queue_paths(OP_COPY_FILE, source, destination);
}

uint32_t device_file_access_impl::create_directory(const WCHAR* path) {
  dftp_trace_scope trace(u"create_directory");
  // A directory has just one path; the null becomes an empty path2, which the routine does not
  // read.
  return _queue_paths(OP_CREATE_DIRECTORY, path, nullptr);
}

uint32_t device_file_access_impl::delete_file(const WCHAR* path) {
  dftp_trace_scope trace(u"delete_file");
  return _queue_paths(OP_DELETE_FILE, path, nullptr);
}

