#pragma once
// Joining, splitting and normalising path texts, and the program's own,
// the shell's and the product's folders. Nothing here keeps state or logs.
//
// Joining keeps the style of the first path: a Windows-shaped path (with
// "\" or a drive letter) is joined with "\", any other with "/"; the other
// character is an ordinary one at the seam.

#include <string>

#include "platform/core/WinTypes.h"

// The two texts with exactly one separator at the seam; a null text counts
// as empty, an empty first text gives the second unchanged, and an empty
// second text gives the first with a separator added.
std::string PathJoin(const char* first, const char* second);
std::string PathJoin(const std::string& first, const std::string& second);
std::u16string PathJoinW(const WCHAR* first, const WCHAR* second);
std::u16string PathJoinW(const std::u16string& first, const std::u16string& second);

// Folder (without its trailing separator; a drive root gives "C:") and file
// name with extension. A null path leaves both outputs alone, and so does a
// path without folder for the folder output.
void SplitPath(const char* path, std::string* folder, std::string* file);
void SplitPathW(const WCHAR* path, std::u16string* folder, std::u16string* file);

// The folder of the running executable, empty when it cannot be read.
std::string GetProgramFolder();
std::u16string GetProgramFolderW();

// The folder above the program's folder: the program path without its last
// two parts ("\\" or "/" separators). False, and the output empty, when
// the path has fewer than two separators or cannot be read (null).
bool InstallRootOfProgram(const char* programPath, std::string* root);
// The same for the running program.
bool GetInstallRootFolder(std::string* root);

// The extension with its dot (".xml"), empty for null and for a name
// without one.
std::string GetFileExtension(const char* path);

// The short (8.3) form; Linux has none, so an existing path is its own
// short form. False (output = path) when the path does not exist.
bool GetShortPath(const char* path, std::string* shortPath);

// A URL of a known scheme (http, https, ftp, ldap, telnet, any letter case)
// is kept; anything else is made an absolute path. False, with the text
// unchanged, when that fails.
bool NormalizePathOrUrl(std::string* out, const char* pathOrUrl);

// The shell folder of a CSIDL id, created when missing; empty when unknown.
// Always true.
bool GetShellFolderPath(int folderId, std::string* path);
bool GetCommonFilesFolder(std::string* path);
// <application data>/Orvanta/Driftwhale, or that relative text when the
// application data folder is unknown. Always true.
bool GetUserDataFolder(std::string* path);

// 1 the product's registry key text, 2 the user data folder, 3 its "Loader"
// sub-folder, 4 the application data folder; anything else empty. Only the
// low byte of the kind counts.
std::string GetProductLocation(int kind);
