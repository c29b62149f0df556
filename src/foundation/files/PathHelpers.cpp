/*
 * Builds and takes apart path texts and looks up folders through the platform layer. Join and
 * Split are templates over the character type, so the narrow and wide public functions share one
 * set of rules. The folder lookups build on them: the program's folder is its file name run
 * through SplitInto, and the user data locations are shell folders extended with PathJoin. Joining
 * and splitting work on the text alone and never touch the disk.
 */
#include "foundation/files/PathHelpers.h"

#include <cctype>
#include <vector>

#include "platform/filesystem/DirectoryApi.h"
#include "platform/filesystem/PathMapping.h"
#include "platform/filesystem/ShellFolders.h"

namespace {

template <typename Char>
bool IsSeparator(Char c) {
  return c == Char('\\') || c == Char('/');
}

template <typename Char>
bool HasDriveLetter(const std::basic_string<Char>& path) {
  // The 0x80 test comes before the cast: a wide U+0141 cut to one byte would be 0x41, the letter
  // A, and pass as a drive. The cast itself keeps isalpha from getting a negative char.
  return path.size() >= 2 && path[1] == Char(':') && path[0] < 0x80 &&
         std::isalpha(static_cast<unsigned char>(path[0]));
}

template <typename Char>
Char SeparatorOf(const std::basic_string<Char>& path) {
  // "C:" gives a backslash through its drive letter alone, "a\b" through its content; "a/b" and a
  // bare "a" give a slash.
  return HasDriveLetter(path) || path.find(Char('\\')) != std::basic_string<Char>::npos ? Char('\\') : Char('/');
}

template <typename Char>
std::basic_string<Char> Join(std::basic_string<Char> first, const std::basic_string<Char>& second) {
  if (first.empty()) return second;
  const Char separator = SeparatorOf(first);
  // With both separators one is dropped, with none one is added: "a/" and "/b" as well as "a" and
  // "b" become "a/b".
  const bool firstEnds = first.back() == separator;
  const bool secondBegins = !second.empty() && second.front() == separator;
  if (firstEnds && secondBegins) first.pop_back();
  else if (!firstEnds && !secondBegins) first += separator;
  return first + second;
}

template <typename Char>
std::basic_string<Char> TextOf(const Char* text) {
  return text ? std::basic_string<Char>(text) : std::basic_string<Char>();
}

template <typename Char>
struct PathParts {
  std::basic_string<Char> drive, folder, name, extension;
};

// The standard path splitter: drive, folder with its trailing separator,
// base name and extension (from the last dot of the name).
template <typename Char>
PathParts<Char> Split(const std::basic_string<Char>& path) {
  // "C:\v1.2\data.tar.gz" splits into "C:", "\v1.2\", "data.tar" and ".gz". The dot is searched
  // only after the last separator, so the one in the folder does not count.
  PathParts<Char> parts;
  size_t start = 0;
  if (HasDriveLetter(path)) {
    parts.drive = path.substr(0, 2);
    start = 2;
  }
  size_t lastSeparator = std::basic_string<Char>::npos;
  for (size_t i = start; i < path.size(); ++i)
    if (IsSeparator(path[i])) lastSeparator = i;
  size_t nameStart = start;
  if (lastSeparator != std::basic_string<Char>::npos) {
    parts.folder = path.substr(start, lastSeparator + 1 - start);
    nameStart = lastSeparator + 1;
  }
  const std::basic_string<Char> file = path.substr(nameStart);
  const size_t dot = file.rfind(Char('.'));
  if (dot == std::basic_string<Char>::npos) {
    parts.name = file;
  } else {
    parts.name = file.substr(0, dot);
    parts.extension = file.substr(dot);
  }
  return parts;
}

template <typename Char>
void SplitInto(const Char* path, std::basic_string<Char>* folder, std::basic_string<Char>* file) {
  if (!path) return;
  const PathParts<Char> parts = Split(std::basic_string<Char>(path));
  // Join also works without a folder part: "C:data.txt" has drive "C:" and no folder, becomes
  // "C:\" and loses the separator again, giving "C:".
  if (folder && (!parts.drive.empty() || !parts.folder.empty())) {
    std::basic_string<Char> joined = Join(parts.drive, parts.folder);
    if (!joined.empty() && IsSeparator(joined.back())) joined.pop_back();
    *folder = joined;
  }
  if (file) *file = parts.name + parts.extension;
}

bool IsKnownUrlScheme(const std::string& text) {
  const size_t mark = text.find("://");
  // A mark at position 32 or later cannot follow one of the short scheme names below, so the check
  // ends before a copy is made.
  if (mark == std::string::npos || mark >= 32) return false;
  std::string scheme = text.substr(0, mark);
  for (char& c : scheme)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return scheme == "http" || scheme == "https" || scheme == "ftp" || scheme == "ldap" || scheme == "telnet";
}

}  // namespace

std::string PathJoin(const char* first, const char* second) { return Join(TextOf(first), TextOf(second)); }
std::string PathJoin(const std::string& first, const std::string& second) { return Join(first, second); }
std::u16string PathJoinW(const WCHAR* first, const WCHAR* second) { return Join(TextOf(first), TextOf(second)); }
std::u16string PathJoinW(const std::u16string& first, const std::u16string& second) { return Join(first, second); }

void SplitPath(const char* path, std::string* folder, std::string* file) { SplitInto(path, folder, file); }
void SplitPathW(const WCHAR* path, std::u16string* folder, std::u16string* file) { SplitInto(path, folder, file); }

std::string GetProgramFolder() {
  char name[win::MAX_PATH] = {};
  const DWORD length = win::GetModuleFileNameA(nullptr, name, win::MAX_PATH);
  // A return equal to the buffer size means the name was cut; a cut path would give a wrong
  // folder, so it counts as unreadable.
  if (length == 0 || length >= win::MAX_PATH) return {};
  std::string folder;
  SplitPath(name, &folder, nullptr);
  return folder;
}

bool InstallRootOfProgram(const char* programPath, std::string* root) {
  root->clear();
  if (!programPath) return false;
  std::string path = programPath;
  // "/opt/app/bin/tool" loses "/tool", then "/bin", which leaves "/opt/app". The root is written
  // only after both cuts, so a failure leaves it empty.
  for (int part = 0; part < 2; ++part) {
    const size_t separator = path.find_last_of("\\/");
    if (separator == std::string::npos) return false;
    path.resize(separator);
  }
  *root = path;
  return true;
}

bool GetInstallRootFolder(std::string* root) {
  char name[win::MAX_PATH] = {};
  const DWORD length = win::GetModuleFileNameA(nullptr, name, win::MAX_PATH);
  if (length == 0 || length >= win::MAX_PATH) {
    root->clear();
    return false;
  }
  return InstallRootOfProgram(name, root);
}

std::u16string GetProgramFolderW() {
  WCHAR name[win::MAX_PATH] = {};
  const DWORD length = win::GetModuleFileNameW(nullptr, name, win::MAX_PATH);
  if (length == 0 || length >= win::MAX_PATH) return {};
  std::u16string folder;
  SplitPathW(name, &folder, nullptr);
  return folder;
}

std::string GetFileExtension(const char* path) {
  if (!path) return {};
  return Split(std::string(path)).extension;
}

bool GetShortPath(const char* path, std::string* shortPath) {
  if (!shortPath) return false;
  char buffer[win::MAX_PATH + 1] = {};
  const DWORD length = path ? win::GetShortPathNameA(path, buffer, sizeof buffer) : 0;
  // A return above MAX_PATH is the size the call would need, not a length written, so the buffer
  // is not used then.
  if (length >= 1 && length <= win::MAX_PATH) {
    shortPath->assign(buffer, length);
    return true;
  }
  *shortPath = TextOf(path);
  return false;
}

bool NormalizePathOrUrl(std::string* out, const char* pathOrUrl) {
  if (!out) return false;
  // The copy is taken before the output is written, so the input may point into the output string.
  const std::string text = TextOf(pathOrUrl);
  if (IsKnownUrlScheme(text)) {
    *out = text;
    return true;
  }
  char buffer[win::MAX_PATH];
  const DWORD length = win::GetFullPathNameA(text.c_str(), win::MAX_PATH, buffer, nullptr);
  if (length == 0 || length >= win::MAX_PATH) {
    *out = text;
    return false;
  }
  out->assign(buffer, length);
  return true;
}

bool GetShellFolderPath(int folderId, std::string* path) {
  char buffer[win::MAX_PATH] = {};
  // A negative result is a failure; clearing the buffer turns it into the empty path that callers
  // see.
  if (win::SHGetFolderPathA(nullptr, folderId | win::CSIDL_FLAG_CREATE, nullptr, win::SHGFP_TYPE_CURRENT, buffer) < 0)
    buffer[0] = '\0';
  if (path) *path = buffer;
  return true;
}

bool GetCommonFilesFolder(std::string* path) { return GetShellFolderPath(win::CSIDL_PROGRAM_FILES_COMMON, path); }

bool GetUserDataFolder(std::string* path) {
  std::string appData;
  GetShellFolderPath(win::CSIDL_APPDATA, &appData);
  if (path) *path = PathJoin(appData, "Orvanta/Driftwhale");
  return true;
}

std::string GetProductLocation(int kind) {
  std::string location;
  // The higher bits are masked off, so 0x102 selects the same location as 2.
  switch (kind & 0xFF) {
    case 1:
      return "Software\\Orvanta\\Driftwhale";
    case 2:
      GetUserDataFolder(&location);
      return location;
    case 3:
      GetUserDataFolder(&location);
      return PathJoin(location, "Loader");
    case 4:
      GetShellFolderPath(win::CSIDL_APPDATA, &location);
      return location;
    default:
      return {};
  }
}
