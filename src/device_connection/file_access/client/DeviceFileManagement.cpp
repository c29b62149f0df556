// Moving, copying and deleting device files and making directories: one
// request each and a bodiless answer.

#include "device_connection/file_access/client/DeviceFileAccessImpl.h"
#include "device_connection/file_access/dftp/DftpPath.h"
#include "device_connection/file_access/dftp/DftpTrace.h"
#include "logging/debuglog/DebugLog.h"

// Common end of move, copy, directory creation and deletion. The callers hold the exchange lock
// around it. Success is an answer without a body; one that announces a body is a protocol error,
// and the connection is dropped with the body unread.
uint32_t device_file_access_impl::_bodiless_exchange(const char* routine, const std::string& request,
                                                     uint32_t timeoutMs) {
  device_file_response response;
  const uint32_t rc = _exchange(routine, request, timeoutMs, &response);
  if (rc != 0) return rc;
  if (response.content_length != 0) {
    DebugLog(1, "[device_file_access_impl::%s] Invalid response length: %X", routine, response.content_length);
    disconnect();
    return DFA_PROTOCOL_ERROR;
  }
  return DFA_OK;
}

// Move and copy differ only in the verb and in the names used for tracing and logging.
uint32_t device_file_access_impl::p_move_or_copy(tagWorkItem* item, bool move) {
  const char* routine = move ? "p_move_file" : "p_copy_file";
  dftp_trace_scope trace(move ? u"p_move_file" : u"p_copy_file");
  RecursiveMutexLock exchange(exchangeLock_);
  if (!is_valid_device_file_name(item->path1) || !is_valid_device_file_name(item->path2)) {
    DebugLog(1, "[device_file_access_impl::%s] invalid input parameters. Src: %S Dest: %S", routine,
             item->path1.c_str(), item->path2.c_str());
    return DFA_INVALID_ARGUMENT;
  }
  // The request line names the destination and a header names the source. Moving "/a" to "/b" puts
  // "/b" after MOVE and "/a" after Original-filename, so swapping path1 and path2 would reverse
  // the operation.
  const std::string request = std::string(move ? "MOVE " : "COPY ") + encode_dftp_path(item->path2) + " DFTP/" +
                              _version() + "\r\nOriginal-filename: " + encode_dftp_path(item->path1) + "\r\n";
  // The device may take minutes: only the link's end stops the wait.
  return _bodiless_exchange(routine, request, 0xFFFFFFFFu);
}

uint32_t device_file_access_impl::p_create_directory(tagWorkItem* item) {
  dftp_trace_scope trace(u"p_create_directory");
  RecursiveMutexLock exchange(exchangeLock_);
  if (!is_valid_device_file_name(item->path1)) {
    DebugLog(1, "[device_file_access_impl::p_create_directory] invalid input parameters. Src: %S",
             item->path1.c_str());
    return DFA_INVALID_ARGUMENT;
  }
  std::u16string path = item->path1;
  // The directory name goes out with a closing slash whether or not the caller gave one: "/a" and
  // "/a/" both become "/a/".
  if (path.back() != u'/') path += u'/';
  const std::string request = "MKDIR " + encode_dftp_path(path) + " DFTP/" + _version() + "\r\n";
  return _bodiless_exchange("p_create_directory", request, timeouts_.answer);
}

// Sends the path as given, without adding a slash as directory creation does. Unlike move and
// copy, the wait is bounded by the ordinary answer timeout.
uint32_t device_file_access_impl::p_delete_file(tagWorkItem* item) {
  dftp_trace_scope trace(u"p_delete_file");
  RecursiveMutexLock exchange(exchangeLock_);
  if (!is_valid_device_file_name(item->path1)) {
    DebugLog(1, "[device_file_access_impl::p_delete_file] invalid input parameters. Src: %S", item->path1.c_str());
    return DFA_INVALID_ARGUMENT;
  }
  const std::string request = "DELETE " + encode_dftp_path(item->path1) + " DFTP/" + _version() + "\r\n";
  return _bodiless_exchange("p_delete_file", request, timeouts_.answer);
}
