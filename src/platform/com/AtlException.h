#pragma once
// The exception that carries a failing HRESULT out of code written against
// the ATL helpers (for example when a system string cannot be allocated).

#include "platform/com/ComTypes.h"

namespace ATL {

class CAtlException {
 public:
  explicit CAtlException(HRESULT hr) : m_hr(hr) {}
  operator HRESULT() const { return m_hr; }

  HRESULT m_hr;
};

}  // namespace ATL
