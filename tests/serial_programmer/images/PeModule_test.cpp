/*
 * Builds small i386 DLLs in memory, alters them and checks what PeModule makes of each: whether it
 * opens, how much flash it takes and which bytes reach the device. The plain tests stop at Open,
 * Accept or the figures an opened module gives. The PlacedModuleTest fixture follows the longer
 * path of Open, Place, ResolveImports and Write, then reads the result back from a recording link
 * that stands in for flash. Place has to come before Write, and the expected addresses are worked
 * out from the ones handed to Place. The last test compares a file's description with the same
 * module opened directly.
 */
#include "serial_programmer/images/PeModule.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "serial_programmer/entry/FlintmarkMessage.h"
#include "serial_programmer/images/ImageFileDescription.h"
#include "serial_programmer/registry/ApiRegistry.h"
#include "serial_programmer/registry/ExportRegistry.h"
#include "serial_programmer/support/PeModuleBuilder.h"
#include "serial_programmer/support/RecordingBootLink.h"

namespace flintmark {
namespace {

using flintmark_test::PeModuleBuilder;
using flintmark_test::RecordingBootLink;

// zlib inverts the CRC register on entry and again on exit. The two inversions here cancel that,
// so value is the bare register: PlainCrc(0, ...) starts from 0, not from 0xFFFFFFFF, and passing
// one result in as the next value carries the sum on over further bytes.
uint32_t PlainCrc(uint32_t value, const uint8_t* data, size_t length) {
  return ~static_cast<uint32_t>(crc32(~value, data, static_cast<uInt>(length)));
}

std::string HomePath(const std::string& name) { return std::string(std::getenv("LOADER_HOME")) + "/" + name; }

// Gives an empty string when the command cannot be started and drops its exit status, so a missing
// objdump shows up as expected text that is not found. Callers add 2>&1 to bring the tool's error
// text into the failure output.
std::string RunCommand(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  std::array<char, 4096> buffer{};
  size_t n = 0;
  while ((n = fread(buffer.data(), 1, buffer.size(), p)) > 0) out.append(buffer.data(), n);
  pclose(p);
  return out;
}

// Builds the file from the builder as it stands now, so a caller makes its changes first.
bool Opens(PeModuleBuilder& b, bool keep = false) {
  PeModule m;
  return m.Open(std::make_shared<FileBytes>(b.Build()), keep);
}

// Checks the builder against an independent reader. As long as objdump finds the same sections,
// imports, exports and relocations, a failure elsewhere points at PeModule and not at a malformed
// input.
TEST(PeModuleTest, BinutilsReadsTheBuiltModuleAsWeDo) {
  PeModuleBuilder b;
  b.withQordep = true;
  b.dependencies = {{false, "Net", 1, 9, 1, 3}};
  b.withVersionResource = true;
  b.imports.push_back({"NET.DLL", {{"Send", 0}}});
  const std::string path = HomePath("module.dll");
  ASSERT_TRUE(flintmark_test::WriteFileBytes(path, b.Build()));
  const std::string dump = RunCommand("objdump -p '" + path + "' 2>&1");
  EXPECT_NE(dump.find("pei-i386"), std::string::npos) << dump;
  EXPECT_NE(dump.find("DLL Name: OS.EXE"), std::string::npos) << dump;
  EXPECT_NE(dump.find("DLL Name: NET.DLL"), std::string::npos) << dump;
  EXPECT_NE(dump.find("QorAlloc"), std::string::npos) << dump;
  EXPECT_NE(dump.find("Send"), std::string::npos) << dump;
  EXPECT_NE(dump.find("Name \t\t\t\t"), std::string::npos) << dump;
  EXPECT_NE(dump.find("TEST.DLL"), std::string::npos) << dump;
  EXPECT_NE(dump.find("Entry"), std::string::npos) << dump;
  EXPECT_NE(dump.find("Helper"), std::string::npos) << dump;
  // The text relocation and the ".qordep" record's own word.
  EXPECT_NE(dump.find("reloc    0 offset    4 [1004] HIGHLOW"), std::string::npos) << dump;
  // The first and the last match differ when there are at least two HIGHLOW entries, which proves
  // the second relocation without tying the test to its offset.
  EXPECT_NE(dump.find("HIGHLOW"), dump.rfind("HIGHLOW")) << dump;
  const std::string headers = RunCommand("objdump -h '" + path + "' 2>&1");
  for (const char* s : {".text", ".data", ".version", ".qordep", ".rsrc", ".reloc"})
    EXPECT_NE(headers.find(s), std::string::npos) << s << headers;

  PeModule m;
  ASSERT_TRUE(m.Open(std::make_shared<FileBytes>(b.Build()), true));
  EXPECT_EQ(m.Name(), "TEST.DLL");
  EXPECT_EQ(m.Sections().size(), 6u);
  EXPECT_EQ(m.ThunkBytes(), b.ImportTableSize());
}

// The unchanged builder is shown to open first and each case starts from a fresh one, so a refusal
// can be put down to the property that case changed.
TEST(PeModuleTest, OnlyI386DllsWithEverythingTheDeviceNeedsAreModules) {
  struct Case {
    const char* what;
    std::function<void(PeModuleBuilder&)> change;
  };
  // 0x0102 lacks the DLL bit 0x2000; 0x2103 has it but also sets bit 0, which in PE means stripped
  // relocations. A 240-byte optional header and magic 0x20B belong to PE32+, and each is refused
  // by itself. The case without .data clears the relocations too, because the default one aims
  // into .data and would lose its target.
  const Case cases[] = {
      {"no DLL bit", [](PeModuleBuilder& b) { b.characteristics = 0x0102; }},
      {"relocations stripped", [](PeModuleBuilder& b) { b.characteristics = 0x2103; }},
      {"machine 0x8664", [](PeModuleBuilder& b) { b.machine = 0x8664; }},
      {"optional header of 240 bytes", [](PeModuleBuilder& b) { b.optionalHeaderSize = 240; }},
      {"magic 0x20B", [](PeModuleBuilder& b) { b.magic = 0x20B; }},
      {"no .version", [](PeModuleBuilder& b) { b.withVersion = false; }},
      {"no .data", [](PeModuleBuilder& b) { b.withData = false, b.relocations.clear(); }},
      {"no import directory", [](PeModuleBuilder& b) { b.withImportDirectory = false; }},
      {"no base relocation directory", [](PeModuleBuilder& b) { b.withRelocationDirectory = false; }},
      {"name x.exe", [](PeModuleBuilder& b) { b.name = "x.exe"; }},
  };
  PeModuleBuilder plain;
  EXPECT_TRUE(Opens(plain));
  for (const Case& c : cases) {
    PeModuleBuilder b;
    c.change(b);
    EXPECT_FALSE(Opens(b)) << c.what;
  }
}

TEST(PeModuleTest, DamagedFilesAreRefusedWithoutReadingOutside) {
  PeModuleBuilder b;
  const std::vector<uint8_t> good = b.Build();
  // The PE signature takes 4 bytes, the file header 20 and the PE32 optional header 224, so the
  // section table starts at 0x80 + 248 = 0x178.
  const uint32_t nt = 0x80, sections = nt + 24 + 224;
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
  };
  auto word = [](std::vector<uint8_t>& f, size_t at, uint32_t v) { StoreWord(f.data() + at, v); };
  // Offset 60 holds the NT header offset, nt + 6 the section count and sections + 16 the first
  // section's raw size. The data directories begin 96 bytes into the optional header, so 100 is
  // the export directory's size and 104 the import directory's address. A relocation block has its
  // size in its second word, and a size of 4 does not even cover the block's own 8-byte header.
  const Case cases[] = {
      {"cut after the headers", [](std::vector<uint8_t>& f) { f.resize(0x300); }},
      {"NT header offset past the end", [&](std::vector<uint8_t>& f) { word(f, 60, 0xFFFFFF00); }},
      {"section count past the end", [&](std::vector<uint8_t>& f) { StoreHalf(f.data() + nt + 6, 0xFFFF); }},
      {"raw data past the end", [&](std::vector<uint8_t>& f) { word(f, sections + 16, 0x7FFFFFFF); }},
      {"import directory outside every section", [&](std::vector<uint8_t>& f) { word(f, nt + 24 + 104, 0x900000); }},
      {"export directory larger than its section", [&](std::vector<uint8_t>& f) { word(f, nt + 24 + 100, 0x100000); }},
      {"relocation block of 4 bytes",
       [&](std::vector<uint8_t>& f) { word(f, b.SectionFileOffset(PeModuleBuilder::kReloc) + 4, 4); }},
      {"relocation block past its section",
       [&](std::vector<uint8_t>& f) { word(f, b.SectionFileOffset(PeModuleBuilder::kReloc) + 4, 0x10000); }},
  };
  for (const Case& c : cases) {
    // Each case damages its own copy, so one case's damage never carries over into the next.
    std::vector<uint8_t> f = good;
    c.damage(f);
    PeModule m;
    EXPECT_FALSE(m.Open(std::make_shared<FileBytes>(f), true)) << c.what;
  }
}

// The length 4 takes in the literal's closing zero, which makes the family a four-byte code. All
// three files open; it is Accept that refuses, and it then fills the message with an id and the
// file name as first argument. On success the id stays 0.
TEST(PeModuleTest, AcceptsOnlyTheFamilysUnsignedModules) {
  struct Case {
    const char* what;
    std::string family;
    bool signature;
    bool accepted;
  } cases[] = {{"family QOR", std::string("QOR", 4), false, true},
               {"family QOX", std::string("QOX", 4), false, false},
               {"signature block", std::string("QOR", 4), true, false}};
  for (const Case& c : cases) {
    PeModuleBuilder b;
    b.family = c.family;
    b.endsWithSignature = c.signature;
    PeModule m;
    ASSERT_TRUE(m.Open(std::make_shared<FileBytes>(b.Build()), false)) << c.what;
    FlintmarkMessage message;
    EXPECT_EQ(m.Accept(kFamilyCode, "app.dll", &message), c.accepted) << c.what;
    EXPECT_EQ(message.Id(), c.accepted ? 0u : kModuleAcceptanceMessage) << c.what;
    if (!c.accepted) {
      EXPECT_STREQ(reinterpret_cast<const char*>(message.Arguments()[0]), "app.dll");
    }
  }
}

// A loaded section is rounded up to 16 bytes, so 1000 becomes 1008 and 20 becomes 32. The 108 are
// a 36-byte record and a 72-byte trailer. The data is filled with 0x77 because zero words at its
// end would be trimmed and change the sum.
TEST(PeModuleTest, DeviceSizeCountsLoadedSectionsRecordAndTrailer) {
  PeModuleBuilder b;
  b.textPadTo = 1000;
  b.data = std::vector<uint8_t>(20, 0x77);
  b.discardableVersion = true;
  PeModule m;
  ASSERT_TRUE(m.Open(std::make_shared<FileBytes>(b.Build()), false));
  EXPECT_EQ(m.DeviceSize(), 1152u);  // 1008 + 32 + 108, rounded up
  // A .version section that is not discardable is loaded as well. Its 16 bytes bring the sum from
  // 1148 to 1164, which rounds up to 1168.
  b.discardableVersion = false;
  PeModule withVersion;
  ASSERT_TRUE(withVersion.Open(std::make_shared<FileBytes>(b.Build()), false));
  EXPECT_EQ(withVersion.DeviceSize(), 1168u);
}

TEST(PeModuleTest, WhichSectionsTakeFlash) {
  PeModuleBuilder b;
  b.withVersionResource = true;
  b.withDiscardableSection = true;
  b.data = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0, 0, 0, 0, 0, 0, 0, 0};
  // Returns the loaded size, -1 for a section that is present but not loaded and -2 for one that
  // is absent, so a section the builder left out cannot pass for one that was dropped.
  auto loaded = [](const PeModule& m, const std::string& name) {
    for (const auto& s : m.Sections())
      if (s.name == name) return s.loaded ? static_cast<int>(s.loadedSize) : -1;
    return -2;
  };
  PeModule dropped;
  ASSERT_TRUE(dropped.Open(std::make_shared<FileBytes>(b.Build()), false));
  EXPECT_EQ(loaded(dropped, ".rsrc"), -1);
  EXPECT_EQ(loaded(dropped, ".disc"), -1);
  EXPECT_EQ(loaded(dropped, ".reloc"), -1);
  EXPECT_EQ(loaded(dropped, ".data"), 16);  // 12 bytes once the zero words go
  // Trimming the zero words saves flash but no RAM: all 20 bytes still need their place at run
  // time.
  EXPECT_EQ(dropped.RamBytes(), 20u);
  PeModule kept;
  // This is 0xC0000040, the PE flags for readable, writable, initialised data, with bit 0x800
  // added. The 20 bytes are then kept whole and round up to 32.
  b.dataCharacteristics = 0xC0000840;  // not plain data: zero words stay
  ASSERT_TRUE(kept.Open(std::make_shared<FileBytes>(b.Build()), true));
  EXPECT_GT(loaded(kept, ".reloc"), 0);
  EXPECT_EQ(loaded(kept, ".data"), 32);
}

// MakeVersion takes the high half first. Without a version resource the high half is all ones and
// the low half is a CRC of the file started from 0, taken up to the end of the last section, hence
// the size less the 4 tail bytes.
TEST(PeModuleTest, VersionFromTheResourceOrTheFileCrc) {
  PeModuleBuilder b;
  b.withVersionResource = true;
  PeModule withResource;
  ASSERT_TRUE(withResource.Open(std::make_shared<FileBytes>(b.Build()), false));
  EXPECT_EQ(withResource.Version(), MakeVersion(0x00010002, 0x00030004));
  b.withVersionResource = false;
  b.tail = {9, 9, 9, 9};  // bytes after the last section do not count
  const std::vector<uint8_t> file = b.Build();
  PeModule without;
  ASSERT_TRUE(without.Open(std::make_shared<FileBytes>(file), false));
  EXPECT_EQ(without.Version(), MakeVersion(0xFFFFFFFF, PlainCrc(0, file.data(), file.size() - 4)));
}

class PlacedModuleTest : public ::testing::Test {
 protected:
  static constexpr uint32_t kA = 0x3F80000, kR = 0x10000, kT = 0x3FF6004;
  // Builds the file from b_, so a test sets up b_ before calling this. Failed assertions here end
  // this helper but not the calling test, which then goes on with a module that was not written.
  void PlaceAndWrite(bool keep) {
    bytes_ = std::make_shared<FileBytes>(b_.Build());
    ASSERT_TRUE(m_.Open(bytes_, keep));
    ASSERT_TRUE(m_.Place({kA, kR, kT, 0xFFFFFFFF}));
    ExportRegistry exports;
    // The default imports from OS.EXE ask for QorAlloc by name and for another function by number
    // 7. Both must be offered, or ResolveImports fails.
    exports.AddExports("OS.EXE", {{true, "QorAlloc", 1, 0x3FA0010}, {false, "", 7, 0x3FA0020}});
    ASSERT_TRUE(m_.ResolveImports(exports));
    ASSERT_TRUE(m_.Write(link_, nullptr));
  }
  // Falls back to the first section when the name is absent, so a missing section shows up as
  // wrong addresses or sizes in the expectations that follow.
  const PeModule::Section& SectionNamed(const std::string& n) {
    for (const auto& s : m_.Sections())
      if (s.name == n) return s;
    return m_.Sections()[0];
  }
  PeModuleBuilder b_;
  std::shared_ptr<FileBytes> bytes_;
  PeModule m_;
  RecordingBootLink link_;
};

TEST_F(PlacedModuleTest, RelocatesLinksAndWritesForItsPlace) {
  b_.withQordep = true;
  b_.dependencies = {{true, "Net", 1, 0}};
  PlaceAndWrite(true);
  const auto& text = SectionNamed(".text");
  const auto& data = SectionNamed(".data");
  EXPECT_EQ(text.flashAddress, kA);
  EXPECT_EQ(data.runAddress, kR);
  // The HIGHLOW at .text + 4 now aims at .data + 8 in RAM.
  EXPECT_EQ(link_.Word(kA + 4), kR + 8);

  // Exports: names and tables in flash, functions at run addresses.
  const uint32_t directory = LoadWord(m_.Trailer() + trailer_offsets::kExportDirectory);
  const uint32_t names = link_.Word(directory + 32), functions = link_.Word(directory + 28);
  EXPECT_EQ(link_.Word(functions), kA + 0);
  EXPECT_EQ(link_.Word(functions + 4), kA + 16);
  // The length 6 takes in the closing zero of "Entry", so the test also proves that the name is
  // terminated in flash.
  const std::vector<uint8_t> firstName = link_.Bytes(link_.Word(names), 6);
  EXPECT_EQ(std::string(firstName.begin(), firstName.end()), std::string("Entry", 6));
  const std::vector<uint8_t> moduleName = link_.Bytes(link_.Word(directory + 12), 9);
  EXPECT_EQ(std::string(moduleName.begin(), moduleName.end()), std::string("TEST.DLL", 9));

  // The import address table went to the thunk space, resolved.
  EXPECT_EQ(link_.Word(kT), 0x3FA0010u);
  EXPECT_EQ(link_.Word(kT + 4), 0x3FA0020u);
  // Descriptors point at flash, their first thunk at the thunk space.
  const uint32_t region = LoadWord(m_.Trailer() + trailer_offsets::kImportRegion);
  // The import directory is found as a region address plus an offset, both from the trailer. In a
  // descriptor, offset 12 is the DLL name and offset 16 the first thunk.
  const uint32_t descriptor = region + LoadWord(m_.Trailer() + trailer_offsets::kImportOffset);
  EXPECT_EQ(link_.Word(descriptor + 16), kT);
  const std::vector<uint8_t> dll = link_.Bytes(link_.Word(descriptor + 12), 7);
  EXPECT_EQ(std::string(dll.begin(), dll.end()), std::string("OS.EXE", 7));

  // The device relocation block.
  const auto& reloc = SectionNamed(".reloc");
  ASSERT_TRUE(reloc.loaded);
  // The block's first word is a distance from the module's start in flash, not an address. The
  // first entry follows the 8-byte block header; 0x3000 is PE type 3, HIGHLOW, in the top four
  // bits over offset 0.
  EXPECT_EQ(link_.Word(reloc.flashAddress), data.flashAddress + 8 - kA);
  EXPECT_EQ(link_.Word(reloc.flashAddress + 8) & 0xFFFF, 0x3000u);
  EXPECT_EQ(LoadWord(m_.Record() + record_offsets::kRelocations), reloc.flashAddress);

  // Record and trailer at the module's end, the CRC over the loaded
  // bytes, four 0xFF and the record.
  const uint32_t g = kA + m_.DeviceSize();
  EXPECT_EQ(m_.RecordAddress(), g - 108);
  EXPECT_EQ(m_.TrailerAddress(), g - 72);
  EXPECT_EQ(link_.Word(g - 72 + 68), g - 72);
  EXPECT_EQ(link_.Word(g - 72 + 24), kA);
  EXPECT_EQ(link_.Word(g - 72), 0xFFFFFFFFu);
  EXPECT_EQ(link_.Word(g - 108 + 28), 36u);
  EXPECT_EQ(link_.Word(g - 108 + 16), SectionNamed(".qordep").flashAddress - kA);
  // Rebuilds the stored CRC from what reached the link: the loaded sections in their order at
  // their padded sizes, then 40 bytes from g - 112, which are the four 0xFF and the record. The
  // trailer keeps this value at offset 20. The CRC in LoadResult carries on from it over the 72
  // trailer bytes, the stored value among them.
  uint32_t crc = 0;
  for (const auto& s : m_.Sections())
    if (s.loaded) crc = PlainCrc(crc, link_.Bytes(s.flashAddress, s.loadedSize).data(), s.loadedSize);
  const std::vector<uint8_t> tail = link_.Bytes(g - 112, 40);
  EXPECT_EQ(std::vector<uint8_t>(tail.begin(), tail.begin() + 4), std::vector<uint8_t>(4, 0xFF));
  crc = PlainCrc(crc, tail.data(), 40);
  EXPECT_EQ(link_.Word(g - 72 + 20), crc);
  EXPECT_EQ(m_.LoadResult().crc, PlainCrc(crc, link_.Bytes(g - 72, 72).data(), 72));
  EXPECT_EQ(m_.LoadResult().size, m_.DeviceSize());

  // The dependency records are still found in the placed module.
  ApiRegistry apis;
  m_.AddImports(apis);
  ASSERT_NE(apis.Find("TEST.DLL"), nullptr);
  ASSERT_EQ(apis.Find("TEST.DLL")->requirements.size(), 1u);  // OS.EXE needs none
  EXPECT_EQ(apis.Find("TEST.DLL")->requirements[0].name, "Net");
}

// Leaving out .reloc must not stop Place from applying it: the word at .text + 4 is still moved to
// RAM, while the record's address and size of the relocations are 0.
TEST_F(PlacedModuleTest, RelocationsNotKeptTakeNoFlash) {
  PlaceAndWrite(false);
  EXPECT_FALSE(SectionNamed(".reloc").loaded);
  EXPECT_EQ(LoadWord(m_.Record() + record_offsets::kRelocations), 0u);
  EXPECT_EQ(LoadWord(m_.Record() + record_offsets::kRelocationSize), 0u);
  EXPECT_EQ(link_.Word(kA + 4), kR + 8);
}

TEST_F(PlacedModuleTest, UnresolvedImportsFailAndRelocationsOutsideTheModuleFailPlacement) {
  bytes_ = std::make_shared<FileBytes>(b_.Build());
  ASSERT_TRUE(m_.Open(bytes_, false));
  ExportRegistry empty;
  EXPECT_FALSE(m_.ResolveImports(empty));

  PeModuleBuilder b;
  b.withVersionResource = true;
  // The word to be changed is in .text, but it aims at .rsrc, which is not loaded and so has no
  // address on the device. The second case is the reverse, a word inside .rsrc that aims at .data.
  // Both files open, and Place is what refuses them.
  b.relocations = {{PeModuleBuilder::kText, 4, PeModuleBuilder::kRsrc, 0}};
  PeModule m;
  ASSERT_TRUE(m.Open(std::make_shared<FileBytes>(b.Build()), false));
  EXPECT_FALSE(m.Place({kA, kR, kT, 0xFFFFFFFF}));
  b.relocations = {{PeModuleBuilder::kRsrc, 0, PeModuleBuilder::kData, 0}};
  PeModule m2;
  ASSERT_TRUE(m2.Open(std::make_shared<FileBytes>(b.Build()), false));
  EXPECT_FALSE(m2.Place({kA, kR, kT, 0xFFFFFFFF}));
}

TEST_F(PlacedModuleTest, ALookupArrayRunningIntoTheNextSectionFailsPlacement) {
  // ".text" ends on its alignment, so ".data" follows it without a gap: a
  // lookup array of two entries moved to ".text"'s last word has its first
  // entry there and its second and its terminator in ".data". Each word
  // reads, but the array is no one block to rewrite.
  b_.textPadTo = 0x1000;
  b_.imports = {{"OS.EXE", {{"QorAlloc", 0}, {"QorFree", 0}}}};
  // Only the first word of .data is overwritten below, so the zero word after it serves as the
  // array's terminator.
  b_.data = std::vector<uint8_t>(64, 0);
  std::vector<uint8_t> file = b_.Build();
  const uint32_t text = b_.SectionRva(PeModuleBuilder::kText);
  ASSERT_EQ(b_.SectionRva(PeModuleBuilder::kData), text + 0x1000);
  // Turns an image address into a pointer into the file. It holds for addresses inside .text,
  // where the builder puts the import tables.
  auto at = [&](uint32_t rva) { return file.data() + b_.SectionFileOffset(PeModuleBuilder::kText) + (rva - text); };
  // 0x3C holds the NT header offset, and 24 more bytes lead to the optional header. The import
  // directory's address is at 96 + 8 in it, and a descriptor's first word is the address of its
  // lookup array.
  const uint32_t oh = LoadWord(file.data() + 0x3C) + 24;
  uint8_t* descriptor = at(LoadWord(file.data() + oh + 96 + 8));
  const uint32_t lookup = LoadWord(descriptor);
  StoreWord(at(text + 0xFFC), LoadWord(at(lookup)));
  StoreWord(file.data() + b_.SectionFileOffset(PeModuleBuilder::kData), LoadWord(at(lookup + 4)));
  StoreWord(descriptor, text + 0xFFC);
  bytes_ = std::make_shared<FileBytes>(file);
  ASSERT_TRUE(m_.Open(bytes_, false));
  EXPECT_FALSE(m_.Place({kA, kR, kT, 0xFFFFFFFF}));
}

// Write is refused before Place, and after Place it reports a failing link. In the second case
// LoadResult must not claim a written module.
TEST_F(PlacedModuleTest, AFailedWriteFails) {
  bytes_ = std::make_shared<FileBytes>(b_.Build());
  ASSERT_TRUE(m_.Open(bytes_, false));
  EXPECT_FALSE(m_.Write(link_, nullptr));  // not placed
  ASSERT_TRUE(m_.Place({kA, kR, kT, 0xFFFFFFFF}));
  link_.FailFromWrite(1);
  EXPECT_FALSE(m_.Write(link_, nullptr));
  EXPECT_FALSE(m_.LoadResult().written);
}

TEST(ImageFileDescriptionTest, DescribesAnApplicationModule) {
  PeModuleBuilder b;
  b.withVersionResource = true;
  const std::string path = HomePath("app.dll");
  ASSERT_TRUE(flintmark_test::WriteFileBytes(path, b.Build()));
  ImageFileInfo* info = DescribeImageFile(path.c_str(), true);
  ASSERT_NE(info, nullptr);
  EXPECT_STREQ(info->name, "TEST.DLL");
  EXPECT_EQ(info->versionLow, 0x00030004u);
  EXPECT_EQ(info->versionHigh, 0x00010002u);
  PeModule m;
  // Opened with the relocations kept, to match the description: they take flash, so the size would
  // differ without them. The caller hands the description back through ReleaseImageFileInfo.
  ASSERT_TRUE(m.Open(std::make_shared<FileBytes>(b.Build()), true));
  EXPECT_EQ(info->size, m.DeviceSize());
  EXPECT_EQ(info->hardwareId, 0u);
  EXPECT_EQ(info->furtherHardwareIds, nullptr);
  ReleaseImageFileInfo(info);
}

}  // namespace
}  // namespace flintmark
