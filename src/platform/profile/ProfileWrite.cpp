// Writing ini files: the file is edited line by line, so comments and the
// other sections stay as they are, and replaced as a whole.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/codepage/CodePage.h"
#include "platform/filesystem/AtomicFile.h"
#include "platform/filesystem/ErrnoMapping.h"
#include "platform/filesystem/PathMapping.h"
#include "platform/profile/Profile.h"

namespace win {

namespace {

// Found by Decode and handed to Encode, so an edited file goes back to disk in the form it was
// read.
enum class Encoding { Ansi, Utf8Bom, Utf16Bom };

// A carriage return counts as a blank, so a stray one at the end of a line does not become part of
// a name.
bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r'; }

std::u16string_view Trim(std::u16string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Folds A to Z only: 'K' (75) becomes 'k' (107), while accented letters match only in the same
// case.
char16_t Lower(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }

// The size test comes first because the loop indexes b by the length of a.
bool SameName(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

// Calls the converter twice, first without a buffer to learn the length. The byte count is
// explicit, so no terminator lands in the result; a failed conversion gives an empty string.
std::u16string Widen(const char* text, size_t bytes, UINT codePage) {
  if (!text || bytes == 0) return std::u16string();
  const int units = MultiByteToWideChar(codePage, 0, text, static_cast<int>(bytes), nullptr, 0);
  std::u16string out(static_cast<size_t>(units > 0 ? units : 0), u'\0');
  if (units > 0) MultiByteToWideChar(codePage, 0, text, static_cast<int>(bytes), out.data(), units);
  return out;
}

std::string Narrow(const std::u16string& text, UINT codePage) {
  if (text.empty()) return std::string();
  const int bytes =
      WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(bytes > 0 ? bytes : 0), '\0');
  if (bytes > 0)
    WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), out.data(), bytes, nullptr, nullptr);
  return out;
}

bool ReadWhole(const std::string& path, std::string* bytes) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return false;
  char buffer[65536];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes->append(buffer, got);
  // fread returns 0 both at the end and on an error; only ferror tells them apart, and it has to
  // be asked before fclose.
  const bool ok = !std::ferror(file);
  std::fclose(file);
  return ok;
}

// Picks the encoding by the leading mark and strips the mark, which Encode puts back. Without a
// mark, as with empty input, the text counts as Ansi.
std::u16string Decode(const std::string& bytes, Encoding* encoding) {
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    *encoding = Encoding::Utf16Bom;
    // The two mark bytes are not text: a file of 8 bytes gives (8 - 2) / 2 = 3 units.
    std::u16string text((bytes.size() - 2) / 2, u'\0');
    std::memcpy(text.data(), bytes.data() + 2, text.size() * 2);
    return text;
  }
  if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    *encoding = Encoding::Utf8Bom;
    return Widen(bytes.data() + 3, bytes.size() - 3, CP_UTF8);
  }
  *encoding = Encoding::Ansi;
  return Widen(bytes.data(), bytes.size(), CP_ACP);
}

std::string Encode(const std::u16string& text, Encoding encoding) {
  switch (encoding) {
    case Encoding::Utf16Bom: {
      std::string out("\xFF\xFE", 2);
      out.append(reinterpret_cast<const char*>(text.data()), text.size() * 2);
      return out;
    }
    case Encoding::Utf8Bom:
      return "\xEF\xBB\xBF" + Narrow(text, CP_UTF8);
    case Encoding::Ansi:
      break;
  }
  return Narrow(text, CP_ACP);
}

// Null counts as free of breaks, so the null key and null value that ask for a deletion pass the
// check.
bool HasLineBreak(const char* text) { return text && std::strpbrk(text, "\r\n") != nullptr; }

// The section name of a header line, or false for another line.
bool SectionName(std::u16string_view line, std::u16string_view* name) {
  line = Trim(line);
  if (line.empty() || line.front() != u'[') return false;
  // Text after the "]" is ignored, and without a "]" the rest of the line is the name: "[Fonts"
  // gives "Fonts". The name is a view into the caller's line and lasts only as long as that line.
  const size_t close = line.find(u']');
  *name = Trim(line.substr(1, close == std::u16string_view::npos ? std::u16string_view::npos : close - 1));
  return true;
}

// Gives the text before the first "=", trimmed: " Size = 10" gives "Size". A line without "=" is a
// key as a whole; blank lines, ";" comments and headers have none.
bool KeyName(std::u16string_view line, std::u16string_view* key) {
  line = Trim(line);
  if (line.empty() || line.front() == u';' || line.front() == u'[') return false;
  *key = Trim(line.substr(0, line.find(u'=')));
  return true;
}

}  // namespace

BOOL WritePrivateProfileStringA(const char* section, const char* key, const char* value, const char* fileName) {
  // An empty key and a key holding "=" are refused too, since KeyName cuts at the first "=" and
  // could never find such a key again.
  if (!section || !*section || !fileName || !*fileName || HasLineBreak(section) || HasLineBreak(key) ||
      HasLineBreak(value) || std::strchr(section, ']') || (key && (!*key || std::strchr(key, '=')))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::string path = platform::ResolvePath(fileName);
  std::string bytes;
  const bool existed = ReadWhole(path, &bytes);
  Encoding encoding = Encoding::Ansi;
  const std::u16string text = Decode(bytes, &encoding);
  // One CRLF anywhere makes the whole output CRLF, as does a new file; otherwise lines end in LF.
  const bool crlf = !existed || text.find(u"\r\n") != std::u16string::npos;

  std::vector<std::u16string> lines;
  // A final line break adds no empty line: "a\nb\n" gives two lines, because pos then equals the
  // text size and the loop stops.
  for (size_t pos = 0; pos < text.size();) {
    size_t end = text.find(u'\n', pos);
    if (end == std::u16string::npos) end = text.size();
    std::u16string line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == u'\r') line.pop_back();
    lines.push_back(std::move(line));
    pos = end + 1;
  }

  // The arguments are in the process code page whatever the file uses, so names are compared as
  // UTF-16.
  const std::u16string wantedSection = Widen(section, std::strlen(section), CP_ACP);
  const std::u16string wantedKey = key ? Widen(key, std::strlen(key), CP_ACP) : std::u16string();
  const std::u16string entry = wantedKey + u"=" + (value ? Widen(value, std::strlen(value), CP_ACP) : u"");

  // The value lines.size() means "not found". With duplicate sections the first one is edited.
  size_t begin = lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    std::u16string_view name;
    if (SectionName(lines[i], &name) && SameName(name, wantedSection)) {
      begin = i;
      break;
    }
  }
  // The section covers the lines from begin up to, but not including, end: the next header or the
  // end of the file.
  size_t end = lines.size();
  if (begin < lines.size()) {
    for (size_t i = begin + 1; i < lines.size(); ++i) {
      std::u16string_view name;
      if (SectionName(lines[i], &name)) {
        end = i;
        break;
      }
    }
  }

  if (begin == lines.size()) {
    // Returns before the write, so a deletion in a missing section neither touches nor creates the
    // file.
    if (!key || !value) {
      SetLastError(ERROR_SUCCESS);
      return TRUE;  // nothing to delete
    }
    while (!lines.empty() && Trim(lines.back()).empty()) lines.pop_back();
    lines.push_back(u"[" + wantedSection + u"]");
    lines.push_back(entry);
  } else if (!key) {
    // Takes the header and everything up to the next header, comments and blank lines included.
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(begin), lines.begin() + static_cast<std::ptrdiff_t>(end));
  } else {
    size_t found = end;
    for (size_t i = begin + 1; i < end; ++i) {
      std::u16string_view name;
      if (KeyName(lines[i], &name) && SameName(name, wantedKey)) {
        found = i;
        break;
      }
    }
    // The whole line is replaced, so the key takes the caller's spelling and blanks around "=" go
    // away.
    if (found < end) {
      if (value) lines[found] = entry;
      else lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(found));
    } else if (value) {
      // Steps back over blank lines so the gap before the next section stays below the new entry.
      // With the header at 3, a key at 4, a blank at 5 and the next header at 6, the entry goes in
      // at 5. The bound begin + 1 keeps it below its own header.
      size_t at = end;
      while (at > begin + 1 && Trim(lines[at - 1]).empty()) --at;
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), entry);
    }
  }

  std::u16string out;
  for (const std::u16string& line : lines) {
    out += line;
    out += crlf ? u"\r\n" : u"\n";
  }
  const std::string encoded = Encode(out, encoding);
  // errno is read straight after the failed write, before another call can change it.
  if (!platform::WriteFileAtomically(path, encoded.data(), encoded.size())) {
    platform::SetLastErrorFromErrno(errno, path);
    return FALSE;
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

}  // namespace win
