#pragma once
// One libxml2 document and the subtrees that have been taken out of it (or
// made for it and not yet inserted). Node objects keep the tree alive; nodes
// are never freed while it lives, so a node object never points at freed
// memory whatever the tree does to its node.

#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>

#include <libxml/tree.h>

#include "platform/com/ComTypes.h"
#include "platform/msxml/MsXml.h"

namespace platform::msxml {

class DocTree {
 public:
  explicit DocTree(xmlDocPtr doc) : doc_(doc) {}
  DocTree(const DocTree&) = delete;
  DocTree& operator=(const DocTree&) = delete;
  ~DocTree();

  static std::shared_ptr<DocTree> NewEmpty();

  xmlDocPtr doc() const { return doc_; }
  xmlNodePtr docNode() const { return reinterpret_cast<xmlNodePtr>(doc_); }

  // Records a new parentless node (kept until the tree goes).
  void AddOrphan(xmlNodePtr node) { orphans_.insert(node); }
  // Takes a node (or attribute) out of its parent; it becomes an orphan.
  void Detach(xmlNodePtr node);
  // Inserts child before ref under parent (at the end when ref is null),
  // first taking it out of wherever it is. No text merging: the node keeps
  // its identity.
  void LinkBefore(xmlNodePtr parent, xmlNodePtr child, xmlNodePtr ref);
  // Puts an attribute at the end of an element's attribute list.
  void LinkAttribute(xmlNodePtr element, xmlAttrPtr attr);
  // Detaches every child of a node.
  void DetachChildren(xmlNodePtr node);

 private:
  xmlDocPtr doc_;
  std::unordered_set<xmlNodePtr> orphans_;
};

// DOM node type of a libxml2 node; NODE_INVALID for kinds the DOM does not
// show (namespace nodes, declarations inside the DTD, ...).
DOMNodeType DomTypeOf(xmlNodePtr node);
inline bool IsExposed(xmlNodePtr node) { return node && DomTypeOf(node) != win::NODE_INVALID; }
// Kinds whose children are not shown: the DTD, entities and entity
// references (whose libxml2 children belong to the declarations).
bool IsLeafKind(xmlNodePtr node);

// prefix:name of an element or attribute, the name of other kinds.
std::string QualifiedName(xmlNodePtr node);
// Name without prefix.
std::string LocalName(xmlNodePtr node);

// Whether a name may name an element, an attribute or the like.
bool IsValidName(const std::string& name);

// The DOM's nodeName and text of a node in UTF-8: a view into the tree
// where it holds them as they are, else into `scratch`.
std::string_view DomName(xmlNodePtr node, std::string& scratch);
std::string_view DomText(xmlNodePtr node, std::string& scratch);

// Serialised form of one node (UTF-8); for the document, its children each
// followed by CR LF.
std::string Serialize(xmlDocPtr doc, xmlNodePtr node);

}  // namespace platform::msxml
