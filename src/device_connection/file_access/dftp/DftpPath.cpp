/*
 * Turns device paths into their wire form and back, tests them, and takes them apart. Encoding
 * trims, converts to UTF-8 and then escapes bytes; decoding runs the other way, so escapes may
 * split a character but must add up to valid UTF-8. Splitting and taking the last component share
 * one slash search that passes over a trailing slash. The functions keep no state.
 */
#include "device_connection/file_access/dftp/DftpPath.h"

#include <cstdint>

#include "foundation/encoding/UtfConverters.h"

namespace {

bool IsKeptByte(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    // The percent sign and the blank are not in the list and are therefore escaped; both slashes
    // stay as they are.
    case '-': case '_': case '.': case '!': case '~': case '*':
    case '\'': case '(': case ')': case '\\': case '/':
      return true;
    default:
      return false;
  }
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Every surrogate in a pair.
bool IsValidUtf16(std::u16string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      // A high surrogate needs a low one right after it, which is then skipped; a low one met on
      // its own fails below.
      if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
  }
  return true;
}

bool ToUtf8(std::u16string_view text, std::string* out) {
  if (!IsValidUtf16(text)) return false;
  // Three bytes per unit are enough: a single unit takes at most 3, a surrogate pair 4 for its two
  // units. The converter advances target, and the surplus is cut off afterwards.
  out->assign(text.size() * 3, '\0');
  const WCHAR* source = text.data();
  auto* target = reinterpret_cast<uint8_t*>(out->data());
  uint8_t* const start = target;
  if (Utf16ToUtf8(source, text.data() + text.size(), target, start + out->size(), kStrictConversion) !=
      kConversionOk)
    return false;
  out->resize(static_cast<size_t>(target - start));
  return true;
}

bool FromUtf8(std::string_view bytes, std::u16string* out) {
  // One unit per byte is enough, since even a four-byte sequence gives only two units.
  out->assign(bytes.size(), u'\0');
  const auto* source = reinterpret_cast<const uint8_t*>(bytes.data());
  WCHAR* target = out->data();
  WCHAR* const start = target;
  if (Utf8ToUtf16(source, source + bytes.size(), target, start + out->size(), kStrictConversion) != kConversionOk)
    return false;
  out->resize(static_cast<size_t>(target - start));
  return true;
}

// Position of the last "/" that is not the final character, or npos.
size_t LastInnerSlash(std::u16string_view path) {
  // Below two characters size() - 2 would wrap. In "/a/b/" the search starts at index 3 and finds
  // the slash at 2.
  if (path.size() < 2) return std::u16string_view::npos;
  return path.find_last_of(u'/', path.size() - 2);
}

std::u16string WithoutSlashes(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (char16_t c : text)
    if (c != u'/') out += c;
  return out;
}

}  // namespace

std::u16string trim_device_path(std::u16string_view path) {
  size_t first = path.find_first_not_of(u' ');
  if (first == std::u16string_view::npos) return {};
  size_t last = path.find_last_not_of(u' ');
  return std::u16string(path.substr(first, last - first + 1));
}

std::string encode_dftp_path(std::u16string_view path) {
  std::u16string trimmed = trim_device_path(path);
  if (trimmed.empty()) return "/";
  std::string utf8;
  if (!ToUtf8(trimmed, &utf8)) return "invalid";
  // Added after trimming, so "a b" becomes "/a%20b".
  if (utf8.front() != '/') utf8.insert(utf8.begin(), '/');
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(utf8.size() * 3);
  for (char ch : utf8) {
    auto c = static_cast<unsigned char>(ch);
    if (IsKeptByte(c)) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

std::u16string decode_dftp_path(std::string_view text) {
  size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  // Only literal blanks are trimmed, as this happens before the escapes are resolved; a "%20" at
  // either end stays a blank in the path.
  text = text.substr(first, text.find_last_not_of(' ') - first + 1);
  std::string bytes;
  bytes.reserve(text.size());
  bool escaping = false;
  int digits = 0;
  int value = 0;
  for (char c : text) {
    // "%4%41" gives "A", because the second "%" discards the lone 4. "%4g" gives "g", and a final
    // "%4" gives nothing.
    if (c == '%') {
      escaping = true;
      digits = 0;
      value = 0;
      continue;
    }
    if (escaping) {
      int v = HexValue(c);
      if (v >= 0) {
        value = value * 16 + v;
        if (++digits == 2) {
          bytes += static_cast<char>(value);
          escaping = false;
        }
        continue;
      }
      escaping = false;
    }
    bytes += c;
  }
  std::u16string out;
  if (!FromUtf8(bytes, &out)) return {};
  return out;
}

bool is_valid_device_file_name(std::u16string_view path) {
  std::u16string trimmed = trim_device_path(path);
  if (trimmed.empty()) return false;
  // "/" is not among these characters, so whole paths pass as well as single names.
  return trimmed.find_first_of(u"<>:\"\\|*?") == std::u16string::npos;
}

bool is_valid_raw_root(std::u16string_view root) {
  if (!is_valid_device_file_name(root)) return false;
  // Runs over the untrimmed text: the test above ignores blanks at the ends, this one refuses
  // them.
  for (char16_t c : root)
    if (c <= u' ' || c == 0x7F) return false;
  return true;
}

std::u16string device_path_root(std::u16string_view path) {
  if (path.empty()) return {};
  // Both "/a/b" and "a/b" give "/a"; "/" stays "/".
  size_t start = path.front() == u'/' ? 1 : 0;
  size_t end = path.find(u'/', start);
  return u"/" + std::u16string(path.substr(start, end == std::u16string_view::npos ? end : end - start));
}

std::u16string join_device_path(std::u16string_view directory, std::u16string_view name) {
  if (directory.empty()) return std::u16string(name);
  if (name.empty()) return std::u16string(directory);
  // At most one slash goes from each side, so "/" and "x" give "/x", while "a//" and "b" give
  // "a//b".
  if (directory.back() == u'/') directory.remove_suffix(1);
  if (name.front() == u'/') name.remove_prefix(1);
  std::u16string out(directory);
  out += u'/';
  out += name;
  return out;
}

// "/a/b/" gives "/a" and "b"; "/b" gives an empty directory and "b".
void split_device_path(std::u16string_view path, std::u16string* directory, std::u16string* name) {
  directory->clear();
  name->clear();
  size_t slash = LastInnerSlash(path);
  if (slash == std::u16string_view::npos) return;
  *name = WithoutSlashes(path.substr(slash + 1));
  *directory = trim_device_path(path.substr(0, slash));
}

std::u16string last_device_path_component(std::u16string_view path) {
  // "/" and "a" come back unchanged, whereas the longer "ab", having no slash, gives an empty
  // result.
  if (path.size() < 2) return std::u16string(path);
  size_t slash = LastInnerSlash(path);
  if (slash == std::u16string_view::npos) return {};
  return WithoutSlashes(path.substr(slash + 1));
}

// The Latin-1 capitals 0xC0 to 0xDE lie 32 below their small letters, as in ASCII. 0xD7 is the
// multiplication sign and would turn into the division sign 0xF7, so it is left out. Letters
// beyond Latin-1 keep their case.
std::u16string lower_device_path(std::u16string_view path) {
  std::u16string out(path);
  for (char16_t& c : out)
    if ((c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) c = static_cast<char16_t>(c + 32);
  return out;
}
