#include "platform/msxml/Parser.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <cctype>
#include <string>

#include "platform/msxml/TextConversion.h"

namespace platform::msxml {

namespace {

// External entities and the external DTD are never read.
xmlParserInputPtr RefuseEntity(void*, const xmlChar*, const xmlChar*) { return nullptr; }
void IgnoreExternalSubset(void*, const xmlChar*, const xmlChar*, const xmlChar*) {}

bool IsBlank(const xmlChar* text) {
  if (!text) return true;
  for (; *text; ++text)
    if (*text != ' ' && *text != '\t' && *text != '\n' && *text != '\r') return false;
  return true;
}

bool HasAttributeNamedSpace(xmlNodePtr element) {
  for (xmlAttrPtr a = element->properties; a; a = a->next)
    if (xmlStrEqual(a->name, BAD_CAST "space")) return true;
  return false;
}

// Drops the blank text below `node` where xml:space does not say
// "preserve". `preserve` is what it says for `node`; an element inherits
// it unless it carries an attribute "space" itself, or a DTD may give it
// one by default (`askEach`), when libxml2 is asked for it.
void DropBlankText(xmlNodePtr node, bool preserve, bool askEach) {
  xmlNodePtr child = node->children;
  while (child) {
    xmlNodePtr next = child->next;
    if (child->type == XML_TEXT_NODE && !preserve && IsBlank(child->content)) {
      xmlUnlinkNode(child);
      xmlFreeNode(child);
    } else if (child->type == XML_ELEMENT_NODE) {
      const bool own = askEach || HasAttributeNamedSpace(child);
      DropBlankText(child, own ? xmlNodeGetSpacePreserve(child) == 1 : preserve, askEach);
    }
    child = next;
  }
}

void DropBlankText(xmlDocPtr doc) {
  DropBlankText(reinterpret_cast<xmlNodePtr>(doc), false, doc->intSubset != nullptr || doc->extSubset != nullptr);
}

// The text of the XML declaration between "<?xml" and "?>", or "" when the
// bytes do not start with one. The DOM shows the declaration as a processing
// instruction named "xml", as the original parser does.
std::string DeclarationData(std::string_view bytes) {
  std::string head;
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE) {
    for (size_t i = 2; i + 1 < bytes.size() && i < 1024; i += 2)
      head += static_cast<char>(bytes[i + 1] == 0 ? bytes[i] : '?');
  } else if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE &&
             static_cast<unsigned char>(bytes[1]) == 0xFF) {
    for (size_t i = 2; i + 1 < bytes.size() && i < 1024; i += 2)
      head += static_cast<char>(bytes[i] == 0 ? bytes[i + 1] : '?');
  } else {
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    head = std::string(bytes.substr(0, 1024));
  }
  if (head.size() < 6 || head.compare(0, 5, "<?xml") != 0 || !std::isspace(static_cast<unsigned char>(head[5])))
    return "";
  size_t end = head.find("?>");
  if (end == std::string::npos) return "";
  size_t start = head.find_first_not_of(" \t\r\n", 5);
  std::string data = head.substr(start, end - start);
  while (!data.empty() && std::isspace(static_cast<unsigned char>(data.back()))) data.pop_back();
  return data;
}

ParseErrorInfo DescribeError(const xmlParserCtxtPtr ctxt, std::string_view bytes) {
  ParseErrorInfo info;
  const xmlError* e = &ctxt->lastError;
  int code = e->code ? e->code : XML_ERR_INTERNAL_ERROR;
  info.errorCode = static_cast<LONG>(0xC00CE000u | (static_cast<uint32_t>(code) & 0xFFF));
  std::string message = e->message ? e->message : "The document is not well formed.";
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
  info.reason = Utf8ToUtf16(message);
  info.line = e->line > 0 ? e->line : (ctxt->input ? ctxt->input->line : 0);
  info.linepos = e->int2 > 0 ? e->int2 : (ctxt->input ? ctxt->input->col : 0);
  // The text of the failing line and the position of the error in the text.
  size_t start = 0;
  for (LONG l = 1; l < info.line && start < bytes.size(); ++l) {
    size_t nl = bytes.find('\n', start);
    if (nl == std::string_view::npos) {
      start = bytes.size();
      break;
    }
    start = nl + 1;
  }
  size_t end = bytes.find('\n', start);
  std::string_view lineText = bytes.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
  if (!lineText.empty() && lineText.back() == '\r') lineText.remove_suffix(1);
  info.srcText = Utf8ToUtf16(lineText);
  info.filepos = static_cast<LONG>(Utf8ToUtf16(bytes.substr(0, start)).size()) + (info.linepos > 0 ? info.linepos - 1 : 0);
  return info;
}

}  // namespace

ParseErrorInfo SourceError(LONG code, std::u16string reason) {
  ParseErrorInfo info;
  info.errorCode = code;
  info.reason = std::move(reason);
  return info;
}

ParseResult ParseDocument(std::string_view bytes, bool utf8, bool preserveWhiteSpace) {
  ParseResult result;
  xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
  if (!ctxt) throw std::bad_alloc();
  ctxt->sax->resolveEntity = RefuseEntity;
  ctxt->sax->externalSubset = IgnoreExternalSubset;
  // Without a dictionary of its own a document is a few small blocks
  // rather than tables sized for thousands of names: documents are small
  // and many are kept at once.
  int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NODICT;
  if (utf8) options |= XML_PARSE_IGNORE_ENC;
  if (bytes.size() > static_cast<size_t>(INT32_MAX)) {
    xmlFreeParserCtxt(ctxt);
    result.error = SourceError(static_cast<LONG>(0xC00CE01Eu), u"The document is too large.");
    return result;
  }
  xmlDocPtr doc = xmlCtxtReadMemory(ctxt, bytes.data(), static_cast<int>(bytes.size()), nullptr,
                                    utf8 ? "UTF-8" : nullptr, options);
  if (doc && ctxt->wellFormed && ctxt->nsWellFormed) {
    if (!preserveWhiteSpace) DropBlankText(doc);
    result.tree = std::make_shared<DocTree>(doc);
    std::string declaration = DeclarationData(bytes);
    if (!declaration.empty()) {
      xmlNodePtr pi = xmlNewDocPI(doc, X("xml"), X(declaration));
      if (!pi) throw std::bad_alloc();
      result.tree->AddOrphan(pi);
      result.tree->LinkBefore(result.tree->docNode(), pi, doc->children);
    }
  } else {
    if (doc) xmlFreeDoc(doc);
    result.error = DescribeError(ctxt, bytes);
  }
  xmlFreeParserCtxt(ctxt);
  return result;
}

}  // namespace platform::msxml
