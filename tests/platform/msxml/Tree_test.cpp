/*
 * Drives the document through its COM interfaces, from loading and white space handling to tree
 * edits, XPath selection, saving and attribute lookup. A typical test loads a small document, acts
 * on nodes reached from the root or by a selection, and compares the serialised result or the
 * result code. S_FALSE marks an ordinary negative outcome, such as a refused load or an absent
 * attribute, while E_ codes mark requests that cannot be carried out. Tests that write files put
 * them under LOADER_HOME, which must be set.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

#include "DomTestSupport.h"
#include "platform/com/SafeArray.h"

namespace {

using namespace domtest;

TEST_F(DomTest, ParseErrorsGiveReasonLineAndColumn) {
  EXPECT_EQ(Load(u"<a>\n  <b>text"), win::S_FALSE);
  EXPECT_FALSE(Root());
  win::ComPtr<IXMLDOMParseError> error;
  ASSERT_EQ(doc->get_parseError(error.Receive()), win::S_OK);
  LONG code = 0, line = 0, column = 0, position = 0;
  error->get_errorCode(&code);
  error->get_line(&line);
  error->get_linepos(&column);
  error->get_filepos(&position);
  EXPECT_NE(code, 0);
  // The input ends inside b, which opens on the second line.
  EXPECT_EQ(line, 2);
  EXPECT_GT(column, 0);
  // The first line and its newline fill offsets 0 to 3, so a position on the second line is at
  // least 4.
  EXPECT_GE(position, 4);
  BSTR reason = nullptr;
  EXPECT_EQ(error->get_reason(&reason), win::S_OK);
  EXPECT_FALSE(Take(reason).empty());
  BSTR src = nullptr;
  error->get_srcText(&src);
  EXPECT_EQ(Take(src), u"  <b>text");

  // A good load clears it.
  ASSERT_EQ(Load(u"<a/>"), win::S_OK);
  doc->get_parseError(error.Receive());
  error->get_errorCode(&code);
  EXPECT_EQ(code, 0);
  // Take has already freed the earlier string, so the pointer is cleared before it is used again.
  reason = nullptr;
  EXPECT_EQ(error->get_reason(&reason), win::S_FALSE);
  EXPECT_EQ(reason, nullptr);
}

TEST_F(DomTest, UndeclaredPrefixesAndMissingFilesAreRefused) {
  EXPECT_EQ(Load(u"<p:a/>"), win::S_FALSE);
  VARIANT_BOOL ok = win::VARIANT_TRUE;
  VARIANT path = Text(u"/nonexistent/file.xml");
  // A missing file is reported like a failed parse, with S_FALSE and a false flag, not with an E_
  // code.
  EXPECT_EQ(doc->load(path, &ok), win::S_FALSE);
  EXPECT_EQ(ok, win::VARIANT_FALSE);
  win::VariantClear(&path);
}

TEST_F(DomTest, WhiteSpaceOnlyTextIsDroppedUnlessPreserved) {
  const char16_t* xml = u"<r>\n  <a> x </a>\n  <b xml:space='preserve'> </b>\n</r>";
  ASSERT_EQ(Load(xml), win::S_OK);
  EXPECT_EQ(XmlOf(Root().get()), u"<r><a> x </a><b xml:space=\"preserve\"> </b></r>");
  // The same text is loaded again after the switch, since the first load has already dropped the
  // blanks.
  doc->put_preserveWhiteSpace(win::VARIANT_TRUE);
  ASSERT_EQ(Load(xml), win::S_OK);
  win::ComPtr<IXMLDOMNodeList> children;
  Root()->get_childNodes(children.Receive());
  LONG n = 0;
  children->get_length(&n);
  // Blank, a, blank, b, blank.
  EXPECT_EQ(n, 5);
}

TEST_F(DomTest, XmlSpaceIsInheritedUntilAnElementSaysOtherwise) {
  // In the second case the default on a also covers b, so the blanks inside both go, while the one
  // after a belongs to r and stays. In the DTD case the defaulted attribute keeps the blanks in a
  // but is not itself written out.
  const struct {
    const char16_t* xml;
    const char16_t* kept;
  } cases[] = {
      {u"<r xml:space='preserve'><a> <b> </b></a></r>",
       u"<r xml:space=\"preserve\"><a> <b> </b></a></r>"},
      {u"<r xml:space='preserve'><a xml:space='default'> <b> </b></a> </r>",
       u"<r xml:space=\"preserve\"><a xml:space=\"default\"><b/></a> </r>"},
      // A value that is neither leaves the question to the parent.
      {u"<r xml:space='preserve'><a xml:space='other'> </a></r>",
       u"<r xml:space=\"preserve\"><a xml:space=\"other\"> </a></r>"},
      // Only the attribute of the XML namespace counts.
      {u"<r><a space='preserve'> </a></r>", u"<r><a space=\"preserve\"/></r>"},
      // A DTD may give it by default.
      {u"<!DOCTYPE r [<!ATTLIST a xml:space (default|preserve) 'preserve'>]><r><a> <b> </b></a> </r>",
       u"<r><a> <b> </b></a></r>"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(Load(c.xml), win::S_OK);
    EXPECT_EQ(XmlOf(Root().get()), c.kept) << std::string(c.xml, c.xml + std::char_traits<char16_t>::length(c.xml));
  }
}

TEST_F(DomTest, BlanksThatRunIntoTextStayPartOfIt) {
  // A long run checks that blanks are kept with the text they lead to even if the parser hands
  // them over in several pieces. The second run is followed by an escaped ampersand, which counts
  // as text too, so the expected output equals the input.
  const std::u16string longBlanks(1000, u' ');
  const std::u16string withLong = u"<r>" + longBlanks + u"x<a/>" + longBlanks + u"&amp;</r>";
  const std::u16string keptLong = u"<r>" + longBlanks + u"x<a/>" + longBlanks + u"&amp;</r>";
  // A run goes only when everything up to the next tag, comment, CDATA section or processing
  // instruction is blank. Those split the text, and each side is judged alone: around the
  // processing instruction the single blank before it goes, while the blank and y after it stay. A
  // character written as a reference counts as text, so the newlines around character 65 are kept.
  const struct {
    const char16_t* xml;
    const char16_t* kept;
  } cases[] = {
      {u"<r>  &amp; x</r>", u"<r>  &amp; x</r>"},
      {u"<r>\n  &#65;\n</r>", u"<r>\n  A\n</r>"},
      {u"<r>\r\n\t<a/>\r\n</r>", u"<r><a/></r>"},
      {u"<r>\t \n</r>", u"<r/>"},
      {u"<r>\n  <!--c-->\n  <a/>  </r>", u"<r><!--c--><a/></r>"},
      {u"<r>  <![CDATA[x]]>  </r>", u"<r><![CDATA[x]]></r>"},
      {u"<r> <?pi x?> y</r>", u"<r><?pi x?> y</r>"},
      {u"<r><a>  </a>  text  <b/>  </r>", u"<r><a/>  text  <b/></r>"},
      {u"<r>  <a>  <b> x</b>  </a>  z</r>", u"<r><a><b> x</b></a>  z</r>"},
      {withLong.c_str(), keptLong.c_str()},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(Load(c.xml), win::S_OK);
    EXPECT_EQ(XmlOf(Root().get()), c.kept) << std::string(c.xml, c.xml + std::char_traits<char16_t>::length(c.xml));
  }
  // Read from bytes (the path files take), with the same results.
  for (const auto& c : cases) {
    std::string bytes;
    // The cases are pure ASCII, so each unit narrows to one byte without loss.
    for (const char16_t* p = c.xml; *p; ++p) bytes += static_cast<char>(*p);
    SAFEARRAY* array = win::SafeArrayCreateVector(win::VT_UI1, 0, static_cast<unsigned>(bytes.size()));
    void* data = nullptr;
    // Accessing the data locks the array; it must be unlocked again before SafeArrayDestroy, which
    // refuses a locked array.
    ASSERT_EQ(win::SafeArrayAccessData(array, &data), win::S_OK);
    std::memcpy(data, bytes.data(), bytes.size());
    win::SafeArrayUnaccessData(array);
    VARIANT source;
    source.vt = win::VT_ARRAY | win::VT_UI1;
    source.parray = array;
    VARIANT_BOOL ok = win::VARIANT_FALSE;
    EXPECT_EQ(doc->load(source, &ok), win::S_OK);
    // The array is freed here and source is not cleared, since VariantClear would destroy the same
    // array a second time.
    win::SafeArrayDestroy(array);
    EXPECT_EQ(XmlOf(Root().get()), c.kept) << bytes;
  }
}

TEST_F(DomTest, TreeChangesFollowDomRules) {
  ASSERT_EQ(Load(u"<r><a/><b/></r>"), win::S_OK);
  auto root = Root();
  auto a = Select(root.get(), u"a");
  auto b = Select(root.get(), u"b");
  // Moving a node keeps its identity and never merges text.
  win::ComPtr<IXMLDOMText> t1, t2;
  doc->createTextNode(Bstr(u"x"), t1.Receive());
  doc->createTextNode(Bstr(u"y"), t2.Receive());
  // Two neighbouring text nodes must stay separate. Had x and y been merged into one node, t1
  // could not be removed on its own below.
  EXPECT_EQ(root->appendChild(t1.get(), nullptr), win::S_OK);
  EXPECT_EQ(root->appendChild(t2.get(), nullptr), win::S_OK);
  EXPECT_EQ(XmlOf(root.get()), u"<r><a/><b/>xy</r>");
  // ref borrows a without adding a reference, so it must not be passed to VariantClear, which
  // would release one it does not own.
  VARIANT ref;
  ref.vt = win::VT_DISPATCH;
  ref.pdispVal = a.get();
  // b is already a child, so this moves it in front of a rather than adding a second copy.
  EXPECT_EQ(root->insertBefore(b.get(), ref, nullptr), win::S_OK);
  EXPECT_EQ(XmlOf(root.get()), u"<r><b/><a/>xy</r>");
  win::ComPtr<IXMLDOMNode> removed;
  EXPECT_EQ(root->removeChild(t1.get(), removed.Receive()), win::S_OK);
  // The caller gets back the same object it created, and t1 stays usable outside the tree.
  EXPECT_EQ(removed.get(), static_cast<IXMLDOMNode*>(t1.get()));
  EXPECT_EQ(XmlOf(t1.get()), u"x");
  // Not a child, an ancestor, a second root, text at the top: refused.
  EXPECT_EQ(root->removeChild(t1.get(), nullptr), win::E_INVALIDARG);
  // root contains a, so this would close a cycle.
  EXPECT_EQ(a->appendChild(root.get(), nullptr), win::E_FAIL);
  win::ComPtr<IXMLDOMElement> second;
  doc->createElement(Bstr(u"second"), second.Receive());
  EXPECT_EQ(doc->appendChild(second.get(), nullptr), win::E_FAIL);
  EXPECT_EQ(doc->appendChild(t1.get(), nullptr), win::E_FAIL);
  EXPECT_EQ(root->appendChild(nullptr, nullptr), win::E_INVALIDARG);
  // Replacing the root is allowed.
  EXPECT_EQ(doc->replaceChild(second.get(), root.get(), nullptr), win::S_OK);
  EXPECT_EQ(XmlOf(doc.get()), u"<second/>\r\n");
  // The old root lives on, detached.
  EXPECT_EQ(XmlOf(root.get()), u"<r><b/><a/>y</r>");
  // Invalid names are refused.
  win::ComPtr<IXMLDOMElement> bad;
  // An XML name cannot start with a digit or be empty.
  EXPECT_EQ(doc->createElement(Bstr(u"1abc"), bad.Receive()), win::E_INVALIDARG);
  EXPECT_EQ(doc->createElement(Bstr(u""), bad.Receive()), win::E_INVALIDARG);
}

TEST_F(DomTest, FragmentsGiveUpTheirChildren) {
  ASSERT_EQ(Load(u"<r/>"), win::S_OK);
  win::ComPtr<IXMLDOMDocumentFragment> fragment;
  doc->createDocumentFragment(fragment.Receive());
  win::ComPtr<IXMLDOMElement> x, y;
  doc->createElement(Bstr(u"x"), x.Receive());
  doc->createElement(Bstr(u"y"), y.Receive());
  fragment->appendChild(x.get(), nullptr);
  fragment->appendChild(y.get(), nullptr);
  // The children move over in order and the fragment itself does not enter the tree, so it is
  // empty afterwards and hasChildNodes answers S_FALSE.
  EXPECT_EQ(Root()->appendChild(fragment.get(), nullptr), win::S_OK);
  EXPECT_EQ(XmlOf(doc.get()), u"<r><x/><y/></r>\r\n");
  VARIANT_BOOL has = win::VARIANT_TRUE;
  EXPECT_EQ(fragment->hasChildNodes(&has), win::S_FALSE);
}

TEST_F(DomTest, NodesOutliveReloadsOfTheirDocument) {
  ASSERT_EQ(Load(u"<old><kept>v</kept></old>"), win::S_OK);
  auto kept = Select(doc.get(), u"/old/kept");
  ASSERT_TRUE(kept);
  ASSERT_EQ(Load(u"<new/>"), win::S_OK);
  // The node still reads its text and finds its parent, so the old tree must live for as long as a
  // node of it is held.
  EXPECT_EQ(TextOf(kept.get()), u"v");
  win::ComPtr<IXMLDOMNode> parent;
  ASSERT_EQ(kept->get_parentNode(parent.Receive()), win::S_OK);
  // A node of the old tree cannot join the new one.
  EXPECT_EQ(Root()->appendChild(kept.get(), nullptr), win::E_FAIL);
}

TEST_F(DomTest, SelectionUsesXPath) {
  ASSERT_EQ(Load(u"<r><i n='1'/><i n='2'/><i n='3'/></r>"), win::S_OK);
  win::ComPtr<IXMLDOMNodeList> list;
  ASSERT_EQ(doc->selectNodes(Bstr(u"//i[@n>1]"), list.Receive()), win::S_OK);
  LONG n = 0;
  list->get_length(&n);
  EXPECT_EQ(n, 2);
  win::ComPtr<IXMLDOMNode> node;
  // No match gives S_FALSE, whereas a malformed expression, or a valid one that yields a number
  // instead of nodes, gives E_FAIL.
  EXPECT_EQ(doc->selectSingleNode(Bstr(u"//missing"), node.Receive()), win::S_FALSE);
  EXPECT_EQ(doc->selectSingleNode(Bstr(u"//i[@n"), node.Receive()), win::E_FAIL);
  EXPECT_EQ(doc->selectSingleNode(Bstr(u"count(//i)"), node.Receive()), win::E_FAIL);
  // libxml2 represents namespace nodes by a different structure from other nodes, so this checks
  // that selecting them succeeds; what the list holds is not checked.
  EXPECT_EQ(doc->selectNodes(Bstr(u"//i/namespace::*"), list.Receive()), win::S_OK);
  // XPath positions start at 1, so this is the attribute of the second i.
  EXPECT_EQ(doc->selectSingleNode(Bstr(u"//i[2]/@n"), node.Receive()), win::S_OK);
  EXPECT_EQ(TextOf(node.get()), u"2");
}

TEST_F(DomTest, CharacterDataCountsUtf16Units) {
  ASSERT_EQ(Load(u"<r>a\U0001F600b</r>"), win::S_OK);
  win::ComPtr<IXMLDOMNode> node = Select(doc.get(), u"/r/text()");
  win::ComPtr<IXMLDOMText> text;
  ASSERT_EQ(node->QueryInterface(win::IID_IXMLDOMText, reinterpret_cast<void**>(text.Receive())), win::S_OK);
  LONG length = 0;
  text->get_length(&length);
  // U+1F600 lies beyond the 16-bit range and takes two units, which with a and b makes 4.
  EXPECT_EQ(length, 4);
  BSTR part = nullptr;
  // Offset 1 and count 2 cover exactly the surrogate pair; another choice could cut it in half.
  EXPECT_EQ(text->substringData(1, 2, &part), win::S_OK);
  EXPECT_EQ(Take(part), u"\U0001F600");
  // Offset 5 lies past the length of 4.
  EXPECT_EQ(text->substringData(5, 1, &part), win::E_INVALIDARG);
  EXPECT_EQ(text->deleteData(1, 2), win::S_OK);
  // node and text are two interfaces to the same text, so a deletion through one shows through the
  // other.
  EXPECT_EQ(TextOf(node.get()), u"ab");
  win::ComPtr<IXMLDOMText> right;
  // Leaves a in the original node and returns b as a new one. The serialised form is unchanged, as
  // nothing is written between adjacent text nodes.
  EXPECT_EQ(text->splitText(1, right.Receive()), win::S_OK);
  EXPECT_EQ(XmlOf(Root().get()), u"<r>ab</r>");
  EXPECT_EQ(TextOf(right.get()), u"b");
  win::ComPtr<IXMLDOMComment> comment;
  EXPECT_EQ(node->QueryInterface(win::IID_IXMLDOMComment, reinterpret_cast<void**>(comment.Receive())),
            win::E_NOINTERFACE);
}

TEST_F(DomTest, SaveWritesAPrivateFileInTheDeclaredEncoding) {
  ASSERT_EQ(Load(u"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r>\u00e9</r>"), win::S_OK);
  std::string path = std::string(std::getenv("LOADER_HOME")) + "/out.xml";
  VARIANT dest = Text(std::u16string(path.begin(), path.end()).c_str());
  ASSERT_EQ(doc->save(dest), win::S_OK);
  win::VariantClear(&dest);
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  // In ISO-8859-1 the accented letter is the single byte E9, where UTF-8 would need two. CR LF
  // follows both the declaration and the root.
  EXPECT_EQ(bytes.str(), "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n<r>\xe9</r>\r\n");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // 0600 lets only the owner read and write the file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // It reads back.
  VARIANT source = Text(std::u16string(path.begin(), path.end()).c_str());
  VARIANT_BOOL ok = win::VARIANT_FALSE;
  EXPECT_EQ(doc->load(source, &ok), win::S_OK);
  win::VariantClear(&source);
  EXPECT_EQ(TextOf(Root().get()), u"\u00e9");
}

TEST_F(DomTest, AFileLongerThanOneReadBlockLoadsWhole) {
  const std::string path = std::string(std::getenv("LOADER_HOME")) + "/long.xml";
  std::string body(150001, 'x');
  // The different last character shows that the end of the file arrived in its place, which the
  // length alone would not.
  body.back() = 'z';
  std::ofstream(path, std::ios::binary) << "<r>" << body << "</r>";
  VARIANT source = Text(std::u16string(path.begin(), path.end()).c_str());
  VARIANT_BOOL ok = win::VARIANT_FALSE;
  EXPECT_EQ(doc->load(source, &ok), win::S_OK);
  win::VariantClear(&source);
  const std::u16string text = TextOf(Root().get());
  ASSERT_EQ(text.size(), body.size());
  EXPECT_EQ(text.back(), u'z');
}

// The value of an attribute as getAttribute gives it: the text, "<null>"
// for VT_NULL, with the result code.
std::pair<HRESULT, std::u16string> Attribute(IXMLDOMElement* element, const char16_t* name) {
  VARIANT value;
  // An initialised VARIANT is empty, so if getAttribute stores nothing the text becomes the other
  // marker instead of being read from an unset value.
  win::VariantInit(&value);
  HRESULT hr = element->getAttribute(domtest::Bstr(name), &value);
  std::u16string text = value.vt == win::VT_BSTR ? std::u16string(value.bstrVal, win::SysStringLen(value.bstrVal))
                                                : value.vt == win::VT_NULL ? u"<null>" : u"<other>";
  win::VariantClear(&value);
  return {hr, text};
}

TEST_F(DomTest, AttributesAreFoundByTheirQualifiedName) {
  ASSERT_EQ(Load(u"<r xmlns:p='urn:p' xmlns:pp='urn:pp' a='1' p:a='2' pp:a='3' \u00e9t\u00e9='4' "
                 u"x='&lt;&#x20AC;'/>"),
            win::S_OK);
  win::ComPtr<IXMLDOMElement> root = Root();
  // Three attributes share the local name a, so the prefix must decide between them. The failing
  // names check that a bare prefix, a prefix with an empty local part, an undeclared prefix, a
  // longer name and a different case do not match.
  struct Case {
    const char16_t* name;
    HRESULT hr;
    const char16_t* value;
  } cases[] = {
      {u"a", win::S_OK, u"1"},
      {u"p:a", win::S_OK, u"2"},
      {u"pp:a", win::S_OK, u"3"},
      {u"\u00e9t\u00e9", win::S_OK, u"4"},   // a name that is not ASCII
      {u"x", win::S_OK, u"<\u20AC"},          // a value of several text pieces
      {u"xmlns:p", win::S_OK, u"urn:p"},      // a declaration reads as its URI
      {u"p:", win::S_FALSE, u"<null>"},
      {u"p", win::S_FALSE, u"<null>"},
      {u"q:a", win::S_FALSE, u"<null>"},
      {u"p:ab", win::S_FALSE, u"<null>"},
      {u"A", win::S_FALSE, u"<null>"},
      {u"", win::S_FALSE, u"<null>"},
  };
  for (const Case& c : cases) {
    auto [hr, value] = Attribute(root.get(), c.name);
    EXPECT_EQ(hr, c.hr) << std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name));
    EXPECT_EQ(value, c.value);
  }
  // A name with a zero unit inside is no name of the element.
  BSTR withZero = win::SysAllocStringLen(u"a\0b", 3);
  VARIANT value;
  win::VariantInit(&value);
  EXPECT_EQ(root->getAttribute(withZero, &value), win::S_FALSE);
  win::SysFreeString(withZero);
  win::ComPtr<IXMLDOMAttribute> node;
  EXPECT_EQ(root->getAttributeNode(domtest::Bstr(u"p:a"), node.Receive()), win::S_OK);
  EXPECT_EQ(root->getAttributeNode(domtest::Bstr(u"p:b"), node.Receive()), win::S_FALSE);
}

}  // namespace
