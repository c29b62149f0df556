/*
 * Makes a fresh private folder under the temporary folder, or under /tmp/ if that path is
 * unavailable or too long.
 */
#include "loader/engine/data/OtaListFolder.h"

#include <stdlib.h>

#include "platform/filesystem/DirectoryApi.h"

std::string MakeOtaListFolder() {
  char temp[win::MAX_PATH] = {};
  const DWORD length = win::GetTempPathA(sizeof temp, temp);
  std::string folder = length > 0 && length < sizeof temp ? std::string(temp, length) : std::string("/tmp/");
  if (folder.back() != '/') folder += '/';
  folder += "loader-ota-XXXXXX";
  // mkdtemp replaces the six X characters in place, so folder then holds the real name.
  if (!mkdtemp(folder.data())) return std::string();
  return folder;
}
