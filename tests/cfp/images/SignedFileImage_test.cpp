/*
 * Exercises loading and verifying images that end in signature records and a CRC, and reading the
 * keys they are verified with. The image tests build bytes from a patterned body plus a generated
 * trailer, damage chosen bytes, load the result and ask which records are present, signed or
 * valid. They rely on a key set installed as an override, which is static state in
 * ImageKeyProvider and so has to be cleared after each test. The key tests install no override:
 * they write key files to disk and vary their contents, modes, owner and file kind.
 */
#include "cfp/images/signed/SignedFileImage.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "cfp/images/signed/ImageKeyProvider.h"
#include "cfp/images/signed/RAMBootImage.h"
#include "cfp/model/metrics/LittleEndian.h"
#include "cfp/model/ResultCodes.h"
#include "cfp/support/ImageGenerator.h"
#include "cfp/support/RecordingNotifier.h"
#include "platform/core/LoaderHome.h"

namespace {

using namespace QOR_CFP;
using cfp_test::Bytes;
using cfp_test::Trailer;
namespace fs = std::filesystem;

// The pattern is fixed, so an image built twice from the same length has the same bytes and CRC.
// Body(3) gives 5, 18, 31.
Bytes Body(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 13 + 5);
  return b;
}

class SignedFileImageTest : public ::testing::Test {
 protected:
  // The override stands in for a provisioning file, so the image tests do not depend on the keys
  // of the machine they run on.
  void SetUp() override { ImageKeyProvider::SetOverride("default", cfp_test::TestKeySet()); }
  void TearDown() override { ImageKeyProvider::ClearOverrides(); }
};

TEST_F(SignedFileImageTest, LocatesTheRecordsByLength) {
  SignedFileImage image;
  // 183 is one byte below the smallest image of 184, which is a 180-byte RSA record plus a 4-byte
  // CRC.
  EXPECT_EQ(image.LoadFromMemory(Body(183).data(), 183), kFormatError);
  EXPECT_FALSE(image.IsValid());
  EXPECT_EQ(image.LoadFromMemory(nullptr, 200), kFailed);

  // The smallest image: the RSA record and the CRC alone.
  const Bytes smallest = cfp_test::AddTrailer({}, Trailer{});
  ASSERT_EQ(smallest.size(), 184u);
  ASSERT_EQ(image.LoadFromMemory(smallest.data(), 184), kOk);
  EXPECT_TRUE(image.IsPresent(Rsa));
  EXPECT_EQ(image.VerifySignature(Rsa, false), kOk);

  // Records before the RSA one are only searched for when the image is
  // long enough to hold them together with a body of at least 4 bytes.
  Trailer ec{true, true, true};
  // Each EC record adds 188 bytes: 184 + 188 + 188 = 560. The trailer length of 556 below leaves
  // out the 4 bytes of the CRC.
  Bytes three = cfp_test::AddTrailer({}, ec);  // 560 bytes
  ASSERT_EQ(image.LoadFromMemory(three.data(), 560), kOk);
  EXPECT_TRUE(image.IsPresent(All));
  EXPECT_EQ(image.GetTrailerLength(All), 556u);
  EXPECT_EQ(image.GetRecordWord(Ec521Sha256), 0x00010002u);
  // Dropping the first byte damages the EC521-SHA-512 record, which stands first. The two records
  // behind it keep their distance from the end, so they are still found.
  Bytes cut(three.begin() + 1, three.end());  // 559 bytes
  ASSERT_EQ(image.LoadFromMemory(cut.data(), 559), kOk);
  EXPECT_TRUE(image.IsPresent(Ec521Sha256));
  EXPECT_FALSE(image.IsPresent(Ec521Sha512));
  Bytes two = cfp_test::AddTrailer({}, Trailer{true, true, false});  // 372 bytes
  // One byte below 372 the EC521-SHA-256 record is no longer found, and the trailer shrinks to the
  // 180 bytes of the RSA record.
  Bytes two371(two.begin() + 1, two.end());
  ASSERT_EQ(image.LoadFromMemory(two371.data(), 371), kOk);
  EXPECT_FALSE(image.IsPresent(Ec521Sha256));
  EXPECT_EQ(image.GetTrailerLength(All), 180u);

  // No RSA tag eight bytes before the end.
  Bytes untagged = smallest;
  // 184 - 8 = 176 is the first byte of the tag. A single changed bit there makes the load fail and
  // leaves the image invalid, although it held a good one before.
  untagged[176] ^= 1;
  EXPECT_EQ(image.LoadFromMemory(untagged.data(), 184), kFormatError);
  EXPECT_FALSE(image.IsValid());
}

TEST_F(SignedFileImageTest, VerifiesEachKindWithTheProvisionedKeys) {
  const Bytes bytes = cfp_test::AddTrailer(Body(1000), Trailer::AllThree());
  SignedFileImage image;
  ASSERT_EQ(image.LoadFromMemory(bytes.data(), static_cast<uint32_t>(bytes.size())), kOk);
  for (int kind : {Rsa, Ec521Sha256, Ec521Sha512, All, Any}) EXPECT_EQ(image.VerifySignature(kind, false), kOk) << kind;
  // 5 matches none of the records, which is reported as an absent signature rather than a bad one.
  EXPECT_EQ(image.VerifySignature(5, false), kNotSigned);

  Bytes flipped = bytes;
  // The byte lies in the body, which each of the three signatures covers, so none of them can
  // hold. The CRC is recomputed to leave the signatures as the one thing wrong.
  flipped[10] ^= 0x40;
  cfp_test::FixCrc(flipped);
  ASSERT_EQ(image.LoadFromMemory(flipped.data(), static_cast<uint32_t>(flipped.size())), kOk);
  for (int kind : {Rsa, Ec521Sha256, Ec521Sha512, All, Any})
    EXPECT_EQ(image.VerifySignature(kind, false), kSignatureInvalid) << kind;

  // Only the EC521-SHA-512 signature holds: each record signs the bytes
  // before it, so changing the SHA-256 record breaks it and the RSA one.
  Bytes onlyLast = bytes;
  // The body ends at 1000 and the EC521-SHA-512 record fills 1000 to 1187, so index 1238 is byte
  // 50 of the EC521-SHA-256 record.
  onlyLast[1000 + 188 + 50] ^= 1;
  cfp_test::FixCrc(onlyLast);
  ASSERT_EQ(image.LoadFromMemory(onlyLast.data(), static_cast<uint32_t>(onlyLast.size())), kOk);
  EXPECT_EQ(image.VerifySignature(Ec521Sha512, false), kOk);
  // One valid signature is enough for Any, while All fails as soon as one is bad.
  EXPECT_EQ(image.VerifySignature(Any, false), kOk);
  EXPECT_EQ(image.VerifySignature(All, false), kSignatureInvalid);

  // Test keys are not trusted unless provisioned.
  ImageKeyProvider::ClearOverrides();
  // The path names a file that is not created, so with the override gone no provisioned keys can
  // be found for "default".
  const std::string none = (fs::temp_directory_path() / ("nokeys_" + std::to_string(::getpid()))).string();
  ::setenv("LOADER_IMAGE_KEYS", none.c_str(), 1);
  ASSERT_EQ(image.LoadFromMemory(bytes.data(), static_cast<uint32_t>(bytes.size())), kOk);
  // The second argument admits the test keys. The same image passes with it and fails without it,
  // because the missing key file supplies nothing to verify against.
  EXPECT_EQ(image.VerifySignature(Any, true), kOk);
  EXPECT_EQ(image.VerifySignature(Any, false), kSignatureInvalid);
  ::unsetenv("LOADER_IMAGE_KEYS");
}

TEST_F(SignedFileImageTest, UnsignedRecordsAndTheStatusReport) {
  Trailer t{true, true, false};
  // The RSA record is still written, with its tag, but carries no signature. That is why IsPresent
  // and HasSignature differ below.
  t.signRsa = false;
  const Bytes bytes = cfp_test::AddTrailer(Body(600), t);
  SignedFileImage image;
  ASSERT_EQ(image.LoadFromMemory(bytes.data(), static_cast<uint32_t>(bytes.size())), kOk);
  EXPECT_TRUE(image.IsPresent(Rsa));
  EXPECT_FALSE(image.HasSignature(Rsa));
  EXPECT_EQ(image.VerifySignature(Rsa, false), kNotSigned);
  // The EC521-SHA-256 signature is good, yet the unsigned RSA record decides the result for All.
  // Any passes over it and succeeds.
  EXPECT_EQ(image.VerifySignature(All, false), kNotSigned);
  EXPECT_EQ(image.VerifySignature(Any, false), kOk);
  cfp_test::RecordingNotifier notifier;
  image.PrintSignatureStatus(&notifier, 2, "OS");
  EXPECT_EQ(notifier.printed,
            "\n"
            "    OS RSA signature:             Not signed.\n"
            "    OS EC521-SHA-256 signature:   Valid!\n"
            "    OS EC521-SHA-512 signature:   Not supported by build.\n"
            "\n\n");
  notifier.Clear();
  // The report needs verbosity 2; at 1 not even the blank lines are printed.
  image.PrintSignatureStatus(&notifier, 1, "OS");
  EXPECT_EQ(notifier.printed, "");

  // Wiping removes the one signature this image had, so Any changes from kOk to kNotSigned.
  image.WipeSignature(Ec521Sha256);
  EXPECT_FALSE(image.HasSignature(Any));
  EXPECT_EQ(image.VerifySignature(Any, false), kNotSigned);
}

TEST_F(SignedFileImageTest, WrongTrailerCrcIsRewrittenAndReported) {
  Bytes bytes = cfp_test::AddTrailer(Body(400), Trailer{});
  WriteLE32(bytes.data() + bytes.size() - 4, 0x12345678);
  const fs::path path = fs::temp_directory_path() / ("crc_" + std::to_string(::getpid()) + ".bin");
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // LoadFile opens the same path.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  SignedFileImage image;
  ASSERT_EQ(image.LoadFile(path.c_str()), kOk);
  // The file can go at once because the image keeps the bytes in memory; the checks below read
  // them after the removal.
  fs::remove(path);
  EXPECT_TRUE(image.TrailerCrcWasWrong());
  EXPECT_EQ(image.GetSourceName(), path.string());
  // The CRC covers everything but its own last 4 bytes. Loading has already replaced 0x12345678
  // with this value, while TrailerCrcWasWrong remembers that it differed.
  const uint32_t expected = static_cast<uint32_t>(crc32(0, image.GetData(), image.GetDataLength() - 4));
  EXPECT_EQ(ReadLE32(image.GetData() + image.GetDataLength() - 4), expected);
  EXPECT_EQ(image.VerifySignature(Rsa, false), kOk);
  // FixTrailerCrc also resets the flag that the load had set.
  ASSERT_EQ(image.FixTrailerCrc(), kOk);
  EXPECT_FALSE(image.TrailerCrcWasWrong());

  // A file whose length is not a multiple of 4.
  Bytes odd = bytes;
  // The extra byte goes in front so that the trailer keeps its place at the end, and the length of
  // 585 is the reason for the refusal.
  odd.insert(odd.begin(), 0);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(odd.data()), odd.size());
  EXPECT_EQ(image.LoadFile(path.c_str()), kFormatError);
  fs::remove(path);
}

TEST_F(SignedFileImageTest, RamBootImage) {
  RAMBootImage image(MemoryRegion(0x40000000, 1024));
  EXPECT_EQ(image.GetRegionCount(), 1u);
  // 840 body bytes plus the 184-byte trailer fill the 1024-byte region exactly.
  const Bytes loader = cfp_test::AddTrailer(Body(1024 - 184), Trailer{});
  // LoadFromBuffer takes no length, so it fails until SetDataLength has said how many bytes to
  // read from the buffer.
  EXPECT_EQ(image.LoadFromBuffer(loader.data()), kFailed);
  ASSERT_EQ(image.SetDataLength(1024), kOk);
  EXPECT_EQ(image.LoadFromBuffer(nullptr), kBadArgument);
  Bytes wrong = loader;
  // Offset 1020 is the CRC field. Zeroing it does not stop the load, which puts the computed CRC
  // back.
  WriteLE32(wrong.data() + 1020, 0);
  ASSERT_EQ(image.LoadFromBuffer(wrong.data()), kOk);
  EXPECT_EQ(ReadLE32(image.GetData() + 1020), static_cast<uint32_t>(crc32(0, loader.data(), 1020)));
  EXPECT_EQ(image.VerifySignature(Any, false), kOk);
  Bytes untagged = Body(1024);
  EXPECT_EQ(image.LoadFromBuffer(untagged.data()), kFormatError);
  EXPECT_FALSE(image.IsValid());
}

TEST(ImageKeyProviderTest, ReadsTheProvisioningFileAndRefusesUnsafeOnes) {
  const fs::path path = platform::LoaderHomeFolder("provisioning") / "keys";
  // A new file's mode depends on the umask, so the chmod that follows sets it explicitly. The
  // added line gives "ump" its own exponent, written as hexadecimal bytes: 010001 becomes 0x10001.
  std::ofstream(path) << cfp_test::TestKeyFileText("default") << "ump rsa-exponent 010001\n";
  ::chmod(path.c_str(), 0600);
  ::setenv("LOADER_IMAGE_KEYS", path.c_str(), 1);
  ImageKeySet keys = ImageKeyProvider::GetKeySet("default");
  EXPECT_EQ(keys.rsaModulus, cfp_test::TestKeySet().rsaModulus);
  EXPECT_EQ(keys.rsaExponent, 3u);
  EXPECT_EQ(keys.ec521Sha512Point, cfp_test::TestKeySet().ec521Sha512Point);
  EXPECT_EQ(ImageKeyProvider::GetKeySet("ump").rsaExponent, 0x10001u);

  ::chmod(path.c_str(), 0622);
  // The file is read again on this call: mode 0622 lets group and others write, and the keys that
  // were returned a moment ago are now withheld.
  EXPECT_TRUE(ImageKeyProvider::GetKeySet("default").rsaModulus.empty());
  ::chmod(path.c_str(), 0600);
  // The mode is back to 0600, so the refusal comes from this line: 0401 is a two-byte point, and
  // the reason has to name 133.
  std::ofstream(path, std::ios::app) << "default ec521-sha256 0401\n";
  std::string reason;
  EXPECT_FALSE(ImageKeyProvider::ReadFile(path.string(), "default", keys, &reason));
  EXPECT_NE(reason.find("133"), std::string::npos) << reason;
  // keys still held the modulus from the earlier read. A failed read empties it, so a caller
  // cannot go on with stale keys.
  EXPECT_TRUE(keys.rsaModulus.empty());
  ::unsetenv("LOADER_IMAGE_KEYS");
  fs::remove(path);

  // Without the variable the file sits in the private LOADER_HOME.
  EXPECT_NE(ImageKeyProvider::ProvisioningPath().find("provisioning/image-keys"), std::string::npos);
}

// Keys that someone else could have changed are refused, whoever owns or
// can write the file or its folder, and whatever a link points at.
TEST(ImageKeyProviderTest, RefusesKeysOthersCouldHaveWritten) {
  const fs::path folder = platform::LoaderHomeFolder("provisioning");
  const fs::path file = folder / "image-keys";
  const fs::path link = folder / "linked-keys";
  const fs::path pipe = folder / "pipe";
  struct Case {
    const char* what;
    // Runs after the file and folder have been reset to private modes, so each case changes one
    // thing from an acceptable state.
    std::function<void()> arrange;
    fs::path path;
    std::string reason;  // empty: accepted
  };
  // Changing a file's owner to another user needs root. Without it the last case hands the file to
  // its present owner, which changes nothing, and expects acceptance.
  const bool root = ::geteuid() == 0;
  // The link points at a private file, so being a link is the sole ground for refusal. The pipe
  // has no writer, so a reader that opened it in blocking mode would hang. A group of -1 leaves
  // the group as it is.
  const Case cases[] = {
      {"private", [] {}, file, ""},
      {"group-writable file", [&] { ::chmod(file.c_str(), 0620); }, file, "writable by others"},
      {"world-writable folder", [&] { ::chmod(folder.c_str(), 0777); }, file, "its folder is writable by others"},
      {"group-writable folder", [&] { ::chmod(folder.c_str(), 0770); }, file, "its folder is writable by others"},
      {"link", [&] { fs::create_symlink(file, link); }, link, "a symbolic link"},
      {"pipe", [&] { ::mkfifo(pipe.c_str(), 0600); }, pipe, "not a regular file"},
      {"another owner", [&] { EXPECT_EQ(::chown(file.c_str(), root ? 65534 : ::geteuid(), static_cast<gid_t>(-1)), 0); }, file,
       root ? "owned by another user" : ""},
  };
  for (const Case& c : cases) {
    std::ofstream(file) << cfp_test::TestKeyFileText("default");
    ::chmod(file.c_str(), 0600);
    ::chmod(folder.c_str(), 0700);
    // Must follow the resets above, which would otherwise undo the mode the case sets.
    c.arrange();
    ImageKeySet keys;
    std::string reason;
    EXPECT_EQ(ImageKeyProvider::ReadFile(c.path.string(), "default", keys, &reason), c.reason.empty()) << c.what;
    EXPECT_EQ(reason, c.reason) << c.what;
    // Keys are handed out exactly when no reason is given.
    EXPECT_EQ(keys.rsaModulus.empty(), !c.reason.empty()) << c.what;
    ::chmod(folder.c_str(), 0700);
    // Removing a path that does not exist is no error, so the three calls suit each case. Removing
    // the link leaves its target alone, and the folder's mode is restored first for the next
    // round.
    fs::remove(file);
    fs::remove(link);
    fs::remove(pipe);
  }
}

}  // namespace
