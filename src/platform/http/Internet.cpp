#include "platform/http/Internet.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/core/LastError.h"

namespace {

enum class Kind { Session, Connection, Request };

struct InternetHandle {
  explicit InternetHandle(Kind k) : kind(k) {}
  virtual ~InternetHandle() = default;
  Kind kind;
};

struct Session : InternetHandle {
  Session() : InternetHandle(Kind::Session) {}
  std::string agent;
};

struct Connection : InternetHandle {
  Connection() : InternetHandle(Kind::Connection) {}
  std::string agent;
  std::string host;
  WORD port = 0;
};

struct Request : InternetHandle {
  Request() : InternetHandle(Kind::Request) {}
  ~Request() override {
    // Credentials do not outlive the request.
    std::fill(proxyPassword.begin(), proxyPassword.end(), '\0');
  }
  std::string agent;
  std::string url;
  std::string verb;
  std::string referrer;
  bool keepConnection = false;
  std::string proxyUser;
  std::string proxyPassword;
  long status = 0;
  bool answered = false;
};

std::mutex g_callbackLock;
platform::ProxyCredentialCallback g_credentials;

void EnsureCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

template <typename T>
T* As(HINTERNET handle, Kind kind) {
  auto* h = static_cast<InternetHandle*>(handle);
  if (!h || h->kind != kind) {
    win::SetLastError(h ? win::ERROR_INTERNET_INCORRECT_HANDLE_TYPE : win::ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return static_cast<T*>(h);
}

size_t DiscardBody(char*, size_t size, size_t count, void*) { return size * count; }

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

namespace win {

HINTERNET InternetOpenA(const char* agent, DWORD, const char*, const char*, DWORD) {
  EnsureCurl();
  auto* session = new Session;
  session->agent = agent ? agent : "";
  return session;
}

HINTERNET InternetConnectA(HINTERNET sessionHandle, const char* host, WORD port, const char*, const char*,
                           DWORD service, DWORD, uintptr_t) {
  auto* session = As<Session>(sessionHandle, Kind::Session);
  if (!session) return nullptr;
  if (!host || !*host || service != INTERNET_SERVICE_HTTP) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* connection = new Connection;
  connection->agent = session->agent;
  connection->host = host;
  connection->port = port;
  return connection;
}

HINTERNET HttpOpenRequestA(HINTERNET connectionHandle, const char* verb, const char* objectName, const char*,
                           const char* referrer, const char**, DWORD flags, uintptr_t) {
  auto* connection = As<Connection>(connectionHandle, Kind::Connection);
  if (!connection) return nullptr;
  auto* request = new Request;
  request->agent = connection->agent;
  request->verb = (verb && *verb) ? verb : "GET";
  request->referrer = referrer ? referrer : "";
  request->keepConnection = (flags & INTERNET_FLAG_KEEP_CONNECTION) != 0;
  std::string path = (objectName && *objectName) ? objectName : "/";
  if (path[0] != '/') path = "/" + path;
  bool secure = (flags & INTERNET_FLAG_SECURE) != 0;
  std::string host = connection->host;
  if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
  request->url = std::string(secure ? "https://" : "http://") + host + ":" + std::to_string(connection->port) + path;
  return request;
}

BOOL HttpSendRequestA(HINTERNET requestHandle, const char* headers, DWORD headersLength, const void* optional,
                      DWORD optionalLength) {
  auto* request = As<Request>(requestHandle, Kind::Request);
  if (!request) return FALSE;
  CURL* curl = curl_easy_init();
  if (!curl) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  curl_easy_setopt(curl, CURLOPT_URL, request->url.c_str());
  curl_easy_setopt(curl, CURLOPT_USERAGENT, request->agent.c_str());
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 120L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, DiscardBody);
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request->verb.c_str());
  if (request->verb == "HEAD") curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  if (!request->referrer.empty()) curl_easy_setopt(curl, CURLOPT_REFERER, request->referrer.c_str());
  if (optional && optionalLength) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, optional);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(optionalLength));
  }
  if (!request->proxyUser.empty()) {
    curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, request->proxyUser.c_str());
    curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, request->proxyPassword.c_str());
    curl_easy_setopt(curl, CURLOPT_PROXYAUTH, CURLAUTH_ANY);
  }
  curl_slist* list = nullptr;
  if (headers) {
    std::string all = headersLength == static_cast<DWORD>(-1) ? std::string(headers)
                                                              : std::string(headers, headersLength);
    size_t start = 0;
    while (start < all.size()) {
      size_t end = all.find("\r\n", start);
      if (end == std::string::npos) end = all.size();
      if (end > start) list = curl_slist_append(list, all.substr(start, end - start).c_str());
      start = end + 2;
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  }
  CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  if (rc == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  long proxyStatus = 0;
  curl_easy_getinfo(curl, CURLINFO_HTTP_CONNECTCODE, &proxyStatus);
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
  if (rc != CURLE_OK && proxyStatus == static_cast<long>(HTTP_STATUS_PROXY_AUTH_REQ)) {
    // A refused tunnel through the proxy answers like a plain 407.
    rc = CURLE_OK;
    status = proxyStatus;
  }
  if (rc != CURLE_OK) {
    request->answered = false;
    SetLastError(ErrorOfCurl(rc));
    return FALSE;
  }
  request->status = status;
  request->answered = true;
  return TRUE;
}

BOOL HttpQueryInfoA(HINTERNET requestHandle, DWORD infoLevel, void* buffer, DWORD* bufferLength, DWORD*) {
  auto* request = As<Request>(requestHandle, Kind::Request);
  if (!request) return FALSE;
  if ((infoLevel & 0xFFFF) != HTTP_QUERY_STATUS_CODE || !request->answered) {
    SetLastError(ERROR_HTTP_HEADER_NOT_FOUND);
    return FALSE;
  }
  if (!buffer || !bufferLength) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (infoLevel & HTTP_QUERY_FLAG_NUMBER) {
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
  std::string text = std::to_string(request->status);
  if (*bufferLength < text.size() + 1) {
    *bufferLength = static_cast<DWORD>(text.size() + 1);
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  *bufferLength = static_cast<DWORD>(text.size());
  return TRUE;
}

DWORD InternetErrorDlg(void*, HINTERNET requestHandle, DWORD, DWORD, void**) {
  auto* request = As<Request>(requestHandle, Kind::Request);
  if (!request) return ERROR_INVALID_HANDLE;
  platform::ProxyCredentialCallback callback;
  {
    std::lock_guard<std::mutex> guard(g_callbackLock);
    callback = g_credentials;
  }
  std::string user, password;
  const char* proxy = std::getenv(request->url.rfind("https:", 0) == 0 ? "https_proxy" : "http_proxy");
  if (!callback || !callback(proxy ? proxy : "", user, password) || user.empty()) return ERROR_CANCELLED;
  request->proxyUser = user;
  std::fill(request->proxyPassword.begin(), request->proxyPassword.end(), '\0');
  request->proxyPassword = password;
  std::fill(password.begin(), password.end(), '\0');
  return ERROR_INTERNET_FORCE_RETRY;
}

BOOL InternetCloseHandle(HINTERNET handle) {
  auto* h = static_cast<InternetHandle*>(handle);
  if (!h) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  delete h;
  return TRUE;
}

}  // namespace win

namespace platform {

void SetProxyCredentialCallback(ProxyCredentialCallback callback) {
  std::lock_guard<std::mutex> guard(g_callbackLock);
  g_credentials = std::move(callback);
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
  ok = ok && part(CURLUPART_SCHEME, result.scheme, 0) && part(CURLUPART_HOST, result.host, 0) &&
       part(CURLUPART_PORT, port, CURLU_DEFAULT_PORT);
  if (ok) {
    if (!part(CURLUPART_PATH, result.path, 0) || result.path.empty()) result.path = "/";
    std::string query;
    if (part(CURLUPART_QUERY, query, 0) && !query.empty()) result.extra = "?" + query;
    unsigned long number = std::strtoul(port.c_str(), nullptr, 10);
    ok = number > 0 && number <= 65535;
    result.port = static_cast<WORD>(number);
  }
  curl_url_cleanup(handle);
  if (ok) parts = result;
  return ok;
}

}  // namespace platform
