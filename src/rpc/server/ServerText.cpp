#include "rpc/server/ServerText.h"

#include <cstdint>

#include "foundation/encoding/ThreadCodePageText.h"
#include "foundation/text/QORString.h"
#include "foundation/text/ResourceInstance.h"

namespace {

// Long enough for every server text with its inserts (paths included).
constexpr size_t kFormattedLimit = 16384;

}  // namespace

std::string ToEngineText(const std::u16string& text) { return WideToThreadCodePage(text.c_str()); }

std::u16string ToWireText(const std::string& text) { return ThreadCodePageToWide(text.c_str()); }

bool ToItemKey(const std::u16string& id, std::string* key) {
  key->clear();
  if (id.empty()) return false;
  // Plain ASCII is the same in every code page: no round trip is needed.
  // One pass without an early exit, so that it vectorises: every unit is
  // narrowed while the test gathers what would rule the shortcut out.
  // (Locals: a store through char* could otherwise change the string.)
  const size_t length = id.size();
  const char16_t* in = id.data();
  key->resize(length);
  char* out = key->data();
  // Sixteen-bit lanes throughout: a NUL wraps below to 0xFFFF.
  uint16_t high = 0, wrapped = 0;
  for (size_t i = 0; i < length; ++i) {
    const uint16_t c = in[i];
    high |= c;
    wrapped |= static_cast<uint16_t>(c - 1);
    out[i] = static_cast<char>(c);
  }
  if (high < 0x80 && wrapped < 0x8000) return true;
  key->clear();
  qor::QORString wide(id.c_str());
  const char* narrow = wide.NarrowText();
  if (!narrow) return false;
  qor::QORString back(narrow);
  if (!back.WideText() || std::u16string(back.WideText()) != id) return false;
  *key = narrow;
  return true;
}

std::string ServerString(int id) {
  std::string text;
  if (id > 0) LoadResourceString(static_cast<UINT>(id), &text);
  return text;
}

std::string FormatServerString(int id, std::initializer_list<platform::MessageInsert> inserts) {
  std::string formatted;
  platform::FormatMessageInserts(ServerString(id).c_str(), inserts, kFormattedLimit, false, &formatted);
  return formatted;
}
