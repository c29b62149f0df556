/*
 * Checks the table of compressed RAM images from the generator to its use by hardware objects. The
 * first tests read the built-in rows, inflate their images, compare header fields and signature
 * with the row, and run the generator as a separate process. The later ones build small images
 * with Pack and MakeRamImage and pass them through InflateRamImage, through a caller's table that
 * HardwareSpecifics rewrites in place, and through SharedRamImageLibrary, which prepares its own
 * rows once and leaves the source alone. Rows hold plain pointers, so the packed bytes must stay
 * alive as long as the table that names them.
 */
#include "cfp/model/ramlibrary/RamImageLibrary.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/wait.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "HardwareTestSupport.h"
#include "cfp/model/hwversion/HardwareSpecifics.h"

namespace {

using namespace QOR_CFP;
using cfp_test::Gunzip;
using cfp_test::MakeHeaderLoader;
using cfp_test::MakeRamImage;
using cfp_test::Pack;

// Reads a little-endian word byte by byte, so p needs no alignment: 09 00 01 00 gives 0x10009. The
// top byte is cast first because shifting a promoted int by 24 would reach the sign bit for values
// from 0x80 up.
uint32_t Word(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// A file that cannot be opened gives an empty vector, not an error, so callers that need the file
// must check for that.
std::vector<uint8_t> ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Checks an RSA-style digest signature over SHA-1 with the public test key. A missing or
// unreadable key file also gives false, so a false result proves a bad signature only next to a
// true one made with the same key.
bool VerifyWithTestKey(const std::vector<uint8_t>& message, const uint8_t* signature, size_t length) {
  FILE* file = std::fopen(TEST_PUBLIC_KEY, "r");
  if (file == nullptr) return false;
  EVP_PKEY* key = PEM_read_PUBKEY(file, nullptr, nullptr, nullptr);
  std::fclose(file);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // The null test comes first so that a key that failed to parse is not used; both free calls
  // below accept null.
  const bool ok = key != nullptr && EVP_DigestVerifyInit(ctx, nullptr, EVP_sha1(), nullptr, key) == 1 &&
                  EVP_DigestVerify(ctx, signature, length, message.data(), message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  return ok;
}

// The row keeps packed.data(), not a copy, so the vector must outlive the row and must not be
// resized. The default window is 1 MiB, with an inclusive end: 0x08000000 to 0x080FFFFF.
HardwareStruct ImageRow(uint32_t id, uint32_t type, const std::vector<uint8_t>& packed, uint32_t length,
                        uint32_t ramEnd = 0x080FFFFF) {
  return HardwareStruct{id, type, 2, packed.data(), length, 0x08000000, ramEnd, 0xFFFFFFFF, 0xFFFFFFFF, 11, 0xF};
}

TEST(RamImageLibrary, BuiltInTableHoldsTheGivenRowsInGroupOrder) {
  ASSERT_EQ(RamImageLibraryVersion(), 0x00050001u);
  ASSERT_EQ(RamImageLibraryCount(), 8u);
  const HardwareStruct* rows = RamImageLibraryTable();
  // Both lists are indexed by row. Id 0x00000505 occurs with types 10, 8 and 3, so an id alone
  // does not identify a row; the type is needed too.
  const uint32_t ids[] = {0x00000505, 0x1C000504, 0x00000505, 0x04000505, 0x1C000505, 0x04000905, 0x00000505,
                          0x97000804};
  const uint32_t types[] = {10, 10, 8, 8, 8, 8, 3, 3};
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rows[i].hardwareId, ids[i]);
    EXPECT_EQ(rows[i].imageType, types[i]);
    // Rows of type 3 carry no image and have transport 0, while the others have transport 2 and
    // must have one.
    EXPECT_EQ(rows[i].transport, types[i] == 3 ? 0u : 2u);
    EXPECT_EQ(rows[i].image != nullptr, types[i] != 3);
  }
  EXPECT_EQ(rows[1].ramBase, 0x10000000u);
  EXPECT_EQ(rows[1].ramEnd, 0x103FFFFFu);
  EXPECT_EQ(rows[1].iramBase, 0xFFFFFFFFu);
  EXPECT_EQ(rows[7].ramEnd, 0x47FFFFFFu);
  EXPECT_EQ(rows[7].iramEnd, 0u);
  EXPECT_EQ(rows[7].familyCode, 6u);
}

// Each image inflates to a signed RAM image that matches its row.
TEST(RamImageLibrary, GeneratedImagesMatchTheirRowsAndVerify) {
  const HardwareStruct* rows = RamImageLibraryTable();
  for (uint32_t i = 0; i < RamImageLibraryCount(); ++i) {
    const HardwareStruct& row = rows[i];
    // Type 3 rows have nothing to inflate. For the others, the check below reads four bytes beyond
    // imageLength, so the stored array must be longer than the stream by that word.
    if (row.image == nullptr) continue;
    SCOPED_TRACE(i);
    // The compressed length word follows the stream.
    EXPECT_EQ(Word(row.image + row.imageLength), row.imageLength);
    const std::vector<uint8_t> image = Gunzip(row.image, row.imageLength);
    // These two must stop the test at once: the fixed offsets below are read without further
    // checks, and the trailer is addressed in whole words from the end.
    ASSERT_GE(image.size(), 1024u);
    ASSERT_EQ(image.size() % 4, 0u);
    EXPECT_EQ(Word(&image[4]), 0xD7D32D1Fu);
    EXPECT_EQ(Word(&image[8]), row.ramBase);
    // The word at 12 is a RAM address, and the word at 8 is the load base, so the difference is an
    // offset into the file. With base 0x08000000, an address of 0x08000100 would give m = 0x100.
    const uint32_t m = Word(&image[12]) - Word(&image[8]);
    ASSERT_LE(m + 128, image.size());
    EXPECT_EQ(Word(&image[m]), 0x10009u);
    EXPECT_EQ(Word(&image[m + 12]), row.imageType);
    EXPECT_EQ(Word(&image[m + 16]), 2u);
    // The image stores a size but the row stores the last valid address, hence the minus one:
    // 0x10000000 + 0x400000 - 1 = 0x103FFFFF, the end of row 1.
    EXPECT_EQ(row.ramBase + Word(&image[m + 20]) - 1, row.ramEnd);
    EXPECT_EQ(Word(&image[m + 28]), 0x03090077u);
    EXPECT_EQ(Word(&image[m + 32]) & 1, row.imageType == 8 ? 1u : 0u);
    const uint32_t hwv = Word(&image[m + 40]);
    ASSERT_EQ(Word(&image[m + 44]), 2u);
    // The word at m + 44 counts two four-byte entries starting at m + hwv, so both must end inside
    // the 128 bytes already known to be present.
    ASSERT_LE(hwv + 8, 128u);
    EXPECT_EQ(image[m + hwv], 0x0E);
    EXPECT_EQ(image[m + hwv + 4], 0x01);
    char expected[32];
    // The id must also appear in the image as text, in upper-case hex with eight digits, such as
    // 0x1C000504.
    std::snprintf(expected, sizeof(expected), "0x%08X", row.hardwareId);
    EXPECT_NE(std::string(image.begin(), image.end()).find(expected), std::string::npos);

    const size_t size = image.size();
    EXPECT_EQ(Word(&image[size - 8]), 0xD7C82D1Fu);
    EXPECT_EQ(Word(&image[size - 16]), 180u);
    // The last word covers everything before it. zlib's crc32 inverts its result at the end, and
    // the ~ undoes that, so the stored value is the CRC without the final inversion.
    EXPECT_EQ(Word(&image[size - 4]), ~static_cast<uint32_t>(crc32(0, image.data(), static_cast<uInt>(size - 4))));
    // A 180-byte record sits just before the CRC word. In a 1024-byte image it starts at 840, the
    // signature runs from 880 to 1008, and the length word 180 is at 1008, which is size - 16.
    const size_t record = size - 4 - 180;
    // The signature covers the bytes before the record, so neither the record nor the CRC is part
    // of the message.
    const std::vector<uint8_t> signedBytes(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(record));
    ASSERT_EQ(Word(&image[record + 36]), 128u);
    EXPECT_TRUE(VerifyWithTestKey(signedBytes, &image[record + 40], 128));
    std::vector<uint8_t> tampered = signedBytes;
    // One flipped bit must be enough to break the signature. Offset 200 is inside the signed part,
    // since an image of at least 1024 bytes has at least 840 signed bytes.
    tampered[200] ^= 1;
    EXPECT_FALSE(VerifyWithTestKey(tampered, &image[record + 40], 128));
  }
}

TEST(RamImageLibrary, GeneratorIsReproducibleAndMatchesTheBuiltInImages) {
  // LOADER_TEST_HOME must be set in the environment, because a path cannot be built from a null
  // pointer.
  const auto dir = std::filesystem::path(std::getenv("LOADER_TEST_HOME")) / "generator";
  for (const char* run : {"a", "b"}) {
    std::filesystem::create_directories(dir / run);
    // The arguments are the private key, the header, the source and a directory that receives the
    // raw images. The last one can be left out, as the next test does.
    const std::string command = std::string(RAMIMAGE_GENERATOR) + " " + TEST_PRIVATE_KEY + " " +
                                (dir / run / "images.h").string() + " " + (dir / run / "images.cpp").string() +
                                " " + (dir / run).string();
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  EXPECT_EQ(ReadFile(dir / "a" / "images.cpp"), ReadFile(dir / "b" / "images.cpp"));
  EXPECT_EQ(ReadFile(dir / "a" / "images.h"), ReadFile(dir / "b" / "images.h"));
  const HardwareStruct* rows = RamImageLibraryTable();
  // Rows 0 to 5 are those with an image, and file imageN.bin belongs to row N, so the generator
  // and the table must keep the same order.
  for (int image = 0; image < 6; ++image) {
    const std::vector<uint8_t> raw = ReadFile(dir / "a" / ("image" + std::to_string(image) + ".bin"));
    // Catches a file that was not written, which ReadFile would return as empty.
    ASSERT_FALSE(raw.empty());
    EXPECT_EQ(Gunzip(rows[image].image, rows[image].imageLength), raw) << image;
  }
}

// An unchanged output keeps its time (the build does not compile it again);
// an output that is a device is written, never read whole.
TEST(RamImageLibrary, GeneratorComparesOnlyRegularOutputs) {
  const auto dir = std::filesystem::path(std::getenv("LOADER_TEST_HOME")) / "outputs";
  std::filesystem::create_directories(dir);
  const auto header = dir / "images.h", source = dir / "images.cpp";
  const std::string command = std::string(RAMIMAGE_GENERATOR) + " " + TEST_PRIVATE_KEY + " ";
  ASSERT_EQ(std::system((command + header.string() + " " + source.string()).c_str()), 0);
  // An hour back is far enough that a rewrite during the test cannot leave the same time by
  // chance.
  const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
  std::filesystem::last_write_time(source, old);
  ASSERT_EQ(std::system((command + header.string() + " " + source.string()).c_str()), 0);
  EXPECT_EQ(std::filesystem::last_write_time(source), old);

  // Same size, other bytes: written again.
  std::vector<uint8_t> bytes = ReadFile(source);
  // Flipping a bit keeps the size, so a comparison by size alone would miss the change.
  bytes[bytes.size() / 2] ^= 1;
  std::ofstream(source, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // Writing the altered bytes has just moved the time. It is set back so that the later difference
  // can come only from the generator.
  std::filesystem::last_write_time(source, old);
  ASSERT_EQ(std::system((command + header.string() + " " + source.string()).c_str()), 0);
  EXPECT_NE(std::filesystem::last_write_time(source), old);
  EXPECT_NE(ReadFile(source), bytes);

  // /dev/full reads as endless zeros and refuses writes for lack of space. Reading it to the end
  // would hang, so a normal exit with status 1 shows that the write was tried and its failure
  // reported.
  const int status = std::system((command + "/dev/full " + source.string() + " 2>/dev/null").c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
}

TEST(RamImageLibrary, InflateIsBoundedAndRefusesIncompleteStreams) {
  std::vector<uint8_t> out;
  // Exactly the largest permitted size, to pin the limit as inclusive; one byte more is refused
  // below.
  const std::vector<uint8_t> big(kMaxRamImageSize, 0x5A);
  const auto exact = Pack(big);
  EXPECT_TRUE(InflateRamImage(exact.bytes.data(), exact.length, out));
  EXPECT_EQ(out, big);

  const auto oversized = Pack(std::vector<uint8_t>(kMaxRamImageSize + 1, 0x5A));
  EXPECT_FALSE(InflateRamImage(oversized.bytes.data(), oversized.length, out));
  // out still held the previous result, so this shows that a refused stream clears the output.
  EXPECT_TRUE(out.empty());

  const auto small = Pack(MakeRamImage({}));
  EXPECT_FALSE(InflateRamImage(small.bytes.data(), small.length - 10, out));  // truncated
  std::vector<uint8_t> corrupt = small.bytes;
  corrupt[20] ^= 0xFF;
  EXPECT_FALSE(InflateRamImage(corrupt.data(), small.length, out));
  EXPECT_FALSE(InflateRamImage(nullptr, 10, out));
  // A zlib stream is taken as well as gzip.
  std::vector<uint8_t> zlibStream(compressBound(100));
  // compress takes the buffer's capacity in zlibLength and replaces it with the bytes written, so
  // the value is right for InflateRamImage only after the call.
  uLongf zlibLength = zlibStream.size();
  const std::vector<uint8_t> hundred(100, 7);
  compress(zlibStream.data(), &zlibLength, hundred.data(), 100);
  EXPECT_TRUE(InflateRamImage(zlibStream.data(), static_cast<uint32_t>(zlibLength), out));
  EXPECT_EQ(out, hundred);
}

TEST(RamImageLibrary, CallerTableIsInflatedOnceAndRamEndsFollowNewerMetrics) {
  // The two formats lie on either side of the point from which the image's own RAM size counts.
  // For 0x10004 the end becomes 0x08000000 + 0x200000 - 1 = 0x081FFFFF; for 0x10003 the row keeps
  // its 0x080FFFFF.
  const auto newer = Pack(MakeRamImage({.format = 0x10004, .ramSize = 0x200000}));
  const auto older = Pack(MakeRamImage({.format = 0x10003, .ramSize = 0x200000}));
  // The table cannot be const: construction replaces the image pointer, the length and, for the
  // newer format, the RAM end in these rows.
  HardwareStruct table[] = {ImageRow(0x505, 10, newer.bytes, newer.length),
                            ImageRow(0x605, 10, older.bytes, older.length),
                            {0x705, 3, 0, nullptr, 0, 0x1000, 0x1FFF, 0, 0, 2, 0}};
  HardwareSpecifics first(0, 0, table, 3, &MakeHeaderLoader);
  EXPECT_EQ(table[0].ramEnd, 0x081FFFFFu);
  EXPECT_EQ(table[1].ramEnd, 0x080FFFFFu);
  EXPECT_EQ(table[0].imageLength, 1024u);
  EXPECT_NE(table[0].image, newer.bytes.data());

  // A snapshot of the prepared rows. Had the second construction inflated them again, it would
  // have met data that is no longer compressed or changed the pointers.
  const HardwareStruct before[] = {table[0], table[1], table[2]};
  HardwareSpecifics second(0, 0, table, 3, &MakeHeaderLoader);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(table[i].image, before[i].image);
    EXPECT_EQ(table[i].imageLength, before[i].imageLength);
    EXPECT_EQ(table[i].ramEnd, before[i].ramEnd);
  }
}

TEST(RamImageLibrary, UnusableTablesThrowOnEveryConstruction) {
  const auto good = Pack(MakeRamImage({}));
  std::vector<uint8_t> corrupt = good.bytes;
  corrupt[20] ^= 0xFF;
  const auto oversized = Pack(std::vector<uint8_t>(kMaxRamImageSize + 4, 1));
  struct Case {
    // Each case has one defect: the first pairs a good image with another version, and the rest
    // keep the version and spoil the stream, its length or its inflated size.
    const char* name;
    const std::vector<uint8_t>* bytes;
    uint32_t length;
    uint32_t version;
  } cases[] = {
      {"version 6", &good.bytes, good.length, 0x00060000},
      {"corrupt", &corrupt, good.length, 0x00050001},
      {"truncated", &good.bytes, good.length / 2, 0x00050001},
      {"oversized", &oversized.bytes, oversized.length, 0x00050001},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HardwareStruct table[] = {ImageRow(0x505, 10, *c.bytes, c.length)};
    // The second attempt uses the same table, so a failed construction must not leave it looking
    // prepared.
    for (int attempt = 0; attempt < 2; ++attempt)
      EXPECT_THROW(HardwareSpecifics(0, 0, table, 1, &MakeHeaderLoader, c.version), CIncompatibleRamImageLib);
  }
}

TEST(RamImageLibrary, SharedLibraryPreparesOnceForConcurrentConstructions) {
  const auto image = Pack(MakeRamImage({.format = 0x10009, .ramSize = 0x40000}));
  const HardwareStruct source[] = {ImageRow(0x505, 10, image.bytes, image.length)};
  SharedRamImageLibrary library(source, 1, 0x00050001);
  std::vector<std::thread> threads;
  // Sized before the threads start, so the vector does not move and each thread writes only its
  // own element without a lock.
  std::vector<const uint8_t*> seen(8);
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      // The thread copies t because the loop goes on changing it; the library is shared by
      // reference and outlives the joined threads.
      HardwareSpecifics hardware(0, 0, library, &MakeHeaderLoader);
      EXPECT_EQ(hardware.Select(0x505, true), 0);
      const uint8_t* data = nullptr;
      uint32_t length = 0;
      EXPECT_EQ(hardware.GetSelectedImage(&data, &length, nullptr, nullptr), 0);
      seen[t] = data;
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(library.Preparations(), 1);
  // Comparing addresses, not contents, shows that the threads were given the one shared image and
  // no private copies.
  for (const uint8_t* data : seen) EXPECT_EQ(data, library.Rows()[0].image);
  // Here the image's size shrinks the window: 0x08000000 + 0x40000 - 1 = 0x0803FFFF, below the
  // 0x080FFFFF of the source row.
  EXPECT_EQ(library.Rows()[0].ramEnd, 0x0803FFFFu);
  // The source rows stay compressed and read-only.
  EXPECT_EQ(source[0].image, image.bytes.data());
  EXPECT_EQ(source[0].ramEnd, 0x080FFFFFu);
}

TEST(RamImageLibrary, FailedSharedPreparationStaysFailed) {
  const auto image = Pack(MakeRamImage({}));
  std::vector<uint8_t> corrupt = image.bytes;
  corrupt[20] ^= 0xFF;
  const HardwareStruct source[] = {ImageRow(0x505, 10, corrupt, image.length)};
  SharedRamImageLibrary library(source, 1, 0x00050001);
  EXPECT_THROW(HardwareSpecifics(0, 0, library, &MakeHeaderLoader), CIncompatibleRamImageLib);
  EXPECT_THROW(HardwareSpecifics(0, 0, library, &MakeHeaderLoader), CIncompatibleRamImageLib);
  // The second construction threw without a new attempt: a failure counts as the one preparation
  // and is remembered.
  EXPECT_EQ(library.Preparations(), 1);
}

TEST(RamImageLibrary, BuiltInLibraryIsInflatedOnceAndKeptAcrossConstructions) {
  // A null table with count 0 selects the built-in library. This must come before the rows are
  // copied, so that the copy holds prepared rows.
  HardwareSpecifics first(0, 0, nullptr, 0, &MakeHeaderLoader);
  SharedRamImageLibrary& library = SharedRamImageLibrary::BuiltIn();
  std::vector<HardwareStruct> rows(library.Rows(), library.Rows() + library.Count());
  HardwareSpecifics second(0, 0, nullptr, 0, &MakeHeaderLoader);
  EXPECT_EQ(library.Preparations(), 1);
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(library.Rows()[i].image, rows[i].image);
    EXPECT_EQ(library.Rows()[i].imageLength, rows[i].imageLength);
    EXPECT_EQ(library.Rows()[i].ramEnd, rows[i].ramEnd);
  }
  EXPECT_EQ(rows[0].imageLength, 1024u);
  // The prepared rows are separate from the compiled-in table, which still points to the
  // compressed stream.
  EXPECT_NE(rows[0].image, RamImageLibraryTable()[0].image);
}

}  // namespace
