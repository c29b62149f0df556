// Restores arbitrary hive files into a key of a private registry: a damaged
// file must be refused whole, never read past its end or crash.

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/core/Handle.h"
#include "platform/registry/Registry.h"
#include "platform/registry/RegistryHive.h"
#include "platform/system/Token.h"

namespace {

// Writes each input to a file in a temporary home and restores it over one key that stays open for
// the whole process. Setup runs on the first input only; it must set LOADER_HOME before the first
// registry call and enable the restore privilege before the first restore.
std::string g_home;

void EnableRestore() {
  win::LUID luid{};
  win::LookupPrivilegeValueA(nullptr, "SeRestorePrivilege", &luid);
  HANDLE token = nullptr;
  win::OpenProcessToken(win::TOKEN_ADJUST_PRIVILEGES, &token);
  win::TOKEN_PRIVILEGES state{1, {{luid, win::SE_PRIVILEGE_ENABLED}}};
  win::AdjustTokenPrivileges(token, FALSE, &state, 0, nullptr, nullptr);
  win::CloseHandle(token);
}

HKEY Setup() {
  char folder[] = "/tmp/loader-hive-fuzz-XXXXXX";
  if (!mkdtemp(folder)) abort();
  g_home = folder;
  setenv("LOADER_HOME", folder, 1);
  // The handler captures nothing, so it finds the folder through g_home.
  std::atexit([] { std::filesystem::remove_all(g_home); });
  EnableRestore();
  HKEY key = nullptr;
  if (win::RegCreateKeyExA(win::HKEY_CURRENT_USER, "Software\\Fuzz", 0, nullptr, 0, win::KEY_ALL_ACCESS,
                           nullptr, &key, nullptr) != win::ERROR_SUCCESS)
    abort();
  return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static HKEY key = Setup();
  const std::string file = g_home + "/hive";
  {
    // The inner scope closes the stream, so the whole file is written out before the restore opens
    // it.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  // The force flag permits a restore while handles to the key are open, as this one is.
  win::RegRestoreKeyA(key, file.c_str(), win::REG_FORCE_RESTORE);
  std::filesystem::remove(file);
  return 0;
}
