/*
 * Holds the UTF-8 read functions against the DOM's own answers for the same nodes. The fixture
 * loads one document that mixes plain text, CDATA, entity references, prefixed names and non-ASCII
 * characters. Each test reads through a facade node, then asks the COM interface beneath it and
 * compares both as UTF-16, so most expected strings come from the DOM and are not written out. The
 * later tests cover nodes backed by a different DOM object and the conversion of UTF-8, malformed
 * input included.
 */
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "ForwardingNode.h"
#include "XmlTestSupport.h"
#include "platform/msxml/TextConversion.h"
#include "xml/xmlNodeImpl.h"

namespace {

using qorXML::QORString;
using qorXML::qi_ptr;
using Node = qorXML::xmlNode;
using Element = qorXML::xmlElement;
using qorXML::assignUtf8;
using qorXML::isAscii;
using qorXML::readAttribute;
using qorXML::readAttributes;
using qorXML::readNodeName;
using qorXML::readText;
using platform::msxml::Utf8ToUtf16;
using xmltest::XmlTest;

// Owns one BSTR for its lifetime. Copying is deleted because two owners would free the same string
// twice.
struct Bstr {
  BSTR p;
  explicit Bstr(const char16_t* text) : p(win::SysAllocString(text)) {}
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  ~Bstr() { win::SysFreeString(p); }
};

// Takes ownership of the string and frees it, so callers must not use it afterwards. A null BSTR
// becomes a visible marker, which keeps it distinct from an empty string in comparisons.
std::u16string Take(BSTR s) {
  std::u16string out = s ? std::u16string(s, win::SysStringLen(s)) : u"<null>";
  win::SysFreeString(s);
  return out;
}

// What the DOM itself answers, for the reads to be held against.
std::u16string DomName(IXMLDOMNode* node) {
  BSTR s = nullptr;
  EXPECT_EQ(node->get_nodeName(&s), win::S_OK);
  return Take(s);
}
std::u16string DomText(IXMLDOMNode* node) {
  BSTR s = nullptr;
  EXPECT_EQ(node->get_text(&s), win::S_OK);
  return Take(s);
}

class TextReads : public XmlTest {
 protected:
  // The base SetUp has to run first, since Load works on the document it creates.
  void SetUp() override {
    XmlTest::SetUp();
    Load(u"<!DOCTYPE r [<!ENTITY e 'ent'>]>"
         u"<r xmlns:v='urn:v' a='1' v:b='t&amp;u' c='' d='&e;x' u='\u00e9\u540d'>"
         u"<x>plain</x><y/><z><![CDATA[<raw>]]></z><m>one<i>two</i>&e;<![CDATA[three]]></m>"
         u"<v:p v:q='2'>\u00e9t\u00e9</v:p><!--note--><?pi data?>&e;</r>");
  }
};

TEST_F(TextReads, NamesAndTextsAreTheDomsOwn) {
  const char16_t* const paths[] = {
      u"r",       u"r/x",      u"r/y",     u"r/z",      u"r/z/text()", u"r/m",    u"r/m/text()[1]",
      u"r/*[5]",  u"r/*[5]/@*", u"r/@a", u"r/@*[2]",   u"r/@c",       u"r/@d",   u"r/@u",
      u"r/comment()", u"r/processing-instruction()",
  };
  for (const char16_t* path : paths) {
    qi_ptr<Node> node = doc->selectSingleNode(path);
    ASSERT_TRUE(node.get());
    std::string scratch;
    std::string_view utf8;
    ASSERT_TRUE(readNodeName(node.get(), &utf8, scratch));
    // The name is compared before readText is handed the same scratch, because the view may point
    // into that buffer.
    EXPECT_EQ(Utf8ToUtf16(utf8), DomName(node->getInterface()));
    ASSERT_TRUE(readText(node.get(), &utf8, scratch));
    EXPECT_EQ(Utf8ToUtf16(utf8), DomText(node->getInterface()));
  }
  // The document, its type and an entity reference.
  std::string scratch;
  std::string_view utf8;
  ASSERT_TRUE(readNodeName(doc.get(), &utf8, scratch));
  EXPECT_EQ(utf8, "#document");
  ASSERT_TRUE(readText(doc.get(), &utf8, scratch));
  EXPECT_EQ(Utf8ToUtf16(utf8), DomText(doc->getInterface()));
  // The top level holds two nodes, the document type and then r.
  for (qi_ptr<Node> node = doc->firstChild(); node; node = node->nextSibling()) {
    ASSERT_TRUE(readText(node.get(), &utf8, scratch));
    EXPECT_EQ(Utf8ToUtf16(utf8), DomText(node->getInterface()));
  }
  // The last thing inside r is &e;, so its last child is the entity reference node.
  qi_ptr<Node> reference = doc->documentElement()->lastChild();
  ASSERT_TRUE(readNodeName(reference.get(), &utf8, scratch));
  EXPECT_EQ(Utf8ToUtf16(utf8), DomName(reference->getInterface()));
  ASSERT_TRUE(readText(reference.get(), &utf8, scratch));
  EXPECT_EQ(Utf8ToUtf16(utf8), DomText(reference->getInterface()));
}

TEST_F(TextReads, ChildTextsAreThoseOfTheFirstChildFound) {
  qi_ptr<Element> root = doc->documentElement();
  // Besides plain matches, the names try v:p without its prefix, an absent name and a node name
  // that belongs to no element. firstChildElement decides which of them count as found.
  for (const char16_t* name : {u"x", u"y", u"z", u"m", u"v:p", u"p", u"missing", u"#comment"}) {
    std::string scratch;
    std::string_view utf8;
    bool found = false;
    ASSERT_TRUE(qorXML::readChildText(root.get(), name, &found, &utf8, scratch));
    qi_ptr<Element> child = qorXML::firstChildElement(root.get(), name);
    EXPECT_EQ(found, child.get() != nullptr);
    if (child) {
      EXPECT_EQ(Utf8ToUtf16(utf8), DomText(child->getInterface()));
    }
  }
  // Kinds whose children the DOM does not show have no child elements.
  std::string scratch;
  std::string_view utf8;
  // Starts as true so the check below proves that the call itself cleared it. The call still
  // returns true: finding no child is an answer, not a failure.
  bool found = true;
  ASSERT_TRUE(qorXML::readChildText(doc->selectSingleNode(u"r/@a").get(), u"x", &found, &utf8, scratch));
  EXPECT_FALSE(found);
}

TEST_F(TextReads, AttributesAreTheDomsOwn) {
  qi_ptr<Element> root = doc->documentElement();
  IXMLDOMElement* dom = nullptr;
  ASSERT_EQ(root->getInterface()->QueryInterface(win::IID_IXMLDOMElement, reinterpret_cast<void**>(&dom)), win::S_OK);
  for (const char16_t* name : {u"a", u"v:b", u"b", u"c", u"d", u"u", u"xmlns:v", u"xmlns", u"missing", u""}) {
    std::string scratch;
    std::string_view utf8;
    bool found = true;
    ASSERT_TRUE(readAttribute(root.get(), name, &found, &utf8, scratch));
    VARIANT value;
    win::VariantInit(&value);
    // The temporary Bstr lives until the end of the full expression, so its string stays valid
    // throughout the call.
    const HRESULT hr = dom->getAttribute(Bstr(name).p, &value);
    // An attribute that is present but empty, such as c, must still count as found; only the DOM's
    // S_OK decides.
    EXPECT_EQ(found, hr == win::S_OK) << std::u16string(name).size();
    if (hr == win::S_OK) {
      EXPECT_EQ(Utf8ToUtf16(utf8), std::u16string(value.bstrVal));
    }
    win::VariantClear(&value);
  }
  dom->Release();

  // The attribute list as the map gives it.
  std::vector<std::pair<std::u16string, std::u16string>> read;
  ASSERT_TRUE(readAttributes(root.get(), [&](std::string_view name, std::string_view value) {
    // Both views are converted to owned strings inside the callback, so nothing depends on them
    // outliving it.
    read.emplace_back(Utf8ToUtf16(name), Utf8ToUtf16(value));
  }));
  std::vector<std::pair<std::u16string, std::u16string>> listed;
  IXMLDOMNamedNodeMap* map = nullptr;
  ASSERT_EQ(root->getInterface()->get_attributes(&map), win::S_OK);
  LONG length = 0;
  map->get_length(&length);
  for (LONG i = 0; i < length; ++i) {
    IXMLDOMNode* item = nullptr;
    ASSERT_EQ(map->get_item(i, &item), win::S_OK);
    listed.emplace_back(DomName(item), DomText(item));
    item->Release();
  }
  map->Release();
  // Comparing the vectors checks order as well as content.
  EXPECT_EQ(read, listed);
  EXPECT_EQ(read.size(), 5u);

  // A node that is not an element has none.
  qi_ptr<Node> text = doc->selectSingleNode(u"r/x/text()");
  size_t visits = 0;
  EXPECT_TRUE(readAttributes(text.get(), [&](std::string_view, std::string_view) { ++visits; }));
  EXPECT_EQ(visits, 0u);
}

TEST_F(TextReads, NodesOfAnotherDomAreLeftToTheirDom) {
  qi_ptr<Element> root = doc->documentElement();
  auto* forwarding = new xmltest::ForwardingNode(root->getInterface());
  qi_ptr<Node> other;
  other.attach(wrapNode(forwarding));
  // Drops the reference held since creation, leaving the facade node to keep the forwarding node
  // alive.
  forwarding->Release();
  std::string scratch;
  std::string_view utf8;
  // False means the read was declined, unlike the true returned above when a node simply has
  // nothing to report. A null node is declined too.
  EXPECT_FALSE(readNodeName(other.get(), &utf8, scratch));
  EXPECT_FALSE(readText(other.get(), &utf8, scratch));
  EXPECT_FALSE(readAttributes(other.get(), [](std::string_view, std::string_view) {}));
  bool found = false;
  EXPECT_FALSE(qorXML::readChildText(other.get(), u"x", &found, &utf8, scratch));
  EXPECT_FALSE(readText(nullptr, &utf8, scratch));
  // The facade operations still answer through the DOM.
  EXPECT_EQ(xmltest::Str(other->nodeName()), u"r");
  EXPECT_EQ(xmltest::Str(other->text()), DomText(root->getInterface()));
}

TEST(Utf8Texts, ConvertAsTheDomDoes) {
  // The four-byte sample becomes two UTF-16 units, a surrogate pair. The last two are malformed:
  // 0xFF never occurs in UTF-8, and E5 90 is a three-byte sequence missing its final byte.
  const struct {
    std::string utf8;
    bool ascii;
  } samples[] = {{"", true},
                 {"ascii", true},
                 {std::string(300, 'a'), true},
                 {"\xC3\xA9t\xC3\xA9", false},
                 {"\xE5\x90\x8D", false},
                 {"\xF0\x9F\x98\x80", false},
                 {"bad\xFFtail", false},
                 {"cut\xE5\x90", false}};
  for (const auto& sample : samples) {
    // Starts non-empty so that even the empty sample has to replace the old content.
    QORString text(u"old");
    assignUtf8(&text, sample.utf8);
    EXPECT_EQ(xmltest::Str(text), Utf8ToUtf16(sample.utf8)) << sample.utf8;
    EXPECT_EQ(isAscii(sample.utf8), sample.ascii) << sample.utf8;
  }
}

}  // namespace
