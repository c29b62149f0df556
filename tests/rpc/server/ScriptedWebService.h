/*
 * Swaps the objects a server would make for its web requests and bundle lookups with scripted
 * ones, through two factories. Each product holds a shared pointer to a script that the test also
 * holds, so the record outlives the objects the server drops. The test fills a script, the
 * server's calls append a line and take the scripted answer under the script's lock, and the test
 * reads the lines back as copies. The factories have to be installed before the server makes the
 * objects that should be scripted.
 */
#pragma once
// The server's web-service seams for its tests: a web client whose codes
// and answers come from a script and whose requests are recorded as text
// lines, and bundle databases that hold scripted bundles and record what
// they were asked.

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "device_config/DeviceConfig.h"
#include "rpc/server/LoaderRpcServer.h"

// One script serves every client the factory makes, so codes are used up across clients, not per
// client. While the server may be running, touch the fields only with the lock held.
struct WebClientScript {
  std::mutex lock;
  // Codes of successive requests by name ("Initialize", "SorvaneCheck",
  // "NotificationCheck", "NotificationSubscription",
  // "NotificationSubscriptionMove", "BundleVersionQuery", "UpgradeStatus",
  // "UpgradeStatusShort"); 0 when none is left.
  std::map<std::string, std::deque<int32_t>> codes;
  // This and the answer below are handed out only with code 0; the bundles are handed out with any
  // code.
  std::u16string url = u"https://example.invalid/Sorvane.exe";
  std::u16string answer = u"no";
  std::vector<WevonBundleInfo> bundles;
  // Requests made, one line each, and the identities and reports given.
  std::vector<std::string> calls;
  std::vector<RpcWebClientIdentity> identities;
  std::vector<RpcUpgradeReport> reports;
  // Counts clients built by the factory, whether or not they were initialised.
  int made = 0;

  // The caller must already hold the lock, which isn't recursive. With codes {5, 0} queued for a
  // name, successive requests get 5, 0 and then 0 for good. A misspelt name raises no error: it
  // finds an empty queue and gives 0.
  int32_t Next(const std::string& request) {
    std::deque<int32_t>& queue = codes[request];
    if (queue.empty()) return 0;
    const int32_t code = queue.front();
    queue.pop_front();
    return code;
  }
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> hold(lock);
    return calls;
  }
  // The calls that are not initialisations.
  std::vector<std::string> Requests() {
    // Calls() takes the lock, so taking it here as well would deadlock. The filter drops lines
    // that begin with "Initialize".
    std::vector<std::string> requests;
    for (const std::string& call : Calls())
      if (call.rfind("Initialize", 0) != 0) requests.push_back(call);
    return requests;
  }
};

class ScriptedWebClient final : public RpcWebClient {
 public:
  explicit ScriptedWebClient(std::shared_ptr<WebClientScript> script) : script_(std::move(script)) {}

  // The identity is stored before the code is looked up, so a scripted failure still leaves it on
  // record.
  int32_t Initialize(const RpcWebClientIdentity& identity) override {
    std::lock_guard<std::mutex> hold(script_->lock);
    script_->identities.push_back(identity);
    return Record("Initialize", "Initialize");
  }
  int32_t SorvaneCheck(const std::u16string& version, std::u16string* url) override {
    std::lock_guard<std::mutex> hold(script_->lock);
    const int32_t code = Record("SorvaneCheck", "SorvaneCheck " + Narrow(version));
    // On any other code the caller's string stays untouched.
    if (code == 0) *url = script_->url;
    return code;
  }
  int32_t NotificationCheck(const std::u16string& applications, const std::u16string& platform,
                            std::u16string* answer) override {
    std::lock_guard<std::mutex> hold(script_->lock);
    // Applications come before the platform here, while the subscription requests take the
    // platform first. Apps "a" and platform "4.6" give "NotificationCheck apps a platform 4.6".
    const int32_t code =
        Record("NotificationCheck", "NotificationCheck apps " + Narrow(applications) + " platform " + Narrow(platform));
    if (code == 0) *answer = script_->answer;
    return code;
  }
  int32_t NotificationSubscription(const std::u16string& platform, const std::u16string& applications,
                                   const std::u16string& email, bool update) override {
    std::lock_guard<std::mutex> hold(script_->lock);
    // The word " update" ends the line only when the flag is set.
    return Record("NotificationSubscription", "NotificationSubscription platform " + Narrow(platform) + " apps " +
                                                  Narrow(applications) + " email " + Narrow(email) +
                                                  (update ? " update" : ""));
  }
  int32_t NotificationSubscriptionMove(const std::u16string& platform, const std::u16string& applications) override {
    std::lock_guard<std::mutex> hold(script_->lock);
    return Record("NotificationSubscriptionMove",
                  "NotificationSubscriptionMove platform " + Narrow(platform) + " apps " + Narrow(applications));
  }
  int32_t BundleVersionQuery(const std::u16string& platform, const std::u16string& applications,
                             std::vector<WevonBundleInfo>* bundles) override {
    std::lock_guard<std::mutex> hold(script_->lock);
    // The bundles are copied out even when the scripted code is a failure, unlike the url and
    // answer of the checks.
    const int32_t code = Record("BundleVersionQuery",
                                "BundleVersionQuery platform " + Narrow(platform) + " apps " + Narrow(applications));
    *bundles = script_->bundles;
    return code;
  }
  int32_t UpgradeStatus(const RpcUpgradeReport& report, std::u16string* result) override {
    std::lock_guard<std::mutex> hold(script_->lock);
    // Full and short reports go into the same list in call order; the lines in calls tell which
    // kind each was. The result text is "accepted" whatever code follows.
    script_->reports.push_back(report);
    *result = u"accepted";
    return Record("UpgradeStatus", "UpgradeStatus");
  }
  int32_t UpgradeStatusShort(const RpcUpgradeReport& report, std::u16string* result) override {
    std::lock_guard<std::mutex> hold(script_->lock);
    script_->reports.push_back(report);
    *result = u"accepted";
    return Record("UpgradeStatusShort", "UpgradeStatusShort");
  }
  std::u16string GetErrorText() override { return u"scripted failure"; }

  // Cuts each UTF-16 unit down to one char, so only ASCII text comes through unchanged.
  static std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

 private:
  // Runs with the lock held by the calling method. The request name is the key into codes, while
  // the line is the full text with its arguments.
  int32_t Record(const std::string& request, const std::string& line) {
    script_->calls.push_back(line);
    return script_->Next(request);
  }
  std::shared_ptr<WebClientScript> script_;
};

// Bundle databases in the order the server makes them: each holds the next
// scripted bundle (none when the script runs out).
struct BundleDatabaseScript {
  std::mutex lock;
  // An empty entry stands for a database without a bundle yet still uses up a turn: with {none, B}
  // the first database has nothing, the second has B and any later one has nothing.
  std::deque<std::optional<BundleInfo>> bundles;
  // "signature <bundle|null> <platform|null> <apps> <kind> <mode> <flag>",
  // "load eligible <0|1>", one line per call, "#<n>" the database.
  std::vector<std::string> calls;
  int made = 0;

  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> hold(lock);
    return calls;
  }
};

class ScriptedBundleDatabase final : public BundleDatabase {
 public:
  // The bundle is taken when the database is made, so the order of making decides who gets which,
  // not the order of use. Numbering starts at 1, matching "#1" in the lines.
  explicit ScriptedBundleDatabase(std::shared_ptr<BundleDatabaseScript> script) : script_(std::move(script)) {
    std::lock_guard<std::mutex> hold(script_->lock);
    index_ = ++script_->made;
    if (!script_->bundles.empty()) {
      bundle_ = script_->bundles.front();
      script_->bundles.pop_front();
    }
  }
  bool UpdateLoadSignature(const char* bundle, const char* platform, const char* applications, int kind, int mode,
                           int flag) override {
    // A std::string can't be built from a null pointer, so null is written as the word "null".
    auto text = [](const char* value) { return value ? std::string(value) : std::string("null"); };
    Add("signature " + text(bundle) + " " + text(platform) + " " + text(applications) + " " + std::to_string(kind) +
        " " + std::to_string(mode) + " " + std::to_string(flag));
    return true;
  }
  // Nothing is loaded; the line records whether the configuration has services present and who
  // asked, as in "#1 load eligible 1 invoker 3".
  void LoadRegisteredPackages(DeviceConfig& config, int invoker) override {
    Add("load eligible " + std::to_string(config.AreServicesPresent() ? 1 : 0) + " invoker " +
        std::to_string(invoker));
  }
  // The bundle is copied and not used up, so repeated calls give the same one. Without a bundle,
  // info is left untouched.
  bool GetBundleInfo(BundleInfo* info) override {
    if (!bundle_) return false;
    *info = *bundle_;
    return true;
  }

 private:
  // Takes the lock itself, so it must not be called with the lock held.
  void Add(const std::string& line) {
    std::lock_guard<std::mutex> hold(script_->lock);
    script_->calls.push_back("#" + std::to_string(index_) + " " + line);
  }
  std::shared_ptr<BundleDatabaseScript> script_;
  std::optional<BundleInfo> bundle_;
  int index_ = 0;
};

// Puts both seams into the server.
inline void UseScriptedWebService(LoaderRpcServer& server, const std::shared_ptr<WebClientScript>& web,
                                  const std::shared_ptr<BundleDatabaseScript>& bundles) {
  // Capturing the shared pointer by value keeps the script alive for as long as the server keeps
  // the factory.
  server.SetWebClientFactory([web]() -> std::unique_ptr<RpcWebClient> {
    {
      std::lock_guard<std::mutex> hold(web->lock);
      ++web->made;
    }
    return std::make_unique<ScriptedWebClient>(web);
  });
  // The lock isn't taken here because the database's constructor takes it. Both arguments the
  // server passes are ignored.
  server.SetBundleDatabaseFactory([bundles](const std::string&, int) -> std::unique_ptr<BundleDatabase> {
    return std::make_unique<ScriptedBundleDatabase>(bundles);
  });
}
