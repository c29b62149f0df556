/*
 * Maps character set names to code pages by walking the subkeys of the registry's charset key
 * once. Names with a code page of their own enter the map at once; aliases wait in a list, since
 * their target may be listed later, and are resolved when the walk is done. If the key cannot be
 * opened the table stays empty and every lookup fails.
 */
#include "foundation/encoding/CharsetTable.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "foundation/fts/FtsUtilities.h"
#include "foundation/registry/Registry.h"
#include "platform/charsets/CharsetRegistry.h"
#include "platform/registry/Registry.h"

namespace {

char16_t FoldAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }

}  // namespace

bool CharsetTable::AsciiCaseLess::operator()(const std::u16string& a, const std::u16string& b) const {
  // Names that differ only in ASCII case are one key to the map, so the first one added stays.
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char16_t x, char16_t y) { return FoldAscii(x) < FoldAscii(y); });
}

CharsetTable::CharsetTable() {
  platform::EnsureCharsetRegistry();
  Registry charsets(win::HKEY_CLASSES_ROOT, "MIME\\Database\\Charset", false);
  if (!charsets.Open()) return;

  std::vector<std::pair<std::u16string, std::u16string>> aliases;
  DWORD count = 0;
  charsets.GetSubKeyCount(&count);
  for (DWORD index = 0; index < count; ++index) {
    Registry entry(false);
    if (!charsets.OpenSubKey(index, entry)) continue;
    const char* name = entry.GetKeyName();
    if (!name) continue;
    std::u16string wideName = fts::ConvertToWide(name);
    DWORD codePage = 0;
    char target[256];
    // A code page takes precedence over an alias in the same entry; an entry with neither is
    // dropped.
    if (entry.GetDword("InternetEncoding", &codePage)) {
      codePages_.emplace(wideName, codePage);
    } else if (entry.GetString("AliasForCharset", target, sizeof(target))) {
      aliases.emplace_back(wideName, fts::ConvertToWide(target));
    }
  }

  // An alias may point at another alias: resolve in passes until a pass
  // finds nothing new. Aliases of missing charsets stay out.
  bool resolvedAny = true;
  // Each further pass needs at least one alias removed in the one before, so aliases that point at
  // each other end the loop instead of keeping it running.
  while (resolvedAny && !aliases.empty()) {
    resolvedAny = false;
    for (auto it = aliases.begin(); it != aliases.end();) {
      auto target = codePages_.find(it->second);
      if (target != codePages_.end()) {
        codePages_.emplace(it->first, target->second);
        it = aliases.erase(it);
        resolvedAny = true;
      } else {
        ++it;
      }
    }
  }
  charsets.Close();
}

bool CharsetTable::GetCodePage(const WCHAR* name, UINT* codePage) const {
  if (!name) return false;
  auto found = codePages_.find(std::u16string(name));
  if (found == codePages_.end()) return false;
  *codePage = found->second;
  return true;
}

const CharsetTable& CharsetTable::Instance() {
  // Initialisation of a local static is thread-safe, so simultaneous first calls build one table.
  static const CharsetTable table;
  return table;
}
