/*
 * Runs URL downloads against a loopback HTTPS server and checks what the caller's callback gets to
 * see. Open widens a server URL and hands a RecordingCallback to URLOpenStreamW, which drives it
 * through start, bind info, response, an optional request for credentials, progress, data and
 * stop. The callback notes these steps as short strings, and Join makes one line of them to
 * compare. Results are read as soon as the call returns, so the whole download has to happen
 * inside it.
 */
#include "platform/urlmon/UrlMoniker.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/com/TaskMemory.h"
#include "platform/http/Internet.h"
#include "platform/http/LoopbackHttpsServer.h"

namespace {

// Records every call it gets and reads all data offered.
class RecordingCallback : public IBindStatusCallback, public IAuthenticate, public IHttpNegotiate {
 public:
  // IUnknown is answered through the IBindStatusCallback base, so the object has one identity
  // despite its three interfaces. IAuthenticate is offered only while authenticates is set, which
  // lets a test play a caller that can't be asked for credentials.
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (iid == win::IID_IUnknown || iid == win::IID_IBindStatusCallback) {
      *out = static_cast<IBindStatusCallback*>(this);
    } else if (iid == win::IID_IAuthenticate && authenticates) {
      *out = static_cast<IAuthenticate*>(this);
    } else if (iid == win::IID_IHttpNegotiate) {
      *out = static_cast<IHttpNegotiate*>(this);
    } else {
      *out = nullptr;
      return win::E_NOINTERFACE;
    }
    ++refs;
    return win::S_OK;
  }
  ULONG AddRef() override { return ++refs; }
  // Deletes nothing, because the callbacks live on the test's stack. The count only shows whether
  // references balance.
  ULONG Release() override { return --refs; }

  HRESULT OnStartBinding(DWORD, IBinding*) override {
    calls.push_back("start");
    // A failure code here refuses the download before it begins.
    return startResult;
  }
  HRESULT GetPriority(LONG*) override { return win::E_NOTIMPL; }
  HRESULT OnLowResource(DWORD) override { return win::E_NOTIMPL; }
  HRESULT OnProgress(ULONG, ULONG, ULONG status, const WCHAR*) override {
    // Steps of the download are counted, the rest recorded in order.
    if (status == win::BINDSTATUS_DOWNLOADINGDATA)
      ++steps;
    else
      calls.push_back("progress " + std::to_string(status));
    return win::S_OK;
  }
  HRESULT OnStopBinding(HRESULT result, const WCHAR*) override {
    calls.push_back("stop " + std::to_string(result));
    return win::S_OK;
  }
  HRESULT GetBindInfo(DWORD* flags, BINDINFO*) override {
    calls.push_back("bindinfo");
    *flags = 0;
    return win::S_OK;
  }
  HRESULT OnDataAvailable(DWORD flags, DWORD size, FORMATETC*, STGMEDIUM* medium) override {
    // The low three bits tell the first (1), intermediate (2) and last (4) notification. An empty
    // body has just one, both first and last, so it shows as 1 + 4 = 5.
    std::string call = "data " + std::to_string(flags & 7);
    // Repeats are folded into one entry, since the number of pieces a body arrives in isn't fixed.
    if (calls.empty() || calls.back() != call) calls.push_back(call);
    char buffer[70000];
    ULONG read = 0;
    while (medium->pstm->Read(buffer, sizeof buffer, &read) == win::S_OK && read) data.append(buffer, read);
    // size is the running total, not the length of this piece. The two agree because the loop
    // above drains the stream on every call.
    EXPECT_EQ(size, data.size());
    return win::S_OK;
  }
  HRESULT OnObjectAvailable(REFIID, IUnknown*) override { return win::E_NOTIMPL; }

  // Gives a window but no user or password, so the credentials have to come from the prompter. The
  // window is just the address of calls, a value unique to this callback that a test can recognise
  // later.
  HRESULT Authenticate(HWND* window, WCHAR** user, WCHAR** password) override {
    calls.push_back("authenticate");
    *window = reinterpret_cast<HWND>(&calls);
    *user = nullptr;
    *password = nullptr;
    return win::S_OK;
  }

  HRESULT BeginningTransaction(const WCHAR*, const WCHAR*, DWORD, WCHAR** added) override {
    *added = nullptr;
    return win::S_OK;
  }
  HRESULT OnResponse(DWORD code, const WCHAR*, const WCHAR*, WCHAR**) override {
    calls.push_back("response " + std::to_string(code));
    return win::S_OK;
  }

  bool authenticates = true;
  HRESULT startResult = win::S_OK;
  // Starts at zero, without a reference for the test itself, so a balanced download ends at zero
  // again.
  int refs = 0;
  int steps = 0;
  std::vector<std::string> calls;
  std::string data;
};

std::string Join(const std::vector<std::string>& calls) {
  std::string all;
  for (const auto& call : calls) all += (all.empty() ? "" : ", ") + call;
  return all;
}

class UrlMoniker : public ::testing::Test {
 protected:
  void SetUp() override {
    // A proxy set in the environment could draw the requests away from the loopback server.
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) unsetenv(name);
    platform::SetCaFile(server.CaFile());
  }
  void TearDown() override {
    // Undoes the trust in the test server's certificate, so that it doesn't carry over into other
    // tests.
    platform::SetCaFile("");
    platform::SetCredentialPrompter(nullptr);
  }
  HRESULT Open(const std::string& path, RecordingCallback& callback) {
    std::string url = server.Url(path);
    // Widening byte by byte is enough for an ASCII URL. The temporary string lives until the call
    // returns.
    return win::URLOpenStreamW(nullptr, std::u16string(url.begin(), url.end()).c_str(), 0, &callback);
  }
  // Being a member, it is constructed before SetUp asks for its CA file, and each test gets a
  // fresh one.
  LoopbackHttpsServer server;
};

TEST_F(UrlMoniker, DrivesTheCallbackInOrderAndDeliversTheBody) {
  // Larger than the callback's 70000-byte buffer, so it takes several reads. The different ending
  // shows that the last bytes arrive, and in their place.
  std::string body(300000, 'm');
  body += "tail";
  server.Script("/file", {Reply(200, body)});
  RecordingCallback callback;
  EXPECT_EQ(Open("/file", callback), win::S_OK);
  EXPECT_EQ(callback.data, body);
  EXPECT_EQ(Join(callback.calls),
            "start, bindinfo, response 200, progress 4, data 1, data 2, progress 6, data 4, stop 0");
  // Progress 4 and 6 mark the begin and end of the data. The steps between them are only counted,
  // as their number may vary.
  EXPECT_GT(callback.steps, 1);
  auto request = server.Requests().at(0);
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.Header("Cache-Control"), "no-cache");
  EXPECT_EQ(request.Header("Pragma"), "no-cache");
  // Every reference taken during the download has been given back.
  EXPECT_EQ(callback.refs, 0);
}

TEST_F(UrlMoniker, AnswersEachKindOfFailureWithoutDeliveringAnErrorPage) {
  server.Script("/404", {Reply(404, "not here")});
  server.Script("/410", {Reply(410, "gone")});
  server.Script("/503", {Reply(503, "busy")});
  server.Script("/204", {Reply(204)});
  struct Case {
    std::string path;
    HRESULT result;
    std::string calls;
  };
  // The stop entries carry the HRESULT as a signed decimal: -2146697211 is 0x800C0005, resource
  // not found, and -2146697208 is 0x800C0008, download failure.
  const char* failedAt = "start, bindinfo, response ";
  for (const Case& c : {
           Case{"/404", win::INET_E_RESOURCE_NOT_FOUND, std::string(failedAt) + "404, stop -2146697211"},
           Case{"/410", win::INET_E_RESOURCE_NOT_FOUND, std::string(failedAt) + "410, stop -2146697211"},
           Case{"/503", win::INET_E_DOWNLOAD_FAILURE, std::string(failedAt) + "503, stop -2146697208"},
           Case{"/204", win::S_OK, std::string(failedAt) + "204, progress 4, progress 6, data 5, stop 0"},
       }) {
    RecordingCallback callback;
    EXPECT_EQ(Open(c.path, callback), c.result) << c.path;
    EXPECT_EQ(Join(callback.calls), c.calls) << c.path;
    EXPECT_EQ(callback.data, "") << c.path;
  }

  RecordingCallback unknownHost;
  // The .invalid domain is reserved and doesn't resolve, so this fails at the name lookup, with
  // the same result as a 404.
  EXPECT_EQ(win::URLOpenStreamW(nullptr, u"https://no-such-host.invalid/x", 0, &unknownHost),
            win::INET_E_RESOURCE_NOT_FOUND);
  RecordingCallback refusing;
  // A caller that refuses at the start gets its own code back and no further calls, not even a
  // stop.
  refusing.startResult = win::E_FAIL;
  EXPECT_EQ(Open("/204", refusing), win::E_FAIL);
  EXPECT_EQ(Join(refusing.calls), "start");

  // Without the server's CA file its certificate can't be verified, so the connection fails before
  // a request is sent.
  platform::SetCaFile("");
  RecordingCallback untrusted;
  EXPECT_EQ(Open("/204", untrusted), win::INET_E_SECURITY_PROBLEM);
  // The single request is the one from the table. Neither the refused start nor the failed
  // certificate check reached the server.
  EXPECT_EQ(server.RequestsFor("/204").size(), 1u);
}

TEST_F(UrlMoniker, AsksThePrompterOverTheCallersWindowOnA401) {
  server.Handle("/private", [](const LoopbackRequest& request) {
    // "user:pw" in Basic form.
    if (request.Header("Authorization") == "Basic dXNlcjpwdw==") return Reply(200, "secret data");
    return Reply(401, "denied", {{"WWW-Authenticate", "Basic realm=\"r\""}});
  });
  std::vector<platform::CredentialPrompt> prompts;
  // Captured by reference, so the loop below can change the answer without installing a new
  // prompter.
  platform::PromptAnswer answer = platform::PromptAnswer::Credentials;
  platform::SetCredentialPrompter(
      [&](const platform::CredentialPrompt& prompt, std::string& user, std::string& password) {
        prompts.push_back(prompt);
        user = "user";
        password = "pw";
        return answer;
      });
  RecordingCallback callback;
  EXPECT_EQ(Open("/private", callback), win::S_OK);
  EXPECT_EQ(callback.data, "secret data");
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_EQ(prompts[0].kind, platform::CredentialKind::Server);
  EXPECT_EQ(prompts[0].host, "127.0.0.1");
  // The window that Authenticate handed out has come through to the prompt unchanged.
  EXPECT_EQ(prompts[0].ownerWindow, &callback.calls);
  // Both responses belong to one binding, with one start and one stop, and the body of the 401
  // isn't delivered.
  EXPECT_EQ(Join(callback.calls),
            "start, bindinfo, response 401, authenticate, response 200, progress 4, data 1, progress 6, data 4, stop 0");

  // The prompter still fills in a valid user and password here, so the answer alone must decide.
  // It also shows that the credentials from the first download weren't kept, or these would
  // succeed.
  for (auto refused : {platform::PromptAnswer::Cancel, platform::PromptAnswer::NoPrompt}) {
    answer = refused;
    RecordingCallback cancelled;
    EXPECT_EQ(Open("/private", cancelled), win::E_ACCESSDENIED);
    EXPECT_EQ(cancelled.data, "");
  }
  RecordingCallback silent;
  // Without IAuthenticate the prompter must not be asked at all, and the 401 stands.
  silent.authenticates = false;
  prompts.clear();
  EXPECT_EQ(Open("/private", silent), win::E_ACCESSDENIED);
  EXPECT_TRUE(prompts.empty());
}

TEST_F(UrlMoniker, DownloadsToAPrivateFileAndUsesCredentialsKeptForTheHost) {
  server.Handle("/list.xml", [](const LoopbackRequest& request) {
    if (request.Header("Authorization") == "Basic dXNlcjpwdw==") return Reply(200, "<list/>");
    return Reply(401, "denied", {{"WWW-Authenticate", "Basic realm=\"r\""}});
  });
  std::string file = std::string(std::getenv("LOADER_HOME")) + "/list.temp";
  // With no callback and no credentials the download is denied, and the stat below shows that no
  // file is left behind.
  EXPECT_EQ(win::URLDownloadToFileA(nullptr, server.Url("/list.xml").c_str(), file.c_str(), 0, nullptr),
            win::E_ACCESSDENIED);
  struct stat info{};
  EXPECT_NE(stat(file.c_str(), &info), 0);

  platform::SetCredentialPrompter([](const platform::CredentialPrompt&, std::string& user, std::string& password) {
    user = "user";
    password = "pw";
    return platform::PromptAnswer::Credentials;
  });
  HINTERNET session = win::InternetOpenA("Agent", 0, nullptr, nullptr, 0);
  HINTERNET connection = win::InternetConnectA(session, "127.0.0.1", static_cast<WORD>(server.Port()), nullptr,
                                               nullptr, win::INTERNET_SERVICE_HTTP, 0, 0);
  HINTERNET request =
      win::HttpOpenRequestA(connection, "GET", "/list.xml", nullptr, "", nullptr, win::INTERNET_FLAG_SECURE, 0);
  ASSERT_TRUE(win::HttpSendRequestA(request, nullptr, 0, nullptr, 0));
  // The prompter's credentials are taken for this request, and the result tells the caller to send
  // it again. The test doesn't resend; it only needs them to be kept for the host.
  ASSERT_EQ(win::InternetErrorDlg(nullptr, request, win::ERROR_INTERNET_INCORRECT_PASSWORD, 7, nullptr),
            win::ERROR_INTERNET_FORCE_RETRY);
  // With the prompter gone, the next download can succeed only through the kept credentials.
  platform::SetCredentialPrompter(nullptr);

  EXPECT_EQ(win::URLDownloadToFileA(nullptr, server.Url("/list.xml").c_str(), file.c_str(), 0, nullptr), win::S_OK);
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "<list/>");
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  // The downloaded file may be read and written by its owner only.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // Closed from the innermost handle outwards. The kept credentials end with them, so the same
  // download is denied again.
  for (HINTERNET h : {request, connection, session}) win::InternetCloseHandle(h);
  EXPECT_EQ(win::URLDownloadToFileA(nullptr, server.Url("/list.xml").c_str(), file.c_str(), 0, nullptr),
            win::E_ACCESSDENIED);
}

}  // namespace
