#include <gtest/gtest.h>

#include "packages/WevonClient.h"
#include "packages/web/CommonControlsVersion.h"
#include "foundation/text/ResourceInstance.h"
#include "packages/web/DownloadStrings.h"

namespace {

uint32_t g_version[3];
bool InjectedVersion(uint32_t* major, uint32_t* minor, uint32_t* build) {
  *major = g_version[0];
  *minor = g_version[1];
  *build = g_version[2];
  return true;
}
bool Unreadable(uint32_t*, uint32_t*, uint32_t*) { return false; }

TEST(CommonControlsVersion, ComparesMajorThenMinorThenBuild) {
  uint32_t major = 0, minor = 9, build = 9;
  ASSERT_TRUE(GetCommonControlsVersion(&major, &minor, &build));
  EXPECT_EQ(major * 10000 + minor * 100 + build, 60000u);
  EXPECT_FALSE(GetCommonControlsVersion(&major, nullptr, &build));
  EXPECT_TRUE(IsCommonControlsVersionAtLeast(5, 80, 0));

  struct Case {
    uint32_t version[3];
    bool atLeast;
  };
  for (const Case& c : {Case{{5, 81, 0}, true}, Case{{6, 0, 0}, true}, Case{{5, 80, 0}, true},
                        Case{{5, 79, 9999}, false}, Case{{4, 72, 0}, false}, Case{{5, 80, 1}, true}}) {
    std::copy(c.version, c.version + 3, g_version);
    EXPECT_EQ(IsCommonControlsVersionAtLeast(5, 80, 0, &InjectedVersion), c.atLeast)
        << c.version[0] << "." << c.version[1] << "." << c.version[2];
  }
  EXPECT_FALSE(IsCommonControlsVersionAtLeast(0, 0, 0, &Unreadable));
}

TEST(DownloadStrings, FormatsTheProgressOfTheModules) {
  ASSERT_TRUE(RegisterProgramStrings());
  EXPECT_EQ(DownloadedModulesText(3, 20), "Downloaded modules 3 of 20.");
  EXPECT_EQ(DownloadedModulesText(0, 0), "Downloaded modules 0 of 0.");
}

TEST(DnsFlush, AMissingResolverLibraryIsNoErrorAndTheHookSeesEveryHost) {
  std::vector<std::u16string> hosts;
  WevonClient::SetDnsFlushHook([&](const std::u16string& host) { hosts.push_back(host); });
  WevonClient::FlushDnsCacheEntry(u"wevon.example");
  WevonClient::FlushDnsCacheEntry(u"other.example");
  WevonClient::SetDnsFlushHook(nullptr);
  WevonClient::FlushDnsCacheEntry(u"unseen.example");
  EXPECT_EQ(hosts, (std::vector<std::u16string>{u"wevon.example", u"other.example"}));
}

}  // namespace

#include "packages/web/ModuleDownloaderProgress.h"

namespace {

struct Engine {
  void Progress(const std::string& text, int32_t done, int32_t total) {
    last = text + " " + std::to_string(done) + "/" + std::to_string(total);
  }
  std::string last;
};

TEST(ModuleDownloaderProgress, ForwardsToTheBoundMember) {
  ASSERT_TRUE(RegisterProgramStrings());
  Engine engine;
  WevonModuleDownloaderProgressCB_T<Engine> bound(&engine, &Engine::Progress);
  WevonModuleDownloaderProgressCB& listener = bound;
  listener.ReportProgress(DownloadedModulesText(4, 21), 4, 21);
  EXPECT_EQ(engine.last, "Downloaded modules 4 of 21. 4/21");
  WevonModuleDownloaderProgressCB_T<Engine> unbound(nullptr, &Engine::Progress);
  unbound.ReportProgress("ignored", 1, 1);
}

}  // namespace
