/*
 * Finds a file name that is not taken by trying numbered variants in turn. ExtensionAt decides
 * where the number goes, and the other functions cut or rebuild the path at that point; only
 * FirstFreeNumberedName looks at the disk.
 */
#include "foundation/files/NumberedFileName.h"

#include "platform/filesystem/FileApi.h"

namespace {

constexpr unsigned kMostNumbers = 9999;

size_t ExtensionAt(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  const size_t dot = path.find_last_of('.');
  // A dot before the last separator belongs to a folder: "logs.d/trace" has no extension, so
  // number 2 gives "logs.d/trace-2".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::string::npos;
  return dot;
}

bool Exists(const std::string& path) { return win::GetFileAttributesA(path.c_str()) != win::INVALID_FILE_ATTRIBUTES; }

}  // namespace

std::string NameExtension(const std::string& path) {
  const size_t at = ExtensionAt(path);
  return at == std::string::npos ? std::string() : path.substr(at);
}

std::string NumberedName(const std::string& path, unsigned n) {
  if (n == 0) return path;
  const size_t at = ExtensionAt(path);
  const std::string stem = at == std::string::npos ? path : path.substr(0, at);
  return stem + "-" + std::to_string(n) + NameExtension(path);
}

std::string ReplaceExtension(const std::string& path, const char* extension) {
  const size_t at = ExtensionAt(path);
  return (at == std::string::npos ? path : path.substr(0, at)) + (extension ? extension : "");
}

std::string FirstFreeNumberedName(const std::string& path, const char* partnerExtension) {
  for (unsigned n = 0; n <= kMostNumbers; ++n) {
    const std::string name = NumberedName(path, n);
    if (Exists(name)) continue;
    // The partner carries the same number: "a-1.bak" with ".zip" needs "a-1.zip" to be free as
    // well.
    if (partnerExtension && Exists(ReplaceExtension(name, partnerExtension))) continue;
    return name;
  }
  return std::string();
}
