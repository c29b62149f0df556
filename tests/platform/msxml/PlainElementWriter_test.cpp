// The plain element writer against libxml2's own serialisation, over trees
// of every character class and both document kinds, and the subtrees it
// leaves to libxml2.

#include "platform/msxml/PlainElementWriter.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <iterator>
#include <random>
#include <string>

namespace {

using platform::msxml::WritePlainElement;

// The pointer lives only as long as s. A temporary lasts to the end of the full expression, which
// is enough for libxml2 calls that copy the text.
const xmlChar* X(const std::string& s) { return reinterpret_cast<const xmlChar*>(s.c_str()); }

std::string Dump(xmlDocPtr doc, xmlNodePtr node) {
  xmlBufferPtr buffer = xmlBufferCreate();
  xmlNodeDump(buffer, doc, node, 0, 0);
  std::string out(reinterpret_cast<const char*>(xmlBufferContent(buffer)), xmlBufferLength(buffer));
  xmlBufferFree(buffer);
  return out;
}

// Characters that each take another path through the escaping.
const char* const kPieces[] = {"a", "Z", " ", "\t", "\n", "\r", "<", ">", "&", "\"", "'", "]]>", "\x7F",
                               "\xC3\xA9", "\xE5\x90\x8D", "\xF0\x9F\x98\x80", "\xEF\xBF\xBD", "\xEE\x80\x80", "#"};

// Joins 0 to maxPieces pieces, so the result may be empty, and neighbours can combine, such as an
// ampersand followed by a hash sign.
std::string RandomText(std::mt19937& random, int maxPieces) {
  std::string text;
  const int n = static_cast<int>(random() % (maxPieces + 1));
  for (int i = 0; i < n; ++i) text += kPieces[random() % std::size(kPieces)];
  return text;
}

// Builds an unattached subtree that the caller must link into the document or free. Each level
// passes depth - 1 down and depth 0 adds no children, so a call with 4 gives at most five levels.
xmlNodePtr RandomElement(std::mt19937& random, xmlDocPtr doc, int depth) {
  static const char* const kNames[] = {"a", "item", "x-y", "n.1", "\xC3\xA9l"};
  xmlNodePtr element = xmlNewDocNode(doc, nullptr, X(kNames[random() % std::size(kNames)]), nullptr);
  const int attributes = static_cast<int>(random() % 4);
  for (int i = 0; i < attributes; ++i) {
    const std::string name = "k" + std::to_string(i);
    if (random() % 5 == 0) {
      // Leaves the attribute without a text child, unlike the empty string the other branch can
      // set.
      xmlNewProp(element, X(name), nullptr);  // no value at all
    } else {
      xmlSetProp(element, X(name), X(RandomText(random, 6)));
    }
  }
  const int children = depth > 0 ? static_cast<int>(random() % 4) : 0;
  for (int i = 0; i < children; ++i) {
    if (random() % 2) {
      xmlAddChild(element, RandomElement(random, doc, depth - 1));
    } else {
      const std::string text = RandomText(random, 5);
      // xmlAddChild may merge a text node into the text before it and free the new one, so its
      // pointer is not kept.
      if (!text.empty()) xmlAddChild(element, xmlNewDocText(doc, X(text)));
    }
  }
  return element;
}

TEST(PlainElementWriter, WritesWhatLibxml2WritesForEveryCharacterClass) {
  // The fixed seed makes a failing round repeatable.
  std::mt19937 random(20240611);
  for (const bool named : {false, true}) {
    for (int round = 0; round < 400; ++round) {
      xmlDocPtr doc = xmlNewDoc(X("1.0"));
      // The encoding can change how libxml2 writes characters beyond ASCII. It is duplicated
      // because xmlFreeDoc frees it.
      if (named) doc->encoding = xmlStrdup(X("UTF-8"));
      xmlNodePtr root = RandomElement(random, doc, 4);
      xmlDocSetRootElement(doc, root);
      std::string written;
      ASSERT_TRUE(WritePlainElement(root, written)) << round;
      EXPECT_EQ(written, Dump(doc, root)) << round << (named ? " named" : "");
      xmlFreeDoc(doc);
    }
  }
}

TEST(PlainElementWriter, ParsedDocumentsAsLibxml2WritesThem) {
  // The parser turns CR LF into LF, while the reference to character 13 leaves a real CR in the
  // tree. The byte E9 is read by the declared ISO-8859-1 and stored as UTF-8.
  const char* const documents[] = {
      "<r a='1' b=\"x&amp;y&lt;&gt;&quot;&#9;&#10;&#13;\"><e/>t&amp;&#13;<f g=''>\xC3\xA9</f></r>",
      "<?xml version='1.0' encoding='UTF-8'?><r a='\xC3\xA9'>\xC3\xA9<s/></r>",
      "<?xml version='1.0' encoding='ISO-8859-1'?><r a='\xE9'>\xE9</r>",
      "<r>\r\n  <a>x</a>\r\n</r>",
  };
  for (const char* text : documents) {
    xmlDocPtr doc = xmlReadMemory(text, static_cast<int>(std::string(text).size()), nullptr, nullptr, XML_PARSE_NONET);
    ASSERT_NE(doc, nullptr) << text;
    xmlNodePtr root = xmlDocGetRootElement(doc);
    std::string written;
    ASSERT_TRUE(WritePlainElement(root, written)) << text;
    EXPECT_EQ(written, Dump(doc, root)) << text;
    xmlFreeDoc(doc);
  }
}

TEST(PlainElementWriter, LeavesOtherKindsToLibxml2) {
  // The unsupported feature may sit on the root, an attribute or a descendant, so the whole
  // subtree counts. Entity references stay in the tree as nodes because XML_PARSE_NOENT is not
  // given.
  const char* const documents[] = {
      "<r xmlns='urn:x'/>",
      "<r xmlns:p='urn:p'><a/></r>",
      "<r><p:a xmlns:p='urn:p'/></r>",
      "<r xmlns:p='urn:p' p:k='1'/>",
      "<r><!--c--></r>",
      "<r><![CDATA[x]]></r>",
      "<r><?pi d?></r>",
      "<!DOCTYPE r [<!ENTITY e 'x'>]><r>&e;</r>",
      "<!DOCTYPE r [<!ENTITY e 'x'>]><r a='&e;'/>",
  };
  for (const char* text : documents) {
    xmlDocPtr doc = xmlReadMemory(text, static_cast<int>(std::string(text).size()), nullptr, nullptr, XML_PARSE_NONET);
    ASSERT_NE(doc, nullptr) << text;
    // Starts non-empty to show that a refusal leaves the caller's string as it was, with no
    // half-written element.
    std::string written = "kept";
    EXPECT_FALSE(WritePlainElement(xmlDocGetRootElement(doc), written)) << text;
    EXPECT_EQ(written, "kept");
    xmlFreeDoc(doc);
  }
  // Text libxml2 would refuse, and text it writes without escaping.
  xmlDocPtr doc = xmlNewDoc(X("1.0"));
  xmlNodePtr root = xmlNewDocNode(doc, nullptr, X("r"), nullptr);
  xmlDocSetRootElement(doc, root);
  xmlNodePtr control = xmlAddChild(root, xmlNewDocText(doc, X("a\x01")));
  std::string written;
  EXPECT_FALSE(WritePlainElement(root, written));
  xmlUnlinkNode(control);
  xmlFreeNode(control);
  // C3 alone is the first byte of an unfinished UTF-8 sequence. The control character's node is
  // gone by now, so it cannot be the cause of this refusal.
  xmlAddChild(root, xmlNewDocTextLen(doc, X("\xC3"), 1));
  EXPECT_FALSE(WritePlainElement(root, written));
  xmlNodePtr raw = xmlNewDocText(doc, X("<raw>"));
  // libxml2 recognises this marker by its address, not by its spelling, and then writes the
  // content unescaped.
  raw->name = xmlStringTextNoenc;
  xmlNodePtr other = xmlNewDocNode(doc, nullptr, X("o"), nullptr);
  xmlAddChild(other, raw);
  EXPECT_FALSE(WritePlainElement(other, written));
  EXPECT_FALSE(WritePlainElement(nullptr, written));
  EXPECT_TRUE(written.empty());
  // This element was never linked into the document, so xmlFreeDoc would not reach it; it goes
  // first because it still points to doc.
  xmlFreeNode(other);
  xmlFreeDoc(doc);
}

}  // namespace
