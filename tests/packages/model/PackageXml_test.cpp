/*
 * Checks how packages are written to XML and read back, including the mode that turns module
 * elements into downloads. Write saves a package into an empty element and returns the text; Read
 * parses text into a new package and enters it in the database. Both replace the fixture's one
 * document. The database gets its module kinds from the test kit before each test, so modules read
 * from XML are kit objects and requested downloads are recorded in kinds.downloads.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "device_config/LogCapture.h"
#include "packages/database/PackageTestKit.h"
#include "xml/qorXML.h"

namespace {

using packagedb::Package;
using packagedb::PackageDB;
using packagedb::PackageDependency;
using packagedb::PackageFile;
using pkgkit::AddFile;
using pkgkit::AddPackage;
using pkgkit::Module;
using qorXML::qi_ptr;
using qorXML::xmlElement;

// The parameter is a copy that lives until the return, so the narrow pointer is used only while
// its owner exists. A null pointer becomes an empty string because std::string cannot be built
// from null.
std::string Narrow(qor::QORString text) {
  const char* narrow = text.NarrowText();
  return narrow ? narrow : "";
}

// Uses EXPECT because ASSERT returns without a value and cannot stand in a function that returns
// one. After a failure the document is still returned.
qi_ptr<qorXML::xmlDocument> Parse(const std::string& text) {
  qi_ptr<qorXML::xmlDocument> document = qorXML::createDocument();
  EXPECT_EQ(document->loadXML(qor::QORString(text.c_str())), qorXML::xmlSuccess) << text;
  return document;
}

class PackageXmlTest : public ::testing::Test {
 protected:
  // Must come before any module is read, since LoadFromXML creates the modules through the
  // database's kinds.
  void SetUp() override { db.SetModuleKindsForTesting(kinds.Make()); }

  // Writes the package into a fresh "package" element and answers its XML.
  std::string Write(Package* package, bool fileInformation = false) {
    document = Parse("<root/>");
    qi_ptr<xmlElement> element = document->documentElement()->appendChildElement(qor::QORString(u"package"));
    package->SaveToXML(element.get(), fileInformation);
    // Only the element is turned into text, so the helper root does not show up in the expected
    // strings.
    return Narrow(element->xml());
  }

  // Reads the first "package" element of the text into a new package.
  Package* Read(const std::string& text, const char* folder = nullptr, const char* base = nullptr) {
    document = Parse(text);
    auto* package = new Package(&db, nullptr);
    // A null folder and base mean a plain read; with both given, modules become downloads. A
    // package that fails to load has not been handed to anyone yet, so it is deleted here.
    if (!package->LoadFromXML(document->documentElement().get(), folder, base, nullptr)) {
      delete package;
      return nullptr;
    }
    // Entered twice: in the root's tree and in the database's own list. From here on the tests use
    // the pointer without deleting it.
    db.GetRoot()->AddPackage(package, nullptr);
    db.AddPackage(package);
    return package;
  }

  // Members are built in this order and destroyed in reverse, so com and kinds outlive both the
  // database and the document that depend on them.
  pkgkit::InCom com;
  pkgkit::KitKinds kinds;
  PackageDB db{nullptr, nullptr, "Software\\Orvanta\\Driftwhale", 0, nullptr};
  qi_ptr<qorXML::xmlDocument> document;
};

TEST_F(PackageXmlTest, WritesAttributesTextsAndChildrenInOrder) {
  Package* package = AddPackage(db, "net.qor.maps");
  package->SetFlag(PackageItem::kHidden, true);
  package->SetFlag(PackageItem::kSystem, true);
  package->SetValue(7, 9);
  package->SetAttribute("zeta", "z");
  package->SetAttribute("alpha", "a");
  package->SetTextForLanguage(PackageItem::kName, qor::QORString("Cartes"), 0x0c);
  package->SetText(PackageItem::kVersion, qor::QORString("1.2"));
  package->SetText(PackageItem::kName, qor::QORString("Maps"));
  // The output order is fixed and does not follow the calls: system precedes hidden, alpha
  // precedes zeta, name precedes version, and the default texts come before those with a langid.
  // Language numbers are written in decimal, so 0x0c becomes 12. An empty modules element is
  // written all the same.
  std::string xml = Write(package);
  EXPECT_EQ(xml,
            "<package id=\"net.qor.maps\" system=\"1\" hidden=\"1\" syslangid=\"9\" alpha=\"a\" zeta=\"z\">"
            "<verbiage><name>Maps</name><version>1.2</version></verbiage>"
            "<verbiage langid=\"12\"><name>Cartes</name></verbiage><modules/></package>");

  Package* child = AddPackage(db, "child", package);
  // A dependency without a version is written without the attribute, not with an empty one. The
  // child has no texts, so it gets no verbiage element either.
  child->AddDependency(PackageDependency("dep", nullptr));
  child->AddDependency(PackageDependency("dep2", "2.0"));
  xml = Write(package);
  EXPECT_NE(xml.find("<package id=\"child\"><dependencies><dependency id=\"dep\"/>"
                     "<dependency id=\"dep2\" version=\"2.0\"/></dependencies><modules/></package>"),
            std::string::npos)
      << xml;
}

TEST_F(PackageXmlTest, WritesTextsBeyondAsciiAndMarkup) {
  Package* package = AddPackage(db, "p");
  package->SetText(PackageItem::kId, qor::QORString(u"caf\u00e9"));
  package->SetText(PackageItem::kName, qor::QORString(u"Plan \u00e9t\u00e9 & <nord> \"1\""));
  package->SetTextForLanguage(PackageItem::kVendor, qor::QORString(u"\u00c9diteur"), 0x0c);
  package->SetAttribute(Narrow(qor::QORString(u"r\u00e9gion")).c_str(), Narrow(qor::QORString(u"\u00eele & co")).c_str());
  package->AddDependency(PackageDependency(Narrow(qor::QORString(u"d\u00e9p")).c_str(), "1.0"));
  // The expected text goes through Narrow as well, so both sides are compared in the same
  // encoding. Ampersands and angle brackets are escaped, while quotes inside element text stay as
  // they are.
  const std::string expected = Narrow(qor::QORString(
      u"<package id=\"caf\u00e9\" r\u00e9gion=\"\u00eele &amp; co\">"
      u"<verbiage><name>Plan \u00e9t\u00e9 &amp; &lt;nord&gt; \"1\"</name></verbiage>"
      u"<verbiage langid=\"12\"><vendor>\u00c9diteur</vendor></verbiage>"
      u"<dependencies><dependency id=\"d\u00e9p\" version=\"1.0\"/></dependencies><modules/></package>"));
  EXPECT_EQ(Write(package), expected);
}

TEST_F(PackageXmlTest, ModuleElementRoundTrip) {
  Package* package = AddPackage(db, "p");
  package->SetFlag(PackageItem::kRequired, true);
  // Attribute 1 is written as hwid in hexadecimal, 3 as size and 4 as flashSize, both in decimal.
  // Values 5 and 6 of the file become JVMProvided and langcode.
  auto module = Module(DeviceModule::kJava, "net_qor_maps", "1.2.3", {{1, 0x0a04001e}, {3, 1000}, {4, 4096}});
  const uint8_t digest[] = {0xde, 0xad, 0xbe, 0xef};
  module->SetDigest(digest, 4);
  module->SetSelfDestruct(true);
  PackageFile* file = AddFile(db, package, module);
  file->SetFlag(PackageItem::kSystem, true);
  file->SetValue(5, 7);
  file->SetValue(6, 12);
  file->SetAttribute("file", "x.cod");
  std::string xml = Write(package);
  EXPECT_NE(xml.find("<module name=\"net_qor_maps\" version=\"1.2.3\" size=\"1000\" flashSize=\"4096\" system=\"1\" "
                     "hwid=\"0x0a04001e\" JVMProvided=\"7\" langcode=\"12\" hash=\"deadbeef\" file=\"x.cod\" "
                     "self-destruct=\"1\"/>"),
            std::string::npos)
      << xml;
  // The search starts at the modules, past the package's own required="1". The module must not
  // repeat a flag it only has through its package; after reading, the file answers true again for
  // the same reason.
  EXPECT_EQ(xml.find("required=\"1\"", xml.find("<module")), std::string::npos);

  Package* read = Read(xml);
  ASSERT_NE(read, nullptr);
  ASSERT_EQ(read->GetModuleCount(), 1);
  PackageFile* back = read->GetModule(0);
  EXPECT_TRUE(back->HasFlag(PackageItem::kRequired));
  EXPECT_TRUE(back->HasFlag(PackageItem::kSystem));
  EXPECT_EQ(back->GetValue(5), 7);
  EXPECT_EQ(back->GetValue(6), 12);
  // The hash is kept as text among the attributes as well as being decoded into the module's
  // digest.
  EXPECT_EQ(back->GetAttributes()->at("hash"), "deadbeef");
  DeviceModule* ghost = back->GetModulePtr(0);
  EXPECT_EQ(ghost->GetAttribute(1), 0x0a04001e);
  EXPECT_EQ(ghost->GetAttribute(3), 1000);
  EXPECT_TRUE(ghost->IsSelfDestruct());
  const uint8_t* stored = nullptr;
  // Asserted, not just expected: without a digest the pointer could still be null when its first
  // byte is read below.
  ASSERT_EQ(ghost->GetDigest(&stored), 4);
  EXPECT_EQ(stored[0], 0xde);
}

TEST_F(PackageXmlTest, ReadingFlagsNamesAndNumbers) {
  // A package without an id is not loaded at all, whatever else it holds.
  EXPECT_EQ(Read("<package system=\"1\"><modules><module name=\"m\"/></modules></package>"), nullptr);
  // Flags need the exact name and the value "1", so neither System="1" nor system="true" sets one.
  // The misspelt names are not kept as extra attributes either, which leaves "extra" alone.
  Package* package = Read(
      "<package id=\"p\" ID=\"upper\" System=\"1\" system=\"true\" library=\"1\" syslangid=\"0x0c\" extra=\"e\">"
      "<verbiage langid=\"12\"><description>D</description></verbiage>"
      "<dependencies><dependency id=\"\"/><dependency id=\"d\"/></dependencies>"
      "<modules><module name=\"a\" hwid=\"12345678\" required=\"1\" size=\" -5x\"/>"
      "<module name=\"b\" hwid=\"0x\" hash=\"zz\"><siblings><sibling name=\"s1\" hash=\"0102\"/>"
      "<sibling name=\"s2\" hash=\"q\"/></siblings></module></modules>"
      "<package id=\"\"/><package id=\"nested\"/></package>");
  ASSERT_NE(package, nullptr);
  EXPECT_FALSE(package->HasFlag(PackageItem::kSystem));
  EXPECT_TRUE(package->HasFlag(PackageItem::kLibrary));
  EXPECT_EQ(package->GetValue(7), 12);
  ASSERT_NE(package->GetAttributes(), nullptr);
  EXPECT_EQ(package->GetAttributes()->size(), 1u);
  EXPECT_EQ(package->GetAttributes()->at("extra"), "e");
  // A language without a name falls back to the default one (empty here).
  EXPECT_STREQ(package->GetTextForLanguage(PackageItem::kDescription, 12), "D");
  // The dependency with an empty id is dropped, as is the nested package with an empty id further
  // down.
  ASSERT_EQ(package->GetDependencies().size(), 1u);
  EXPECT_EQ(package->GetDependencies()[0].id, "d");
  ASSERT_EQ(package->GetModuleCount(), 2);
  PackageFile* a = package->GetModule(0);
  // The first two characters of hwid are skipped as if they were "0x" and the rest is read as
  // hexadecimal: "12345678" gives 0x345678, and "0x" alone gives 0. The size is read leniently:
  // leading space and trailing letters are ignored, so " -5x" is -5.
  EXPECT_EQ(a->GetModulePtr(0)->GetAttribute(1), 0x345678);
  EXPECT_EQ(a->GetModulePtr(0)->GetAttribute(3), -5);
  EXPECT_TRUE(a->HasFlag(PackageItem::kRequired));
  // Neither element says hidden, yet the file answers true for it.
  EXPECT_TRUE(a->HasFlag(PackageItem::kHidden));
  DeviceModule* b = package->GetModule(1)->GetModulePtr(0);
  EXPECT_EQ(b->GetAttribute(1), 0);
  const uint8_t* digest = nullptr;
  // A hash that is not hexadecimal leaves an empty digest but does not drop the module or sibling
  // that carries it; "0102" gives two bytes.
  EXPECT_EQ(b->GetDigest(&digest), 0);
  ASSERT_EQ(b->GetSiblingCount(), 2);
  EXPECT_EQ(b->GetSiblingDigest(0, &digest), 2);
  EXPECT_EQ(b->GetSiblingDigest(1, &digest), 0);
  ASSERT_EQ(package->GetChildCount(), 1);
  EXPECT_EQ(db.FindPackage("nested"), package->GetChild(0));
}

TEST_F(PackageXmlTest, DownloadModeBuildsLocalPathAndLocation) {
  // LOADER_HOME has to be set for this test, since std::string does not accept the null that
  // getenv would return.
  std::string folder = std::string(std::getenv("LOADER_HOME")) + "/bundle";
  // 128 hexadecimal digits are the 64 bytes of a SHA-512 hash. Module "n" has none and is left
  // out, so one module and one download remain.
  std::string sha(128, 'a');
  Package* package = Read("<package id=\"p\"><modules>"
                          "<module name=\"m\" version=\"1\" file=\"a/b.cod\" sha512=\"" + sha + "\" hwid=\"0x00000001\"/>"
                          "<module name=\"n\" file=\"n.cod\"/>"
                          "</modules></package>",
                          folder.c_str(), "https://h/dl");
  ASSERT_NE(package, nullptr);
  EXPECT_EQ(package->GetModuleCount(), 1);
  ASSERT_EQ(kinds.downloads.size(), 1u);
  // The kit records local path, location, hash and hwid. The relative file name is added to both
  // the folder and the base, with a slash put between.
  EXPECT_EQ(kinds.downloads[0], folder + "/a/b.cod|https://h/dl/a/b.cod|" + sha + "|0x00000001");
  EXPECT_TRUE(std::filesystem::is_directory(folder));
}

TEST_F(PackageXmlTest, DownloadPathsOutsideTheFolderAreRefused) {
  LogCapture log;
  std::string home = std::getenv("LOADER_HOME");
  std::string folder = home + "/bundle/inner";
  std::string sha(128, 'b');
  // Climbing, rooted, drive, share and empty names must all be refused. "a/../../x" shows that the
  // whole path counts: it enters one folder and leaves two, ending in bundle/x, outside
  // bundle/inner.
  for (const char* file : {"../x", "/etc/x", "C:\\x", "a/../../x", "\\\\server\\share\\x", ""}) {
    kinds.downloads.clear();
    Package* package = Read(std::string("<package id=\"p\"><modules><module name=\"m\" file=\"") + file +
                                "\" sha512=\"" + sha + "\"/></modules></package>",
                            folder.c_str(), "https://h/dl/");
    // Only the module is refused; the package around it still loads.
    ASSERT_NE(package, nullptr);
    EXPECT_EQ(package->GetModuleCount(), 0) << file;
    EXPECT_TRUE(kinds.downloads.empty()) << file;
  }
  // Each of the six names must leave one priority 1 line that names the package, so a silent
  // refusal fails here.
  int refused = 0;
  for (const LogCapture::Line& line : log.Lines()) {
    if (line.priority == 1 && line.text.find("unsafe file") != std::string::npos &&
        line.text.find("\"p\"") != std::string::npos) {
      ++refused;
    }
  }
  EXPECT_EQ(refused, 6);
  EXPECT_FALSE(std::filesystem::exists(home + "/bundle/x"));
}

}  // namespace
