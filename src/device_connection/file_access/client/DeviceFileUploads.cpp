// Writing files to the device: whole or ranged from a local file, the
// write streams, one range from a byte stream, and the room checks.

#include <chrono>
#include <cstdio>
#include <functional>
#include <new>

#include "device_connection/file_access/client/DeviceFileAccessImpl.h"
#include "device_connection/file_access/client/DeviceFileStreams.h"
#include "device_connection/file_access/dftp/DftpPath.h"
#include "device_connection/file_access/dftp/DftpTrace.h"
#include "device_connection/file_access/client/LocalFile.h"
#include "logging/debuglog/DebugLog.h"

namespace {

// Size of the stack buffer put_file uses to copy an existing file into a buffered write stream,
// and so the most it asks for in one read.
constexpr uint32_t kCopyPiece = 5000;

// Reads the steady clock, so a change of the system time can't bend a transfer time or a reply
// timeout. Only differences between two readings mean anything.
uint64_t NowMs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

// Sizes up to 1024 bytes are not logged. Time is cut to whole seconds before dividing: 2,560,000
// bytes in 2900 ms are 2500 KB over 2 seconds, logged as 1250.00 KB ps. The same file in 500 ms is
// logged as 0 sec but divided by 1, giving 2500.00.
void LogRate(const char* routine, uint64_t size, uint64_t elapsedMs) {
  if (size <= 1024) return;
  const uint64_t seconds = elapsedMs / 1000;
  // Under a second counts as one.
  const double rate = (static_cast<double>(size) / 1024.0) / static_cast<double>(seconds ? seconds : 1);
  DebugLog(4, "[device_file_access_impl::%s] File send complete.  Total Time: %d sec Transfer Rate: %.2f KB ps", routine,
           static_cast<int32_t>(seconds), rate);
}

std::u16string Path(const WCHAR* text) { return text ? std::u16string(text) : std::u16string(); }

}  // namespace

// Decides from a new listing of "/" whether the target's root exists and can take size bytes. The
// first entry whose path matches the root, ignoring case, settles the answer. Uploads call this
// before the PUT request, so a refusal here costs no body transfer.
uint32_t device_file_access_impl::_check_root(const char* routine, const std::u16string& target, uint64_t size) {
  const std::u16string root = device_path_root(trim_device_path(target));
  // A root of one character or none names no drive, so it is refused before anything is asked of
  // the device.
  if (root.size() <= 1) {
    DebugLog(1, "[device_file_access_impl::%s] Error obtaining device root. %S", routine, target.c_str());
    return DFA_INVALID_ARGUMENT;
  }
  std::vector<device_file_object> entries;
  const uint32_t rc = _list_directory(u"/", &entries);
  if (rc != 0) {
    DebugLog(1, "[device_file_access_impl::%s] _list_directory failed. %X", routine, rc);
    disconnect();
    return rc;
  }
  const std::u16string wanted = lower_device_path(root);
  for (const device_file_object& entry : entries) {
    if (lower_device_path(entry.full_path) != wanted) continue;
    // A file that fits exactly passes: with 5000 bytes free, size 5000 is accepted and 5001 gives
    // DFA_NO_SPACE.
    if (entry.free_size < size) {
      DebugLog(1, "[device_file_access_impl::%s] insufficent space on drive for file. Drive: %d File: %I64d", routine,
               static_cast<int32_t>(entry.free_size), size);
      return DFA_NO_SPACE;
    }
    // Zero in max_file_size means the root reports no limit, so it must not be compared with the
    // size.
    if (entry.max_file_size != 0 && entry.max_file_size < size) {
      DebugLog(1, "[device_file_access_impl::%s] file larger then allowed size. Drive: %d File: %I64d", routine,
               static_cast<int32_t>(entry.max_file_size), size);
      return DFA_FILE_TOO_LARGE;
    }
    return DFA_OK;
  }
  DebugLog(1, "[device_file_access_impl::%s] No valid root found. %S", routine, root.c_str());
  return DFA_INVALID_ARGUMENT;
}

// Shared by the whole-file uploads: sends the PUT header, lets sendBody put the bytes on the wire,
// then waits for an answer that must have no body. The callers hold exchangeLock_ throughout,
// while sendLock_ covers only the sending and is free again before the wait.
uint32_t device_file_access_impl::_put_whole(const char* routine, const std::u16string& target, uint64_t size,
                                             const std::function<uint32_t(bool*)>& sendBody) {
  const std::string request = "PUT " + encode_dftp_path(target) + " DFTP/" + _version() +
                              "\r\nContent-length: " + std::to_string(size) + "\r\n";
  bool drained = false;
  uint64_t started;
  uint64_t handedOver;
  {
    // Nothing else goes on the wire between the request and its body.
    RecursiveMutexLock send(sendLock_);
    uint32_t rc = _send_command(request);
    if (rc != 0) {
      DebugLog(1, "[device_file_access_impl::%s] _send_command failed: %X", routine, rc);
      disconnect();
      return rc;
    }
    // Timing starts after the header has gone out, so the seconds passed to the reply timeout
    // cover the body alone.
    started = NowMs();
    // sendBody is not called for size 0, which is why p_put_file_ex may pass nullptr for an empty
    // file. Calling an empty std::function would throw.
    rc = size ? sendBody(&drained) : DFA_OK;
    // The header has already promised size bytes. After a failed body the device could take the
    // next command for the rest of the file, so the connection is dropped.
    if (rc != 0) {
      DebugLog(1, "[device_file_access_impl::%s] _send_stream failed: %X", routine, rc);
      disconnect();
      return rc;
    }
    handedOver = NowMs();
  }
  // The wait depends on the size, on the whole seconds the body took and on whether the sender
  // reported it drained, with reply_minimum from the configured timeouts as a further input.
  const uint32_t timeout =
      dftp_upload_reply_timeout(size, (handedOver - started) / 1000, drained, timeouts_.reply_minimum);
  device_file_response response;
  const uint32_t rc = _await_answer(routine, timeout, &response);
  if (rc != 0) return rc;
  LogRate(routine, size, NowMs() - started);
  // An upload answer should carry no body. Nothing here would read one, and its bytes would be
  // left in front of the next answer, so the connection is closed.
  if (response.content_length != 0) {
    DebugLog(1, "[device_file_access_impl::%s] Bad response. length: %d", routine, response.content_length);
    disconnect();
    return DFA_PROTOCOL_ERROR;
  }
  return DFA_OK;
}

// For the local-file uploads path1 is the local source and path2 the device target. The other
// upload items here carry the device path in path1. The caller owns the file object and must keep
// it alive while its descriptor is being sent.
uint32_t device_file_access_impl::_open_upload_source(const char* routine, tagWorkItem* item,
                                                      local_source_file* file) {
  const std::u16string source = trim_device_path(item->path1);
  if (source.empty() || !is_valid_device_file_name(item->path2)) {
    DebugLog(1, "[device_file_access_impl::%s] invalid input parameters. Src: %S Dest: %S", routine,
             item->path1.c_str(), item->path2.c_str());
    return DFA_INVALID_ARGUMENT;
  }
  if (!file->open(source)) {
    DebugLog(1, "[device_file_access_impl::%s] Error opening input file: %S", routine, source.c_str());
    return DFA_LOCAL_FILE_ERROR;
  }
  return DFA_OK;
}

uint32_t device_file_access_impl::p_put_file(tagWorkItem* item) {
  dftp_trace_scope trace(u"p_put_file");
  // Held until the answer is in, so that no other exchange taking this lock can slip between the
  // room check, the PUT and its reply.
  RecursiveMutexLock exchange(exchangeLock_);
  const std::u16string& target = item->path2;
  local_source_file file;
  uint32_t rc = _open_upload_source("p_put_file", item, &file);
  if (rc != 0) return rc;
  // The size is taken once and used for the room check, the Content-length and the sender, so all
  // three agree even if the local file changes meanwhile.
  const uint64_t size = file.size();
  rc = _check_root("p_put_file", target, size);
  if (rc != 0) return rc;
  return _put_whole("p_put_file", target, size,
                    [&](bool* drained) { return _send_stream(drained, file.fd(), size, item->progress); });
}

// Sends a local file as ranged PUTs instead of one long body. The room check runs before the old
// file is deleted, so a refusal there leaves the old file in place.
uint32_t device_file_access_impl::p_put_file_ex(tagWorkItem* item) {
  dftp_trace_scope trace(u"p_put_file_ex");
  RecursiveMutexLock exchange(exchangeLock_);
  const std::u16string& target = item->path2;
  local_source_file file;
  uint32_t rc = _open_upload_source("p_put_file_ex", item, &file);
  if (rc != 0) return rc;
  const uint64_t size = file.size();
  rc = _check_root("p_put_file_ex", target, size);
  if (rc != 0) return rc;
  // An empty file still has to exist on the device, empty.
  if (size == 0) return _put_whole("p_put_file_ex", target, 0, nullptr);
  // Ranged PUTs never shorten a file: a longer old one goes first.
  device_file_object existing;
  // With an old file of 10,000 bytes and a new one of 4000, the ranges would cover only 0 to 3999
  // and the old tail would remain. An old file of the same size or smaller is simply overwritten.
  // A failed stat counts as nothing to delete.
  if (get_file_stat(target.c_str(), &existing) == DFA_OK && existing.size > size) {
    rc = delete_file(target.c_str());
    if (rc != 0) {
      DebugLog(1, "[device_file_access_impl::p_put_file_ex] delete_file failed: %X", rc);
      return rc;
    }
  }
  const uint64_t started = NowMs();
  bool drained = false;
  rc = _send_stream_ex(target, item->progress, file.fd(), size, &drained);
  if (rc != 0) {
    DebugLog(1, "[device_file_access_impl::p_put_file_ex] _send_stream failed: %X", rc);
    return rc;
  }
  LogRate("p_put_file_ex", size, NowMs() - started);
  return DFA_OK;
}

// Writes the whole of item->bytes at item->offset in the device file with one ranged PUT. An empty
// stream is refused because an inclusive range can't describe zero bytes.
uint32_t device_file_access_impl::p_put_file_chunk(tagWorkItem* item) {
  dftp_trace_scope trace(u"p_put_file_chunk");
  RecursiveMutexLock exchange(exchangeLock_);
  const std::u16string path = trim_device_path(item->path1);
  if (path.empty() || !is_valid_device_file_name(path) || !item->bytes || item->bytes->Length() == 0) {
    DebugLog(1, "[device_file_access_impl::p_put_file_chunk] invalid input parameters. Dest: %S", item->path1.c_str());
    return DFA_INVALID_ARGUMENT;
  }
  // Rewinds first, so the chunk is the entire stream wherever the caller left its position.
  item->bytes->Seek(0, 0);
  const auto n = static_cast<uint64_t>(item->bytes->Length());
  char length[128];
  char range[128];
  std::snprintf(length, sizeof length, "%s: %d", "Content-length", static_cast<int32_t>(n));
  // The end of the range is inclusive, hence the minus one: offset 4096 with 1000 bytes gives
  // "Range:bytes=4096-5095" beside "Content-length: 1000".
  std::snprintf(range, sizeof range, "%s:bytes=%llu-%llu", "Range", static_cast<unsigned long long>(item->offset),
                static_cast<unsigned long long>(item->offset + n - 1));
  const std::string request = "PUT " + encode_dftp_path(item->path1) + " DFTP/" + _version() + "\r\n" + length +
                              "\r\n" + range + "\r\n";
  bool drained = false;
  uint64_t started;
  uint64_t handedOver;
  {
    // Header and chunk go out under one hold of the send lock, as in _put_whole, so another sender
    // can't put bytes between them.
    RecursiveMutexLock send(sendLock_);
    uint32_t rc = _send_command(request);
    if (rc != 0) {
      DebugLog(1, "[device_file_access_impl::p_put_file_chunk] _send_command failed: %X", rc);
      disconnect();
      return rc;
    }
    started = NowMs();
    rc = _send_chunk(item->bytes, &drained);
    if (rc != 0) {
      DebugLog(1, "[device_file_access_impl::p_put_file_chunk] _send_stream failed: %X", rc);
      disconnect();
      return rc;
    }
    handedOver = NowMs();
  }
  const uint32_t timeout =
      dftp_upload_reply_timeout(n, (handedOver - started) / 1000, drained, timeouts_.reply_minimum);
  device_file_response response;
  const uint32_t rc = _await_answer("p_put_file_chunk", timeout, &response);
  if (rc != 0) return rc;
  LogRate("p_put_file_chunk", n, NowMs() - started);
  if (response.content_length != 0) {
    DebugLog(1, "[device_file_access_impl::p_put_file_chunk] Bad response. length: %d", response.content_length);
    disconnect();
    return DFA_PROTOCOL_ERROR;
  }
  return DFA_OK;
}

uint32_t device_file_access_impl::_put_file_stream(tagWorkItem* item) {
  dftp_trace_scope trace(u"_put_file_stream");
  RecursiveMutexLock exchange(exchangeLock_);
  // This downcast has no run-time check. It holds because put_file_stream, which fills in this
  // opcode, accepts only the buffered stream type.
  auto* stream = static_cast<device_wfstream_impl*>(item->write_stream);
  if (!is_valid_device_file_name(item->path1) || !stream) {
    DebugLog(1, "[device_file_access_impl::_put_file_stream] invalid input parameters. Dest: %S", item->path1.c_str());
    return DFA_INVALID_ARGUMENT;
  }
  const uint64_t size = stream->length();
  const uint32_t rc = _check_root("_put_file_stream", item->path1, size);
  if (rc != 0) return rc;
  // The stream's buffer goes out as one PUT, so the commit replaces the file with the full buffer
  // and not just with the parts last written.
  return _put_whole("_put_file_stream", item->path1, size,
                    [&](bool* drained) { return _send_stream2(drained, stream, item->progress); });
}

// ---- public slots ----------------------------------------------------------------

uint32_t device_file_access_impl::put_file_stream(const std::u16string& devicePath, device_wfstream_impl* stream,
                                                  device_file_progress* progress) {
  // The item lives in this stack frame, so _queue must be finished with it before it returns. The
  // public calls that queue an item all depend on this.
  tagWorkItem item;
  item.opcode = OP_PUT_FILE_STREAM;
  item.path1 = devicePath;
  item.write_stream = stream;
  item.progress = progress;
  return _queue(&item);
}

// Hands out one of two stream kinds. The buffered one is chosen at level 1, or for a store path
// when contentStore_ is set; otherwise writes go through as ranged chunks. The new stream starts
// with one reference, which passes to the caller. On failure *stream stays null.
uint32_t device_file_access_impl::put_file(const WCHAR* devicePath, bool truncate, device_wfstream** stream) {
  dftp_trace_scope trace(u"put_file [stream]");
  if (!stream) return DFA_INVALID_ARGUMENT;
  *stream = nullptr;
  const std::u16string path = Path(devicePath);
  uint64_t existing = 0;
  if (truncate) {
    delete_file(path.c_str());
  } else {
    device_file_object entry;
    if (get_file_stat(path.c_str(), &entry) == DFA_OK) existing = entry.size;
  }
  if (level_ == 1 || (dftp_is_store_path(path) && contentStore_)) {
    auto* made = new (std::nothrow) device_wfstream_impl(path, this);
    if (!made) return DFA_OUT_OF_MEMORY;
    // A buffered stream is committed whole, so without truncate the old content has to be in the
    // buffer first, or the commit would lose it.
    if (!truncate && existing != 0) {
      device_rfstream* reader = nullptr;
      uint32_t rc = get_file(path.c_str(), &reader);
      if (rc != 0) {
        made->Release();
        return rc;
      }
      uint8_t piece[kCopyPiece];
      // Asks for no more than what is left: 12,000 existing bytes are requested as 5000, 5000 and
      // 2000. A short read is fine, since only the bytes received are counted.
      for (uint64_t copied = 0; copied < existing;) {
        uint32_t got = 0;
        rc = reader->read(piece, static_cast<uint32_t>(std::min<uint64_t>(kCopyPiece, existing - copied)), &got);
        // A read that brings nothing would never end the copy.
        if (rc == 0 && got == 0) rc = DFA_CONNECTION_FAILED;
        if (rc == 0) rc = made->write(piece, got);
        if (rc != 0) {
          reader->Release();
          made->Release();
          return rc;
        }
        copied += got;
      }
      // The copy leaves the position at the end. Rewinding makes the caller start at 0, as it does
      // with the write-through stream.
      made->seek(0, 0);
      reader->Release();
    }
    *stream = made;
    return DFA_OK;
  }
  DebugLog(1, "[device_file_access_impl::put_file] Using write extended stream");
  // The existing size becomes the stream's starting length. No content is copied, because ranged
  // writes leave the other bytes of the device file alone.
  auto* made = new (std::nothrow) device_wfstream_impl_ex(this, path, existing);
  if (!made) return DFA_OUT_OF_MEMORY;
  *stream = made;
  return DFA_OK;
}
