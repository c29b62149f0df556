/*
 * Offers bounded formatting, resource lookup, number output, wrapping, splitting and link
 * insertion, largely in narrow and UTF-16 pairs. Many of the pairs share a template, so a change
 * there alters both widths. Results go into a string the caller supplies or come back by value,
 * and nothing is remembered between calls. A null input text gives an empty result, while a null
 * format returns at once and leaves the output string as it was.
 */
#include "foundation/text/TextHelpers.h"

#include <algorithm>
#include <cstdarg>
#include <string_view>

#include "foundation/text/Strtoul32.h"
#include "platform/format/Printf.h"

namespace {

constexpr size_t kFormatSize = 2048;

// Formats into a bounded buffer; the output is always terminated.
int FormatBounded(std::string* out, const char* format, va_list args) {
  char buffer[kFormatSize];
  // The formatter writes no terminator when the output fills or exceeds its limit, so one unit is
  // held back and set to zero by hand. Output of 2047 characters still returns its count; anything
  // longer returns -1 and `out` keeps the first 2047.
  int count = win::_vsnprintf(buffer, kFormatSize - 1, format, args);
  buffer[kFormatSize - 1] = '\0';
  if (count >= 0) buffer[count] = '\0';
  // Copies up to the first zero, so a zero character written by the format makes the string
  // shorter than the returned count.
  out->assign(buffer);
  return count;
}

int FormatBounded(std::u16string* out, const WCHAR* format, va_list args) {
  WCHAR buffer[kFormatSize];
  int count = win::_vsnwprintf(buffer, kFormatSize - 1, format, args);
  buffer[kFormatSize - 1] = u'\0';
  if (count >= 0) buffer[count] = u'\0';
  out->assign(buffer);
  return count;
}

// Breaks lines only after whole words, once the letters on a line, spaces not counted, reach
// width; a line can therefore be longer than width. With width 5, "aa bbb cc" counts 2, then 5
// letters and becomes "aa bbb ", a newline and "cc". Text shorter than width is returned
// unchanged.
template <typename String>
String Wrap(std::basic_string_view<typename String::value_type> text, size_t width) {
  using Char = typename String::value_type;
  if (text.size() < width) return String(text);
  String result;
  size_t pos = 0;
  const size_t n = text.size();
  // The zero terminates the set for find_first_of and is not itself a break.
  const Char breaks[] = {Char(' '), Char('\n'), Char(0)};
  while (pos < n) {
    while (pos < n && text[pos] == Char('\n')) {
      result.push_back(Char('\n'));
      ++pos;
    }
    while (pos < n && text[pos] == Char(' ')) ++pos;
    if (pos >= n) break;
    size_t letters = 0;
    for (;;) {
      size_t next = text.find_first_of(breaks, pos);
      if (next == std::basic_string_view<Char>::npos) {
        result.append(text.substr(pos));
        pos = n;
        break;
      }
      result.append(text.substr(pos, next - pos));
      letters += next - pos;
      pos = next + 1;
      // The newline is not copied here; the line after the loop writes it if text remains.
      if (text[next] == Char('\n')) break;
      result.push_back(Char(' '));
      if (letters >= width) break;
    }
    if (pos < n) result.push_back(Char('\n'));
  }
  return result;
}

// Calls add for each element. A run of separators counts as one and a trailing run adds nothing,
// but a leading one gives an empty first element: with "," the text ",a,,b," yields "", "a" and
// "b". With null or empty separators the whole text is one element.
template <typename Char, typename Add>
void Split(const Char* separators, const Char* text, Add add) {
  if (!text || !*text) return;
  std::basic_string_view<Char> all(text);
  std::basic_string_view<Char> seps = separators ? std::basic_string_view<Char>(separators)
                                                 : std::basic_string_view<Char>();
  size_t pos = 0;
  for (;;) {
    size_t sep = all.find_first_of(seps, pos);
    if (sep == std::basic_string_view<Char>::npos || seps.empty()) {
      add(all.substr(pos));
      break;
    }
    add(all.substr(pos, sep - pos));
    pos = all.find_first_not_of(seps, sep);
    if (pos == std::basic_string_view<Char>::npos) break;
  }
}

// The element is a view into a longer text, so it is copied to give Strtoul32 a terminator to stop
// at. An element without digits reads as 0.
uint32_t ReadNumber(std::string_view element, int base) {
  std::string copy(element);
  return Strtoul32(copy.c_str(), nullptr, base);
}

// Values up to 0x1FFFFFFF (536870911) come out in decimal, never prefixed; larger ones come out in
// hexadecimal. 536870912 thus becomes "20000000", or "0x20000000" with the prefix.
template <typename String>
String NumberText(uint32_t value, bool prefix) {
  String text;
  if (value <= 0x1FFFFFFF) {
    std::string digits = std::to_string(value);
    return String(digits.begin(), digits.end());
  }
  static const char kDigits[] = "0123456789ABCDEF";
  // Eight digits hold any 32-bit value. They are stored lowest first and read back in reverse.
  char hex[8];
  int length = 0;
  do {
    hex[length++] = kDigits[value & 0xF];
    value >>= 4;
  } while (value);
  if (prefix) {
    text.push_back('0');
    text.push_back('x');
  }
  while (length) text.push_back(static_cast<typename String::value_type>(hex[--length]));
  return text;
}

}  // namespace

int FormatText(std::string* out, const char* format, ...) {
  if (!format) return 0;
  va_list args;
  va_start(args, format);
  int count = FormatBounded(out, format, args);
  va_end(args);
  return count;
}

int FormatTextW(std::u16string* out, const WCHAR* format, ...) {
  if (!format) return 0;
  va_list args;
  va_start(args, format);
  int count = FormatBounded(out, format, args);
  va_end(args);
  return count;
}

const char* FormatTextStr(std::string* out, const char* format, ...) {
  if (!format) return nullptr;
  va_list args;
  va_start(args, format);
  FormatBounded(out, format, args);
  va_end(args);
  // The pointer belongs to `out` and holds only until that string changes or is destroyed.
  return out->c_str();
}

const WCHAR* FormatTextStrW(std::u16string* out, const WCHAR* format, ...) {
  if (!format) return nullptr;
  va_list args;
  va_start(args, format);
  FormatBounded(out, format, args);
  va_end(args);
  return out->c_str();
}

size_t LoadResourceString(HMODULE module, UINT id, std::string* out) {
  out->clear();
  char buffer[kFormatSize];
  // The size includes the terminator, which limits a text to 2047 characters.
  int length = win::LoadStringA(module, id, buffer, static_cast<int>(kFormatSize));
  if (length > 0) out->assign(buffer, static_cast<size_t>(length));
  return out->size();
}

size_t LoadResourceStringW(HMODULE module, UINT id, std::u16string* out) {
  out->clear();
  WCHAR buffer[kFormatSize];
  int length = win::LoadStringW(module, id, buffer, static_cast<int>(kFormatSize));
  if (length > 0) out->assign(buffer, static_cast<size_t>(length));
  return out->size();
}

std::string NumberToText(uint32_t value, bool prefix) { return NumberText<std::string>(value, prefix); }

std::u16string NumberToTextW(uint32_t value, bool prefix) {
  return NumberText<std::u16string>(value, prefix);
}

void ReplaceChar(const char* text, std::string* out, char from, char to) {
  // Emptied before the text is read, so `text` must not point into `out`.
  out->clear();
  for (const char* p = text; p && *p; ++p) out->push_back(*p == from ? to : *p);
}

void StringFromCounted(const char* buffer, size_t count, std::string* out) {
  out->clear();
  if (!buffer) return;
  // Stops at count or at the first zero, whichever comes first, so a full buffer needs no
  // terminator.
  for (size_t i = 0; i < count && buffer[i]; ++i) out->push_back(buffer[i]);
}

void WStringFromCounted(const WCHAR* buffer, size_t count, std::u16string* out) {
  out->clear();
  if (!buffer) return;
  for (size_t i = 0; i < count && buffer[i]; ++i) out->push_back(buffer[i]);
}

std::string WrapText(const char* text, size_t width) {
  // A string view cannot be built from a null pointer, hence the test before Wrap.
  if (!text) return std::string();
  return Wrap<std::string>(text, width);
}

std::u16string WrapTextW(const WCHAR* text, size_t width) {
  if (!text) return std::u16string();
  return Wrap<std::u16string>(text, width);
}

bool IsUrlSafeChar(WCHAR c) {
  if ((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')) return true;
  return std::u16string_view(u"$-_.+!*'():/").find(c) != std::u16string_view::npos;
}

void LinkifyUrls(std::u16string* text) {
  static const std::u16string_view kStarts[] = {u"http://", u"https://", u"www."};
  static const std::u16string_view kMarker = u"href=\\\"";  // href=\" as escaped in stored HTML
  static const std::u16string_view kAttribute = u"href=\"";  // href=" of a plain link
  static const std::u16string_view kOpening = u"<a style=\"color:black;\" target=\"_blank\" href=\"";
  size_t pos = 0;
  for (;;) {
    size_t start = std::u16string::npos;
    for (std::u16string_view prefix : kStarts) start = std::min(start, text->find(prefix, pos));
    if (start == std::u16string::npos) return;

    std::u16string_view before(text->data(), start);
    bool inLink = (before.size() >= kMarker.size() && before.substr(before.size() - kMarker.size()) == kMarker) ||
                  (before.size() >= kAttribute.size() &&
                   before.substr(before.size() - kAttribute.size()) == kAttribute);
    if (inLink) {
      // The address is already the target of a link, so the scan resumes after its closing tag,
      // which also passes over an address shown as the link's text. Without a closing tag the rest
      // stays unchanged.
      size_t close = text->find(u"</a>", start);
      if (close == std::u16string::npos) return;
      pos = close + 4;
      continue;
    }

    size_t end = start;
    while (end < text->size() && IsUrlSafeChar((*text)[end])) ++end;
    if (end > start && (*text)[end - 1] == u'.') --end;  // the full stop ends a sentence
    std::u16string address = text->substr(start, end - start);
    bool hasScheme = address.rfind(u"http://", 0) == 0 || address.rfind(u"https://", 0) == 0;

    std::u16string anchor(kOpening);
    if (!hasScheme) anchor += u"http://";
    anchor += address;
    anchor += u"\">";
    anchor += address;
    anchor += u"</a>";
    text->replace(start, end - start, anchor);
    // Resuming after the anchor matters: it contains the address twice, and scanning it again
    // would nest links.
    pos = start + anchor.size();
  }
}

// Equal numbers merge, so the returned size can be below the number of elements: "1,1,2" gives 2.
size_t SplitToNumberSet(const char* separators, const char* text, int base, std::set<uint32_t>* out) {
  out->clear();
  Split<char>(separators, text, [&](std::string_view e) { out->insert(ReadNumber(e, base)); });
  return out->size();
}

size_t SplitToStringSet(const char* separators, const char* text, std::set<std::string>* out) {
  out->clear();
  Split<char>(separators, text, [&](std::string_view e) { out->emplace(e); });
  return out->size();
}

// Unlike the set form, this keeps duplicates and the order of the text.
size_t SplitToNumberList(const char* separators, const char* text, int base, std::vector<uint32_t>* out) {
  out->clear();
  Split<char>(separators, text, [&](std::string_view e) { out->push_back(ReadNumber(e, base)); });
  return out->size();
}

size_t SplitToStringList(const char* separators, const char* text, std::vector<std::string>* out) {
  out->clear();
  Split<char>(separators, text, [&](std::string_view e) { out->emplace_back(e); });
  return out->size();
}

size_t SplitToWStringList(const WCHAR* separators, const WCHAR* text, std::vector<std::u16string>* out) {
  out->clear();
  Split<WCHAR>(separators, text, [&](std::u16string_view e) { out->emplace_back(e); });
  return out->size();
}
