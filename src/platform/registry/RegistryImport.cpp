/*
 * Turns registry text into changes made through the win:: registry calls, one line at a time.
 * ImportRegistryText cuts the text into lines, joins continued hex lists and remembers the key
 * opened by the last bracketed line; other lines go to ApplyValue together with that key. The
 * reading helpers report bad input by returning false, which ends the import. Changes take effect
 * as lines are read, so those made before a bad line stay.
 */
#include "platform/registry/RegistryImport.h"

#include <cstdlib>
#include <vector>

#include "platform/registry/NarrowText.h"
#include "platform/registry/Registry.h"

namespace platform {

namespace {

// `rest` is the unread part of a text owned elsewhere. Eat leaves it untouched on a mismatch,
// which lets callers try one prefix after another.
struct Cursor {
  std::string_view rest;
  bool Eat(std::string_view prefix) {
    if (rest.substr(0, prefix.size()) != prefix) return false;
    rest.remove_prefix(prefix.size());
    return true;
  }
};

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  // A carriage return is dropped only at the end, where cutting a CRLF text at the line feed
  // leaves it.
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.remove_suffix(1);
  return text;
}

// Cuts at the first backslash: "HKCU\Software\Old" gives the root and "Software\Old". Without a
// backslash the whole path is the root and the sub-key is empty. Root names must match exactly,
// case included.
bool SplitRoot(std::string_view path, HKEY* root, std::string* subKey) {
  size_t cut = path.find('\\');
  std::string_view head = path.substr(0, cut);
  struct Name {
    std::string_view longName, shortName;
    HKEY key;
  };
  const Name names[] = {{"HKEY_CURRENT_USER", "HKCU", win::HKEY_CURRENT_USER},
                        {"HKEY_LOCAL_MACHINE", "HKLM", win::HKEY_LOCAL_MACHINE},
                        {"HKEY_CLASSES_ROOT", "HKCR", win::HKEY_CLASSES_ROOT}};
  for (const Name& name : names) {
    if (head == name.longName || head == name.shortName) {
      *root = name.key;
      *subKey = cut == std::string_view::npos ? std::string() : std::string(path.substr(cut + 1));
      return true;
    }
  }
  return false;
}

// A quoted string with \" and \\ escapes; leaves the cursor after it.
bool ReadQuoted(Cursor& in, std::string* out) {
  if (!in.Eat("\"")) return false;
  out->clear();
  while (!in.rest.empty()) {
    char c = in.rest.front();
    in.rest.remove_prefix(1);
    if (c == '"') return true;
    // The character after a backslash is taken as it is, so \n yields the letter n and not a line
    // break.
    if (c == '\\') {
      if (in.rest.empty()) return false;
      c = in.rest.front();
      in.rest.remove_prefix(1);
    }
    out->push_back(c);
  }
  return false;
}

bool ReadHexNumber(std::string_view text, size_t digits, uint64_t* value) {
  // The digit limit also keeps the shifts below from losing bits, as 16 digits exactly fill the
  // 64-bit result.
  if (text.empty() || text.size() > digits) return false;
  *value = 0;
  for (char c : text) {
    int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10
          : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
    if (d < 0) return false;
    *value = (*value << 4) | static_cast<uint64_t>(d);
  }
  return true;
}

// Empty text succeeds with no bytes, so "hex:" alone stores an empty value. Items may have one
// digit or two.
bool ReadHexBytes(std::string_view text, std::vector<uint8_t>* bytes) {
  bytes->clear();
  text = Trim(text);
  while (!text.empty()) {
    size_t comma = text.find(',');
    std::string_view item = Trim(text.substr(0, comma));
    uint64_t byte = 0;
    if (!ReadHexNumber(item, 2, &byte)) return false;
    bytes->push_back(static_cast<uint8_t>(byte));
    if (comma == std::string_view::npos) break;
    text = Trim(text.substr(comma + 1));
    // A comma must be followed by another byte: "01,02" leaves through the break above, while
    // "01,02," fails here.
    if (text.empty()) return false;
  }
  return true;
}

// Applies one `"name"=data` line to `key`.
bool ApplyValue(HKEY key, std::string_view line) {
  Cursor in{line};
  std::string name;
  // "@" leaves the name empty, which addresses the key's unnamed value.
  if (!in.Eat("@") && !ReadQuoted(in, &name)) return false;
  in.rest = Trim(in.rest);
  if (!in.Eat("=")) return false;
  in.rest = Trim(in.rest);
  std::u16string wideName = registry_text::ToWide(name);
  if (in.rest == "-") {
    LONG rc = win::RegDeleteValueW(key, wideName.c_str());
    // A value that is already missing counts as deleted, so the same text can be applied twice.
    return rc == win::ERROR_SUCCESS || rc == win::ERROR_FILE_NOT_FOUND;
  }
  DWORD type = win::REG_SZ;
  std::vector<uint8_t> data;
  if (in.rest.substr(0, 1) == "\"") {
    std::string text;
    if (!ReadQuoted(in, &text) || !Trim(in.rest).empty()) return false;
    std::u16string wide = registry_text::ToWide(text);
    // The terminator is stored as part of the data: "ab" becomes three units, six bytes.
    wide.push_back(u'\0');
    auto* bytes = reinterpret_cast<const uint8_t*>(wide.data());
    data.assign(bytes, bytes + wide.size() * 2);
  } else if (in.Eat("dword:") || in.Eat("qword:")) {
    bool isDword = line.find("dword:") != std::string_view::npos;
    uint64_t number = 0;
    if (!ReadHexNumber(Trim(in.rest), isDword ? 8 : 16, &number)) return false;
    type = isDword ? win::REG_DWORD : win::REG_QWORD;
    // Lowest byte first: dword:0000000a is stored as 0a 00 00 00.
    for (size_t i = 0; i < (isDword ? 4u : 8u); ++i) data.push_back(static_cast<uint8_t>(number >> (8 * i)));
  } else if (in.Eat("hex(")) {
    // The type number is hexadecimal too, so "hex(b):" means type 11; close + 2 steps over the
    // "):".
    size_t close = in.rest.find("):");
    uint64_t number = 0;
    if (close == std::string_view::npos || !ReadHexNumber(in.rest.substr(0, close), 8, &number))
      return false;
    type = static_cast<DWORD>(number);
    if (!ReadHexBytes(in.rest.substr(close + 2), &data)) return false;
  } else if (in.Eat("hex:")) {
    type = win::REG_BINARY;
    if (!ReadHexBytes(in.rest, &data)) return false;
  } else {
    return false;
  }
  return win::RegSetValueExW(key, wideName.c_str(), 0, type, data.data(),
                             static_cast<DWORD>(data.size())) == win::ERROR_SUCCESS;
}

}  // namespace

bool ImportRegistryText(std::string_view text, std::string* error) {
  HKEY current = nullptr;
  bool ok = true;
  size_t lineNumber = 0;
  std::string pending;
  size_t pos = 0;
  while (ok && pos <= text.size()) {
    size_t end = text.find('\n', pos);
    // The last line may lack a line feed; pos then ends up one past the text, which stops the
    // loop.
    if (end == std::string_view::npos) end = text.size();
    std::string_view raw = Trim(text.substr(pos, end - pos));
    pos = end + 1;
    // Counts lines of the input, so an error in a joined hex list is reported at the list's last
    // line.
    ++lineNumber;
    // Only a hex value, or a list already being joined, continues on the next line; a trailing
    // backslash elsewhere is ordinary text. `"A"=hex:01,\` followed by `02` becomes
    // `"A"=hex:01,02`.
    if (!raw.empty() && raw.back() == '\\' &&
        (raw.find("=hex") != std::string_view::npos || !pending.empty())) {
      pending.append(raw.substr(0, raw.size() - 1));
      continue;
    }
    std::string joined = pending + std::string(raw);
    pending.clear();
    std::string_view line = Trim(joined);
    if (line.empty() || line.front() == ';' || line == "REGEDIT4" ||
        line == "Windows Registry Editor Version 5.00")
      continue;
    if (line.front() == '[') {
      if (line.back() != ']') {
        ok = false;
        break;
      }
      if (current) win::RegCloseKey(current);
      // Cleared so that the key is not closed twice, and so that value lines after a deleted key
      // are refused.
      current = nullptr;
      // The line starts with '[' and ends with ']', so it has at least two characters and the
      // subtraction cannot wrap.
      std::string_view path = line.substr(1, line.size() - 2);
      bool remove = !path.empty() && path.front() == '-';
      if (remove) path.remove_prefix(1);
      HKEY root = nullptr;
      std::string subKey;
      if (!SplitRoot(path, &root, &subKey)) {
        ok = false;
        break;
      }
      std::u16string wide = registry_text::ToWide(subKey);
      if (remove) {
        // Without a sub-key the deletion is refused, so "[-HKCU]" cannot wipe a whole root.
        LONG rc = wide.empty() ? win::ERROR_ACCESS_DENIED : win::RegDeleteTreeW(root, wide.c_str());
        ok = rc == win::ERROR_SUCCESS || rc == win::ERROR_FILE_NOT_FOUND;
      } else {
        ok = win::RegCreateKeyExW(root, wide.c_str(), 0, nullptr, 0, win::KEY_ALL_ACCESS, nullptr,
                                  &current, nullptr) == win::ERROR_SUCCESS;
      }
      continue;
    }
    ok = current && ApplyValue(current, line);
  }
  if (current) win::RegCloseKey(current);
  if (!ok && error) *error = "bad registry text at line " + std::to_string(lineNumber);
  return ok;
}

}  // namespace platform
