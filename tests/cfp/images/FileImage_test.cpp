/*
 * Checks how FileImage gets its bytes, measures them and saves them. Data arrives from a file,
 * from caller bytes or by adopting a buffer; lengths are in bytes until a block size is set, and
 * then in blocks. Saving writes the raw data, the encrypted container or a digest. The fixture
 * gives each test an empty directory, and the last test uses a child process to make a write fail
 * halfway.
 */
#include "cfp/images/FileImage.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "cfp/model/ResultCodes.h"

namespace {

using namespace QOR_CFP;
namespace fs = std::filesystem;

class FileImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's files.
    dir_ = fs::temp_directory_path() / ("fileimage_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  void Write(const std::string& name, const std::vector<uint8_t>& bytes) const {
    // The temporary stream is closed at the end of the statement, so the bytes are in the file
    // when the next line runs.
    std::ofstream(Path(name), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  fs::path dir_;
};

std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> v(n);
  // The factor 7 is odd, so any 256 neighbouring bytes differ and a wrong offset shows up. The
  // values wrap at 256: index 40 gives 281, stored as 25.
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + 1);
  return v;
}

TEST_F(FileImageTest, LoadsByBlocksPaddingTheLastBlockWithErasedBytes) {
  const auto bytes = Pattern(5000);
  Write("f.bin", bytes);
  FileImage image;
  image.SetBlockSize(4096);
  ASSERT_EQ(image.LoadFile(Path("f.bin").c_str(), true, 0), kOk);
  // 5000 bytes need two blocks of 4096, so 3192 erased bytes follow the file's data.
  ASSERT_EQ(image.GetDataLength(), 8192u);
  EXPECT_TRUE(image.IsValid());
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), image.GetData()));
  for (uint32_t i = 5000; i < 8192; ++i) ASSERT_EQ(image.GetData()[i], 0xFF) << i;
}

TEST_F(FileImageTest, LoadErrors) {
  Write("f.bin", Pattern(100));
  FileImage image;
  // Without resize the image must already be as long as the file part.
  ASSERT_EQ(image.SetDataLength(64), kOk);
  // From offset 40, the 100-byte file has 60 bytes left. A length of 64 is refused and leaves the
  // image invalid, while 60 below is accepted.
  EXPECT_EQ(image.LoadFile(Path("f.bin").c_str(), false, 40), kBadArgument);
  EXPECT_FALSE(image.IsValid());
  ASSERT_EQ(image.SetDataLength(60), kOk);
  EXPECT_EQ(image.LoadFile(Path("f.bin").c_str(), false, 40), kOk);
  EXPECT_EQ(image.GetData()[0], Pattern(100)[40]);

  FileImage never;
  EXPECT_EQ(never.LoadFile(Path("f.bin").c_str(), false, 0), kBadArgument);
  EXPECT_EQ(never.LoadFile(nullptr, true, 0), kBadArgument);
  EXPECT_EQ(never.LoadFile(Path("missing").c_str(), true, 0), kOpenFailed);

  FileImage blocks;
  // The region is in block units but this image never gets a block size, so no byte length can be
  // worked out: loading and setting a length both report it, each with its own code.
  MemoryRegion region(0, 4, true);
  ASSERT_EQ(blocks.SetRegionCount(1), kOk);
  ASSERT_EQ(blocks.SetRegion(0, region), kOk);
  EXPECT_EQ(blocks.LoadFile(Path("f.bin").c_str(), true, 0), kSectorSizeUpgrade);
  EXPECT_EQ(blocks.SetDataLength(2), kNothingToDo);
  EXPECT_FALSE(blocks.IsValid());
}

TEST_F(FileImageTest, DataLengthAndRegions) {
  FileImage image;
  // A length of zero succeeds but allocates nothing: the image has no data and is not valid, yet
  // counts as blank.
  EXPECT_EQ(image.SetDataLength(0), kOk);
  EXPECT_EQ(image.GetData(), nullptr);
  EXPECT_FALSE(image.IsValid());
  EXPECT_TRUE(image.IsBlank());

  EXPECT_EQ(image.SetRegionCount(0), kBadArgument);
  EXPECT_EQ(image.GetRegionCount(), 0u);
  ASSERT_EQ(image.SetRegionCount(2), kOk);
  EXPECT_EQ(image.SetRegion(0, MemoryRegion(0x1000, 16)), kOk);
  EXPECT_EQ(image.SetRegion(1, MemoryRegion(0x2000, 8)), kOk);
  EXPECT_EQ(image.SetRegion(2, MemoryRegion(0x3000, 8)), kBadArgument);
  ASSERT_EQ(image.SetDataLength(24), kOk);
  // Region data is packed in index order, whatever the addresses: region 1 starts at 16, the
  // length of region 0. Indexes past the end give null or length 0.
  EXPECT_EQ(image.GetRegionData(1), image.GetData() + 16);
  EXPECT_EQ(image.GetRegionData(2), nullptr);
  EXPECT_EQ(image.GetRegionLength(5), 0u);
  EXPECT_TRUE(image.IsBlank());
  // Blank means erased bytes, as a fresh length is filled with, so an image of zeros is not blank.
  image.Zero();
  EXPECT_FALSE(image.IsBlank());

  // A block size switches existing and new regions to block units.
  image.SetBlockSize(0x20000);
  MemoryRegion out;
  ASSERT_EQ(image.GetRegion(1, out), kOk);
  EXPECT_TRUE(out.IsBlockUnits());
  ASSERT_EQ(image.SetRegionCount(1), kOk);
  ASSERT_EQ(image.SetDataLength(2), kOk);
  // The length of 2 is taken as blocks, giving 2 * 0x20000 = 0x40000 bytes, while the region's own
  // length stays in blocks.
  EXPECT_EQ(image.GetDataLength(), 0x40000u);
  EXPECT_EQ(image.GetRegionLength(0), 2u);
}

TEST_F(FileImageTest, DataLengthFromBytesCopiesThenFillsErased) {
  FileImage image;
  const uint8_t bytes[6] = {1, 2, 3, 4, 5, 6};
  ASSERT_EQ(image.SetDataLengthFrom(8, bytes, 4), kOk);
  EXPECT_TRUE(image.IsValid());
  EXPECT_EQ(std::vector<uint8_t>(image.GetData(), image.GetData() + 8),
            (std::vector<uint8_t>{1, 2, 3, 4, 0xFF, 0xFF, 0xFF, 0xFF}));
  // Six bytes are offered for a length of three; the copy stops at the length and does not grow
  // the image.
  ASSERT_EQ(image.SetDataLengthFrom(3, bytes, 6), kOk);  // at most the length
  EXPECT_EQ(std::vector<uint8_t>(image.GetData(), image.GetData() + 3), (std::vector<uint8_t>{1, 2, 3}));
  // From its own bytes: they are read before the old data goes.
  ASSERT_EQ(image.SetDataLengthFrom(2, image.GetData() + 1, 2), kOk);
  EXPECT_EQ(std::vector<uint8_t>(image.GetData(), image.GetData() + 2), (std::vector<uint8_t>{2, 3}));
}

TEST_F(FileImageTest, AdoptedBufferBecomesTheDataWithoutACopy) {
  const uint8_t bytes[7] = {9, 9, 1, 2, 3, 4, 5};
  auto owned = std::make_unique<uint8_t[]>(sizeof bytes);
  std::memcpy(owned.get(), bytes, sizeof bytes);
  // Kept because a successful adoption empties owned, and the address is needed to show that
  // nothing was reallocated.
  const uint8_t* buffer = owned.get();
  FileImage image;
  ASSERT_EQ(image.SetRegionCount(1), kOk);
  // Length 5 from offset 2 skips the two leading nines. Since GetData still equals the start of
  // the buffer, the payload has been moved to its front in place.
  ASSERT_EQ(image.AdoptDataFrom(owned, 5, 2), kOk);
  EXPECT_EQ(owned, nullptr);
  EXPECT_EQ(image.GetData(), buffer);
  EXPECT_TRUE(image.IsValid());
  EXPECT_EQ(image.GetRegionLength(0), 5u);
  EXPECT_EQ(std::vector<uint8_t>(image.GetData(), image.GetData() + image.GetDataLength()),
            (std::vector<uint8_t>{1, 2, 3, 4, 5}));

  // A block-addressed image counts blocks, so it takes the copying path
  // (and its erased fill) and leaves the buffer with the caller.
  auto blocks = std::make_unique<uint8_t[]>(4);
  std::memcpy(blocks.get(), "\xAA\xBB\xCC\xDD", 4);
  FileImage nand;
  ASSERT_EQ(nand.SetBlockSize(4), kOk);
  // The count 1 means one block of 4 bytes for the length, but only one byte is copied: AA, then
  // three erased bytes.
  ASSERT_EQ(nand.AdoptDataFrom(blocks, 1, 0), kOk);
  ASSERT_NE(blocks, nullptr);
  EXPECT_NE(nand.GetData(), blocks.get());
  EXPECT_EQ(nand.GetDataLength(), 4u);
  EXPECT_EQ(std::vector<uint8_t>(nand.GetData(), nand.GetData() + 4),
            (std::vector<uint8_t>{0xAA, 0xFF, 0xFF, 0xFF}));
}

TEST_F(FileImageTest, DigestFileOfNoBytesIsTheEmptyDigest) {
  FileImage image;
  // An image without data is still digested, unlike SaveFile, which refuses it. The file holds 40
  // upper-case hex digits of SHA-1 and no newline, and a later save replaces it.
  ASSERT_EQ(image.SaveDigestFile(Path("d.sha").c_str()), kOk);
  EXPECT_EQ(Read("d.sha"), "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709");
  ASSERT_EQ(image.SetDataLength(3), kOk);
  std::memcpy(image.GetData(), "abc", 3);
  ASSERT_EQ(image.SaveDigestFile(Path("d.sha").c_str()), kOk);
  EXPECT_EQ(Read("d.sha"), "A9993E364706816ABA3E25717850C26C9CD0D89D");
  EXPECT_EQ(image.SaveDigestFile(nullptr), kBadArgument);
}

TEST_F(FileImageTest, SavesRawAppendsAndRefusesInvalidImages) {
  FileImage image;
  EXPECT_EQ(image.SaveFile(Path("out.bin").c_str(), false), kBadArgument);
  // The refusal comes before the file is opened, so no empty file is left behind.
  EXPECT_FALSE(fs::exists(Path("out.bin")));
  ASSERT_EQ(image.SetDataLength(4), kOk);
  std::memcpy(image.GetData(), "WXYZ", 4);
  ASSERT_EQ(image.SaveFile(Path("out.bin").c_str(), false), kOk);
  ASSERT_EQ(image.SaveFile(Path("out.bin").c_str(), true), kOk);
  EXPECT_EQ(Read("out.bin"), "WXYZWXYZ");
  struct stat st {};
  ASSERT_EQ(::stat(Path("out.bin").c_str(), &st), 0);
  // The saved file can be read and written by its owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(image.SaveFile(nullptr, false), kBadArgument);
  EXPECT_EQ(image.SaveFile((dir_ / "no" / "such" / "dir").c_str(), false), kOpenFailed);
}

TEST_F(FileImageTest, EncryptedImageWritesItsContainer) {
  FileImage image;
  ASSERT_EQ(image.SetDataLength(8), kOk);
  // From here SaveFile writes the container instead of the 8 data bytes: the file has 8 + 20 + 5 +
  // 1 = 34 bytes, the last one a pad.
  image.SetEncrypted(true);
  ASSERT_EQ(image.AppendDump("abcde", 5), kOk);
  ASSERT_EQ(image.SaveFile(Path("c.bin").c_str(), false), kOk);
  const std::string c = Read("c.bin");
  ASSERT_EQ(c.size(), 8u + 20 + 5 + 1);
  EXPECT_EQ(c.substr(0, 4), "FORM");
  EXPECT_EQ(c.substr(20, 5), "abcde");

  // An image read from a container file holds the container as its data
  // with empty buffers: saving it gives back those bytes.
  FileImage reread;
  Write("in.bin", std::vector<uint8_t>(c.begin(), c.end()));
  ASSERT_EQ(reread.LoadFile(Path("in.bin").c_str(), true, 0), kOk);
  reread.SetEncrypted(true);
  ASSERT_EQ(reread.SaveFile(Path("again.bin").c_str(), false), kOk);
  EXPECT_EQ(Read("again.bin"), c);
}

// A write that fails (the file-size limit of a child process) leaves the
// old file as it was and no temporary file behind.
TEST_F(FileImageTest, FailedSaveKeepsTheOldFile) {
  Write("keep.bin", {1, 2, 3});
  // The limit is set in a child because a lowered hard limit cannot in general be raised again and
  // would hamper the remaining tests.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // By default this signal ends the process when the limit is passed. Ignored, it lets the write
    // fail with an error that SaveFile can return.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    FileImage image;
    // 1 MiB is far over the 4096-byte limit, so the save must stop partway.
    image.SetDataLength(1 << 20);
    // The child leaves through _exit, so it neither runs TearDown, which would delete the parent's
    // directory, nor flushes copied output buffers.
    const int result = image.SaveFile(Path("keep.bin").c_str(), false);
    ::_exit(result == kShortWrite ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(Read("keep.bin"), std::string("\x01\x02\x03", 3));
  // Any leftover temporary file in the directory would raise the count above the one for keep.bin.
  int files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir_)) ++files;
  EXPECT_EQ(files, 1);
}

}  // namespace
