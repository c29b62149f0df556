/*
 * Talks to an XML web service over HTTPS and reports outcomes as codes, 0 for success. Initialize
 * must come first: it stores the identity and the service URL, opens session and connection, and
 * picks the protocol version. PostRequest then sends a body through SendHttpRequest, which opens a
 * new request for each sending, deals with redirects, proxy sign-in and retries, and leaves the
 * reply to the caller's parser. DownloadFile does not use these handles but goes through
 * URLOpenStreamW and a callback object. The methods take no lock for the handles, URL path and
 * redirect count they share, so calls on one client must not overlap.
 */
#include "packages/WevonClient.h"

#include <chrono>
#include <thread>

#include "foundation/system/VersionValues.h"
#include "packages/web/ProgressStatusCallback.h"
#include "packages/web/WevonDocument.h"
#include "platform/core/LastError.h"
#include "platform/http/Internet.h"
#include "platform/module/Library.h"
#include "platform/msxml/TextConversion.h"
#include "platform/urlmon/UrlMoniker.h"
#include "programmers/modules/ModuleVersion.h"

namespace {

// At most four waits fall between the five sendings, so one call can pause for 40 seconds on top
// of the network time.
constexpr uint32_t kRetryWaitMs = 10000;
constexpr int kMaxAttemptIndex = 3;  // five sendings in all
constexpr int kMaxRedirects = 10;

// Guards the hook, which all clients of the process share.
std::mutex g_flushHookLock;
std::function<void(const std::u16string&)> g_flushHook;

std::string Utf8(const std::u16string& text) { return platform::msxml::Utf16ToUtf8(text); }
std::u16string Wide(const std::string& text) { return platform::msxml::Utf8ToUtf16(text); }
// A null pointer becomes an empty string, so the text arguments of Initialize may be null.
std::u16string Wide(const char16_t* text) { return text ? std::u16string(text) : std::u16string(); }

void ParseErrorLog(const char* tag, const WevonDocument& document) {
  WevonClient::Log(tag, 0, "Failed to parse XML. Error %i, Ln %i, Ch %i - %s", document.ErrorCode(),
                   document.ErrorLine(), document.ErrorColumn(), document.ErrorReason().c_str());
}

}  // namespace

WevonClient::WevonClient() = default;

std::string WevonClient::WithoutCredentials(const std::u16string& url) {
  std::string text = Utf8(url);
  size_t scheme = text.find("://");
  size_t from = scheme == std::string::npos ? 0 : scheme + 3;
  size_t end = text.find_first_of("/?#", from);
  size_t at = text.rfind('@', end == std::string::npos ? std::string::npos : end);
  if (at != std::string::npos && at >= from) text.erase(from, at + 1 - from);
  return text;
}

WevonClient::~WevonClient() { CloseHandles(); }

// Codes without a case of their own get the default text; among them are 4, 6, 1995, 1996 and
// 1997, which the methods below return.
std::u16string WevonClient::ErrorTextOf(int32_t code) {
  switch (code) {
    case 0: return u"No Error.";
    case 2: return u"No Internet connectivity available.";
    case 3: return u"Internal error within client-side interface.";
    case 1001: return u"Some mandatory field in request XML is missed, such as device pin, hardware id.";
    case 1002: return u"There are not any bundles accepted by particular QOR vendor and hardware.";
    case 1003:
      return u"There is not any accepted PkgDBCache of vendor, hardware, installers and bundle combination.";
    case 1004: return u"Server is not able to parsing the request xml.";
    case 1005: return u"The vendor id in the request is not registered in wevon database.";
    case 1006: return u"The hardware id in the request is not registered in wevon database.";
    case 1007: return u"Number format exception happens while interpreting vendor or hardware id.";
    case 1008: return u"Server can not find sorvane of particular hardware.";
    case 1010: return u"The hardware id is not supported by wevon.";
    case 1998: return u"Can't parse the server response.";
    case 1999: return u"ERR_REMOTE_UNKNOW_ERROR.";
    default: return u"Unknow Error.";
  }
}

// Hands the code back so that a caller can set the text and return in one statement.
int32_t WevonClient::SetErrorText(int32_t code) {
  lastErrorText_ = ErrorTextOf(code);
  return code;
}

void WevonClient::SetErrorText(const std::u16string& text) { lastErrorText_ = text; }

void WevonClient::CloseRequest() {
  if (requestHandle_) win::InternetCloseHandle(requestHandle_);
  requestHandle_ = nullptr;
}

// Closes from the inside out: the request belongs to the connection, and the connection to the
// session. Handles that are already null are skipped, so repeated calls do no harm.
void WevonClient::CloseHandles() {
  for (HINTERNET* handle : {&requestHandle_, &connectionHandle_, &sessionHandle_}) {
    if (*handle) win::InternetCloseHandle(*handle);
    *handle = nullptr;
  }
}

void WevonClient::SetDnsFlushHook(std::function<void(const std::u16string&)> hook) {
  std::lock_guard<std::mutex> guard(g_flushHookLock);
  g_flushHook = std::move(hook);
}

void WevonClient::FlushDnsCacheEntry(const std::u16string& host) {
  {
    // The hook runs with the lock held, so it must not call SetDnsFlushHook itself; the mutex is
    // not recursive and would block forever.
    std::lock_guard<std::mutex> guard(g_flushHookLock);
    if (g_flushHook) g_flushHook(host);
  }
  // Only an optimisation: a missing library or function is no error.
  HMODULE library = win::LoadLibraryA("dnsapi.dll");
  if (!library) return;
  using Flush = BOOL (*)(const WCHAR*);
  if (auto flush = reinterpret_cast<Flush>(win::GetProcAddress(library, "DnsFlushResolverCacheEntry_W")))
    flush(host.c_str());
  win::FreeLibrary(library);
}

// Only a failure to open the session makes this fail. The version lookup may fail without changing
// the result.
int32_t WevonClient::Initialize(HWND parentWindow, uint32_t hardwareId, uint32_t pin, uint32_t languageId,
                                uint32_t vendorId, const char16_t* billingId, const char16_t* userAgentVersion,
                                int32_t clientKind, const char16_t* serviceUrl) {
  parentWindow_ = parentWindow;
  billingId_ = Wide(billingId);
  serviceUrl_ = Wide(serviceUrl);
  userAgentVersion_ = Wide(userAgentVersion);
  hardwareId_ = hardwareId;
  pin_ = pin;
  languageId_ = languageId;
  vendorId_ = vendorId;
  clientKind_ = clientKind;
  port_ = 0;
  int32_t result = InitHttpSession(serviceUrl_, true);
  std::string version = "1.1";
  if (result == 0) {
    std::string latest;
    // Without a usable answer the version stays "1.1". With one it becomes either the reported
    // text or "2.0", depending on the comparison. The lookup builds its URL from serviceUrl_,
    // which therefore has to be set by now.
    if (GetLatestSupportedVersion(latest) == 0 && !latest.empty()) {
      int compared = ModuleVersion("2.0").Compare(ModuleVersion(latest.c_str()));
      version = compared == ModuleVersion::kNewer || compared == ModuleVersion::kNotComparable ? latest : "2.0";
    }
  }
  protocolVersion_ = Wide(version);
  protocolVersionValue_ = ParseVersion(version.c_str());
  if (result != 0) CloseHandles();
  return SetErrorText(result);
}

// Replaces session, connection, port and URL path with those for the given URL, which may be the
// service's own or a redirect target. It leaves serviceUrl_ alone, so a retry can return to the
// original address. On failure no handle stays open.
int32_t WevonClient::InitHttpSession(const std::u16string& url, bool flushDns) {
  WCHAR host[256];
  WCHAR path[2048];
  win::URL_COMPONENTSW parts{};
  parts.dwStructSize = sizeof parts;
  // The lengths go in as buffer sizes and come back as the lengths of the parts found, which is
  // why the strings below are built with them.
  parts.lpszHostName = host;
  parts.dwHostNameLength = 256;
  parts.lpszUrlPath = path;
  parts.dwUrlPathLength = 2048;
  if (!win::InternetCrackUrlW(url.c_str(), 0, 0, &parts)) {
    Log("WevonClient::InitHttpSession", 1, "Error cracking URL: 0x%X - \"%s\"", win::GetLastError(),
        WithoutCredentials(url).c_str());
    CloseHandles();
    return SetErrorText(2);
  }
  urlPath_.assign(path, parts.dwUrlPathLength);
  port_ = parts.nPort;
  // The old handles must be closed before the members are overwritten, or they would leak.
  CloseHandles();
  sessionHandle_ = win::InternetOpenA("WevonClient/1.0", win::INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
  if (!sessionHandle_) {
    Log("WevonClient::InitHttpSession", 1, "Error openning WinHTTP session: 0x%X", win::GetLastError());
    CloseHandles();
    return SetErrorText(2);
  }
  std::u16string hostName(host, parts.dwHostNameLength);
  if (flushDns) FlushDnsCacheEntry(hostName);
  connectionHandle_ = win::InternetConnectA(sessionHandle_, Utf8(hostName).c_str(), port_, nullptr, nullptr,
                                            win::INTERNET_SERVICE_HTTP, 0, 0);
  if (!connectionHandle_) {
    Log("WevonClient::InitHttpSession", 1, "Error initializing WinHTTP connection: 0x%X", win::GetLastError());
    CloseHandles();
    return SetErrorText(2);
  }
  return SetErrorText(0);
}

// Needs an open connection and the path left by InitHttpSession. A request handle from an earlier
// sending is closed first.
int32_t WevonClient::InitHttpRequest(const char* verb) {
  CloseRequest();
  // Automatic redirects are off so that SendHttpRequest sees the 301 or 302 itself and can check
  // the target before the body is sent there.
  requestHandle_ = win::HttpOpenRequestA(
      connectionHandle_, verb, Utf8(urlPath_).c_str(), nullptr, "", nullptr,
      win::INTERNET_FLAG_SECURE | win::INTERNET_FLAG_KEEP_CONNECTION | win::INTERNET_FLAG_NO_AUTO_REDIRECT, 0);
  if (!requestHandle_) {
    Log("WevonClient::InitHttpRequest", 1, "Error openning HTTP request: 0x%X", win::GetLastError());
    return SetErrorText(2);
  }
  const DWORD replace = win::HTTP_ADDREQ_FLAG_ADD | win::HTTP_ADDREQ_FLAG_REPLACE;
  // A length of -1 lets the function measure the zero-terminated header itself.
  if (!win::HttpAddRequestHeadersA(requestHandle_, "Content-Type: text/xml", static_cast<DWORD>(-1), replace)) {
    Log("WevonClient::InitHttpRequest", 1, "Error adding HTTP request header - ContentType: 0x%X",
        win::GetLastError());
    return SetErrorText(2);
  }
  std::string agent = "User-Agent: v" + Utf8(userAgentVersion_);
  if (clientKind_ == 1) agent += "/plinder";
  if (clientKind_ == 2) agent += "/desktop";
  if (!win::HttpAddRequestHeadersA(requestHandle_, agent.c_str(), static_cast<DWORD>(-1), replace)) {
    Log("WevonClient::InitHttpRequest", 1, "Error adding HTTP request header - UserAgent: 0x%X",
        win::GetLastError());
    return SetErrorText(2);
  }
  return SetErrorText(0);
}

// False when there is no open request, no such header, an empty one, or one too long for the
// buffer. The caller then treats the redirect as an ordinary failed attempt.
bool WevonClient::GetRedirectLocation(std::u16string& location) {
  location.clear();
  char buffer[4096];
  DWORD length = sizeof buffer;
  if (!requestHandle_ || !win::HttpQueryInfoA(requestHandle_, win::HTTP_QUERY_LOCATION, buffer, &length, nullptr))
    return false;
  location = Wide(std::string(buffer, length));
  return !location.empty();
}

// Posts the body and collects the reply. Only an unwelcome HTTP status can lead to another
// attempt; a failed send, header query or read ends the call at once with code 2.
int32_t WevonClient::SendHttpRequest(const std::u16string& body, std::string& reply) {
  reply.clear();
  WevonDocument document;
  if (!document.Create()) return SetErrorText(3);
  if (!document.Load(body)) {
    ParseErrorLog("WevonClient::SendHttpRequest", document);
    return SetErrorText(3);
  }
  // The body has been parsed, so malformed XML never leaves the machine. Only the root element is
  // taken from it, which drops a declaration naming some other encoding and lets this one match
  // the UTF-8 bytes.
  const std::string bytes = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + Utf8(document.RootXml());

  int attempt = 0;
  int32_t result = 0;
  for (;;) {
    // Each pass needs a new request, and after a redirect or a retry it also picks up the changed
    // connection and path.
    result = InitHttpRequest("POST");
    if (result != 0) return result;
    if (!win::HttpSendRequestA(requestHandle_, nullptr, 0, bytes.data(), static_cast<DWORD>(bytes.size()))) {
      Log("WevonClient::SendHttpRequest", 0, "Error sending HTTP request: 0x%X", win::GetLastError());
      return SetErrorText(2);
    }
    DWORD status = 0;
    DWORD length = sizeof status;
    if (!win::HttpQueryInfoA(requestHandle_, win::HTTP_QUERY_STATUS_CODE | win::HTTP_QUERY_FLAG_NUMBER, &status,
                             &length, nullptr)) {
      Log("WevonClient::SendHttpRequest", 0, "Error retrieving HTTP header: 0x%X", win::GetLastError());
      return SetErrorText(2);
    }
    if (status == 200) {
      for (;;) {
        DWORD available = 0;
        if (!win::InternetQueryDataAvailable(requestHandle_, &available, 0, 0)) {
          Log("WevonClient::SendHttpRequest", 0, "Error obtaining HTTP data size: 0x%X", win::GetLastError());
          return SetErrorText(2);
        }
        // Zero bytes available after a successful query marks the end of the reply.
        if (available == 0) break;
        std::string chunk(available, '\0');
        DWORD read = 0;
        if (!win::InternetReadFile(requestHandle_, chunk.data(), available, &read)) {
          // A reply cut short is no reply.
          Log("WevonClient::SendHttpRequest", 0, "Error retrieving HTTP data: 0x%X", win::GetLastError());
          reply.clear();
          return SetErrorText(2);
        }
        // A read may return fewer bytes than were announced, so only the part really filled is
        // kept.
        reply.append(chunk, 0, read);
      }
      CloseRequest();
      return SetErrorText(0);
    }
    if (status == 403) {
      result = 1997;
    } else if (status == win::HTTP_STATUS_PROXY_AUTH_REQ) {
      DWORD answer = win::InternetErrorDlg(parentWindow_, requestHandle_, win::ERROR_INTERNET_INCORRECT_PASSWORD,
                                           win::FLAGS_ERROR_UI_FILTER_FOR_ERRORS |
                                               win::FLAGS_ERROR_UI_FLAGS_CHANGE_OPTIONS |
                                               win::FLAGS_ERROR_UI_FLAGS_GENERATE_DATA,
                                           nullptr);
      // The user has given new proxy credentials or settings, so the request is sent again without
      // a wait and without using up an attempt.
      if (answer == win::ERROR_INTERNET_FORCE_RETRY) continue;
      result = 6;
    } else if (status == 301 || status == 302) {
      result = 2;
      std::u16string location;
      // The body carries the device's identity: it follows https only.
      if (redirectCount_ <= kMaxRedirects && GetRedirectLocation(location) && location.rfind(u"https://", 0) == 0) {
        // A followed redirect counts here and not as an attempt. If the target cannot be opened,
        // control falls through to the retry, which reopens the service URL.
        ++redirectCount_;
        if (attempt <= kMaxAttemptIndex && InitHttpSession(location, false) == 0) continue;
      }
    } else {
      result = 2;
    }
    // The retry decision.
    if (attempt > kMaxAttemptIndex) return SetErrorText(result);
    ++attempt;
    // The retry starts again at the service URL, so it gets a full allowance of redirects.
    redirectCount_ = 0;
    // Waiting would not change a refusal or a missing proxy sign-in, so these two end the call
    // before the pause.
    if (status == 403 || status == win::HTTP_STATUS_PROXY_AUTH_REQ) return SetErrorText(result);
    if (sleeper_)
      sleeper_(kRetryWaitMs);
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(kRetryWaitMs));
    // The DNS entry is flushed before a retry, except after a 503.
    int32_t reopened = InitHttpSession(serviceUrl_, status != 503);
    if (reopened != 0) return reopened;
  }
}

// The parser sees only a complete reply with status 200; a transport error returns before it runs.
// Its return value becomes the result.
int32_t WevonClient::PostRequest(const std::u16string& body, const ReplyParser& parser) {
  std::string reply;
  int32_t result = SendHttpRequest(body, reply);
  if (result != 0) return result;
  std::u16string message;
  result = parser(std::string(reply), message);
  // A message from the parser takes precedence over the standard text for its code.
  if (!message.empty())
    SetErrorText(message);
  else
    SetErrorText(result);
  return result;
}

// Does not touch lastErrorText_; the details go to the log and to errorText, which may be null. A
// null callback counts as an invalid argument and ends in code 4.
int32_t WevonClient::DownloadFile(const std::u16string& url, CProgressStatusCallback* callback,
                                  std::string* errorText) const {
  HRESULT hr = callback ? win::URLOpenStreamW(nullptr, url.c_str(), 0, callback) : win::E_INVALIDARG;
  uint32_t status = callback ? callback->HttpStatus() : 0;
  int32_t result;
  if (win::SUCCEEDED(hr)) {
    // An error page is not data, and a redirect or error without bytes is
    // no download.
    bool empty = callback->BytesDelivered() == 0;
    // A 404 with an error page of 512 bytes gives 4, and so does a 302 without bytes. A 200
    // without bytes is accepted as an empty file.
    result = status >= 400 || (empty && status >= 300 && status <= 599) ? 4 : 0;
  } else if (hr == win::INET_E_RESOURCE_NOT_FOUND) {
    result = 1995;
  } else if (status == 503) {
    result = 1996;
  } else {
    result = 4;
  }
  if (result == 0) {
    if (errorText) errorText->clear();
    return 0;
  }
  char text[64];
  std::snprintf(text, sizeof text, "Error 0x%X, HTTP response %i", static_cast<unsigned>(hr),
                static_cast<int>(status));
  Log("WevonClient::DownloadFile", 1, "Error openning URL stream: %s", text);
  if (errorText) *errorText = text;
  return result;
}

// Reads a small text resource beside the service URL into memory. The output is changed only on
// success.
int32_t WevonClient::GetLatestSupportedVersion(std::string& text) {
  std::u16string url = serviceUrl_;
  if (url.empty() || (url.back() != u'/' && url.back() != u'\\')) url += u'/';
  url += u"LATEST_SUPPORTED_VERSION";
  GrowableBuffer buffer(128);
  HWND window = parentWindow_;
  CProgressStatusCallback callback(&window, &buffer, nullptr);
  int32_t result = DownloadFile(url, &callback, nullptr);
  if (result == 0) text = buffer.Bytes();
  return result;
}

std::u16string WevonClient::Identity(uint32_t value) const {
  char text[16];
  // The value 4660 gives "0x1234". The longest result, "0x" with eight digits and the terminator,
  // takes 11 of the 16 characters.
  std::snprintf(text, sizeof text, "0x%x", value);
  return Wide(std::string(text));
}

// Looks only at the first child of the first errorResponse element. Its text becomes the message
// whatever its name is, while a code is read only from an element called "code" in any letter
// case. Without children the defaults set here stand.
int32_t WevonClient::ParseErrorResponse(const WevonDocument& document, std::u16string& message) {
  message = u"Unknow remote error.";
  int32_t result = 1999;
  auto element = document.First(u"errorResponse");
  auto children = WevonDocument::Children(element.get());
  if (children.empty()) return result;
  IXMLDOMNode* child = children.front().get();
  message = WevonDocument::Text(child);
  std::u16string name = WevonDocument::Name(child);
  std::string lower;
  // Characters outside ASCII become '?', which keeps tolower within the range it is defined for
  // and cannot produce a false match.
  for (char16_t c : name) lower.push_back(c < 0x80 ? static_cast<char>(std::tolower(static_cast<int>(c))) : '?');
  if (lower == "code") {
    win::ComPtr<IXMLDOMElement> code;
    std::u16string value;
    if (child->QueryInterface(win::IID_IXMLDOMElement, reinterpret_cast<void**>(code.Receive())) >= 0 && code &&
        WevonDocument::Attribute(code.get(), u"error", value)) {
      long number = std::strtol(Utf8(value).c_str(), nullptr, 10);
      // An attribute of "1005" gives 1005. One of "1010", or one that is no number and so converts
      // to 0, leaves 1999.
      if (number >= 1001 && number <= 1008) result = static_cast<int32_t>(number);
    }
  }
  return result;
}
