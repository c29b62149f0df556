#pragma once
// Files that only the current user may use: created owner-only (0600, owner
// = the caller), never through a symbolic link. With the administrators
// flag, the group configured to stand for the local administrators
// ($LOADER_ADMIN_GROUP) also gets read and write access through the file's
// access list; without such a group that is nothing more than the owner,
// as root has access anyway.

#include "platform/core/WinTypes.h"

// DISPOSITION as for CreateFile (CREATE_NEW, CREATE_ALWAYS, OPEN_ALWAYS,
// OPEN_EXISTING, TRUNCATE_EXISTING). CREATE_ALWAYS replaces an existing
// file by a fresh one, so an earlier file's owner and rights do not carry
// over. The file is closed again at once; true when it was created or
// opened.
bool CreateProtectedFile(const WCHAR* path, DWORD disposition, bool administrators);
bool CreateProtectedFileA(const char* path, DWORD disposition, bool administrators);
