// Arbitrary text as the cached bundle data of a web bundle source: its
// summaries.

#include <cstddef>
#include <cstdint>
#include <list>
#include <set>
#include <string>
#include <vector>

#include "packages/sources/WevonPackageSource.h"
#include "packages/specs/PackageSpecification.h"
#include "platform/com/Apartment.h"

namespace {

// Stands in for a web package specification whose only varying answer is its cached text, which is
// the raw input. The entry point wraps the bytes in it, gives it to a package source and asks for
// the summaries. The other answers are fixed and mostly empty, so differences between runs come
// from the text alone.
class TextSpecification : public PackageSpecification {
 public:
  explicit TextSpecification(std::string text) : text_(std::move(text)) {}
  int32_t getFileCount() override { return 0; }
  int32_t getTotalBytes() override { return 0; }
  // Returns 0 and leaves the caller's set untouched, so count and contents agree; the other list
  // getters do the same.
  int32_t getFileList(std::set<std::string>*) override { return 0; }
  PackageProvider* getProvider() override { return nullptr; }
  std::string getName() override { return "fuzz"; }
  int32_t getType() override { return kSystem; }
  bool readsFromSource() override { return false; }
  bool supportsHardwareId(uint32_t) override { return true; }
  int32_t getHardwareIds(std::vector<uint32_t>*) override { return 0; }
  int32_t getModelNames(std::vector<std::string>*) override { return 0; }
  int32_t getMemorySizes(std::set<uint32_t>*) override { return 0; }
  int32_t getLanguages(std::set<uint32_t>*) override { return 0; }
  bool getSystemVersions(std::string*, std::string*) override { return false; }
  std::string getPackageDBCacheText() override { return text_; }
  // With no parsed document on offer, the cache is available only as text.
  qorXML::qi_ptr<qorXML::xmlDocument> getPackageDBCacheXML() override { return nullptr; }
  uint64_t getVersion() override { return 0; }
  std::string getDirectory() override { return "/fuzz"; }
  int32_t getDescriptorFiles(std::set<std::string>*) override { return 0; }
  uint32_t getFlags() override { return 0; }
  bool getVendorXML(std::string*) override { return false; }
  bool getDeviceXML(std::string*) override { return false; }
  bool filesPresent(bool) override { return true; }
  bool isWebPackage() override { return true; }
  int32_t getSourceKind() override { return 3; }
  int32_t getProviderId() override { return 0; }
  bool getLoadFlag() override { return false; }

 private:
  std::string text_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Runs once per process; if it fails, every later run returns at once as well.
  static const bool inCom = win::SUCCEEDED(win::CoInitializeEx(nullptr, win::COINIT_MULTITHREADED));
  if (!inCom) return 0;
  // The explicit size keeps NUL bytes in the text. The object is declared before the source that
  // receives its address, so it is destroyed after it.
  TextSpecification specification(std::string(reinterpret_cast<const char*>(data), size));
  WevonPackageSource source(&specification);
  std::list<PackageSummary> summaries;
  source.GetPackageSummaries(&summaries);
  return 0;
}
