/*
 * Turns a loader result code into a message: two codes have their own text, the rest share a
 * general one, and the code can be appended.
 */
#include "programmers/java/JavaErrorText.h"

#include <cstdint>

#include "foundation/text/ResourceInstance.h"
#include "programmers/DeviceProgrammer.h"

namespace {

constexpr int kFileSystemFull = 13;
constexpr int kModuleIncompatible = 17;

constexpr UINT kTextFileSystemFull = 6274;
constexpr UINT kTextModuleIncompatible = 6321;
constexpr UINT kTextUnspecified = 6257;

}  // namespace

bool GetJavaErrorText(std::string* text, int code, bool withSuffix) {
  UINT id = code == kFileSystemFull        ? kTextFileSystemFull
            : code == kModuleIncompatible ? kTextModuleIncompatible
                                          : kTextUnspecified;
  bool loaded = LoadResourceString(id, text) > 0;
  // The cast shows a negative code as its 32-bit pattern: -1 becomes 0xFFFFFFFF.
  if (withSuffix) *text += FormatErrorSuffix(ErrorSuffixStyle::Java, static_cast<uint32_t>(code));
  return loaded;
}
