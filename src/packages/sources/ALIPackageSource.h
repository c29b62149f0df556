#pragma once
// The older, line-oriented application descriptor (".ali"): one package
// with optional component packages and the module files that make them up.
// The file is read again by every summary request and every load.

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "packages/sources/FilePackageSource.h"
#include "packages/sources/ModuleFileEntry.h"

class ALIPackageSource : public FilePackageSource {
 public:
  // Status codes of the ".ali" reader.
  static constexpr int kNotATagLine = 7;
  static constexpr int kUnknownTag = 8;
  static constexpr int kBadFileLine = 9;
  static constexpr int kModuleMissing = 10;
  static constexpr int kNoComponentNext = 11;

  // Lines of this length or more end the reading.
  static constexpr size_t kLineBuffer = 512;

  ALIPackageSource(const char* path, uint32_t hardwareId, uint64_t systemVersion);

  int GetKind() const override { return kAli; }
  int GetPackageSummaries(std::list<PackageSummary>* summaries) override;
  // Acts only in a pass holding loadApplications; always 0.
  int Load(PackageDB* db, uint32_t flags, const std::atomic<bool>* cancel) override;

  class LineStream;

 private:
  void Open(const char* path, uint32_t hardwareId, uint64_t systemVersion);
  bool ParsePackage(PackageDB* db, Package* parent, LineStream& stream, int* lineCounter,
                    const char* defaultFileName);
  // Deletes a package that is not attached, with its components and the
  // module files made for them.
  void DiscardPackage(PackageDB* db, Package* package);

  ScreenModelLists models_;
};

// The tag-line rule: after trimming, `open` first, then a tag of at least
// one character up to the first closing bracket. The tag comes back with
// its brackets, the rest trimmed.
bool parseBracketTag(std::string_view line, char open, std::string* tag, std::string* rest);
// A "<file>" value: optional "[keywords]" prefix, then the file text
// below the folder. Null when the keyword list is invalid.
std::unique_ptr<ModuleFileEntry> parseFileLine(const FilePackageSource& source, std::string_view line);
