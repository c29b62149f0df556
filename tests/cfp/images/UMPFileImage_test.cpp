/*
 * Builds UMP files around small hand-made ELF images and checks how they are loaded, printed and
 * collected in a partition. ElfSpec describes an ELF that MakeElf turns into bytes, and UmpSpec
 * wraps those bytes in a header and either a signed trailer or a bare CRC. Their defaults give a
 * file that loads, so a test changes just the field it is about. The ELF reader is also run
 * directly, because a UMP file loads even when its notes cannot be read. The fixture provides the
 * keys and a folder for the test that saves files.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "cfp/images/signed/ImageKeyProvider.h"
#include "cfp/images/ump/UMPFileImage.h"
#include "cfp/model/ResultCodes.h"
#include "cfp/support/ByteBuilders.h"
#include "cfp/support/ImageGenerator.h"
#include "cfp/support/RecordingNotifier.h"

using namespace QOR_CFP;
using cfp_test::Bytes;
using cfp_test::Record;

namespace {

struct Note {
  uint32_t nameSize;
  uint32_t type;
  Bytes descriptor;
  // MakeElf copies four bytes from here whatever nameSize says, so the string needs three
  // characters and its terminator.
  const char* name = "QOR";
};

// The version is split into halves when printed, so 0x00000102 appears as 0.258.
Bytes MetricsDescriptor(uint32_t magic = 0x44AA1234, uint32_t version = 0x00000102) {
  return Record(8).U32(0, magic).U32(4, version).bytes();
}

std::vector<Note> FullNotes() {
  // Bytes 0 to 15 hold A0 to AF and are printed as the application UUID, and 16 to 31 hold B0 to
  // BF and are the vendor's. The last four stay zero.
  Bytes uuids(36);
  for (int i = 0; i < 32; ++i) uuids[i] = static_cast<uint8_t>(0xA0 + i);
  Record build(36);
  // The date starts at offset 12 and the time at 24, with 12 bytes for each; the dump test expects
  // both strings back.
  build.Text(12, "Jan 02 2009", 12).Text(24, "10:11:12", 12);
  return {{4, 0, MetricsDescriptor()}, {4, 1, Bytes(16, 1)}, {4, 2, uuids}, {4, 3, build.bytes()},
          {4, 4, Bytes(36, 4)}, {4, 5, Bytes(4, 5)}};
}

struct ElfSpec {
  std::vector<Note> notes = FullNotes();
  const char* noteSection = ".note.qor";
  // The two deltas change what the headers claim and leave the bytes in place, so a test can
  // describe a table or section that does not match the file.
  int32_t sectionTableDelta = 0;  // added to e_shoff
  uint16_t shstrndx = 1;
  int32_t noteSizeDelta = 0;      // added to the note section's size
};

// A 32-bit ELF with a null section, the section-name table and the note
// section, written byte by byte.
Bytes MakeElf(const ElfSpec& spec) {
  // The file header takes 52 bytes. Names, notes and section table follow in that order, and each
  // position is computed from what was written before it.
  Record elf(52);
  elf.U8(0, 0x7F).Text(1, "ELF", 3).U8(4, 1).U8(5, 1).U8(6, 1).U16(16, 2).U16(18, 40).U32(20, 1);
  std::string names(1, '\0');
  names += ".shstrtab";
  names += '\0';
  // Taken before the section's name is appended, so it is the offset where that name begins: 1 + 9
  // + 1 = 11.
  const uint32_t noteName = static_cast<uint32_t>(names.size());
  names += spec.noteSection;
  names += '\0';
  const uint32_t namesAt = 52;
  for (size_t i = 0; i < names.size(); ++i) elf.U8(namesAt + i, static_cast<uint8_t>(names[i]));
  // Rounds up to a multiple of 4. With the default names, 52 + 21 = 73 becomes 76.
  const uint32_t notesAt = (namesAt + static_cast<uint32_t>(names.size()) + 3) & ~3u;
  uint32_t at = notesAt;
  for (const Note& note : spec.notes) {
    // A note starts with three words in ELF order: name size, descriptor size and type.
    elf.U32(at, note.nameSize).U32(at + 4, static_cast<uint32_t>(note.descriptor.size())).U32(at + 8, note.type);
    for (int i = 0; i < 4; ++i) elf.U8(at + 12 + i, static_cast<uint8_t>(note.name[i]));
    // The descriptor goes at offset 16 even if nameSize claims more than 4 name bytes. It is not
    // padded either, so an odd length would shift any note after it.
    for (size_t i = 0; i < note.descriptor.size(); ++i) elf.U8(at + 16 + i, note.descriptor[i]);
    at += 16 + static_cast<uint32_t>(note.descriptor.size());
  }
  const uint32_t notesSize = at - notesAt;
  const uint32_t table = (at + 3) & ~3u;
  // Makes room for three 40-byte section headers. The first is left as zeros, as ELF requires of
  // section 0.
  elf.Resize(table + 3 * 40);
  // Section 1: the names; section 2: the notes.
  elf.U32(table + 40, 1).U32(table + 40 + 4, 3).U32(table + 40 + 16, namesAt).U32(table + 40 + 20,
                                                                                static_cast<uint32_t>(names.size()));
  // Type 7 marks a note section. A negative delta works because the unsigned sum wraps round to
  // the smaller size.
  elf.U32(table + 80, noteName).U32(table + 80 + 4, 7).U32(table + 80 + 16, notesAt).U32(table + 80 + 20,
                                                                                        notesSize + spec.noteSizeDelta);
  // The header is completed last, since the table's position is not known until the notes have
  // been laid out.
  elf.U32(32, table + spec.sectionTableDelta).U16(40, 52).U16(46, 40).U16(48, 3).U16(50, spec.shstrndx);
  return elf.bytes();
}

struct UmpSpec {
  std::string name = "app";
  uint32_t minor = 0;
  uint32_t headerLength = 52;
  uint32_t major = 1;
  Bytes elf = MakeElf(ElfSpec{});
  bool sign = false;
};

Bytes MakeUmp(const UmpSpec& spec) {
  Record r(spec.headerLength);
  r.U32(0, UMPFileImage::kMagic).U32(4, spec.major << 16 | spec.minor).U32(8, spec.headerLength);
  r.U32(12, static_cast<uint32_t>(spec.elf.size()));
  // The name stops at the end of the header, because the ELF bytes are appended there. A name that
  // fills the space gets no terminator.
  for (size_t i = 0; i < spec.name.size() && 16 + i < spec.headerLength; ++i)
    r.U8(16 + i, static_cast<uint8_t>(spec.name[i]));
  r.Append(spec.elf);
  if (spec.sign) return cfp_test::AddTrailer(r.bytes(), cfp_test::Trailer::AllThree());
  // An unsigned file still ends in a CRC, so four bytes are reserved for FixCrc to fill.
  r.Append(Bytes(4, 0));
  Bytes bytes = r.bytes();
  cfp_test::FixCrc(bytes);
  return bytes;
}

int Load(UMPFileImage& image, const Bytes& bytes) {
  return image.LoadFromMemory(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

// The name is read as a C string, so this suits names shorter than the header's name field.
std::string Name(const UMPFileImage* image) { return reinterpret_cast<const char*>(image->GetName()); }

class UMPFileImageTest : public ::testing::Test {
 protected:
  // Both key sets are provided because signed UMP files are checked against "ump" as well; the
  // partition test later empties that one alone.
  void SetUp() override {
    ImageKeyProvider::SetOverride("default", cfp_test::TestKeySet());
    ImageKeyProvider::SetOverride("ump", cfp_test::TestKeySet());
    // The test's name is part of the path, so tests in this fixture do not share a folder.
    dir_ = std::filesystem::temp_directory_path() /
           ("ump-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    // Overrides are static and would otherwise stay in force for tests that run later in the same
    // process.
    ImageKeyProvider::ClearOverrides();
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path dir_;
};

// The accepted header length depends on the minor version. 40 bytes pass with 0 and 1 but not with
// 2, and 60 pass with 3 but not with 2. The major version 2 is refused even with a length that is
// otherwise fine.
TEST_F(UMPFileImageTest, HeaderLengthRules) {
  struct Case {
    uint32_t headerLength, minor, major;
    int result;
  } cases[] = {
      {52, 2, 1, kOk},           {40, 1, 1, kOk},           {40, 0, 1, kOk}, {40, 2, 1, kFormatError},
      {60, 3, 1, kOk},           {60, 2, 1, kFormatError}, {52, 0, 2, kFormatError},
  };
  for (const Case& c : cases) {
    UmpSpec spec;
    spec.headerLength = c.headerLength;
    spec.minor = c.minor;
    spec.major = c.major;
    spec.name = "abcdefghijklmnopqrstuvwxyz";  // runs into bytes 40 to 51 of a short header
    UMPFileImage image;
    EXPECT_EQ(Load(image, MakeUmp(spec)), c.result) << c.headerLength << " " << c.minor;
    EXPECT_EQ(image.IsValid(), c.result == kOk);
    if (c.result == kOk && c.headerLength < 52) {
      // In a file with a 40-byte header, bytes 40 to 51 already belong to the ELF. Zeros here show
      // that the header is filled up rather than read beyond its length.
      for (uint32_t i = c.headerLength; i < 52; ++i) EXPECT_EQ(image.GetHeader()[i], 0) << i;
    }
  }
  UMPFileImage image;
  const Bytes good = MakeUmp(UmpSpec{});
  // The file length must agree with the header and ELF lengths, so losing one byte is enough for a
  // refusal.
  EXPECT_EQ(image.LoadFromMemory(good.data(), static_cast<uint32_t>(good.size()) - 1), kFormatError);
  EXPECT_EQ(image.LoadFromMemory(good.data(), 12), kFormatError);
  EXPECT_EQ(image.LoadFromMemory(nullptr, 12), kFailed);
  Bytes badMagic = good;
  badMagic[0] ^= 1;
  EXPECT_EQ(Load(image, badMagic), kFormatError);

  // The loaded image carries the standard CRC, whatever the file held.
  Bytes wrongCrc = good;
  wrongCrc.back() ^= 0xFF;
  ASSERT_EQ(Load(image, wrongCrc), kOk);
  // Compares against the undamaged file: the wrong last byte has been replaced by the computed CRC
  // and nothing else has changed.
  EXPECT_EQ(Bytes(image.GetData(), image.GetData() + image.GetDataLength()), good);
}

TEST_F(UMPFileImageTest, DumpShowsTheElfMetrics) {
  UMPFileImage image;
  ASSERT_EQ(Load(image, MakeUmp(UmpSpec{})), kOk);
  cfp_test::RecordingNotifier notifier;
  image.Dump(&notifier, 2);
  const std::string elfSize = std::to_string(MakeElf(ElfSpec{}).size());
  EXPECT_EQ(notifier.printed,
            "\nUMP File\n    Name: app\n    Size: " + elfSize +
                "\n    Version: 1.0\n\n    ELF Metrics\n        Metrics Version: 0.258\n\n"
                "        Application UUID: a0a1a2a3a4a5a6a7a8a9aaabacadaeaf\n"
                "        Vendor UUID: b0b1b2b3b4b5b6b7b8b9babbbcbdbebf\n\n"
                "        Build Date: Jan 02 2009\n        Build Time: 10:11:12\n");

  ElfSpec other;
  // The name has the same length as the real one, so the layout is unchanged and the section
  // simply goes unrecognised. The file still loads, and its metrics are shown as zeros.
  other.noteSection = ".note.qoq";
  UmpSpec spec;
  spec.elf = MakeElf(other);
  ASSERT_EQ(Load(image, MakeUmp(spec)), kOk);
  notifier.Clear();
  image.Dump(&notifier, 2);
  EXPECT_NE(notifier.printed.find("Metrics Version: 0.0\n"), std::string::npos);
  EXPECT_NE(notifier.printed.find("Application UUID: " + std::string(32, '0')), std::string::npos);
}

TEST_F(UMPFileImageTest, ElfNotes) {
  auto withNote = [](Note note) {
    ElfSpec spec;
    // A valid metrics note comes first, so the result depends on the note under test.
    spec.notes = {{4, 0, MetricsDescriptor()}, note};
    return spec;
  };
  ElfSpec shortMetrics;
  // The descriptor is 12 bytes where a valid one has 8.
  shortMetrics.notes = {{4, 0, Bytes(12, 0)}};
  ElfSpec badMagic;
  badMagic.notes = {{4, 0, MetricsDescriptor(0x44AA1235)}};
  ElfSpec versionZero;
  versionZero.notes = {{4, 0, MetricsDescriptor(0x44AA1234, 0)}};
  ElfSpec versionTooHigh;
  versionTooHigh.notes = {{4, 0, MetricsDescriptor(0x44AA1234, 0x10000)}};
  ElfSpec tablePast;
  tablePast.sectionTableDelta = 1000;
  ElfSpec namesOut;
  // There are three sections, numbered 0 to 2, so index 3 points outside the table.
  namesOut.shstrndx = 3;
  ElfSpec notePast;
  // The section now claims 4000 bytes more than it has, which runs past the end of the file.
  notePast.noteSizeDelta = 4000;
  ElfSpec noteCut;
  // The last note's descriptor no longer fits inside the section, although its bytes are still in
  // the file.
  noteCut.noteSizeDelta = -4;
  // The four name cases show that "ABC" passes with a name size of 4 and is refused with 8, while
  // "QOR" is accepted with 8. An unknown type 6 or a 17-byte descriptor for type 1 makes the parse
  // fail.
  struct Case {
    ElfSpec spec;
    bool read;
  } cases[] = {
      {ElfSpec{}, true},
      {withNote({8, 1, Bytes(16, 1), "QOR"}), true},
      {withNote({8, 1, Bytes(16, 1), "ABC"}), false},
      {withNote({4, 1, Bytes(16, 1), "ABC"}), true},
      {withNote({4, 6, Bytes(4, 1)}), false},
      {withNote({4, 1, Bytes(17, 1)}), false},
      {shortMetrics, false},
      {badMagic, false},
      {versionZero, false},
      {versionTooHigh, false},
      {tablePast, false},
      {namesOut, false},
      {notePast, false},
      {noteCut, false},
  };
  // The cases carry no label, so the index identifies the one that failed.
  int index = 0;
  for (const Case& c : cases) {
    const Bytes elf = MakeElf(c.spec);
    ElfNoteReader reader;
    EXPECT_EQ(reader.Parse(elf.data(), static_cast<uint32_t>(elf.size())), c.read) << index;
    // The UMP file loads either way.
    UmpSpec ump;
    ump.elf = elf;
    UMPFileImage image;
    EXPECT_EQ(Load(image, MakeUmp(ump)), kOk) << index;
    ++index;
  }
  ElfNoteReader reader;
  const Bytes elf = MakeElf(ElfSpec{});
  ASSERT_TRUE(reader.Parse(elf.data(), static_cast<uint32_t>(elf.size())));
  EXPECT_EQ(reader.GetMetrics().Version(), 0x00000102u);
  // 51 bytes is one short of the ELF file header.
  EXPECT_FALSE(reader.Parse(elf.data(), 51));
  EXPECT_FALSE(reader.Parse(elf.data(), static_cast<uint32_t>(elf.size()) - 1));  // table cut short
}

TEST_F(UMPFileImageTest, PartitionKeepsNamesInOrder) {
  UMPFilePartition partition;
  for (const char* name : {"B", "A", "C"}) {
    UmpSpec spec;
    spec.name = name;
    UMPFileImage image;
    ASSERT_EQ(Load(image, MakeUmp(spec)), kOk);
    // The image is local to the loop body, so the partition has to keep its own copy for the
    // checks that follow.
    ASSERT_EQ(partition.Add(&image, false), kOk);
  }
  ASSERT_EQ(partition.GetCount(), 3u);
  EXPECT_EQ(Name(partition.GetAt(0)), "A");
  EXPECT_EQ(Name(partition.GetAt(1)), "B");
  EXPECT_EQ(Name(partition.GetAt(2)), "C");
  EXPECT_EQ(partition.GetAt(3), nullptr);
  // An image without signature records is not stored as the signed type.
  EXPECT_EQ(dynamic_cast<SignedUMPFileImage*>(partition.GetAt(1)), nullptr);

  UmpSpec signedB;
  signedB.name = "B";
  signedB.sign = true;
  UMPFileImage b2;
  ASSERT_EQ(Load(b2, MakeUmp(signedB)), kOk);
  // A name already in the partition is refused unless the second argument allows replacement.
  EXPECT_EQ(partition.Add(&b2, false), kDuplicateUMPName);
  ASSERT_EQ(partition.Add(&b2, true), kOk);
  ASSERT_EQ(partition.GetCount(), 3u);
  // b2 is a plain UMPFileImage, yet the stored copy is the signed type, so Add chooses the class
  // by what the image contains. The position stays 1 because the order goes by name.
  auto* replaced = dynamic_cast<SignedUMPFileImage*>(partition.GetAt(1));
  ASSERT_NE(replaced, nullptr);
  EXPECT_EQ(partition.Find("B"), replaced);
  EXPECT_EQ(partition.Find("D"), nullptr);

  cfp_test::RecordingNotifier notifier;
  replaced->Dump(&notifier, 2);
  EXPECT_NE(notifier.printed.find("UMP RSA signature:             Valid!"), std::string::npos) << notifier.printed;
  // An empty key set turns the same stored image from valid to invalid, so keys are looked up at
  // each dump and not kept with the image.
  ImageKeyProvider::SetOverride("ump", ImageKeySet{});
  notifier.Clear();
  replaced->Dump(&notifier, 2);
  EXPECT_NE(notifier.printed.find("UMP RSA signature:             Invalid!"), std::string::npos) << notifier.printed;

  uint32_t total = 0;
  ASSERT_EQ(partition.GetTotalLength(&total), kOk);
  FileImage all;
  ASSERT_EQ(partition.CopyTo(all), kOk);
  ASSERT_EQ(all.GetDataLength(), total);
  // The copy is the images laid end to end in name order, so "A" comes first.
  EXPECT_TRUE(std::equal(partition.GetAt(0)->GetData(), partition.GetAt(0)->GetData() + partition.GetAt(0)->GetDataLength(),
                         all.GetData()));

  // Saved twice: one copy of each image, not two.
  const std::string path = (dir_ / "all.ump").string();
  ASSERT_EQ(partition.SaveFiles(path.c_str()), kOk);
  // The second save replaces the file instead of appending, which keeps its size equal to total.
  ASSERT_EQ(partition.SaveFiles(path.c_str()), kOk);
  EXPECT_EQ(std::filesystem::file_size(path), total);

  // The name is passed as a 32-byte field, and the bytes after 'A' are zero.
  const uint8_t nameA[32] = {'A'};
  EXPECT_EQ(partition.Remove(nameA), kOk);
  EXPECT_EQ(partition.GetCount(), 2u);
  // Removing a name that is no longer there also counts as success.
  EXPECT_EQ(partition.Remove(nameA), kOk);

  // An image that does not load is kept, but the partition cannot be copied.
  Bytes six = MakeUmp(UmpSpec{});
  UMPFileImage bad;
  ASSERT_EQ(Load(bad, six), kOk);
  // The image was valid when loaded. Cutting it to 6 bytes afterwards leaves something too short
  // to load again.
  bad.Truncate(6);
  ASSERT_EQ(partition.Add(&bad, true), kOk);
  EXPECT_EQ(partition.GetTotalLength(&total), kNothingToDo);
  EXPECT_EQ(partition.CopyTo(all), kNothingToDo);
  // One unusable image blocks the length, copy and save operations alike; none of them skips it
  // and carries on.
  EXPECT_EQ(partition.SaveFiles(path.c_str()), kNothingToDo);
  EXPECT_EQ(partition.Add(nullptr, false), kFailed);
  partition.Clear();
  EXPECT_EQ(partition.GetCount(), 0u);
}

}  // namespace
