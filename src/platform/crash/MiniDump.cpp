/*
 * Writes a minidump piece by piece at computed offsets: header, directory and fixed-size streams
 * at constant places, then the stack bytes, the module list and the module names, which move with
 * the stack size and module count. MiniDumpWriteDump settles those sizes first, then fills a Block
 * for most pieces and stores them with WriteAt. After a failed write, ok holds back the remaining
 * ones and the result is FALSE. The context, stack chunk and name buffers are static, which spares
 * the caller's stack but means that two calls must not overlap.
 */
#include "platform/crash/MiniDump.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cstring>
#include <ctime>

#include "platform/crash/CrashEnvironment.h"
#include "platform/crash/MemoryMap.h"
#include "platform/crash/SafeMemory.h"

namespace win {

namespace {

// Offsets of the fixed part of the file.
constexpr uint32_t kHeaderSize = 32;
constexpr uint32_t kStreamCount = 4;
constexpr uint32_t kDirectoryRva = kHeaderSize;
constexpr uint32_t kSystemInfoRva = kDirectoryRva + kStreamCount * 12;  // 80
constexpr uint32_t kSystemInfoSize = 56;
constexpr uint32_t kCsdVersionRva = kSystemInfoRva + kSystemInfoSize;  // 136: empty string
// A literal, not derived: bytes 136 to 143 hold the empty service-pack string. A fifth directory
// entry would move kCsdVersionRva to 148 but leave this behind, so it has to be moved by hand.
constexpr uint32_t kExceptionRva = 144;
constexpr uint32_t kExceptionSize = 168;
constexpr uint32_t kThreadListRva = kExceptionRva + kExceptionSize;  // 312
constexpr uint32_t kThreadListSize = 4 + 48;
// Also a literal: the thread list ends at 364, and 368 is the next multiple of 16.
constexpr uint32_t kContextRva = 368;
constexpr uint32_t kStackRva = kContextRva + MINIDUMP_CONTEXT_AMD64_SIZE;  // 1600
constexpr uint64_t kMaxStackBytes = 1024 * 1024;
constexpr uint32_t kModuleEntrySize = 108;

// Little-endian field packing into a byte block.
class Block {
 public:
  Block(unsigned char* data, size_t size) : data_(data), size_(size) { std::memset(data, 0, size); }
  void U16(size_t at, uint16_t v) { Put(at, v, 2); }
  void U32(size_t at, uint32_t v) { Put(at, v, 4); }
  void U64(size_t at, uint64_t v) { Put(at, v, 8); }
  void U8(size_t at, uint8_t v) { Put(at, v, 1); }

 private:
  // Stores the low byte first, so U32 of 0x8201 becomes 01 82 00 00. Bytes that would fall beyond
  // the block are dropped.
  void Put(size_t at, uint64_t v, size_t n) {
    for (size_t i = 0; i < n && at + i < size_; ++i) data_[at + i] = static_cast<unsigned char>(v >> (8 * i));
  }
  unsigned char* data_;
  size_t size_;
};

// Loops because pwrite may store only part of the data. It takes an explicit offset and leaves the
// file position alone, so pieces can be written in any order.
bool WriteAt(int fd, const void* data, size_t size, uint64_t offset) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = pwrite(fd, p, size, static_cast<off_t>(offset));
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

// Reads one number and steps over a following dot. Three calls on "6.8.0-31" give 6, 8 and 0;
// where no digit follows, the result is 0.
uint32_t ParseReleasePart(const char*& p) {
  uint32_t v = 0;
  while (*p >= '0' && *p <= '9') v = v * 10 + static_cast<uint32_t>(*p++ - '0');
  if (*p == '.') ++p;
  return v;
}

void BuildContext(unsigned char* out, const CONTEXT* c) {
  Block b(out, MINIDUMP_CONTEXT_AMD64_SIZE);
  if (!c) return;
  b.U32(0x30, 0x10000F);  // CONTEXT_AMD64 | control, integer, segments, floating point
  b.U16(0x38, c->SegCs);
  b.U16(0x3A, c->SegDs);
  b.U16(0x3C, c->SegEs);
  b.U16(0x3E, c->SegFs);
  b.U16(0x40, c->SegGs);
  b.U16(0x42, c->SegSs);
  b.U32(0x44, c->EFlags);
  // The position in this array sets the file offset, and the order differs from that of CONTEXT:
  // Rsp at index 4 goes to 0x98, Rip at index 16 to 0xF8.
  const DWORD64 regs[] = {c->Rax, c->Rcx, c->Rdx, c->Rbx, c->Rsp, c->Rbp, c->Rsi, c->Rdi,
                          c->R8,  c->R9,  c->R10, c->R11, c->R12, c->R13, c->R14, c->R15, c->Rip};
  for (size_t i = 0; i < sizeof regs / sizeof regs[0]; ++i) b.U64(0x78 + 8 * i, regs[i]);
}

}  // namespace

// The process id and dump type have no effect; the memory map read is that of the calling process.
// Without exception information the dump is still written, with zero registers and no stack bytes.
BOOL MiniDumpWriteDump(DWORD processId, int file, MINIDUMP_TYPE, const MINIDUMP_EXCEPTION_INFORMATION* exception) {
  (void)processId;
  if (file < 0) return FALSE;
  const EXCEPTION_POINTERS* pointers = exception ? exception->ExceptionPointers : nullptr;
  const CONTEXT* context = pointers ? pointers->ContextRecord : nullptr;
  const EXCEPTION_RECORD* record = pointers ? pointers->ExceptionRecord : nullptr;
  DWORD threadId = exception ? exception->ThreadId : static_cast<DWORD>(gettid());

  // The thread's stack from its stack pointer to the end of its region.
  uint64_t stackStart = context ? context->Rsp : 0;
  uint64_t stackSize = 0;
  platform::MemoryRegion region;
  if (stackStart && platform::FindMemoryRegion(stackStart, region)) {
    stackSize = region.end - stackStart;
    // The copy starts at the stack pointer, so the cap keeps the innermost frames and drops the
    // outer ones.
    if (stackSize > kMaxStackBytes) stackSize = kMaxStackBytes;
  }
  // Rounded up to a multiple of 8: a stack of 10 bytes ends at 1610, and the list starts at 1616.
  uint64_t moduleListRva = (kStackRva + stackSize + 7) & ~uint64_t{7};
  // Counted in a separate walk because the directory and the place of the names need the list's
  // size before any module is written.
  size_t moduleCount = platform::CountLoadedModules();
  uint64_t moduleListSize = 4 + kModuleEntrySize * moduleCount;
  // Offsets in the file are 32-bit. The test comes before the first write, so a refusal leaves the
  // file untouched.
  if (moduleListRva + moduleListSize > 0xFFFFFFFFu) return FALSE;

  bool ok = true;
  unsigned char header[kHeaderSize];
  {
    Block b(header, sizeof header);
    b.U32(0, MINIDUMP_SIGNATURE);
    b.U32(4, MINIDUMP_VERSION);
    b.U32(8, kStreamCount);
    b.U32(12, kDirectoryRva);
    b.U32(20, static_cast<uint32_t>(time(nullptr)));
  }
  ok = ok && WriteAt(file, header, sizeof header, 0);

  unsigned char directory[kStreamCount * 12];
  {
    Block b(directory, sizeof directory);
    b.U32(0, SystemInfoStream);
    b.U32(4, kSystemInfoSize);
    b.U32(8, kSystemInfoRva);
    // Type 0 marks an unused directory entry. The exception block is still written, so the offsets
    // after it stay the same.
    b.U32(12, record ? ExceptionStream : 0);
    b.U32(16, kExceptionSize);
    b.U32(20, kExceptionRva);
    b.U32(24, ThreadListStream);
    b.U32(28, kThreadListSize);
    b.U32(32, kThreadListRva);
    b.U32(36, ModuleListStream);
    b.U32(40, static_cast<uint32_t>(moduleListSize));
    b.U32(44, static_cast<uint32_t>(moduleListRva));
  }
  ok = ok && WriteAt(file, directory, sizeof directory, kDirectoryRva);

  unsigned char system[kSystemInfoSize + 8];
  {
    Block b(system, sizeof system);
    b.U16(0, 9);  // AMD64
    b.U16(2, 6);
    const platform::CrashEnvironment* env = platform::PreparedCrashEnvironment();
    long cpus = env ? env->processorCount : 1;
    // The field is a single byte; 300 processors are stored as 255, where a plain cast would give
    // 44.
    b.U8(6, static_cast<uint8_t>(cpus > 255 ? 255 : cpus));
    b.U8(7, 1);  // workstation
    utsname uts{};
    if (uname(&uts) == 0) {
      const char* p = uts.release;
      b.U32(8, ParseReleasePart(p));
      b.U32(12, ParseReleasePart(p));
      b.U32(16, ParseReleasePart(p));
    }
    b.U32(20, 0x8201);  // Linux
    b.U32(24, kCsdVersionRva);
    // The empty service-pack string right after the record: length 0 and
    // its terminator.
  }
  ok = ok && WriteAt(file, system, sizeof system, kSystemInfoRva);

  unsigned char exceptionStream[kExceptionSize];
  {
    Block b(exceptionStream, sizeof exceptionStream);
    b.U32(0, threadId);
    if (record) {
      b.U32(8, record->ExceptionCode);
      b.U32(12, record->ExceptionFlags);
      b.U64(24, reinterpret_cast<uintptr_t>(record->ExceptionAddress));
      // Fifteen parameters fill bytes 40 to 159, right up to the context's size and offset at 160.
      // A larger count would read past the record's array and run into those fields.
      DWORD count = record->NumberParameters > EXCEPTION_MAXIMUM_PARAMETERS ? EXCEPTION_MAXIMUM_PARAMETERS
                                                                            : record->NumberParameters;
      b.U32(32, count);
      for (DWORD i = 0; i < count; ++i) b.U64(40 + 8 * i, record->ExceptionInformation[i]);
    }
    b.U32(160, MINIDUMP_CONTEXT_AMD64_SIZE);
    b.U32(164, kContextRva);
  }
  ok = ok && WriteAt(file, exceptionStream, sizeof exceptionStream, kExceptionRva);

  unsigned char threads[kThreadListSize];
  {
    Block b(threads, sizeof threads);
    // The list holds one thread. Its record begins after this 4-byte count, hence the "4 +" in the
    // offsets below.
    b.U32(0, 1);
    b.U32(4, threadId);
    b.U64(4 + 24, stackStart);
    b.U32(4 + 32, static_cast<uint32_t>(stackSize));
    b.U32(4 + 36, kStackRva);
    b.U32(4 + 40, MINIDUMP_CONTEXT_AMD64_SIZE);
    b.U32(4 + 44, kContextRva);
  }
  ok = ok && WriteAt(file, threads, sizeof threads, kThreadListRva);

  static unsigned char contextBytes[MINIDUMP_CONTEXT_AMD64_SIZE];
  BuildContext(contextBytes, context);
  ok = ok && WriteAt(file, contextBytes, sizeof contextBytes, kContextRva);

  // Stack bytes; pages that cannot be read are left as zeros.
  static unsigned char chunk[4096];
  for (uint64_t done = 0; ok && done < stackSize; done += sizeof chunk) {
    size_t n = stackSize - done < sizeof chunk ? static_cast<size_t>(stackSize - done) : sizeof chunk;
    size_t got = platform::SafeReadMemory(stackStart + done, chunk, n);
    // The chunk is reused, so without this the bytes of the chunk before would be written in place
    // of the unreadable ones.
    if (got < n) std::memset(chunk + got, 0, n - got);
    ok = WriteAt(file, chunk, n, kStackRva + done);
  }

  // Modules, each name (a length-prefixed UTF-16 string) after the list.
  uint64_t nameRva = moduleListRva + moduleListSize;
  platform::LoadedModuleReader modules;
  platform::LoadedModule module;
  uint32_t written = 0;
  // Space was reserved for moduleCount entries, and the names start right behind it. A module
  // loaded since the count must not add an entry, as it would overwrite the first name.
  while (ok && written < moduleCount && modules.Next(module)) {
    unsigned char entry[kModuleEntrySize];
    Block b(entry, sizeof entry);
    b.U64(0, module.base);
    b.U32(8, static_cast<uint32_t>(module.size));
    b.U32(20, static_cast<uint32_t>(nameRva));
    ok = WriteAt(file, entry, sizeof entry, moduleListRva + 4 + kModuleEntrySize * written);
    // Paths are UTF-8; bytes above 0x7F are written one unit each, which
    // keeps ASCII paths exact.
    static unsigned char name[4 + 2 * sizeof module.path + 2];
    size_t length = std::strlen(module.path);
    Block n(name, 4 + 2 * length + 2);
    n.U32(0, static_cast<uint32_t>(2 * length));
    for (size_t i = 0; i < length; ++i) n.U16(4 + 2 * i, static_cast<unsigned char>(module.path[i]));
    ok = ok && WriteAt(file, name, 4 + 2 * length + 2, nameRva);
    // Keeps names on multiples of 4: a path of 6 characters takes 4 + 12 + 2 = 18 bytes, and the
    // next name starts 20 bytes on.
    nameRva += (4 + 2 * length + 2 + 3) & ~size_t{3};
    ++written;
  }
  // Written last because the second walk may find fewer modules than the first. The directory
  // keeps the reserved size; this count says how many entries are filled.
  unsigned char count[4];
  Block(count, 4).U32(0, written);
  ok = ok && WriteAt(file, count, 4, moduleListRva);
  return ok ? TRUE : FALSE;
}

}  // namespace win
