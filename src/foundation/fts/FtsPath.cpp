// fts: path pieces and trailing separators.

#include "foundation/fts/FtsUtilities.h"

namespace fts {

namespace {

template <typename Ch>
bool IsSeparator(Ch c) {
  return c == Ch('\\') || c == Ch('/');
}

template <typename Ch>
bool IsLetter(Ch c) {
  return (c >= Ch('a') && c <= Ch('z')) || (c >= Ch('A') && c <= Ch('Z'));
}

// The runtime's path splitter: "X:" drive, folder up to its last separator,
// base name, and the extension from the last "." of the last component.
// Each piece is held in 256 characters.
template <typename Ch>
struct PathPieces {
  std::basic_string<Ch> drive, folder, base, extension;

  explicit PathPieces(const Ch* path) {
    // Null and empty paths leave all four pieces empty, so callers can join them without checks of
    // their own.
    if (!path || !*path) return;
    std::basic_string<Ch> rest(path);
    // The character before the colon may be anything here; Drive checks for itself that it is a
    // letter.
    if (rest.size() >= 2 && rest[1] == Ch(':')) {
      drive = rest.substr(0, 2);
      rest.erase(0, 2);
    }
    size_t lastSeparator = std::basic_string<Ch>::npos;
    for (size_t i = 0; i < rest.size(); ++i)
      if (IsSeparator(rest[i])) lastSeparator = i;
    // For "C:\a\b.tar.gz" the rest is "\a\b.tar.gz" with its last separator at 2, so the folder is
    // "\a\", the base "b.tar" and the extension ".gz". Without a separator the whole rest is the
    // name.
    size_t nameStart = lastSeparator == std::basic_string<Ch>::npos ? 0 : lastSeparator + 1;
    folder = rest.substr(0, nameStart);
    std::basic_string<Ch> name = rest.substr(nameStart);
    size_t dot = name.rfind(Ch('.'));
    if (dot == std::basic_string<Ch>::npos) {
      base = name;
    } else {
      base = name.substr(0, dot);
      // The extension keeps its dot, so base + extension gives back the name. ".profile" has its
      // dot at 0 and becomes an empty base with extension ".profile".
      extension = name.substr(dot);
    }
    // 255 characters plus a terminator fill the 256 of the splitter; longer pieces are cut
    // silently.
    for (auto* piece : {&drive, &folder, &base, &extension})
      if (piece->size() > 255) piece->resize(255);
  }
};

template <typename Ch>
std::basic_string<Ch> AddTrailing(const std::basic_string<Ch>& path) {
  // An empty path stays empty, since adding a separator would turn it into the root.
  if (path.empty() || IsSeparator(path.back())) return path;
  return path + Ch('\\');
}

template <typename Ch>
std::basic_string<Ch> RemoveTrailing(const std::basic_string<Ch>& path) {
  if (path.empty() || !IsSeparator(path.back())) return path;
  // One separator goes per call: "a\\" (two of them) becomes "a\", and "\" alone becomes empty.
  return path.substr(0, path.size() - 1);
}

template <typename Ch>
std::basic_string<Ch> Folder(const Ch* path) {
  PathPieces<Ch> p(path);
  return p.drive + p.folder;
}

template <typename Ch>
std::basic_string<Ch> Extension(const Ch* path) {
  PathPieces<Ch> p(path);
  if (p.extension.empty() || p.extension[0] != Ch('.')) return {};
  // The dot is dropped, so "a." and "a" both give an empty extension.
  return p.extension.substr(1);
}

template <typename Ch>
std::basic_string<Ch> FileName(const Ch* path) {
  PathPieces<Ch> p(path);
  std::basic_string<Ch> name = p.base + p.extension;
  // Base and extension may each hold 255 characters, so the joined name can reach 510 and needs
  // its own limit.
  if (name.size() > 259) name.resize(259);
  return name;
}

template <typename Ch>
Ch Drive(const Ch* path) {
  // Testing the first character rejects null, empty and "\\server" style paths before any
  // splitting. "abc" passes here but has no colon, so its drive is empty and the result is 0.
  if (!path || !IsLetter(path[0])) return 0;
  PathPieces<Ch> p(path);
  return !p.drive.empty() && IsLetter(p.drive[0]) ? p.drive[0] : Ch(0);
}

}  // namespace

std::string AddTrailingBackslash(const std::string& path) { return AddTrailing(path); }
std::u16string AddTrailingBackslash(const std::u16string& path) { return AddTrailing(path); }
std::string RemoveTrailingBackslash(const std::string& path) { return RemoveTrailing(path); }
std::u16string RemoveTrailingBackslash(const std::u16string& path) { return RemoveTrailing(path); }

std::string ExtractFolder(const char* path) { return Folder(path); }
std::u16string ExtractFolder(const WCHAR* path) { return Folder(path); }
std::string ExtractBaseName(const char* path) { return PathPieces<char>(path).base; }
std::u16string ExtractBaseName(const WCHAR* path) { return PathPieces<WCHAR>(path).base; }
std::string ExtractExtension(const char* path) { return Extension(path); }
std::u16string ExtractExtension(const WCHAR* path) { return Extension(path); }
std::string ExtractFileName(const char* path) { return FileName(path); }
std::u16string ExtractFileName(const WCHAR* path) { return FileName(path); }
char DriveLetter(const char* path) { return Drive(path); }
WCHAR DriveLetter(const WCHAR* path) { return Drive(path); }

}  // namespace fts
