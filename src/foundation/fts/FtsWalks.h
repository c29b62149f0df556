#pragma once
// Folder walks of the fts library: subfolder names, folder trees, file lists
// (optionally with sizes), folder sizes and creation of a whole path. Narrow
// forms take and give ANSI code-page text, wide forms UTF-16. Results are
// sorted by code units; folder paths carry no trailing separator and file
// paths are folder, "\" and name. Errors and progress go to the optional
// report callback; nothing throws. Symbolic links to folders are never
// followed, so a walk cannot loop.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "foundation/fts/FtsUtilities.h"

namespace fts {

std::vector<std::string> Tokenize(const std::string& text, char delimiter);
std::vector<std::u16string> Tokenize(const std::u16string& text, WCHAR delimiter);

std::set<std::string> FolderNameList(const char* folder, ReportCallback report);
std::set<std::u16string> FolderNameList(const WCHAR* folder, ReportCallback report);

std::set<std::string> FolderList(const char* folder, ReportCallback report, bool recursive,
                                 int32_t depth);
std::set<std::u16string> FolderList(const WCHAR* folder, ReportCallback report, bool recursive,
                                    int32_t depth);

// File names (not paths) of one folder that carry the archive attribute.
std::set<std::string> FilesList(const char* folder, ReportCallback report, const char* filter);
std::set<std::u16string> FilesList(const WCHAR* folder, ReportCallback report, const WCHAR* filter);

// Full paths of the files of the folder and its subfolders (the whole tree
// when recursive), added to `out`.
void FilesList(const char* folder, ReportCallback report, bool recursive,
               std::set<std::string>& out, const char* filter);
void FilesList(const WCHAR* folder, ReportCallback report, bool recursive,
               std::set<std::u16string>& out, const WCHAR* filter);
// As above with each file's size (-1 when unreadable); the total of the
// readable sizes, -1 for a null folder.
int64_t FilesList(const WCHAR* folder, ReportCallback report, bool recursive,
                  std::map<std::u16string, int64_t>& out, const WCHAR* filter);

// Total size of the files under the folder; -1 for a null folder.
int64_t FolderSize(const char* folder, ReportCallback report, bool recursive);
int64_t FolderSize(const WCHAR* folder, ReportCallback report, bool recursive);

// Creates every missing folder of the path; true when all exist at the end.
bool ForceDirectory(const char* path, ReportCallback report);
bool ForceDirectory(const WCHAR* path, ReportCallback report);

}  // namespace fts
