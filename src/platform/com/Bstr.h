#pragma once
// System strings: UTF-16 text after a 32-bit byte length, always
// zero-terminated. A null BSTR is a valid value of its own (it reads as the
// empty text but is not the same as an allocated empty string).

#include <cstddef>

#include "platform/core/WinTypes.h"

using BSTR = WCHAR*;

namespace win {

// Copy of a zero-terminated text; null for a null text or when memory runs
// out.
BSTR SysAllocString(const WCHAR* text);
// Copy of len units (text may be null: the units are zero then).
BSTR SysAllocStringLen(const WCHAR* text, UINT len);
// Frees (wiping the text first); null is allowed.
void SysFreeString(BSTR s);
// Length in units; 0 for null.
UINT SysStringLen(BSTR s);

}  // namespace win

namespace platform {

// A system-string copy of an argument that the callee only reads during the
// call (a name to look up, an expression). Texts up to kInlineUnits units
// are kept inside the object, so the copy makes no allocation; longer ones
// get a normal system string. Either copy is wiped when the object goes.
class LocalBstr {
 public:
  static constexpr UINT kInlineUnits = 63;

  // A null text gives a null BSTR.
  explicit LocalBstr(const WCHAR* text);
  LocalBstr(const LocalBstr&) = delete;
  LocalBstr& operator=(const LocalBstr&) = delete;
  ~LocalBstr();

  BSTR get() const { return bstr_; }
  // A non-null text whose long copy could not be allocated.
  bool failed() const { return failed_; }

 private:
  // The layout of an allocated system string: byte length, then the units.
  struct Block {
    uint32_t bytes;
    WCHAR units[kInlineUnits + 1];
  };
  static_assert(offsetof(Block, units) == sizeof(uint32_t));

  Block inline_;
  BSTR bstr_ = nullptr;
  bool onHeap_ = false;
  bool failed_ = false;
};

// Makes the next `count` allocations of system strings on this thread fail,
// so that callers' out-of-memory paths can be tested.
void FailNextBstrAllocations(int count);

}  // namespace platform
