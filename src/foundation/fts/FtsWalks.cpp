/*
 * Walks folder trees to list folders and files or add up sizes, and creates missing folders along
 * a path. One set of templates serves narrow and wide text, with NarrowText and WideText supplying
 * the strings, the Win32 calls and the message formats. Enumerate runs the raw search; the folder
 * lists are built from it recursively, and WalkFiles then lists the files folder by folder and
 * hands full paths to a callback that collects or sums them. Results gather in ordered sets, so
 * walks run in sorted order and repeated paths collapse. Progress and errors go to an optional
 * ReportCallback, and nothing is kept between calls.
 */
#include "foundation/fts/FtsWalks.h"

#include <exception>

#include "foundation/diagnostics/DebugLogArgumentCheck.h"
#include "platform/core/Handle.h"
#include "platform/core/LastError.h"
#include "platform/filesystem/DirectoryApi.h"
#include "platform/filesystem/FileApi.h"

namespace fts {

namespace {

// Size of the stack buffer for one formatted message, counted in characters and not bytes.
constexpr size_t kMessageChars = 2048;
constexpr WCHAR kEmptyFolder[] = u"Directory name cannot be empty";

// What differs between the narrow and the wide walks.
struct NarrowText {
  using Char = char;
  using String = std::string;
  using FindData = win::WIN32_FIND_DATAA;
  static HANDLE First(const String& pattern, FindData* data) {
    return win::FindFirstFileA(pattern.c_str(), data);
  }
  static BOOL Next(HANDLE find, FindData* data) { return win::FindNextFileA(find, data); }
  static std::u16string ToWide(const String& text) { return ConvertToWide(text); }
  static String From(const char* ascii) { return ascii; }
  static bool CreateFolder(const String& path) { return win::CreateDirectoryA(path.c_str(), nullptr); }
  // The formats are wide in both structs, so a narrow path needs %hs where a wide one needs %s.
  // The path is passed as a raw pointer, so a specifier that does not fit its type would misread
  // it. In kCreateError the second text is the system message, which is wide in both cases.
  static constexpr const WCHAR* kReadError = u"Unknown error to read [%hs]";
  static constexpr const WCHAR* kSizeError = u"Cannot get size of file : [%hs]";
  static constexpr const WCHAR* kCreateError = u"Cannot create folder %hs [%s %d]";
};

struct WideText {
  using Char = WCHAR;
  using String = std::u16string;
  using FindData = win::WIN32_FIND_DATAW;
  static HANDLE First(const String& pattern, FindData* data) {
    return win::FindFirstFileW(pattern.c_str(), data);
  }
  static BOOL Next(HANDLE find, FindData* data) { return win::FindNextFileW(find, data); }
  static std::u16string ToWide(const String& text) { return text; }
  // Widens character by character, which is enough for the ASCII literals passed in, such as
  // "*.*".
  static String From(const char* ascii) { return String(ascii, ascii + std::char_traits<char>::length(ascii)); }
  static bool CreateFolder(const String& path) { return win::CreateDirectoryW(path.c_str(), nullptr); }
  static constexpr const WCHAR* kReadError = u"Unknown error to read [%s]";
  static constexpr const WCHAR* kSizeError = u"Cannot get size of file : [%s]";
  static constexpr const WCHAR* kCreateError = u"Cannot create folder %s [%s %d]";
};

void Report(ReportCallback report, int32_t level, int32_t progressLevel, int32_t total, int32_t index,
            const std::u16string& text, const char* function, int32_t line) {
  // The text is often a temporary of the caller, so a callback that wants to keep it must copy it
  // before returning.
  if (report) report(level, progressLevel, total, index, text.c_str(), function, line, nullptr);
}

template <typename... Args>
void ReportFormatted(ReportCallback report, int32_t level, const char* function, int32_t line,
                     const WCHAR* format, Args... args) {
  // Leaving early spares the formatting work when nobody listens.
  if (!report) return;
  WCHAR message[kMessageChars] = {};
  SafeFormatW(message, kMessageChars, format, args...);
  report(level, 0, 0, 0, message, function, line, nullptr);
}

template <typename T>
bool IsDotEntry(const typename T::Char* name) {
  // Matches exactly "." and "..", while a name like "..a" passes. Walking into either entry would
  // lead back to the same folder or its parent and the recursion would not end. The comparisons
  // stop at the terminator, so short names are not read past their end.
  return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

// Calls visit(findData) for every entry matching the pattern.
template <typename T, typename Visit>
void Enumerate(const typename T::String& pattern, Visit visit) {
  typename T::FindData data{};
  HANDLE find = T::First(pattern, &data);
  // A failed search and one without matches look alike: visit is not called and nothing is
  // reported, so an unreadable folder appears empty.
  if (find == win::INVALID_HANDLE_VALUE || find == nullptr) return;
  // Closes the search handle on every way out, including an exception thrown by visit, which the
  // callers catch further up.
  struct Closer {
    HANDLE h;
    ~Closer() { win::FindClose(h); }
  } closer{find};
  // The first call has already filled data, so it must be visited before Next overwrites it.
  do {
    visit(data);
  } while (T::Next(find, &data));
}

template <typename T>
std::set<typename T::String> FolderNameListT(const typename T::Char* folder, ReportCallback report) {
  std::set<typename T::String> names;
  if (!folder) {
    Report(report, 1, 0, 0, 0, kEmptyFolder, "fts::FolderNameList", __LINE__);
    return names;
  }
  try {
    // On Windows "*.*" matches names without a dot as well, so no folder is missed.
    Enumerate<T>(AddTrailingBackslash(typename T::String(folder)) + T::From("*.*"),
                 [&](const typename T::FindData& entry) {
                   if (!(entry.dwFileAttributes & win::FILE_ATTRIBUTE_DIRECTORY)) return;
                   // A linked folder is not walked into: the link could loop.
                   if (entry.dwFileAttributes & win::FILE_ATTRIBUTE_REPARSE_POINT) return;
                   if (IsDotEntry<T>(entry.cFileName)) return;
                   typename T::String name(entry.cFileName);
                   // Total and index are sent as -1 because the number of folders is not known
                   // while the search is still running.
                   Report(report, 3, 2, -1, -1, T::ToWide(name), "fts::FolderNameList", __LINE__);
                   names.insert(name);
                 });
  } catch (...) {
    // Names found before the exception are still returned, so after this report the list may be
    // partial.
    ReportFormatted(report, 1, "fts::FolderNameList", __LINE__, T::kReadError, folder);
  }
  return names;
}

template <typename T>
std::set<typename T::String> FolderListT(const typename T::Char* folder, ReportCallback report,
                                         bool recursive, int32_t depth) {
  using String = typename T::String;
  std::set<String> folders;
  if (!folder) {
    Report(report, 1, 0, 0, 0, kEmptyFolder, "fts::FolderList", __LINE__);
    return folders;
  }
  // Depth 0 or less reports at progress level 1 and depth 1 at level 2. From depth 2 on the level
  // would be 3 or more, and this function's own progress reports are left out.
  const int32_t progressLevel = depth <= 0 ? 1 : depth + 1;
  const bool progress = progressLevel < 3;
  const String base(folder);
  // The starting folder itself belongs to the result, stored without its trailing separator like
  // the paths below: "C:\a\" is added as "C:\a".
  if (depth == 0) folders.insert(RemoveTrailingBackslash(base));
  const std::set<String> names = FolderNameListT<T>(folder, report);
  // The direct subfolders are added with or without recursion; recursion adds what lies below
  // them.
  for (const String& name : names) folders.insert(AddTrailingBackslash(base) + name);
  if (recursive) {
    if (progress)
      Report(report, 3, progressLevel, static_cast<int32_t>(names.size()), 0, T::ToWide(base),
             "fts::FolderList", __LINE__);
    int32_t index = 0;
    for (const String& name : names) {
      const String path = AddTrailingBackslash(base) + name;
      if (progress) Report(report, 4, progressLevel, 0, index, T::ToWide(path), "fts::FolderList", __LINE__);
      // The nested call returns the subfolder's own path as well, which is already in the set;
      // merge keeps one of the two.
      folders.merge(FolderListT<T>(path.c_str(), report, true, 0));
      ++index;
    }
  }
  if (progress) Report(report, 3, progressLevel, -1, 0, u"", "fts::FolderList", __LINE__);
  return folders;
}

template <typename T>
std::set<typename T::String> FilesListT(const typename T::Char* folder, ReportCallback report,
                                        const typename T::Char* filter) {
  using String = typename T::String;
  std::set<String> files;
  if (!folder) {
    Report(report, 1, 0, 0, 0, kEmptyFolder, "fts::FilesList", __LINE__);
    return files;
  }
  String patterns = (filter && *filter) ? String(filter) : T::From("*.*");
  if (filter && *filter) {
    // A single pattern is used as given, so "report?.txt" works alone. In a list, only pieces that
    // begin with "*." and have something after it survive: "*.txt;a.doc;*.log" becomes
    // "*.txt;*.log".
    const auto pieces = Tokenize(patterns, static_cast<typename T::Char>(';'));
    if (pieces.size() > 1) {
      patterns.clear();
      for (const String& piece : pieces) {
        if (piece.size() > 2 && piece[0] == '*' && piece[1] == '.') {
          if (!patterns.empty()) patterns += static_cast<typename T::Char>(';');
          patterns += piece;
        }
      }
      // A list with no usable piece finds nothing; it does not fall back to "*.*".
      if (patterns.empty()) return files;
    }
  }
  try {
    // Each pattern needs a search of its own, as the system call takes one at a time. A file that
    // matches several patterns is stored once, since files is a set.
    for (const String& pattern : Tokenize(patterns, static_cast<typename T::Char>(';'))) {
      Enumerate<T>(AddTrailingBackslash(String(folder)) + pattern, [&](const typename T::FindData& entry) {
        if (entry.dwFileAttributes & win::FILE_ATTRIBUTE_DIRECTORY) return;
        // Files without the archive attribute are left out. The tree lists and folder sizes come
        // through here too, so they follow the same rule.
        if (!(entry.dwFileAttributes & win::FILE_ATTRIBUTE_ARCHIVE)) return;
        files.insert(String(entry.cFileName));
      });
    }
  } catch (...) {
    ReportFormatted(report, 1, "fts::FilesList", __LINE__, T::kReadError, folder);
  }
  return files;
}

// The folders of a tree walk: FolderList's, plus the folder as given.
template <typename T>
std::set<typename T::String> TreeFolders(const typename T::Char* folder, ReportCallback report,
                                         bool recursive) {
  // The folder must not be null, because it is turned into a string below; both callers check that
  // first.
  auto folders = FolderListT<T>(folder, report, recursive, 0);
  folders.insert(typename T::String(folder));
  return folders;
}

template <typename T, typename OnFile>
void WalkFiles(const std::set<typename T::String>& folders, ReportCallback report,
               const typename T::Char* filter, const char* function, OnFile onFile) {
  // Sends the number of folders first, then one level 4 report per folder, and closes with a total
  // of -1. The function name is passed in so that these reports carry the name of the public
  // operation.
  Report(report, 3, 1, static_cast<int32_t>(folders.size()), 0, u"", function, __LINE__);
  int32_t index = 0;
  for (const auto& folder : folders) {
    // The files are listed before the folder is reported, and onFile runs after that report, so
    // messages from onFile follow the folder they belong to.
    const auto files = FilesListT<T>(folder.c_str(), report, filter);
    Report(report, 4, 1, 0, index, T::ToWide(folder), function, __LINE__);
    for (const auto& name : files) onFile(AddTrailingBackslash(folder) + name);
    ++index;
  }
  Report(report, 3, 1, -1, 0, u"", function, __LINE__);
}

template <typename T>
void FilesTreeT(const typename T::Char* folder, ReportCallback report, bool recursive,
                std::set<typename T::String>& out, const typename T::Char* filter, bool addGiven) {
  if (!folder) {
    Report(report, 1, 0, 0, 0, kEmptyFolder, "fts::FilesList", __LINE__);
    return;
  }
  // The plain list already holds the starting folder without its trailing separator, so addGiven
  // matters just when the caller's text ends in one. For "C:\a\" both forms are walked and produce
  // the same file paths, which the output set stores once.
  auto folders = addGiven ? TreeFolders<T>(folder, report, recursive)
                          : FolderListT<T>(folder, report, recursive, 0);
  // Paths are added to what out already holds; it is not cleared, so one set can collect several
  // trees.
  WalkFiles<T>(folders, report, filter, "fts::FilesList",
               [&](const typename T::String& path) { out.insert(path); });
}

template <typename T>
int64_t FolderSizeT(const typename T::Char* folder, ReportCallback report, bool recursive) {
  using String = typename T::String;
  if (!folder) {
    Report(report, 1, 0, 0, 0, kEmptyFolder, "fts::FolderSize", __LINE__);
    // -1 marks a missing argument, while an empty folder gives 0.
    return -1;
  }
  std::set<String> folders{String(folder)};
  // The recursive list includes the starting folder, so it can replace the single entry instead of
  // being added to it.
  if (recursive) folders = FolderListT<T>(folder, report, true, 0);
  int64_t total = 0;
  WalkFiles<T>(folders, report, nullptr, "fts::FolderSize", [&](const String& path) {
    // A file whose size cannot be read is reported at level 2 and skipped, and the sum goes on
    // without it.
    const int64_t size = FileSize(path.c_str());
    if (size >= 0)
      total += size;
    else
      ReportFormatted(report, 2, "fts::FolderSize", __LINE__, T::kSizeError, path.c_str());
  });
  return total;
}

template <typename T>
bool ForceDirectoryT(const typename T::Char* path, ReportCallback report) {
  using String = typename T::String;
  using Char = typename T::Char;
  if (!path || !*path) {
    Report(report, 1, 0, 0, 0, u"File path is null", "fts::ForceDirectory", __LINE__);
    return false;
  }
  // Each prefix ending at a piece is tried in turn. Both separators split,
  // and prefixes are cut from the path as given, so a leading "/" keeps it
  // absolute and the report names the prefix as the caller wrote it.
  const String text(path);
  auto isSeparator = [](Char c) { return c == '\\' || c == '/'; };
  bool anyPiece = false;
  // Walks piece by piece, parents first, because the system call creates just the last folder of a
  // path. "C:\a\b" tries "C:", "C:\a" and "C:\a\b" in that order.
  for (size_t i = 0; i < text.size(); ++i) {
    if (isSeparator(text[i])) continue;
    size_t end = i;
    while (end < text.size() && !isSeparator(text[end])) ++end;
    anyPiece = true;
    const String prefix = text.substr(0, end);
    // Leaves i on the separator or at the end of the text; the loop's increment then steps past
    // it.
    i = end;
    if (DirectoryExists(prefix.c_str())) continue;
    if (!T::CreateFolder(prefix)) {
      // The error code has to be read directly after the failed call, before fetching the message
      // text can overwrite it.
      const DWORD error = win::GetLastError();
      const std::u16string message = SystemErrorText(error);
      ReportFormatted(report, 1, "fts::ForceDirectory", __LINE__, T::kCreateError, prefix.c_str(),
                      message.c_str(), static_cast<int>(error));
      // Folders created for earlier prefixes stay in place.
      return false;
    }
  }
  // A path of separators alone, such as "\", has no piece to create and fails without a report.
  if (!anyPiece) return false;
  return true;
}

template <typename String>
std::vector<String> TokenizeT(const String& text, typename String::value_type delimiter) {
  std::vector<String> pieces;
  size_t start = 0;
  // The bound includes text.size() so that the last piece is handled like the others; start then
  // becomes size + 1 and ends the loop. Empty pieces are dropped, so ";a;;b" gives "a" and "b",
  // and an empty text gives none.
  while (start <= text.size()) {
    size_t end = text.find(delimiter, start);
    if (end == String::npos) end = text.size();
    if (end > start) pieces.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

}  // namespace

std::vector<std::string> Tokenize(const std::string& text, char delimiter) { return TokenizeT(text, delimiter); }
std::vector<std::u16string> Tokenize(const std::u16string& text, WCHAR delimiter) {
  return TokenizeT(text, delimiter);
}

std::set<std::string> FolderNameList(const char* folder, ReportCallback report) {
  return FolderNameListT<NarrowText>(folder, report);
}
std::set<std::u16string> FolderNameList(const WCHAR* folder, ReportCallback report) {
  return FolderNameListT<WideText>(folder, report);
}

std::set<std::string> FolderList(const char* folder, ReportCallback report, bool recursive, int32_t depth) {
  return FolderListT<NarrowText>(folder, report, recursive, depth);
}
std::set<std::u16string> FolderList(const WCHAR* folder, ReportCallback report, bool recursive,
                                    int32_t depth) {
  return FolderListT<WideText>(folder, report, recursive, depth);
}

std::set<std::string> FilesList(const char* folder, ReportCallback report, const char* filter) {
  return FilesListT<NarrowText>(folder, report, filter);
}
std::set<std::u16string> FilesList(const WCHAR* folder, ReportCallback report, const WCHAR* filter) {
  return FilesListT<WideText>(folder, report, filter);
}

void FilesList(const char* folder, ReportCallback report, bool recursive, std::set<std::string>& out,
               const char* filter) {
  // The narrow overload also walks the folder exactly as given, while the wide one relies on the
  // form without the trailing separator.
  FilesTreeT<NarrowText>(folder, report, recursive, out, filter, true);
}
void FilesList(const WCHAR* folder, ReportCallback report, bool recursive, std::set<std::u16string>& out,
               const WCHAR* filter) {
  FilesTreeT<WideText>(folder, report, recursive, out, filter, false);
}

int64_t FilesList(const WCHAR* folder, ReportCallback report, bool recursive,
                  std::map<std::u16string, int64_t>& out, const WCHAR* filter) {
  if (!folder) {
    Report(report, 1, 0, 0, 0, kEmptyFolder, "fts::FilesList", __LINE__);
    return -1;
  }
  int64_t total = 0;
  WalkFiles<WideText>(TreeFolders<WideText>(folder, report, recursive), report, filter, "fts::FilesList",
                  [&](const std::u16string& path) {
                    const int64_t size = FileSize(path.c_str());
                    // The size is stored even when it is -1, so callers can tell unreadable files
                    // from empty ones. Entries from earlier calls remain, and one with the same
                    // path is overwritten.
                    out[path] = size;
                    // An unreadable file (-1) must not shrink the total.
                    if (size > 0) total += size;
                  });
  return total;
}

int64_t FolderSize(const char* folder, ReportCallback report, bool recursive) {
  return FolderSizeT<NarrowText>(folder, report, recursive);
}
int64_t FolderSize(const WCHAR* folder, ReportCallback report, bool recursive) {
  return FolderSizeT<WideText>(folder, report, recursive);
}

bool ForceDirectory(const char* path, ReportCallback report) { return ForceDirectoryT<NarrowText>(path, report); }
bool ForceDirectory(const WCHAR* path, ReportCallback report) { return ForceDirectoryT<WideText>(path, report); }

}  // namespace fts
