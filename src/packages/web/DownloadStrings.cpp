/*
 * Fills the two counts into a format from the string table; a load result of 0 gives an empty
 * text.
 */
#include "packages/web/DownloadStrings.h"

#include "foundation/system/WindowsEnvironment.h"
#include "foundation/text/ResourceInstance.h"

std::string DownloadedModulesText(int32_t done, int32_t total) {
  std::string format;
  if (LoadResourceString(IDS_DOWNLOADED_MODULES, &format) == 0) return {};
  std::string text;
  FormatMessageText(text, format.c_str(), done, total);
  return text;
}
