#include "platform/http/Internet.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/core/LastError.h"
#include "platform/http/LoopbackHttpServer.h"

namespace {

class ProxyEnvironment {
 public:
  explicit ProxyEnvironment(const std::string& proxy) {
    unsetenv("no_proxy");
    unsetenv("NO_PROXY");
    if (proxy.empty()) {
      unsetenv("http_proxy");
      unsetenv("HTTP_PROXY");
    } else {
      setenv("http_proxy", proxy.c_str(), 1);
    }
  }
  ~ProxyEnvironment() {
    unsetenv("http_proxy");
    platform::SetProxyCredentialCallback(nullptr);
  }
};

DWORD Status(HINTERNET request) {
  DWORD status = 0;
  DWORD length = sizeof status;
  EXPECT_TRUE(win::HttpQueryInfoA(request, win::HTTP_QUERY_STATUS_CODE | win::HTTP_QUERY_FLAG_NUMBER, &status,
                                  &length, nullptr));
  return status;
}

TEST(Internet, SendsTheRequestAndReadsTheStatus) {
  ProxyEnvironment none("");
  LoopbackHttpServer server([](const std::string& head) {
    return head.rfind("GET /found?x=1 ", 0) == 0 ? "HTTP/1.1 200 OK" : "HTTP/1.1 404 Not Found";
  });
  HINTERNET session = win::InternetOpenA("Agent", win::INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
  HINTERNET connection = win::InternetConnectA(session, "127.0.0.1", static_cast<WORD>(server.Port()), nullptr,
                                               nullptr, win::INTERNET_SERVICE_HTTP, 0, 0);
  HINTERNET found = win::HttpOpenRequestA(connection, "GET", "/found?x=1", nullptr, "", nullptr,
                                          win::INTERNET_FLAG_KEEP_CONNECTION, 0);
  ASSERT_TRUE(win::HttpSendRequestA(found, nullptr, 0, nullptr, 0));
  EXPECT_EQ(Status(found), 200u);
  HINTERNET missing = win::HttpOpenRequestA(connection, "GET", "/missing", nullptr, "", nullptr, 0, 0);
  ASSERT_TRUE(win::HttpSendRequestA(missing, nullptr, 0, nullptr, 0));
  EXPECT_EQ(Status(missing), 404u);
  ASSERT_EQ(server.Requests().size(), 2u);
  EXPECT_NE(server.Requests()[0].find("User-Agent: Agent\r\n"), std::string::npos);

  char text[8];
  DWORD length = sizeof text;
  EXPECT_TRUE(win::HttpQueryInfoA(missing, win::HTTP_QUERY_STATUS_CODE, text, &length, nullptr));
  EXPECT_STREQ(text, "404");
  EXPECT_FALSE(win::HttpQueryInfoA(session, win::HTTP_QUERY_STATUS_CODE, text, &length, nullptr));
  EXPECT_EQ(win::GetLastError(), win::ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
  for (HINTERNET h : {missing, found, connection, session}) EXPECT_TRUE(win::InternetCloseHandle(h));
}

TEST(Internet, NoAnswerFailsWithAnInternetError) {
  ProxyEnvironment none("");
  int port;
  { LoopbackHttpServer closed([](const std::string&) { return "HTTP/1.1 200 OK"; }); port = closed.Port(); }
  HINTERNET session = win::InternetOpenA("Agent", 0, nullptr, nullptr, 0);
  HINTERNET connection = win::InternetConnectA(session, "127.0.0.1", static_cast<WORD>(port), nullptr, nullptr,
                                               win::INTERNET_SERVICE_HTTP, 0, 0);
  HINTERNET request = win::HttpOpenRequestA(connection, "GET", "/", nullptr, "", nullptr, 0, 0);
  EXPECT_FALSE(win::HttpSendRequestA(request, nullptr, 0, nullptr, 0));
  EXPECT_EQ(win::GetLastError(), win::ERROR_INTERNET_CANNOT_CONNECT);
  DWORD status = 0, length = sizeof status;
  EXPECT_FALSE(win::HttpQueryInfoA(request, win::HTTP_QUERY_STATUS_CODE | win::HTTP_QUERY_FLAG_NUMBER, &status,
                                   &length, nullptr));
  for (HINTERNET h : {request, connection, session}) win::InternetCloseHandle(h);
}

TEST(Internet, AProxyAskingForCredentialsIsAnsweredThroughTheCallback) {
  LoopbackHttpServer proxy([](const std::string& head) {
    // "user:secret" in Basic form.
    return head.find("Proxy-Authorization: Basic dXNlcjpzZWNyZXQ=") != std::string::npos
               ? "HTTP/1.1 200 OK"
               : "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"p\"";
  });
  ProxyEnvironment env("http://127.0.0.1:" + std::to_string(proxy.Port()));
  int asked = 0;
  platform::SetProxyCredentialCallback([&](const std::string& where, std::string& user, std::string& password) {
    ++asked;
    EXPECT_NE(where.find(std::to_string(proxy.Port())), std::string::npos);
    user = "user";
    password = "secret";
    return true;
  });
  HINTERNET session = win::InternetOpenA("Agent", 0, nullptr, nullptr, 0);
  HINTERNET connection = win::InternetConnectA(session, "origin.invalid", 80, nullptr, nullptr,
                                               win::INTERNET_SERVICE_HTTP, 0, 0);
  HINTERNET request = win::HttpOpenRequestA(connection, "GET", "/page", nullptr, "", nullptr, 0, 0);
  ASSERT_TRUE(win::HttpSendRequestA(request, nullptr, 0, nullptr, 0));
  ASSERT_EQ(Status(request), 407u);
  EXPECT_EQ(win::InternetErrorDlg(nullptr, request, 0, 0, nullptr), win::ERROR_INTERNET_FORCE_RETRY);
  ASSERT_TRUE(win::HttpSendRequestA(request, nullptr, 0, nullptr, 0));
  EXPECT_EQ(Status(request), 200u);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(proxy.Requests().front().rfind("GET http://origin.invalid", 0), 0u);

  platform::SetProxyCredentialCallback(nullptr);
  EXPECT_EQ(win::InternetErrorDlg(nullptr, request, 0, 0, nullptr), win::ERROR_CANCELLED);
  for (HINTERNET h : {request, connection, session}) win::InternetCloseHandle(h);
}

TEST(Internet, CracksUrls) {
  platform::UrlParts parts;
  ASSERT_TRUE(platform::CrackUrl("https://Host.example:8443/a/b.xml?x=1&y=2", parts));
  EXPECT_EQ(parts.scheme, "https");
  EXPECT_EQ(parts.host, "Host.example");
  EXPECT_EQ(parts.port, 8443);
  EXPECT_EQ(parts.path, "/a/b.xml");
  EXPECT_EQ(parts.extra, "?x=1&y=2");
  ASSERT_TRUE(platform::CrackUrl("http://host", parts));
  EXPECT_EQ(parts.port, 80);
  EXPECT_EQ(parts.path, "/");
  EXPECT_EQ(parts.extra, "");
  ASSERT_TRUE(platform::CrackUrl("https://host/", parts));
  EXPECT_EQ(parts.port, 443);
  for (const char* bad : {"", "not a url", "http://", "relative/path"}) EXPECT_FALSE(platform::CrackUrl(bad, parts)) << bad;
  EXPECT_FALSE(platform::CrackUrl(nullptr, parts));
}

}  // namespace
