/*
 * Turns lines of id, tab and escaped UTF-8 into a map from id to UTF-16 text. A data line is split
 * at its first tab, its id is checked, its escapes are undone into raw bytes, and those bytes are
 * then converted strictly. One parser serves the strict and the tolerant entry point, and the
 * single-text decoder reuses the last two stages. Faults travel as strings, where an empty one
 * means success.
 */
#include "foundation/text/StringTableText.h"

#include <cstdint>
#include <vector>

#include "foundation/encoding/UtfConverters.h"
#include "foundation/text/HexText.h"

namespace {

// The escapes of one text into raw UTF-8 bytes; empty `fault` on success.
std::string Unescape(std::string_view text, std::string* fault) {
  std::string bytes;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c != '\\') {
      bytes.push_back(c);
      continue;
    }
    if (++i == text.size()) {
      *fault = "a backslash ends the text";
      return {};
    }
    switch (text[i]) {
      case 'n': bytes.push_back('\n'); break;
      case 'r': bytes.push_back('\r'); break;
      case 't': bytes.push_back('\t'); break;
      case '\\': bytes.push_back('\\'); break;
      case '"': bytes.push_back('"'); break;
      case '\'': bytes.push_back('\''); break;
      case 'x': {
        uint8_t byte = 0;
        // An escape gives one raw byte, not a character: \xC3\xA9 becomes two bytes that ToUtf16
        // later joins into one unit. Near the end of the text substr returns fewer than two
        // characters instead of throwing, because i + 1 is at most text.size().
        if (!HexToBytes(&byte, 1, std::string(text.substr(i + 1, 2))) || byte == 0) {
          *fault = "\\x needs two hexadecimal digits, not 00";
          return {};
        }
        bytes.push_back(static_cast<char>(byte));
        i += 2;
        break;
      }
      default:
        *fault = std::string("unknown escape \\") + text[i];
        return {};
    }
  }
  return bytes;
}

bool ToUtf16(const std::string& bytes, std::u16string* out) {
  out->assign(bytes.size(), u'\0');  // UTF-16 never needs more units than UTF-8 bytes
  const auto* source = reinterpret_cast<const uint8_t*>(bytes.data());
  WCHAR* target = out->data();
  // The converter moves target past the last unit it wrote, which is how the resize below knows
  // the real length.
  if (Utf8ToUtf16(source, source + bytes.size(), target, target + out->size(), kStrictConversion) !=
      kConversionOk)
    return false;
  out->resize(static_cast<size_t>(target - out->data()));
  return true;
}

// Strict: the first bad line empties the table and ends the parse. Else a
// bad line is left out and described in `skipped`.
bool Parse(std::string_view text, std::map<UINT, std::u16string>* table, bool strict, std::string* error,
           std::vector<std::string>* skipped) {
  table->clear();
  size_t lineNumber = 0;
  // Only records the fault; the caller must still return or continue after it, depending on
  // strict.
  auto fail = [&](const std::string& fault) -> void {
    std::string where = "line " + std::to_string(lineNumber) + ": " + fault;
    if (strict) {
      table->clear();
      if (error) *error = where;
    } else if (skipped) {
      skipped->push_back(where);
    }
  };
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    // For a last line without a newline this lands one past the size, which ends the loop.
    start = end + 1;
    ++lineNumber;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;

    size_t tab = line.find('\t');
    if (tab == std::string_view::npos) {
      fail("no tab after the id");
      if (strict) return false;
      continue;
    }
    std::string_view digits = line.substr(0, tab);
    uint32_t id = 0;
    // Five digits at most keep the sum below at 99999 or less, so it cannot wrap round before the
    // range check.
    if (digits.empty() || digits.size() > 5) {
      fail("the id must be 1 to 5 decimal digits");
      if (strict) return false;
      continue;
    }
    bool decimal = true;
    for (char d : digits) {
      // The loop runs on after a non-digit, but the id it then produces is thrown away by the
      // check that follows.
      decimal = decimal && d >= '0' && d <= '9';
      id = id * 10 + static_cast<uint32_t>(d - '0');
    }
    if (!decimal) {
      fail("the id must be 1 to 5 decimal digits");
      if (strict) return false;
      continue;
    }
    if (id == 0 || id > 0xFFFF) {
      fail("the id must lie in 1-65535");
      if (strict) return false;
      continue;
    }
    // When bad lines are skipped, the first text for an id is the one that stays.
    if (table->count(id)) {
      fail("id " + std::to_string(id) + " appears twice");
      if (strict) return false;
      continue;
    }

    std::string fault;
    // Further tabs belong to the text, and nothing after the tab is a valid empty text.
    std::string bytes = Unescape(line.substr(tab + 1), &fault);
    if (!fault.empty()) {
      fail(fault);
      if (strict) return false;
      continue;
    }
    std::u16string wide;
    if (!ToUtf16(bytes, &wide)) {
      fail("the text is not UTF-8");
      if (strict) return false;
      continue;
    }
    (*table)[id] = std::move(wide);
  }
  // In strict mode this point is reached only without a bad line, so an error left from an earlier
  // call is cleared.
  if (error) error->clear();
  return true;
}

}  // namespace

bool ParseStringTableText(std::string_view text, std::map<UINT, std::u16string>* table, std::string* error) {
  return Parse(text, table, true, error, nullptr);
}

void ParseStringTableTextSkippingFaults(std::string_view text, std::map<UINT, std::u16string>* table,
                                        std::vector<std::string>* skipped) {
  Parse(text, table, false, nullptr, skipped);
}

bool DecodeStringTableText(std::string_view text, std::u16string* out, std::string* fault) {
  std::string problem;
  std::string bytes = Unescape(text, &problem);
  if (problem.empty() && !ToUtf16(bytes, out)) problem = "the text is not UTF-8";
  if (fault) *fault = problem;
  // A failed conversion leaves `out` at its provisional size, filled with zero units or partial
  // text, so it is emptied here.
  if (!problem.empty()) out->clear();
  return problem.empty();
}
