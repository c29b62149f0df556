/*
 * Turns the tag-and-length bytes of a desktop policy into named text rules. The top-level parser
 * walks the buffer once: ReadValue moves the position past each value, a table gives the tag its
 * name and kind, and ConvertValue makes the text. Two group tags pass their value's range to
 * ParseGroup, which uses the same reader with the group's own end and table. Results are appended
 * to the caller's list, so rules read before a malformed value stay in it.
 */
#include "servicebooks/policy/DesktopPolicyData.h"

#include "foundation/registry/RegKey.h"

namespace {

enum class Kind { Text, Boolean, Integer };

struct TagRule {
  uint8_t tag;
  const char* name;  // null: the product rule
  Kind kind;
};

// Tags 0x61 and 0x62 have no entry here: like other unlisted tags, their values are read over and
// dropped.
constexpr TagRule kTopRules[] = {
    {0x50, "MessagePrompt", Kind::Text},
    {0x51, nullptr, Kind::Boolean},
    {0x52, "ForceLoadCount", Kind::Integer},
    {0x53, "SyncFoldersInsteadOfImport", Kind::Boolean},
    {0x54, "FolderConflictDesktopWins", Kind::Boolean},
    {0x55, "DisableWirelessCalendar", Kind::Boolean},
    {0x56, "AutoBackupEnabled", Kind::Boolean},
    {0x57, "AutoBackupFrequency", Kind::Integer},
    {0x58, "AutoBackupIncludeAll", Kind::Boolean},
    {0x59, "AutoBackupExcludeEmail", Kind::Boolean},
    {0x5A, "AutoBackupExcludeSync", Kind::Boolean},
    {0x5B, "ShowWebLink", Kind::Boolean},
    {0x5C, "WebLinkURL", Kind::Text},
    {0x5D, "WebLinkLabel", Kind::Text},
    {0x5E, "AutoSignature", Kind::Text},
    {0x5F, "ForwardMessagesInCradle", Kind::Boolean},
    {0x60, "DontSaveSentMessages", Kind::Boolean},
    {0x63, "ForcedZedaruruUpdateMessage", Kind::Text},
};

// Sub-rule tags are numbered apart from the top-level ones. Each entry here and in the second
// group needs a name, because ParseGroup passes it straight to a std::string, which must not be
// built from null.
constexpr TagRule kGroup1Rules[] = {
    {4, "DesktopPasswordTimeout", Kind::Integer},
    {5, "AllowDesktopAddIns", Kind::Boolean},
    {6, "AllowDeviceSwitch", Kind::Boolean},
    {7, "DisableMultiTunecrate", Kind::Boolean},
    {8, "DisableUpdateLink", Kind::Boolean},
    {9, "CheckForUpdateURL", Kind::Text},
    {10, "DisableTunewick", Kind::Boolean},
    {11, "EnableWevon", Kind::Boolean},
    {12, "EnableSyncPersonalFolders", Kind::Boolean},
    {13, "EncryptedBackupFiles", Kind::Boolean},
    {14, "AlowDesktopReport", Kind::Boolean},
    {15, "ShowIPModem", Kind::Boolean},
    {16, "ForceSorvaneUpdate", Kind::Boolean},
};

constexpr TagRule kGroup2Rules[] = {
    {4, "RandomSourceURL", Kind::Text},
    {5, "UserCanDisableAutomaticRNGInitialization", Kind::Boolean},
};

// Five groups carry 35 bits, so the 64-bit total in ReadValue cannot overflow.
constexpr size_t kMaxLengthGroups = 5;
constexpr size_t kMaxIntegerBytes = 8;

template <size_t N>
const TagRule* FindRule(const TagRule (&table)[N], uint8_t tag) {
  for (const auto& rule : table) {
    if (rule.tag == tag) return &rule;
  }
  return nullptr;
}

// Reads one value (length and bytes) that must end by `end`; false when the
// length takes more than 5 groups or the value runs past `end`.
bool ReadValue(const uint8_t* data, size_t end, size_t& pos, const uint8_t*& value, size_t& length) {
  uint64_t total = 0;
  for (size_t groups = 0;; ++groups) {
    // Both limits are tested before the byte is read, so a sixth group or a byte at `end` is never
    // touched.
    if (groups == kMaxLengthGroups || pos >= end) return false;
    const uint8_t byte = data[pos++];
    // Bytes 0x81 0x00 give 1, then (1 << 7) | 0 = 128; the clear top bit of the second byte ends
    // the length.
    total = (total << 7) | (byte & 0x7Fu);
    if ((byte & 0x80) == 0) break;
  }
  // Compared with the bytes left rather than as pos + total, which could wrap where size_t is 32
  // bits wide.
  if (total > end - pos) return false;
  value = data + pos;
  length = static_cast<size_t>(total);
  pos += length;
  return true;
}

// Converts a value by its kind; false when it cannot be stored.
bool ConvertValue(Kind kind, const uint8_t* value, size_t length, std::string& text) {
  switch (kind) {
    case Kind::Boolean:
      // Only a first byte of exactly 1 is true; an empty value or a first byte of 2 gives "false".
      text = (length > 0 && value[0] == 1) ? "true" : "false";
      return true;
    case Kind::Integer: {
      if (length > kMaxIntegerBytes) return false;
      uint64_t number = 0;
      // Most significant byte first: 0x01 0x2C becomes 300. An empty value becomes "0".
      for (size_t i = 0; i < length; ++i) number = (number << 8) | value[i];
      text = std::to_string(number);
      return true;
    }
    case Kind::Text:
      text.assign(reinterpret_cast<const char*>(value), length);
      return true;
  }
  return false;
}

void Store(PolicyRuleList& rules, std::string name, std::string value) {
  // A 0xFF rule can carry a name of length zero; such a rule is dropped.
  if (name.empty()) return;
  rules.push_back(PolicyRule{std::move(name), std::string(), std::move(value)});
}

template <size_t N>
void ParseGroup(const uint8_t* data, size_t begin, size_t end, const TagRule (&table)[N], PolicyRuleList& rules) {
  size_t pos = begin;
  while (pos + 1 < end) {
    const uint8_t tag = data[pos++];
    const uint8_t* value = nullptr;
    size_t length = 0;
    // Ends this group only. The top-level parser has already moved past the whole group and goes
    // on with the next tag.
    if (!ReadValue(data, end, pos, value, length)) return;
    const TagRule* rule = FindRule(table, tag);
    std::string text;
    if (rule != nullptr && ConvertValue(rule->kind, value, length, text)) {
      Store(rules, rule->name, std::move(text));
    }
  }
}

}  // namespace

void ParseDesktopPolicyData(const uint8_t* data, size_t size, const std::string& productRuleName,
                            PolicyRuleList& rules) {
  if (data == nullptr) return;
  size_t pos = 0;
  // The last byte is never the start of a rule.
  while (pos + 1 < size) {
    const uint8_t tag = data[pos++];
    const uint8_t* value = nullptr;
    size_t length = 0;
    if (!ReadValue(data, size, pos, value, length)) return;
    // For this tag the value just read is the rule's name, and a second length and value follow
    // with its text. Both must be read before anything is stored.
    if (tag == 0xFF) {
      const uint8_t* text = nullptr;
      size_t textLength = 0;
      if (!ReadValue(data, size, pos, text, textLength)) return;
      Store(rules, std::string(reinterpret_cast<const char*>(value), length),
            std::string(reinterpret_cast<const char*>(text), textLength));
      continue;
    }
    // ParseGroup counts positions from the start of the whole buffer, so the value pointer is
    // turned back into an offset.
    const size_t groupBegin = static_cast<size_t>(value - data);
    if (tag == 0x64) {
      ParseGroup(data, groupBegin, groupBegin + length, kGroup1Rules, rules);
      continue;
    }
    if (tag == 0x71) {
      ParseGroup(data, groupBegin, groupBegin + length, kGroup2Rules, rules);
      continue;
    }
    const TagRule* rule = FindRule(kTopRules, tag);
    std::string text;
    if (rule != nullptr && ConvertValue(rule->kind, value, length, text)) {
      Store(rules, rule->name != nullptr ? std::string(rule->name) : productRuleName, std::move(text));
    }
  }
}

std::string ReadPolicyProductRuleName() {
  RegKey key(win::HKEY_LOCAL_MACHINE, "Software\\Orvanta\\Driftwhale\\Loader", false, win::KEY_READ);
  std::string name;
  if (key.Handle() != nullptr && key.QueryString(kPolicyProductRuleNameValue, &name) && !name.empty()) {
    return name;
  }
  return kDefaultPolicyProductRuleName;
}
