/*
 * Implements a WinINet-style HTTP client on libcurl. A session hands its agent and number to a
 * connection, which hands them to its requests along with a shared curl handle, so each can be
 * closed on its own. A send runs the whole transfer and leaves status, Location and body in the
 * request, from which the query and read calls are served. A 401 or 407 counts as a successful
 * send: InternetErrorDlg puts credentials on the request, and the caller sends it again. URL
 * splitting and the transfer settings need no handle from this chain.
 */
#include "platform/http/Internet.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/LastError.h"

namespace {

enum class Kind { Session, Connection, Request };

// The common head of the three handle types. A handle is the object's address as an untyped
// pointer, so kind tells As which type it may cast to, and the virtual destructor lets
// InternetCloseHandle delete through this base.
struct InternetHandle {
  explicit InternetHandle(Kind k) : kind(k) {}
  virtual ~InternetHandle() = default;
  Kind kind;
};

// Counting from 1 keeps 0, the default owner in KeptCredentials, out of use. Unlike an address, a
// number does not come back after a session closes, so a new session cannot own an old one's
// credentials.
std::atomic<uint64_t> g_nextSession{1};

struct Session : InternetHandle {
  Session() : InternetHandle(Kind::Session) {}
  // Credentials kept for hosts on this session's behalf end with it.
  ~Session() override { platform::ForgetHostCredentials(id); }
  std::string agent;
  uint64_t id = g_nextSession.fetch_add(1);
};

// The curl handle of one connection: its requests take turns on it, so
// they reuse the TCP and TLS connection it keeps open.
struct Transport {
  Transport() : curl(curl_easy_init()) {}
  ~Transport() {
    if (curl) curl_easy_cleanup(curl);
  }
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;
  std::mutex lock;
  CURL* curl;
};

struct Connection : InternetHandle {
  Connection() : InternetHandle(Kind::Connection) {}
  std::string agent;
  std::string host;
  WORD port = 0;
  uint64_t session = 0;
  // Shared with the requests opened on this connection, so closing the connection first leaves the
  // curl handle alive until the last of them is closed.
  std::shared_ptr<Transport> transport = std::make_shared<Transport>();
};

void Wipe(std::string& text) { std::fill(text.begin(), text.end(), '\0'); }

struct Header {
  std::string name;
  std::string value;
};

struct Request : InternetHandle {
  Request() : InternetHandle(Kind::Request) {}
  ~Request() override {
    // Credentials do not outlive the request.
    Wipe(proxyPassword);
    Wipe(serverPassword);
  }
  std::string agent;
  std::string host;
  std::string url;
  std::string verb;
  std::string referrer;
  uint64_t session = 0;
  std::shared_ptr<Transport> transport;
  std::vector<Header> headers;
  std::string proxyUser;
  std::string proxyPassword;
  std::string serverUser;
  std::string serverPassword;
  // Holds only while answered is true: a failed send leaves the previous number here.
  long status = 0;
  bool answered = false;
  std::string location;
  std::string body;
  // Bytes of body already handed out, never more than body.size(); the unsigned subtractions in
  // the read calls rely on this.
  size_t readOffset = 0;
  bool tooLarge = false;
};

std::mutex g_settingsLock;
std::string g_caFile;
long g_lowSpeedBytes = 1;
long g_lowSpeedSeconds = 60;

// curl_global_init has to run before other libcurl calls, and call_once makes concurrent first
// callers wait for it. InternetOpenA covers connections and requests, which need a session first;
// CrackUrl needs no session and calls this itself.
void EnsureCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Null gives ERROR_INVALID_HANDLE, a handle of another kind ERROR_INTERNET_INCORRECT_HANDLE_TYPE.
// The kind is read from the object itself, so the handle must not have been closed yet.
template <typename T>
T* As(HINTERNET handle, Kind kind) {
  auto* h = static_cast<InternetHandle*>(handle);
  if (!h || h->kind != kind) {
    win::SetLastError(h ? win::ERROR_INTERNET_INCORRECT_HANDLE_TYPE : win::ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return static_cast<T*>(h);
}

bool SameName(const std::string& a, const std::string& b) {
  // The size test comes first because this form of std::equal reads as many characters of b as a
  // has. The casts keep characters above 0x7F from reaching tolower as negative values.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string Trim(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return {};
  size_t end = text.find_last_not_of(" \t\r\n");
  return text.substr(begin, end - begin + 1);
}

// Splits a header block at CRLF and drops empty lines; a length of -1 means terminated text. In
// "A: 1\r\n\r\nB: 2" the first line ends at 4, the search goes on at 6, finds an empty line there
// and then takes "B: 2" from 8 to the end at 12.
std::vector<std::string> HeaderLines(const char* headers, DWORD length) {
  std::vector<std::string> lines;
  if (!headers) return lines;
  std::string all = length == static_cast<DWORD>(-1) ? std::string(headers) : std::string(headers, length);
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find("\r\n", start);
    if (end == std::string::npos) end = all.size();
    if (end > start) lines.push_back(all.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// libcurl's write callback: returning fewer bytes than were passed in makes the transfer fail. The
// total is tested before the append, so body stays within kMaxReplyBytes, and tooLarge tells
// HttpSendRequestA why the transfer ended.
size_t KeepBody(char* data, size_t size, size_t count, void* context) {
  auto* request = static_cast<Request*>(context);
  size_t bytes = size * count;
  if (request->body.size() + bytes > platform::kMaxReplyBytes) {
    request->tooLarge = true;
    return 0;
  }
  request->body.append(data, bytes);
  return bytes;
}

// libcurl passes one header line per call, line end included, and aborts the transfer unless the
// same byte count comes back. "Location: /next\r\n" is matched on its first 9 characters and
// stored as "/next".
size_t ReadHeader(char* data, size_t size, size_t count, void* context) {
  auto* request = static_cast<Request*>(context);
  size_t bytes = size * count;
  std::string line(data, bytes);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new answer (after a 100 Continue or a proxy's CONNECT) starts over.
    request->location.clear();
  } else if (line.size() > 9 && SameName(line.substr(0, 9), "Location:")) {
    request->location = Trim(line.substr(9));
  }
  return bytes;
}

// A stalled transfer arrives as CURLE_OPERATION_TIMEDOUT, just like a connect that took too long.
// Codes not listed, a refused connection among them, fall to the default.
DWORD ErrorOfCurl(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return win::ERROR_INTERNET_NAME_NOT_RESOLVED;
    case CURLE_OPERATION_TIMEDOUT:
      return win::ERROR_INTERNET_TIMEOUT;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
      return win::ERROR_INTERNET_SEC_CERT_ERRORS;
    case CURLE_URL_MALFORMAT:
      return win::ERROR_INTERNET_INVALID_URL;
    default:
      return win::ERROR_INTERNET_CANNOT_CONNECT;
  }
}

}  // namespace

namespace platform {

// Takes a curl easy handle. curl_easy_reset drops these options, so they must be applied again
// after a reset, as HttpSendRequestA does. The settings are copied under the lock, so the two
// speed values belong together; a change reaches the next call, not a running transfer.
void ApplyTransferLimits(void* handle) {
  CURL* curl = static_cast<CURL*>(handle);
  std::string caFile;
  long bytes, seconds;
  {
    std::lock_guard<std::mutex> guard(g_settingsLock);
    caFile = g_caFile;
    bytes = g_lowSpeedBytes;
    seconds = g_lowSpeedSeconds;
  }
  // The two checks differ: the first wants a certificate chain that ends at a known authority, the
  // second a certificate issued for the host being contacted.
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
  // Without this, libcurl may use signals to time out name lookups, which does not work in a
  // program with several threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
  // A large reply on a slow link may take long; a stalled one may not.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, bytes);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, seconds);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
}

}  // namespace platform

namespace win {

HINTERNET InternetOpenA(const char* agent, DWORD, const char*, const char*, DWORD) {
  EnsureCurl();
  auto* session = new Session;
  session->agent = agent ? agent : "";
  return session;
}

// Does not touch the network; the first send opens the TCP connection. Agent and session number
// are copied, so the connection does not need the session object afterwards.
HINTERNET InternetConnectA(HINTERNET sessionHandle, const char* host, WORD port, const char*, const char*,
                           DWORD service, DWORD, uintptr_t) {
  auto* session = As<Session>(sessionHandle, Kind::Session);
  if (!session) return nullptr;
  if (!host || !*host || service != INTERNET_SERVICE_HTTP) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* connection = new Connection;
  if (!connection->transport->curl) {
    delete connection;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  connection->agent = session->agent;
  connection->host = host;
  connection->port = port;
  connection->session = session->id;
  return connection;
}

HINTERNET HttpOpenRequestA(HINTERNET connectionHandle, const char* verb, const char* objectName, const char*,
                           const char* referrer, const char**, DWORD flags, uintptr_t) {
  auto* connection = As<Connection>(connectionHandle, Kind::Connection);
  if (!connection) return nullptr;
  auto* request = new Request;
  request->agent = connection->agent;
  request->host = connection->host;
  request->session = connection->session;
  request->transport = connection->transport;
  request->verb = (verb && *verb) ? verb : "GET";
  request->referrer = referrer ? referrer : "";
  std::string path = (objectName && *objectName) ? objectName : "/";
  if (path[0] != '/') path = "/" + path;
  bool secure = (flags & INTERNET_FLAG_SECURE) != 0;
  std::string host = connection->host;
  if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
  request->url = std::string(secure ? "https://" : "http://") + host + ":" + std::to_string(connection->port) + path;
  return request;
}

// Applies the lines in order and stops at the first that fails; the lines before it stay applied.
// The name ends at the first colon, so "X: a:b" has the value "a:b", and a line without a name is
// refused.
BOOL HttpAddRequestHeadersA(HINTERNET requestHandle, const char* headers, DWORD headersLength, DWORD modifiers) {
  auto* request = As<Request>(requestHandle, Kind::Request);
  if (!request) return FALSE;
  std::vector<std::string> lines = HeaderLines(headers, headersLength);
  if (lines.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  for (const std::string& line : lines) {
    size_t colon = line.find(':');
    if (colon == 0 || colon == std::string::npos) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    Header header{Trim(line.substr(0, colon)), Trim(line.substr(colon + 1))};
    auto existing = std::find_if(request->headers.begin(), request->headers.end(),
                                 [&](const Header& h) { return SameName(h.name, header.name); });
    bool present = existing != request->headers.end();
    // Replacing with an empty value deletes the header. When the header is missing, REPLACE alone
    // fails, REPLACE with ADD appends it, and an empty value then changes nothing but still
    // succeeds.
    if (modifiers & HTTP_ADDREQ_FLAG_REPLACE) {
      if (present) {
        if (header.value.empty())
          request->headers.erase(existing);
        else
          existing->value = header.value;
      } else if ((modifiers & HTTP_ADDREQ_FLAG_ADD) && !header.value.empty()) {
        request->headers.push_back(header);
      } else if (!(modifiers & HTTP_ADDREQ_FLAG_ADD)) {
        SetLastError(ERROR_HTTP_HEADER_NOT_FOUND);
        return FALSE;
      }
    } else if ((modifiers & HTTP_ADDREQ_FLAG_ADD_IF_NEW) && present) {
      SetLastError(ERROR_HTTP_HEADER_ALREADY_EXISTS);
      return FALSE;
    } else {
      // Also reached when the name is present and ADD_IF_NEW is not set, so the same header can
      // stand in the list twice.
      request->headers.push_back(header);
    }
  }
  return TRUE;
}

BOOL HttpSendRequestA(HINTERNET requestHandle, const char* headers, DWORD headersLength, const void* optional,
                      DWORD optionalLength) {
  auto* request = As<Request>(requestHandle, Kind::Request);
  if (!request) return FALSE;
  // Held for the whole transfer, since a curl handle must not be used by two threads at once;
  // another request of the same connection waits here.
  std::lock_guard<std::mutex> guard(request->transport->lock);
  CURL* curl = request->transport->curl;
  // Keeps the open connection, forgets the previous request's options.
  curl_easy_reset(curl);
  platform::ApplyTransferLimits(curl);
  curl_easy_setopt(curl, CURLOPT_URL, request->url.c_str());
  curl_easy_setopt(curl, CURLOPT_USERAGENT, request->agent.c_str());
  // Redirects are left to the caller, who can read the target with HTTP_QUERY_LOCATION.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, KeepBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, request);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, ReadHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, request);
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request->verb.c_str());
  // CURLOPT_CUSTOMREQUEST changes only the method word; without NOBODY libcurl would wait for the
  // body that a HEAD reply announces but does not carry.
  if (request->verb == "HEAD") curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  if (!request->referrer.empty()) curl_easy_setopt(curl, CURLOPT_REFERER, request->referrer.c_str());
  if (optional && optionalLength) {
    // libcurl keeps only the pointer, so the caller's data must stay in place until this function
    // returns. The verb set above replaces the POST that this option implies.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, optional);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(optionalLength));
  }
  if (!request->proxyUser.empty()) {
    curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, request->proxyUser.c_str());
    curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, request->proxyPassword.c_str());
    curl_easy_setopt(curl, CURLOPT_PROXYAUTH, CURLAUTH_ANY);
  }
  if (!request->serverUser.empty()) {
    curl_easy_setopt(curl, CURLOPT_USERNAME, request->serverUser.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, request->serverPassword.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPAUTH, CURLAUTH_ANY);
  }
  // The empty "Expect:" stops libcurl from announcing larger bodies with "Expect: 100-continue"
  // and waiting for an interim reply. Headers given to this call follow the stored ones and are
  // not kept for a later send.
  curl_slist* list = curl_slist_append(nullptr, "Expect:");
  for (const Header& header : request->headers)
    list = curl_slist_append(list, (header.name + ": " + header.value).c_str());
  for (const std::string& line : HeaderLines(headers, headersLength)) list = curl_slist_append(list, line.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  // A retry uses the same request, and KeepBody appends, so what is left of the refused answer has
  // to go first.
  request->body.clear();
  request->readOffset = 0;
  request->location.clear();
  request->tooLarge = false;
  CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  if (rc == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  long proxyStatus = 0;
  curl_easy_getinfo(curl, CURLINFO_HTTP_CONNECTCODE, &proxyStatus);
  // The curl handle outlives the list, so it has to let go of the pointer before the list is
  // freed.
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_slist_free_all(list);
  if (rc != CURLE_OK && proxyStatus == static_cast<long>(HTTP_STATUS_PROXY_AUTH_REQ)) {
    // A refused tunnel through the proxy answers like a plain 407.
    rc = CURLE_OK;
    status = proxyStatus;
    request->body.clear();
  }
  if (rc != CURLE_OK) {
    request->answered = false;
    request->body.clear();
    request->body.shrink_to_fit();
    // For an oversized reply libcurl reports just a write error, which ErrorOfCurl would turn into
    // a failure to connect.
    SetLastError(request->tooLarge ? ERROR_INTERNET_CONNECTION_ABORTED : ErrorOfCurl(rc));
    return FALSE;
  }
  request->status = status;
  request->answered = true;
  return TRUE;
}

// The low 16 bits of infoLevel choose the item, the rest are flags. As text, status 404 needs a
// length of 4: a smaller one fails and is set to 4, while success sets 3, without the terminator.
// A null buffer with length 0 therefore asks for the size.
BOOL HttpQueryInfoA(HINTERNET requestHandle, DWORD infoLevel, void* buffer, DWORD* bufferLength, DWORD*) {
  auto* request = As<Request>(requestHandle, Kind::Request);
  if (!request) return FALSE;
  DWORD level = infoLevel & 0xFFFF;
  bool known = level == HTTP_QUERY_STATUS_CODE || (level == HTTP_QUERY_LOCATION && !request->location.empty());
  if (!known || !request->answered) {
    SetLastError(ERROR_HTTP_HEADER_NOT_FOUND);
    return FALSE;
  }
  if (!bufferLength || (!buffer && *bufferLength)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (level == HTTP_QUERY_STATUS_CODE && (infoLevel & HTTP_QUERY_FLAG_NUMBER)) {
    if (*bufferLength < sizeof(DWORD)) {
      *bufferLength = sizeof(DWORD);
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return FALSE;
    }
    DWORD value = static_cast<DWORD>(request->status);
    std::memcpy(buffer, &value, sizeof value);
    *bufferLength = sizeof value;
    return TRUE;
  }
  std::string text = level == HTTP_QUERY_LOCATION ? request->location : std::to_string(request->status);
  if (*bufferLength < text.size() + 1) {
    *bufferLength = static_cast<DWORD>(text.size() + 1);
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  *bufferLength = static_cast<DWORD>(text.size());
  return TRUE;
}

// The body is already in memory, so this does not wait. It reports at most 65536 bytes even when
// more are left; 0 means that nothing is left to read.
BOOL InternetQueryDataAvailable(HINTERNET requestHandle, DWORD* available, DWORD, uintptr_t) {
  auto* request = As<Request>(requestHandle, Kind::Request);
  if (!request) return FALSE;
  if (!available) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  size_t left = request->body.size() - request->readOffset;
  *available = static_cast<DWORD>(std::min<size_t>(left, 64 * 1024));
  return TRUE;
}

BOOL InternetReadFile(HINTERNET requestHandle, void* buffer, DWORD toRead, DWORD* read) {
  auto* request = As<Request>(requestHandle, Kind::Request);
  if (!request) return FALSE;
  if (!read || (!buffer && toRead)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  size_t count = std::min<size_t>(toRead, request->body.size() - request->readOffset);
  if (count) std::memcpy(buffer, request->body.data() + request->readOffset, count);
  request->readOffset += count;
  *read = static_cast<DWORD>(count);
  // Frees the memory once the last byte is handed out. Offset and size both become 0, so the next
  // read succeeds with a count of 0, which marks the end: 10 bytes read 4 at a time give 4, 4, 2
  // and 0.
  if (request->readOffset == request->body.size() && !request->body.empty()) {
    request->body.clear();
    request->body.shrink_to_fit();
    request->readOffset = 0;
  }
  return TRUE;
}

// Returns its result directly. ERROR_INTERNET_FORCE_RETRY asks the caller to send the same request
// again, now with credentials; ERROR_SUCCESS means nobody was asked and the reply stands as it is.
// Anything but an answered 401 is taken as the proxy asking.
DWORD InternetErrorDlg(void* window, HINTERNET requestHandle, DWORD, DWORD, void**) {
  auto* request = As<Request>(requestHandle, Kind::Request);
  if (!request) return ERROR_INVALID_HANDLE;
  platform::CredentialPrompt prompt;
  prompt.ownerWindow = window;
  if (request->answered && request->status == static_cast<long>(HTTP_STATUS_DENIED)) {
    prompt.kind = platform::CredentialKind::Server;
    prompt.host = request->host;
  } else {
    prompt.kind = platform::CredentialKind::Proxy;
    // libcurl reads these variables itself to find the proxy, as HttpSendRequestA sets none on the
    // handle.
    const char* proxy = std::getenv(request->url.rfind("https:", 0) == 0 ? "https_proxy" : "http_proxy");
    prompt.host = proxy ? proxy : "";
  }
  std::string user, password;
  platform::PromptAnswer answer = platform::PromptForCredentials(prompt, user, password);
  if (answer == platform::PromptAnswer::NoPrompt) return ERROR_SUCCESS;
  if (answer != platform::PromptAnswer::Credentials) return ERROR_CANCELLED;
  if (prompt.kind == platform::CredentialKind::Server) {
    request->serverUser = user;
    // A shorter new password would overwrite only the start of the old one, so the old text is
    // cleared before the assignment.
    Wipe(request->serverPassword);
    request->serverPassword = password;
    platform::KeepHostCredentials(request->host, user, password, request->session);
  } else {
    request->proxyUser = user;
    Wipe(request->proxyPassword);
    request->proxyPassword = password;
  }
  Wipe(password);
  return ERROR_INTERNET_FORCE_RETRY;
}

BOOL InternetCloseHandle(HINTERNET handle) {
  auto* h = static_cast<InternetHandle*>(handle);
  if (!h) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Runs the destructor of the real type: a session forgets the credentials kept for it, and a
  // connection or request gives up its share of the curl handle.
  delete h;
  return TRUE;
}

namespace {

// Fills one part as InternetCrackUrlW does: into the caller's buffer, or
// as a pointer into the URL, searched from `from` on.
bool PutPart(const WCHAR* url, size_t urlLength, size_t& from, const std::string& part, WCHAR*& pointer,
             DWORD& length) {
  // Length 0 on entry means that the caller does not want this part.
  if (length == 0) return true;
  std::u16string wide(part.begin(), part.end());
  if (!pointer) {
    std::u16string_view text(url, urlLength);
    size_t at = wide.empty() ? std::u16string::npos : text.find(wide, from);
    if (at != std::u16string::npos) from = at + wide.size();
    pointer = at == std::u16string::npos ? nullptr : const_cast<WCHAR*>(url) + at;
    length = pointer ? static_cast<DWORD>(wide.size()) : 0;
    return true;
  }
  // The terminator needs room too: "http" wants a length of 5, which is what a shorter buffer gets
  // back, while success reports 4.
  if (length < wide.size() + 1) {
    length = static_cast<DWORD>(wide.size() + 1);
    return false;
  }
  std::copy(wide.begin(), wide.end(), pointer);
  pointer[wide.size()] = u'\0';
  length = static_cast<DWORD>(wide.size());
  return true;
}

}  // namespace

BOOL InternetCrackUrlW(const WCHAR* url, DWORD urlLength, DWORD, URL_COMPONENTSW* components) {
  if (!url || !components) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Length 0 means terminated text. Pointers handed back by PutPart refer to the caller's url and
  // not to this copy, so they last as long as the caller's text does.
  std::u16string wide = urlLength ? std::u16string(url, urlLength) : std::u16string(url);
  std::string narrow;
  for (char16_t c : wide) {
    // A URL is ASCII on the wire; anything else cannot be split here.
    if (c == 0 || c > 0x7E || c < 0x21) {
      SetLastError(ERROR_INTERNET_INVALID_URL);
      return FALSE;
    }
    narrow.push_back(static_cast<char>(c));
  }
  platform::UrlParts parts;
  if (!platform::CrackUrl(narrow.c_str(), parts)) {
    SetLastError(ERROR_INTERNET_INVALID_URL);
    return FALSE;
  }
  struct Fill {
    const std::string& part;
    WCHAR*& pointer;
    DWORD& length;
  };
  // In the order the parts stand in a URL.
  Fill fills[] = {{parts.scheme, components->lpszScheme, components->dwSchemeLength},
                  {parts.user, components->lpszUserName, components->dwUserNameLength},
                  {parts.password, components->lpszPassword, components->dwPasswordLength},
                  {parts.host, components->lpszHostName, components->dwHostNameLength},
                  {parts.path, components->lpszUrlPath, components->dwUrlPathLength},
                  {parts.extra, components->lpszExtraInfo, components->dwExtraInfoLength}};
  bool fits = true;
  size_t from = 0;
  // PutPart stands before fits so that it still runs after an earlier part failed; one call then
  // reports the needed length of each part that was too short.
  for (Fill& fill : fills) fits = PutPart(url, wide.size(), from, fill.part, fill.pointer, fill.length) && fits;
  Wipe(parts.password);
  if (!fits) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  components->nPort = parts.port;
  components->nScheme = parts.scheme == "https"  ? INTERNET_SCHEME_HTTPS
                        : parts.scheme == "http" ? INTERNET_SCHEME_HTTP
                                                 : INTERNET_SCHEME_UNKNOWN;
  return TRUE;
}

}  // namespace win

namespace platform {

// Takes effect the next time ApplyTransferLimits runs; an empty path leaves libcurl's own choice
// of authorities in place.
void SetCaFile(const std::string& path) {
  std::lock_guard<std::mutex> guard(g_settingsLock);
  g_caFile = path;
}

std::string CaFile() {
  std::lock_guard<std::mutex> guard(g_settingsLock);
  return g_caFile;
}

void SetLowSpeedLimit(long bytesPerSecond, long seconds) {
  std::lock_guard<std::mutex> guard(g_settingsLock);
  g_lowSpeedBytes = bytesPerSecond;
  g_lowSpeedSeconds = seconds;
}

void LowSpeedLimit(long& bytesPerSecond, long& seconds) {
  std::lock_guard<std::mutex> guard(g_settingsLock);
  bytesPerSecond = g_lowSpeedBytes;
  seconds = g_lowSpeedSeconds;
}

bool CrackUrl(const char* url, UrlParts& parts) {
  if (!url || !*url) return false;
  EnsureCurl();
  CURLU* handle = curl_url();
  if (!handle) return false;
  bool ok = curl_url_set(handle, CURLUPART_URL, url, 0) == CURLUE_OK;
  auto part = [&](CURLUPart which, std::string& out, unsigned flags) {
    char* text = nullptr;
    if (curl_url_get(handle, which, &text, flags) != CURLUE_OK) return false;
    out = text;
    curl_free(text);
    return true;
  };
  UrlParts result;
  std::string port;
  // Scheme, host and port must be there, with CURLU_DEFAULT_PORT supplying the scheme's port when
  // the URL names none. The parts read further down are optional: when one is missing its field
  // stays empty, or becomes "/" for the path.
  ok = ok && part(CURLUPART_SCHEME, result.scheme, 0) && part(CURLUPART_HOST, result.host, 0) &&
       part(CURLUPART_PORT, port, CURLU_DEFAULT_PORT);
  if (ok) {
    if (!part(CURLUPART_PATH, result.path, 0) || result.path.empty()) result.path = "/";
    std::string query;
    if (part(CURLUPART_QUERY, query, 0) && !query.empty()) result.extra = "?" + query;
    part(CURLUPART_USER, result.user, 0);
    part(CURLUPART_PASSWORD, result.password, 0);
    unsigned long number = std::strtoul(port.c_str(), nullptr, 10);
    // The range is tested on the wide number, because the cast to WORD would cut a larger one down
    // to a port that looks valid.
    ok = number > 0 && number <= 65535;
    result.port = static_cast<WORD>(number);
  }
  curl_url_cleanup(handle);
  if (ok) parts = result;
  Wipe(result.password);
  return ok;
}

}  // namespace platform
