/*
 * Implements the document end of the DOM: loading, making nodes, finding them and saving. A load
 * that gets past its argument checks ends in Parse or Refuse, which bind the object to a fresh
 * tree and set lastError_; nodes handed out before stay with the tree they came from. The create
 * calls make a libxml2 node and pass it to ReturnNew, which gives it to the tree as an orphan and
 * wraps it. preserveWhiteSpace_ is read at parse time, so it must be set before the load.
 */
#include "platform/msxml/DocumentObject.h"

#include <fcntl.h>
#include <unistd.h>

#include <libxml/valid.h>
#include <libxml/encoding.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/com/SafeArray.h"
#include "platform/filesystem/AtomicFile.h"
#include "platform/msxml/NodeKinds.h"
#include "platform/msxml/NodeListObject.h"
#include "platform/msxml/Parser.h"
#include "platform/msxml/TextConversion.h"

namespace platform::msxml {

using win::E_FAIL;
using win::E_INVALIDARG;
using win::S_FALSE;
using win::S_OK;

namespace {

constexpr LONG kObjectNotFound = static_cast<LONG>(0x800C0006u);
constexpr LONG kAccessDenied = static_cast<LONG>(0x80070005u);


// Backslashes become slashes throughout, so a URL written with backslashes shows its :// as well
// and is caught by load and save.
std::string LocalPath(BSTR path) {
  std::string p = BstrToUtf8(path);
  for (char& c : p)
    if (c == '\\') c = '/';
  return p;
}

// The encoding that the document's XML declaration names, or "".
std::string DeclaredEncoding(xmlDocPtr doc) {
  // The declaration is sought as a processing instruction named xml among the document's children.
  // In the data version="1.0" encoding="utf-16" the word is found at 14 and the quotes at 23 and
  // 30, so the name is the 30 - 23 - 1 = 6 characters between. A missing quote counts as no
  // encoding named.
  for (xmlNodePtr n = doc->children; n; n = n->next) {
    if (n->type != XML_PI_NODE || !n->name || std::string_view(C(n->name)) != "xml" || !n->content) continue;
    std::string data = C(n->content);
    size_t at = data.find("encoding");
    if (at == std::string::npos) return "";
    size_t quote = data.find_first_of("\"'", at);
    if (quote == std::string::npos) return "";
    size_t end = data.find(data[quote], quote + 1);
    if (end == std::string::npos) return "";
    return data.substr(quote + 1, end - quote - 1);
  }
  return "";
}

// An empty name, from a document that declares no encoding, counts as UTF-8, XML's default.
bool IsUtf8Name(std::string name) {
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name.empty() || name == "utf-8" || name == "utf8";
}

// Encodes UTF-8 text in a named encoding; false when it is unknown.
bool Encode(const std::string& utf8, const std::string& encoding, std::string* out) {
  if (IsUtf8Name(encoding)) {
    *out = utf8;
    return true;
  }
  xmlCharEncodingHandlerPtr handler = xmlFindCharEncodingHandler(encoding.c_str());
  if (!handler) return false;
  xmlBufferPtr in = xmlBufferCreate();
  xmlBufferPtr encoded = xmlBufferCreate();
  if (!in || !encoded) throw std::bad_alloc();
  // The chain stops at the first step that fails; *out is set only when all of them went well.
  bool ok = xmlBufferAdd(in, X(utf8), static_cast<int>(utf8.size())) == 0 &&
            xmlCharEncOutFunc(handler, encoded, nullptr) >= 0 &&  // byte-order mark, where the encoding has one
            xmlCharEncOutFunc(handler, encoded, in) >= 0;
  if (ok) out->assign(C(xmlBufferContent(encoded)), static_cast<size_t>(xmlBufferLength(encoded)));
  xmlBufferFree(in);
  xmlBufferFree(encoded);
  xmlCharEncCloseFunc(handler);
  return ok;
}

}  // namespace

DocumentObject::DocumentObject(std::shared_ptr<DocTree> tree)
    : NodeObject(this, tree, tree->docNode(), /*ownerIsSelf=*/true) {}

// After a load the object has a new tree, while older nodes still belong to the former one; such a
// tree gets a document object of its own. Either way the caller receives one reference to release.
DocumentObject* DocumentObject::ObjectForTree(const std::shared_ptr<DocTree>& t) {
  if (t == tree()) {
    AddRef();
    return this;
  }
  return new DocumentObject(t);
}

// Takes a node just made, where null is treated as running out of memory. The tree owns the node
// before it is wrapped, so it is freed with the tree even when the interface asked for is refused.
HRESULT DocumentObject::ReturnNew(xmlNodePtr node, REFIID iid, void** out) {
  if (!node) throw std::bad_alloc();
  tree()->AddOrphan(node);
  // Adopt takes over the reference that Wrap gave and drops it on return; QueryInterface adds the
  // caller's own.
  win::ComPtr<IXMLDOMNode> wrapped = win::ComPtr<IXMLDOMNode>::Adopt(Wrap(node));
  return wrapped->QueryInterface(iid, out);
}

HRESULT DocumentObject::get_doctype(IXMLDOMDocumentType** doctype) {
  if (!doctype) return E_INVALIDARG;
  *doctype = nullptr;
  xmlDtdPtr dtd = tree()->doc()->intSubset;
  if (!dtd) return S_FALSE;
  win::ComPtr<IXMLDOMNode> wrapped = win::ComPtr<IXMLDOMNode>::Adopt(Wrap(reinterpret_cast<xmlNodePtr>(dtd)));
  return wrapped->QueryInterface(win::IID_IXMLDOMDocumentType, reinterpret_cast<void**>(doctype));
}

HRESULT DocumentObject::get_documentElement(IXMLDOMElement** element) {
  if (!element) return E_INVALIDARG;
  *element = nullptr;
  xmlNodePtr root = xmlDocGetRootElement(tree()->doc());
  if (!root) return S_FALSE;
  *element = new ElementObject(this, tree(), root);
  return S_OK;
}

HRESULT DocumentObject::putref_documentElement(IXMLDOMElement* element) {
  NodeBase* e = NodeBase::From(element);
  if (!e || e->node()->type != XML_ELEMENT_NODE) return E_INVALIDARG;
  xmlNodePtr root = xmlDocGetRootElement(tree()->doc());
  if (root == e->node()) return S_OK;
  HRESULT hr = Insert(element, root, root);
  // The former root leaves only after the new one is in, and lives on as an orphan for the node
  // objects that still hold it.
  if (hr == S_OK && root) tree()->Detach(root);
  return hr;
}

HRESULT DocumentObject::createElement(BSTR tagName, IXMLDOMElement** element) {
  if (!element) return E_INVALIDARG;
  *element = nullptr;
  std::string name = BstrToUtf8(tagName);
  if (!IsValidName(name)) return E_INVALIDARG;
  // The whole name is stored with no namespace, so for a:b the node's name is a:b; LocalName drops
  // the prefix where it is asked for.
  return ReturnNew(xmlNewDocNode(tree()->doc(), nullptr, X(name), nullptr), win::IID_IXMLDOMElement,
                   reinterpret_cast<void**>(element));
}

HRESULT DocumentObject::createDocumentFragment(IXMLDOMDocumentFragment** fragment) {
  if (!fragment) return E_INVALIDARG;
  *fragment = nullptr;
  return ReturnNew(xmlNewDocFragment(tree()->doc()), win::IID_IXMLDOMDocumentFragment,
                   reinterpret_cast<void**>(fragment));
}

HRESULT DocumentObject::createTextNode(BSTR data, IXMLDOMText** text) {
  if (!text) return E_INVALIDARG;
  *text = nullptr;
  // The temporary string lives to the end of this statement, long enough because libxml2 copies
  // the text. The characters are taken as they are: an ampersand starts no entity here.
  return ReturnNew(xmlNewDocText(tree()->doc(), X(BstrToUtf8(data))), win::IID_IXMLDOMText,
                   reinterpret_cast<void**>(text));
}

HRESULT DocumentObject::createComment(BSTR data, IXMLDOMComment** comment) {
  if (!comment) return E_INVALIDARG;
  *comment = nullptr;
  return ReturnNew(xmlNewDocComment(tree()->doc(), X(BstrToUtf8(data))), win::IID_IXMLDOMComment,
                   reinterpret_cast<void**>(comment));
}

HRESULT DocumentObject::createCDATASection(BSTR data, IXMLDOMCDATASection** cdata) {
  if (!cdata) return E_INVALIDARG;
  *cdata = nullptr;
  std::string text = BstrToUtf8(data);
  return ReturnNew(xmlNewCDataBlock(tree()->doc(), X(text), static_cast<int>(text.size())),
                   win::IID_IXMLDOMCDATASection, reinterpret_cast<void**>(cdata));
}

HRESULT DocumentObject::createProcessingInstruction(BSTR target, BSTR data, IXMLDOMProcessingInstruction** pi) {
  if (!pi) return E_INVALIDARG;
  *pi = nullptr;
  std::string name = BstrToUtf8(target);
  if (!IsValidName(name)) return E_INVALIDARG;
  return ReturnNew(xmlNewDocPI(tree()->doc(), X(name), X(BstrToUtf8(data))), win::IID_IXMLDOMProcessingInstruction,
                   reinterpret_cast<void**>(pi));
}

HRESULT DocumentObject::createAttribute(BSTR name, IXMLDOMAttribute** attribute) {
  if (!attribute) return E_INVALIDARG;
  *attribute = nullptr;
  std::string n = BstrToUtf8(name);
  if (!IsValidName(n)) return E_INVALIDARG;
  // An attribute shares its leading fields with xmlNode, which lets it travel as one; code that
  // frees it must look at the type, as ~DocTree does.
  return ReturnNew(reinterpret_cast<xmlNodePtr>(xmlNewDocProp(tree()->doc(), X(n), nullptr)),
                   win::IID_IXMLDOMAttribute, reinterpret_cast<void**>(attribute));
}

HRESULT DocumentObject::createEntityReference(BSTR name, IXMLDOMEntityReference** reference) {
  if (!reference) return E_INVALIDARG;
  *reference = nullptr;
  std::string n = BstrToUtf8(name);
  if (!IsValidName(n)) return E_INVALIDARG;
  return ReturnNew(xmlNewReference(tree()->doc(), X(n)), win::IID_IXMLDOMEntityReference,
                   reinterpret_cast<void**>(reference));
}

HRESULT DocumentObject::getElementsByTagName(BSTR tagName, IXMLDOMNodeList** list) {
  if (!list) return E_INVALIDARG;
  *list = new NodeListObject(this, tree(), ElementsByTagName(tree()->docNode(), BstrToUtf8(tagName)));
  return S_OK;
}

HRESULT DocumentObject::createNode(VARIANT type, BSTR name, BSTR namespaceURI, IXMLDOMNode** node) {
  if (!node) return E_INVALIDARG;
  *node = nullptr;
  LONG kind;
  // The kind may come as a signed 4-byte or 2-byte integer or an unsigned byte; a VARIANT of
  // another type is refused, with no conversion tried.
  switch (type.vt) {
    case win::VT_I4: kind = type.lVal; break;
    case win::VT_I2: kind = type.iVal; break;
    case win::VT_UI1: kind = type.bVal; break;
    default: return E_INVALIDARG;
  }
  std::string n = BstrToUtf8(name);
  std::string uri = BstrToUtf8(namespaceURI);
  xmlDocPtr doc = tree()->doc();
  xmlNodePtr made = nullptr;
  switch (kind) {
    case win::NODE_ELEMENT: {
      if (!IsValidName(n)) return E_INVALIDARG;
      if (uri.empty()) {
        made = xmlNewDocNode(doc, nullptr, X(n), nullptr);
        break;
      }
      // For p:item the colon is at 1, giving prefix p and local name item. Without a colon the
      // prefix is empty, and the URI becomes the element's default namespace.
      size_t colon = n.find(':');
      std::string prefix = colon == std::string::npos ? "" : n.substr(0, colon);
      std::string local = colon == std::string::npos ? n : n.substr(colon + 1);
      made = xmlNewDocNode(doc, nullptr, X(local), nullptr);
      if (!made) break;
      xmlNsPtr ns = xmlNewNs(made, X(uri), prefix.empty() ? nullptr : X(prefix));
      if (!ns) {
        // The node is not among the orphans yet, so nothing else would free it.
        xmlFreeNode(made);
        return E_INVALIDARG;
      }
      xmlSetNs(made, ns);
      break;
    }
    case win::NODE_ATTRIBUTE:
      if (!IsValidName(n)) return E_INVALIDARG;
      made = reinterpret_cast<xmlNodePtr>(xmlNewDocProp(doc, X(n), nullptr));
      break;
    case win::NODE_TEXT:
      made = xmlNewDocText(doc, X(""));
      break;
    case win::NODE_CDATA_SECTION:
      made = xmlNewCDataBlock(doc, X(""), 0);
      break;
    case win::NODE_ENTITY_REFERENCE:
      if (!IsValidName(n)) return E_INVALIDARG;
      made = xmlNewReference(doc, X(n));
      break;
    case win::NODE_PROCESSING_INSTRUCTION:
      if (!IsValidName(n)) return E_INVALIDARG;
      made = xmlNewDocPI(doc, X(n), nullptr);
      break;
    case win::NODE_COMMENT:
      made = xmlNewDocComment(doc, X(""));
      break;
    case win::NODE_DOCUMENT_FRAGMENT:
      made = xmlNewDocFragment(doc);
      break;
    default:
      return E_INVALIDARG;
  }
  return ReturnNew(made, win::IID_IXMLDOMNode, reinterpret_cast<void**>(node));
}

HRESULT DocumentObject::nodeFromID(BSTR id, IXMLDOMNode** node) {
  if (!node) return E_INVALIDARG;
  *node = nullptr;
  std::string value = BstrToUtf8(id);
  // libxml2 lists ids for attributes that the DTD declares as ID or that are named xml:id. An
  // attribute without an element counts as not found.
  xmlAttrPtr attr = value.empty() ? nullptr : xmlGetID(tree()->doc(), X(value));
  if (!attr || !attr->parent) return S_FALSE;
  return ReturnNode(attr->parent, node);
}

// Builds the new tree first and swaps it in only when the parse succeeded; on failure Refuse puts
// an empty one in its place. isSuccessful may be null.
HRESULT DocumentObject::Parse(std::string_view bytes, bool utf8, VARIANT_BOOL* isSuccessful) {
  ParseResult result = ParseDocument(bytes, utf8, preserveWhiteSpace_);
  if (!result.tree) return Refuse(std::move(result.error), isSuccessful);
  Rebind(result.tree, result.tree->docNode());
  lastError_ = ParseErrorInfo();
  if (isSuccessful) *isSuccessful = win::VARIANT_TRUE;
  return S_OK;
}

// A load that fails leaves the document empty.
HRESULT DocumentObject::Refuse(ParseErrorInfo error, VARIANT_BOOL* isSuccessful) {
  std::shared_ptr<DocTree> empty = DocTree::NewEmpty();
  Rebind(empty, empty->docNode());
  lastError_ = std::move(error);
  if (isSuccessful) *isSuccessful = win::VARIANT_FALSE;
  return S_FALSE;
}

HRESULT DocumentObject::load(VARIANT source, VARIANT_BOOL* isSuccessful) {
  // Set before the checks, so that E_INVALIDARG also leaves the flag false; in that case the
  // document and lastError_ stay as they were.
  if (isSuccessful) *isSuccessful = win::VARIANT_FALSE;
  if (source.vt == (win::VT_ARRAY | win::VT_UI1)) return LoadBytes(source.parray, isSuccessful);
  if (source.vt != win::VT_BSTR) return E_INVALIDARG;
  std::string path = LocalPath(source.bstrVal);
  // Only local files are read: no URLs, so nothing is fetched from afar.
  if (path.find("://") != std::string::npos)
    return Refuse(SourceError(kAccessDenied, u"Access to a URL source is not allowed; load takes local files only."),
                  isSuccessful);
  std::ifstream in(path, std::ios::binary);
  if (path.empty() || !in)
    return Refuse(SourceError(kObjectNotFound, u"The system cannot locate the object specified."), isSuccessful);
  // Read in blocks: a character at a time costs more than the parse.
  std::string bytes;
  // A file of 100000 bytes gives a full block of 65536, then a short read that fails with gcount
  // 34464; the second half of the loop's condition keeps those bytes. The next read gets 0 and
  // ends the loop.
  char block[65536];
  while (in.read(block, sizeof block) || in.gcount() > 0) bytes.append(block, static_cast<size_t>(in.gcount()));
  if (in.bad()) return Refuse(SourceError(kObjectNotFound, u"The file could not be read."), isSuccessful);
  return Parse(bytes, false, isSuccessful);
}

// The bytes of a file already read: the encoding is detected as for a
// load by path.
HRESULT DocumentObject::LoadBytes(SAFEARRAY* array, VARIANT_BOOL* isSuccessful) {
  if (!array || array->elementSize != 1) return E_INVALIDARG;
  void* data = nullptr;
  if (win::FAILED(win::SafeArrayAccessData(array, &data))) return E_INVALIDARG;
  // The view borrows the array's memory, so the array is let go only after Parse has returned. An
  // array without data gives an empty view.
  std::string_view bytes(static_cast<const char*>(data), data ? array->count : 0);
  HRESULT hr = Parse(bytes, false, isSuccessful);
  win::SafeArrayUnaccessData(array);
  return hr;
}

HRESULT DocumentObject::loadXML(BSTR xml, VARIANT_BOOL* isSuccessful) {
  // The text has been converted by now, so true tells the parser that the bytes are UTF-8,
  // whatever encoding the declaration names.
  return Parse(BstrToUtf8(xml), true, isSuccessful);
}

HRESULT DocumentObject::get_parseError(IXMLDOMParseError** error) {
  if (!error) return E_INVALIDARG;
  *error = new ParseErrorObject(lastError_);
  return S_OK;
}

HRESULT DocumentObject::save(VARIANT destination) {
  if (destination.vt != win::VT_BSTR) return E_INVALIDARG;
  std::string path = LocalPath(destination.bstrVal);
  if (path.empty() || path.find("://") != std::string::npos) return E_INVALIDARG;
  std::string bytes;
  // Everything is serialised and encoded in memory first, so a declaration that names an unknown
  // encoding fails here, before the file is touched.
  if (!Encode(Serialize(tree()->doc(), tree()->docNode()), DeclaredEncoding(tree()->doc()), &bytes)) return E_FAIL;
  if (platform::WriteFileAtomically(path, bytes.data(), bytes.size())) return S_OK;
  // errno must be read right after the failed write, before another call can change it.
  return errno == EACCES ? win::E_ACCESSDENIED : E_FAIL;
}

HRESULT DocumentObject::get_validateOnParse(VARIANT_BOOL* validate) {
  if (!validate) return E_INVALIDARG;
  *validate = validateOnParse_ ? win::VARIANT_TRUE : win::VARIANT_FALSE;
  return S_OK;
}

HRESULT DocumentObject::put_validateOnParse(VARIANT_BOOL validate) {
  validateOnParse_ = validate != win::VARIANT_FALSE;
  return S_OK;
}

HRESULT DocumentObject::get_preserveWhiteSpace(VARIANT_BOOL* preserve) {
  if (!preserve) return E_INVALIDARG;
  *preserve = preserveWhiteSpace_ ? win::VARIANT_TRUE : win::VARIANT_FALSE;
  return S_OK;
}

HRESULT DocumentObject::put_preserveWhiteSpace(VARIANT_BOOL preserve) {
  // Takes effect with the next load; the tree now held keeps the white space it has.
  preserveWhiteSpace_ = preserve != win::VARIANT_FALSE;
  return S_OK;
}

}  // namespace platform::msxml
