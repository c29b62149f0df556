/*
 * Checks the direct lookup of child elements by name against a second lookup that goes through the
 * DOM's own calls. Two helpers walk from the first matching child over its matching siblings, one
 * for each lookup, and collect the markup of what they find, so that two walks can be compared as
 * lists. Further tests cover nodes without siblings, null arguments, writing through a found
 * element, and a node whose interface belongs to another DOM.
 */
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "ForwardingNode.h"
#include "XmlTestSupport.h"
#include "xml/xmlNodeImpl.h"

namespace {

using namespace qorXML;
using xmltest::Str;
using xmltest::XmlTest;

// The found elements, each by its markup.
using Walk = std::vector<std::u16string>;

Walk WalkDirect(xmlNode* parent, const char16_t* name) {
  Walk found;
  // The element in hand keeps its reference until the next one has been found; an empty pointer
  // ends the walk.
  for (qi_ptr<xmlElement> e = firstChildElement(parent, name); e; e = nextSiblingElement(e.get(), name))
    found.push_back(Str(e->xml()));
  return found;
}

Walk WalkByDom(xmlNode* parent, const char16_t* name) {
  Walk found;
  for (qi_ptr<xmlElement> e = detail::firstChildElementByDom(parent, name); e;
       e = detail::nextSiblingElementByDom(e.get(), name))
    found.push_back(Str(e->xml()));
  return found;
}

class ChildElements : public XmlTest {};

// The direct lookup against the DOM's own walk, over the node kinds and
// names that tell them apart.
TEST_F(ChildElements, MatchTheDomWalk) {
  struct Case {
    const char16_t* xml;
    const char16_t* parent;  // XPath from the document; null: the document
    const char16_t* name;
    size_t count;
  };
  // Names are compared whole, with case and prefix: item matches neither items, ite, Item nor
  // v:item. Only elements directly below the parent count, so the first row gives 3, without the
  // nested a, the comment and the instruction. The x that comes out of the entity is not a direct
  // child either, which leaves 1. A default namespace needs the path *, as r in XPath means an
  // element in no namespace.
  const Case cases[] = {
      {u"<r><a>1</a><b/><a>2</a><!--a--><?a x?><a><a>in</a></a></r>", u"r", u"a", 3},
      {u"<r><items/><item/><ite/><Item/></r>", u"r", u"item", 1},
      {u"<r xmlns:v='urn:v'><v:item/><item/><v:item k='2'/></r>", u"r", u"v:item", 2},
      {u"<r xmlns:v='urn:v'><v:item/></r>", u"r", u"item", 0},
      {u"<r xmlns='urn:d'><item/></r>", u"*", u"item", 1},
      {u"<r><\u00e4/><a/><\u00e4>x</\u00e4><\u540d/></r>", u"r", u"\u00e4", 2},
      {u"<r><\u540d/></r>", u"r", u"\u540d", 1},
      {u"<r>text<![CDATA[<a/>]]><a/>tail</r>", u"r", u"a", 1},
      {u"<?pi d?><!--c--><r/>", nullptr, u"r", 1},
      {u"<r a='1'/>", u"r/@a", u"a", 0},
      {u"<!DOCTYPE r [<!ENTITY e '<x/>'>]><r>&e;<x/></r>", u"r", u"x", 1},
      {u"<r><a/></r>", u"r/a", u"a", 0},
      {u"<r><a/></r>", u"r", u"", 0},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(i);
    Load(c.xml);
    // The document is wrapped as a node so that both branches have the same type.
    qi_ptr<xmlNode> parent = c.parent ? doc->selectSingleNode(c.parent) : qi_ptr<xmlNode>(doc.get());
    ASSERT_TRUE(parent.get());
    const Walk byDom = WalkByDom(parent.get(), c.name);
    // The fixed count keeps two walks that are wrong in the same way, such as both empty, from
    // passing as equal.
    EXPECT_EQ(byDom.size(), c.count);
    EXPECT_EQ(WalkDirect(parent.get(), c.name), byDom);
  }
}

TEST_F(ChildElements, SiblingsOfAttributesAndDetachedElements) {
  Load(u"<r a='1'><x/><x/></r>");
  qi_ptr<xmlNode> attribute = doc->selectSingleNode(u"r/@a");
  ASSERT_TRUE(attribute.get());
  EXPECT_FALSE(nextSiblingElement(attribute.get(), u"x"));
  EXPECT_FALSE(detail::nextSiblingElementByDom(attribute.get(), u"x"));

  qi_ptr<xmlElement> root = doc->documentElement();
  qi_ptr<xmlElement> first = firstChildElement(root.get(), u"x");
  ASSERT_TRUE(first.get());
  qi_ptr<xmlNode> removed;
  // The element was the first of two x; once removed it has no sibling, though the pointer still
  // holds it.
  ASSERT_EQ(root->removeChild(first.get(), removed.receive()), 0);
  EXPECT_FALSE(nextSiblingElement(first.get(), u"x"));
  EXPECT_FALSE(detail::nextSiblingElementByDom(first.get(), u"x"));
  EXPECT_EQ(WalkDirect(root.get(), u"x").size(), 1u);
}

TEST_F(ChildElements, FoundElementsAreLiveNodes) {
  Load(u"<r><a/><b/></r>");
  qi_ptr<xmlElement> b = firstChildElement(doc->documentElement().get(), u"b");
  ASSERT_TRUE(b.get());
  EXPECT_EQ(b->setAttribute(u"k", QORString(u"v")), 0);
  // The attribute shows in the document's markup, so the lookup returned the tree's own node and
  // not a copy.
  EXPECT_EQ(Str(doc->xml()), u"<r><a/><b k=\"v\"/></r>\r\n");
  EXPECT_FALSE(firstChildElement(nullptr, u"a"));
  EXPECT_FALSE(nextSiblingElement(nullptr, u"a"));
}

TEST_F(ChildElements, NodesOfAnotherDomTakeTheDomWalk) {
  Load(u"<r><a>1</a><b/><a>2</a></r>");
  qi_ptr<xmlElement> root = doc->documentElement();
  auto* forwarding = new xmltest::ForwardingNode(root->getInterface());
  qi_ptr<xmlNode> other;
  other.attach(wrapNode(forwarding));
  // Gives up the reference from new; the wrapper's own reference keeps the node alive from here
  // on.
  forwarding->Release();
  EXPECT_EQ(WalkDirect(other.get(), u"a"), (Walk{u"<a>1</a>", u"<a>2</a>"}));
  // The call count proves the way taken. One call serves both elements, since the second is
  // reached as a sibling of the first. The check stands before the next lookup, which would ask
  // for the first child again.
  EXPECT_EQ(forwarding->firstChildCalls, 1);
  EXPECT_FALSE(firstChildElement(other.get(), u"c"));
}

}  // namespace
