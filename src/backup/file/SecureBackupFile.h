#pragma once
// Creating a backup file that only the current user (and, when admitted,
// the group standing for the local administrators) may use. The path must
// hold nothing, a regular file or a symbolic link; a link is replaced by
// the new file, never followed.

#include <memory>

#include "platform/filesystem/AtomicFile.h"

// Creates or truncates the file and closes it; true when it was created.
bool CreateSecureFile(const char* path, bool admitAdministrators);

// Opens a private temporary file beside the path and hands back its writer;
// the file takes the path's place only when the writer commits. False (and
// a null writer) when it cannot be made.
bool CreateSecureFile(const char* path, bool admitAdministrators, std::unique_ptr<platform::AtomicFileWriter>& writer);

// The user setting that admits the administrators to backup files.
bool AdminAccessToBackupsEnabled();
