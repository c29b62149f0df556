/*
 * Tests how a package specification is written to disk together with its package database cache,
 * and how that cache is read back. System builds a bundle in memory, writePackageSpecification
 * saves the specification file first and then the cache files beside it, and the tests compare the
 * resulting text. The last test goes the other way and reads the cache through the specification,
 * which keeps what it has read successfully.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "packages/providers/PackageSpecificationImpl.h"
#include "packages/providers/ProvidersTestKit.h"
#include "packages/providers/SpecificationFile.h"

namespace {

using namespace providerkit;

class PackageCacheFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = Folder("bundle");
    Write(folder_ + "/os.cod", "cod");
  }
  // The sizes arrive in an ordered set, so 16 precedes 32 whatever order the caller lists them in.
  // The directory set here is where the cache files are written and later looked for.
  std::unique_ptr<PackageSpecificationImpl> System(std::vector<uint32_t> ids, std::set<uint32_t> sizes) {
    auto specification = std::make_unique<PackageSpecificationImpl>(nullptr);
    specification->setName("bundle-1");
    specification->setType(PackageSpecification::kSystem);
    // Four 16-bit parts, highest first: 0004, 0005, 0000 and 0064 are 4, 5, 0 and 100, written out
    // as 4.5.0.100.
    specification->setVersion(0x0004000500000064ull);
    specification->setSystemVersions("2.7.0", "4.5.0");
    specification->setDirectory(folder_ + "/");
    specification->setHardwareIds(std::move(ids));
    specification->setMemorySizes(std::move(sizes));
    return specification;
  }
  static size_t Count(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
  }
  InCom com_;
  std::string folder_;
};

TEST_F(PackageCacheFileTest, OnePackageDBPerHardwareIdAndSizeWithAttributesInOrder) {
  auto owned = System({0x0A04001E, 0x8C000F03}, {32, 16});
  PackageSpecificationImpl& specification = *owned;
  // Given with 1036 first, yet written to the cache in ascending order.
  specification.setLanguages({1036, 1033});
  ASSERT_TRUE(writePackageSpecification(folder_ + "/specification.pkg", specification, nullptr));
  const std::string cache = Read(folder_ + "/PkgDBCache.xml");
  // Two hardware ids times two memory sizes give four elements. The opening bracket in the search
  // text keeps closing tags out of the count.
  EXPECT_EQ(Count(cache, "<packagedb "), 4u) << cache;
  const std::string first =
      "<packagedb hwid=\"0x0a04001e\" bundleid=\"bundle-1\" bundle-ver=\"4.5.0.100\" platform-ver=\"2.7.0\" "
      "apps-ver=\"4.5.0\" size=\"16\"><supportedLanguages><langCode>1033</langCode><langCode>1036</langCode>"
      "</supportedLanguages>";
  EXPECT_NE(cache.find(first), std::string::npos) << cache;
  // find returns the first match, so these positions show the nesting: the first id with size 16,
  // the same id with 32, and then the second id.
  const size_t a16 = cache.find("hwid=\"0x0a04001e\""), a32 = cache.find("size=\"32\"");
  const size_t b16 = cache.find("hwid=\"0x8c000f03\"");
  EXPECT_LT(a16, a32);
  EXPECT_LT(a32, b16);
  EXPECT_EQ(cache.find("vendorid"), std::string::npos);
  // Here the ids are bare upper-case hex without padding, A04001E, where the cache file has
  // 0x0a04001e.
  const std::string written = Read(folder_ + "/specification.pkg");
  EXPECT_NE(written.find("<package id=\"bundle-1\" type=\"SYSTEM\" version=\"4.5.0.100\" platform-ver=\"2.7.0\" "
                         "apps-ver=\"4.5.0\" flags=\"0x00000000\"><Hardware>A04001E;8C000F03</Hardware>"
                         "<MemorySizes>16;32</MemorySizes>"),
            std::string::npos)
      << written;
}

TEST_F(PackageCacheFileTest, AVendorListWritesOneFileAVendorWithItsId) {
  auto owned = System({0x0A04001E}, {});
  PackageSpecificationImpl& specification = *owned;
  // The list mixes separators, decimal and 0x numbers, and names 7 twice. Vendor 0x10 appears as
  // decimal 16 in the file name but as hex in the attribute.
  ASSERT_TRUE(writePackageSpecification(folder_ + "/specification.pkg", specification, "7, 0x10;7"));
  const std::string seven = Read(folder_ + "/PkgDBCache-c7.xml");
  EXPECT_NE(seven.find("<packagedb hwid=\"0x0a04001e\" vendorid=\"0x7\" bundleid=\"bundle-1\""), std::string::npos)
      << seven;
  // An empty set of sizes still gives an element, with size 0.
  EXPECT_NE(seven.find("size=\"0\""), std::string::npos);
  EXPECT_NE(Read(folder_ + "/PkgDBCache-c16.xml").find("vendorid=\"0x10\""), std::string::npos);
  EXPECT_FALSE(fs::exists(folder_ + "/PkgDBCache.xml"));
  EXPECT_EQ(packageCacheFileName(0), "PkgDBCache.xml");
  // The vendor is printed as a signed number, so the highest 32-bit value shows as -1. Zero gives
  // the plain name without a vendor part.
  EXPECT_EQ(packageCacheFileName(0xFFFFFFFFu), "PkgDBCache-c-1.xml");

  // A normal package carries none of the bundle attributes.
  PackageSpecificationImpl normal(nullptr);
  normal.setName("app");
  normal.setDirectory(folder_ + "/");
  normal.setHardwareIds({0x10});
  ASSERT_TRUE(writePackageSpecification(folder_ + "/specification.pkg", normal, "5"));
  // The size follows the hardware id directly, so the vendor id is absent as well and vendor 5
  // shows in the file name alone.
  EXPECT_NE(Read(folder_ + "/PkgDBCache-c5.xml").find("<packagedb hwid=\"0x00000010\" size=\"0\""),
            std::string::npos);
}

TEST_F(PackageCacheFileTest, ACacheFileThatCannotBeSavedFails) {
  LogCapture log;
  // A folder that occupies the cache file's name makes the save fail. The specification file is
  // saved earlier, so it remains although the call returns false.
  fs::create_directories(folder_ + "/PkgDBCache.xml");
  auto owned = System({0x0A04001E}, {});
  PackageSpecificationImpl& specification = *owned;
  EXPECT_FALSE(writePackageSpecification(folder_ + "/specification.pkg", specification, nullptr));
  EXPECT_EQ(log.Count("Error saving package database cache file: ", 1), 1);
  EXPECT_TRUE(fs::exists(folder_ + "/specification.pkg"));
  // A specification file that cannot be saved fails before any cache.
  EXPECT_FALSE(writePackageSpecification(folder_ + "/missing/specification.pkg", specification, nullptr));
}

TEST_F(PackageCacheFileTest, TheCacheTextAndDocumentAreReadOnceAndRetriedAfterFailure) {
  LogCapture log;
  auto owned = System({0x0A04001E}, {});
  PackageSpecificationImpl& specification = *owned;
  // An absent file gives empty text and no document. Neither result is remembered, so the same
  // object reads the file once it exists.
  EXPECT_EQ(specification.getPackageDBCacheText(), "");
  EXPECT_FALSE(specification.getPackageDBCacheXML());
  EXPECT_EQ(log.Count("Syntax error in xml file: ", 1), 1);
  Write(folder_ + "/PkgDBCache.xml", "<PackageDBCache version=\"1.0\"/>");
  EXPECT_EQ(specification.getPackageDBCacheText(), "<PackageDBCache version=\"1.0\"/>");
  auto document = specification.getPackageDBCacheXML();
  ASSERT_TRUE(document);
  Write(folder_ + "/PkgDBCache.xml", "changed");
  // The same pointer means that the document was not parsed again, and the text from before the
  // change still comes back.
  EXPECT_EQ(specification.getPackageDBCacheXML().get(), document.get());
  EXPECT_EQ(specification.getPackageDBCacheText(), "<PackageDBCache version=\"1.0\"/>");
  // Nothing is read from the current folder for a specification without one.
  PackageSpecificationImpl web(nullptr);
  EXPECT_EQ(web.getPackageDBCacheText(), "");
}

}  // namespace
