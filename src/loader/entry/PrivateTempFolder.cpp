/*
 * Answers the temporary folder without trailing slashes, or "." when the path is unavailable or
 * too long; a lone "/" stays.
 */
#include <string>

#include "loader/entry/EntryTexts.h"
#include "platform/filesystem/DirectoryApi.h"

std::string PrivateTempFolder() {
  char temp[4096] = {};
  DWORD length = win::GetTempPathA(sizeof temp, temp);
  std::string folder = length > 0 && length < sizeof temp ? std::string(temp, length) : std::string(".");
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}
