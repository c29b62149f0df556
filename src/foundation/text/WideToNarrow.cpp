/*
 * Converts a zero-terminated UTF-16 text once, in the constructor, and hands the narrow copy
 * either to the caller or to the holder, whose destructor frees it. Short texts for a caller are
 * converted on the stack and copied at their exact size; longer ones, and those the holder keeps,
 * go to a heap buffer. The stack way falls through to the heap way only when the code page needs
 * more room than the stack offers.
 */
#include "foundation/text/WideToNarrow.h"

#include <algorithm>
#include <cstring>

#include "foundation/encoding/Cp1252Codec.h"
#include "foundation/text/TextBuffers.h"
#include "platform/codepage/CodePage.h"
#include "platform/core/Wipe.h"

namespace {

constexpr size_t kMaxCount = 0x3FFFFFFF;
constexpr size_t kStackLimit = 1024;

char* ExactCopy(const char* text, size_t bytes) {
  char* copy = AllocateNarrowText(bytes);
  std::memcpy(copy, text, bytes);
  return copy;
}

char* EmptyNarrowText() {
  char* text = AllocateNarrowText(1);
  text[0] = 0;
  return text;
}

}  // namespace

WideToNarrow::WideToNarrow(const WCHAR* text, bool cp1252, char** out) {
  if (out != nullptr) {
    *out = nullptr;
  }
  if (text == nullptr) {
    return;
  }
  const size_t count = WideLength(text) + 1;
  if (count > kMaxCount) {
    return;
  }
  // At most 1023 units, closing zero included, get in here; at three bytes each that is 3069,
  // which fits the 3072 of the stack buffer.
  if (out != nullptr && count < kStackLimit) {
    // A UTF-16 unit takes at most three bytes in UTF-8, which is the usual
    // ANSI code page here; longer results go the heap way below.
    char stack[3 * kStackLimit];
    int bytes = 0;
    if (cp1252) {
      WideStringToCp1252(text, int(count), stack, int(count));
      bytes = int(std::strlen(stack)) + 1;
    } else {
      bytes = win::WideCharToMultiByte(win::CP_THREAD_ACP, 0, text, -1, stack,
                                       int(sizeof stack), nullptr, nullptr);
    }
    if (bytes > 0) {
      *out = ExactCopy(stack, size_t(bytes));
      platform::WipeBytes(stack, sizeof stack);
      return;
    }
    platform::WipeBytes(stack, sizeof stack);
    // A failed conversion gives this caller an empty text instead of null; only a lack of room
    // leads on to the heap way.
    if (cp1252 || win::GetLastError() != win::ERROR_INSUFFICIENT_BUFFER) {
      *out = EmptyNarrowText();
      return;
    }
  }

  size_t capacity = count;
  if (!cp1252) {
    const int needed = win::WideCharToMultiByte(win::CP_THREAD_ACP, 0, text, -1,
                                                nullptr, 0, nullptr, nullptr);
    if (needed <= 0) {
      return;
    }
    capacity = size_t(needed) + 1;
  }
  char* buffer = AllocateNarrowText(capacity);
  bool ok;
  if (cp1252) {
    const WCHAR* source = text;
    auto* target = reinterpret_cast<BYTE*>(buffer);
    const ConversionResult result =
        Utf16ToCp1252(source, text + count, target,
                      reinterpret_cast<BYTE*>(buffer) + capacity, BYTE('?'));
    ok = result == kConversionOk || result == kDefaultUsed;
  } else {
    ok = win::WideCharToMultiByte(win::CP_THREAD_ACP, 0, text, -1, buffer,
                                  int(capacity), nullptr, nullptr) != 0;
  }
  if (!ok) {
    FreeNarrowText(buffer, capacity);
    return;
  }
  const size_t used = std::strlen(buffer) + 1;
  // The capacity is an upper bound (the code page way asks for one byte more than needed), so the
  // bytes behind the text are zeroed too.
  std::fill(buffer + used, buffer + capacity, '\0');
  if (out != nullptr) {
    *out = buffer;
  } else {
    buffer_ = buffer;
    capacity_ = capacity;
    owned_ = true;
  }
}

WideToNarrow::~WideToNarrow() {
  if (owned_ && buffer_ != nullptr) {
    FreeNarrowText(buffer_, capacity_);
  }
}
