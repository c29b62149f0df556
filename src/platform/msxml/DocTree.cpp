/*
 * Keeps the ownership of a libxml2 tree and reads names, text and serialised form from its nodes.
 * To be freed exactly once, a node must hang from the document or from a root in orphans_: Detach
 * puts a root on that list, LinkBefore and LinkAttribute take it off, and the destructor frees
 * both sets. The readers keep no state of their own and return views where the tree already holds
 * the text.
 */
#include "platform/msxml/DocTree.h"

#include <libxml/entities.h>
#include <libxml/valid.h>

#include "platform/msxml/PlainElementWriter.h"
#include "platform/msxml/TextConversion.h"

namespace platform::msxml {

// Orphans go first, because freeing a node looks into its document for the shared string
// dictionary. An attribute needs xmlFreeProp, as its structure is not an xmlNode.
DocTree::~DocTree() {
  for (xmlNodePtr node : orphans_) {
    if (node->type == XML_ATTRIBUTE_NODE)
      xmlFreeProp(reinterpret_cast<xmlAttrPtr>(node));
    else
      xmlFreeNode(node);
  }
  xmlFreeDoc(doc_);
}

std::shared_ptr<DocTree> DocTree::NewEmpty() {
  xmlDocPtr doc = xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0"));
  if (!doc) throw std::bad_alloc();
  return std::make_shared<DocTree>(doc);
}

void DocTree::Detach(xmlNodePtr node) {
  if (node->parent) xmlUnlinkNode(node);
  orphans_.insert(node);
}

void DocTree::LinkBefore(xmlNodePtr parent, xmlNodePtr child, xmlNodePtr ref) {
  // Must come before ref->prev is read: if child already stands right before ref, ref->prev would
  // be child, and the node would end up linked to itself.
  if (child->parent) xmlUnlinkNode(child);
  // Left on the list, the node would be freed twice: with its parent and as an orphan.
  orphans_.erase(child);
  child->parent = parent;
  child->next = ref;
  child->prev = ref ? ref->prev : parent->last;
  if (child->prev)
    child->prev->next = child;
  else
    parent->children = child;
  if (ref)
    ref->prev = child;
  else
    parent->last = child;
}

// The attribute must already be out of its former element, since its links are overwritten here
// without an unlink.
void DocTree::LinkAttribute(xmlNodePtr element, xmlAttrPtr attr) {
  orphans_.erase(reinterpret_cast<xmlNodePtr>(attr));
  attr->parent = element;
  attr->next = nullptr;
  attr->prev = nullptr;
  if (!element->properties) {
    element->properties = attr;
    return;
  }
  xmlAttrPtr last = element->properties;
  while (last->next) last = last->next;
  last->next = attr;
  attr->prev = last;
}

// Each Detach moves node->children on to the next sibling. That holds only for children whose
// parent is this node, so an entity reference, whose child belongs to the declaration, must not be
// passed.
void DocTree::DetachChildren(xmlNodePtr node) {
  while (node->children) Detach(node->children);
}

DOMNodeType DomTypeOf(xmlNodePtr node) {
  switch (node->type) {
    case XML_ELEMENT_NODE:
      return win::NODE_ELEMENT;
    case XML_ATTRIBUTE_NODE:
      return win::NODE_ATTRIBUTE;
    case XML_TEXT_NODE:
      return win::NODE_TEXT;
    case XML_CDATA_SECTION_NODE:
      return win::NODE_CDATA_SECTION;
    case XML_ENTITY_REF_NODE:
      return win::NODE_ENTITY_REFERENCE;
    case XML_ENTITY_DECL:
      return win::NODE_ENTITY;
    case XML_PI_NODE:
      return win::NODE_PROCESSING_INSTRUCTION;
    case XML_COMMENT_NODE:
      return win::NODE_COMMENT;
    case XML_DOCUMENT_NODE:
      return win::NODE_DOCUMENT;
    case XML_DTD_NODE:
      return win::NODE_DOCUMENT_TYPE;
    case XML_DOCUMENT_FRAG_NODE:
      return win::NODE_DOCUMENT_FRAGMENT;
    default:
      return win::NODE_INVALID;
  }
}

bool IsLeafKind(xmlNodePtr node) {
  switch (node->type) {
    case XML_ELEMENT_NODE:
    case XML_ATTRIBUTE_NODE:
    case XML_DOCUMENT_NODE:
    case XML_DOCUMENT_FRAG_NODE:
      return false;
    default:
      return true;
  }
}

std::string QualifiedName(xmlNodePtr node) {
  std::string name = node->name ? C(node->name) : "";
  // ns is read only after the type test: entities and DTDs share just the leading fields with
  // xmlNode.
  if ((node->type == XML_ELEMENT_NODE || node->type == XML_ATTRIBUTE_NODE) && node->ns && node->ns->prefix)
    return std::string(C(node->ns->prefix)) + ":" + name;
  return name;
}

std::string LocalName(xmlNodePtr node) {
  std::string name = node->name ? C(node->name) : "";
  if (node->type == XML_ELEMENT_NODE || node->type == XML_ATTRIBUTE_NODE) {
    // A name made without a namespace may still carry a prefix.
    if (!node->ns) {
      // For a:b the colon is at 1, and the name from 2 on, b, is returned.
      size_t colon = name.find(':');
      if (colon != std::string::npos) return name.substr(colon + 1);
    }
  }
  return name;
}

// xmlValidateName answers 0 for a valid name; its second argument 0 refuses blanks around it.
// Colons pass.
bool IsValidName(const std::string& name) { return !name.empty() && xmlValidateName(X(name), 0) == 0; }

std::string_view DomName(xmlNodePtr node, std::string& scratch) {
  switch (node->type) {
    case XML_TEXT_NODE: return "#text";
    case XML_CDATA_SECTION_NODE: return "#cdata-section";
    case XML_COMMENT_NODE: return "#comment";
    case XML_DOCUMENT_NODE: return "#document";
    case XML_DOCUMENT_FRAG_NODE: return "#document-fragment";
    default: break;
  }
  // Most names have no prefix: they are read from the tree as they stand.
  const bool prefixed =
      (node->type == XML_ELEMENT_NODE || node->type == XML_ATTRIBUTE_NODE) && node->ns && node->ns->prefix;
  if (!prefixed) return node->name ? std::string_view(C(node->name)) : std::string_view();
  scratch = QualifiedName(node);
  return scratch;
}

std::string_view DomText(xmlNodePtr node, std::string& scratch) {
  switch (node->type) {
    case XML_DTD_NODE:
      return {};
    case XML_ELEMENT_NODE:
    case XML_ATTRIBUTE_NODE: {
      // The usual content, none or one text, is read in place.
      const xmlNode* only = node->children;
      if (!only) return {};
      const bool text = only->type == XML_TEXT_NODE || (only->type == XML_CDATA_SECTION_NODE && node->type == XML_ELEMENT_NODE);
      if (text && !only->next) return only->content ? std::string_view(C(only->content)) : std::string_view();
      break;
    }
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE:
      return node->content ? std::string_view(C(node->content)) : std::string_view();
    default:
      break;
  }
  // Mixed content ends here: an element with the text x and a child element holding y gives xy.
  XmlText content(xmlNodeGetContent(node));
  scratch.assign(content.view());
  return scratch;
}

namespace {
std::string DumpOne(xmlDocPtr doc, xmlNodePtr node) {
  std::string plain;
  // When the plain writer declines, what it left in plain is dropped and libxml2 writes the node.
  if (doc && doc->type == XML_DOCUMENT_NODE && WritePlainElement(node, plain)) return plain;
  xmlBufferPtr buf = xmlBufferCreate();
  if (!buf) throw std::bad_alloc();
  xmlNodeDump(buf, doc, node, 0, 0);
  std::string out(C(xmlBufferContent(buf)), static_cast<size_t>(xmlBufferLength(buf)));
  xmlBufferFree(buf);
  return out;
}
}  // namespace

std::string Serialize(xmlDocPtr doc, xmlNodePtr node) {
  if (node->type == XML_DOCUMENT_NODE) {
    std::string out;
    for (xmlNodePtr child = node->children; child; child = child->next) {
      if (!IsExposed(child)) continue;
      out += DumpOne(doc, child);
      out += "\r\n";
    }
    return out;
  }
  if (node->type == XML_ATTRIBUTE_NODE) {
    std::string out = DumpOne(doc, node);
    // libxml2 puts a blank before an attribute, as inside a tag.
    if (!out.empty() && out[0] == ' ') out.erase(0, 1);
    return out;
  }
  return DumpOne(doc, node);
}

}  // namespace platform::msxml
