#include "xml/XmlBase.h"

namespace qorXML {

int resultToStatus(HRESULT hr) {
  if (hr == 0) return xmlSuccess;
  if (hr > 0) return hr == 1 ? xmlFalse : xmlFailure;
  return hr == win::E_INVALIDARG ? xmlInvalid : xmlFailure;
}

int fromDomNodeType(int domType) { return domType >= 1 && domType <= 12 ? domType - 1 : xmlInvalidNode; }

int toDomNodeType(int facadeType) { return facadeType >= 0 && facadeType <= 11 ? facadeType + 1 : 3; }

void ptr_base::retain() { m_count.fetch_add(1, std::memory_order_relaxed); }

void ptr_base::release() {
  // The last holder sees every write the others made before they let go.
  if (m_count.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

int ptr_base::referenceCount() { return m_count.load(std::memory_order_relaxed); }

}  // namespace qorXML
