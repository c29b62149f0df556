#pragma once
// The internet calls the system makes for HTTP requests, in the shape of
// WinINet, over libcurl: a session with a user agent and the preconfigured
// proxy (the usual proxy environment variables), a connection to a host and
// port, a request with its verb, path and headers, the status, the Location
// header and the body of the answer. Certificates are always checked
// (against the system's CA bundle, or the one platform::SetCaFile names).
// A connection keeps one curl handle, so its requests reuse one TCP/TLS
// connection. A reply body is kept in memory up to 64 MiB; a larger one
// fails the send. Redirects are never followed here. A server or proxy that
// asks for credentials (401, 407) is answered through the credential
// prompter (platform/http/CredentialPrompter.h), never a dialog.

#include <cstddef>
#include <string>

#include "platform/core/WinTypes.h"
#include "platform/http/CredentialPrompter.h"

using HINTERNET = void*;

namespace win {

inline constexpr DWORD INTERNET_OPEN_TYPE_PRECONFIG = 0;
inline constexpr DWORD INTERNET_SERVICE_HTTP = 3;
inline constexpr WORD INTERNET_DEFAULT_HTTP_PORT = 80;
inline constexpr WORD INTERNET_DEFAULT_HTTPS_PORT = 443;
inline constexpr DWORD INTERNET_FLAG_NO_AUTO_REDIRECT = 0x00200000;
inline constexpr DWORD INTERNET_FLAG_KEEP_CONNECTION = 0x00400000;
inline constexpr DWORD INTERNET_FLAG_SECURE = 0x00800000;
inline constexpr DWORD HTTP_QUERY_STATUS_CODE = 19;
inline constexpr DWORD HTTP_QUERY_LOCATION = 33;
inline constexpr DWORD HTTP_QUERY_FLAG_NUMBER = 0x20000000;
inline constexpr DWORD HTTP_STATUS_OK = 200;
inline constexpr DWORD HTTP_STATUS_DENIED = 401;
inline constexpr DWORD HTTP_STATUS_PROXY_AUTH_REQ = 407;

inline constexpr DWORD HTTP_ADDREQ_FLAG_ADD_IF_NEW = 0x10000000;
inline constexpr DWORD HTTP_ADDREQ_FLAG_ADD = 0x20000000;
inline constexpr DWORD HTTP_ADDREQ_FLAG_REPLACE = 0x80000000;

inline constexpr DWORD ERROR_CANCELLED = 1223;
inline constexpr DWORD ERROR_INTERNET_FORCE_RETRY = 12032;
inline constexpr DWORD ERROR_INTERNET_INCORRECT_HANDLE_TYPE = 12018;
inline constexpr DWORD ERROR_INTERNET_CANNOT_CONNECT = 12029;
inline constexpr DWORD ERROR_INTERNET_NAME_NOT_RESOLVED = 12007;
inline constexpr DWORD ERROR_INTERNET_TIMEOUT = 12002;
inline constexpr DWORD ERROR_INTERNET_SEC_CERT_ERRORS = 12055;
inline constexpr DWORD ERROR_HTTP_HEADER_NOT_FOUND = 12150;
inline constexpr DWORD ERROR_INTERNET_INVALID_URL = 12005;
inline constexpr DWORD ERROR_INTERNET_UNRECOGNIZED_SCHEME = 12006;
inline constexpr DWORD ERROR_INTERNET_INCORRECT_PASSWORD = 12014;
inline constexpr DWORD ERROR_INTERNET_CONNECTION_ABORTED = 12030;
inline constexpr DWORD ERROR_HTTP_HEADER_ALREADY_EXISTS = 12155;

inline constexpr DWORD FLAGS_ERROR_UI_FILTER_FOR_ERRORS = 0x01;
inline constexpr DWORD FLAGS_ERROR_UI_FLAGS_CHANGE_OPTIONS = 0x02;
inline constexpr DWORD FLAGS_ERROR_UI_FLAGS_GENERATE_DATA = 0x04;

HINTERNET InternetOpenA(const char* agent, DWORD accessType, const char* proxy, const char* proxyBypass,
                        DWORD flags);
HINTERNET InternetConnectA(HINTERNET session, const char* host, WORD port, const char* user,
                           const char* password, DWORD service, DWORD flags, uintptr_t context);
// The object name is the path with its query. Only the flags above mean
// anything here.
HINTERNET HttpOpenRequestA(HINTERNET connection, const char* verb, const char* objectName,
                           const char* version, const char* referrer, const char** acceptTypes, DWORD flags,
                           uintptr_t context);
// Headers "Name: value" separated by CR LF (length -1: up to the NUL).
// Without flags each is added; ADD_IF_NEW fails with
// ERROR_HTTP_HEADER_ALREADY_EXISTS when the name is there; REPLACE replaces
// the value of that name (an empty value removes it) and, without ADD,
// fails with ERROR_HTTP_HEADER_NOT_FOUND when it is not there. Names match
// without regard to case. Given headers replace curl's own (User-Agent).
BOOL HttpAddRequestHeadersA(HINTERNET request, const char* headers, DWORD headersLength, DWORD modifiers);
// Sends the request and reads the whole answer; TRUE when an answer came
// (of any status), FALSE with an ERROR_INTERNET_* code when none did, when
// its body passed 64 MiB (ERROR_INTERNET_CONNECTION_ABORTED) or when it
// came slower than the low-speed limit (ERROR_INTERNET_TIMEOUT).
BOOL HttpSendRequestA(HINTERNET request, const char* headers, DWORD headersLength, const void* optional,
                      DWORD optionalLength);
// HTTP_QUERY_STATUS_CODE (text, or a DWORD with HTTP_QUERY_FLAG_NUMBER)
// and HTTP_QUERY_LOCATION (text; ERROR_HTTP_HEADER_NOT_FOUND without one).
// Text is NUL-terminated; a short buffer gives ERROR_INSUFFICIENT_BUFFER
// and the size needed.
BOOL HttpQueryInfoA(HINTERNET request, DWORD infoLevel, void* buffer, DWORD* bufferLength, DWORD* index);
// Bytes of the kept body not read yet (at most 64 KiB per call); 0 at the
// end.
BOOL InternetQueryDataAvailable(HINTERNET request, DWORD* available, DWORD flags, uintptr_t context);
BOOL InternetReadFile(HINTERNET request, void* buffer, DWORD toRead, DWORD* read);
// For a request answered 401 (the server) or any other status (the proxy):
// asks the credential prompter over `window` and keeps the answer on the
// request; server credentials are also kept for the host until the
// request's session closes. ERROR_INTERNET_FORCE_RETRY with credentials,
// ERROR_CANCELLED when cancelled or no prompter is installed, ERROR_SUCCESS
// when the prompter will not prompt.
DWORD InternetErrorDlg(void* window, HINTERNET request, DWORD error, DWORD flags, void** data);
BOOL InternetCloseHandle(HINTERNET handle);

struct URL_COMPONENTSW {
  DWORD dwStructSize;
  WCHAR* lpszScheme;
  DWORD dwSchemeLength;
  int nScheme;
  WCHAR* lpszHostName;
  DWORD dwHostNameLength;
  WORD nPort;
  WCHAR* lpszUserName;
  DWORD dwUserNameLength;
  WCHAR* lpszPassword;
  DWORD dwPasswordLength;
  WCHAR* lpszUrlPath;
  DWORD dwUrlPathLength;
  WCHAR* lpszExtraInfo;
  DWORD dwExtraInfoLength;
};

inline constexpr int INTERNET_SCHEME_UNKNOWN = -1;
inline constexpr int INTERNET_SCHEME_HTTP = 3;
inline constexpr int INTERNET_SCHEME_HTTPS = 4;

// Splits an absolute URL (length 0: up to the NUL). For each part whose
// length is not 0: with a buffer, the part is copied and terminated (the
// length becomes its characters; a short buffer fails with
// ERROR_INSUFFICIENT_BUFFER); without one, the pointer is set into `url`
// and the length to the part's. ERROR_INTERNET_INVALID_URL (12005) when the
// URL cannot be split.
BOOL InternetCrackUrlW(const WCHAR* url, DWORD urlLength, DWORD flags, URL_COMPONENTSW* components);

}  // namespace win

namespace platform {

struct UrlParts {
  std::string scheme;
  std::string host;
  WORD port = 0;
  std::string path;   // "/" when the URL has none
  std::string extra;  // "?query", or empty
  std::string user;
  std::string password;
};

// Splits an absolute URL; false for one that cannot be split.
bool CrackUrl(const char* url, UrlParts& parts);

// The CA bundle every later transfer trusts in place of the system's (an
// empty path: the system's again). For tests; nothing turns checking off.
void SetCaFile(const std::string& path);
std::string CaFile();

// A transfer slower than `bytesPerSecond` for `seconds` ends as timed out.
// The defaults are 1 byte/s for 60 s; tests shorten them.
void SetLowSpeedLimit(long bytesPerSecond, long seconds);
void LowSpeedLimit(long& bytesPerSecond, long& seconds);

// Puts the checks and limits every transfer has on a curl easy handle:
// certificates checked (with the CA file above), the 30 s connect limit,
// the low-speed limit, http and https only.
void ApplyTransferLimits(void* curlHandle);

// The largest reply body kept in memory or handed to a memory sink.
inline constexpr size_t kMaxReplyBytes = 64u << 20;

}  // namespace platform
