/*
 * Writes small XML descriptors to disk, opens each as a package source and checks open status,
 * logged errors, summaries, attribute queries, device matching and resolved paths. Open() keeps
 * the path of the last file it wrote in the fixture, where the log checks read it. Element() picks
 * nodes out of the parsed document for the matching functions, which take a device that may be
 * null. The last tests build DirectorySet levels, where a child level joins its items to the
 * folders of its parent.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "device_config/targeting/TargetDevice.h"
#include "device_config/targeting/XmlText.h"
#include "packages/sources/DescriptorElements.h"
#include "packages/sources/DirectorySet.h"
#include "packages/sources/SourceTestKit.h"
#include "packages/sources/XMLPackageSource.h"

namespace {

using srckit::Logged;
using srckit::WriteFile;

class AlxSource : public ::testing::Test {
 protected:
  void SetUp() override { folder = srckit::Folder("apps/alx"); }

  std::unique_ptr<XMLPackageSource> Open(const std::string& bytes, const char* name = "app.alx") {
    path = WriteFile(folder + "/" + name, bytes);
    return std::make_unique<XMLPackageSource>(path.c_str(), 0, 0, 0);
  }

  // The first element of that name in the source's document.
  qorXML::qi_ptr<qorXML::xmlElement> Element(XMLPackageSource& source, const char16_t* name, int index = 0) {
    qorXML::qi_ptr<qorXML::xmlNodeList> list = source.GetDocument()->getElementsByTagName(qor::QORString(name));
    return qorXML::qi_ptr<qorXML::xmlElement>(list->item(index).get());
  }

  pkgkit::InCom com;
  std::string folder;
  std::string path;
};

TEST_F(AlxSource, OpeningChecksTheDocument) {
  struct Case {
    std::string bytes;
    int status;
    const char* logged;  // priority 1
  };
  // A byte order mark before the root is accepted. An XML declaration or a comment there gives
  // status 6, the same as a root name in another case, so the loader tag has to be the first
  // markup. An unclosed element gives 5.
  const Case cases[] = {
      {"<loader version=\"1.0\"><application id=\"a\"/></loader>", 0, nullptr},
      {"\xEF\xBB\xBF<loader/>", 0, nullptr},
      {"<?xml version=\"1.0\"?>\n<loader/>", 6, "root tag is not <loader>"},
      {"<!-- made by hand --><loader/>", 6, "root tag is not <loader>"},
      {"<Loader/>", 6, "root tag is not <loader>"},
      {"<loader>\n<application id=\"a\">\n</loader>", 5, "Syntax error in \""},
  };
  for (const Case& c : cases) {
    LogCapture log;
    std::unique_ptr<XMLPackageSource> source = Open(c.bytes);
    EXPECT_EQ(source->GetStatus(), c.status) << c.bytes;
    EXPECT_EQ(source->IsValid(), c.status == 0) << c.bytes;
    EXPECT_EQ(source->GetDocument() != nullptr, c.status == 0);
    if (c.logged) {
      EXPECT_TRUE(Logged(log, 1, c.logged)) << c.bytes;
      EXPECT_TRUE(Logged(log, 1, path)) << c.bytes;
      EXPECT_TRUE(log.FileHas("XMLPackageSource", c.logged));
    }
  }
  std::unique_ptr<XMLPackageSource> broken = Open("<loader>\n<application id=\"a\">\n</loader>");
  EXPECT_EQ(broken->GetErrorLine(), 3);
  EXPECT_GT(broken->GetErrorColumn(), 0);
  XMLPackageSource missing((folder + "/none.alx").c_str(), 0, 0, 0);
  EXPECT_EQ(missing.GetStatus(), 3);
  EXPECT_FALSE(missing.IsValid());
  EXPECT_EQ(missing.GetKind(), 0);
}

TEST_F(AlxSource, NestingBeyondTheParserLimitIsASyntaxError) {
  std::string deep = "<loader>";
  for (int i = 0; i < 5000; ++i) deep += "<application id=\"a\">";
  for (int i = 0; i < 5000; ++i) deep += "</application>";
  deep += "</loader>";
  std::unique_ptr<XMLPackageSource> source = Open(deep);
  EXPECT_EQ(source->GetStatus(), 5);
  EXPECT_GT(source->GetErrorLine(), 0);
}

TEST_F(AlxSource, SyntaxErrorLineHasItsExactForm) {
  LogCapture log;
  std::unique_ptr<XMLPackageSource> source = Open("<loader>\n  <a>\n</loader>");
  ASSERT_EQ(source->GetStatus(), 5);
  const std::string prefix = "Syntax error in \"" + path + "\": line 3, column " +
                             std::to_string(source->GetErrorColumn()) + ".  Reason: ";
  bool found = false;
  for (const std::string& text : log.Texts()) found = found || (text.rfind(prefix, 0) == 0 && text.size() > prefix.size());
  EXPECT_TRUE(found);
}

TEST_F(AlxSource, TextThatIsNotUtf8IsReadAsWindows1252) {
  // There is no encoding declaration, and E9 followed by an ASCII character is not valid UTF-8, so
  // the text is read as Windows-1252. There E9 is U+00E9, which the summaries return in UTF-8 as
  // C3 A9.
  std::unique_ptr<XMLPackageSource> source =
      Open("<loader><application id=\"caf\xE9\"><name>\xE9t\xE9</name></application></loader>");
  ASSERT_EQ(source->GetStatus(), 0);
  std::list<PackageSummary> summaries;
  ASSERT_EQ(source->GetPackageSummaries(&summaries), 0);
  ASSERT_EQ(summaries.size(), 1u);
  EXPECT_EQ(summaries.front().id, "caf\xC3\xA9");
  EXPECT_EQ(summaries.front().name, "\xC3\xA9t\xC3\xA9");
}

const char* kSummaries =
    "<loader>"
    "<system><osfiles/>"
    "<application id=\"sys.app\"><name>Sys</name><version>1</version></application>"
    "<library id=\"sys.lib\"/>"
    "</system>"
    "<application id=\"app\"><name>App</name><version>2.0</version><apptype>system_independent</apptype>"
    "<application id=\"nested\"/></application>"
    "<application id=\"plain-sys\"><apptype>DRIFTWHALE_SYSTEM</apptype></application>"
    "<library id=\"lib\"/>"
    "<application id=\"\"/>"
    "<application id=\"after\"/>"
    "</loader>";

TEST_F(AlxSource, SummariesOfSystemAndTopLevelElements) {
  std::unique_ptr<XMLPackageSource> source = Open(kSummaries);
  std::list<PackageSummary> summaries;
  EXPECT_EQ(source->GetPackageSummaries(&summaries), 12);
  std::vector<std::string> listed;
  for (const PackageSummary& summary : summaries) {
    listed.push_back(summary.id + (summary.system ? "+s" : "") + (summary.systemIndependent ? "+i" : ""));
  }
  // System elements come first, then top-level applications, then libraries, which is why "after"
  // precedes "lib" although "lib" stands earlier in the document. The application nested in "app"
  // is left out. "plain-sys" lies outside the system element and gets its flag from its apptype.
  EXPECT_EQ(listed, (std::vector<std::string>{"sys.app+s", "sys.lib+s", "app+i", "plain-sys+s", "after", "lib"}));
  EXPECT_EQ(summaries.front().name, "Sys");
  EXPECT_EQ(summaries.front().version, "1");
  // The status stays: later queries answer it at once.
  EXPECT_EQ(source->GetStatus(), 12);
  // The list still holds six entries from the first call, so finding it empty afterwards shows
  // that the query clears its output even when it returns an error.
  EXPECT_EQ(source->GetPackageSummaries(&summaries), 12);
  EXPECT_TRUE(summaries.empty());
  std::set<std::string> names;
  EXPECT_EQ(source->GetAttributeNames(&names), 12);
  EXPECT_EQ(source->GetAttributeValues("id", &names), 12);
  EXPECT_TRUE(names.empty());
}

TEST_F(AlxSource, AttributeNamesAndValues) {
  std::unique_ptr<XMLPackageSource> source = Open(
      "<loader rootattr=\"x\">"
      "<system sysattr=\"y\"><osfiles><os _flashSize=\"[0,64]\" color=\"red\">os.bin</os></osfiles>"
      "<application id=\"a\" syslangid=\"1\" model=\"8700\">"
      "<fileset Java=\"1.0\" langid=\"0x409\"><files>a.cod</files></fileset></application>"
      "</system>"
      "<application id=\"b\" ID=\"x\" Radio=\"mobitex\"><directory _vendorID=\"100\" radio=\"datatac\">d</directory>"
      "</application>"
      "<OS model=\"hidden\"/>"
      "</loader>");
  std::set<std::string> names;
  ASSERT_EQ(source->GetAttributeNames(&names), 0);
  // Attributes of the root, of the system element and of what lies under osfiles are not listed,
  // nor are id, ID and syslangid. The names come from applications and their children with their
  // spelling kept, so Radio and radio are two names.
  EXPECT_EQ(names, (std::set<std::string>{"Java", "Radio", "_vendorID", "langid", "model", "radio"}));
  std::set<std::string> values;
  // The attribute name is matched without regard to case, so RADIO finds both Radio="mobitex" and
  // radio="datatac".
  ASSERT_EQ(source->GetAttributeValues("RADIO", &values), 0);
  EXPECT_EQ(values, (std::set<std::string>{"datatac", "mobitex"}));
  values.clear();
  ASSERT_EQ(source->GetAttributeValues("model", &values), 0);
  EXPECT_EQ(values, std::set<std::string>{"8700"});
}

TEST_F(AlxSource, MatchingElementsAgainstTheDevice) {
  std::unique_ptr<XMLPackageSource> source = Open(
      "<loader>"
      "<application id=\"plain\" langid=\"1\" Java=\"1.0\" JVMLevel=\"1\" syslangid=\"2\"/>"
      "<application id=\"other\" model=\"9000\"/>"
      "<fileset model=\"9000\"/>"
      "<application id=\"apptypes\"><apptype model=\"9000\">driftwhale_system</apptype>"
      "<apptype model=\"8700\">system_independent</apptype><apptype>x</apptype></application>"
      "</loader>");
  TargetDevice device(nullptr, false);
  device.Define("model", "8700");
  auto plain = Element(*source, u"application", 0);
  auto other = Element(*source, u"application", 1);
  auto fileset = Element(*source, u"fileset");
  LogCapture log;
  EXPECT_TRUE(matchElement(nullptr, other.get(), true, true));
  EXPECT_TRUE(matchElement(&device, plain.get(), true, false));
  // None of these attributes counts as a condition on the device, so "plain" matches model 8700,
  // even though the attribute name query does list langid and Java.
  EXPECT_TRUE(MatchableAttributes(plain.get()).empty());
  // With the third argument false a mismatch is silent; with true it logs one line. The count of
  // two below therefore covers just the calls for "other" and the fileset, and the line shows the
  // id when the element has one.
  EXPECT_FALSE(matchElement(&device, other.get(), false, false));
  EXPECT_TRUE(log.Lines().empty());
  EXPECT_FALSE(matchElement(&device, other.get(), true, false));
  EXPECT_FALSE(matchElement(&device, fileset.get(), true, false));
  const std::vector<std::string> texts = log.Texts();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0].rfind("\"application (other)\" ", 0), 0u) << texts[0];
  EXPECT_EQ(texts[1].rfind("\"fileset\" ", 0), 0u) << texts[1];
  EXPECT_TRUE(matchedElement(&device, other.get()).empty());
  EXPECT_FALSE(matchedElement(&device, plain.get()).empty());
  // The first apptype wants model 9000 and is passed over; the second wants 8700 and wins before
  // the unconditional third is reached. Without a device the first one wins.
  EXPECT_EQ(firstMatchingChildText(&device, Element(*source, u"application", 2).get(), u"apptype"),
            "system_independent");
  EXPECT_EQ(firstMatchingChildText(nullptr, Element(*source, u"application", 2).get(), u"apptype"),
            "driftwhale_system");
  // Strict matching wants the named attribute on the element.
  device.SetFilterInstructions("strict:model");
  // "plain" carries no model attribute, so it fails the strict instruction, but only when the last
  // argument asks for strict matching.
  EXPECT_FALSE(matchElement(&device, plain.get(), false, true));
  EXPECT_TRUE(matchElement(&device, plain.get(), false, false));
}

TEST_F(AlxSource, IndexDataOfAnElement) {
  std::unique_ptr<XMLPackageSource> source = Open(
      "<loader><application id=\"a\" langid=\"1\"/><application id=\"b\" _match=\"(model\"/></loader>");
  TargetDevice device(nullptr, false);
  AttributeMap out;
  EXPECT_TRUE(getIndexData(&device, Element(*source, u"application", 0).get(), &out));
  EXPECT_TRUE(out.empty());
  LogCapture log;
  // The _match expression opens a parenthesis and does not close it, so evaluating it fails and
  // the error is logged with the element's name. A null element fails too.
  EXPECT_FALSE(getIndexData(&device, Element(*source, u"application", 1).get(), &out));
  EXPECT_TRUE(Logged(log, 1, "Failed to get index data: element(application), error("));
  EXPECT_FALSE(getIndexData(&device, nullptr, &out));
}

TEST_F(AlxSource, DescriptorPathsFromDirectoryLevels) {
  std::unique_ptr<XMLPackageSource> source = Open(
      "<loader><system><directory>outer</directory>"
      "<osfiles><directory model=\"9000\">wrong</directory><directory>inner</directory>"
      "<os>x.bin</os><os>/abs/../abs/y.bin</os></osfiles></system>"
      "<system><osfiles><directory>/opt/os</directory><os>z.bin</os></osfiles></system>"
      "<system><osfiles><os>w.bin</os></osfiles></system></loader>");
  auto resolve = [&](int index, const TargetDevice* device) {
    auto os = Element(*source, u"os", index);
    std::string path = NodeText(os.get());
    resolveDescriptorPath(*source, device, &path, os.get());
    return path;
  };
  // Without a device the first directory of each level is taken, hence "wrong"; for model 8700 it
  // is passed over for "inner". The system level goes in front of the osfiles level, and both go
  // below the descriptor's folder.
  EXPECT_EQ(resolve(0, nullptr), folder + "/outer/wrong/x.bin");
  TargetDevice device(nullptr, false);
  device.Define("model", "8700");
  EXPECT_EQ(resolve(0, &device), folder + "/outer/inner/x.bin");
  // An absolute file path ignores the directories around it and just has its dot-dot part
  // collapsed. An absolute directory likewise keeps the descriptor's folder from being put in
  // front.
  EXPECT_EQ(resolve(1, nullptr), "/abs/y.bin");
  EXPECT_EQ(resolve(2, nullptr), "/opt/os/z.bin");
  EXPECT_EQ(resolve(3, nullptr), folder + "/w.bin");
}

TEST_F(AlxSource, DirectorySetsMergeWithTheEnclosingLevel) {
  DirectorySet parent(folder);
  DirectorySet none(folder + "/x/..");
  EXPECT_EQ(none.MergeDirectories(nullptr, {}, parent), 1);
  std::set<std::string> folders;
  none.GetDirectories(&folders);
  EXPECT_EQ(folders, std::set<std::string>{folder});
  AttributeMap attributes{{"keep", "me"}};
  // The output map is replaced, not added to: the folder carries no conditions, so "keep"
  // disappears. A folder outside the set returns 1.
  EXPECT_EQ(none.GetDirectoryAttributes(folder, &attributes), 0);
  EXPECT_TRUE(attributes.empty());
  attributes = {{"keep", "me"}};
  EXPECT_EQ(none.GetDirectoryAttributes("/elsewhere", &attributes), 1);

  DirectorySet level(folder);
  EXPECT_EQ(level.MergeDirectories(nullptr,
                                   {{"a", {{"model", "8700"}}}, {"b\\c", {}}, {"/abs", {{"radio", "mobitex"}}}},
                                   parent),
            3);
  EXPECT_EQ(level.GetItems().size(), 3u);
  EXPECT_EQ(level.GetItems().count(folder + "/a"), 1u);
  EXPECT_EQ(level.GetItems().count(folder + "/b/c"), 1u);
  EXPECT_EQ(level.GetItems().at("/abs"), (AttributeMap{{"radio", "mobitex"}}));
  // Below two enclosing folders a relative item is in each, with the
  // conditions of both.
  DirectorySet inner(folder);
  // One relative item below three folders gives three: a/d, b/c/d and /abs/d. The first holds
  // model 8700 from "a" and radio mobitex from "d".
  EXPECT_EQ(inner.MergeDirectories(nullptr, {{"d", {{"radio", "mobitex"}}}}, level), 3);
  EXPECT_EQ(inner.GetItems().at(folder + "/a/d"), (AttributeMap{{"model", "8700"}, {"radio", "mobitex"}}));
  EXPECT_EQ(inner.GetItems().count("/abs/d"), 1u);
}

TEST_F(AlxSource, GatheringDirectoriesOfAnElement) {
  std::unique_ptr<XMLPackageSource> source = Open(
      "<loader><application id=\"a\">"
      "<directory>one</directory><directory model=\"9000\">two</directory><directory>one</directory>"
      "<directory></directory><directory model=\"8700\">three</directory></application></loader>");
  TargetDevice device(nullptr, false);
  device.Define("model", "8700");
  DirectorySet parent(folder);
  DirectorySet set(folder);
  // Five directory elements leave two folders: "one" is given twice but held once, "two" wants
  // model 9000, and the element without text adds nothing.
  EXPECT_EQ(set.Gather(&device, Element(*source, u"application").get(), parent, true), 2);
  EXPECT_EQ(set.GetItems().count(folder + "/one"), 1u);
  EXPECT_EQ(set.GetItems().count(folder + "/three"), 1u);
  DirectorySet empty(folder);
  // The directory elements belong to the application, not directly to loader, so none is gathered
  // here and the set falls back to a single folder.
  EXPECT_EQ(empty.Gather(&device, Element(*source, u"loader").get(), parent, false), 1);
  EXPECT_TRUE(empty.GetItems().count(folder));
}

}  // namespace
