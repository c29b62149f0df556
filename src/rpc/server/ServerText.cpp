#include "rpc/server/ServerText.h"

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
