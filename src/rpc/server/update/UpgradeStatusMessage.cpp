/*
 * Turns a result code, a summary and captured log lines into one line of text. Paths are cut from
 * each line before joining, while the character replacements run last, over the whole text, and so
 * also cover the summary and the breaks added between lines.
 */
#include "rpc/server/update/UpgradeStatusMessage.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::string WithoutLocalPaths(const std::string& line) {
  std::string kept;
  size_t at = 0;
  while (at < line.size()) {
    if (IsBlank(line[at])) {
      kept += line[at++];
      continue;
    }
    size_t end = at;
    while (end < line.size() && !IsBlank(line[end])) ++end;
    const std::string word = line.substr(at, end - at);
    const size_t separator = word.find_last_of("/\\");
    // For example, "C:\out\a.cod failed" becomes "a.cod failed", and a word ending in a separator
    // vanishes.
    kept += separator == std::string::npos ? word : word.substr(separator + 1);
    at = end;
  }
  return kept;
}

std::string UpgradeStatusMessage(int code, const std::string& summary, const std::vector<std::string>& lines) {
  if (code == 0) return {};
  std::string message;
  if (!summary.empty()) message = "Error summary: " + summary;
  for (const std::string& line : lines) {
    if (!message.empty()) {
      if (message.back() != '.') message += '.';
      message += "\r\n";
    }
    message += WithoutLocalPaths(line);
  }
  for (char& c : message) {
    if (c == '\r' || c == '\n') c = ' ';
    else if (c == ';') c = ',';
    else if (c == '|') c = '-';
  }
  return message;
}
