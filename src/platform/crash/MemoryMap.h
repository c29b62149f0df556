#pragma once
// The process's memory regions as the kernel lists them in /proc/self/maps,
// read with plain system calls into fixed buffers so that a crash handler
// can walk them. Stands in for VirtualQuery and the module list.

#include <cstddef>
#include <cstdint>

namespace platform {

struct MemoryRegion {
  uint64_t start = 0;
  uint64_t end = 0;
  uint64_t offset = 0;  // file offset of the mapping
  bool readable = false;
  bool writable = false;
  bool executable = false;
  char path[512] = {};  // backing file, "[stack]" and the like, or empty
};

class MemoryMapReader {
 public:
  MemoryMapReader();
  ~MemoryMapReader();
  MemoryMapReader(const MemoryMapReader&) = delete;
  MemoryMapReader& operator=(const MemoryMapReader&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  // The next region in address order; false at the end.
  bool Next(MemoryRegion& region);

 private:
  bool ReadLine(char* line, size_t size);

  int fd_ = -1;
  char buffer_[4096];
  size_t begin_ = 0;
  size_t end_ = 0;
};

// The region holding the address; false when none does.
bool FindMemoryRegion(uint64_t address, MemoryRegion& region);

// The file-name part of a path (after the last "/").
const char* FileNamePart(const char* path);

}  // namespace platform

namespace platform {

// One loaded ELF image: the span of the mappings of one file that begins
// with a mapping of offset 0 whose first bytes are the ELF magic.
struct LoadedModule {
  uint64_t base = 0;
  uint64_t size = 0;
  char path[512] = {};
};

class LoadedModuleReader {
 public:
  // The next module in address order; false at the end.
  bool Next(LoadedModule& module);

 private:
  MemoryMapReader maps_;
  MemoryRegion pending_;
  bool hasPending_ = false;
  bool done_ = false;
};

// Counts the modules now loaded.
size_t CountLoadedModules();

}  // namespace platform
