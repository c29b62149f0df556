/*
 * Walks /proc/self/maps line by line and finds the loaded ELF images in it, using fixed buffers
 * and no heap. MemoryMapReader turns the kernel's text into regions; LoadedModuleReader sits on
 * top of it, joins the mappings of one file into a module and keeps the region that ended it for
 * the next call. A reader only moves forward, so FindMemoryRegion and CountLoadedModules start
 * with a fresh one.
 */
#include "platform/crash/MemoryMap.h"

#include <fcntl.h>
#include <unistd.h>

namespace platform {

namespace {

uint64_t ParseHex(const char*& p) {
  uint64_t value = 0;
  for (;; ++p) {
    char c = *p;
    if (c >= '0' && c <= '9') value = value * 16 + static_cast<uint64_t>(c - '0');
    else if (c >= 'a' && c <= 'f') value = value * 16 + static_cast<uint64_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') value = value * 16 + static_cast<uint64_t>(c - 'A' + 10);
    else return value;
  }
}

void SkipField(const char*& p) {
  while (*p && *p != ' ') ++p;
  while (*p == ' ') ++p;
}

}  // namespace

MemoryMapReader::MemoryMapReader() { fd_ = open("/proc/self/maps", O_RDONLY | O_CLOEXEC); }

MemoryMapReader::~MemoryMapReader() {
  if (fd_ >= 0) close(fd_);
}

// A line too long for the buffer is cut, but its rest is still consumed, so the next call starts
// on a new line. A last line without a newline still counts.
bool MemoryMapReader::ReadLine(char* line, size_t size) {
  size_t length = 0;
  bool any = false;
  for (;;) {
    if (begin_ == end_) {
      ssize_t n = read(fd_, buffer_, sizeof buffer_);
      if (n <= 0) break;
      begin_ = 0;
      end_ = static_cast<size_t>(n);
    }
    char c = buffer_[begin_++];
    any = true;
    if (c == '\n') break;
    if (length + 1 < size) line[length++] = c;
  }
  line[length] = '\0';
  return any;
}

// For example, "00400000-0040b000 r-xp 00001000 08:01 42 /bin/cat" gives start 0x400000, end
// 0x40b000, offset 0x1000, readable and executable. The path is the whole rest of the line, so
// spaces in it survive; it is empty for anonymous memory.
bool MemoryMapReader::Next(MemoryRegion& region) {
  if (fd_ < 0) return false;
  char line[700];
  if (!ReadLine(line, sizeof line)) return false;
  const char* p = line;
  region.start = ParseHex(p);
  if (*p == '-') ++p;
  region.end = ParseHex(p);
  while (*p == ' ') ++p;
  region.readable = p[0] == 'r';
  region.writable = p[0] && p[1] == 'w';
  region.executable = p[0] && p[1] && p[2] == 'x';
  SkipField(p);
  region.offset = ParseHex(p);
  while (*p == ' ') ++p;
  SkipField(p);  // device
  SkipField(p);  // inode
  size_t n = 0;
  while (p[n] && n + 1 < sizeof region.path) {
    region.path[n] = p[n];
    ++n;
  }
  region.path[n] = '\0';
  return true;
}

bool FindMemoryRegion(uint64_t address, MemoryRegion& region) {
  MemoryMapReader reader;
  while (reader.Next(region)) {
    if (address >= region.start && address < region.end) return true;
  }
  return false;
}

const char* FileNamePart(const char* path) {
  const char* name = path;
  for (const char* p = path; *p; ++p) {
    if (*p == '/') name = p + 1;
  }
  return name;
}

}  // namespace platform

#include <cstring>

#include "platform/crash/SafeMemory.h"

namespace platform {

namespace {

bool StartsModule(const MemoryRegion& region) {
  if (region.offset != 0 || region.path[0] != '/' || !region.readable) return false;
  unsigned char magic[4] = {};
  return SafeReadMemory(region.start, magic, sizeof magic) == sizeof magic && magic[0] == 0x7F &&
         magic[1] == 'E' && magic[2] == 'L' && magic[3] == 'F';
}

}  // namespace

bool LoadedModuleReader::Next(LoadedModule& module) {
  MemoryRegion region;
  for (;;) {
    // The region that ended the previous module may start the next one, so it is examined before
    // another line is read.
    if (hasPending_) {
      region = pending_;
      hasPending_ = false;
    } else if (done_ || !maps_.Next(region)) {
      done_ = true;
      return false;
    }
    if (StartsModule(region)) break;
  }
  module.base = region.start;
  uint64_t end = region.end;
  std::memcpy(module.path, region.path, sizeof module.path);
  // Later mappings of the same file belong to the image; an anonymous
  // mapping in between (its .bss) does too.
  MemoryRegion next;
  while (maps_.Next(next)) {
    // A second mapping of the same file that again starts with the ELF header is a new module, not
    // a continuation.
    if (std::strcmp(next.path, module.path) == 0 && !StartsModule(next)) {
      end = next.end;
      continue;
    }
    // The walk goes on but end stays put, so this gap counts only when a later mapping of the file
    // follows: file 0x1000-0x3000, gap to 0x4000, file to 0x5000 gives size 0x4000.
    if (next.path[0] == '\0' && next.start == end) {
      continue;
    }
    pending_ = next;
    hasPending_ = true;
    break;
  }
  if (!hasPending_) done_ = true;
  module.size = end - module.base;
  return true;
}

size_t CountLoadedModules() {
  LoadedModuleReader reader;
  LoadedModule module;
  size_t count = 0;
  while (reader.Next(module)) ++count;
  return count;
}

}  // namespace platform
