#include "foundation/text/NarrowToWide.h"

#include <algorithm>
#include <cstring>

#include "foundation/encoding/Cp1252Codec.h"
#include "foundation/system/ScopedNewHandler.h"
#include "foundation/text/TextBuffers.h"
#include "platform/codepage/CodePage.h"
#include "platform/core/Wipe.h"

namespace {

// Lives in this unit so that every program using the converters has it.
ScopedNewHandler g_newHandler;

constexpr size_t kMaxCount = 0x3FFFFFFF;
constexpr size_t kStackLimit = 1024;

WCHAR* ExactCopy(const WCHAR* text, size_t units) {
  WCHAR* copy = AllocateWideText(units);
  std::memcpy(copy, text, units * sizeof(WCHAR));
  return copy;
}

bool IsAscii(const char* text, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (static_cast<unsigned char>(text[i]) >= 0x80) return false;
  return true;
}

// Code pages whose own decoders here give every ASCII byte as its unit.
bool ReadsAsciiAsItIs(UINT codePage) { return codePage == 1252 || codePage == win::CP_UTF8; }

WCHAR* EmptyWideText() {
  WCHAR* text = AllocateWideText(1);
  text[0] = 0;
  return text;
}

}  // namespace

NarrowToWide::NarrowToWide(const char* text, bool cp1252, WCHAR** out) {
  if (out != nullptr) {
    *out = nullptr;
  }
  if (text == nullptr) {
    return;
  }
  const size_t count = std::strlen(text) + 1;  // the terminator is converted too
  if (count > kMaxCount) {
    return;
  }
  if (IsAscii(text, count) && (cp1252 || ReadsAsciiAsItIs(platform::ResolveCodePage(win::CP_THREAD_ACP)))) {
    // Most texts are ASCII, which these code pages read unit for byte.
    WCHAR* buffer = AllocateWideText(count);
    for (size_t i = 0; i < count; ++i) buffer[i] = static_cast<unsigned char>(text[i]);
    if (out != nullptr) {
      *out = buffer;
    } else {
      buffer_ = buffer;
      capacity_ = count;
      owned_ = true;
    }
    return;
  }
  if (out != nullptr && count < kStackLimit) {
    WCHAR stack[kStackLimit];
    int units = 0;
    if (cp1252) {
      Cp1252StringToWide(text, int(count), stack, int(count));
      units = int(WideLength(stack)) + 1;
    } else {
      units = win::MultiByteToWideChar(win::CP_THREAD_ACP, 0, text, -1, stack,
                                       int(kStackLimit));
    }
    *out = units > 0 ? ExactCopy(stack, size_t(units)) : EmptyWideText();
    platform::WipeBytes(stack, sizeof stack);
    return;
  }

  // No code page gives more UTF-16 units than it has bytes.
  const size_t capacity = count;
  WCHAR* buffer = AllocateWideText(capacity);
  bool ok;
  if (cp1252) {
    const auto* source = reinterpret_cast<const BYTE*>(text);
    WCHAR* target = buffer;
    ok = Cp1252ToUtf16(source, source + count, target, buffer + capacity) ==
         kConversionOk;
  } else {
    ok = win::MultiByteToWideChar(win::CP_THREAD_ACP, 0, text, -1, buffer,
                                  int(capacity)) != 0;
  }
  if (!ok) {
    FreeWideText(buffer, capacity);
    return;
  }
  // Zero the unused tail, so whoever frees the text by its terminator wipes
  // the whole block.
  const size_t used = WideLength(buffer) + 1;
  std::fill(buffer + used, buffer + capacity, WCHAR(0));
  if (out != nullptr) {
    *out = buffer;
  } else {
    buffer_ = buffer;
    capacity_ = capacity;
    owned_ = true;
  }
}

NarrowToWide::~NarrowToWide() {
  if (owned_ && buffer_ != nullptr) {
    FreeWideText(buffer_, capacity_);
  }
}
