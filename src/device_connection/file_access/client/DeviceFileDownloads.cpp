// Reading files from the device: whole or ranged into a local file, a read
// stream, and one range into a byte stream.

#include <algorithm>
#include <cstdio>
#include <new>

#include "device_connection/file_access/client/DeviceFileAccessImpl.h"
#include "device_connection/file_access/client/DeviceFileStreams.h"
#include "device_connection/file_access/dftp/DftpPath.h"
#include "device_connection/file_access/dftp/DftpTrace.h"
#include "device_connection/file_access/client/LocalFile.h"
#include "logging/debuglog/DebugLog.h"
#include "platform/threading/ThreadApi.h"

namespace {

// Upper limit of one read in p_get_file_chunk and the size of its stack buffer. 0x4000 is 16384
// bytes, so a range of 40000 bytes is read as 16384, 16384 and 7232.
constexpr uint32_t kChunkPiece = 0x4000;

// Whether the path, upper-cased, begins with "/STORE/". Looks at the
// first characters only, so a path of any length is fine.
bool IsStorePath(std::u16string_view path) {
  static constexpr char16_t kPrefix[] = u"/STORE/";
  // The loop below indexes seven characters without a further check, so anything shorter has to
  // leave here; "/STORE" with its six characters is not a store path.
  if (path.size() < 7) return false;
  for (size_t i = 0; i < 7; ++i) {
    char16_t c = path[i];
    // Folds ASCII letters only, independent of any locale: 's' (0x73) minus 32 is 'S' (0x53).
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
    if (c != kPrefix[i]) return false;
  }
  return true;
}

// A null pointer becomes an empty string, because constructing a string from null is undefined.
std::u16string Path(const WCHAR* text) { return text ? std::u16string(text) : std::u16string(); }

}  // namespace

// Makes the check in the unnamed namespace usable from other files; _dispatch() asks it to choose
// between a whole and a ranged download.
bool dftp_is_store_path(std::u16string_view path) { return IsStorePath(path); }

// Downloads path1 from the device into the local file path2. Unranged, one GET brings the whole
// body; ranged, the size is queried first and handed to _stream_to_file_ex(). The routine name
// only serves the log lines.
uint32_t device_file_access_impl::p_get_file(tagWorkItem* item, const char* routine, bool ranged) {
  dftp_trace_scope trace(u"p_get_file");
  // Held from the request until the body is off the link, so no other routine taking this lock can
  // send in between. It must be recursive: the get_file_stat() below runs p_get_file_stat() on
  // this same thread, which locks it again.
  RecursiveMutexLock exchange(exchangeLock_);
  const std::u16string& source = item->path1;
  const std::u16string destination = trim_device_path(item->path2);
  if (!is_valid_device_file_name(source) || destination.empty()) {
    DebugLog(1, "[device_file_access_impl::%s] invalid input parameters. Src: %S Dest: %S", routine, source.c_str(),
             item->path2.c_str());
    return DFA_INVALID_ARGUMENT;
  }
  local_download_file out;
  if (!out.create(destination)) {
    DebugLog(1, "[device_file_access_impl::%s] Error creating output file: %S", routine, destination.c_str());
    return DFA_LOCAL_FILE_ERROR;
  }
  uint32_t rc;
  if (!ranged) {
    const std::string request = "GET " + encode_dftp_path(source) + " DFTP/" + _version() + "\r\n";
    device_file_response response;
    rc = _exchange(routine, request, timeouts_.download, &response);
    if (rc != 0) return rc;
    // A body that was taken only in part would leave its rest on the link, where it could pass for
    // the next answer. That is why any failure here, a cancel included, ends the connection.
    rc = _stream_to_file(item->progress, out.fd(), response.content_length);
    if (rc != 0) {
      DebugLog(1, "[device_file_access_impl::%s] _stream_to_file failed: %X", routine, rc);
      disconnect();
      return rc;
    }
    _body_consumed();
  } else {
    device_file_object entry;
    // On the worker thread this nested call is not queued: run() recognises its own thread and
    // dispatches it in place.
    rc = get_file_stat(source.c_str(), &entry);
    if (rc != 0) {
      DebugLog(1, "[device_file_access_impl::%s] get_file_stat failed: %X", routine, rc);
      return rc;
    }
    rc = _stream_to_file_ex(source, item->progress, out.fd(), entry.size);
    if (rc != 0) {
      DebugLog(1, "[device_file_access_impl::%s] _stream_to_file_ex failed: %X", routine, rc);
      // A cancelled ranged transfer keeps the connection for the next operation; any other failure
      // drops it.
      if (rc != DFA_CANCELLED) disconnect();
      return rc;
    }
  }
  // Reached only when the transfer succeeded; the error returns above leave without committing the
  // output file.
  if (!out.commit()) {
    DebugLog(1, "[device_file_access_impl::%s] Error creating output file: %S", routine, destination.c_str());
    return DFA_LOCAL_FILE_ERROR;
  }
  return DFA_OK;
}

// Reads one byte range into the caller's ByteStream, and is also what each ranged stream read ends
// up in. An answer of a different length is refused before any byte is written to that stream.
uint32_t device_file_access_impl::p_get_file_chunk(tagWorkItem* item) {
  dftp_trace_scope trace(u"p_get_file_chunk");
  RecursiveMutexLock exchange(exchangeLock_);
  if (!is_valid_device_file_name(item->path1) || !item->bytes || item->length == 0) {
    DebugLog(1, "[device_file_access_impl::p_get_file_chunk] invalid input parameters. Src: %S", item->path1.c_str());
    return DFA_INVALID_ARGUMENT;
  }
  char range[128];
  // The end of a byte range is inclusive, hence the minus 1: offset 100 with length 50 asks for
  // "bytes=100-149". A length of 0 cannot be written this way and was refused above.
  std::snprintf(range, sizeof range, "%s: bytes=%llu-%llu", "Range", static_cast<unsigned long long>(item->offset),
                static_cast<unsigned long long>(item->offset + item->length - 1));
  const std::string request = "GET " + encode_dftp_path(item->path1) + " DFTP/" + _version() + "\r\n" + range + "\r\n";
  device_file_response response;
  uint32_t rc = _exchange("p_get_file_chunk", request, timeouts_.answer, &response);
  if (rc != 0) return rc;
  if (response.content_length != item->length) {
    // A short or long piece would leave a hole or overrun: the caller never
    // sees it, and the connection stays in step.
    DebugLog(1, "[device_file_access_impl::p_get_file_chunk] Bad length. Asked: %d Answered: %d", item->length,
             response.content_length);
    if (response.content_length != 0 && !_drain_body("p_get_file_chunk", response.content_length))
      return _sticky(DFA_CONNECTION_FAILED);
    return DFA_CONNECTION_FAILED;
  }
  uint8_t piece[kChunkPiece];
  for (uint32_t left = response.content_length; left > 0;) {
    const uint32_t n = std::min(left, kChunkPiece);
    rc = _read(piece, n);
    if (rc != 0) {
      _set_connection_error(rc);
      DebugLog(1, "[device_file_access_impl::p_get_file_chunk] _read Failed. Error: %X", rc);
      disconnect();
      return _sticky(rc);
    }
    // Earlier pieces stay in the caller's stream when a later read or write fails, so the caller
    // must go by the result and not by the stream's length.
    if (item->bytes->Write(piece, static_cast<int32_t>(n)) != static_cast<int32_t>(n)) {
      DebugLog(1, "[device_file_access_impl::p_get_file_chunk] Error appending. Length: %d", n);
      // The rest of the body is still unread at this point, so the connection cannot be used for
      // another answer.
      disconnect();
      return DFA_OUT_OF_MEMORY;
    }
    left -= n;
  }
  _body_consumed();
  return DFA_OK;
}

// Hands the caller a stream as soon as the answer's header is in, then goes on filling it from the
// link. The result therefore reaches the caller through the item and not through the return value
// that Run() would otherwise store.
uint32_t device_file_access_impl::p_get_file_stream(tagWorkItem* item) {
  dftp_trace_scope trace(u"p_get_file [stream]");
  RecursiveMutexLock exchange(exchangeLock_);
  // True when another thread queued the item and waits for it. On a nested call from the worker
  // itself nobody waits on the completion, and the body is buffered in full before the caller gets
  // control back.
  const bool onWorker = win::GetCurrentThreadId() == worker_.ThreadId() && item->caller_thread != worker_.ThreadId();
  // Setting the completion has to be the last step: the item lives on the waiting caller's stack
  // and may be gone as soon as that thread wakes. Result and last error must be in place before.
  auto finish = [&](uint32_t result) {
    item->result = result;
    if (onWorker) {
      lastErrors_.move(win::GetCurrentThreadId(), item->caller_thread);
      item->completion.Set();
    }
    return result;
  };
  *item->read_stream = nullptr;
  if (!is_valid_device_file_name(item->path1)) {
    DebugLog(1, "[device_file_access_impl::p_get_file_stream] invalid input parameter. Src: %S", item->path1.c_str());
    return finish(DFA_INVALID_ARGUMENT);
  }
  const std::string request = "GET " + encode_dftp_path(item->path1) + " DFTP/" + _version() + "\r\n";
  device_file_response response;
  const uint32_t rc = _exchange("p_get_file_stream", request, timeouts_.answer, &response);
  if (rc != 0) return finish(rc);
  auto* stream = new (std::nothrow) device_rfstream_impl(response.content_length, this);
  if (!stream) {
    // The body still has to leave the link.
    if (response.content_length) _drain_body("p_get_file_stream", response.content_length);
    return finish(DFA_OUT_OF_MEMORY);
  }
  // The caller's reference, and the worker's own while it feeds the body.
  stream->AddRef();
  *item->read_stream = stream;
  // The stream pointer had to be stored before this call, since the caller may use it the moment
  // it wakes.
  finish(DFA_OK);
  // The item belongs to the caller from here on.
  stream->process_file();
  // The caller may have released its reference while the body was arriving; in that case this call
  // deletes the stream.
  stream->Release();
  return DFA_OK;
}

// ---- public slots ----------------------------------------------------------------

uint32_t device_file_access_impl::get_file(const WCHAR* devicePath, device_rfstream** stream) {
  dftp_trace_scope trace(u"get_file [stream]");
  if (!stream) return DFA_INVALID_ARGUMENT;
  *stream = nullptr;
  const std::u16string path = Path(devicePath);
  device_file_object entry;
  // Asked before any stream is made, so a path the device cannot report on fails here with the
  // device's error.
  uint32_t rc = get_file_stat(path.c_str(), &entry);
  if (rc != 0) return rc;
  // Level 1, or a store path while contentStore_ is set, gets the buffered stream that one GET
  // fills. Everything else gets the ranged stream below.
  if (level_ == 1 || (IsStorePath(path) && contentStore_)) {
    tagWorkItem item;
    item.opcode = OP_GET_FILE_STREAM;
    item.stream = true;
    item.path1 = path;
    item.read_stream = stream;
    // The item can live on this stack because _queue() returns only after the routine has finished
    // with it.
    return _queue(&item);
  }
  DebugLog(1, "[device_file_access_impl::get_file] Using read extended stream");
  uint64_t size = 0;
  if (get_file_stat(path.c_str(), &entry) == DFA_OK) size = entry.size;
  // Nothing is transferred yet: each later read() of this stream sends its own range request.
  auto* made = new (std::nothrow) device_rfstream_impl_ex(this, path, size);
  if (!made) return DFA_OUT_OF_MEMORY;
  *stream = made;
  return DFA_OK;
}
