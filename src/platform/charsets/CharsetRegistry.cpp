/*
 * Seeds a registry key from two compile-time tables, with one subkey per charset or alias name.
 * EnsureCharsetRegistry first probes for the key and returns when it opens; otherwise it creates
 * the key and passes the rows of both tables to WriteEntry, which makes a subkey, sets one value
 * in it and closes it. The presence of the key is the only sign that seeding took place, so a row
 * added to the tables later does not reach a registry that already holds the key.
 */
#include "platform/charsets/CharsetRegistry.h"

#include <cstring>
#include <string>

#include "platform/registry/Registry.h"

namespace platform {

namespace {

constexpr const char kCharsetKey[] = "MIME\\Database\\Charset";

struct Charset {
  const char* name;
  // Must stay a DWORD: its address goes to the registry call as raw data with sizeof(DWORD) as the
  // length.
  DWORD codePage;
};

// Charsets with their own code page.
constexpr Charset kCharsets[] = {
    {"us-ascii", 20127},      {"utf-8", 65001},        {"utf-7", 65000},
    {"unicode", 1200},        {"unicodeFFFE", 1201},   {"iso-8859-1", 28591},
    {"iso-8859-2", 28592},    {"iso-8859-3", 28593},   {"iso-8859-4", 28594},
    {"iso-8859-5", 28595},    {"iso-8859-6", 28596},   {"iso-8859-7", 28597},
    {"iso-8859-8", 28598},    {"iso-8859-9", 28599},   {"iso-8859-15", 28605},
    {"windows-1250", 1250},   {"windows-1251", 1251},  {"windows-1252", 1252},
    {"windows-1253", 1253},   {"windows-1254", 1254},  {"windows-1255", 1255},
    {"windows-1256", 1256},   {"windows-1257", 1257},  {"windows-1258", 1258},
    {"shift_jis", 932},       {"euc-jp", 51932},       {"iso-2022-jp", 50220},
    {"gb2312", 936},          {"big5", 950},           {"ks_c_5601-1987", 949},
    {"euc-kr", 51949},        {"koi8-r", 20866},       {"koi8-u", 21866},
    {"ibm437", 437},          {"ibm850", 850},         {"ibm852", 852},
    {"ibm866", 866},          {"windows-874", 874},
};

struct Alias {
  const char* name;
  // Stored as written, not resolved: "l1" is saved with "latin1", whose own subkey names
  // "iso-8859-1", so a reader may need two steps. Each target has to be a name in one of the two
  // tables.
  const char* target;
};

// Aliases point at a charset name, or at another alias.
constexpr Alias kAliases[] = {
    {"ascii", "us-ascii"},        {"ansi_x3.4-1968", "us-ascii"}, {"latin1", "iso-8859-1"},
    {"iso_8859-1", "iso-8859-1"}, {"l1", "latin1"},               {"latin2", "iso-8859-2"},
    {"cp1252", "windows-1252"},   {"x-ansi", "windows-1252"},     {"cp1251", "windows-1251"},
    {"cp1250", "windows-1250"},   {"utf8", "utf-8"},              {"x-sjis", "shift_jis"},
    {"sjis", "shift_jis"},        {"csshiftjis", "x-sjis"},       {"gbk", "gb2312"},
    {"cp936", "gb2312"},          {"korean", "ks_c_5601-1987"},   {"x-euc-jp", "euc-jp"},
    {"cp437", "ibm437"},          {"cp850", "ibm850"},            {"cp866", "ibm866"},
    {"latin9", "iso-8859-15"},    {"greek", "iso-8859-7"},        {"hebrew", "iso-8859-8"},
    {"arabic", "iso-8859-6"},     {"cyrillic", "iso-8859-5"},
};

// Best effort: when the subkey cannot be created, this entry is skipped and the caller's loop goes
// on.
void WriteEntry(HKEY parent, const char* name, const char* valueName, DWORD type, const void* data,
                DWORD size) {
  HKEY key = nullptr;
  if (win::RegCreateKeyExA(parent, name, 0, nullptr, 0, win::KEY_ALL_ACCESS, nullptr, &key,
                           nullptr) != win::ERROR_SUCCESS)
    return;
  win::RegSetValueExA(key, valueName, 0, type, static_cast<const BYTE*>(data), size);
  win::RegCloseKey(key);
}

}  // namespace

void EnsureCharsetRegistry() {
  HKEY existing = nullptr;
  if (win::RegOpenKeyExA(win::HKEY_CLASSES_ROOT, kCharsetKey, 0, win::KEY_READ, &existing) ==
      win::ERROR_SUCCESS) {
    win::RegCloseKey(existing);
    return;
  }
  HKEY root = nullptr;
  if (win::RegCreateKeyExA(win::HKEY_CLASSES_ROOT, kCharsetKey, 0, nullptr, 0, win::KEY_ALL_ACCESS,
                           nullptr, &root, nullptr) != win::ERROR_SUCCESS)
    return;
  for (const auto& charset : kCharsets)
    WriteEntry(root, charset.name, "InternetEncoding", win::REG_DWORD, &charset.codePage,
               sizeof(DWORD));
  // The size of a REG_SZ value counts the terminator, so "utf-8" is written as 6 bytes.
  for (const auto& alias : kAliases)
    WriteEntry(root, alias.name, "AliasForCharset", win::REG_SZ, alias.target,
               static_cast<DWORD>(std::strlen(alias.target) + 1));
  // Closed only now because WriteEntry creates its subkeys relative to this handle.
  win::RegCloseKey(root);
}

}  // namespace platform
