#include "platform/msxml/Parser.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/SAX2.h>

#include <cctype>
#include <string>

#include "platform/msxml/TextConversion.h"

namespace platform::msxml {

namespace {

// External entities and the external DTD are never read.
xmlParserInputPtr RefuseEntity(void*, const xmlChar*, const xmlChar*) { return nullptr; }
void IgnoreExternalSubset(void*, const xmlChar*, const xmlChar*, const xmlChar*) {}

bool IsXmlBlank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool IsBlank(const xmlChar* text) {
  if (!text) return true;
  for (; *text; ++text)
    if (!IsXmlBlank(*text)) return false;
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

// Holding back runs of blanks that would begin a text node where such a
// node is dropped anyway, so that it is never made: the run is held until
// the parser's next step shows whether more text joins it (then the run
// goes into the tree first, as it would have) or the node would have held
// blanks only. Only where nothing can keep blanks: no DTD, and no element
// from the parent up carries an attribute named "space"; elsewhere the
// text goes into the tree and DropBlankText decides, as for every tree.
struct HeldBlanks {
  xmlNodePtr parent = nullptr;  // null: nothing held
  xmlNodePtr last = nullptr;    // the parent's last child when the run came
  std::string text;
};

bool IsBlankRun(const xmlChar* text, int length) {
  for (int i = 0; i < length; ++i)
    if (!IsXmlBlank(text[i])) return false;
  return true;
}

// Whether characters under `parent` make a new text node rather than join
// its last child (the test libxml2's tree builder makes).
bool StartsTextNode(xmlNodePtr parent) {
  const xmlNodePtr last = parent->last;
  return !last || last->type != XML_TEXT_NODE || last->name != xmlStringText;
}

bool BlankTextIsDropped(xmlParserCtxtPtr ctxt, xmlNodePtr parent) {
  if (!ctxt->myDoc || ctxt->myDoc->intSubset || ctxt->myDoc->extSubset) return false;
  for (xmlNodePtr node = parent; node; node = node->parent) {
    if (node->type != XML_ELEMENT_NODE) return node->type == XML_DOCUMENT_NODE;
    if (HasAttributeNamedSpace(node)) return false;
  }
  return false;
}

void CharactersHoldingBlanks(void* context, const xmlChar* text, int length) {
  const auto ctxt = static_cast<xmlParserCtxtPtr>(context);
  auto* held = static_cast<HeldBlanks*>(ctxt->_private);
  const xmlNodePtr parent = ctxt->node;
  if (held->parent) {
    if (held->parent == parent && parent->last == held->last) {
      if (IsBlankRun(text, length)) {
        held->text.append(reinterpret_cast<const char*>(text), static_cast<size_t>(length));
        return;
      }
      held->parent = nullptr;
      xmlSAX2Characters(context, reinterpret_cast<const xmlChar*>(held->text.data()),
                        static_cast<int>(held->text.size()));
      xmlSAX2Characters(context, text, length);
      return;
    }
    // Something else came between: the run was a node of blanks only.
    held->parent = nullptr;
  }
  if (parent && parent->type == XML_ELEMENT_NODE && StartsTextNode(parent) && IsBlankRun(text, length) &&
      BlankTextIsDropped(ctxt, parent)) {
    held->parent = parent;
    held->last = parent->last;
    held->text.assign(reinterpret_cast<const char*>(text), static_cast<size_t>(length));
    return;
  }
  xmlSAX2Characters(context, text, length);
}

// Whether libxml2 reads these bytes as UTF-8 from start to end, with no
// converter: no byte order mark but UTF-8's, a first character that no
// other encoding would give, and an XML declaration naming no encoding or
// UTF-8. Anything unusual answers false.
bool IsPlainUtf8Input(std::string_view bytes) {
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  if (bytes.size() < 4 || bytes[0] != '<') return false;
  for (size_t i = 1; i < 4; ++i)
    if (bytes[i] == '\0') return false;
  if (bytes.size() < 6 || bytes.substr(0, 5) != "<?xml" || !IsXmlBlank(bytes[5])) return true;
  const size_t end = bytes.find("?>");
  if (end == std::string_view::npos) return false;
  std::string_view declaration = bytes.substr(5, end - 5);
  const size_t name = declaration.find("encoding");
  if (name == std::string_view::npos) return true;
  std::string_view rest = declaration.substr(name + 8);
  while (!rest.empty() && IsXmlBlank(rest.front())) rest.remove_prefix(1);
  if (rest.empty() || rest.front() != '=') return false;
  rest.remove_prefix(1);
  while (!rest.empty() && IsXmlBlank(rest.front())) rest.remove_prefix(1);
  if (rest.empty() || (rest.front() != '"' && rest.front() != '\'')) return false;
  const char quote = rest.front();
  rest.remove_prefix(1);
  const size_t close = rest.find(quote);
  if (close == std::string_view::npos) return false;
  std::string value(rest.substr(0, close));
  for (char& c : value) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return value == "UTF-8" || value == "UTF8";
}

// xmlCtxtReadMemory for input that needs no converter, told that the
// buffer holds all there is: libxml2 otherwise asks its memory source for
// more at every few tokens. The first steps are xmlCtxtReadMemory's own.
xmlDocPtr ReadWholeInput(xmlParserCtxtPtr ctxt, std::string_view bytes, int options) {
  xmlInitParser();
  xmlCtxtReset(ctxt);
  xmlParserInputBufferPtr buffer =
      xmlParserInputBufferCreateMem(bytes.data(), static_cast<int>(bytes.size()), XML_CHAR_ENCODING_NONE);
  if (!buffer) throw std::bad_alloc();
  buffer->readcallback = nullptr;
  xmlParserInputPtr stream = xmlNewIOInputStream(ctxt, buffer, XML_CHAR_ENCODING_NONE);
  if (!stream) {
    xmlFreeParserInputBuffer(buffer);
    throw std::bad_alloc();
  }
  inputPush(ctxt, stream);
  xmlCtxtUseOptions(ctxt, options);
  xmlParseDocument(ctxt);
  xmlDocPtr doc = ctxt->myDoc;
  ctxt->myDoc = nullptr;
  if (doc && !ctxt->wellFormed) {
    xmlFreeDoc(doc);
    doc = nullptr;
  }
  return doc;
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

// A parser context for one parse. Each thread keeps one per option set
// between parses: a fresh context costs more than a small document's whole
// parse, and xmlCtxtReadMemory resets a context before it reads. Options
// that libxml2 keeps once set cannot differ between uses, as each kept
// context only ever sees its own options. A context whose name dictionary
// has grown large, or one asked for while another parse on the thread
// holds it, is used once and freed.
class ParserContext {
 public:
  explicit ParserContext(int options) {
    Cache& cache = TheCache();
    Slot& slot = (options & XML_PARSE_IGNORE_ENC) ? cache.utf8 : cache.detected;
    if (!slot.busy && slot.ctxt && slot.options == options) {
      ctxt_ = slot.ctxt;
      slot_ = &slot;
      slot.busy = true;
    } else {
      ctxt_ = xmlNewParserCtxt();
      if (!ctxt_) throw std::bad_alloc();
      ctxt_->sax->resolveEntity = RefuseEntity;
      ctxt_->sax->externalSubset = IgnoreExternalSubset;
      if (!slot.busy) {
        if (slot.ctxt) xmlFreeParserCtxt(slot.ctxt);
        slot.ctxt = ctxt_;
        slot.options = options;
        slot_ = &slot;
        slot.busy = true;
      }
    }
  }
  ParserContext(const ParserContext&) = delete;
  ParserContext& operator=(const ParserContext&) = delete;
  ~ParserContext() {
    if (!slot_) {
      xmlFreeParserCtxt(ctxt_);
      return;
    }
    slot_->busy = false;
    if (ctxt_->dict && xmlDictSize(ctxt_->dict) > kMaxKeptNames) {
      xmlFreeParserCtxt(ctxt_);
      slot_->ctxt = nullptr;
    }
  }
  xmlParserCtxtPtr get() const { return ctxt_; }

 private:
  static constexpr int kMaxKeptNames = 4096;
  struct Slot {
    xmlParserCtxtPtr ctxt = nullptr;
    int options = 0;
    bool busy = false;
  };
  struct Cache {
    Slot utf8;
    Slot detected;
    ~Cache() {
      if (utf8.ctxt) xmlFreeParserCtxt(utf8.ctxt);
      if (detected.ctxt) xmlFreeParserCtxt(detected.ctxt);
    }
  };
  static Cache& TheCache() {
    thread_local Cache cache;
    return cache;
  }

  xmlParserCtxtPtr ctxt_ = nullptr;
  Slot* slot_ = nullptr;
};

}  // namespace

ParseErrorInfo SourceError(LONG code, std::u16string reason) {
  ParseErrorInfo info;
  info.errorCode = code;
  info.reason = std::move(reason);
  return info;
}

ParseResult ParseDocument(std::string_view bytes, bool utf8, bool preserveWhiteSpace) {
  ParseResult result;
  if (bytes.size() > static_cast<size_t>(INT32_MAX)) {
    result.error = SourceError(static_cast<LONG>(0xC00CE01Eu), u"The document is too large.");
    return result;
  }
  // Without a dictionary of its own a document is a few small blocks
  // rather than tables sized for thousands of names: documents are small
  // and many are kept at once.
  int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NODICT;
  if (utf8) options |= XML_PARSE_IGNORE_ENC;
  ParserContext context(options);
  xmlParserCtxtPtr ctxt = context.get();
  HeldBlanks held;
  // Both are one handler, as libxml2 has them when blanks are kept: it then
  // never guesses which blanks are ignorable.
  const auto characters = preserveWhiteSpace ? xmlSAX2Characters : CharactersHoldingBlanks;
  ctxt->sax->characters = characters;
  ctxt->sax->ignorableWhitespace = characters;
  ctxt->_private = &held;
  // Below libxml2's lookup limit, which it applies to inputs that are not
  // memory ones.
  constexpr size_t kWholeInputLimit = 8u << 20;
  xmlDocPtr doc = !utf8 && bytes.size() < kWholeInputLimit && IsPlainUtf8Input(bytes)
                      ? ReadWholeInput(ctxt, bytes, options)
                      : xmlCtxtReadMemory(ctxt, bytes.data(), static_cast<int>(bytes.size()), nullptr,
                                          utf8 ? "UTF-8" : nullptr, options);
  ctxt->_private = nullptr;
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
  return result;
}

}  // namespace platform::msxml
