#pragma once
// Listing, creating and removing folders. Listings add to the caller's set
// (never emptying it first), treat a folder that cannot be listed (or a
// null folder) as empty,
// and never follow a symbolic link to a folder.

#include <cstddef>
#include <set>
#include <string>

// Adds the name (not the path) of every sub-folder; the pattern is not
// applied (callers pass "*" or "*.*"). Returns the set's size.
size_t ListSubfolders(const char* folder, const char* pattern, std::set<std::string>* names);

// Adds the absolute path of every file matching the pattern; with the
// recurse flag, sub-folders down to DEPTH levels are listed first (0: the
// folder alone, negative: no limit). Returns the set's size.
size_t ListFiles(const char* folder, const char* pattern, bool recurse, std::set<std::string>* paths, int depth);

// The folder functions give false for a null or empty path, which names
// no folder (an empty path never stands for the root).

// True when the folder exists afterwards; missing parents are created.
bool EnsureDirectory(const char* folder);

// True when the folder is gone or was removed; what cannot be deleted inside
// is left (and logged), which still gives true.
bool RemoveDirectoryTree(const char* folder);

// Stricter removal: stops with false at the first entry that cannot be
// deleted, and when the folder path and "\*" do not fit BUFFER_SIZE
// characters.
bool DeleteFolderTree(const char* folder, size_t bufferSize = 260);

bool IsDotEntry(const char* name);
