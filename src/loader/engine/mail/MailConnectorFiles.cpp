/*
 * Adds a folder to a semicolon-separated search path, comparing whole entries so that part of a
 * longer entry does not count as a match.
 */
#include "loader/engine/mail/MailConnectorFiles.h"

#include <strings.h>

std::string ExtendLibrarySearchPath(const std::string& path, const std::string& folder, bool first) {
  if (folder.empty()) return path;
  size_t start = 0;
  // After the last entry start becomes path.size() + 1, which ends the loop.
  while (start <= path.size()) {
    size_t end = path.find(';', start);
    if (end == std::string::npos) end = path.size();
    const std::string entry = path.substr(start, end - start);
    if (entry.size() == folder.size() && strcasecmp(entry.c_str(), folder.c_str()) == 0) return path;
    start = end + 1;
  }
  if (path.empty()) return folder;
  return first ? folder + ";" + path : path + ";" + folder;
}
