/*
 * Builds plant containers byte by byte and checks that loading, writing, compressing and name
 * cleaning give exact bytes and result codes. Small helpers make the input: MakeContainer yields a
 * plain container, Compress wraps one into the zlib form, and Load, Text, Written and Inflate
 * carry bytes into and out of a PlantFileImage. The read tests feed good and damaged containers to
 * the loader, and the write tests compare its output with containers built independently by the
 * helpers. The later tests drive the sinks, the inflater, the radio reader and MakeSafeOutputName
 * directly, without a container around them.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "cfp/images/factory/ContainerInflater.h"
#include "cfp/images/factory/ContainerSink.h"
#include "cfp/images/factory/PlantFileImage.h"
#include "cfp/images/factory/RadioImageReader.h"
#include "cfp/images/factory/SafeOutputName.h"
#include "cfp/images/PlantContainerBuilder.h"
#include "cfp/support/ImageGenerator.h"

using namespace QOR_CFP;

namespace {

using Bytes = std::vector<uint8_t>;

// Appends the word low byte first whatever the host's byte order: 0x10007 becomes 07 00 01 00.
void Put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

using Rec = cfp_test::ContainerRecord;

// Record types used below: 2 is the OS image, 4 the radio image, 10 the application, and 11, 12
// and 13 the import, export and failure tables.
Bytes MakeContainer(const std::vector<Rec>& records, uint32_t version = 0x10000) {
  return cfp_test::MakePlantContainer(records, version);
}

// The compressed form: magic, version, the type-16 record and the zlib
// stream of everything from byte 8.
Bytes Compress(Bytes plain, uint32_t flags = 1, int64_t sizeDelta = 0) {
  // A compressed container is version 0x10007, which the checksum covers.
  plain[4] = 0x07;
  // The closing checksum record takes the last 16 bytes: type, length, version and CRC, four bytes
  // each. The CRC covers what comes before that record, so its own fields stay out of the sum.
  const size_t covered = plain.size() - 16;
  // zlib's crc32 inverts its result at the end; the complement undoes that, because the container
  // stores the uninverted value.
  const uint32_t crc = ~static_cast<uint32_t>(crc32(0, plain.data(), static_cast<uInt>(covered)));
  // The CRC is the record's fourth word, hence offset 12. It has to be patched before compression,
  // since the checksum record travels inside the stream.
  for (int i = 0; i < 4; ++i) plain[covered + 12 + i] = static_cast<uint8_t>(crc >> (8 * i));
  // compressBound gives the worst case, and compress then lowers bound to the length really used,
  // which the later resize trims to.
  uLongf bound = compressBound(static_cast<uLong>(plain.size() - 8));
  Bytes stream(bound);
  EXPECT_EQ(compress(stream.data(), &bound, plain.data() + 8, static_cast<uLong>(plain.size() - 8)), Z_OK);
  stream.resize(bound);
  // Magic and version stay uncompressed. With the five words that follow they make 8 + 20 = 28
  // bytes, so the stream starts at byte 28, the size word sits at byte 24 and the flags at byte
  // 20.
  Bytes b(plain.begin(), plain.begin() + 8);
  Put32(b, 16);
  Put32(b, 24);
  Put32(b, 1);
  Put32(b, flags);
  // The size word counts the whole plain container including the 8 bytes left outside the stream.
  // A nonzero sizeDelta makes it lie on purpose while the stream stays intact.
  Put32(b, static_cast<uint32_t>(static_cast<int64_t>(plain.size()) + sizeDelta));
  b.insert(b.end(), stream.begin(), stream.end());
  return b;
}

int Load(PlantFileImage& set, const Bytes& bytes) {
  return set.LoadFromMemory(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

// Takes the length from the image rather than looking for a terminator, so zero bytes in a table
// would be kept and compared.
std::string Text(const FileImage& image) {
  return std::string(reinterpret_cast<const char*>(image.GetData()), image.GetDataLength());
}

// Stands in for a real radio reader: data opening with "RDIO" gives 0, anything else 2. The length
// test comes first so that memcmp does not run past a shorter buffer. The version 7 turns up again
// in the radio records that the write tests expect.
class FakeRadioReader : public RadioImageReader {
 public:
  int Read(const uint8_t* bytes, uint32_t length) override {
    return length >= 4 && std::memcmp(bytes, "RDIO", 4) == 0 ? 0 : 2;
  }
  uint32_t GetVersion() const override { return 7; }
  std::vector<uint32_t> GetValueTable() const override { return {0x105}; }
};

// Types 0 and 0xFFFFFFFF are stepped over without an error, even when they carry data such as
// "skip", and the records after them still load. The radio bytes load too, although this set has
// only the built-in reader, which refuses them.
TEST(PlantFileImageRead, TablesRadioAndEmptyRecordsRoundTrip) {
  const Bytes bytes = MakeContainer({{11, "import"}, {0, ""}, {12, "export"}, {0xFFFFFFFF, "skip"},
                                     {13, "failure"}, {4, "RDIO-bytes"}});
  for (const Bytes& form : {bytes, Compress(bytes)}) {
    PlantFileImage set;
    ASSERT_EQ(Load(set, form), 0);
    EXPECT_TRUE(set.IsValid());
    EXPECT_EQ(Text(set.GetImportTable()), "import");
    EXPECT_EQ(Text(set.GetExportTable()), "export");
    EXPECT_EQ(Text(set.GetFailureTable()), "failure");
    EXPECT_EQ(Text(set.GetRadioImage()), "RDIO-bytes");
    EXPECT_TRUE(set.IsApplicationSlotEmpty());
    EXPECT_EQ(set.GetUMPFileCount(), 0u);
  }
}

std::string AsText(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(PlantFileImageRead, MemberImagesAreLoadedFromTheirRecords) {
  const Bytes os = cfp_test::MakeOsImage(cfp_test::OsImageSpec{});
  const Bytes app = cfp_test::MakeAppImage(0x01400000, 4096);
  PlantFileImage set;
  ASSERT_EQ(Load(set, Compress(MakeContainer({{2, AsText(os)}, {10, AsText(app)}}))), 0);
  ASSERT_TRUE(set.GetOSImage().IsValid());
  EXPECT_EQ(set.GetOSImage().GetDataLength(), os.size());
  EXPECT_EQ(std::memcmp(set.GetOSImage().GetData(), os.data(), os.size()), 0);
  EXPECT_TRUE(set.GetAppImage().IsValid());
  EXPECT_FALSE(set.IsApplicationSlotEmpty());
  EXPECT_FALSE(set.GetDSPOSImage().IsValid());
  EXPECT_EQ(set.GetDSPOSHardwareID(), 0u);

  // A member that does not load ends the read with its own error.
  Bytes broken = os;
  // Only the OS image is cut, before the container is built around it, so the container's own
  // checksum still matches. The error therefore has to come from the member and must differ from
  // 45, the checksum mismatch.
  broken.resize(40);
  PlantFileImage bad;
  const int rc = Load(bad, MakeContainer({{2, AsText(broken)}}));
  EXPECT_NE(rc, 0);
  EXPECT_NE(rc, 45);
  EXPECT_FALSE(bad.IsValid());
}

TEST(PlantFileImageRead, FlippedByteIsAChecksumMismatch) {
  Bytes bytes = MakeContainer({{11, "import"}, {12, "export"}});
  // Byte 22 is past the 8-byte container header and the 12-byte record header, at the third
  // payload byte: the "p" of "import" becomes "P". The structure stays valid, so only the checksum
  // can notice.
  bytes[8 + 12 + 2] ^= 0x20;
  PlantFileImage set;
  EXPECT_EQ(Load(set, bytes), 45);
  EXPECT_FALSE(set.IsValid());
  // The checksum record's own version word is not covered.
  Bytes own = MakeContainer({{11, "import"}});
  // Counting back from the end, the CRC is the last four bytes and the version word the four
  // before it, so size - 5 is that word's highest byte.
  own[own.size() - 5] ^= 1;
  EXPECT_EQ(Load(set, own), 0);
}

// Each case must give its exact code and leave the set invalid: 16 for a malformed structure, 26
// for a record type that is not accepted, 10 for a version that is not accepted.
TEST(PlantFileImageRead, BadContainersAreRefused) {
  const Bytes good = MakeContainer({{11, "import"}});
  struct Case {
    const char* what;
    Bytes bytes;
    int result;
  };
  std::vector<Case> cases;
  Bytes magic = good;
  magic[0] ^= 1;
  cases.push_back({"magic", magic, 16});
  cases.push_back({"version 0x10009", MakeContainer({{11, "x"}}, 0x10009), 10});
  cases.push_back({"type 8", MakeContainer({{8, "x"}}), 26});
  cases.push_back({"type 19", MakeContainer({{19, "x"}}), 26});
  Bytes shortLength = good;
  // Byte 12 is the low byte of the first record's length, after magic, version and type. 15 is one
  // less than the 16 bytes of the checksum record, while 0xF0 further down claims 240 bytes, more
  // than the container holds.
  shortLength[12] = 15;
  cases.push_back({"length 15", shortLength, 16});
  Bytes pastEnd = good;
  pastEnd[12] = 0xF0;
  cases.push_back({"past the data", pastEnd, 16});
  cases.push_back({"no checksum record", Bytes(good.begin(), good.end() - 16), 16});
  cases.push_back({"header only", Bytes(good.begin(), good.begin() + 8), 16});
  cases.push_back({"four bytes", Bytes(good.begin(), good.begin() + 4), 16});
  const Bytes packed = Compress(good);
  cases.push_back({"flags 0", Compress(good, 0), 16});
  cases.push_back({"size one short", Compress(good, 1, -1), 16});
  cases.push_back({"size one long", Compress(good, 1, 1), 16});
  Bytes huge = packed;
  // Overwrites the size word at byte 24 and leaves the stream alone, so the claimed size is the
  // only thing wrong.
  std::memset(huge.data() + 24, 0xFF, 4);
  cases.push_back({"size 0xFFFFFFFF", huge, 16});
  Bytes ratio = packed;
  // Deflate cannot expand beyond roughly 1032 to 1, so no stream of this length could yield 2000
  // times its size.
  const uint32_t tooMuch = 2000 * static_cast<uint32_t>(packed.size() - 28);
  std::memcpy(ratio.data() + 24, &tooMuch, 4);
  cases.push_back({"2000 x the stream", ratio, 16});
  cases.push_back({"truncated stream", Bytes(packed.begin(), packed.end() - 3), 16});
  // A damaged stream outranks what its records say.
  cases.push_back({"type 8 compressed", Compress(MakeContainer({{8, "x"}})), 26});
  cases.push_back({"type 8, size one long", Compress(MakeContainer({{8, "x"}}), 1, 1), 16});
  cases.push_back({"type 8, stream truncated", [] {
                     Bytes b = Compress(MakeContainer({{8, std::string(64, 'x')}}));
                     b.resize(b.size() - 2);
                     return b;
                   }(), 16});
  // A type 16 record is accepted as the first record only; here it follows an import table.
  Bytes second = MakeContainer({{11, "import"}, {16, std::string(8, '\1')}});
  cases.push_back({"type 16 second", second, 16});
  // A compressed body whose inner container opens with another type 16.
  Bytes nested = Compress(MakeContainer({{16, std::string("\1\0\0\0\x40\0\0\0", 8)}}));
  cases.push_back({"type 16 inside", nested, 16});
  for (const Case& c : cases) {
    PlantFileImage set;
    EXPECT_EQ(Load(set, c.bytes), c.result) << c.what;
    EXPECT_FALSE(set.IsValid()) << c.what;
  }
  PlantFileImage set;
  EXPECT_EQ(set.LoadFromMemory(nullptr, 10), 2);
}

// The extra bytes spell type 8, which is refused with 26 elsewhere, plus one stray byte. A loader
// that went on after the checksum record would fail here instead of returning 0.
TEST(PlantFileImageRead, ChecksumRecordEndsTheRead) {
  Bytes bytes = MakeContainer({{11, "import"}});
  // Garbage after the checksum record is never read.
  bytes.insert(bytes.end(), {8, 0, 0, 0, 1});
  PlantFileImage set;
  EXPECT_EQ(Load(set, bytes), 0);
}

TEST(PlantFileImageRead, LoadFileReadsTheSameBytes) {
  const Bytes bytes = Compress(MakeContainer({{12, "export"}}));
  const std::string path = ::testing::TempDir() + "plant-set-" +
                           std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + ".bin";
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  // Closing flushes the buffered bytes, so it has to happen before LoadFile opens the same path.
  std::fclose(f);
  PlantFileImage set;
  EXPECT_EQ(set.LoadFile(path.c_str()), 0);
  EXPECT_EQ(Text(set.GetExportTable()), "export");
  // Removing the file also sets up the next check, which loads the same path and expects an error.
  std::remove(path.c_str());
  PlantFileImage missing;
  EXPECT_NE(missing.LoadFile(path.c_str()), 0);
  EXPECT_FALSE(missing.IsValid());
}

// Writes the set and returns the bytes. The result code is checked in here, so callers that expect
// a refusal can ignore the empty vector they get back.
Bytes Written(PlantFileImage& set, bool compress, int expected = 0) {
  FileImage out;
  EXPECT_EQ(set.WriteContainer(out, compress), expected);
  if (expected != 0) return {};
  return Bytes(out.GetData(), out.GetData() + out.GetDataLength());
}

// Undoes the compressed form: the first 8 bytes are copied as they are and the stream from byte 28
// fills the rest. The size word includes those 8 bytes, so the stream must yield exactly size - 8.
// The input must hold at least 28 bytes, which the caller asserts first.
Bytes Inflate(const Bytes& packed) {
  uint32_t size;
  std::memcpy(&size, packed.data() + 24, 4);
  Bytes plain(size);
  std::memcpy(plain.data(), packed.data(), 8);
  uLongf produced = size - 8;
  EXPECT_EQ(uncompress(plain.data() + 8, &produced, packed.data() + 28, static_cast<uLong>(packed.size() - 28)),
            Z_OK);
  EXPECT_EQ(produced, size - 8u);
  return plain;
}

// The input order and version differ from the expected ones on purpose: the writer sets its own
// record order and derives the version from the contents, here 0x10004 rather than the loaded
// 0x10000.
TEST(PlantFileImageWrite, RecordsInOrderWithVersionAndChecksum) {
  PlantFileImage set(std::make_unique<FakeRadioReader>());
  ASSERT_EQ(Load(set, MakeContainer({{4, "RDIO-bytes"}, {11, "import"}, {13, "failure"}, {12, "export"}})), 0);
  // Export before import; the radio record carries the radio image's version.
  const Bytes expected =
      MakeContainer({{12, "export"}, {11, "import"}, {13, "failure"}, {4, "RDIO-bytes", 7}}, 0x10004);
  EXPECT_EQ(Written(set, false), expected);

  const Bytes packed = Written(set, true);
  ASSERT_GE(packed.size(), 28u);
  Bytes head(packed.begin(), packed.begin() + 28);
  Bytes wanted;
  Put32(wanted, PlantFileImage::kMagic);
  Put32(wanted, 0x10007);
  // Type 16, length 24, version 1, flags 1 and the plain size. The uncompressed container's size
  // serves here because both forms differ only in version and checksum, not in length.
  for (uint32_t w : {16u, 24u, 1u, 1u, static_cast<uint32_t>(expected.size())}) Put32(wanted, w);
  EXPECT_EQ(head, wanted);
  EXPECT_EQ(Inflate(packed),
            MakeContainer({{12, "export"}, {11, "import"}, {13, "failure"}, {4, "RDIO-bytes", 7}}, 0x10007));

  PlantFileImage back(std::make_unique<FakeRadioReader>());
  ASSERT_EQ(Load(back, packed), 0);
  // Writing plain after a compressed load gives 0x10004 again, so the 0x10007 that was read in is
  // not carried over.
  EXPECT_EQ(Written(back, false), expected);
}

// An OS image alone needs 0x10000, an application raises it to 0x10004, and compression gives
// 0x10007. The OS record's version is taken from the OS image itself, although the loaded record
// did not state it.
TEST(PlantFileImageWrite, VersionFollowsTheMembers) {
  const Bytes os = cfp_test::MakeOsImage(cfp_test::OsImageSpec{});
  const Bytes app = cfp_test::MakeAppImage(0x01400000, 4096);
  PlantFileImage set;
  ASSERT_EQ(Load(set, MakeContainer({{2, AsText(os)}})), 0);
  const uint32_t osVersion = set.GetOSImage().GetOS().GetVersion();
  EXPECT_EQ(set.GetContainerVersion(false), 0x10000u);
  EXPECT_EQ(Written(set, false), MakeContainer({{2, AsText(os), osVersion}}, 0x10000));
  EXPECT_EQ(set.GetContainerVersion(true), 0x10007u);

  PlantFileImage withApp;
  ASSERT_EQ(Load(withApp, MakeContainer({{2, AsText(os)}, {10, AsText(app)}})), 0);
  EXPECT_EQ(withApp.GetContainerVersion(false), 0x10004u);
}

// Loading accepts radio bytes that the reader would refuse; the refusal comes when the container
// is written, with result 2, in the plain and the compressed form alike.
TEST(PlantFileImageWrite, RadioThatIsNoRadioImageIsRefused) {
  PlantFileImage set;  // the built-in reader knows no radio image
  ASSERT_EQ(Load(set, MakeContainer({{4, "RDIO-bytes"}})), 0);
  Written(set, false, 2);
  PlantFileImage fake(std::make_unique<FakeRadioReader>());
  ASSERT_EQ(Load(fake, MakeContainer({{4, "not radio"}})), 0);
  Written(fake, true, 2);
}

TEST(PlantFileImageWrite, SaveFileWritesALoadableContainer) {
  PlantFileImage set;
  ASSERT_EQ(Load(set, MakeContainer({{11, "import"}})), 0);
  const std::string path = ::testing::TempDir() + "plant-save-" +
                           std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + ".bin";
  ASSERT_EQ(set.SaveFile(path.c_str(), true), 0);
  ASSERT_EQ(set.SaveFile(path.c_str(), true), 0);  // replaced, not appended
  FileImage raw;
  ASSERT_EQ(raw.LoadFile(path.c_str(), true, 0), 0);
  // Compares the file with a fresh in-memory write, so saving has to add nothing of its own and
  // repeated writes have to give identical bytes.
  EXPECT_EQ(Bytes(raw.GetData(), raw.GetData() + raw.GetDataLength()), Written(set, true));
  PlantFileImage back;
  EXPECT_EQ(back.LoadFile(path.c_str()), 0);
  EXPECT_EQ(Text(back.GetImportTable()), "import");
  std::remove(path.c_str());
}

TEST(PlantFileImageTables, SetAndClearTables) {
  FileImage table;
  ASSERT_EQ(table.SetDataLength(5), 0);
  std::memcpy(table.GetData(), "table", 5);
  PlantFileImage set;
  ASSERT_EQ(set.SetExportTable(&table), 0);
  EXPECT_EQ(Text(set.GetExportTable()), "table");
  EXPECT_EQ(set.GetContainerVersion(false), 0x10004u);
  // A null pointer clears the slot, and the container version falls back from 0x10004 to 0x10000
  // with it.
  ASSERT_EQ(set.SetExportTable(nullptr), 0);
  EXPECT_FALSE(set.GetExportTable().IsValid());
  EXPECT_EQ(set.GetContainerVersion(false), 0x10000u);
  EXPECT_EQ(set.GetOCAMBits(), nullptr);
  const char bits[33] = "01010101010101010101010101010101";
  set.SetOCAMBits(bits);
  ASSERT_NE(set.GetOCAMBits(), nullptr);
  // Reads exactly 32 characters, so the check does not depend on a terminator after the bits.
  EXPECT_EQ(std::string(set.GetOCAMBits(), 32), bits);
  // Loading a set clears the OCAM bits flag.
  ASSERT_EQ(Load(set, MakeContainer({{11, "import"}})), 0);
  EXPECT_EQ(set.GetOCAMBits(), nullptr);
}

TEST(ContainerSink, DeflateOutgrowsAShortGuessAndCrcCoversTheSkippedBytes) {
  Bytes data(200000);
  // The multiplier is odd, so bits 13 to 20 of the product repeat only after 2^21 = 2097152 steps,
  // far beyond the 200000 bytes made here. The shift by 11 in the inflater test repeats after
  // 524288 steps in the same way.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
  // The first argument is the output guess; the second is how many leading bytes stay out of the
  // stream. Those 8 bytes still enter the count and the CRC, as the container's magic and version
  // do.
  DeflateSink sink(16, 8);  // far below what the data needs
  // 7001 does not divide 200000: 28 full pieces are followed by one of 3972 bytes, which is why
  // the length is capped.
  for (size_t at = 0; at < data.size(); at += 7001)
    sink.Put(data.data() + at, static_cast<uint32_t>(std::min<size_t>(7001, data.size() - at)));
  ASSERT_EQ(sink.Finish(), 0);
  EXPECT_EQ(sink.GetCount(), data.size());
  EXPECT_EQ(sink.GetCrc(), ~static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size()))));
  Bytes plain(data.size() - 8);
  uLongf produced = static_cast<uLongf>(plain.size());
  ASSERT_EQ(uncompress(plain.data(), &produced, sink.GetOutput(), static_cast<uLong>(sink.GetOutputLength())), Z_OK);
  EXPECT_EQ(plain, Bytes(data.begin() + 8, data.end()));

  // A memory sink refuses bytes past its capacity and takes nothing after.
  uint8_t buffer[10] = {};
  MemorySink memory(buffer, sizeof buffer);
  memory.Put(data.data(), 6);
  memory.Put(data.data(), 6);
  EXPECT_EQ(memory.GetResult(), 2);
  memory.Put(data.data(), 1);
  EXPECT_EQ(memory.GetResult(), 2);
  // 6 + 6 = 12: the put that overflowed the 10-byte buffer is counted, the single byte offered
  // after the failure is not.
  EXPECT_EQ(memory.GetCount(), 12u);
  EXPECT_EQ(std::memcmp(buffer, data.data(), 6), 0);
}

// Pieces read back to back, the last ending exactly where the stream
// does, and the checks Finish makes on what is left.
TEST(ContainerInflater, PiecesThenExactEnd) {
  Bytes plain(70000);
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>((i * 2654435761u) >> 11);
  uLongf bound = compressBound(static_cast<uLong>(plain.size()));
  Bytes stream(bound);
  ASSERT_EQ(compress(stream.data(), &bound, plain.data(), static_cast<uLong>(plain.size())), Z_OK);
  stream.resize(bound);
  const auto length = static_cast<uint32_t>(stream.size());

  // The third argument is the number of bytes the stream is expected to yield, which Finish holds
  // it to.
  ContainerInflater whole(stream.data(), length, plain.size());
  ASSERT_EQ(whole.Start(), 0);
  Bytes head(12);
  ASSERT_EQ(whole.Read(head.data(), 12), 0);
  EXPECT_EQ(head, Bytes(plain.begin(), plain.begin() + 12));
  // Skip updates a running CRC without the final inversion, so the caller seeds it with all ones
  // and the result is the complement of zlib's crc32.
  uint32_t crc = 0xFFFFFFFF;
  ASSERT_EQ(whole.Skip(50000, crc), 0);
  EXPECT_EQ(crc, ~static_cast<uint32_t>(crc32(0, plain.data() + 12, 50000)));
  // 12 bytes read and 50000 skipped leave 70000 - 50012 = 19988, so this read ends on the stream's
  // last byte.
  Bytes tail(plain.size() - 50012);
  ASSERT_EQ(whole.Read(tail.data(), static_cast<uint32_t>(tail.size())), 0);
  EXPECT_EQ(tail, Bytes(plain.begin() + 50012, plain.end()));
  EXPECT_EQ(whole.Finish(), 0);

  struct Case {
    const char* what;
    uint64_t expected;
    uint32_t read;  // bytes read before Finish
    int result;
  };
  // In the first three cases nothing is read, so Finish itself has to find out that the stream
  // yields 70000 bytes, not 69999 or 70001. In the last, 70010 bytes are declared and asked for,
  // so the read stays within the declared size but runs past the real end.
  const Case cases[] = {
      {"nothing read, exact", plain.size(), 0, 0},
      {"one byte fewer due", plain.size() - 1, 0, 16},
      {"one byte more due", plain.size() + 1, 0, 16},
      {"a piece past the end", plain.size() + 10, static_cast<uint32_t>(plain.size() + 10), 16},
  };
  for (const Case& c : cases) {
    ContainerInflater in(stream.data(), length, c.expected);
    ASSERT_EQ(in.Start(), 0) << c.what;
    Bytes out(c.read);
    const int read = in.Read(out.data(), c.read);
    EXPECT_EQ(in.Finish(), c.result) << c.what;
    // A failure stays the answer.
    if (read != 0) {
      EXPECT_EQ(in.Read(out.data(), 1), read) << c.what;
    }
  }
  // The missing byte belongs to the Adler-32 trailer of the zlib stream. The data is complete
  // without it, yet Finish must still refuse the stream.
  ContainerInflater truncated(stream.data(), length - 1, plain.size());
  ASSERT_EQ(truncated.Start(), 0);
  EXPECT_EQ(truncated.Finish(), 16);
  // 0x5A cannot open a zlib stream, because its low four bits do not name the deflate method.
  // Start still returns 0; the error appears at the first Read and stays for Finish.
  Bytes garbage(stream.size(), 0x5A);
  ContainerInflater bad(garbage.data(), length, plain.size());
  ASSERT_EQ(bad.Start(), 0);
  EXPECT_EQ(bad.Read(head.data(), 12), 16);
  EXPECT_EQ(bad.Finish(), 16);
}

TEST(RadioImageReader, BuiltInReaderKnowsNoRadioImageAndADoubleIsUsed) {
  const Bytes radio = {'R', 'D', 'I', 'O'};
  NoRadioImageReader none;
  EXPECT_EQ(none.Read(radio.data(), 4), 2);
  // A set built without a reader falls back to one that refuses radio data, while one passed to
  // the constructor is the one handed back.
  PlantFileImage set;
  EXPECT_EQ(set.GetRadioReader().Read(radio.data(), 4), 2);
  PlantFileImage withDouble(std::make_unique<FakeRadioReader>());
  EXPECT_EQ(withDouble.GetRadioReader().Read(radio.data(), 4), 0);
}

// Mapping works byte by byte, so the two UTF-8 bytes of one accented letter become two
// underscores. Dots are kept within a name, as in ".._x" and "...", but a name that is empty, "."
// or ".." as a whole becomes "_", since the dot forms mean directories.
TEST(SafeOutputName, MapsEverythingOutsideTheSafeSet) {
  const std::pair<const char*, const char*> cases[] = {
      {"app-1.2_x", "app-1.2_x"}, {"../x", ".._x"}, {"a/b\\c", "a_b_c"}, {"", "_"}, {".", "_"},
      {"..", "_"},                {"a b\t\xC3\xA9", "a_b___"},           {"...", "..."}};
  for (const auto& [in, out] : cases) EXPECT_EQ(MakeSafeOutputName(in), out) << in;
}

}  // namespace
