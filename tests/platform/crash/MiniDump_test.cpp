/*
 * Writes a minidump from an invented exception and register set, then reads the file back and
 * checks it byte by byte. The register set points at real memory of the test, so the stack
 * contents can be compared too. The reader follows the header to the stream directory and from
 * there to each stream by its file offset. All offsets are spelled out by hand, which keeps the
 * check independent of the writer's own structures.
 */
#include "platform/crash/MiniDump.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "platform/crash/MemoryMap.h"

namespace {

// Builds the value from little-endian bytes, last byte first: 01 02 00 00 gives 0x201. Reading
// through at() makes an offset past the file throw instead of reading stray memory.
uint32_t U32(const std::vector<unsigned char>& d, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | d.at(at + static_cast<size_t>(i));
  return v;
}
uint64_t U64(const std::vector<unsigned char>& d, size_t at) {
  return U32(d, at) | (static_cast<uint64_t>(U32(d, at + 4)) << 32);
}

TEST(MiniDump, WritesTheStandardLayoutWithThreadStackModulesAndException) {
  // Volatile keeps the stores in memory, where the dump writer finds them only through Rsp.
  volatile unsigned char marker[64];
  for (size_t i = 0; i < sizeof marker; ++i) marker[i] = static_cast<unsigned char>(0xC0 + i % 16);
  win::CONTEXT context{};
  context.Rsp = reinterpret_cast<uintptr_t>(&marker[0]);
  context.Rip = reinterpret_cast<uintptr_t>(&win::MiniDumpWriteDump);
  context.Rax = 0x1122334455667788ull;
  win::EXCEPTION_RECORD record{};
  record.ExceptionCode = win::EXCEPTION_ACCESS_VIOLATION;
  record.NumberParameters = 2;
  record.ExceptionInformation[1] = 0x10;
  win::EXCEPTION_POINTERS pointers{&record, &context};
  // 4242 is an invented thread id that must reappear in both the exception and the thread stream.
  // FALSE says the pointers belong to the writing process.
  win::MINIDUMP_EXCEPTION_INFORMATION info{4242, &pointers, FALSE};

  std::string path = std::string(getenv("LOADER_HOME")) + "/test.dmp";
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(win::MiniDumpWriteDump(getpid(), fd, win::MiniDumpNormal, &info));
  close(fd);
  std::ifstream in(path, std::ios::binary);
  std::vector<unsigned char> d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

  ASSERT_GE(d.size(), 1600u);
  EXPECT_EQ(std::string(d.begin(), d.begin() + 4), "MDMP");
  EXPECT_EQ(U32(d, 4) & 0xFFFF, win::MINIDUMP_VERSION);
  uint32_t streams = U32(d, 8);
  uint32_t directory = U32(d, 12);
  ASSERT_EQ(streams, 4u);
  std::set<uint32_t> seen;
  for (uint32_t i = 0; i < streams; ++i) {
    // Directory entries are 12 bytes: type, size and file offset. The third one therefore starts
    // at directory + 24.
    size_t entry = directory + 12 * i;
    uint32_t type = U32(d, entry), size = U32(d, entry + 4), rva = U32(d, entry + 8);
    // Widened to size_t so that a bad offset plus size cannot wrap around in 32 bits and pass.
    ASSERT_LE(size_t{rva} + size, d.size());
    seen.insert(type);
    if (type == win::ExceptionStream) {
      EXPECT_EQ(U32(d, rva), 4242u);
      EXPECT_EQ(U32(d, rva + 8), win::EXCEPTION_ACCESS_VIOLATION);
      EXPECT_EQ(U32(d, rva + 32), 2u);
      // The exception record starts at 8 and its parameters 32 bytes into it, so parameter 1 is at
      // 8 + 32 + 8 = 48.
      EXPECT_EQ(U64(d, rva + 48), 0x10u);
      uint32_t contextRva = U32(d, rva + 164);
      EXPECT_EQ(U32(d, rva + 160), win::MINIDUMP_CONTEXT_AMD64_SIZE);
      EXPECT_EQ(U64(d, contextRva + 0x78), context.Rax);
      EXPECT_EQ(U64(d, contextRva + 0x98), context.Rsp);
      EXPECT_EQ(U64(d, contextRva + 0xF8), context.Rip);
    } else if (type == win::ThreadListStream) {
      ASSERT_EQ(U32(d, rva), 1u);
      EXPECT_EQ(U32(d, rva + 4), 4242u);
      // The thread entry follows the 4-byte count; its stack range starts 24 bytes in, with the
      // size at 32 and the file offset at 36.
      EXPECT_EQ(U64(d, rva + 4 + 24), context.Rsp);
      uint32_t stackSize = U32(d, rva + 4 + 32), stackRva = U32(d, rva + 4 + 36);
      ASSERT_GE(stackSize, sizeof marker);
      for (size_t i = 0; i < sizeof marker; ++i) EXPECT_EQ(d.at(stackRva + i), marker[i]);
    } else if (type == win::ModuleListStream) {
      uint32_t count = U32(d, rva);
      EXPECT_EQ(count, platform::CountLoadedModules());
      ASSERT_GT(count, 0u);
      uint32_t nameRva = U32(d, rva + 4 + 20);
      uint32_t bytes = U32(d, nameRva);
      std::string name;
      // The name is UTF-16 after a 4-byte length in bytes; taking every second byte keeps the low
      // halves, which is enough for the leading slash.
      for (uint32_t k = 0; k < bytes; k += 2) name += static_cast<char>(d.at(nameRva + 4 + k));
      EXPECT_EQ(name.front(), '/');
    } else if (type == win::SystemInfoStream) {
      EXPECT_EQ(d.at(rva), 9);  // AMD64
    }
  }
  // With exactly four directory entries, this set also rules out a stream that appears twice.
  EXPECT_EQ(seen, (std::set<uint32_t>{win::ThreadListStream, win::ModuleListStream, win::ExceptionStream,
                                       win::SystemInfoStream}));
}

TEST(MiniDump, RefusesABadFile) {
  EXPECT_FALSE(win::MiniDumpWriteDump(getpid(), -1, win::MiniDumpNormal, nullptr));
}

}  // namespace
