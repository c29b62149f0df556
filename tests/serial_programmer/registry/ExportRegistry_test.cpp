/*
 * Checks the registry of exported functions together with the readers of export and import
 * directories. Exports are entered per module and looked up by name or ordinal; the newest match
 * wins and 0 means that nothing was found. The directory tests write raw structures into a buffer
 * mapped at a base address and read them back, and ResolveImportTables then puts the registry's
 * addresses into that same buffer. The registry tests use small made-up addresses whose values
 * show which entry answered.
 */
#include "serial_programmer/registry/ExportRegistry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "serial_programmer/registry/ExportDirectory.h"
#include "serial_programmer/registry/ImportDirectory.h"

namespace flintmark {
namespace {

ExportEntry Named(const char* name, uint16_t ordinal, uint32_t address) { return {true, name, ordinal, address}; }

TEST(ExportRegistryTest, LaterAdditionsWinAndOrdinalsAreFound) {
  ExportRegistry r;
  r.AddExports("A.DLL", {Named("f", 1, 0x100)});
  // The second "f" hides the first by name only; ordinal 1 still leads to the older entry.
  r.AddExports("A.DLL", {Named("f", 2, 0x200)});
  EXPECT_EQ(r.LookupByName("A.DLL", "f", "B.DLL"), 0x200u);
  EXPECT_EQ(r.LookupByOrdinal("A.DLL", 1, "B.DLL"), 0x100u);
  EXPECT_EQ(r.LookupByOrdinal("A.DLL", 2, "B.DLL"), 0x200u);
  EXPECT_EQ(r.LookupByOrdinal("A.DLL", 3, "B.DLL"), 0u);
  // Export names and table names match exactly.
  EXPECT_EQ(r.LookupByName("A.DLL", "F", "B.DLL"), 0u);
  EXPECT_EQ(r.LookupByName("a.dll", "f", "B.DLL"), 0u);
  r.RemoveModule("A.DLL");
  EXPECT_EQ(r.LookupByName("A.DLL", "f", "B.DLL"), 0u);
  EXPECT_EQ(r.ModuleCount(), 0u);
}

TEST(ExportRegistryTest, LargeTablesKeepTheLatestAdditionFirst) {
  ExportRegistry r;
  std::vector<ExportEntry> many;
  for (uint16_t i = 0; i < 40; ++i) many.push_back(Named(("f" + std::to_string(i)).c_str(), i, 0x1000u + i));
  // This older f3 must rank behind the one added next, even though the table outgrows its small
  // form in between.
  r.AddExports("BIG.DLL", {Named("f3", 3, 0x1)});  // small while it has one entry
  r.AddExports("BIG.DLL", many);
  EXPECT_EQ(r.LookupByName("BIG.DLL", "f3", "X.DLL"), 0x1003u);
  EXPECT_EQ(r.LookupByName("BIG.DLL", "f39", "X.DLL"), 0x1027u);
  // Takes over the name but not ordinal 39, which keeps giving 0x1000 + 39 = 0x1027.
  r.AddExports("BIG.DLL", {Named("f39", 99, 0x2)});
  EXPECT_EQ(r.LookupByName("BIG.DLL", "f39", "X.DLL"), 0x2u);
  EXPECT_EQ(r.LookupByOrdinal("BIG.DLL", 99, "X.DLL"), 0x2u);
  EXPECT_EQ(r.LookupByOrdinal("BIG.DLL", 39, "X.DLL"), 0x1027u);
  EXPECT_EQ(r.LookupByName("BIG.DLL", "f40", "X.DLL"), 0u);
}

// Additions to one table interleaved with other tables' still find the
// latest entry first, below and above the size at which a table is
// indexed, and a cleared registry fills again from nothing.
TEST(ExportRegistryTest, InterleavedAdditionsKeepEachTablesLatestFirst) {
  ExportRegistry r;
  // The second pass repeats everything on a cleared registry, where anything left from the first
  // could surface in the counts or lookups.
  for (int pass = 0; pass < 2; ++pass) {
    r.Clear();
    for (uint16_t i = 0; i < 40; ++i) {
      // Names repeat after 20 additions while ordinals do not. So f3 means entry 3 when i is 10,
      // and entry 23 once the loop is done.
      const std::string name = "f" + std::to_string(i % 20);
      r.AddExports("A.DLL", {Named(name.c_str(), i, 0x1000u + i)});
      r.AddExports("B.DLL", {Named(name.c_str(), i, 0x2000u + i)});
      if (i == 10) {
        EXPECT_EQ(r.LookupByName("A.DLL", "f3", "X.DLL"), 0x1003u);
        EXPECT_EQ(r.LookupByOrdinal("B.DLL", 10, "X.DLL"), 0x200Au);
      }
    }
    EXPECT_EQ(r.ModuleCount(), 2u);
    EXPECT_EQ(r.LookupByName("A.DLL", "f3", "X.DLL"), 0x1000u + 23);
    EXPECT_EQ(r.LookupByName("B.DLL", "f19", "X.DLL"), 0x2000u + 39);
    EXPECT_EQ(r.LookupByOrdinal("A.DLL", 0, "X.DLL"), 0x1000u);
    // Ordinal 0 belonged to f0, so this entry displaces one older entry by name and another by
    // ordinal.
    r.AddExports("A.DLL", {Named("f3", 0, 0x9)});
    EXPECT_EQ(r.LookupByName("A.DLL", "f3", "X.DLL"), 0x9u);
    EXPECT_EQ(r.LookupByOrdinal("A.DLL", 0, "X.DLL"), 0x9u);
    r.RemoveModule("A.DLL");
    EXPECT_EQ(r.LookupByName("A.DLL", "f3", "X.DLL"), 0u);
    EXPECT_EQ(r.LookupByName("B.DLL", "f3", "X.DLL"), 0x2000u + 23);
    r.AddExports("A.DLL", {Named("f3", 1, 0x7)});
    EXPECT_EQ(r.LookupByName("A.DLL", "f3", "X.DLL"), 0x7u);
    // Only f3 was added after the removal; f4 must not come back with the new table.
    EXPECT_EQ(r.LookupByName("A.DLL", "f4", "X.DLL"), 0u);
  }
}

TEST(ExportRegistryTest, AnyExeNameFindsTheOsAndMissingOsImportsAreRedirected) {
  ExportRegistry r;
  // A.DLL exports the same name at another address, which shows that a request for an EXE goes to
  // the OS's table.
  r.AddExports("A.DLL", {Named("QorAlloc", 1, 0x10)});
  r.AddExports("Os.ExE", {Named("QorAlloc", 1, 0x500), Named(kCatastrophicApiFailure, 2, 0x5FF)});
  EXPECT_EQ(r.LookupByName("OTHER.EXE", "QorAlloc", "A.DLL"), 0x500u);
  // "Gone" is exported nowhere, so the lookup falls back to the address of
  // kCatastrophicApiFailure.
  EXPECT_EQ(r.LookupByName("other.exe", "Gone", "A.DLL"), 0x5FFu);
  // Only OS imports are redirected, and only while the switch is on.
  EXPECT_EQ(r.LookupByName("A.DLL", "Gone", "B.DLL"), 0u);
  r.SetRedirectOsImports(false);
  EXPECT_EQ(r.LookupByName("OS.EXE", "Gone", "A.DLL"), 0u);

  // Without that export in the OS there is nothing to fall back on, and the lookup gives 0.
  ExportRegistry bare;
  bare.AddExports("OS.EXE", {Named("QorAlloc", 1, 0x500)});
  EXPECT_EQ(bare.LookupByName("OS.EXE", "Gone", "A.DLL"), 0u);
}

// An export directory and import descriptors laid out in one buffer at a
// base address, read through a mapping.
class DirectoryTest : public ::testing::Test {
 protected:
  static constexpr uint32_t kBase = 0x3F00000;
  void SetUp() override {
    // The zeros also end the lists and strings that the tests lay out. The buffer must not be
    // resized afterwards, because the mapping keeps a pointer to it.
    buffer_.assign(0x400, 0);
    mapping_.Add(kBase, static_cast<uint32_t>(buffer_.size()), buffer_.data());
  }
  void Word(uint32_t offset, uint32_t v) { StoreWord(buffer_.data() + offset, v); }
  void Text(uint32_t offset, const char* t) { std::memcpy(buffer_.data() + offset, t, std::strlen(t) + 1); }
  // Two functions, one named "g" (index 1), ordinal base 5.
  void LayExports() {
    // The fields sit where a PE export directory has them, but the pointers are absolute addresses
    // rather than offsets from the image base.
    Word(12, kBase + 0x100);
    Text(0x100, "M.DLL");
    Word(16, 5);
    Word(20, 2);
    Word(24, 1);
    Word(28, kBase + 0x40);
    Word(32, kBase + 0x50);
    Word(36, kBase + 0x60);
    Word(0x40, 0xA0);
    Word(0x44, 0xB0);
    Word(0x50, kBase + 0x110);
    StoreHalf(buffer_.data() + 0x60, 1);
    Text(0x110, "g");
  }
  std::vector<uint8_t> buffer_;
  AddressMapping mapping_;
};

TEST_F(DirectoryTest, ExportsComeNamedFirstThenEveryFunction) {
  LayExports();
  ExportDirectory d;
  ASSERT_TRUE(ReadExportDirectory(mapping_, kBase, &d));
  EXPECT_EQ(d.name, "M.DLL");
  std::vector<ExportEntry> e;
  ASSERT_TRUE(ReadExports(mapping_, d, &e));
  // One entry for the name plus one for each of the two functions, so "g" appears twice.
  ASSERT_EQ(e.size(), 3u);
  EXPECT_TRUE(e[0].hasName);
  EXPECT_EQ(e[0].name, "g");
  // Ordinal base 5 plus function index 1. The same index picks 0xB0 from the address table.
  EXPECT_EQ(e[0].ordinal, 6);
  EXPECT_EQ(e[0].address, 0xB0u);
  EXPECT_FALSE(e[1].hasName);
  EXPECT_EQ(e[1].ordinal, 5);
  EXPECT_EQ(e[2].ordinal, 6);
}

TEST_F(DirectoryTest, BrokenExportDirectoriesAreRefused) {
  // Each value just breaks a bound: index 2 of two functions, or a 4-byte entry at 0x3FE in a
  // buffer of 0x400 bytes. The count 0x40000000 times 4 is 2^32, which would wrap to 0 in 32-bit
  // arithmetic and pass a careless check.
  struct Case {
    const char* what;
    uint32_t offset, value;
  } cases[] = {
      {"ordinal index at the function count", 0x60, 2},
      {"name table outside", 32, kBase + 0x3FE},
      {"function count beyond the copy", 20, 0x40000000},
      {"name pointer outside", 0x50, kBase + 0x400},
  };
  for (const Case& c : cases) {
    // Writes every field afresh, so the previous case's damage is gone and each round has a single
    // defect.
    LayExports();
    if (c.offset == 0x60)
      StoreHalf(buffer_.data() + 0x60, static_cast<uint16_t>(c.value));
    else
      Word(c.offset, c.value);
    ExportDirectory d;
    std::vector<ExportEntry> e;
    EXPECT_FALSE(ReadExportDirectory(mapping_, kBase, &d) && ReadExports(mapping_, d, &e)) << c.what;
  }
  LayExports();
  Text(0x100, "");
  // Fills the last 16 bytes, so a string starting at 0x3F0 meets the buffer's end before any zero.
  std::memset(buffer_.data() + 0x3F0, 'x', 0x10);
  Word(12, kBase + 0x3F0);  // a name without its zero inside the copy
  ExportDirectory d;
  EXPECT_FALSE(ReadExportDirectory(mapping_, kBase, &d));
}

TEST_F(DirectoryTest, ImportsResolveIntoTheTableAndUnterminatedListsAreRefused) {
  // One descriptor importing "g" by name and ordinal 5 from M.DLL.
  Word(0x200, kBase + 0x240);
  // As in a PE import descriptor, the name is at offset 12 and the table to be filled at 16; the
  // lookup array is at 0.
  Word(0x20C, kBase + 0x280);
  Word(0x210, kBase + 0x260);
  Word(0x240, kBase + 0x290);
  // The top bit marks an import by ordinal, and the low bits hold the ordinal 5.
  Word(0x244, 0x80000005);
  Text(0x280, "M.DLL");
  // The entry points at 0x290, where a two-byte hint precedes the name.
  Text(0x292, "g");
  std::vector<ImportDescriptor> d;
  ASSERT_TRUE(ReadImportDescriptors(mapping_, kBase + 0x200, &d));
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].dll, "M.DLL");
  ASSERT_EQ(d[0].entries.size(), 2u);
  EXPECT_EQ(d[0].entries[0].name, "g");
  EXPECT_TRUE(d[0].entries[1].byOrdinal);

  ExportRegistry r;
  r.AddExports("M.DLL", {Named("g", 6, 0x1234), {false, "", 5, 0x5678}});
  EXPECT_TRUE(ResolveImportTables(d, mapping_, r, "X.DLL"));
  EXPECT_EQ(LoadWord(buffer_.data() + 0x260), 0x1234u);
  EXPECT_EQ(LoadWord(buffer_.data() + 0x264), 0x5678u);
  r.RemoveModule("M.DLL");
  EXPECT_FALSE(ResolveImportTables(d, mapping_, r, "X.DLL"));
  // A failed lookup overwrites the slot with 0, so the address from the earlier run does not
  // linger.
  EXPECT_EQ(LoadWord(buffer_.data() + 0x260), 0u);

  // A lookup array running to the copy's end.
  for (uint32_t o = 0x240; o < 0x400; o += 4) Word(o, 0x80000001);
  // A zero word ends the array. With none before 0x400, the reader has to stop at the edge and
  // refuse.
  EXPECT_FALSE(ReadImportDescriptors(mapping_, kBase + 0x200, &d));
  // A descriptor list running to the copy's end.
  for (uint32_t o = 0x300; o < 0x400; o += 4) Word(o, kBase + 0x280);
  EXPECT_FALSE(ReadImportDescriptors(mapping_, kBase + 0x300, &d));
}

TEST(AddressMappingTest, TranslatesOnlyWholeRangesInsideOneCopy) {
  std::vector<uint8_t> a(16), b(16);
  AddressMapping m;
  m.Add(0x1000, 16, a.data());
  m.Add(0x1010, 16, b.data());
  EXPECT_EQ(m.Translate(0x1000, 16), a.data());
  EXPECT_EQ(m.Translate(0x100C, 4), a.data() + 12);
  EXPECT_EQ(m.Translate(0x100E, 4), nullptr);  // spans both copies
  // The end of this range wraps round to 3, so comparing only the end with a copy's limit would
  // mislead.
  EXPECT_EQ(m.Translate(0xFFFFFFFF, 4), nullptr);
  EXPECT_EQ(m.Translate(0x0FFF, 1), nullptr);
  uint32_t address = 0;
  EXPECT_TRUE(m.AddressOf(b.data() + 3, &address));
  EXPECT_EQ(address, 0x1013u);
  // Of the 0x100 bytes only 16 lie below 2^32, exactly as many as the buffer has.
  m.Add(0xFFFFFFF0, 0x100, a.data());  // cut at the top of the space
  EXPECT_NE(m.Translate(0xFFFFFFFC, 4), nullptr);
}

}  // namespace
}  // namespace flintmark
