#pragma once
// What a provider reports while it copies a package into the cache, and
// the listener (the package manager) that receives it.

#include <cstdint>
#include <string>

class PackageProvider;

// Names and the provider are typed fields and the counts 64-bit, so the
// record holds them whatever the pointer width.
struct ProviderCopyProgress {
  PackageProvider* provider = nullptr;
  std::string packageName;
  uint64_t filesDone = 0;
  uint64_t fileCount = 0;
  uint64_t bytesDone = 0;
  uint64_t totalBytes = 0;
  std::string fileName;  // the file being copied
  uint64_t fileBytesDone = 0;
  uint64_t fileSize = 0;
};

class PackageProviderNotify {
 public:
  virtual ~PackageProviderNotify() = default;
  virtual bool approve(uint32_t value) = 0;
  // False asks the provider to stop copying.
  virtual bool onProgress(const ProviderCopyProgress& progress) = 0;
};
