/*
 * Loads, builds and saves whole documents through the facade and checks status, content and error
 * details. Input comes as text, as files below LOADER_HOME and as raw bytes in several encodings;
 * saved files are read back byte for byte. Calls report through a status, 0 for success, and a
 * failed load is also described by the document's parse error. Many tests load one document object
 * several times, so they show as well that a new load replaces what the last one left.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "XmlTestSupport.h"

namespace {

using namespace qorXML;
using xmltest::Str;
using xmltest::XmlTest;

// LOADER_HOME must be set: std::string cannot be built from the null that getenv returns
// otherwise.
std::string HomeFile(const char* name) { return std::string(std::getenv("LOADER_HOME")) + "/" + name; }

QORString PathText(const std::string& path) { return QORString(path.c_str(), false); }

std::string ReadFile(const std::string& path) {
  // Binary mode keeps the line ends as they are in the file, since the tests compare \r\n.
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class Documents : public XmlTest {};

TEST_F(Documents, LoadAndParseErrors) {
  EXPECT_EQ(doc->loadXML(u"<root><a/></root>"), 0);
  EXPECT_EQ(Str(doc->documentElement()->tagName()), u"root");
  qi_ptr<xmlParseError> good = doc->parseError();
  ASSERT_TRUE(good.get());
  EXPECT_EQ(good->errorCode(), 0);
  QORString reason = good->reason();
  // After a good load the reason is an empty text and not a null one.
  ASSERT_NE(reason.WideText(), nullptr);
  EXPECT_EQ(reason.Length(), 0);

  int status = doc->loadXML(u"<root>\n  <a>text");
  EXPECT_TRUE(status == 1 || status == 2) << status;
  qi_ptr<xmlParseError> bad = doc->parseError();
  EXPECT_NE(bad->errorCode(), 0);
  // The input breaks off in its second line, and the source text is that whole line with its
  // indentation.
  EXPECT_EQ(bad->line(), 2);
  EXPECT_GT(bad->linepos(), 0);
  EXPECT_GT(bad->reason().Length(), 0);
  EXPECT_EQ(Str(bad->srcText()), u"  <a>text");
  // The same value through the overload with an out argument; -1 would show that nothing was
  // written.
  int line = -1;
  EXPECT_EQ(bad->line(&line), 0);
  EXPECT_EQ(line, 2);

  // A missing file leaves the document without a root.
  EXPECT_NE(doc->load(PathText(HomeFile("missing.xml"))), 0);
  xmlElement* out = nullptr;
  EXPECT_EQ(doc->documentElement(&out), 1);
  EXPECT_EQ(out, nullptr);
  EXPECT_TRUE(doc->documentElement().empty());
  // Truncated, malformed and empty texts all give a status and an error.
  for (const char16_t* text : {u"", u"<a", u"<a></b>", u"<a/><b/>", u"&undefined;"}) {
    EXPECT_NE(doc->loadXML(text), 0);
    EXPECT_NE(doc->parseError()->errorCode(), 0);
  }
}

TEST_F(Documents, LoadsFilesWithBackslashesAndSaves) {
  std::string path = HomeFile("in.xml");
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the load.
  std::ofstream(path) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<doc><v>\xC3\xA9</v></doc>\n";
  std::string dos = path;
  for (char& c : dos)
    if (c == '/') c = '\\';
  ASSERT_EQ(doc->load(PathText(dos)), 0);
  EXPECT_EQ(Str(doc->documentElement()->selectElementText(u"v")), u"\u00e9");
  std::string saved = HomeFile("out.xml");
  ASSERT_EQ(doc->save(PathText(saved)), 0);
  // The input had \n after the declaration; the saved file has \r\n there and at the end.
  EXPECT_EQ(ReadFile(saved), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<doc><v>\xC3\xA9</v></doc>\r\n");
  EXPECT_EQ(doc->save(PathText(HomeFile("no/such/folder/x.xml"))), 2);
}

// Long enough that libxml2 reads them in many steps, with the text to check
// at the very end.
TEST_F(Documents, LongBytesAreReadToTheEndInEveryEncoding) {
  std::string items;
  // Each item is 9 bytes, so 3000 of them put 27000 bytes before the value that is checked.
  for (int i = 0; i < 3000; ++i) items += "<i>x</i>\n";
  auto narrow = [&](const std::string& head, const std::string& value) {
    return head + "<doc>" + items + "<v>" + value + "</v></doc>";
  };
  // UTF-16 with the low byte first, after its byte order mark. A zero byte after each character is
  // enough because all of them are below U+0100: E9 becomes E9 00.
  std::string utf16 = "\xFF\xFE";
  for (char c : narrow("", "\xE9")) {
    utf16 += c;
    utf16 += '\0';
  }
  // The declarations vary in quotes, spaces and a tab, so that finding the encoding does not hang
  // on one spelling. Byte 80 is the euro sign in windows-1252 but a control character in
  // ISO-8859-1, which tells the two apart. An empty value marks the unknown encoding name, whose
  // load must fail.
  const struct {
    std::string bytes;
    std::u16string value;
  } cases[] = {
      {narrow("", "\xC3\xA9"), u"\u00e9"},
      {narrow("\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>", "\xC3\xA9"), u"\u00e9"},
      {narrow("<?xml version='1.0' encoding = 'utf8' standalone='yes'?>", "\xC3\xA9"), u"\u00e9"},
      {narrow("<?xml version=\"1.0\" encoding=\"windows-1252\"?>", "\xE9\x80"), u"\u00e9\u20ac"},
      {narrow("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n", "\xE9"), u"\u00e9"},
      {narrow("<?xml version=\"1.0\"\tencoding=\"UTF-8x\"?>", "a"), u""},
      {utf16, u"\u00e9"},
  };
  for (const auto& c : cases) {
    const int status = doc->loadBytes(c.bytes.data(), c.bytes.size());
    if (c.value.empty()) {
      EXPECT_NE(status, 0) << c.bytes.substr(0, 80);
      continue;
    }
    ASSERT_EQ(status, 0) << c.bytes.substr(0, 80);
    EXPECT_EQ(Str(doc->documentElement()->selectElementText(u"v")), c.value) << c.bytes.substr(0, 80);
  }
}

TEST_F(Documents, BytesLoadAsAFileOfThemWould) {
  struct Case {
    std::string bytes;
    std::u16string value;  // empty: the bytes do not parse
  };
  // The UTF-16 row gives its length because it contains zero bytes: two for the mark and 19
  // characters of two bytes make 40. Without it the string would end at the first zero, after 3
  // bytes.
  const Case cases[] = {
      {"<doc><v>\xC3\xA9</v></doc>", u"\u00e9"},
      {"\xEF\xBB\xBF<doc><v>\xC3\xA9</v></doc>", u"\u00e9"},
      {std::string("\xFF\xFE<\0d\0o\0c\0>\0<\0v\0>\0\xE9\0<\0/\0v\0>\0<\0/\0d\0o\0c\0>\0", 40), u"\u00e9"},
      {"<?xml version=\"1.0\" encoding=\"windows-1252\"?><doc><v>\xE9\x80</v></doc>", u"\u00e9\u20ac"},
      // Without a declaration the bytes must be UTF-8.
      {"<doc><v>\xE9</v></doc>", u""},
      {"", u""},
  };
  for (const Case& c : cases) {
    int status = doc->loadBytes(c.bytes.data(), c.bytes.size());
    if (c.value.empty()) {
      EXPECT_NE(status, 0) << c.bytes;
      EXPECT_NE(doc->parseError()->errorCode(), 0);
      // The root of the case before must be gone too, not just the status be an error.
      EXPECT_TRUE(doc->documentElement().empty());
    } else {
      ASSERT_EQ(status, 0) << c.bytes;
      EXPECT_EQ(Str(doc->documentElement()->selectElementText(u"v")), c.value);
    }
  }
  // The declaration stays the first child, as after a load by path.
  std::string declared = "<?xml version=\"1.0\"?>\n<doc/>";
  ASSERT_EQ(doc->loadBytes(declared.data(), declared.size()), 0);
  int type = -1;
  EXPECT_EQ(doc->firstChild()->nodeType(&type), 0);
  // The DOM shows the XML declaration as a processing instruction.
  EXPECT_EQ(type, xmlProcessingInstructionNode);
  // A syntax error has its place.
  std::string broken = "<doc>\n<a>\n</doc>";
  EXPECT_NE(doc->loadBytes(broken.data(), broken.size()), 0);
  EXPECT_EQ(doc->parseError()->line(), 3);
  // A null pointer with a length is refused with a status and not read.
  EXPECT_EQ(doc->loadBytes(nullptr, 4), 3);
}

TEST_F(Documents, TheXmlDeclarationAlwaysGoesFirst) {
  std::string path = HomeFile("decl.xml");
  // First child the root element.
  Load(u"<root/>");
  EXPECT_EQ(doc->insertProcessingInstruction(u"xml", u"version=\"1.0\""), 0);
  ASSERT_EQ(doc->save(PathText(path)), 0);
  EXPECT_EQ(ReadFile(path), "<?xml version=\"1.0\"?>\r\n<root/>\r\n");
  // First child a comment: still first, so that the file parses again.
  Load(u"<!--c--><root/>");
  EXPECT_EQ(doc->insertProcessingInstruction(u"xml", u"version=\"1.0\""), 0);
  ASSERT_EQ(doc->save(PathText(path)), 0);
  EXPECT_EQ(ReadFile(path), "<?xml version=\"1.0\"?>\r\n<!--c-->\r\n<root/>\r\n");
  // Read by a second document, so that the result comes from the file alone.
  qi_ptr<xmlDocument> reread = createDocument();
  EXPECT_EQ(reread->load(PathText(path)), 0);
  // An empty document gets it as its only child.
  qi_ptr<xmlDocument> empty = createDocument();
  EXPECT_EQ(empty->insertProcessingInstruction(u"xml", u"version=\"1.0\""), 0);
  EXPECT_EQ(Str(empty->xml()), u"<?xml version=\"1.0\"?>\r\n");
  // Other instructions keep their place: before a leading root, else last.
  Load(u"<!--c--><root/>");
  EXPECT_EQ(doc->insertProcessingInstruction(u"style", u"x"), 0);
  EXPECT_EQ(Str(doc->xml()), u"<!--c-->\r\n<root/>\r\n<?style x?>\r\n");
  // A refused target gives the creation's status.
  EXPECT_EQ(doc->insertProcessingInstruction(u"1bad", u"x"), 3);
}

TEST_F(Documents, FlagsAndCreation) {
  bool flag = false;
  EXPECT_EQ(doc->put_preserveWhiteSpace(true), 0);
  EXPECT_EQ(doc->preserveWhiteSpace(&flag), 0);
  EXPECT_TRUE(flag);
  EXPECT_EQ(doc->put_preserveWhiteSpace(false), 0);
  doc->preserveWhiteSpace(&flag);
  EXPECT_FALSE(flag);
  EXPECT_EQ(doc->put_validateOnParse(false), 0);
  // Set to the opposite first, so that false can only come from the getter.
  flag = true;
  EXPECT_EQ(doc->validateOnParse(&flag), 0);
  EXPECT_FALSE(flag);

  Load(u"<r/>");
  qi_ptr<xmlElement> a = doc->createElement(u"a");
  qi_ptr<xmlElement> b = doc->createElement(u"a");
  // Two elements of the same name are separate nodes, and neither is in the tree until it is
  // appended.
  EXPECT_NE(a->getInterface(), b->getInterface());
  EXPECT_TRUE(a->parentNode().empty());
  EXPECT_EQ(Str(doc->documentElement()->xml()), u"<r/>");
  qi_ptr<xmlAttribute> attr = doc->createAttribute(u"k");
  EXPECT_EQ(Str(attr->name()), u"k");
  qi_ptr<xmlComment> comment;
  EXPECT_EQ(doc->createComment(u"c", comment.receive()), 0);
  qi_ptr<xmlCDATASection> cdata;
  EXPECT_EQ(doc->createCDATASection(u"<c>", cdata.receive()), 0);
  qi_ptr<xmlDocumentFragment> fragment;
  EXPECT_EQ(doc->createDocumentFragment(fragment.receive()), 0);
  qi_ptr<xmlEntityReference> reference;
  EXPECT_EQ(doc->createEntityReference(u"amp", reference.receive()), 0);
  qi_ptr<xmlText> text;
  EXPECT_EQ(doc->createTextNode(u"t", text.receive()), 0);
  for (xmlNode* n : std::initializer_list<xmlNode*>{comment.get(), cdata.get(), text.get()})
    EXPECT_EQ(fragment->appendChild(n, nullptr), 0);
  // Appending a fragment moves its children and not the fragment itself, so the root gets comment,
  // CDATA section and text in the order they were added.
  EXPECT_EQ(doc->documentElement()->appendChild(fragment.get(), nullptr), 0);
  EXPECT_EQ(Str(doc->documentElement()->xml()), u"<r><!--c--><![CDATA[<c>]]>t</r>");
  EXPECT_EQ(doc->createProcessingInstruction(u"pi", u"d")->target().Length(), 2);

  // A new root replaces the old one; a non-element or null is refused.
  EXPECT_EQ(doc->putref_documentElement(a.get()), 0);
  EXPECT_EQ(Str(doc->documentElement()->tagName()), u"a");
  EXPECT_EQ(doc->putref_documentElement(nullptr), 3);
  // The refused null leaves the root set before it in place.
  EXPECT_EQ(Str(doc->xml()), u"<a/>\r\n");
}

TEST_F(Documents, DoctypeEntitiesAndIds) {
  // The ATTLIST makes id an attribute of type ID. nodeFromID depends on that declaration, as the
  // attribute's name alone does not make it an ID.
  Load(u"<!DOCTYPE r [<!ATTLIST i id ID #IMPLIED><!ENTITY e \"v\"><!ENTITY x SYSTEM \"x.txt\">]>"
       u"<r><i id='k'>&e;</i></r>");
  qi_ptr<xmlDocumentType> type;
  ASSERT_EQ(doc->doctype(type.receive()), 0);
  EXPECT_EQ(Str(type->name()), u"r");
  qi_ptr<xmlNamedNodeMap> entities = type->entities();
  ASSERT_EQ(entities->length(), 2);
  qi_ptr<xmlEntity> external(entities->getNamedItem(u"x"));
  ASSERT_TRUE(external.get());
  EXPECT_EQ(Str(external->systemId()), u"x.txt");
  // A preset text shows that a missing public id gives status 3 and leaves the caller's string
  // untouched.
  QORString publicId(u"keep");
  EXPECT_EQ(external->publicId(&publicId), 3);  // VT_NULL
  EXPECT_EQ(Str(publicId), u"keep");
  EXPECT_EQ(type->notations()->length(), 0);
  qi_ptr<xmlNode> byId;
  EXPECT_EQ(doc->nodeFromID(u"k", byId.receive()), 0);
  // The element's text is the replacement text of the entity e.
  EXPECT_EQ(Str(byId->text()), u"v");
  EXPECT_EQ(doc->nodeFromID(u"none", byId.receive()), 1);
}

}  // namespace
