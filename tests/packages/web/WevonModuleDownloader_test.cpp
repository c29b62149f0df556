/*
 * Runs WevonModuleDownloader against a loopback HTTP service and judges it from outside: by the
 * files left in the module folder, the requests the server saw and the captured log. A test
 * describes modules, hands them over with SetModules, calls StartDownloads and reads the outcome
 * from WaitForDownloads, where 0 is success, 2 a failed thread and 6 a cancel. The fixture keeps
 * the service, the module folder and the recorded pauses that the tests share. Gate holds back a
 * server answer so that a test can act while a download is known to be in progress.
 */
#include "packages/web/WevonModuleDownloader.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>

#include "device_config/LogCapture.h"
#include "device_config/java/JavaModule.h"
#include "foundation/text/ResourceInstance.h"
#include "packages/support/WevonTestService.h"
#include "platform/com/Apartment.h"
#include "platform/http/CredentialPrompter.h"
#include "platform/http/Internet.h"

namespace {

namespace fs = std::filesystem;

// Gives 128 lower-case digits, the form in which the downloader logs digests, so the result can be
// compared with log lines directly.
std::string Sha512Hex(const std::string& bytes) {
  unsigned char digest[SHA512_DIGEST_LENGTH];
  SHA512(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char byte : digest) {
    // The high half of the byte comes first: 0xA7 becomes 'a', then '7'.
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text;
}

std::string Upper(std::string text) {
  // The lambda takes unsigned char because std::toupper is undefined for negative char values.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

// A missing file reads as an empty string, so comparing the result with non-empty content also
// proves that the file exists.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Holds the answers of a path until opened.
class Gate {
 public:
  void Open() {
    {
      // The flag changes under the lock; otherwise a waiter that has just tested it and is about
      // to sleep could miss the notification.
      std::lock_guard<std::mutex> hold(lock_);
      open_ = true;
    }
    changed_.notify_all();
  }
  // Called by the server; true once a request arrived.
  void Pass() {
    std::unique_lock<std::mutex> hold(lock_);
    // The arrival is counted and announced before the wait, so the test can see the request while
    // its answer is still held. Both directions share one condition variable, hence notify_all.
    // After 60 seconds the answer goes out even if the gate was not opened, so a failed test does
    // not hang the server.
    ++arrived_;
    changed_.notify_all();
    changed_.wait_for(hold, std::chrono::seconds(60), [this] { return open_; });
  }
  // Arrivals are added up and not used up, so a call made after the request came returns at once.
  // False means that 60 seconds passed without enough requests.
  bool WaitForArrival(int count = 1) {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, std::chrono::seconds(60), [&] { return arrived_ >= count; });
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  // Stays true once set: later requests pass straight through.
  bool open_ = false;
  int arrived_ = 0;
};

// Records what the downloader reports while the owner waits.
class RecordingListener : public WevonModuleDownloaderProgressCB {
 public:
  // Joins the three values into one string so that a whole report compares with one literal, such
  // as "Downloaded modules 1 of 2.|1|2".
  void ReportProgress(const std::string& text, int32_t done, int32_t total) override {
    reports.push_back(text + "|" + std::to_string(done) + "|" + std::to_string(total));
  }
  std::vector<std::string> reports;
};

class ModuleDownloads : public ::testing::Test {
 protected:
  void SetUp() override {
    // Proxy settings inherited from the environment could send the loopback requests elsewhere.
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) unsetenv(name);
    win::CoInitializeEx(nullptr, win::COINIT_MULTITHREADED);
    service.Point();
    // LOADER_HOME has to be set by this point, since a std::string cannot be built from the null
    // pointer that getenv gives for an absent variable.
    folder = std::string(std::getenv("LOADER_HOME")) + "/modules";
    ASSERT_TRUE(RegisterProgramStrings());
  }
  void TearDown() override {
    platform::SetCaFile("");
    win::CoUninitialize();
  }

  // A module served by the service with its right digest; its file is
  // `<folder>/<name>.cod`.
  std::shared_ptr<DeviceModule> Module(const std::string& name, const std::string& bytes,
                                       std::vector<LoopbackReply> replies = {}) {
    // Without explicit replies the service delivers the bytes with status 200. The digest is taken
    // from the bytes and not from the replies, so a test can script failing answers for a
    // correctly described module.
    if (replies.empty()) replies.push_back(Reply(200, bytes));
    service.AddFile("b1", name + ".cod", std::move(replies));
    return Described(name, Sha512Hex(bytes), service.FileUrl("b1", name + ".cod"));
  }
  // Builds the module without telling the service about it, so digest and address may be wrong,
  // empty or not served at all.
  std::shared_ptr<DeviceModule> Described(const std::string& name, const std::string& digest,
                                          const std::string& url, bool web = true) {
    // An empty name leaves the path empty too, which gives the incomplete record that one of the
    // failure cases needs.
    std::string path = name.empty() ? "" : Path(name);
    auto module = std::make_shared<JavaModule>(path.c_str(), name.c_str(), "1.0", digest.c_str(), url.c_str(), 10,
                                               true);
    module->SetWebDownload(web);
    return module;
  }
  std::string Path(const std::string& name) const { return folder + "/" + name + ".cod"; }
  // The bytes depend on the index, so a file stored under another module's name is noticed:
  // Content(0) begins 0, 31, 62 and Content(1) begins 7, 38, 69.
  static std::string Content(int i, size_t size = 1000) {
    std::string bytes(size, '\0');
    for (size_t k = 0; k < size; ++k) bytes[k] = static_cast<char>((k * 31 + static_cast<size_t>(i) * 7) & 0xFF);
    return bytes;
  }
  // Module "m<i>" carries Content(i); the tests rely on this pairing when they check files by
  // index.
  std::vector<std::shared_ptr<DeviceModule>> Modules(int count) {
    std::vector<std::shared_ptr<DeviceModule>> modules;
    for (int i = 0; i < count; ++i) modules.push_back(Module("m" + std::to_string(i), Content(i)));
    return modules;
  }
  // Counts on the server side, so failed attempts count as well, while requests to other paths of
  // the service do not.
  size_t Downloads() {
    size_t count = 0;
    for (const auto& request : service.Server().Requests())
      if (request.path.rfind("/dl/", 0) == 0) ++count;
    return count;
  }
  // The names in the module folder: only committed modules, no temporary file.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    // Iterating a folder that does not exist would throw; before the first download there may be
    // none.
    if (!fs::exists(folder)) return names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    // Directory order is unspecified, so the names are sorted to compare with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
  }
  // Matches complete log texts, not parts of them, so a changed word or code in a message makes
  // the count drop.
  static size_t Count(LogCapture& log, const std::string& text) {
    auto texts = log.Texts();
    return static_cast<size_t>(std::count(texts.begin(), texts.end(), text));
  }
  // Replaces the real sleep by a note of its length, which makes retry tests fast and lets them
  // check the pauses. The sleeper can be called from download threads, hence the lock. It captures
  // the fixture, which must outlive the downloader.
  void NoPauses(WevonModuleDownloader& downloader) {
    downloader.SetSleeper([this](uint32_t ms) {
      std::lock_guard<std::mutex> hold(pauseLock);
      pauses.push_back(ms);
    });
  }

  WevonTestService service;
  std::string folder;
  std::mutex pauseLock;
  std::vector<uint32_t> pauses;
};

TEST_F(ModuleDownloads, SplitsTheListIntoSharesAndVerifiesEveryFile) {
  struct Case {
    int modules;
    std::vector<std::pair<int32_t, int32_t>> shares;
  };
  // The cases sit on both sides of the point where the list is split. 19 modules stay with one
  // thread, 20 go to four threads with 5 each, and with 21 the last share takes the remainder: 21
  // / 4 = 5, and 21 - 3 * 5 = 6.
  for (const Case& c : {Case{19, {{0, 19}}}, Case{20, {{0, 5}, {5, 5}, {10, 5}, {15, 5}}},
                        Case{21, {{0, 5}, {5, 5}, {10, 5}, {15, 6}}}}) {
    // Files of the previous case have the same names and digests; left in place they would count
    // as verified and would not be fetched again.
    fs::remove_all(folder);
    LogCapture log;
    auto modules = Modules(c.modules);
    WevonModuleDownloader downloader(nullptr, nullptr);
    ASSERT_EQ(downloader.SetModules(modules), c.modules);
    ASSERT_TRUE(downloader.StartDownloads());
    ASSERT_EQ(downloader.ThreadCount(), static_cast<int32_t>(c.shares.size())) << c.modules;
    for (size_t k = 0; k < c.shares.size(); ++k) {
      EXPECT_EQ(downloader.ShareFirst(static_cast<int32_t>(k)), c.shares[k].first) << c.modules;
      EXPECT_EQ(downloader.ShareCount(static_cast<int32_t>(k)), c.shares[k].second) << c.modules;
    }
    EXPECT_EQ(downloader.WaitForDownloads(), 0) << c.modules;
    EXPECT_FALSE(downloader.IsBusy());
    for (int i = 0; i < c.modules; ++i) EXPECT_EQ(ReadFile(Path("m" + std::to_string(i))), Content(i));
    EXPECT_EQ(Files().size(), static_cast<size_t>(c.modules));
    struct stat info{};
    ASSERT_EQ(stat(Path("m0").c_str(), &info), 0);
    // A stored module may be read and written by its owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    size_t started = 0;
    // The text between prefix and suffix differs from thread to thread, so the line is recognised
    // by its two ends and its priority.
    for (const auto& line : log.Lines())
      if (line.text.rfind("Download thread ", 0) == 0 && line.text.find(") started.") != std::string::npos &&
          line.priority == 20)
        ++started;
    EXPECT_EQ(started, c.shares.size());
    EXPECT_EQ(Count(log, "All download threads finished."), 1u);
  }
}

TEST_F(ModuleDownloads, ModulesThatAreNotWebDownloadsStartNothing) {
  WevonModuleDownloader downloader(nullptr, nullptr);
  EXPECT_EQ(downloader.SetModules({}), 0);
  EXPECT_EQ(downloader.SetModules({Described("a", Sha512Hex("a"), service.FileUrl("b1", "a.cod"), false),
                                   Described("b", Sha512Hex("b"), service.FileUrl("b1", "b.cod"), false)}),
            0);
  // A list without web downloads is a valid run: it starts, uses no thread and ends with 0.
  EXPECT_TRUE(downloader.StartDownloads());
  EXPECT_EQ(downloader.ThreadCount(), 0);
  EXPECT_EQ(downloader.WaitForDownloads(), 0);
  downloader.Cancel();
  // The cancel shows in the result even though no thread existed to notice it.
  EXPECT_EQ(downloader.WaitForDownloads(), 6);
  EXPECT_EQ(Downloads(), 0u);
  // Only the web downloads become records.
  EXPECT_EQ(downloader.SetModules({Described("a", Sha512Hex("a"), service.FileUrl("b1", "a.cod"), false),
                                   Module("c", "c")}),
            1);
  ASSERT_EQ(downloader.Records().size(), 1u);
  EXPECT_EQ(downloader.Records()[0].localPath, Path("c"));
  EXPECT_EQ(downloader.Records()[0].expectedDigest, Sha512Hex("c"));
}

TEST_F(ModuleDownloads, RefusesNewModulesAndASecondStartDuringARun) {
  Gate gate;
  service.Server().Handle("/dl/b1/held.cod", [&](const LoopbackRequest&) {
    gate.Pass();
    return Reply(200, "held");
  });
  WevonModuleDownloader downloader(nullptr, nullptr);
  ASSERT_EQ(downloader.SetModules({Described("held", Sha512Hex("held"), service.FileUrl("b1", "held.cod"))}), 1);
  ASSERT_TRUE(downloader.StartDownloads());
  // From here until the gate opens the run cannot end, so the refusals below do not depend on
  // timing.
  ASSERT_TRUE(gate.WaitForArrival());
  EXPECT_EQ(downloader.SetModules(Modules(3)), -1);
  EXPECT_FALSE(downloader.StartDownloads());
  // The refused list left the records of the current run untouched.
  EXPECT_EQ(downloader.ModuleCount(), 1);
  gate.Open();
  EXPECT_EQ(downloader.WaitForDownloads(), 0);
  EXPECT_EQ(ReadFile(Path("held")), "held");
}

TEST_F(ModuleDownloads, ASecondRunFetchesOnlyWhatIsNotVerifiedOnDisk) {
  auto modules = Modules(3);
  fs::create_directories(folder);
  // A file that exists with the wrong content has to be fetched and replaced like a missing one,
  // so the first run makes three requests, not two.
  std::ofstream(Path("m1"), std::ios::binary) << "damaged";
  WevonModuleDownloader downloader(nullptr, nullptr);
  ASSERT_EQ(downloader.SetModules(modules), 3);
  ASSERT_TRUE(downloader.StartDownloads());
  EXPECT_EQ(downloader.WaitForDownloads(), 0);
  EXPECT_EQ(Downloads(), 3u);
  EXPECT_EQ(ReadFile(Path("m1")), Content(1));

  // The records survive a finished run, so a second start needs no new SetModules.
  ASSERT_TRUE(downloader.StartDownloads());
  EXPECT_EQ(downloader.WaitForDownloads(), 0);
  EXPECT_EQ(Downloads(), 3u) << "every file was verified already";

  // A digest written in capitals matches too.
  std::remove(Path("m2").c_str());
  ASSERT_EQ(downloader.SetModules({modules[0], Described("m2", Upper(Sha512Hex(Content(2))),
                                                         service.FileUrl("b1", "m2.cod"))}),
            2);
  ASSERT_TRUE(downloader.StartDownloads());
  EXPECT_EQ(downloader.WaitForDownloads(), 0);
  // m0 is still verified on disk; the removed m2 adds the one request, 3 + 1.
  EXPECT_EQ(Downloads(), 4u);
  EXPECT_EQ(ReadFile(Path("m2")), Content(2));
}

TEST_F(ModuleDownloads, AFileOfTheWrongDigestNeverReachesItsPath) {
  const std::string served = Content(5);
  const std::string right = Sha512Hex(served);
  // Bytes a text does not fill stay zero.
  const std::string cut = right.substr(0, 126) + "00";
  struct Case {
    const char* what;
    std::string digest;
    std::string expected;
  };
  for (const Case& c : {Case{"other bytes", Upper(Sha512Hex("other")), Sha512Hex("other")},
                        Case{"short", right.substr(0, 126), cut}, Case{"not hex", right.substr(0, 126) + "zz", cut}}) {
    // Starts each case with an empty folder, so that the listing below shows what this run left
    // behind.
    fs::remove_all(folder);
    LogCapture log;
    service.AddFile("b1", "bad.cod", {Reply(200, served)});
    // A verified module beside it stays as it is.
    auto good = Module("good", "good bytes");
    WevonModuleDownloader downloader(nullptr, nullptr);
    ASSERT_EQ(downloader.SetModules({good, Described("bad", c.digest, service.FileUrl("b1", "bad.cod"))}), 2);
    ASSERT_TRUE(downloader.StartDownloads());
    EXPECT_EQ(downloader.WaitForDownloads(), 2) << c.what;
    // Neither the rejected file nor a temporary one remains, and the good module of the same
    // thread is kept although the run as a whole failed.
    EXPECT_EQ(Files(), std::vector<std::string>{"good.cod"}) << c.what;
    const std::string expected = c.expected;
    EXPECT_EQ(Count(log, "Mismatch module hash \"" + Path("bad") + "\""), 1u) << c.what;
    EXPECT_EQ(Count(log, "Expected module hash \"" + expected + "\""), 1u) << c.what;
    EXPECT_EQ(Count(log, "Actual module hash \"" + right + "\""), 1u) << c.what;
    EXPECT_EQ(Count(log, "Thread 0: Failed to download device modules."), 1u) << c.what;
  }
}

TEST_F(ModuleDownloads, AServerThatStaysUnavailableIsTriedThreeTimes) {
  LogCapture log;
  auto module = Module("busy", "x", {Reply(503, "down for maintenance")});
  WevonModuleDownloader downloader(nullptr, nullptr);
  NoPauses(downloader);
  ASSERT_EQ(downloader.SetModules({module}), 1);
  ASSERT_TRUE(downloader.StartDownloads());
  EXPECT_EQ(downloader.WaitForDownloads(), 2);
  // Three attempts have two pauses between them, 10 seconds each, and none after the last.
  EXPECT_EQ(pauses, (std::vector<uint32_t>{10000, 10000}));
  EXPECT_EQ(Downloads(), 3u);
  const std::string line = "Failed to download device module \"" + service.FileUrl("b1", "busy.cod") +
                           "\" (Server is unavailable. Error 0x800C0008, HTTP response 503)";
  // Four lines for three requests: one per attempt and one for the final failure. The 404 test
  // below shows the same split, as there the final line has its own wording.
  EXPECT_EQ(Count(log, line), 4u);
  EXPECT_EQ(Count(log, "Thread 0: Failed to download device modules."), 1u);
  EXPECT_TRUE(Files().empty());
}

TEST_F(ModuleDownloads, AMissingFileIsTriedThreeTimesThenReported) {
  LogCapture log;
  auto module = Module("gone", "x", {Reply(404, "<html>not here</html>")});
  WevonModuleDownloader downloader(nullptr, nullptr);
  NoPauses(downloader);
  ASSERT_EQ(downloader.SetModules({module}), 1);
  ASSERT_TRUE(downloader.StartDownloads());
  EXPECT_EQ(downloader.WaitForDownloads(), 2);
  EXPECT_EQ(pauses, (std::vector<uint32_t>{10000, 10000}));
  const std::string url = service.FileUrl("b1", "gone.cod");
  // The lines of the three attempts name the proxy server as the cause, while the final line
  // searched for below carries just the codes.
  EXPECT_EQ(Count(log, "Failed to download device module \"" + url +
                           "\" (Proxy Server is unavailable. Error 0x800C0005, HTTP response 404)"),
            3u);
  auto texts = log.Texts();
  auto last = std::find(texts.begin(), texts.end(),
                        "Failed to download device module \"" + url + "\" (Error 0x800C0005, HTTP response 404)");
  EXPECT_NE(last, texts.end());
  EXPECT_TRUE(Files().empty());
}

TEST_F(ModuleDownloads, OtherFailuresAreFinalAtOnceAndNeverLogCredentials) {
  LogCapture log;
  service.AddFile("b1", "secret.cod", {Reply(403, "no")});
  std::string url = service.FileUrl("b1", "secret.cod");
  // Puts a user name and password right behind "://", in front of the host.
  url.insert(url.find("://") + 3, "alice:hunter2@");
  WevonModuleDownloader downloader(nullptr, nullptr);
  NoPauses(downloader);
  ASSERT_EQ(downloader.SetModules({Described("secret", Sha512Hex("no"), url)}), 1);
  ASSERT_TRUE(downloader.StartDownloads());
  EXPECT_EQ(downloader.WaitForDownloads(), 2);
  // Status 403 is not retried: one request, no pause, unlike 503 and 404 above.
  EXPECT_TRUE(pauses.empty());
  EXPECT_EQ(Downloads(), 1u);
  // The logged address is the one without the inserted credentials.
  EXPECT_EQ(Count(log, "Failed to download device module \"" + service.FileUrl("b1", "secret.cod") +
                           "\" (Error 0x800C0008, HTTP response 403)"),
            1u);
  for (const auto& text : log.Texts()) EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
}

TEST_F(ModuleDownloads, IncompleteRecordsAndAnUnwritableFolderFailWithoutARequest) {
  // A file where the module's folder should be: nothing can be created
  // there, not even by root.
  fs::create_directories(folder);
  std::ofstream(folder + "/blocked") << "a file";
  auto blocked = std::make_shared<JavaModule>((folder + "/blocked/a.cod").c_str(), "a", "1.0",
                                              Sha512Hex("a").c_str(), service.FileUrl("b1", "a.cod").c_str(), 1, true);
  blocked->SetWebDownload(true);
  // The file is served correctly, so a request would succeed; the zero downloads at the end show
  // that the failure came before any request.
  service.AddFile("b1", "a.cod", {Reply(200, "a")});
  // The list needs one element type, hence the conversion of the JavaModule pointer in the last
  // entry.
  for (auto module : {Described("", Sha512Hex("a"), service.FileUrl("b1", "a.cod")),
                      Described("nodigest", "", service.FileUrl("b1", "a.cod")),
                      Described("noaddress", Sha512Hex("a"), ""), std::shared_ptr<DeviceModule>(blocked)}) {
    LogCapture log;
    WevonModuleDownloader downloader(nullptr, nullptr);
    ASSERT_EQ(downloader.SetModules({module}), 1);
    ASSERT_TRUE(downloader.StartDownloads());
    EXPECT_EQ(downloader.WaitForDownloads(), 2) << module->GetName();
    EXPECT_EQ(Count(log, "Thread 0: Failed to download device modules."), 1u) << module->GetName();
  }
  EXPECT_EQ(Downloads(), 0u);
  EXPECT_EQ(Files(), std::vector<std::string>{"blocked"});
  EXPECT_EQ(ReadFile(folder + "/blocked"), "a file");
}

TEST_F(ModuleDownloads, ACancelWinsOverAFailedThread) {
  LogCapture log;
  Gate gate;
  // 20 modules make four shares of five, so thread 0 begins with m0 and thread 1 with m5. The
  // special answers below have to be set after this call, which registers normal ones for the same
  // paths.
  auto modules = Modules(20);
  // Thread 0 fails on its first module; thread 1 is held on its first.
  service.AddFile("b1", "m0.cod", {Reply(403, "")});
  service.Server().Handle("/dl/b1/m5.cod", [&](const LoopbackRequest&) {
    gate.Pass();
    return Reply(200, Content(5));
  });
  WevonModuleDownloader downloader(nullptr, nullptr);
  ASSERT_EQ(downloader.SetModules(modules), 20);
  ASSERT_TRUE(downloader.StartDownloads());
  ASSERT_TRUE(gate.WaitForArrival());
  // The cancel comes while m5 is still held, so thread 1 is certain to meet it before it could
  // begin m6.
  downloader.Cancel();
  gate.Open();
  EXPECT_EQ(downloader.WaitForDownloads(), 6);
  EXPECT_EQ(Count(log, "Thread 0: Failed to download device modules."), 1u);
  // How many threads are still at work when the cancel arrives depends on timing, so the line may
  // appear more than once.
  EXPECT_GE(Count(log, "Downloading device modules is cancelled."), 1u);
  // The held download finished; thread 1 stopped before its next module.
  EXPECT_EQ(ReadFile(Path("m5")), Content(5));
  EXPECT_FALSE(fs::exists(Path("m6")));
}

TEST_F(ModuleDownloads, ReportsProgressAtEveryWaitStep) {
  LogCapture log;
  Gate gate;
  auto modules = Modules(2);
  service.Server().Handle("/dl/b1/m1.cod", [&](const LoopbackRequest&) {
    gate.Pass();
    return Reply(200, Content(1));
  });
  RecordingListener listener;
  WevonModuleDownloader downloader(nullptr, &listener);
  std::vector<uint32_t> steps;
  // Stands in for the timed wait on the thread. False means that the step ran out, which makes the
  // downloader log a timeout and report progress. The first three steps do that; the fourth opens
  // the gate and really waits. Two modules share one thread, so a request for m1 means that m0 is
  // finished, and the reports say 1 of 2.
  downloader.SetStepClock([&](uint32_t ms, const WevonModuleDownloader::ThreadWait& wait) {
    steps.push_back(ms);
    if (steps.size() <= 3) {
      // The first module is done before the steps run out.
      if (steps.size() == 1) gate.WaitForArrival();
      return false;
    }
    gate.Open();
    return wait(60000);
  });
  ASSERT_EQ(downloader.SetModules(modules), 2);
  ASSERT_TRUE(downloader.StartDownloads());
  EXPECT_EQ(downloader.WaitForDownloads(), 0);
  // Guards the access to steps[0]; more than four steps are allowed.
  ASSERT_GE(steps.size(), 4u);
  EXPECT_EQ(steps[0], 500u);
  EXPECT_EQ(listener.reports, std::vector<std::string>(3, "Downloaded modules 1 of 2.|1|2"));
  EXPECT_EQ(Count(log, "Module download timeout."), 3u);
}

TEST_F(ModuleDownloads, AThreadThatCannotStartCountsAsFailed) {
  LogCapture log;
  auto modules = Modules(20);
  WevonModuleDownloader downloader(nullptr, nullptr);
  // Throws what std::thread throws when the system has no thread left. Start still succeeds, and
  // the failure shows in the result of the wait.
  downloader.SetThreadStarter([](int32_t index, std::function<void()> body) {
    if (index == 2) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    return std::thread(std::move(body));
  });
  ASSERT_EQ(downloader.SetModules(modules), 20);
  ASSERT_TRUE(downloader.StartDownloads());
  EXPECT_EQ(downloader.WaitForDownloads(), 2);
  EXPECT_EQ(Count(log, "Thread 2: Failed to download device modules."), 1u);
  // Share 2 is m10 to m14, so 20 - 5 = 15 files arrive from the other three threads.
  EXPECT_EQ(Files().size(), 15u);
  EXPECT_FALSE(fs::exists(Path("m10")));
}

TEST_F(ModuleDownloads, DestroyingARunningDownloaderCancelsAndWaitsForItsThreads) {
  // The second reply would succeed, so an attempt made after the cancel would leave a file and a
  // second request. The pause is a real one here, as the destructor has to interrupt it.
  auto module = Module("later", "x", {Reply(503, ""), Reply(200, "x")});
  {
    WevonModuleDownloader downloader(nullptr, nullptr);
    ASSERT_EQ(downloader.SetModules({module}), 1);
    ASSERT_TRUE(downloader.StartDownloads());
    // The thread is now in its 10 s pause before the second attempt.
    for (int i = 0; i < 6000 && Downloads() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(Downloads(), 1u);
  }
  EXPECT_EQ(Downloads(), 1u) << "no attempt after the cancel";
  EXPECT_TRUE(Files().empty());
}

}  // namespace
