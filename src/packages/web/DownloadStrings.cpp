#include "packages/web/DownloadStrings.h"

#include <mutex>

#include "foundation/system/WindowsEnvironment.h"
#include "platform/resource/StringTable.h"

namespace {

// Stands for the module that carries the table.
char g_module;

}  // namespace

HMODULE DownloadStringsModule() {
  static std::once_flag once;
  std::call_once(once, [] {
    platform::RegisterStringTable(&g_module, {{IDS_DOWNLOADED_MODULES, u"Downloaded modules %1!d! of %2!d!."}});
  });
  return &g_module;
}

std::string DownloadedModulesText(int32_t done, int32_t total) {
  char format[128];
  if (win::LoadStringA(DownloadStringsModule(), IDS_DOWNLOADED_MODULES, format, sizeof format) <= 0) return {};
  std::string text;
  FormatMessageText(text, format, done, total);
  return text;
}
