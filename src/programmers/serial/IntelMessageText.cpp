/*
 * Turns a numbered message of the serial library into the program's own text. GetIntelMessageText
 * looks the id up in a fixed table, loads that string resource and lets FormatWithArguments fill
 * in the inserts. The argument array carries neither a count nor types, so CollectInserts first
 * reads the format to learn which entries exist and how to read each. The finished text then
 * passes through the old-model rows, which SetOldModelNames replaces and g_oldModelLock guards.
 */
#include "programmers/serial/IntelMessageText.h"

#include <cstring>
#include <mutex>

#include "foundation/text/ResourceInstance.h"
#include "platform/system/Message.h"
#include "platform/threading/PointerProbe.h"
#include "programmers/DeviceProgrammer.h"

namespace {

struct MessageRow {
  uint32_t messageId;
  int stringId;
};

// Searched from the top; 0xC000002F and 0xC0000030 share a text.
constexpr MessageRow kMessages[] = {
    {0x4000000C, 6029}, {0x4000000D, 6030}, {0x4000000E, 6167}, {0x4000000F, 6032}, {0x40000010, 6033},
    {0x40000011, 6034}, {0x40000012, 6168}, {0x40000013, 6036}, {0x40000014, 6037}, {0x40000015, 6038},
    {0x40000016, 6039}, {0x40000017, 6040}, {0x40000018, 6041}, {0x40000019, 6042}, {0xC0000007, 6024},
    {0xC0000008, 6025}, {0xC0000009, 6026}, {0xC000000A, 6027}, {0xC000000B, 6028}, {0xC000001A, 6043},
    {0xC000001B, 6044}, {0xC000001C, 6045}, {0xC000001D, 6046}, {0xC000001E, 6047}, {0xC000001F, 6048},
    {0xC0000020, 6049}, {0xC0000021, 6050}, {0xC0000022, 6051}, {0xC0000023, 6052}, {0xC0000024, 6053},
    {0xC0000025, 6054}, {0xC0000026, 6055}, {0xC0000027, 6056}, {0xC0000028, 6057}, {0xC0000029, 6058},
    {0xC000002A, 6059}, {0xC000002B, 6060}, {0xC000002C, 6061}, {0xC000002D, 6062}, {0xC000002E, 6063},
    {0xC000002F, 6064}, {0xC0000030, 6065}, {0xC0000031, 6066}, {0xC0000032, 6067}, {0xC0000033, 6068},
    {0xC0000034, 6069}, {0xC0000035, 6070}, {0xC0000036, 6071}, {0xC0000037, 6072}, {0xC0000038, 6073},
    {0xC0000039, 6074}, {0xC000003A, 6075}, {0xC000003B, 6076}, {0xC000003C, 6077}, {0xC000003D, 6078},
    {0xC000003E, 6079}, {0xC000003F, 6080}, {0xC0000040, 6081}, {0xC0000041, 6082}, {0xC0000042, 6083},
    {0xC0000043, 6084}, {0xC0000044, 6085}, {0xC0000045, 6086}, {0xC0000046, 6087}, {0xC0000047, 6088},
    {0xC0000048, 6089}, {0xC0000049, 6090},
};

constexpr size_t kTextLimit = 2048;
// CollectInserts reads at most two digits of an index, so 99 is the highest insert a text can
// name.
constexpr size_t kMaxInserts = 99;

std::mutex g_oldModelLock;
// Hold g_oldModelLock for as long as the returned reference is in use, since SetOldModelNames
// replaces the rows under it.
std::vector<OldModelName>& OldModels() {
  static std::vector<OldModelName> rows;
  return rows;
}

// The type of every insert the format names, by its index: 'n' number,
// 't' text. False for a format the formatter would refuse anyway.
bool CollectInserts(const char* format, std::vector<char>* types) {
  // "%1!s! has %2!d! files" yields {'t','n'}; "%3" alone yields {0,0,'t'}, where 0 marks an index
  // the text skips.
  for (const char* at = format; *at; ++at) {
    if (*at != '%') continue;
    ++at;
    if (*at < '1' || *at > '9') {
      if (!*at) return true;
      continue;  // "%%", "%0", "%n" and the like take no insert
    }
    size_t index = static_cast<size_t>(*at - '0');
    if (at[1] >= '0' && at[1] <= '9') index = index * 10 + static_cast<size_t>(*++at - '0');
    char type = 't';
    if (at[1] == '!') {
      const char* end = std::strchr(at + 2, '!');
      if (!end || end == at + 2) return false;
      // The letter just before the closing mark decides, so flags and width don't matter: "!08lX!"
      // ends in X and counts as a number.
      const char conversion = end[-1];
      type = std::strchr("diuxXoc", conversion) ? 'n' : 't';
      at = end;
    }
    if (index > kMaxInserts) return false;
    if (types->size() < index) types->resize(index, 0);
    char& slot = (*types)[index - 1];
    // One array entry can't be read both as a number and as a pointer, so a format that uses an
    // index both ways is refused.
    if (slot && slot != type) return false;
    slot = type;
  }
  return true;
}

bool FormatWithArguments(const std::string& format, const FlintmarkMessageArgument* arguments, std::string* out) {
  std::vector<char> types;
  if (!CollectInserts(format.c_str(), &types)) return false;
  std::vector<platform::MessageInsert> inserts;
  std::vector<std::string> texts;
  // The inserts keep c_str() pointers into these strings. Growing the vector would move the
  // strings and could leave those pointers dangling, so room for the largest possible count is
  // taken first.
  texts.reserve(types.size());
  for (size_t index = 0; index < types.size(); ++index) {
    if (types[index] == 0) {  // not named by the text: nothing is read for it
      inserts.push_back(platform::MessageInsert::Number(0));
      continue;
    }
    if (!arguments) return false;
    const FlintmarkMessageArgument value = arguments[index];
    if (types[index] == 'n') {
      // The library's values are 32 bits wide.
      inserts.push_back(platform::MessageInsert::Number(static_cast<int32_t>(static_cast<uint32_t>(value))));
    } else {
      const char* text = reinterpret_cast<const char*>(value);
      if (win::IsBadStringPtrA(text, kTextLimit)) return false;
      texts.emplace_back(text, strnlen(text, kTextLimit));
      inserts.push_back(platform::MessageInsert::Text(texts.back().c_str()));
    }
  }
  char buffer[kTextLimit];
  if (platform::FormatMessageInserts(format.c_str(), inserts.data(), inserts.size(), buffer, sizeof buffer, true) ==
      0)
    return false;
  *out = buffer;
  return true;
}

}  // namespace

int FindIntelMessageString(uint32_t messageId) {
  for (const MessageRow& row : kMessages)
    if (row.messageId == messageId) return row.stringId;
  return 0;
}

bool GetIntelMessageText(std::string* out, uint32_t messageId, const FlintmarkMessageArgument* arguments,
                         bool withSuffix) {
  out->clear();
  const int stringId = FindIntelMessageString(messageId);
  // An id outside the table is the one case that returns false. A known id whose text can't be
  // formatted still returns true, with `out` empty or holding just the suffix.
  if (stringId == 0) return false;
  std::string format;
  LoadResourceString(static_cast<UINT>(stringId), &format);
  std::string text;
  if (FormatWithArguments(format, arguments, &text)) {
    std::lock_guard<std::mutex> hold(g_oldModelLock);
    for (const OldModelName& row : OldModels()) {
      // find() reports an empty name at position 0, so without this skip such a row would put its
      // image name in front of the text and end the search.
      if (row.programFile.empty()) continue;
      size_t at = text.find(row.programFile);
      if (at == std::string::npos) continue;
      text.replace(at, row.programFile.size(), row.osImageFile);
      break;
    }
    *out = std::move(text);
  }
  if (withSuffix) *out += FormatErrorSuffix(ErrorSuffixStyle::Serial, messageId);
  return true;
}

void SetOldModelNames(std::vector<OldModelName> rows) {
  std::lock_guard<std::mutex> hold(g_oldModelLock);
  OldModels() = std::move(rows);
}
