/*
 * Loads documents that refer to outside files or addresses, or whose entities multiply, and checks
 * what reaches the tree. The file tests plant a marker under LOADER_HOME, which must be set, and
 * search the output for it, so a read shows up even when the load succeeds.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "DomTestSupport.h"

namespace {

using namespace domtest;

// Turns each byte into one unit, which matches the text only for ASCII.
std::u16string Widen(const std::string& s) { return std::u16string(s.begin(), s.end()); }

std::string SecretFile() {
  std::string path = std::string(std::getenv("LOADER_HOME")) + "/secret.txt";
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // document is loaded.
  std::ofstream(path) << "TOPSECRET";
  return path;
}

TEST_F(DomTest, ExternalEntitiesAreNeverRead) {
  std::string secret = SecretFile();
  std::u16string xml = u"<!DOCTYPE r [<!ENTITY ext SYSTEM \"file://" + Widen(secret) +
                       u"\">]><r>&ext;</r>";
  // Success is required here so that the searches below do not pass merely for lack of a tree.
  ASSERT_EQ(Load(xml.c_str()), win::S_OK);
  EXPECT_EQ(TextOf(doc.get()).find(u"TOPSECRET"), std::u16string::npos);
  EXPECT_EQ(XmlOf(doc.get()).find(u"TOPSECRET"), std::u16string::npos);
}

TEST_F(DomTest, ExternalDtdsAndParameterEntitiesAreNeverRead) {
  std::string secret = SecretFile();
  std::string dtd = std::string(std::getenv("LOADER_HOME")) + "/ext.dtd";
  std::ofstream(dtd) << "<!ENTITY leak \"TOPSECRET\">";
  std::u16string xml = u"<!DOCTYPE r SYSTEM \"" + Widen(dtd) + u"\"><r>&leak;</r>";
  // The result code is not asserted: loaded or refused, the marker must be absent.
  Load(xml.c_str());
  EXPECT_EQ(XmlOf(doc.get()).find(u"TOPSECRET"), std::u16string::npos);
  std::u16string pe = u"<!DOCTYPE r [<!ENTITY % p SYSTEM \"" + Widen(dtd) + u"\"> %p;]><r>&leak;</r>";
  Load(pe.c_str());
  EXPECT_EQ(XmlOf(doc.get()).find(u"TOPSECRET"), std::u16string::npos);
  // Network sources are refused outright.
  Load(u"<!DOCTYPE r SYSTEM \"http://127.0.0.1:9/x.dtd\"><r/>");
  VARIANT_BOOL ok = win::VARIANT_TRUE;
  VARIANT url = Text(u"http://127.0.0.1:9/doc.xml");
  EXPECT_EQ(doc->load(url, &ok), win::S_FALSE);
  EXPECT_EQ(ok, win::VARIANT_FALSE);
  win::VariantClear(&url);
}

TEST_F(DomTest, EntityExpansionIsBounded) {
  std::u16string bomb = u"<!DOCTYPE lolz [<!ENTITY lol \"lollollollollollollollollollol\">";
  std::u16string prev = u"lol";
  // Each level names the one below ten times, so lol1 stands for 10 copies of the base text, lol2
  // for 100 and lol9 for a billion.
  for (int i = 1; i <= 9; ++i) {
    std::u16string name = u"lol" + Widen(std::to_string(i));
    bomb += u"<!ENTITY " + name + u" \"";
    for (int k = 0; k < 10; ++k) bomb += u"&" + prev + u";";
    bomb += u"\">";
    prev = name;
  }
  bomb += u"]><lolz>&" + prev + u";</lolz>";
  // libxml2 refuses the document rather than expanding it.
  EXPECT_EQ(Load(bomb.c_str()), win::S_FALSE);
  win::ComPtr<IXMLDOMParseError> error;
  doc->get_parseError(error.Receive());
  LONG code = 0;
  error->get_errorCode(&code);
  EXPECT_NE(code, 0);
  EXPECT_FALSE(Root());
}

TEST_F(DomTest, InternalEntitiesExpandInText) {
  ASSERT_EQ(Load(u"<!DOCTYPE r [<!ENTITY who \"world\">]><r>hello &who;</r>"), win::S_OK);
  EXPECT_EQ(TextOf(Root().get()), u"hello world");
  win::ComPtr<IXMLDOMDocumentType> type;
  ASSERT_EQ(doc->get_doctype(type.Receive()), win::S_OK);
  win::ComPtr<IXMLDOMNamedNodeMap> entities;
  ASSERT_EQ(type->get_entities(entities.Receive()), win::S_OK);
  LONG n = 0;
  entities->get_length(&n);
  // The declaration stays listed in the document type although its reference was expanded in the
  // text.
  EXPECT_EQ(n, 1);
}

}  // namespace
