/*
 * Drives a web bundle source with XML text held in a specification object, so that parsing,
 * logging and database filling can be checked without a real download. Summaries and loading are
 * two separate paths over the same text: the first fills a list of plain records, the second puts
 * packages, files and a target device into the fixture's database. Both share the source's status,
 * so an error met by one is still there for the other. Expected values such as package ids and
 * versions come from the cached bundle file named at build time.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "device_config/targeting/TargetDevice.h"
#include "packages/sources/SourceTestKit.h"
#include "packages/sources/WevonPackageSource.h"

namespace {

using srckit::BundleSpecification;
using srckit::Logged;

constexpr const char* kAbcDigits = "a9993e364706816aba3e25717850c26c9cd0d89d";  // SHA-1("abc")

std::string BundleText() {
  std::ifstream in(PACKAGES_BUNDLE_CACHE);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class WevonSource : public ::testing::Test, public srckit::DbFixture {
 protected:
  // Flattens summaries into "id|name|version" with "|s" and "|i" appended for the two flags, so
  // "b|||i" means an id with no name, no version and the second flag alone.
  std::vector<std::string> Summaries(const std::string& text, int expected) {
    BundleSpecification specification(text);
    WevonPackageSource source(&specification);
    // The list starts with one blank record. It never shows up in the expected results, not even
    // on failure, so the call must replace the old contents rather than append to them.
    std::list<PackageSummary> summaries(1);
    EXPECT_EQ(source.GetPackageSummaries(&summaries), expected) << text;
    std::vector<std::string> listed;
    for (const PackageSummary& s : summaries) {
      listed.push_back(s.id + "|" + s.name + "|" + s.version + (s.system ? "|s" : "") +
                       (s.systemIndependent ? "|i" : ""));
    }
    return listed;
  }
};

TEST_F(WevonSource, OpensAtOnceAsASystemSource) {
  BundleSpecification specification(BundleText());
  WevonPackageSource source(&specification);
  EXPECT_TRUE(source.IsValid());
  EXPECT_EQ(source.GetStatus(), 0);
  EXPECT_EQ(source.GetKind(), 3);
  EXPECT_EQ(source.GetSpecificationType(), 1);
  // Four version parts of 16 bits each, highest first: 4, 2, 0 and 1 give 0x0004, 0x0002, 0x0000,
  // 0x0001.
  EXPECT_EQ(source.GetSystemVersion(), 0x0004000200000001ull);
  EXPECT_STREQ(source.GetLocation(), "/bundles/one");
  EXPECT_FALSE(source.CanDeletePackages());
  // Construction and the getters above leave the read counter at zero, so the XML is fetched
  // later, on demand.
  EXPECT_EQ(specification.reads, 0);
}

TEST_F(WevonSource, SummariesOfTheBundleData) {
  // In the second case below, "1033" does not name the package although "0x409" is the same number
  // in hexadecimal. The latter counts as language 0, as with a decimal reading that stops at the
  // x.
  EXPECT_EQ(Summaries(BundleText(), 0),
            (std::vector<std::string>{"net.qor.os|Core OS|4.2.0.1|s", "net.qor.notes|Notes|1.3"}));
  // Absent flags count as set; only a language id of 0 (or none) names
  // the package.
  EXPECT_EQ(Summaries("<x><PackageDBCache><package id=\"p\"><verbiage langid=\"1033\"><name>N</name></verbiage>"
                      "<verbiage langid=\"0x409\"><name>Hex</name><version>2</version></verbiage></package>"
                      "<package id=\"q\"><verbiage langid=\"\"><name>Q</name></verbiage></package>"
                      "</PackageDBCache></x>",
                      0),
            (std::vector<std::string>{"p|Hex|2|s|i", "q|Q||s|i"}));
  // Explicit zeros drop both marks, and language 7 supplies no name, which leaves the id with two
  // empty fields.
  EXPECT_EQ(Summaries("<PackageDBCache><package id=\"p\" system=\"0\" self-upgrade=\"0\">"
                      "<verbiage langid=\"7\"><name>N</name></verbiage></package></PackageDBCache>",
                      0),
            std::vector<std::string>{"p||"});
}

TEST_F(WevonSource, SummaryErrors) {
  // An empty id and an absent id both give status 12, yet the valid package between them is still
  // listed.
  EXPECT_EQ(Summaries("<PackageDBCache><package id=\"\"/><package id=\"b\" system=\"0\"/><package/></PackageDBCache>",
                      12),
            std::vector<std::string>{"b|||i"});
  EXPECT_TRUE(Summaries("<packagedb/>", 6).empty());
  LogCapture log;
  EXPECT_TRUE(Summaries("not xml at all", 6).empty());
  EXPECT_TRUE(Logged(log, 1, "Failed to load the PackageDBCacheXML into the XMLDocument"));
  EXPECT_TRUE(log.FileHas("WevonPackageSource::GetPackageSummaries", "Failed to load the PackageDBCacheXML"));
}

TEST_F(WevonSource, CacheFolderIsNamedByTheBundleDigest) {
  const std::string folder = WevonPackageSource::CacheFolderForBundle("abc");
  const std::string tail = std::string("Loader Cache/") + kAbcDigits;
  // Without this guard a shorter folder would make the unsigned subtraction below wrap, and substr
  // would throw instead of failing the test cleanly.
  ASSERT_GE(folder.size(), tail.size());
  EXPECT_EQ(folder.substr(folder.size() - tail.size()), tail);
  std::string userData;
  GetUserDataFolder(&userData);
  EXPECT_EQ(folder, userData + "/" + tail);
}

TEST_F(WevonSource, LoadsTheFirstBundleOnceIntoAnEmptyDatabase) {
  BundleSpecification specification(BundleText());
  WevonPackageSource source(&specification);
  LogCapture log;
  EXPECT_EQ(source.Load(&db, 0, nullptr), 0);
  EXPECT_TRUE(db.IsWebBundleLoaded());
  ASSERT_NE(db.FindPackage("net.qor.os"), nullptr);
  ASSERT_NE(db.FindPackage("net.qor.notes"), nullptr);
  EXPECT_EQ(db.FindPackage("net.qor.os")->GetSource(), &source);
  EXPECT_EQ(source.GetPackages().size(), 2u);
  ASSERT_NE(db.GetTargetDevice(), nullptr);
  EXPECT_STREQ(db.GetTargetDevice()->GetDefinition("_appsVersion"), "4.2.1.7");
  EXPECT_TRUE(Logged(log, 20, std::string("Using cache dir \"") + kAbcDigits + "\" for bundle id \"abc\""));
  EXPECT_TRUE(log.FileHas("WevonPackageSource", "Using cache dir"));
  ASSERT_EQ(kinds.downloads.size(), 2u);
  const std::string folder = WevonPackageSource::CacheFolderForBundle("abc");
  EXPECT_EQ(kinds.downloads[1],
            folder + "/net_qor_notes.cod|https://downloads.example.com/bundles/abc/net_qor_notes.cod");
  // Once the database holds packages, another call changes nothing.
  const size_t files = db.GetPackageFiles().size();
  // Clearing the flag by hand exposes a second run: a load that did its work again would set it
  // back to true.
  db.SetWebBundleLoaded(false);
  EXPECT_EQ(source.Load(&db, 0x7, nullptr), 0);
  EXPECT_FALSE(db.IsWebBundleLoaded());
  EXPECT_EQ(db.GetPackageFiles().size(), files);
  // Two calls to Load, one read of the text.
  EXPECT_EQ(specification.reads, 1);
}

TEST_F(WevonSource, OnlyTheFirstPackageDatabaseIsRead) {
  std::string text = BundleText();
  // Searching from the end puts the extra database just before the closing cache tag, behind the
  // bundle's own, so document order decides which one is first.
  text.insert(text.rfind("</PackageDBCache>"),
              "<packagedb bundleid=\"other\" url=\"https://x\" hwid=\"0x0a04001e\" bundle-ver=\"1\" platform-ver=\"1\""
              " apps-ver=\"1\"><package id=\"second\" system=\"1\"><modules><module name=\"s\" version=\"1\""
              " hwid=\"0x0a04001e\" size=\"4096\" file=\"s\" sha512=\"00\"/></modules></package></packagedb>");
  BundleSpecification specification(text);
  WevonPackageSource source(&specification);
  EXPECT_EQ(source.Load(&db, 0, nullptr), 0);
  EXPECT_NE(db.FindPackage("net.qor.os"), nullptr);
  EXPECT_EQ(db.FindPackage("second"), nullptr);
  // The summaries list every package below the cache element.
  std::list<PackageSummary> summaries;
  EXPECT_EQ(source.GetPackageSummaries(&summaries), 0);
  EXPECT_EQ(summaries.size(), 3u);
}

TEST_F(WevonSource, LoadFailures) {
  struct Case {
    std::string text;
    int status;
    const char* component;
    const char* logged;
  };
  const Case cases[] = {
      {"not xml", 6, "WevonPackageSource::Load", "Failed to load the PackageDBCacheXML into the XMLDocument"},
      {"<PackageDBCache/>", 6, nullptr, nullptr},
      {"<packagedb bundleid=\"abc\"><package id=\"app\"/></packagedb>", 1, "WevonPackageSource::Load",
       "Failed to load bundle contents from XML data."},
  };
  for (const Case& c : cases) {
    BundleSpecification specification(c.text);
    WevonPackageSource source(&specification);
    LogCapture log;
    EXPECT_EQ(source.Load(&db, 0, nullptr), c.status) << c.text;
    EXPECT_EQ(source.GetStatus(), c.status);
    // The loaded mark is set on failure too, so it means that a load was attempted and not that it
    // succeeded.
    EXPECT_TRUE(db.IsWebBundleLoaded());
    if (c.logged) {
      EXPECT_TRUE(Logged(log, 1, c.logged)) << c.text;
      EXPECT_TRUE(log.FileHas(c.component, c.logged)) << c.text;
    }
    // The status stays.
    EXPECT_EQ(source.Load(&db, 0, nullptr), c.status);
    db.Clear();
    // Failures set the mark as well, so without this reset a later case could pass the check on a
    // leftover value.
    db.SetWebBundleLoaded(false);
  }
  // A status left by the summaries stops the load.
  BundleSpecification specification("<PackageDBCache><package/></PackageDBCache>");
  // The package without an id leaves status 12 on the source, and Load then answers 12 although it
  // was never called before.
  WevonPackageSource source(&specification);
  std::list<PackageSummary> summaries;
  EXPECT_EQ(source.GetPackageSummaries(&summaries), 12);
  EXPECT_EQ(source.Load(&db, 0, nullptr), 12);
  EXPECT_TRUE(db.IsWebBundleLoaded());
}

}  // namespace
