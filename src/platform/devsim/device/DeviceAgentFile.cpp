/*
 * Turns the text of a device's agent file into a map of records, each holding its fields by tag,
 * and back again. Reading takes the whole file and parses it line by line, stopping at the first
 * bad line with its number. Writing formats the whole map and replaces the file. The formatter
 * writes the hex: form alone, so a text: value that is read and written back keeps its bytes but
 * not its form, and "#" lines are lost.
 */
#include "platform/devsim/device/DeviceAgentFile.h"

#include <cstdio>
#include <sstream>

#include "platform/devsim/device/DeviceFolder.h"

namespace devsim {

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool ParseAgentRecords(const std::string& text, AgentRecords* records, std::string* error) {
  // Cleared before parsing, so after a failure the map holds just the fields of the lines before
  // the bad one.
  records->clear();
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    auto fail = [&](const char* why) {
      if (error) *error = "line " + std::to_string(number) + ": " + why;
      return false;
    };
    unsigned long id = 0;
    unsigned tag = 0;
    int consumed = 0;
    // %n stores how far the scan got and does not count as a conversion, hence the 2. For "1F 3
    // text:ab" the id is 31, the tag 3 and consumed 5, so the value starts at "text:".
    if (std::sscanf(line.c_str(), "%lx %u %n", &id, &tag, &consumed) != 2 || id > 0xFFFFFFFFul || tag > 255)
      return fail("bad record id or tag");
    const std::string value = line.substr(static_cast<size_t>(consumed));
    std::vector<uint8_t> bytes;
    if (value.rfind("text:", 0) == 0) {
      bytes.assign(value.begin() + 5, value.end());
    } else if (value.rfind("hex:", 0) == 0) {
      const std::string digits = value.substr(4);
      if (digits.size() % 2) return fail("odd number of hexadecimal digits");
      for (size_t i = 0; i < digits.size(); i += 2) {
        const int hi = HexDigit(digits[i]);
        const int lo = HexDigit(digits[i + 1]);
        if (hi < 0 || lo < 0) return fail("bad hexadecimal digit");
        bytes.push_back(static_cast<uint8_t>(hi * 16 + lo));
      }
    } else {
      return fail("value is neither text: nor hex:");
    }
    (*records)[static_cast<uint32_t>(id)].emplace(static_cast<uint8_t>(tag), std::move(bytes));
  }
  return true;
}

std::string FormatAgentRecords(const AgentRecords& records) {
  std::string out;
  char head[32];
  for (const auto& [id, fields] : records) {
    for (const auto& [tag, bytes] : fields) {
      // Tag 3 of record 0x1F with the bytes 61 62 becomes "0000001F 3 hex:6162". A record without
      // fields gives no line.
      std::snprintf(head, sizeof head, "%08X %u hex:", id, static_cast<unsigned>(tag));
      out += head;
      for (uint8_t b : bytes) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02X", b);
        out += pair;
      }
      out += "\n";
    }
  }
  return out;
}

bool ReadAgentRecords(const std::string& deviceName, AgentRecords* records, std::string* error) {
  std::string text;
  if (!ReadWholeFile(DeviceFolderPath(deviceName) / "agent", &text)) {
    if (error) *error = "no agent file";
    return false;
  }
  return ParseAgentRecords(text, records, error);
}

bool WriteAgentRecords(const std::string& deviceName, const AgentRecords& records) {
  return WritePrivateFile(DeviceFolderPath(deviceName) / "agent", FormatAgentRecords(records));
}

}  // namespace devsim
