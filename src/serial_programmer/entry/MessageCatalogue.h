#pragma once
// The library's numbered messages, in English (language 1033) and the
// French placeholders (language 12). The library itself only emits ids;
// the host has its own texts. Inserts are "%n!s!" (a text) and "%n!d!" (a
// number), by position in the argument array.

#include <cstdint>
#include <string>
#include <vector>

namespace flintmark {

struct CatalogueRow {
  uint32_t id;
  const char* english;
};

inline constexpr uint32_t kLanguageEnglish = 1033;
inline constexpr uint32_t kLanguageFrench = 12;

// Empty for an unknown id or language.
std::string CatalogueText(uint32_t id, uint32_t language);
std::vector<uint32_t> CatalogueIds();
// 0 success, 1 informational, 2 warning, 3 error.
inline int MessageSeverity(uint32_t id) { return static_cast<int>(id >> 30); }
// The kinds of the inserts the text names, by position ('s' or 'd'); false
// for an unknown id.
bool CatalogueInserts(uint32_t id, std::vector<char>* kinds);

}  // namespace flintmark
