/*
 * Allocates, measures and frees length-prefixed strings, and builds the short-lived LocalBstr
 * copies in the same layout. A BSTR points just past its length, so it must be released through
 * SysFreeString, which steps back to the start of the block.
 */
#include "platform/com/Bstr.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <string.h>

#include "platform/core/WideTextLength.h"

namespace {

thread_local int t_failAllocations = 0;

// The allocation starts with the byte length, followed by the text.
uint32_t* Header(BSTR s) { return reinterpret_cast<uint32_t*>(s) - 1; }

}  // namespace

namespace win {

BSTR SysAllocStringLen(const WCHAR* text, UINT len) {
  if (t_failAllocations > 0) {
    --t_failAllocations;
    return nullptr;
  }
  // Keeps the whole block size within 32 bits, so len * 2 below cannot wrap in the header.
  if (len > (std::numeric_limits<uint32_t>::max() - sizeof(uint32_t) - 2) / 2) return nullptr;
  // Three units take 4 + 6 + 2 = 12 bytes, while the header records 6, without the terminator.
  size_t bytes = sizeof(uint32_t) + size_t{len} * 2 + 2;
  auto* block = static_cast<uint32_t*>(std::malloc(bytes));
  if (!block) return nullptr;
  block[0] = len * 2;
  BSTR s = reinterpret_cast<BSTR>(block + 1);
  if (text)
    std::memcpy(s, text, size_t{len} * 2);
  else
    std::memset(s, 0, size_t{len} * 2);
  s[len] = 0;
  return s;
}

BSTR SysAllocString(const WCHAR* text) {
  if (!text) return nullptr;
  size_t len = platform::WideTextLength(text);
  if (len > std::numeric_limits<UINT>::max()) return nullptr;
  return SysAllocStringLen(text, static_cast<UINT>(len));
}

void SysFreeString(BSTR s) {
  if (!s) return;
  uint32_t* block = Header(s);
  // The length is read before the wipe clears it along with the text.
  explicit_bzero(block, sizeof(uint32_t) + block[0] + 2);
  std::free(block);
}

UINT SysStringLen(BSTR s) { return s ? *Header(s) / 2 : 0; }

}  // namespace win

namespace platform {

LocalBstr::LocalBstr(const WCHAR* text) {
  if (!text) return;
  // Copies and measures in one pass, the terminator included.
  UINT len = 0;
  while (len <= kInlineUnits && (inline_.units[len] = text[len]) != 0) ++len;
  // A text of 63 units stops at its terminator with len 63; a longer one leaves len at 64.
  if (len <= kInlineUnits) {
    inline_.bytes = len * sizeof(WCHAR);
    // Points into this object, so a copied LocalBstr would refer to the other one's buffer.
    bstr_ = inline_.units;
    return;
  }
  explicit_bzero(&inline_, sizeof inline_);  // it held the start of the text
  onHeap_ = true;
  size_t full = WideTextLength(text);
  bstr_ = full > UINT32_MAX ? nullptr : win::SysAllocStringLen(text, static_cast<UINT>(full));
  failed_ = bstr_ == nullptr;
}

LocalBstr::~LocalBstr() {
  if (onHeap_)
    win::SysFreeString(bstr_);
  else if (bstr_)
    explicit_bzero(&inline_, sizeof(uint32_t) + inline_.bytes + sizeof(WCHAR));
}

void FailNextBstrAllocations(int count) { t_failAllocations = count; }

}  // namespace platform
