/*
 * Turns the plug-in path written in a licensee's settings into a file path, or refuses it with a
 * reason. Separators are unified first, then absolute paths are decided on their own. A relative
 * path is folded as text, its last part becomes a library file name, and the result is checked
 * once more with links resolved.
 */
#include "programmers/licensee/LicenseePluginPath.h"

#include <climits>
#include <cstdlib>
#include <vector>

#include "platform/filesystem/PathMapping.h"
#include "platform/module/Library.h"

namespace {

bool HasDriveLetter(const std::string& text) {
  return text.size() >= 2 && text[1] == ':' &&
         ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'));
}

// Removes "." and empty components and folds "..", without touching the
// file system. False when ".." climbs above the start.
bool Normalize(const std::string& relative, std::vector<std::string>* parts) {
  size_t start = 0;
  // "a/./b/../c.dll" gives "a" and "c.dll", while "a/../../c.dll" fails at the second "..", when
  // no part is left to drop.
  while (start <= relative.size()) {
    size_t stop = relative.find('/', start);
    if (stop == std::string::npos) stop = relative.size();
    std::string part = relative.substr(start, stop - start);
    if (part == "..") {
      if (parts->empty()) return false;
      parts->pop_back();
    } else if (!part.empty() && part != ".") {
      parts->push_back(part);
    }
    start = stop + 1;
  }
  // A path that folds to nothing, such as "a/..", names no file and fails too. Callers may
  // therefore use parts->back() after success.
  return !parts->empty();
}

// Empty when the path cannot be resolved, for example because it does not exist.
std::string RealPath(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

// The separator after the folder must match as well, or "/opt/ab" would count as inside "/opt/a".
// The folder itself is not inside. "/" needs its own case because it already ends in the
// separator.
bool Inside(const std::string& path, const std::string& folder) {
  if (folder == "/") return path.size() > 1 && path[0] == '/';
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

}  // namespace

bool ResolveLicenseePluginPath(const std::string& licenseeFolder, const std::string& text, bool allowOutside,
                               std::string* path, std::string* reason) {
  std::string slashed = text;
  for (char& c : slashed)
    if (c == '\\') c = '/';
  if (platform::IsAbsolutePath(slashed) || HasDriveLetter(slashed)) {
    if (allowOutside) {
      *path = slashed;
      return true;
    }
    *reason = "an absolute path is not allowed";
    return false;
  }
  std::vector<std::string> parts;
  std::string joined = licenseeFolder;
  if (Normalize(slashed, &parts)) {
    parts.back() = platform::LibraryFileName(parts.back());
    for (const std::string& part : parts) joined += "/" + part;
  } else if (allowOutside) {
    // Here the ".." parts stay in the path for the file system to follow; only the file name after
    // the last slash is changed.
    const size_t slash = slashed.rfind('/');
    joined += "/" + (slash == std::string::npos ? platform::LibraryFileName(slashed)
                                                : slashed.substr(0, slash + 1) +
                                                      platform::LibraryFileName(slashed.substr(slash + 1)));
  } else {
    *reason = "the path leaves the licensee's folder";
    return false;
  }
  if (!allowOutside) {
    // Links may lead out of the folder: the resolved file (or, while it
    // does not exist, its resolved folder) must still be inside.
    const std::string root = RealPath(licenseeFolder);
    std::string resolved = RealPath(joined);
    if (resolved.empty()) {
      // At least one "/" was added to joined above, so rfind finds one.
      const size_t slash = joined.rfind('/');
      const std::string folder = RealPath(joined.substr(0, slash));
      if (!folder.empty()) resolved = folder + joined.substr(slash);
    }
    if (!root.empty() && !resolved.empty() && !Inside(resolved, root)) {
      *reason = "the path leads out of the licensee's folder";
      return false;
    }
  }
  *path = joined;
  return true;
}
