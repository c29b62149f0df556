#pragma once
// The root of the XML facade: reference-counted objects that convert
// between kinds through a numbered cast, the smart pointer that holds them,
// the status numbers every operation returns and the node-type numbers.

#include <cstddef>
#include <cstdint>

#include "foundation/threads/RecursiveMutex.h"
#include "platform/com/ComTypes.h"

namespace qorXML {

// Results of every status form, setter and method.
enum xmlStatus : int {
  xmlSuccess = 0,  // S_OK
  xmlFalse = 1,    // S_FALSE: the DOM found nothing or answered no
  xmlFailure = 2,  // any other result
  xmlInvalid = 3,  // E_INVALIDARG, or a value of another type
};

// Node kinds as nodeType gives them and createNode takes them.
enum xmlNodeType : int {
  xmlElementNode = 0,
  xmlAttributeNode = 1,
  xmlTextNode = 2,
  xmlCDATASectionNode = 3,
  xmlEntityReferenceNode = 4,
  xmlEntityNode = 5,
  xmlProcessingInstructionNode = 6,
  xmlCommentNode = 7,
  xmlDocumentNode = 8,
  xmlDocumentTypeNode = 9,
  xmlDocumentFragmentNode = 10,
  xmlNotationNode = 11,
  xmlInvalidNode = 12,
};

int resultToStatus(HRESULT hr);
// DOM node type 1..12 to 0..11; anything else to 12.
int fromDomNodeType(int domType);
// 0..11 to DOM node type 1..12; anything else to the DOM's text type 3.
int toDomNodeType(int facadeType);

class ptr_base {
 public:
  ptr_base() = default;
  ptr_base(const ptr_base&) = delete;
  ptr_base& operator=(const ptr_base&) = delete;
  virtual ~ptr_base() = default;

  virtual void retain();
  // Destroys the object when the count reaches 0.
  virtual void release();
  // Writes to *out a pointer of the interface with cast id `id` that
  // carries one reference for the caller, and answers true; false leaves
  // *out untouched.
  virtual bool cast(int id, void** out) = 0;

  // The current count, for diagnostics.
  int referenceCount();

 protected:
  int32_t m_count = 0;

 private:
  RecursiveMutex m_lock;
};

// Holds one reference on a facade object of kind T, or nothing.
template <class T>
class qi_ptr {
 public:
  qi_ptr() = default;
  qi_ptr(std::nullptr_t) {}  // NOLINT
  // From an object of any kind: holds what its cast to T gives, or stays
  // empty. The source keeps its own reference.
  template <class U>
  qi_ptr(U* object) {  // NOLINT: converting is the point
    if (object) object->cast(T::typeId(), reinterpret_cast<void**>(&m_p));
  }
  template <class U>
  qi_ptr(const qi_ptr<U>& other) : qi_ptr(other.get()) {}  // NOLINT
  qi_ptr(const qi_ptr& other) : m_p(other.m_p) {
    if (m_p) m_p->retain();
  }
  qi_ptr& operator=(const qi_ptr& other) {
    if (other.m_p == m_p) return *this;
    T* old = m_p;
    m_p = other.m_p;
    if (m_p) m_p->retain();
    if (old) old->release();
    return *this;
  }
  virtual ~qi_ptr() {
    if (m_p) m_p->release();
    m_p = nullptr;
  }

  // Adopts a pointer that already carries a reference for this holder.
  void attach(T* p) {
    if (m_p) m_p->release();
    m_p = p;
  }
  // Empties the pointer and gives the place where a status form or a cast
  // writes the object it hands out.
  T** receive() {
    attach(nullptr);
    return &m_p;
  }

  T* get() const { return m_p; }
  T* operator->() const { return m_p; }
  bool empty() const { return m_p == nullptr; }
  explicit operator bool() const { return m_p != nullptr; }

 private:
  T* m_p = nullptr;
};

}  // namespace qorXML
