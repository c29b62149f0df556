/*
 * Checks that the facade's writes, appending an element and setting an attribute, have the same
 * effect as the plain DOM calls. Two documents are loaded with the same text; one is written
 * through the facade and the other through the DOM interfaces, and then status and whole markup
 * are compared. Expected results for the tables thus come from the DOM and not from the test. The
 * texts are loaded anew for each combination, so that one write cannot influence the next. Short
 * fixed examples follow for the other overloads.
 */
#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "ForwardingNode.h"
#include "XmlTestSupport.h"
#include "platform/com/Bstr.h"
#include "xml/xmlNodeImpl.h"

namespace {

using qorXML::QORString;
using qorXML::qi_ptr;
using Node = qorXML::xmlNode;
using Element = qorXML::xmlElement;
using Document = qorXML::xmlDocument;
using xmltest::Str;
using xmltest::XmlTest;

// Holds a node for each parent path of the append test and a plain and a prefixed attribute to
// overwrite. The entity reference must stay the last child, because At finds it by that place.
constexpr const char16_t* kDocument =
    u"<!DOCTYPE r [<!ENTITY e 'ent'>]><r xmlns:v='urn:v' a='1' v:b='2'>t<x/><!--c-->&e;</r>";

// Owns a BSTR for the length of one call. A null text stays a null pointer and does not become an
// empty string, so that both can be passed to the DOM as separate cases; SysFreeString accepts
// null.
struct Bstr {
  BSTR p;
  explicit Bstr(const char16_t* text) : p(text ? win::SysAllocString(text) : nullptr) {}
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  ~Bstr() { win::SysFreeString(p); }
};

// The DOM calls the facade makes for appendChildElement, made by hand.
int AppendByDom(IXMLDOMNode* parent, const char16_t* name) {
  IXMLDOMDocument* document = nullptr;
  // The parent may be the document itself, which has no owner document, so it is asked for its
  // document interface first.
  if (parent->QueryInterface(win::IID_IXMLDOMDocument, reinterpret_cast<void**>(&document)) != win::S_OK &&
      parent->get_ownerDocument(&document) != win::S_OK)
    return qorXML::xmlFailure;
  IXMLDOMElement* element = nullptr;
  HRESULT hr = document->createElement(Bstr(name).p, &element);
  document->Release();
  if (hr != win::S_OK) return qorXML::xmlFailure;
  IXMLDOMNode* appended = nullptr;
  hr = parent->appendChild(element, &appended);
  // The local reference is dropped whether or not the append succeeded; on success the tree holds
  // the element.
  element->Release();
  if (appended) appended->Release();
  return qorXML::resultToStatus(hr);
}

class DirectWrites : public XmlTest {
 protected:
  void SetUp() override {
    XmlTest::SetUp();
    other = qorXML::createDocument();
    ASSERT_TRUE(other.get());
  }
  void TearDown() override {
    // The second document goes before the base class tears down, the reverse of SetUp.
    other = qi_ptr<Document>();
    XmlTest::TearDown();
  }
  // The same document in both: `doc` written through the facade, `other`
  // through the DOM's calls.
  void LoadBoth(const char16_t* xml) {
    Load(xml);
    ASSERT_EQ(other->loadXML(xml), 0);
  }
  // "#reference": the root's last child, an entity reference.
  qi_ptr<Node> At(Document* document, const char16_t* path) {
    // A null path means the document. The entity reference has a marker of its own because XPath
    // has no such node and no path could select it.
    if (!path) return qi_ptr<Node>(document);
    if (std::u16string(path) == u"#reference") return document->documentElement()->lastChild();
    return document->selectSingleNode(path);
  }

  qi_ptr<Document> other;
};

TEST_F(DirectWrites, AppendedElementsAreThoseOfTheDomCalls) {
  const char16_t* const parents[] = {u"r", u"r/x", nullptr, u"r/@a", u"r/text()", u"r/comment()", u"#reference"};
  const char16_t* const names[] = {u"n", u"v:n", u"\u00e9l\u00e9ment", u"1bad", u"a b", u"", nullptr};
  // Seven parents with seven names give 49 combinations. An attribute, a text or a comment cannot
  // take an element, and a document that has its root cannot take another; 1bad, a b and the empty
  // name are not XML names.
  for (size_t p = 0; p < std::size(parents); ++p) {
    for (size_t n = 0; n < std::size(names); ++n) {
      SCOPED_TRACE(testing::Message() << "parent " << p << ", name " << n);
      const char16_t* parentPath = parents[p];
      const char16_t* name = names[n];
      LoadBoth(kDocument);
      qi_ptr<Node> parent = At(doc.get(), parentPath);
      qi_ptr<Node> mirror = At(other.get(), parentPath);
      ASSERT_TRUE(parent.get() && mirror.get());
      const int expected = AppendByDom(mirror->getInterface(), name);
      qi_ptr<Element> made = parent->appendChildElement(name ? QORString(name) : QORString());
      EXPECT_EQ(made ? qorXML::xmlSuccess : qorXML::xmlFailure, expected);
      // Compared after failures too: a refused append must leave the same document as the refused
      // DOM call.
      EXPECT_EQ(Str(doc->xml()), Str(other->xml()));
      if (made) {
        EXPECT_EQ(Str(made->nodeName()), name);
        EXPECT_EQ(Str(made->parentNode()->xml()), Str(parent->xml()));
      }
    }
  }
  // The status form, with and without a place for the element.
  LoadBoth(u"<r/>");
  qi_ptr<Node> root = doc->documentElement().get();
  qi_ptr<Node> made;
  EXPECT_EQ(root->appendChildElement(QORString(u"a"), made.receive()), 0);
  ASSERT_TRUE(made.get());
  // A null place means the caller does not want the element; it is appended all the same.
  EXPECT_EQ(made->appendChildElement(QORString(u"b"), nullptr), 0);
  EXPECT_EQ(root->appendChildElement(QORString(u"1"), nullptr), qorXML::xmlFailure);
  EXPECT_EQ(Str(doc->xml()), u"<r><a><b/></a></r>\r\n");
  // A document keeps one element.
  qi_ptr<Document> empty = qorXML::createDocument();
  EXPECT_TRUE(empty->appendChildElement(QORString(u"first")).get());
  EXPECT_FALSE(empty->appendChildElement(QORString(u"second")).get());
  EXPECT_EQ(Str(empty->xml()), u"<first/>\r\n");
}

TEST_F(DirectWrites, AttributesSetAreThoseOfTheDomCall) {
  struct Case {
    const char16_t* name;
    // The rows cover overwriting and adding, with and without a prefix, a namespace declaration,
    // characters that need escaping in markup, an empty value beside a null one, and names that
    // XML does not allow.
    const char16_t* value;  // null: the null state
  } const cases[] = {
      {u"a", u"new"},   {u"n", u"<&\"'>\t\n"}, {u"v:b", u"3"},     {u"v:n", u"4"}, {u"xmlns:w", u"urn:w"},
      {u"e", u""},      {u"e", nullptr},       {u"\u00e9", u"\u540d"}, {u"1bad", u"x"}, {u"", u"x"},
      {nullptr, u"x"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    const Case& c = cases[i];
    LoadBoth(kDocument);
    qi_ptr<Element> root = doc->documentElement();
    IXMLDOMElement* mirror = nullptr;
    ASSERT_EQ(other->documentElement()->getInterface()->QueryInterface(win::IID_IXMLDOMElement,
                                                                        reinterpret_cast<void**>(&mirror)),
              win::S_OK);
    VARIANT value;
    value.vt = win::VT_BSTR;
    value.bstrVal = c.value ? win::SysAllocString(c.value) : nullptr;
    const int expected = qorXML::resultToStatus(mirror->setAttribute(Bstr(c.name).p, value));
    // Frees the string in the variant, which the setAttribute call leaves with the caller.
    win::VariantClear(&value);
    mirror->Release();
    EXPECT_EQ(root->setAttribute(c.name ? QORString(c.name) : QORString(), c.value ? QORString(c.value) : QORString()),
              expected);
    EXPECT_EQ(Str(doc->xml()), Str(other->xml()));
  }
  LoadBoth(u"<r a='1'/>");
  qi_ptr<Element> root = doc->documentElement();
  // The overload for numbers writes decimal text, so -12 becomes "-12"; the overwritten attribute
  // keeps its place before the new one.
  EXPECT_EQ(root->setAttribute(QORString(u"a"), -12), 0);
  EXPECT_EQ(root->setAttribute(QORString(u"z"), 7), 0);
  EXPECT_EQ(root->setAttribute(QORString(u"?"), 7), qorXML::xmlInvalid);
  EXPECT_EQ(Str(doc->xml()), u"<r a=\"-12\" z=\"7\"/>\r\n");
}

TEST_F(DirectWrites, NodesOfAnotherDomAreWrittenThroughTheirDom) {
  Load(u"<r/>");
  // The facade meets an interface that is not its own node here and has to write through that
  // interface's methods; the result must still land in the document behind it.
  auto* forwarding = new xmltest::ForwardingNode(doc->documentElement()->getInterface());
  qi_ptr<Node> root;
  root.attach(wrapNode(forwarding));
  forwarding->Release();
  qi_ptr<Element> made = root->appendChildElement(QORString(u"a"));
  ASSERT_TRUE(made.get());
  EXPECT_EQ(made->setAttribute(QORString(u"k"), QORString(u"v")), 0);
  EXPECT_EQ(Str(doc->xml()), u"<r><a k=\"v\"/></r>\r\n");
}

}  // namespace
