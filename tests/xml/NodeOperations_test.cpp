/*
 * Checks the calls that nodes of different kinds share: moving through the tree, reading and
 * writing values, folding white space, changing the tree, selecting and creating nodes. Tests load
 * or build a small document, call a method in its status form or its value form, and compare the
 * outcome with the serialized tree or a node's text. Out arguments are often given a recognizable
 * value first, to show that an unsuccessful call left them alone. Two facade objects are matched
 * by the DOM interface they hold, since one DOM node can have several facade objects.
 */
#include <gtest/gtest.h>

#include "XmlTestSupport.h"
#include "platform/com/AtlException.h"
#include "platform/com/Bstr.h"

namespace {

using namespace qorXML;
using xmltest::Str;
using xmltest::XmlTest;

class NodeOperations : public XmlTest {};

TEST_F(NodeOperations, NavigationAndTextGetters) {
  Load(u"<r xmlns:p='urn:p'><p:a x='1'>one</p:a><b/><!--note--></r>");
  // Built from a raw element pointer, root becomes a plain node object with its own reference, so
  // it outlives the temporary returned by documentElement.
  qi_ptr<xmlNode> root = doc->documentElement().get();
  qi_ptr<xmlNode> a = root->firstChild();
  ASSERT_TRUE(a.get());
  EXPECT_EQ(Str(a->nodeName()), u"p:a");
  EXPECT_EQ(Str(a->baseName()), u"a");
  EXPECT_EQ(Str(a->prefix()), u"p");
  EXPECT_EQ(Str(a->namespaceURI()), u"urn:p");
  EXPECT_EQ(Str(a->nodeTypeString()), u"element");
  // Serializing writes double quotes whatever the source used, and does not repeat the prefix
  // declaration that stands on the parent.
  EXPECT_EQ(Str(a->xml()), u"<p:a x=\"1\">one</p:a>");
  int type = -5;
  EXPECT_EQ(a->nodeType(&type), 0);
  EXPECT_EQ(type, xmlElementNode);
  EXPECT_EQ(Str(root->lastChild()->nodeName()), u"#comment");
  EXPECT_EQ(Str(a->nextSibling()->nodeName()), u"b");
  EXPECT_EQ(Str(a->nextSibling()->previousSibling()->nodeName()), u"p:a");
  EXPECT_EQ(Str(a->parentNode()->nodeName()), u"r");
  EXPECT_EQ(Str(a->ownerDocument()->documentElement()->tagName()), u"r");
  EXPECT_EQ(a->attributes()->length(), 1);

  // A leaf: status 1 and the out value untouched; the value form is empty.
  qi_ptr<xmlNode> b = a->nextSibling();
  // An address that is never followed. Unlike a null start value, it also shows that the call did
  // not write null.
  xmlNode* marker = reinterpret_cast<xmlNode*>(0x1);
  xmlNode* out = marker;
  EXPECT_EQ(b->firstChild(&out), 1);
  EXPECT_EQ(out, marker);
  EXPECT_TRUE(b->firstChild().empty());
  bool has = true;
  // The status itself carries the answer: 1 for b, which is childless, and 0 for the element that
  // holds text.
  EXPECT_EQ(b->hasChildNodes(&has), 1);
  EXPECT_EQ(a->hasChildNodes(&has), 0);
  EXPECT_TRUE(has);
  qi_ptr<xmlNodeList> children;
  EXPECT_EQ(root->childNodes(children.receive()), 0);
  EXPECT_EQ(children->length(), 3);
}

TEST_F(NodeOperations, VariantValuesAndTheirTypes) {
  Load(u"<r a='v'>t</r>");
  qi_ptr<xmlElement> root = doc->documentElement();
  // An element's value is VT_NULL: status 3, out untouched, value form "".
  QORString value(u"keep");
  EXPECT_EQ(root->nodeValue(&value), 3);
  EXPECT_EQ(Str(value), u"keep");
  QORString empty = root->nodeValue();
  ASSERT_NE(empty.WideText(), nullptr);
  EXPECT_EQ(empty.Length(), 0);
  int number = 7;
  // The integer form follows the same rule as the text form: a null variant gives 3 and the number
  // stays.
  EXPECT_EQ(root->nodeValue(&number), 3);
  EXPECT_EQ(number, 7);

  qi_ptr<xmlNode> text = root->firstChild();
  EXPECT_EQ(Str(text->nodeValue()), u"t");
  EXPECT_EQ(text->put_nodeValue(u"new"), 0);
  EXPECT_EQ(text->put_nodeValue(QORString(u"newer")), 0);
  EXPECT_EQ(Str(root->text()), u"newer");
  // The cast picks the wide string overload for a null pointer. The node stays and its value
  // becomes empty.
  EXPECT_EQ(text->put_nodeValue(static_cast<const WCHAR*>(nullptr)), 0);
  EXPECT_EQ(Str(text->nodeValue()), u"");

  // Without a data type the number is kept as the element's text, so it reads back as the string
  // "42".
  EXPECT_EQ(root->put_nodeTypedValue(42), 0);
  EXPECT_EQ(Str(root->nodeTypedValue()), u"42");
  // The integer form takes only integer variants; text gives 3.
  EXPECT_EQ(root->nodeTypedValue(&number), 3);
  EXPECT_EQ(number, 7);
  // No data types: the text form answers 1 and the value form "".
  EXPECT_EQ(root->dataType(&value), 1);
  EXPECT_EQ(Str(root->dataType()), u"");
  EXPECT_EQ(root->put_dataType(u"int"), 2);
  bool specified = false;
  EXPECT_EQ(root->getAttributeNode(u"a")->specified(&specified), 0);
  EXPECT_TRUE(specified);
  // The document has no DTD that could define the element.
  EXPECT_TRUE(root->definition().empty());
}

TEST_F(NodeOperations, NormalizedTextFoldsWhiteSpaceRuns) {
  // Runs of blanks, tabs and line ends become one blank, and those at either end vanish. A
  // no-break space is not folded: in the third case it stays, and so does the single blank after
  // it.
  struct Case {
    const char16_t* text;
    const char16_t* expected;
  } cases[] = {
      {u"  a \r\n\t b  ", u"a b"},
      {u" \r\n\t ", u""},
      {u"one\u00a0 two", u"one\u00a0 two"},
      {u"x\n\n\ny  z", u"x y z"},
  };
  qi_ptr<xmlElement> e = doc->appendChildElement(u"e");
  ASSERT_TRUE(e.get());
  for (const Case& c : cases) {
    ASSERT_EQ(e->put_text(c.text), 0);
    // Shows that the result replaces the old content, even when the folded text is empty.
    QORString out(u"stale");
    EXPECT_EQ(e->normalizedText(&out), 0);
    EXPECT_EQ(Str(out), c.expected);
    QORString value = e->normalizedText();
    ASSERT_NE(value.WideText(), nullptr);
    EXPECT_EQ(Str(value), c.expected);
  }
}

TEST_F(NodeOperations, AppendChildElementOnDocumentsAndElements) {
  qi_ptr<xmlElement> root = doc->appendChildElement(u"root");
  ASSERT_TRUE(root.get());
  EXPECT_EQ(Str(root->nodeName()), u"root");
  EXPECT_EQ(doc->documentElement()->getInterface() != nullptr, true);
  qi_ptr<xmlElement> child = root->appendChildElement(u"child");
  ASSERT_TRUE(child.get());
  // The document form ends with a line break after the root, which the xml of a single element
  // does not have.
  EXPECT_EQ(Str(doc->xml()), u"<root><child/></root>\r\n");
  xmlNode* out = nullptr;
  // A name that is not valid XML and an empty name both give 2, and no object is handed out.
  EXPECT_EQ(root->appendChildElement(u"1abc", &out), 2);
  EXPECT_EQ(root->appendChildElement(u"", &out), 2);
  EXPECT_EQ(out, nullptr);
  EXPECT_TRUE(root->appendChildElement(u"1abc").empty());
  // A second root is refused by the DOM.
  EXPECT_EQ(doc->appendChildElement(u"second", &out), 2);
}

TEST_F(NodeOperations, TreeChangesAndNullArguments) {
  Load(u"<r><a/><c/></r>");
  qi_ptr<xmlElement> root = doc->documentElement();
  qi_ptr<xmlNode> c = root->lastChild();
  qi_ptr<xmlElement> b = doc->createElement(u"b");
  qi_ptr<xmlNode> inserted;
  EXPECT_EQ(root->insertBefore(b.get(), c.get(), inserted.receive()), 0);
  ASSERT_TRUE(inserted.get());
  // Compares the DOM node, because the inserted object and b are separate facade objects for it.
  EXPECT_EQ(inserted->getInterface(), b->getInterface());
  EXPECT_EQ(Str(root->xml()), u"<r><a/><b/><c/></r>");
  // A null reference child appends.
  qi_ptr<xmlElement> d = doc->createElement(u"d");
  EXPECT_EQ(root->insertBefore(d.get(), nullptr, inserted.receive()), 0);
  EXPECT_EQ(Str(root->xml()), u"<r><a/><b/><c/><d/></r>");
  // Null new children go to the DOM, which refuses them as bad arguments.
  xmlNode* out = nullptr;
  EXPECT_EQ(root->appendChild(nullptr, &out), 3);
  EXPECT_EQ(root->insertBefore(nullptr, c.get(), &out), 3);
  EXPECT_EQ(root->removeChild(nullptr, &out), 3);
  EXPECT_EQ(out, nullptr);
  qi_ptr<xmlNode> removed;
  // c leaves the tree but stays alive through its facade object, so it can be put back in the next
  // step.
  EXPECT_EQ(root->removeChild(c.get(), removed.receive()), 0);
  qi_ptr<xmlNode> old;
  // The new child comes first and the old one second: a, b, d turns into a, c, d, and b is handed
  // back.
  EXPECT_EQ(root->replaceChild(c.get(), b.get(), old.receive()), 0);
  EXPECT_EQ(Str(root->xml()), u"<r><a/><c/><d/></r>");
  EXPECT_EQ(Str(old->nodeName()), u"b");
}

TEST_F(NodeOperations, SelectionByIndexAndBadExpressions) {
  Load(u"<r><i>1</i><i>2</i><i>3</i></r>");
  // The index counts from 0 over the matches, unlike a position inside an XPath expression.
  EXPECT_EQ(Str(doc->selectNodeAt(u"//i", 0)->text()), u"1");
  EXPECT_EQ(Str(doc->selectNodeAt(u"//i", 2)->text()), u"3");
  xmlNode* out = nullptr;
  // An index past the end, no match at all and a malformed expression all give 2; a negative index
  // gives 1. selectSingleNode differs here: it gives 1 when nothing matches and 2 for a bad
  // expression.
  EXPECT_EQ(doc->selectNodeAt(u"//i", 3, &out), 2);
  EXPECT_EQ(doc->selectNodeAt(u"//none", 0, &out), 2);
  EXPECT_EQ(doc->selectNodeAt(u"//i", -1, &out), 1);
  EXPECT_EQ(doc->selectNodeAt(u"//i[", 0, &out), 2);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(doc->selectSingleNode(u"//none", &out), 1);
  EXPECT_EQ(doc->selectSingleNode(u"][", &out), 2);
  EXPECT_EQ(doc->selectSingleNode(QORString(), &out), 2);
  EXPECT_TRUE(doc->selectNodes(u"///").empty());
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(doc->selectNodes(u"//i")->length(), 3);
}

TEST_F(NodeOperations, TextGettersNeverReturnTheNullState) {
  Load(u"<r/>");
  qi_ptr<xmlNode> root = doc->documentElement().get();
  // The five getters reach "no value" in different ways, such as an element without text, a name
  // without a prefix and a null variant, yet each must return an empty string that has a buffer.
  for (QORString s : {root->text(), root->prefix(), root->namespaceURI(), root->nodeValue(), root->dataType()}) {
    ASSERT_NE(s.WideText(), nullptr);
    EXPECT_EQ(s.Length(), 0);
  }
}

TEST_F(NodeOperations, UnallocatableArgumentsThrowOutOfMemory) {
  Load(u"<r/>");
  qi_ptr<xmlElement> root = doc->documentElement();
  platform::FailNextBstrAllocations(1);
  // Caught by hand because the code inside the exception is checked, not just its type.
  try {
    root->put_text(u"x");
    FAIL() << "no exception";
  } catch (const ATL::CAtlException& e) {
    EXPECT_EQ(static_cast<HRESULT>(e), win::E_OUTOFMEMORY);
  }
  // The first failure was used up by the call above, so it has to be armed again.
  platform::FailNextBstrAllocations(1);
  EXPECT_THROW(root->put_nodeValue(u"x"), ATL::CAtlException);
  // A string in the null state passes as a null system string, no copy.
  platform::FailNextBstrAllocations(1);
  EXPECT_EQ(root->put_text(QORString()), 0);
  // The null string needed no allocation, so the failure is still armed here and must be cleared
  // before other tests run.
  platform::FailNextBstrAllocations(0);
}

TEST_F(NodeOperations, CreateNodeMapsTheFacadeTypes) {
  struct Case {
    int type;
    const char16_t* nodeName;
  } cases[] = {{0, u"n"}, {7, u"#comment"}, {12, u"#text"}, {-1, u"#text"}, {2, u"#text"}, {6, u"n"}};
  // Facade types are one less than DOM types: 0 makes an element, 7 a comment, 6 a processing
  // instruction. Values outside the range, here 12 and -1, make a text node, as 2 does by the
  // normal rule.
  for (const Case& c : cases) {
    qi_ptr<xmlNode> node = doc->createNode(c.type, u"n", QORString());
    ASSERT_TRUE(node.get()) << c.type;
    EXPECT_EQ(Str(node->nodeName()), c.nodeName) << c.type;
  }
  int type = -1;
  doc->createNode(0, u"n", QORString())->nodeType(&type);
  EXPECT_EQ(type, xmlElementNode);
  // The prefix needs no declaration in the document, because the namespace comes from the last
  // argument.
  qi_ptr<xmlNode> scoped = doc->createNode(0, u"p:n", u"urn:x");
  EXPECT_EQ(Str(scoped->namespaceURI()), u"urn:x");
  xmlNode* out = nullptr;
  EXPECT_EQ(doc->createNode(8, u"n", QORString(), &out), 3);  // a document cannot be made
}

}  // namespace
