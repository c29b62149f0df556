// The proxy worker, the queued public operations and the dispatch of
// their routines.

#include "device_connection/file_access/DeviceFileAccessImpl.h"
#include "device_connection/file_access/DftpPath.h"
#include "device_connection/file_access/DftpTrace.h"
#include "foundation/VersionValues.h"
#include "logging/DebugLog.h"
#include "platform/com/Apartment.h"
#include "platform/threading/ThreadApi.h"
#include "platform/threading/Wait.h"

namespace {

// Null becomes an empty text, so the routines see no difference between a null path and an empty
// one.
std::u16string Path(const WCHAR* text) { return text ? std::u16string(text) : std::u16string(); }

}  // namespace

device_file_access_impl::proxy_worker::proxy_worker(device_file_access_impl* client)
    : Thread("proxy_worker"), client_(client) {}

// Stops the thread while queue_ and the other members that Run uses still exist.
device_file_access_impl::proxy_worker::~proxy_worker() { Stop(); }

// Hands the item to the worker and blocks until it is done, so operations from different threads
// run one after another. The wait has no time limit and therefore needs a worker that is running.
uint32_t device_file_access_impl::proxy_worker::run(tagWorkItem* item) {
  // Set before the item is queued, because the worker uses it to pass the error record back to
  // this thread.
  item->caller_thread = win::GetCurrentThreadId();
  // Queueing here would make the worker wait for itself forever, so the item is dispatched in
  // place.
  if (item->caller_thread == ThreadId()) {
    // A call from inside an operation: the worker is busy with it.
    const uint32_t result = client_->_dispatch(item);
    // A stream routine leaves its result in the item, while the others simply return it.
    return item->stream ? item->result : result;
  }
  // The entry lives on this thread's stack until the item is done.
  Queue<tagWorkItem*>::Entry entry;
  entry.item = item;
  queue_.push(&entry);
  // Returning earlier would destroy the entry while the queue or the worker may still use it.
  item->completion.Wait(UINT64_MAX);
  return item->result;
}

// Takes one item at a time until the thread is told to stop. The result and the error record are
// stored before completion is set, since the caller may read them as soon as it wakes.
void device_file_access_impl::proxy_worker::Run() {
  const HRESULT com = win::CoInitializeEx(nullptr, win::COINIT_MULTITHREADED);
  for (;;) {
    const HANDLE handles[2] = {StopEvent().Handle(), queue_.event().Handle()};
    // Only the queue's event, at index 1, leads on. The stop event and a failed wait both end the
    // loop.
    if (WaitWithMessages(2, handles, false, win::INFINITE) != win::WAIT_OBJECT_0 + 1) break;
    Queue<tagWorkItem*>::Entry* entry = queue_.pop();
    tagWorkItem* item = entry ? entry->item : nullptr;
    // A wake-up that finds the queue empty just goes back to waiting.
    if (!item) continue;
    // Run neither stores a result nor signals here: the waiting thread may already have been
    // released by the routine, and its item may be gone.
    if (item->stream) {
      // The routine hands the result out itself and goes on afterwards.
      client_->_dispatch(item);
      continue;
    }
    item->result = client_->_dispatch(item);
    // Errors are kept per thread. The operation recorded its error under the worker's id, but
    // get_last_error will be called on the thread that asked.
    client_->lastErrors_.move(win::GetCurrentThreadId(), item->caller_thread);
    // The caller owns the item: it is not touched after this.
    item->completion.Set();
  }
  // Balances a successful initialisation, which includes the case where COM was already set up on
  // this thread; a failed one must not be undone.
  if (win::SUCCEEDED(com)) win::CoUninitialize();
}

uint32_t device_file_access_impl::_queue(tagWorkItem* item) { return worker_.run(item); }

// Chooses the routine by opcode. It runs on the worker's thread, either from Run or directly from
// run for a nested call, so the routines do not overlap.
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
      // This and the similar cases log the routine's name and answer DFA_INVALID_STATE. Their
      // public calls still pass through the queue, so they wait behind earlier operations before
      // they are refused.
      return _not_offered("p_create_directory");
    case OP_DELETE_FILE:
      return _not_offered("p_delete_file");
    case OP_MOVE_FILE:
      return _not_offered("p_move_file");
    case OP_COPY_FILE:
      return _not_offered("p_copy_file");
    case OP_PUT_FILE:
      return _not_offered("p_put_file");
    case OP_PUT_FILE_CHUNK:
      return _not_offered("p_put_file_chunk");
    case OP_ENABLE_USBMS:
      return _not_offered("p_enable_usbms");
    case OP_PUT_FILE_STREAM:
      return _not_offered("_put_file_stream");
    case OP_GET_FILE:
      return _not_offered("p_get_file");
    case OP_GET_FILE_CHUNK:
      return _not_offered("p_get_file_chunk");
    case OP_GET_FILE_STREAM:
      // Stored in the item as well as returned, because run reads the result of a stream item from
      // there.
      item->result = _not_offered("p_get_file [stream]");
      // True when another thread is waiting. With worker 9 and caller 7 the error record is moved
      // and the caller released; in a nested call both ids are 9, nobody waits, and the record
      // already belongs to the right thread.
      if (win::GetCurrentThreadId() == worker_.ThreadId() && item->caller_thread != worker_.ThreadId()) {
        lastErrors_.move(win::GetCurrentThreadId(), item->caller_thread);
        item->completion.Set();
      }
      return item->result;
    case OP_QUERY_USBMODE:
      return _not_offered("p_query_usbmode");
    case OP_FORCE_USBMS:
      return _not_offered("p_force_usbms");
    case OP_ENABLE_MTP:
      return _not_offered("p_enable_mtp");
    // An unknown opcode gets the same answer as a refused routine, but without a log line.
    default:
      return DFA_INVALID_STATE;
  }
}

// Touches neither the output arguments nor the error record, so a caller that promises a defined
// output has to set it first.
uint32_t device_file_access_impl::_not_offered(const char* routine) {
  DebugLog(1, "[device_file_access_impl::%s] Not offered", routine);
  return DFA_INVALID_STATE;
}

// ---- queued public operations ------------------------------------------------

uint32_t device_file_access_impl::list_directory(const WCHAR* path, device_file_object_list** list) {
  dftp_trace_scope trace(u"list_directory");
  // Checked before anything is queued, so a bad argument costs no wait and leaves no item behind.
  if (!list) return DFA_INVALID_ARGUMENT;
  *list = nullptr;
  // The item can live on the stack and point to the caller's variables because _queue returns only
  // when the operation is done.
  tagWorkItem item;
  item.opcode = OP_LIST_DIRECTORY;
  item.path1 = Path(path);
  item.list = list;
  return _queue(&item);
}

uint32_t device_file_access_impl::get_file_stat(const WCHAR* path, device_file_object* entry) {
  dftp_trace_scope trace(u"get_file_stat");
  // The entry is not cleared here, so its contents mean something only after a successful result.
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
  // Passed on unmasked; selecting the supported bits is left to the routine.
  item.flags = flags;
  return _queue(&item);
}

uint32_t device_file_access_impl::get_encryption_state(uint8_t* encrypted, uint32_t* media) {
  dftp_trace_scope trace(u"get_encryption_state");
  // Both outputs are required; there is no way to ask for just one of them.
  if (!encrypted || !media) return DFA_INVALID_ARGUMENT;
  tagWorkItem item;
  item.opcode = OP_GET_ENCRYPTION_STATE;
  item.encrypted = encrypted;
  item.media = media;
  return _queue(&item);
}

uint32_t device_file_access_impl::put_file(const WCHAR*, bool, device_wfstream** stream) {
  dftp_trace_scope trace(u"put_file [stream]");
  // Cleared so that a caller who ignores the result does not use an old pointer. The answer is
  // given on the calling thread, without the queue.
  if (stream) *stream = nullptr;
  return _not_offered("put_file [stream]");
}

uint32_t device_file_access_impl::put_file(const WCHAR* localPath, const WCHAR* devicePath,
                                           device_file_progress* progress) {
  dftp_trace_scope trace(u"put_file");
  tagWorkItem item;
  item.opcode = OP_PUT_FILE;
  // path1 is the source and path2 the target, so the local path comes first here.
  item.path1 = Path(localPath);
  item.path2 = Path(devicePath);
  item.progress = progress;
  return _queue(&item);
}

uint32_t device_file_access_impl::get_file(const WCHAR*, device_rfstream** stream) {
  dftp_trace_scope trace(u"get_file [stream]");
  if (stream) *stream = nullptr;
  return _not_offered("get_file [stream]");
}

uint32_t device_file_access_impl::get_file(const WCHAR* devicePath, const WCHAR* localPath,
                                           device_file_progress* progress) {
  dftp_trace_scope trace(u"p_get_file");
  tagWorkItem item;
  item.opcode = OP_GET_FILE;
  // The reverse of put_file: the device path is the source and goes into path1.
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
  // The stream is handed over as a pointer, not copied, and must stay unchanged by others until
  // the call returns.
  item.bytes = bytes;
  return _queue(&item);
}

uint32_t device_file_access_impl::get_file_chunk(const WCHAR* devicePath, uint64_t offset, uint32_t length,
                                                 ByteStream* bytes) {
  dftp_trace_scope trace(u"get_file_chunk");
  tagWorkItem item;
  item.opcode = OP_GET_FILE_CHUNK;
  item.path1 = Path(devicePath);
  item.offset = offset;
  // The length is passed separately because the stream is the target here; put_file_chunk hands
  // over no length.
  item.length = length;
  item.bytes = bytes;
  return _queue(&item);
}

uint32_t device_file_access_impl::move_file(const WCHAR* source, const WCHAR* destination) {
  dftp_trace_scope trace(u"move_file");
  tagWorkItem item;
  item.opcode = OP_MOVE_FILE;
  // Source and target keep the same order as in the transfers, path1 to path2.
  item.path1 = Path(source);
  item.path2 = Path(destination);
  return _queue(&item);
}

uint32_t device_file_access_impl::copy_file(const WCHAR* source, const WCHAR* destination) {
  dftp_trace_scope trace(u"copy_file");
  tagWorkItem item;
  item.opcode = OP_COPY_FILE;
  item.path1 = Path(source);
  item.path2 = Path(destination);
  return _queue(&item);
}

uint32_t device_file_access_impl::create_directory(const WCHAR* path) {
  dftp_trace_scope trace(u"create_directory");
  tagWorkItem item;
  item.opcode = OP_CREATE_DIRECTORY;
  item.path1 = Path(path);
  return _queue(&item);
}

uint32_t device_file_access_impl::delete_file(const WCHAR* path) {
  dftp_trace_scope trace(u"delete_file");
  tagWorkItem item;
  item.opcode = OP_DELETE_FILE;
  item.path1 = Path(path);
  return _queue(&item);
}

uint32_t device_file_access_impl::enable_usbms(bool enable, const WCHAR* root) {
  dftp_trace_scope trace(u"enable_usbms");
  tagWorkItem item;
  item.opcode = OP_ENABLE_USBMS;
  item.enable = enable;
  item.path1 = Path(root);
  return _queue(&item);
}

// Uses the media card's root when the caller names none.
uint32_t device_file_access_impl::enable_usbms(bool enable) { return enable_usbms(enable, u"/SDCard"); }

uint32_t device_file_access_impl::force_usbms(const WCHAR* root) {
  dftp_trace_scope trace(u"force_usbms");
  tagWorkItem item;
  item.opcode = OP_FORCE_USBMS;
  item.path1 = Path(root);
  return _queue(&item);
}

uint32_t device_file_access_impl::enable_mtp() {
  dftp_trace_scope trace(u"enable_mtp");
  tagWorkItem item;
  item.opcode = OP_ENABLE_MTP;
  return _queue(&item);
}

uint32_t device_file_access_impl::query_usbmode(device_file_system_states* states) {
  dftp_trace_scope trace(u"query_usbmode");
  // A null target is refused at once, while any other call waits for its turn on the worker.
  if (!states) return DFA_INVALID_ARGUMENT;
  tagWorkItem item;
  item.opcode = OP_QUERY_USBMODE;
  item.states = states;
  return _queue(&item);
}

// Neither argument is used: the listener is not stored and no reference to it is taken, so the
// caller keeps full control of its lifetime.
uint32_t device_file_access_impl::register_change_notification(const WCHAR*, device_file_change_listener*) {
  return _not_offered("register_change_notification");
}

uint32_t device_file_access_impl::revoke_change_notification(device_file_change_listener*) {
  return _not_offered("revoke_change_notification");
}

bool device_file_access_impl::get_usbms_drives(device_file_info* info) {
  if (!info) return false;
  // Set to 0 before the refusal, so a caller that reads the count anyway finds no drives left from
  // an earlier call.
  info->drive_count = 0;
  // Called for its log line; the returned code is dropped because this method can only answer true
  // or false.
  _not_offered("get_usbms_drives");
  return false;
}

// The output byte is not written, so the caller must look at the result before reading it.
uint32_t device_file_access_impl::is_massstorage_supported(const WCHAR*, uint8_t*) {
  return _not_offered("is_massstorage_supported");
}
