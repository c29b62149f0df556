/*
 * Answers the GetPrivateProfile calls from INI files. Every lookup that reaches Read loads and
 * parses the file again through Load, so nothing is cached and a change on disk shows in the next
 * call. Matching and cutting out values happen in UTF-16; the narrow entry points widen their
 * arguments on the way in, and the string one converts its result back. Read yields the text and
 * whether it is a list, and Emit then adds the terminators in the caller's buffer.
 */
#include "platform/profile/Profile.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/codepage/CodePage.h"
#include "platform/filesystem/PathMapping.h"

namespace win {

namespace {

// A line without "=" is kept as a key with an empty value, so it still appears in key lists.
struct Entry {
  std::u16string key, value;
};
// Sections stay in file order and repeated names are not merged here; Read walks all those that
// match.
struct Section {
  std::u16string name;
  std::vector<Entry> entries;
};

// Converts in two passes, first for the length and then into a string of that size. The byte count
// is explicit, so no terminator is counted. A failed conversion gives an empty string.
std::u16string Widen(const char* text, int bytes, UINT codePage) {
  if (!text || bytes == 0) return std::u16string();
  int units = MultiByteToWideChar(codePage, 0, text, bytes, nullptr, 0);
  std::u16string out(static_cast<size_t>(units > 0 ? units : 0), u'\0');
  if (units > 0) MultiByteToWideChar(codePage, 0, text, bytes, out.data(), units);
  return out;
}

std::u16string Widen(const char* text) {
  return text ? Widen(text, static_cast<int>(std::strlen(text)), CP_ACP) : std::u16string();
}

std::string Narrow(const std::u16string& text, UINT codePage) {
  if (text.empty()) return std::string();
  int bytes = WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                  0, nullptr, nullptr);
  std::string out(static_cast<size_t>(bytes > 0 ? bytes : 0), '\0');
  if (bytes > 0)
    WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), out.data(), bytes,
                        nullptr, nullptr);
  return out;
}

// Keeps null apart from empty text: a null section or key asks for a list of names, while an empty
// one is a name to look up.
std::optional<std::u16string> Optional(const WCHAR* text) {
  if (!text) return std::nullopt;
  return std::u16string(text);
}

std::optional<std::u16string> Optional(const char* text) {
  if (!text) return std::nullopt;
  return Widen(text);
}

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r'; }

std::u16string Trim(std::u16string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return std::u16string(text);
}

// Folds ASCII letters only, so names that differ in the case of an accented letter do not match.
char16_t Lower(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }

bool SameName(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

// No value means that the file could not be opened, with the last error set; an empty file gives
// an empty list of sections instead.
std::optional<std::vector<Section>> Load(const std::string& fileName) {
  std::ifstream in;
  if (!fileName.empty()) in.open(platform::ResolvePath(fileName), std::ios::binary);
  if (fileName.empty() || !in) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return std::nullopt;
  }
  std::ostringstream raw;
  raw << in.rdbuf();
  std::string bytes = raw.str();
  std::u16string text;
  // The mark FF FE means UTF-16 little-endian, copied unit by unit without conversion. An odd last
  // byte is dropped: 7 bytes give (7 - 2) / 2 = 2 units. A UTF-8 mark selects UTF-8, and anything
  // else is read in the ANSI code page.
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    text.resize((bytes.size() - 2) / 2);
    std::memcpy(text.data(), bytes.data() + 2, text.size() * 2);
  } else if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    text = Widen(bytes.data() + 3, static_cast<int>(bytes.size() - 3), CP_UTF8);
  } else {
    text = Widen(bytes.data(), static_cast<int>(bytes.size()), CP_ACP);
  }

  std::vector<Section> sections;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find(u'\n', pos);
    if (end == std::u16string::npos) end = text.size();
    // Lines are split at the line feed alone; Trim removes the carriage return of a CRLF ending
    // because IsBlank includes it.
    std::u16string line = Trim(std::u16string_view(text).substr(pos, end - pos));
    pos = end + 1;
    if (line.empty() || line.front() == u';') continue;
    if (line.front() == u'[') {
      // Text after the "]" is ignored, and without one the name runs to the end of the line.
      size_t close = line.find(u']');
      sections.push_back({Trim(std::u16string_view(line).substr(1, close == std::u16string::npos
                                                                         ? std::u16string::npos
                                                                         : close - 1)),
                          {}});
      continue;
    }
    if (sections.empty()) continue;  // lines before the first section are not read
    // The first "=" splits the line, so "a=b=c" gives key "a" and value "b=c".
    size_t equals = line.find(u'=');
    Entry entry;
    entry.key = Trim(std::u16string_view(line).substr(0, equals));
    if (equals != std::u16string::npos) {
      entry.value = Trim(std::u16string_view(line).substr(equals + 1));
      // One pair of matching quotes is removed after trimming, so blanks inside them survive. The
      // length test keeps a lone quote from being taken for both ends.
      if (entry.value.size() >= 2 && (entry.value.front() == u'"' || entry.value.front() == u'\'') &&
          entry.value.back() == entry.value.front())
        entry.value = entry.value.substr(1, entry.value.size() - 2);
    }
    sections.back().entries.push_back(std::move(entry));
  }
  return sections;
}

// Copies a single text, cut to size - 1.
DWORD CopyText(const std::u16string& text, std::u16string* out, DWORD size) {
  // size counts the terminator that Emit adds later: "hello" with size 5 becomes "hell" and
  // returns 4.
  if (size == 0) return 0;
  size_t take = std::min<size_t>(text.size(), size - 1);
  *out = text.substr(0, take);
  return static_cast<DWORD>(take);
}

// Copies a list of names as "a\0b\0\0", cut to size - 2 as Win32 does.
DWORD CopyList(const std::vector<std::u16string>& names, std::u16string* out, DWORD size) {
  std::u16string all;
  for (const auto& name : names) {
    all += name;
    all.push_back(u'\0');
  }
  if (size < 2) {
    out->clear();
    return 0;
  }
  // The extra 1 is the list's final null, which Emit writes. For "ab" and "cd" the text is 6 units
  // and needs a size of 7. With size 6 it is cut to "ab\0c" plus a null, Emit adds the second
  // null, and the count returned is 4.
  if (all.size() + 1 > size) {
    all.resize(size - 2);
    all.push_back(u'\0');
    *out = all;
    return size - 2;
  }
  *out = all;
  return static_cast<DWORD>(all.size());
}

// The result text (without the final terminator(s)) and its count.
DWORD Read(const std::optional<std::u16string>& section, const std::optional<std::u16string>& key,
           const std::optional<std::u16string>& defaultValue, DWORD size,
           const std::string& fileName, std::u16string* out, bool* isList) {
  *isList = !section || !key;
  std::u16string fallback = defaultValue ? *defaultValue : std::u16string();
  while (!fallback.empty() && fallback.back() == u' ') fallback.pop_back();
  auto sections = Load(fileName);
  // Without a file a list request gives an empty list and a single value gives the default; the
  // error set by Load stays in place.
  if (!sections) return *isList ? CopyList({}, out, size) : CopyText(fallback, out, size);
  if (!section) {
    std::vector<std::u16string> names;
    for (const auto& s : *sections) names.push_back(s.name);
    return CopyList(names, out, size);
  }
  // All sections of the same name are searched in file order. The first matching key wins, while a
  // key list gathers the entries of every one of them, duplicates included.
  std::vector<std::u16string> keys;
  for (const auto& s : *sections) {
    if (!SameName(s.name, *section)) continue;
    for (const auto& entry : s.entries) {
      if (!key) {
        keys.push_back(entry.key);
      } else if (SameName(entry.key, *key)) {
        SetLastError(ERROR_SUCCESS);
        return CopyText(entry.value, out, size);
      }
    }
  }
  if (!key) return CopyList(keys, out, size);
  SetLastError(ERROR_FILE_NOT_FOUND);
  return CopyText(fallback, out, size);
}

// Reads leading digits and stops at the first other character: "12abc" gives 12, "0x10" gives 0
// and "-5" gives 0xFFFFFFFB. The arithmetic is unsigned, so a number that is too long wraps modulo
// 2^32.
UINT ToInt(const std::u16string& text) {
  size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  bool negative = i < text.size() && text[i] == u'-';
  if (negative) ++i;
  uint32_t value = 0;
  while (i < text.size() && text[i] >= u'0' && text[i] <= u'9') value = value * 10 + (text[i++] - u'0');
  return negative ? 0u - value : value;
}

// Writes the result and its terminator (two for a list) into the buffer;
// `text` already fits.
template <typename Char>
void Emit(const std::basic_string<Char>& text, bool isList, Char* buffer, DWORD size) {
  if (!buffer || size == 0) return;
  std::copy(text.begin(), text.end(), buffer);
  buffer[text.size()] = Char(0);
  // The second null is written only when there is room; a list buffer of size 1 gets a single one.
  if (isList && text.size() + 1 < size) buffer[text.size() + 1] = Char(0);
}

}  // namespace

DWORD GetPrivateProfileStringW(const WCHAR* section, const WCHAR* key, const WCHAR* defaultValue,
                               WCHAR* buffer, DWORD size, const WCHAR* fileName) {
  // A null buffer counts as size 0, so the lookup still runs and sets the last error, but the
  // count is 0.
  if (!buffer) size = 0;
  std::u16string out;
  bool isList = false;
  std::string file;
  if (fileName) platform::WidePathToNarrow(fileName, file);
  DWORD count = Read(Optional(section), Optional(key), Optional(defaultValue), size, file, &out, &isList);
  Emit(out, isList, buffer, size);
  return count;
}

DWORD GetPrivateProfileStringA(const char* section, const char* key, const char* defaultValue,
                               char* buffer, DWORD size, const char* fileName) {
  if (!buffer || size == 0) return 0;
  std::u16string out;
  bool isList = false;
  // Read whole, then fit the narrow form to the buffer.
  Read(Optional(section), Optional(key), Optional(defaultValue), 0xFFFFFFFF,
       fileName ? fileName : "", &out, &isList);
  std::string narrow = Narrow(out, CP_ACP);
  // The cut is made after conversion, since one UTF-16 unit may take several bytes. A list keeps
  // two bytes free for its nulls: "a\0b\0" with size 4 is cut to "a\0" and returns 2.
  if (isList && narrow.size() + 1 > size) {
    narrow.resize(size >= 2 ? size - 2 : 0);
  } else if (!isList && narrow.size() > size - 1) {
    narrow.resize(size - 1);
  }
  Emit(narrow, isList, buffer, size);
  return static_cast<DWORD>(narrow.size());
}

UINT GetPrivateProfileIntW(const WCHAR* section, const WCHAR* key, INT defaultValue,
                           const WCHAR* fileName) {
  if (!section || !key) return static_cast<UINT>(defaultValue);
  std::u16string out;
  bool isList = false;
  std::string file;
  if (fileName) platform::WidePathToNarrow(fileName, file);
  std::u16string marker = u"\x1\x1";  // a default no file can hold
  Read(Optional(section), Optional(key), marker, 0xFFFFFFFF, file, &out, &isList);
  // The marker comes back when the file, section or key is missing, and only then does the
  // caller's default apply. An entry that is present but empty or not numeric goes through ToInt
  // and gives 0.
  return out == marker ? static_cast<UINT>(defaultValue) : ToInt(out);
}

UINT GetPrivateProfileIntA(const char* section, const char* key, INT defaultValue,
                           const char* fileName) {
  if (!section || !key) return static_cast<UINT>(defaultValue);
  std::u16string out;
  bool isList = false;
  std::u16string marker = u"\x1\x1";
  // The file name is already narrow and is passed on as it is; the value is parsed from UTF-16, as
  // in the wide form.
  Read(Optional(section), Optional(key), marker, 0xFFFFFFFF, fileName ? fileName : "", &out, &isList);
  return out == marker ? static_cast<UINT>(defaultValue) : ToInt(out);
}

}  // namespace win
