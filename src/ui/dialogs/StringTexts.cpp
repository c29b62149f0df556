/*
 * Wraps the resource loader so that callers get strings by value; formatting loads the text first
 * and bounds the result by one common limit.
 */
#include "ui/dialogs/StringTexts.h"

#include "foundation/text/ResourceInstance.h"

namespace {
constexpr size_t kTextLimit = 4096;
}

std::string StringText(UINT id) {
  std::string text;
  LoadResourceString(id, &text);
  return text;
}

std::u16string StringTextW(UINT id) {
  std::u16string text;
  LoadResourceStringW(id, &text);
  return text;
}

std::string FormattedStringText(UINT id, std::initializer_list<platform::MessageInsert> inserts) {
  std::string text;
  if (!platform::FormatMessageInserts(StringText(id).c_str(), inserts, kTextLimit, false, &text)) return {};
  return text;
}
