#include "xml/XmlBase.h"

namespace qorXML {

int resultToStatus(HRESULT hr) {
  if (hr == 0) return xmlSuccess;
  if (hr > 0) return hr == 1 ? xmlFalse : xmlFailure;
  return hr == win::E_INVALIDARG ? xmlInvalid : xmlFailure;
}

int fromDomNodeType(int domType) { return domType >= 1 && domType <= 12 ? domType - 1 : xmlInvalidNode; }

int toDomNodeType(int facadeType) { return facadeType >= 0 && facadeType <= 11 ? facadeType + 1 : 3; }

void ptr_base::retain() {
  m_lock.Lock();
  ++m_count;
  m_lock.Unlock();
}

void ptr_base::release() {
  m_lock.Lock();
  bool last = --m_count == 0;
  m_lock.Unlock();
  if (last) delete this;
}

int ptr_base::referenceCount() {
  m_lock.Lock();
  int count = m_count;
  m_lock.Unlock();
  return count;
}

}  // namespace qorXML
