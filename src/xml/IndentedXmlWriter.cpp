/*
 * Walks a document depth first and appends its text to a string. The entry function writes the
 * declaration and gives each top-level node to the writer, which chooses by node type and comes
 * back to itself for the children of an element. The indent passed down holds all the layout
 * state: 0 or more is a level, and -1 marks text content and stays in force for the whole subtree.
 * A false from one step ends the walk at once, with the text so far left in the string.
 */
#include "xml/IndentedXmlWriter.h"

#include <string_view>

#include "foundation/encoding/UtfConverters.h"

namespace qorXML {

namespace {

// Appends the UTF-8 form of the text with the escapes its place needs;
// false for characters an XML 1.0 document cannot hold.
bool AppendEscaped(std::string* out, QORString& text, bool attribute) {
  const WCHAR* units = text.WideText();
  if (!units) return true;
  const WCHAR* const end = units + text.Length();
  while (units < end) {
    const WCHAR unit = *units;
    const char* escape = nullptr;
    switch (unit) {
      case u'&': escape = "&amp;"; break;
      case u'<': escape = "&lt;"; break;
      case u'>': escape = "&gt;"; break;
      // Quotes, tabs and line feeds need an escape in attribute values only: a raw quote would end
      // the value, and a parser turns raw tabs and line ends there into blanks.
      case u'"': escape = attribute ? "&quot;" : nullptr; break;
      case u'\t': escape = attribute ? "&#9;" : nullptr; break;
      case u'\n': escape = attribute ? "&#10;" : nullptr; break;
      // Escaped in both places, because a parser reads a raw carriage return as a line feed.
      case u'\r': escape = "&#13;"; break;
      default:
        // Tab, line feed and carriage return have their own cases above, so the units below 0x20
        // that get here are those XML 1.0 forbids.
        if (unit < 0x20 || unit == 0xFFFE || unit == 0xFFFF) return false;
    }
    if (escape) {
      out->append(escape);
      ++units;
      continue;
    }
    if (unit < 0x80) {
      out->push_back(static_cast<char>(unit));
      ++units;
      continue;
    }
    // One character (one unit or a surrogate pair) at a time.
    const WCHAR* stop = units + ((unit >= 0xD800 && unit < 0xDC00 && units + 1 < end) ? 2 : 1);
    // One character takes at most 4 bytes. The pair D83D DE00 goes in as two units and comes out
    // as F0 9F 98 80; a high surrogate at the end of the text goes in alone, and the strict
    // conversion refuses it.
    uint8_t bytes[8];
    uint8_t* target = bytes;
    if (Utf16ToUtf8(units, stop, target, bytes + sizeof bytes, kStrictConversion) != kConversionOk) return false;
    out->append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(target - bytes));
  }
  return true;
}

// Takes the name by value so that the temporary from nodeName() can be passed; AppendEscaped wants
// a reference it may change.
bool AppendName(std::string* out, QORString name) { return AppendEscaped(out, name, false); }

// A type that cannot be read becomes xmlInvalidNode, which Node refuses like any kind it does not
// write.
int TypeOf(xmlNode* node) {
  int type = xmlInvalidNode;
  return node->nodeType(&type) == xmlSuccess ? type : xmlInvalidNode;
}

// Looks at direct children only; text deeper down is found when the walk reaches the element that
// holds it.
bool HasTextChild(xmlNode* element) {
  for (qi_ptr<xmlNode> child = element->firstChild(); child; child = child->nextSibling()) {
    const int type = TypeOf(child.get());
    if (type == xmlTextNode || type == xmlCDATASectionNode || type == xmlEntityReferenceNode) return true;
  }
  return false;
}

class Writer {
 public:
  explicit Writer(std::string* out) : out_(out) {}

  // `indent` < 0: inside text content, where no blanks or line ends go.
  bool Node(xmlNode* node, int indent) {
    switch (TypeOf(node)) {
      case xmlElementNode: return Element(node, indent);
      case xmlTextNode: {
        QORString value = node->nodeValue();
        return AppendEscaped(out_, value, false);
      }
      case xmlCDATASectionNode: {
        QORString value = node->nodeValue();
        out_->append("<![CDATA[");
        if (!AppendRaw(value, u"]]>")) return false;
        out_->append("]]>");
        return true;
      }
      case xmlCommentNode: {
        QORString value = node->nodeValue();
        Indent(indent);
        out_->append("<!--");
        if (!AppendRaw(value, u"--")) return false;
        out_->append("-->");
        LineEnd(indent);
        return true;
      }
      case xmlProcessingInstructionNode: {
        QORString name = node->nodeName();
        // The declaration is written once, at the top.
        if (name.Compare(u"xml") == 0) return true;
        QORString value = node->nodeValue();
        Indent(indent);
        out_->append("<?");
        if (!AppendRaw(name)) return false;
        if (value.Length() > 0) {
          out_->push_back(' ');
          if (!AppendRaw(value, u"?>")) return false;
        }
        out_->append("?>");
        LineEnd(indent);
        return true;
      }
      // A document type is left out of the output without failing the write.
      case xmlDocumentTypeNode: return true;
      // Kinds with no written form here, entity references among them, fail the whole document.
      default: return false;
    }
  }

 private:
  bool Element(xmlNode* element, int indent) {
    Indent(indent);
    out_->push_back('<');
    if (!AppendName(out_, element->nodeName())) return false;
    if (qi_ptr<xmlNamedNodeMap> attributes = element->attributes()) {
      for (int i = 0;; ++i) {
        qi_ptr<xmlNode> attribute = attributes->item(i);
        if (!attribute) break;
        out_->push_back(' ');
        if (!AppendName(out_, attribute->nodeName())) return false;
        out_->append("=\"");
        QORString value = attribute->text();
        if (!AppendEscaped(out_, value, true)) return false;
        out_->push_back('"');
      }
    }
    qi_ptr<xmlNode> child = element->firstChild();
    if (!child) {
      out_->append("/>");
      LineEnd(indent);
      return true;
    }
    out_->push_back('>');
    // For <a><b>x</b></a>, a is at 0 and has no text child, so b gets 1; b has one, so x gets -1.
    // That gives "<a>", then "  <b>x</b>" on its own line, then "</a>". Once negative, the value
    // is passed on unchanged to all descendants.
    const int inner = indent < 0 || HasTextChild(element) ? -1 : indent + 1;
    if (inner >= 0) out_->push_back('\n');
    for (; child; child = child->nextSibling())
      if (!Node(child.get(), inner)) return false;
    // The closing tag gets its own indent only when the children stood on lines of their own.
    if (inner >= 0) Indent(indent);
    out_->append("</");
    if (!AppendName(out_, element->nodeName())) return false;
    out_->push_back('>');
    LineEnd(indent);
    return true;
  }

  // Comment, CDATA and instruction texts go out unescaped; a text that
  // would end its construct early cannot be written.
  bool AppendRaw(QORString& text, const char16_t* forbidden = nullptr) {
    if (forbidden && text.WideText() && std::u16string_view(text.WideText()).find(forbidden) != std::u16string_view::npos)
      return false;
    return AppendUnescaped(out_, text);
  }

  static bool AppendUnescaped(std::string* out, QORString& text) {
    const WCHAR* units = text.WideText();
    if (!units) return true;
    const WCHAR* const end = units + text.Length();
    for (const WCHAR* u = units; u < end; ++u)
      if (*u < 0x20 && *u != u'\t' && *u != u'\n' && *u != u'\r') return false;
    // Three bytes per unit is the most UTF-8 needs, as a surrogate pair takes 4 for two units, so
    // the target cannot run short. Two units U+00E9 and U+20AC reserve 6 bytes and use 2 + 3 = 5;
    // the resize below drops the rest.
    std::string bytes(static_cast<size_t>(end - units) * 3, '\0');
    auto* target = reinterpret_cast<uint8_t*>(bytes.data());
    if (Utf16ToUtf8(units, end, target, target + bytes.size(), kStrictConversion) != kConversionOk) return false;
    bytes.resize(static_cast<size_t>(target - reinterpret_cast<uint8_t*>(bytes.data())));
    out->append(bytes);
    return true;
  }

  void Indent(int indent) {
    if (indent > 0) out_->append(static_cast<size_t>(indent) * 2, ' ');
  }
  void LineEnd(int indent) {
    if (indent >= 0) out_->push_back('\n');
  }

  // Not owned; the string must outlive the writer.
  std::string* out_;
};

}  // namespace

bool writeIndentedXml(xmlDocument* document, std::string* out) {
  if (!document || !out) return false;
  out->assign("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
  Writer writer(out);
  for (qi_ptr<xmlNode> node = document->firstChild(); node; node = node->nextSibling())
    if (!writer.Node(node.get(), 0)) return false;
  return true;
}

}  // namespace qorXML
