#pragma once
// QueryInterface from a table of the interfaces an object answers for.

#include <initializer_list>
#include <new>
#include <utility>

#include "platform/com/Unknown.h"

namespace platform {

// The entry whose id matches gets a reference and goes to *out; otherwise
// E_NOINTERFACE with *out null.
inline HRESULT AnswerInterface(REFIID iid, void** out, std::initializer_list<std::pair<IID, IUnknown*>> table) {
  if (!out) return win::E_POINTER;
  *out = nullptr;
  for (auto& [id, p] : table) {
    if (id == iid) {
      p->AddRef();
      *out = p;
      return win::S_OK;
    }
  }
  return win::E_NOINTERFACE;
}

// A class factory's work: a new object asked for the interface, the
// creation reference given up.
template <class T>
HRESULT CreateAndAnswer(REFIID iid, void** out) {
  T* object = new (std::nothrow) T;
  if (!object) return win::E_OUTOFMEMORY;
  HRESULT hr = object->QueryInterface(iid, out);
  object->Release();
  return hr;
}

}  // namespace platform
