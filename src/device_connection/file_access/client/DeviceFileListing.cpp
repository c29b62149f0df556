// Listing, status, attributes and the encryption query.

#include <cstdio>
#include <new>

#include "device_connection/file_access/client/DeviceFileAccessImpl.h"
#include "device_connection/file_access/client/DeviceFileObjectList.h"
#include "device_connection/file_access/dftp/DftpPath.h"
#include "device_connection/file_access/dftp/DftpTrace.h"
#include "logging/debuglog/DebugLog.h"

namespace {

// Up to and including the last "/" that is not the final character (a "/"
// in the first position counts even then); "/" without one.
std::u16string ParentDirectory(const std::u16string& path) {
  // The search starts at the last character but one, so a closing slash is skipped: "/a/b" and
  // "/a/b/" both give "/a/". The size test keeps size() - 2 from wrapping for empty and
  // one-character paths.
  size_t slash = path.size() >= 2 ? path.find_last_of(u'/', path.size() - 2) : std::u16string::npos;
  // Covers the path "/" itself, which is too short for the search above; its parent is "/" again.
  if (slash == std::u16string::npos && !path.empty() && path[0] == u'/') slash = 0;
  return slash == std::u16string::npos ? u"/" : path.substr(0, slash + 1);
}

}  // namespace

// Wraps the entries of _list_directory() in a list object. It takes no lock of its own, as the
// exchange is over before the list is built. The list's first reference passes to the caller, and
// the output pointer is written only on success.
uint32_t device_file_access_impl::p_list_directory(tagWorkItem* item) {
  dftp_trace_scope trace(u"p_list_directory");
  std::vector<device_file_object> entries;
  const uint32_t rc = _list_directory(item->path1, &entries);
  if (rc != 0) {
    DebugLog(1, "[device_file_access_impl::p_list_directory] _list_directory failed: %X", rc);
    return rc;
  }
  auto* list = new (std::nothrow) device_file_object_list_impl(std::move(entries));
  if (!list) {
    DebugLog(1, "[device_file_access_impl::p_list_directory] Error allocating device_file_object_list_impl");
    return DFA_OUT_OF_MEMORY;
  }
  *item->list = list;
  return DFA_OK;
}

// Sends LIST, reads the XML answer and parses it into entries. The lock spans request and body so
// that the two stay together on the link.
uint32_t device_file_access_impl::_list_directory(const std::u16string& path,
                                                  std::vector<device_file_object>* entries) {
  dftp_trace_scope trace(u"_list_directory");
  RecursiveMutexLock exchange(exchangeLock_);
  DebugLog(1, "[device_file_access_impl::_list_directory] %S", path.c_str());
  const std::string request = "LIST " + encode_dftp_path(path) + " DFTP/" + _version() + "\r\n";
  device_file_response response;
  uint32_t rc = _exchange("_list_directory", request, timeouts_.list, &response);
  if (rc != 0) return rc;
  std::string body;
  rc = _read_xml_body("_list_directory", response, &body);
  if (rc != 0) return rc;
  std::u16string base = trim_device_path(path);
  // The parser needs a directory to place the entries in, so a path that trims to nothing counts
  // as the root.
  if (base.empty()) base = u"/";
  if (!parse_listing_body(body, entries, base, false)) {
    DebugLog(1, "[device_file_access_impl::_list_directory] Error parsing XML response.");
    // An answer that cannot be parsed leaves doubt about the state of the link, so the connection
    // is given up and not reused.
    disconnect();
    return DFA_PROTOCOL_ERROR;
  }
  return DFA_OK;
}

// Asks for the status of one path. Besides direct callers, the ranged download and the stream form
// of get_file() rely on it for existence and size.
uint32_t device_file_access_impl::p_get_file_stat(tagWorkItem* item) {
  dftp_trace_scope trace(u"p_get_file_stat");
  RecursiveMutexLock exchange(exchangeLock_);
  const std::string request = "STAT " + encode_dftp_path(item->path1) + " DFTP/" + _version() + "\r\n";
  // The answer describes a single entry, so the directory it belongs to is derived from the
  // requested path: for "/a/b" it is "/a/".
  const std::u16string parent = ParentDirectory(item->path1);
  device_file_response response;
  uint32_t rc = _exchange("p_get_file_stat", request, timeouts_.answer, &response);
  if (rc != 0) return rc;
  std::string body;
  rc = _read_xml_body("p_get_file_stat", response, &body);
  if (rc != 0) return rc;
  std::vector<device_file_object> entries;
  // The body is wrapped in a list element so that the parser used for listings can read it.
  // Exactly one entry must come out; none or several count as a protocol error, which also keeps
  // front() below valid.
  if (!parse_listing_body("<list>" + body + "</list>", &entries, parent, true) || entries.size() != 1) {
    DebugLog(1, "[device_file_access_impl::p_get_file_stat] Error parsing XML response.");
    disconnect();
    return DFA_PROTOCOL_ERROR;
  }
  *item->entry = entries.front();
  return DFA_OK;
}

// Sends the read-only and hidden attributes as an UPDATE request followed by a small XML body.
// Both are sent on every call, so flags must hold the complete wanted state: a value of 0 makes
// the file writable and visible.
uint32_t device_file_access_impl::p_set_file_attribute(tagWorkItem* item) {
  dftp_trace_scope trace(u"p_set_file_attribute");
  RecursiveMutexLock exchange(exchangeLock_);
  char body[256];
  // The returned length goes into Content-length, so it must match what is sent. The longest text,
  // with "false" twice, has 43 characters and cannot be cut by the 256 byte buffer. Read-only is
  // inverted on the way: the flag set gives canWrite="false".
  const int length = std::snprintf(body, sizeof body, "<attrib canWrite=\"%s\" isHidden=\"%s\"/>",
                                   (item->flags & DFO_READ_ONLY) ? "false" : "true",
                                   (item->flags & DFO_HIDDEN) ? "true" : "false");
  const std::string request = "UPDATE " + encode_dftp_path(item->path1) + " DFTP/" + _version() +
                              "\r\nAction-type: SET_ATTRIBUTE\r\nContent-type: text/xml\r\nContent-length: " +
                              std::to_string(length) + "\r\n";
  {
    // No notification answer may come between the request and its body.
    RecursiveMutexLock send(sendLock_);
    uint32_t rc = _send_command(request);
    if (rc != 0) {
      DebugLog(1, "[device_file_access_impl::p_set_file_attribute] _send_command failed: %X", rc);
      return rc;
    }
    ByteStream bytes(body, length);
    bool drained = false;
    rc = _send_chunk(&bytes, &drained);
    if (rc != 0) {
      DebugLog(1, "[device_file_access_impl::p_set_file_attribute] _send_attrib failed: %X", rc);
      return rc;
    }
  }
  device_file_response response;
  // The send lock is free again by now, so notification answers can go out during the wait, while
  // the exchange lock still keeps other requests back.
  const uint32_t rc = _await_answer("p_set_file_attribute", timeouts_.answer, &response);
  if (rc != 0) return rc;
  // Nothing in the body is used, but it has to leave the link before the next answer can be read.
  if (response.content_length != 0 && !_drain_body("p_set_file_attribute", response.content_length))
    return DFA_PROTOCOL_ERROR;
  return DFA_OK;
}

// Asks for the encryption mode of the device; the request carries no path. The results go straight
// through the caller's two pointers, which get_encryption_state() has checked for null.
uint32_t device_file_access_impl::p_get_encryption_state(tagWorkItem* item) {
  dftp_trace_scope trace(u"p_get_encryption_state");
  RecursiveMutexLock exchange(exchangeLock_);
  const std::string request = "GETENCMODE DFTP/" + _version() + "\r\n";
  device_file_response response;
  uint32_t rc = _exchange("p_get_encryption_state", request, timeouts_.answer, &response);
  if (rc != 0) return rc;
  std::string body;
  rc = _read_xml_body("p_get_encryption_state", response, &body);
  if (rc != 0) return rc;
  if (!parse_encryption_body(body, item->encrypted, item->media)) {
    DebugLog(1, "[device_file_access_impl::p_get_encryption_state] Error parsing XML response.");
    disconnect();
    return DFA_PROTOCOL_ERROR;
  }
  return DFA_OK;
}
