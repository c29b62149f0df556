/*
 * Looks up modules, symbols and source lines through the DbgHelp-style function table returned by
 * LoadDbgHelp. The addresses come from functions in the running test program, so the expected
 * answers are known. The fixture loads and initializes the library before each test and cleans up
 * after it. The last test instead switches the back end off and on again to see loading fail and
 * recover.
 */
#include "platform/symbols/DbgHelp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/crash/MemoryMap.h"

// C linkage keeps the symbol name plain, and noinline with the empty asm statement keeps it a real
// function with code of its own to look up.
extern "C" __attribute__((noinline)) int SymbolsTestKnownFunction(int x) {
  asm volatile("");
  return x * 3 + 1;
}

namespace {

class DbgHelpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    library = platform::LoadDbgHelp();
    ASSERT_NE(library, nullptr);
    ASSERT_TRUE(library->SymInitialize(nullptr, ".", TRUE));
  }
  void TearDown() override {
    // TearDown runs even when SetUp has failed, so library may still be null.
    if (library) library->SymCleanup(nullptr);
  }
  const platform::DbgHelpLibrary* library = nullptr;
};

TEST_F(DbgHelpTest, ResolvesModuleSymbolAndLineOfAnAddress) {
  // Four bytes past the entry, which the symbol lookup must report as the displacement.
  DWORD64 address = reinterpret_cast<uintptr_t>(&SymbolsTestKnownFunction) + 4;
  DWORD64 base = library->SymGetModuleBase(nullptr, address);
  platform::MemoryRegion region;
  ASSERT_TRUE(platform::FindMemoryRegion(address, region));
  platform::LoadedModuleReader modules;
  platform::LoadedModule module;
  DWORD64 expectedBase = 0;
  // Finds the module that contains the address, the end being exclusive. If none does,
  // expectedBase stays 0 and the comparison shows it.
  while (modules.Next(module)) {
    if (address >= module.base && address < module.base + module.size) expectedBase = module.base;
  }
  EXPECT_EQ(base, expectedBase);

  // The name is written past the end of the structure, so the block has extra room for it; alignas
  // makes the cast below valid.
  alignas(win::IMAGEHLP_SYMBOL64) char storage[sizeof(win::IMAGEHLP_SYMBOL64) + 512] = {};
  auto* symbol = reinterpret_cast<win::IMAGEHLP_SYMBOL64*>(storage);
  symbol->SizeOfStruct = sizeof(win::IMAGEHLP_SYMBOL64);
  symbol->MaxNameLength = 512;
  DWORD64 displacement = 0;
  ASSERT_TRUE(library->SymGetSymFromAddr(nullptr, address, &displacement, symbol));
  EXPECT_STREQ(symbol->Name, "SymbolsTestKnownFunction");
  EXPECT_EQ(displacement, 4u);

  win::IMAGEHLP_LINE64 line{};
  line.SizeOfStruct = sizeof line;
  DWORD lineDisplacement = 0;
  ASSERT_TRUE(library->SymGetLineFromAddr(nullptr, address, &lineDisplacement, &line));
  EXPECT_NE(std::string(line.FileName).find("DbgHelp_test.cpp"), std::string::npos);
  // These bounds are line numbers in this file around SymbolsTestKnownFunction, so whatever moves
  // that function has to move them too.
  EXPECT_GE(line.LineNumber, 10u);
  EXPECT_LE(line.LineNumber, 14u);
}

TEST_F(DbgHelpTest, DemanglesUnlessAskedNotTo) {
  DWORD64 address = reinterpret_cast<uintptr_t>(&platform::FindMemoryRegion);
  alignas(win::IMAGEHLP_SYMBOL64) char storage[sizeof(win::IMAGEHLP_SYMBOL64) + 256] = {};
  auto* symbol = reinterpret_cast<win::IMAGEHLP_SYMBOL64*>(storage);
  symbol->MaxNameLength = 256;
  ASSERT_TRUE(library->SymGetSymFromAddr(nullptr, address, nullptr, symbol));
  EXPECT_EQ(std::string(symbol->Name).rfind("platform::FindMemoryRegion(", 0), 0u) << symbol->Name;
  DWORD options = library->SymGetOptions();
  library->SymSetOptions(options & ~win::SYMOPT_UNDNAME);
  ASSERT_TRUE(library->SymGetSymFromAddr(nullptr, address, nullptr, symbol));
  // The options outlive the call, so they are restored before the shortened-name check below,
  // which expects a demangled name.
  library->SymSetOptions(options);
  EXPECT_EQ(std::string(symbol->Name).rfind("_ZN8platform", 0), 0u) << symbol->Name;
  // A name longer than the room is cut and terminated.
  symbol->MaxNameLength = 5;
  // The limit of 5 includes the terminator, leaving four characters.
  ASSERT_TRUE(library->SymGetSymFromAddr(nullptr, address, nullptr, symbol));
  EXPECT_STREQ(symbol->Name, "plat");
}

TEST_F(DbgHelpTest, UnknownAddressesFail) {
  alignas(win::IMAGEHLP_SYMBOL64) char storage[sizeof(win::IMAGEHLP_SYMBOL64) + 64] = {};
  auto* symbol = reinterpret_cast<win::IMAGEHLP_SYMBOL64*>(storage);
  symbol->MaxNameLength = 64;
  // Address 0x10 lies in the lowest page, which is normally unmapped, so no module can hold it.
  EXPECT_EQ(library->SymGetModuleBase(nullptr, 0x10), 0u);
  EXPECT_FALSE(library->SymGetSymFromAddr(nullptr, 0x10, nullptr, symbol));
  win::IMAGEHLP_LINE64 line{};
  EXPECT_FALSE(library->SymGetLineFromAddr(nullptr, 0x10, nullptr, &line));
}

TEST(DbgHelpLoad, AMissingBackEndGivesNoLibrary) {
  platform::SetDbgHelpAvailable(false);
  EXPECT_EQ(platform::LoadDbgHelp(), nullptr);
  // The switch affects later loads in the whole process, so it has to be set back.
  platform::SetDbgHelpAvailable(true);
  const platform::DbgHelpLibrary* library = platform::LoadDbgHelp();
  ASSERT_NE(library, nullptr);
  EXPECT_NE(std::string(library->path).find("libdw"), std::string::npos);
}

}  // namespace
