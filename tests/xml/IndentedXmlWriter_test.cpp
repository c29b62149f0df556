// The indented file form of documents: exact texts, and the text read back
// through the parser gives the same document.

#include "xml/IndentedXmlWriter.h"

#include <gtest/gtest.h>

#include <string>

#include "XmlTestSupport.h"

namespace {

using namespace qorXML;
using xmltest::XmlTest;

class IndentedXmlWriter : public XmlTest {
 protected:
  std::string Write(const char16_t* xml) {
    Load(xml);
    std::string text;
    EXPECT_TRUE(writeIndentedXml(doc.get(), &text));
    return text;
  }
};

TEST_F(IndentedXmlWriter, ElementsIndentByTwoBlanksAndEmptyOnesClose) {
  struct Case {
    const char16_t* in;
    const char* out;
  } cases[] = {
      {u"<r/>", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r/>\n"},
      {u"<r a=\"1\" b=\"two\"><c><d/></c><e x=\"\"/></r>",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
       "<r a=\"1\" b=\"two\">\n"
       "  <c>\n"
       "    <d/>\n"
       "  </c>\n"
       "  <e x=\"\"/>\n"
       "</r>\n"},
      // Text keeps its place and gains no blanks.
      {u"<r><t>a;b</t><m>x<i>y</i> z</m></r>",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r>\n  <t>a;b</t>\n  <m>x<i>y</i> z</m>\n</r>\n"},
      // The parsed declaration is not repeated; comments keep their line.
      {u"<?xml version=\"1.0\"?><!--c--><r/>",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!--c-->\n<r/>\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Write(c.in), c.out);
}

TEST_F(IndentedXmlWriter, TextsAreEscapedAndEncodedAsUtf8) {
  Load(u"<r/>");
  qi_ptr<xmlElement> root = doc->documentElement();
  root->setAttribute(QORString(u"v"), QORString(u"a<b>&\"c\"\tline\nnext\u00e9\U0001F600"));
  qi_ptr<xmlElement> child = root->appendChildElement(QORString(u"t"));
  child->put_text(QORString(u"x<&>y\"\t"));
  std::string text;
  ASSERT_TRUE(writeIndentedXml(doc.get(), &text));
  EXPECT_EQ(text,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<r v=\"a&lt;b&gt;&amp;&quot;c&quot;&#9;line&#10;next\xC3\xA9\xF0\x9F\x98\x80\">\n"
            "  <t>x&lt;&amp;&gt;y\"\t</t>\n"
            "</r>\n");
  // Read back, the values are the ones written.
  qi_ptr<xmlDocument> again = createDocument();
  ASSERT_EQ(again->loadXML(QORString(text.c_str(), -1, 65001u)), 0);
  QORString value = again->documentElement()->getAttribute(QORString(u"v"));
  EXPECT_EQ(xmltest::Str(value), u"a<b>&\"c\"\tline\nnext\u00e9\U0001F600");
  EXPECT_EQ(xmltest::Str(again->documentElement()->selectSingleNode(QORString(u"t"))->text()), u"x<&>y\"\t");
}

TEST_F(IndentedXmlWriter, TextsXmlCannotCarryAreRefused) {
  // Broken surrogates never get this far: the document keeps UTF-8.
  const char16_t* bad[] = {u"a\u0001b", u"\xFFFE", u"\x1F"};
  for (const char16_t* value : bad) {
    Load(u"<r/>");
    doc->documentElement()->setAttribute(QORString(u"v"), QORString(value));
    std::string text;
    EXPECT_FALSE(writeIndentedXml(doc.get(), &text));
  }
  EXPECT_FALSE(writeIndentedXml(nullptr, nullptr));
}

}  // namespace
