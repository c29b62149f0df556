/*
 * Exercises the WinINet-style calls of platform/http against HTTP and HTTPS servers on the
 * loopback address. A request passes through a session, a connection and a request handle, is
 * sent, and is then asked for its status, headers or body; the tests close the handles in the
 * opposite order. Proxy variables, the CA file, the credential callbacks and the speed limit lie
 * outside the handles, so ProxyEnvironment and the InternetTls fixture set them up before a test
 * and clear them after it. Two further tests check how URLs are split.
 */
#include "platform/http/Internet.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/core/LastError.h"
#include "platform/http/LoopbackHttpServer.h"
#include "platform/http/LoopbackHttpsServer.h"

namespace {

// Fixes the HTTP proxy for the length of one test; an empty string means a direct connection.
// Create it before the first request. The destructor clears the variable and the callback instead
// of putting earlier values back.
class ProxyEnvironment {
 public:
  explicit ProxyEnvironment(const std::string& proxy) {
    // An inherited no_proxy entry could exempt a host from the proxy, so both spellings are
    // removed first.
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
    // A callback may refer to locals of its test, so it must not stay installed after the test,
    // even if an ASSERT ends it early.
    platform::SetProxyCredentialCallback(nullptr);
  }
};

// Asks for the status as a number, which needs a DWORD as the buffer and its size in length. If
// the query fails, the test is marked as failed and 0 comes back.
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
    // rfind() with position 0 tests for a prefix. The space after the target makes sure that
    // nothing follows "x=1" in it.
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
  // A 404 is still an answer, so sending succeeds and the error shows only in the status.
  ASSERT_TRUE(win::HttpSendRequestA(missing, nullptr, 0, nullptr, 0));
  EXPECT_EQ(Status(missing), 404u);
  ASSERT_EQ(server.Requests().size(), 2u);
  EXPECT_NE(server.Requests()[0].find("User-Agent: Agent\r\n"), std::string::npos);

  char text[8];
  DWORD length = sizeof text;
  // Without HTTP_QUERY_FLAG_NUMBER the status is delivered as text, and eight characters hold
  // "404" and its terminator.
  EXPECT_TRUE(win::HttpQueryInfoA(missing, win::HTTP_QUERY_STATUS_CODE, text, &length, nullptr));
  EXPECT_STREQ(text, "404");
  // A session has no reply to query, so the handle type itself is refused.
  EXPECT_FALSE(win::HttpQueryInfoA(session, win::HTTP_QUERY_STATUS_CODE, text, &length, nullptr));
  EXPECT_EQ(win::GetLastError(), win::ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
  for (HINTERNET h : {missing, found, connection, session}) EXPECT_TRUE(win::InternetCloseHandle(h));
}

TEST(Internet, NoAnswerFailsWithAnInternetError) {
  ProxyEnvironment none("");
  // The server below lives only inside its braces. It supplies a port number and is gone before
  // the request is sent, so nothing is left to answer there.
  int port;
  { LoopbackHttpServer closed([](const std::string&) { return "HTTP/1.1 200 OK"; }); port = closed.Port(); }
  HINTERNET session = win::InternetOpenA("Agent", 0, nullptr, nullptr, 0);
  HINTERNET connection = win::InternetConnectA(session, "127.0.0.1", static_cast<WORD>(port), nullptr, nullptr,
                                               win::INTERNET_SERVICE_HTTP, 0, 0);
  HINTERNET request = win::HttpOpenRequestA(connection, "GET", "/", nullptr, "", nullptr, 0, 0);
  EXPECT_FALSE(win::HttpSendRequestA(request, nullptr, 0, nullptr, 0));
  EXPECT_EQ(win::GetLastError(), win::ERROR_INTERNET_CANNOT_CONNECT);
  DWORD status = 0, length = sizeof status;
  // The failed send left no reply, so there is no status to read.
  EXPECT_FALSE(win::HttpQueryInfoA(request, win::HTTP_QUERY_STATUS_CODE | win::HTTP_QUERY_FLAG_NUMBER, &status,
                                   &length, nullptr));
  for (HINTERNET h : {request, connection, session}) win::InternetCloseHandle(h);
}

TEST(Internet, AProxyAskingForCredentialsIsAnsweredThroughTheCallback) {
  // The loopback server plays the proxy. It answers 407 until a request carries the expected
  // credentials.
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
    // The callback is told which proxy is asking, and its port has to be part of that text.
    EXPECT_NE(where.find(std::to_string(proxy.Port())), std::string::npos);
    user = "user";
    password = "secret";
    return true;
  });
  HINTERNET session = win::InternetOpenA("Agent", 0, nullptr, nullptr, 0);
  // Names under ".invalid" never resolve, so an answer can only have come through the proxy.
  HINTERNET connection = win::InternetConnectA(session, "origin.invalid", 80, nullptr, nullptr,
                                               win::INTERNET_SERVICE_HTTP, 0, 0);
  HINTERNET request = win::HttpOpenRequestA(connection, "GET", "/page", nullptr, "", nullptr, 0, 0);
  ASSERT_TRUE(win::HttpSendRequestA(request, nullptr, 0, nullptr, 0));
  ASSERT_EQ(Status(request), 407u);
  // The dialog call obtains the credentials but does not send anything. ERROR_INTERNET_FORCE_RETRY
  // tells the caller to send the same request again, as the next line does.
  EXPECT_EQ(win::InternetErrorDlg(nullptr, request, 0, 0, nullptr), win::ERROR_INTERNET_FORCE_RETRY);
  ASSERT_TRUE(win::HttpSendRequestA(request, nullptr, 0, nullptr, 0));
  EXPECT_EQ(Status(request), 200u);
  EXPECT_EQ(asked, 1);
  // A proxy receives the full URL in the request line, where an origin server would see just the
  // path.
  EXPECT_EQ(proxy.Requests().front().rfind("GET http://origin.invalid", 0), 0u);

  platform::SetProxyCredentialCallback(nullptr);
  // With no callback there is nobody to ask, and the result is the same as for a user who cancels.
  EXPECT_EQ(win::InternetErrorDlg(nullptr, request, 0, 0, nullptr), win::ERROR_CANCELLED);
  for (HINTERNET h : {request, connection, session}) win::InternetCloseHandle(h);
}

TEST(Internet, CracksUrls) {
  platform::UrlParts parts;
  // The host keeps its upper-case letter, and the query goes to extra with its "?", apart from the
  // path.
  ASSERT_TRUE(platform::CrackUrl("https://Host.example:8443/a/b.xml?x=1&y=2", parts));
  EXPECT_EQ(parts.scheme, "https");
  EXPECT_EQ(parts.host, "Host.example");
  EXPECT_EQ(parts.port, 8443);
  EXPECT_EQ(parts.path, "/a/b.xml");
  EXPECT_EQ(parts.extra, "?x=1&y=2");
  // The same parts object is used again, so values of the previous URL must not survive: port 8443
  // becomes the default 80 and extra becomes empty.
  ASSERT_TRUE(platform::CrackUrl("http://host", parts));
  EXPECT_EQ(parts.port, 80);
  EXPECT_EQ(parts.path, "/");
  EXPECT_EQ(parts.extra, "");
  // No port is given, so 443 follows from the scheme.
  ASSERT_TRUE(platform::CrackUrl("https://host/", parts));
  EXPECT_EQ(parts.port, 443);
  for (const char* bad : {"", "not a url", "http://", "relative/path"}) EXPECT_FALSE(platform::CrackUrl(bad, parts)) << bad;
  EXPECT_FALSE(platform::CrackUrl(nullptr, parts));
}

// An open session, connection and request to the loopback HTTPS server,
// closed in reverse order.
struct Exchange {
  Exchange(const LoopbackHttpsServer& server, const char* verb, const char* path) {
    session = win::InternetOpenA("Agent", 0, nullptr, nullptr, 0);
    connection = win::InternetConnectA(session, "127.0.0.1", static_cast<WORD>(server.Port()), nullptr, nullptr,
                                       win::INTERNET_SERVICE_HTTP, 0, 0);
    Open(verb, path);
  }
  // Replaces the request but keeps session and connection, so the next request can travel over the
  // same network connection. Headers added to the old request are lost with it.
  void Open(const char* verb, const char* path) {
    if (request) win::InternetCloseHandle(request);
    request = win::HttpOpenRequestA(connection, verb, path, nullptr, "", nullptr,
                                    win::INTERNET_FLAG_SECURE | win::INTERNET_FLAG_KEEP_CONNECTION, 0);
  }
  ~Exchange() {
    // A request depends on its connection and that on its session, so they are closed from the
    // inside out.
    for (HINTERNET h : {request, connection, session})
      if (h) win::InternetCloseHandle(h);
  }
  std::string Body() {
    std::string body;
    DWORD available = 0;
    // Success with 0 bytes available marks the end of the reply. A failed query ends the loop as
    // well, and the body collected so far is returned.
    while (win::InternetQueryDataAvailable(request, &available, 0, 0) && available) {
      std::string chunk(available, '\0');
      DWORD read = 0;
      EXPECT_TRUE(win::InternetReadFile(request, chunk.data(), available, &read));
      // Only the bytes really read are appended; the rest of chunk is filler.
      body.append(chunk, 0, read);
    }
    return body;
  }
  HINTERNET session = nullptr;
  HINTERNET connection = nullptr;
  // The constructor calls Open() before there is a request. The null value keeps Open() from
  // closing a handle that does not exist.
  HINTERNET request = nullptr;
};

// Gives each test its own HTTPS server and makes the client accept that server's certificate. The
// server is a member, so it is running before SetUp() asks for its CA file and lives until after
// TearDown().
class InternetTls : public ::testing::Test {
 protected:
  void SetUp() override {
    // An inherited proxy setting would divert the requests away from the loopback server.
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "all_proxy", "ALL_PROXY"}) unsetenv(name);
    platform::SetCaFile(server.CaFile());
  }
  void TearDown() override {
    platform::SetCaFile("");
    // Prompters in these tests capture locals by reference. Those are gone once the test body has
    // ended, so the prompter has to go too.
    platform::SetCredentialPrompter(nullptr);
    // Ends the shorter limit that the test with the stalled reply sets.
    platform::SetLowSpeedLimit(1, 60);
  }
  LoopbackHttpsServer server;
};

TEST_F(InternetTls, KeepsTheBodyAndReusesTheConnectionWithItsHeaders) {
  // The script is stored under the path alone and also answers "/post?q=1". The body has 200000 +
  // 3 bytes, and its distinct ending shows that the last part arrived.
  server.Script("/post", {Reply(200, std::string(200000, 'a') + "end")});
  server.Script("/moved", {Reply(302, "", {{"Location", "https://elsewhere.example/x?y=1"}})});
  Exchange exchange(server, "POST", "/post?q=1");
  // The length -1 says that the header text ends at its terminator. ADD together with REPLACE sets
  // the header whether or not it exists yet.
  ASSERT_TRUE(win::HttpAddRequestHeadersA(exchange.request, "Content-Type: text/xml\r\n", static_cast<DWORD>(-1),
                                          win::HTTP_ADDREQ_FLAG_ADD | win::HTTP_ADDREQ_FLAG_REPLACE));
  ASSERT_TRUE(win::HttpAddRequestHeadersA(exchange.request, "User-Agent: v1.2/plinder", static_cast<DWORD>(-1),
                                          win::HTTP_ADDREQ_FLAG_ADD | win::HTTP_ADDREQ_FLAG_REPLACE));
  const std::string body = "<a>body</a>";
  ASSERT_TRUE(win::HttpSendRequestA(exchange.request, nullptr, 0, body.data(), static_cast<DWORD>(body.size())));
  EXPECT_EQ(Status(exchange.request), 200u);
  std::string reply = exchange.Body();
  EXPECT_EQ(reply.size(), 200003u);
  EXPECT_EQ(reply.substr(reply.size() - 3), "end");
  char location[64];
  DWORD length = sizeof location;
  // A 200 reply without a Location header must report the header as missing, not return empty
  // text.
  EXPECT_FALSE(win::HttpQueryInfoA(exchange.request, win::HTTP_QUERY_LOCATION, location, &length, nullptr));
  EXPECT_EQ(win::GetLastError(), win::ERROR_HTTP_HEADER_NOT_FOUND);

  exchange.Open("GET", "/moved");
  ASSERT_TRUE(win::HttpSendRequestA(exchange.request, nullptr, 0, nullptr, 0));
  // The redirect is handed to the caller and not followed; the server sees two requests in total.
  EXPECT_EQ(Status(exchange.request), 302u);
  // Pretends the buffer has 4 bytes to get the needed size back: the address has 31 characters,
  // and with the terminator that makes 32.
  length = 4;
  EXPECT_FALSE(win::HttpQueryInfoA(exchange.request, win::HTTP_QUERY_LOCATION, location, &length, nullptr));
  EXPECT_EQ(win::GetLastError(), win::ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(length, 32u);
  // length serves as input and output, so it has to hold the real buffer size again before the
  // next call.
  length = sizeof location;
  ASSERT_TRUE(win::HttpQueryInfoA(exchange.request, win::HTTP_QUERY_LOCATION, location, &length, nullptr));
  EXPECT_STREQ(location, "https://elsewhere.example/x?y=1");

  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/post?q=1");
  EXPECT_EQ(requests[0].body, body);
  EXPECT_EQ(requests[0].Header("Content-Type"), "text/xml");
  EXPECT_EQ(requests[0].Header("User-Agent"), "v1.2/plinder");
  // The replaced User-Agent belonged to the first request alone. The second one falls back to the
  // name given to InternetOpenA.
  EXPECT_EQ(requests[1].Header("User-Agent"), "Agent");
  // Closing the first request handle in Open() must not close the network connection underneath.
  EXPECT_EQ(server.Connections(), 1);
}

TEST_F(InternetTls, AddsAndReplacesRequestHeadersByFlags) {
  server.Script("/", {Reply(200, "")});
  Exchange exchange(server, "GET", "/");
  const DWORD all = static_cast<DWORD>(-1);
  // One call may carry several headers, separated by line ends. Flags of 0 add them.
  EXPECT_TRUE(win::HttpAddRequestHeadersA(exchange.request, "X-A: 1\r\nX-B: 2\r\n", all, 0));
  // Header names are compared without regard to case, so "x-a" meets the existing "X-A" and
  // ADD_IF_NEW refuses it.
  EXPECT_FALSE(win::HttpAddRequestHeadersA(exchange.request, "x-a: 3", all, win::HTTP_ADDREQ_FLAG_ADD_IF_NEW));
  EXPECT_EQ(win::GetLastError(), win::ERROR_HTTP_HEADER_ALREADY_EXISTS);
  EXPECT_TRUE(win::HttpAddRequestHeadersA(exchange.request, "x-a: 4", all, win::HTTP_ADDREQ_FLAG_REPLACE));
  // REPLACE without ADD needs a header that is already there, so "X-C" is not created.
  EXPECT_FALSE(win::HttpAddRequestHeadersA(exchange.request, "X-C: 5", all, win::HTTP_ADDREQ_FLAG_REPLACE));
  EXPECT_EQ(win::GetLastError(), win::ERROR_HTTP_HEADER_NOT_FOUND);
  // Replacing with an empty value leaves the server no value for X-B.
  EXPECT_TRUE(win::HttpAddRequestHeadersA(exchange.request, "X-B:", all, win::HTTP_ADDREQ_FLAG_REPLACE));
  EXPECT_FALSE(win::HttpAddRequestHeadersA(exchange.request, "no colon", all, 0));
  ASSERT_TRUE(win::HttpSendRequestA(exchange.request, nullptr, 0, nullptr, 0));
  auto request = server.Requests().at(0);
  // The refused 3 left no trace: the value went from 1 straight to 4.
  EXPECT_EQ(request.Header("X-A"), "4");
  EXPECT_EQ(request.Header("X-B"), "");
  EXPECT_EQ(request.Header("X-C"), "");
}

TEST_F(InternetTls, RefusesAServerItCannotVerify) {
  // Takes back the CA file from SetUp(), so the server's certificate has no known issuer.
  platform::SetCaFile("");
  server.Script("/", {Reply(200, "secret")});
  Exchange exchange(server, "GET", "/");
  EXPECT_FALSE(win::HttpSendRequestA(exchange.request, nullptr, 0, nullptr, 0));
  EXPECT_EQ(win::GetLastError(), win::ERROR_INTERNET_SEC_CERT_ERRORS);
  // The check comes before any HTTP data is sent, so the server must not have seen a request.
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(InternetTls, FailsAReplyAboveTheLimitAndAStalledOne) {
  LoopbackReply big;
  // One byte more than the largest reply the client accepts.
  big.filler = platform::kMaxReplyBytes + 1;
  server.Script("/big", {big});
  LoopbackReply stalled;
  stalled.stall = true;
  server.Script("/stalled", {stalled});
  Exchange exchange(server, "GET", "/big");
  EXPECT_FALSE(win::HttpSendRequestA(exchange.request, nullptr, 0, nullptr, 0));
  EXPECT_EQ(win::GetLastError(), win::ERROR_INTERNET_CONNECTION_ABORTED);
  // Starts at 1 so that the 0 expected below must have been written by the call. The part of the
  // reply that did arrive is not offered to the caller.
  DWORD available = 1;
  EXPECT_TRUE(win::InternetQueryDataAvailable(exchange.request, &available, 0, 0));
  EXPECT_EQ(available, 0u);

  // Has to be set before the stalled request is sent. With 1 in place of the 60 from TearDown(),
  // the stall soon ends in a timeout.
  platform::SetLowSpeedLimit(1, 1);
  exchange.Open("GET", "/stalled");
  EXPECT_FALSE(win::HttpSendRequestA(exchange.request, nullptr, 0, nullptr, 0));
  EXPECT_EQ(win::GetLastError(), win::ERROR_INTERNET_TIMEOUT);
}

TEST_F(InternetTls, AServerPromptKeepsCredentialsForTheHostUntilTheSessionCloses) {
  // Each request is judged by its own Authorization header, so a 200 proves that the client sent
  // the credentials along.
  server.Handle("/private", [](const LoopbackRequest& request) {
    // "user:pw" in Basic form.
    if (request.Header("Authorization") == "Basic dXNlcjpwdw==") return Reply(200, "in");
    return Reply(401, "", {{"WWW-Authenticate", "Basic realm=\"r\""}});
  });
  // Only the address matters: it stands for a window and has to reach the prompt unchanged.
  int owner = 0;
  std::vector<platform::CredentialPrompt> prompts;
  platform::SetCredentialPrompter(
      [&](const platform::CredentialPrompt& prompt, std::string& user, std::string& password) {
        prompts.push_back(prompt);
        user = "user";
        password = "pw";
        return platform::PromptAnswer::Credentials;
      });
  std::string user, password;
  {
    // The block ends the session at its closing brace, and the check after it depends on that.
    Exchange exchange(server, "GET", "/private");
    ASSERT_TRUE(win::HttpSendRequestA(exchange.request, nullptr, 0, nullptr, 0));
    ASSERT_EQ(Status(exchange.request), 401u);
    EXPECT_EQ(win::InternetErrorDlg(&owner, exchange.request, win::ERROR_INTERNET_INCORRECT_PASSWORD, 7, nullptr),
              win::ERROR_INTERNET_FORCE_RETRY);
    ASSERT_TRUE(win::HttpSendRequestA(exchange.request, nullptr, 0, nullptr, 0));
    EXPECT_EQ(Status(exchange.request), 200u);
    EXPECT_EQ(exchange.Body(), "in");
    // Two sends but one prompt: the second send used the credentials that the dialog call had
    // kept.
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].kind, platform::CredentialKind::Server);
    EXPECT_EQ(prompts[0].host, "127.0.0.1");
    EXPECT_EQ(prompts[0].ownerWindow, &owner);
    ASSERT_TRUE(platform::FindHostCredentials("127.0.0.1", user, password));
    EXPECT_EQ(user, "user");
    EXPECT_EQ(password, "pw");
  }
  // The credentials were kept for the host only while the session was open.
  EXPECT_FALSE(platform::FindHostCredentials("127.0.0.1", user, password));

  struct Case {
    platform::PromptAnswer answer;
    DWORD result;
  };
  // Both answers fill in a name and a password, and both must leave nothing stored. Cancel is
  // reported as ERROR_CANCELLED, while NoPrompt gives ERROR_SUCCESS and so asks for no retry.
  for (Case c : {Case{platform::PromptAnswer::Cancel, win::ERROR_CANCELLED},
                 Case{platform::PromptAnswer::NoPrompt, win::ERROR_SUCCESS}}) {
    platform::SetCredentialPrompter([&](const platform::CredentialPrompt&, std::string& u, std::string& p) {
      u = "ignored";
      p = "ignored";
      return c.answer;
    });
    // A new session for each case, so nothing is carried over from the one before.
    Exchange exchange(server, "GET", "/private");
    ASSERT_TRUE(win::HttpSendRequestA(exchange.request, nullptr, 0, nullptr, 0));
    EXPECT_EQ(win::InternetErrorDlg(nullptr, exchange.request, 0, 7, nullptr), c.result);
    EXPECT_FALSE(platform::FindHostCredentials("127.0.0.1", user, password));
  }
}

TEST(Internet, CracksWideUrlsIntoBuffersOrPointers) {
  const std::u16string url = u"https://me:pw@Host.example:8443/a/b.xml?x=1";
  WCHAR host[32], path[32];
  win::URL_COMPONENTSW parts{};
  parts.dwStructSize = sizeof parts;
  // A pointer with a length asks for a copy in the caller's buffer, and the length is its size in
  // units.
  parts.lpszHostName = host;
  parts.dwHostNameLength = 32;
  parts.lpszUrlPath = path;
  parts.dwUrlPathLength = 32;
  // A null pointer with a length other than 0 asks for a pointer to the part instead of a copy.
  parts.dwExtraInfoLength = 1;
  parts.dwUserNameLength = 1;
  ASSERT_TRUE(win::InternetCrackUrlW(url.c_str(), 0, 0, &parts));
  EXPECT_EQ(std::u16string(host), u"Host.example");
  // The length is overwritten with that of the host, 12 units without the terminator.
  EXPECT_EQ(parts.dwHostNameLength, 12u);
  EXPECT_EQ(std::u16string(path), u"/a/b.xml");
  EXPECT_EQ(parts.nPort, 8443);
  EXPECT_EQ(parts.nScheme, win::INTERNET_SCHEME_HTTPS);
  ASSERT_NE(parts.lpszExtraInfo, nullptr);
  EXPECT_EQ(std::u16string(parts.lpszExtraInfo, parts.dwExtraInfoLength), u"?x=1");
  // The pointer leads into url itself, to its last four units "?x=1", so it is valid only as long
  // as url is.
  EXPECT_EQ(parts.lpszExtraInfo, url.c_str() + url.size() - 4);
  // The user name is followed directly by ":pw" in the URL. It has no terminator of its own, so it
  // must be read with its length.
  EXPECT_EQ(std::u16string(parts.lpszUserName, parts.dwUserNameLength), u"me");

  win::URL_COMPONENTSW small{};
  // Four units cannot hold the 12 of "Host.example", so the call has to fail and not cut the name
  // short.
  WCHAR tiny[4];
  small.lpszHostName = tiny;
  small.dwHostNameLength = 4;
  EXPECT_FALSE(win::InternetCrackUrlW(url.c_str(), 0, 0, &small));
  EXPECT_EQ(win::GetLastError(), win::ERROR_INSUFFICIENT_BUFFER);

  // The last entry has a valid shape but a host with a letter outside ASCII, which is refused like
  // the malformed ones.
  for (const char16_t* bad : {u"", u"not a url", u"http://", u"https://h\u00e9st/"}) {
    win::URL_COMPONENTSW none{};
    EXPECT_FALSE(win::InternetCrackUrlW(bad, 0, 0, &none));
    EXPECT_EQ(win::GetLastError(), win::ERROR_INTERNET_INVALID_URL);
  }
}

}  // namespace
