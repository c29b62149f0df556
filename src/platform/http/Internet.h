#pragma once
// The internet calls the system makes for plain HTTP requests, in the
// shape of WinINet, over libcurl: a session with a user agent and the
// preconfigured proxy (the usual proxy environment variables), a
// connection to a host and port, a request with its verb and path, and the
// numeric status of the answer. Certificates are always checked. A proxy
// that asks for credentials (407) is answered through a credential
// callback, never a dialog.

#include <functional>
#include <string>

#include "platform/core/WinTypes.h"

using HINTERNET = void*;

namespace win {

inline constexpr DWORD INTERNET_OPEN_TYPE_PRECONFIG = 0;
inline constexpr DWORD INTERNET_SERVICE_HTTP = 3;
inline constexpr WORD INTERNET_DEFAULT_HTTP_PORT = 80;
inline constexpr WORD INTERNET_DEFAULT_HTTPS_PORT = 443;
inline constexpr DWORD INTERNET_FLAG_KEEP_CONNECTION = 0x00400000;
inline constexpr DWORD INTERNET_FLAG_SECURE = 0x00800000;
inline constexpr DWORD HTTP_QUERY_STATUS_CODE = 19;
inline constexpr DWORD HTTP_QUERY_FLAG_NUMBER = 0x20000000;
inline constexpr DWORD HTTP_STATUS_OK = 200;
inline constexpr DWORD HTTP_STATUS_PROXY_AUTH_REQ = 407;

inline constexpr DWORD ERROR_CANCELLED = 1223;
inline constexpr DWORD ERROR_INTERNET_FORCE_RETRY = 12032;
inline constexpr DWORD ERROR_INTERNET_INCORRECT_HANDLE_TYPE = 12018;
inline constexpr DWORD ERROR_INTERNET_CANNOT_CONNECT = 12029;
inline constexpr DWORD ERROR_INTERNET_NAME_NOT_RESOLVED = 12007;
inline constexpr DWORD ERROR_INTERNET_TIMEOUT = 12002;
inline constexpr DWORD ERROR_INTERNET_SEC_CERT_ERRORS = 12055;
inline constexpr DWORD ERROR_HTTP_HEADER_NOT_FOUND = 12150;
inline constexpr DWORD ERROR_INTERNET_INVALID_URL = 12005;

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
// Sends the request and reads the answer; TRUE when an answer came (of any
// status), FALSE with an ERROR_INTERNET_* code when none did.
BOOL HttpSendRequestA(HINTERNET request, const char* headers, DWORD headersLength, const void* optional,
                      DWORD optionalLength);
// HTTP_QUERY_STATUS_CODE with HTTP_QUERY_FLAG_NUMBER into a DWORD buffer.
BOOL HttpQueryInfoA(HINTERNET request, DWORD infoLevel, void* buffer, DWORD* bufferLength, DWORD* index);
// For ERROR_INTERNET_INCORRECT_PASSWORD-like answers (a 407): asks the
// credential callback for the proxy's user and password and keeps them on
// the request; ERROR_INTERNET_FORCE_RETRY when they were given, else
// ERROR_CANCELLED.
DWORD InternetErrorDlg(void* window, HINTERNET request, DWORD error, DWORD flags, void** data);
BOOL InternetCloseHandle(HINTERNET handle);

}  // namespace win

namespace platform {

// Asked for a proxy's credentials: proxy host text in, user and password
// out; false to give up. Without a callback every 407 ends as cancelled.
using ProxyCredentialCallback = std::function<bool(const std::string& proxy, std::string& user,
                                                   std::string& password)>;
void SetProxyCredentialCallback(ProxyCredentialCallback callback);

struct UrlParts {
  std::string scheme;
  std::string host;
  WORD port = 0;
  std::string path;   // "/" when the URL has none
  std::string extra;  // "?query", or empty
};

// Splits an absolute URL; false for one that cannot be split.
bool CrackUrl(const char* url, UrlParts& parts);

}  // namespace platform
