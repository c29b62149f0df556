#pragma once
// .cod files and archives of sibling cods: what they hold, their digests,
// loading them into the device and saving device modules as files. Paths
// are narrow text; every function returns a library result.

#include <cstdint>

#include "programmers/morrowkit/MorrowkitTypes.h"

// Fills size, created, name and version; the caller clears the record.
int loaderGetFileInfo(const char* path, MorrowkitModuleInfo* info);
// The names each cod depends on (cut at their last "-"), each with a NUL,
// then an empty name; 11 when they do not fit.
int loaderGetFileDependencies(const char* path, char* buffer, uint32_t size);
// The sibling names of each cod in the same form.
int loaderGetFileSiblings(const char* path, char* buffer, uint32_t size);
// The stored entries of an archive; 27 (count 0) for a plain cod.
int loaderGetSiblingCount(const char* path, uint32_t* count);
// SHA-1 of a plain cod's cod bytes; 28 for an archive.
int loaderGetFileHash(const char* path, uint8_t digest[20]);
// One record per entry of an archive; 28 for a plain cod, 14 when there are
// more entries than `capacity`.
int loaderGetSiblingInfo(const char* path, MorrowkitSiblingInfo* records, uint32_t capacity);
// Kind 0 a plain cod, 1 an archive.
int loaderGetFileKind(const char* path, uint32_t* kind);

// Uploads every cod of the file (command 103); the load flag asks the
// device to mark them.
int loaderLoadModule(const char* path, bool loadFlag, MorrowkitProgressCallback progress);
// Downloads the module and its siblings and writes `path` (".cod" added
// unless it ends so): the cod itself, or an archive of the siblings. The
// file is replaced only when everything arrived and was written.
int loaderSaveModule(uint16_t handle, const char* path, MorrowkitProgressCallback progress);
