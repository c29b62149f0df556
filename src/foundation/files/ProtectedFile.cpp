/*
 * Creates or opens a file with an access list that names the calling user and, when asked for and
 * configured, one group, then closes it. The wide-character function converts its path and hands
 * over to the narrow one, which does the work.
 */
#include "foundation/files/ProtectedFile.h"

#include <unistd.h>

#include <string>

#include "platform/filesystem/FileApi.h"
#include "platform/filesystem/FileSecurity.h"
#include "platform/filesystem/PathMapping.h"

bool CreateProtectedFileA(const char* path, DWORD disposition, bool administrators) {
  if (!path || !*path) return false;
  win::SECURITY_DESCRIPTOR descriptor;
  // The effective user id is used, the identity the process acts under when it creates files.
  descriptor.entries.push_back({win::FileAccessEntry::Kind::User, static_cast<uint32_t>(geteuid())});
  if (administrators) {
    if (const auto group = platform::ConfiguredAdminGroup())
      descriptor.entries.push_back({win::FileAccessEntry::Kind::Group, *group});
  }
  win::SECURITY_ATTRIBUTES security{sizeof(win::SECURITY_ATTRIBUTES), &descriptor, FALSE};

  if (disposition == win::CREATE_ALWAYS) {
    // A fresh file, so the new access list applies (CreateFile keeps the
    // rights of a file it only truncates).
    if (!win::DeleteFileA(path) && win::GetLastError() != win::ERROR_FILE_NOT_FOUND) return false;
    // If the name is taken again after the delete, CREATE_NEW fails instead of opening that file
    // with its own rights.
    disposition = win::CREATE_NEW;
  }
  HANDLE file = win::CreateFileA(path, win::GENERIC_READ | win::GENERIC_WRITE, 0, &security, disposition,
                                 win::FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == win::INVALID_HANDLE_VALUE) return false;
  win::CloseHandle(file);
  return true;
}

bool CreateProtectedFile(const WCHAR* path, DWORD disposition, bool administrators) {
  std::string narrow;
  if (!platform::WidePathToNarrow(path, narrow)) return false;
  return CreateProtectedFileA(narrow.c_str(), disposition, administrators);
}
