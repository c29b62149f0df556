// The package manager over scripted providers: merged queries, the choice
// of description files, caching runs and the folding of copy progress.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "device_config/LogCapture.h"
#include "packages/manager/PackageManagerImpl.h"
#include "packages/manager/PackageManagerNotify.h"
#include "packages/providers/PackageProvider.h"
#include "packages/specs/PackageSpecification.h"

namespace {

// A specification with a name, a provider and a size; nothing else.
class FakeSpecification : public PackageSpecification {
 public:
  // The file and byte counts are plain numbers that feed the manager's totals; no files stand
  // behind them. The provider may be null, which the test of an orphan package uses.
  FakeSpecification(std::string name, PackageProvider* provider, int32_t files = 0, int32_t bytes = 0)
      : name_(std::move(name)), provider_(provider), files_(files), bytes_(bytes) {}
  int32_t getFileCount() override { return files_; }
  int32_t getTotalBytes() override { return bytes_; }
  // Adds nothing and answers with the size of the set passed in, so the set must not be null.
  int32_t getFileList(std::set<std::string>* files) override { return static_cast<int32_t>(files->size()); }
  PackageProvider* getProvider() override { return provider_; }
  std::string getName() override { return name_; }
  int32_t getType() override { return kNormal; }
  bool readsFromSource() override { return true; }
  bool supportsHardwareId(uint32_t) override { return true; }
  int32_t getHardwareIds(std::vector<uint32_t>*) override { return 0; }
  int32_t getModelNames(std::vector<std::string>*) override { return 0; }
  int32_t getMemorySizes(std::set<uint32_t>*) override { return 0; }
  int32_t getLanguages(std::set<uint32_t>*) override { return 0; }
  bool getSystemVersions(std::string*, std::string*) override { return false; }
  std::string getPackageDBCacheText() override { return {}; }
  qorXML::qi_ptr<qorXML::xmlDocument> getPackageDBCacheXML() override { return {}; }
  uint64_t getVersion() override { return 0; }
  std::string getDirectory() override { return {}; }
  int32_t getDescriptorFiles(std::set<std::string>*) override { return 0; }
  uint32_t getFlags() override { return 0; }
  bool getVendorXML(std::string*) override { return false; }
  bool getDeviceXML(std::string*) override { return false; }
  bool filesPresent(bool) override { return true; }
  bool isWebPackage() override { return false; }
  // Shifts the provider's kind by one so that 0 is left to mean a package without provider.
  int32_t getSourceKind() override { return provider_ ? provider_->getKind() + 1 : 0; }
  int32_t getProviderId() override { return 0; }
  bool getLoadFlag() override { return false; }

 private:
  std::string name_;
  PackageProvider* provider_;
  int32_t files_;
  int32_t bytes_;
};

// A provider with scripted answers that records what it was asked.
class ScriptedProvider : public PackageProvider {
 public:
  ScriptedProvider(int32_t kind, std::vector<std::string>* journal, std::string label)
      : kind_(kind), journal_(journal), label_(std::move(label)) {}

  // The provider owns the specification. Because the vector holds pointers to the objects, the
  // returned address stays valid when later offers make the vector grow.
  FakeSpecification* Offer(const std::string& name, int32_t files = 0, int32_t bytes = 0) {
    offered_.push_back(std::make_unique<FakeSpecification>(name, this, files, bytes));
    return offered_.back().get();
  }

  int32_t getId() override { return 0; }
  bool connect() override { return true; }
  bool getSupportedPackages(uint32_t, std::set<PackageSpecification*>* out, const PackageQuery*) override {
    // A failing query returns before inserting, so its offers cannot leak into the merged result.
    if (failQuery) return false;
    for (auto& specification : offered_) out->insert(specification.get());
    return true;
  }
  bool cachePackage(PackageSpecification* specification) override {
    // Noted before the outcome is known, so a refused package still appears in the journal.
    Note("cache " + specification->getName());
    // The callback lets a test report progress while the package is being cached; its false ends
    // the call before cacheAnswer is considered.
    if (onCache && !onCache(specification)) return false;
    return cacheAnswer;
  }
  bool finishCaching(bool skip) override {
    Note(std::string("finish") + (skip ? " skip" : ""));
    return true;
  }
  bool cleanCache() override {
    Note("clean");
    return true;
  }
  bool readsFromSource() override { return true; }
  bool getSourceVendorXML(std::string* text) override { return Describe(vendor, "vendor", text); }
  bool getSourceDeviceXML(std::string* text) override { return Describe(device, "device", text); }
  bool getCachedSupportedPackages(uint32_t id, std::set<PackageSpecification*>* out, const PackageQuery* q) override {
    // Both queries share the offers and failQuery, so a test can tell them apart by the manager's
    // log message alone.
    return getSupportedPackages(id, out, q);
  }
  bool getCachedVendorXML(std::string* text) override { return Describe(vendor, "cached vendor", text); }
  bool getCachedDeviceXML(std::string* text) override { return Describe(device, "cached device", text); }
  int32_t getKind() override { return kind_; }
  std::string getLocation() override { return "source of " + label_; }
  std::string getCacheLocation() override { return "/cache/of/" + label_; }
  BuiltInLicenseeInfoManager* createLicenseeInfoManager() override { return nullptr; }

  // Left empty, it is skipped and cacheAnswer decides by itself.
  std::function<bool(PackageSpecification*)> onCache;
  bool failQuery = false;
  bool cacheAnswer = true;
  std::string vendor;
  std::string device;

 private:
  // The label and colon in front are what Asked later cuts off to name the provider.
  void Note(const std::string& what) { journal_->push_back(label_ + ": " + what); }
  bool Describe(const std::string& text, const char* what, std::string* out) {
    // The question is recorded even when there is nothing to answer, so the journal shows who was
    // asked and not who had a text. An empty text means no description, and the output is then
    // left as it was.
    Note(std::string("asked ") + what);
    if (text.empty()) return false;
    *out = text;
    return true;
  }

  int32_t kind_;
  std::vector<std::string>* journal_;
  std::string label_;
  std::vector<std::unique_ptr<FakeSpecification>> offered_;
};

// The version attribute is what the manager compares; tests also compare these short texts whole,
// to see which provider's list was chosen.
std::string VendorList(const char* version) { return std::string("<vendorsrc version=\"") + version + "\"/>"; }
std::string DeviceList(const char* version) { return std::string("<devicesrc version=\"") + version + "\"/>"; }

class RecordingListener : public PackageManagerNotify {
 public:
  bool approve() override { return true; }
  bool onProgress(const PackageCacheProgress& progress) override {
    // Each report is copied, so the listener keeps the state at that moment even if the manager
    // goes on changing its own progress.
    reports.push_back(progress);
    return answer;
  }
  std::vector<PackageCacheProgress> reports;
  bool answer = true;
};

class PackageManagerTest : public ::testing::Test {
 protected:
  ScriptedProvider* Add(int32_t kind, const std::string& label) {
    auto provider = std::make_unique<ScriptedProvider>(kind, &journal, label);
    // The plain pointer is taken before the move gives the provider to the manager; it serves for
    // scripting the provider while the manager lives.
    ScriptedProvider* kept = provider.get();
    manager.addProvider(std::move(provider));
    return kept;
  }
  // Returns the labels of matching journal lines in order, so "p2: asked vendor" gives "p2". The
  // match is on a part of the line, but "asked vendor" does not match "asked cached vendor".
  std::vector<std::string> Asked(const std::string& what) {
    std::vector<std::string> asked;
    for (const std::string& line : journal) {
      if (line.find(what) != std::string::npos) asked.push_back(line.substr(0, line.find(':')));
    }
    return asked;
  }

  // The journal and listener are declared before the manager because it and its providers hold
  // pointers to them; members are destroyed in reverse order, so the manager goes first.
  std::vector<std::string> journal;
  RecordingListener listener;
  PackageManagerImpl manager{"/cache", &listener};
};

TEST_F(PackageManagerTest, NotReadyRefusesEverything) {
  Add(PackageProvider::kFileShare, "a")->Offer("app");
  // One null entry serves as a marker: a query that cleared or filled the list would change the
  // size checked at the end.
  PackageSpecificationList out{nullptr};
  EXPECT_FALSE(manager.connect());
  EXPECT_FALSE(manager.getSupportedPackages(1, &out, nullptr));
  EXPECT_FALSE(manager.getCachedSupportedPackages(1, &out, nullptr));
  // Even an empty run is refused before setReady, though the same call succeeds once the manager
  // is ready.
  EXPECT_FALSE(manager.cachePackages({}, false));
  EXPECT_EQ(out.size(), 1u) << "the output is left alone";
}

TEST_F(PackageManagerTest, FirstProviderWinsPerNameAndSourceKind) {
  ScriptedProvider* first = Add(PackageProvider::kFileShare, "first");
  ScriptedProvider* failing = Add(PackageProvider::kFileShare, "failing");
  ScriptedProvider* second = Add(PackageProvider::kFileShare, "second");
  ScriptedProvider* registry = Add(PackageProvider::kRegistry, "registry");
  PackageSpecification* kept = first->Offer("app");
  // The failing provider sits between two working ones, which shows that the merge continues past
  // it. Its offer "other" must be missing from the result.
  failing->failQuery = true;
  failing->Offer("other");
  // The same name and the same kind as the first provider's "app", so this one is dropped.
  second->Offer("app");
  PackageSpecification* onlySecond = second->Offer("tool");
  // The same name again but from a registry provider; the kind is part of the key, so it is kept
  // beside the first.
  PackageSpecification* otherKind = registry->Offer("app");
  manager.setReady();
  LogCapture log;
  PackageSpecificationList out;
  ASSERT_TRUE(manager.getSupportedPackages(1, &out, nullptr));
  // The order follows the providers: "app" from first, "tool" from second, "app" from registry.
  EXPECT_EQ(out, (PackageSpecificationList{kept, onlySecond, otherKind}));
  EXPECT_EQ(log.Texts(), std::vector<std::string>{"Failed to find supported packages"});

  // The cached query has its own message; every provider failing is still
  // an answer.
  first->failQuery = second->failQuery = registry->failQuery = true;
  // The list still holds three entries from the query above, so the empty result also shows that
  // the output is replaced and not appended to.
  ASSERT_TRUE(manager.getCachedSupportedPackages(1, &out, nullptr));
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(log.Texts().back(), "Failed to find cached supported packages");
}

TEST_F(PackageManagerTest, VendorVersionZeroIsTakenAtOnce) {
  // No test of the description queries calls setReady: unlike the package queries, they answer
  // without it.
  Add(PackageProvider::kFileShare, "p1")->vendor = VendorList("2.0");
  Add(PackageProvider::kFileShare, "p2")->vendor = VendorList("0");
  Add(PackageProvider::kFileShare, "p3")->vendor = VendorList("3.0");
  LogCapture log;
  std::string text;
  EXPECT_TRUE(manager.getSourceVendorXML(&text));
  // Version 2.0 from p1 is the best so far, yet 0 beats it and ends the search, so the higher 3.0
  // of p3 plays no part.
  EXPECT_EQ(text, VendorList("0"));
  EXPECT_EQ(Asked("asked vendor"), (std::vector<std::string>{"p1", "p2"})) << "the third is never asked";
  EXPECT_EQ(log.Texts(), std::vector<std::string>{"Using vendor xml found at: source of p2 Version: 0.0.0.0"});
}

TEST_F(PackageManagerTest, NewestDeviceListWinsAndEqualVersionsKeepTheFirst) {
  Add(PackageProvider::kFileShare, "p1")->device = DeviceList("4.0");
  Add(PackageProvider::kFileShare, "p2")->device = DeviceList("5.0");
  Add(PackageProvider::kFileShare, "p3")->device = DeviceList("5.0");
  // Broken XML is passed over and does not spoil the choice made among the others.
  Add(PackageProvider::kFileShare, "bad")->device = "<devicesrc";
  std::string text = "untouched";
  char folder[64];
  EXPECT_TRUE(manager.getCachedDeviceXML(&text, folder, sizeof folder));
  // 5.0 replaces 4.0, and the second 5.0 does not replace the first. Both lists have the same
  // text, so the folder checked next is what tells p2 from p3.
  EXPECT_EQ(text, DeviceList("5.0"));
  EXPECT_STREQ(folder, "/cache/of/p2");

  // A short buffer gets the cut text, terminated.
  char shortFolder[6];
  // Filling the buffer with x makes a missing terminator visible.
  memset(shortFolder, 'x', sizeof shortFolder);
  EXPECT_TRUE(manager.getCachedDeviceXML(&text, shortFolder, sizeof shortFolder));
  // Six bytes hold five characters of "/cache/of/p2" and the terminating zero.
  EXPECT_STREQ(shortFolder, "/cach");
}

TEST_F(PackageManagerTest, NoDescriptionLeavesTheOutputAlone) {
  Add(PackageProvider::kFileShare, "empty");
  std::string text;
  // The null folder with size 0 is harmless here, where no description is found and no folder has
  // to be copied.
  EXPECT_FALSE(manager.getCachedDeviceXML(&text, nullptr, 0)) << "a provider without one: no fallback";
  EXPECT_FALSE(manager.getSourceVendorXML(&text));
  EXPECT_TRUE(text.empty());
}

TEST_F(PackageManagerTest, EmptyRunCleansEveryProviderAndFinishesNone) {
  Add(PackageProvider::kFileShare, "a");
  Add(PackageProvider::kRegistry, "b");
  manager.setReady();
  LogCapture log;
  // Cleaning is done per provider and finishing per package, so without packages each provider is
  // cleaned and none is finished.
  EXPECT_TRUE(manager.cachePackages({}, false));
  EXPECT_EQ(journal, (std::vector<std::string>{"a: clean", "b: clean"}));
  EXPECT_EQ(log.Texts(), (std::vector<std::string>{"Caching 0 packages", "Total files to cache: 0",
                                                   "Total bytes to cache: 0"}));
}

TEST_F(PackageManagerTest, RunCachesFinishesPerPackageAndStopsAtAFailure) {
  ScriptedProvider* a = Add(PackageProvider::kFileShare, "a");
  ScriptedProvider* b = Add(PackageProvider::kFileShare, "b");
  PackageSpecification* one = a->Offer("one", 2, 10);
  PackageSpecification* two = a->Offer("two", 3, 20);
  PackageSpecification* three = b->Offer("three", 1, 5);
  manager.setReady();
  // The true is passed on to finishCaching as its skip argument, hence "finish skip" in the
  // journal.
  ASSERT_TRUE(manager.cachePackages({one, two, three}, true));
  // Three phases follow each other: all packages are cached, then finished in the same order, then
  // each provider is cleaned. Provider a is finished twice for its two packages but cleaned once.
  EXPECT_EQ(journal, (std::vector<std::string>{"a: cache one", "a: cache two", "b: cache three", "a: finish skip",
                                               "a: finish skip", "b: finish skip", "a: clean", "b: clean"}));
  // The totals are sums over the packages, 2 + 3 + 1 files and 10 + 20 + 5 bytes.
  EXPECT_EQ(manager.getProgress().fileCount, 6u);
  EXPECT_EQ(manager.getProgress().byteCount, 35u);
  EXPECT_EQ(manager.getProgress().packageNumber, 3u);

  journal.clear();
  a->cacheAnswer = false;
  EXPECT_FALSE(manager.cachePackages({three, one, two}, false));
  // Package three succeeds and one is refused, so two is not tried. Nothing is finished or cleaned
  // either, which leaves the failed run without its closing phases.
  EXPECT_EQ(journal, (std::vector<std::string>{"b: cache three", "a: cache one"}));
  FakeSpecification orphan("orphan", nullptr);
  EXPECT_FALSE(manager.cachePackages({&orphan}, false)) << "a package without provider";
}

TEST_F(PackageManagerTest, ProgressHoldsFinishedPackagesPlusTheCurrentOne) {
  ScriptedProvider* a = Add(PackageProvider::kFileShare, "a");
  // The sizes declared here give the totals, while the progress counts come from the reports
  // below. The two need not match: the second package declares 5 files but is reported up to 3.
  PackageSpecification* first = a->Offer("first", 2, 200);
  PackageSpecification* second = a->Offer("second", 5, 50);
  // Each package is reported as its provider copies it: the first with 1
  // and then 2 files, the second with 1 and then 3.
  a->onCache = [&](PackageSpecification* specification) {
    // One report object is reused and updated for each step, as counts within a package are
    // running totals and not increments.
    ProviderCopyProgress report;
    report.provider = a;
    report.packageName = specification->getName();
    report.fileCount = static_cast<uint64_t>(specification->getFileCount());
    const bool isFirst = specification == first;
    for (uint64_t done : {uint64_t{1}, isFirst ? uint64_t{2} : uint64_t{3}}) {
      report.filesDone = done;
      // Ten bytes per file gives 10 and 20 for the first package and 10 and 30 for the second.
      report.bytesDone = done * 10;
      report.fileName = "dir\\file" + std::to_string(done);
      report.fileBytesDone = done;
      report.fileSize = 9;
      // The manager passes on the listener's answer, so a false here ends this package at once and
      // makes the provider refuse it.
      if (!manager.onProgress(report)) return false;
    }
    return true;
  };
  manager.setReady();
  ASSERT_TRUE(manager.cachePackages({first, second}, false));
  // Two reports for each of the two packages, passed to the listener one by one.
  ASSERT_EQ(listener.reports.size(), 4u);
  const PackageCacheProgress& last = listener.reports.back();
  // The first package ended at 2 files and the second stands at 3, which gives 5. Adding every
  // report instead would give 1 + 2 + 1 + 3 = 7.
  EXPECT_EQ(last.filesDone, 2u + 3u);
  EXPECT_EQ(last.bytesDone, 20u + 30u);
  EXPECT_EQ(last.fileCount, 7u);
  // The declared 200 + 50 bytes, although the reports reach 50 in all.
  EXPECT_EQ(last.byteCount, 250u);
  EXPECT_EQ(last.packageNumber, 2u);
  EXPECT_EQ(last.packageCount, 2u);
  EXPECT_EQ(last.packageName, "second");
  // The package fields cover the current package alone: 3 of its 5 files, beside 5 of 7 for the
  // whole run.
  EXPECT_EQ(last.packageFilesDone, 3u);
  EXPECT_EQ(last.packageFileCount, 5u);
  EXPECT_EQ(last.fileName, "dir\\file3");
  EXPECT_EQ(last.fileBytesDone, 3u);
  EXPECT_EQ(last.fileSize, 9u);
  EXPECT_EQ(listener.reports[1].filesDone, 2u);
  // The second package's first report carries 1 file, and the 2 of the finished package are added
  // to it.
  EXPECT_EQ(listener.reports[2].filesDone, 3u) << "the first package's files stay counted";

  // A listener answering false stops the copying.
  listener.answer = false;
  // The listener's false travels back through onProgress, the callback and cachePackage, and so
  // the whole run fails.
  EXPECT_FALSE(manager.cachePackages({first}, false));
}

TEST(PackageManagerWithoutListener, ProgressGoesOn) {
  // Built without the fixture, which would supply a listener.
  PackageManagerImpl manager("/cache", nullptr);
  ProviderCopyProgress report;
  report.filesDone = 1;
  // With nobody to ask, the answer must be true, since false would make a copying provider stop.
  EXPECT_TRUE(manager.onProgress(report));
  // The report came outside a caching run, and its 1 file is not counted in the manager's
  // progress.
  EXPECT_EQ(manager.getProgress().filesDone, 0u);
}

}  // namespace
