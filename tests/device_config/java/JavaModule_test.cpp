/*
 * Checks what a JavaModule reports when it is built from a file on disk, from a device record or
 * from stored values. The file tests have devsim build the bytes of a cod or an archive, write
 * them to the cods folder under the loader home and open the resulting path. The digests a module
 * gives are compared with SHA-1 values computed here from the same bytes. The failure test counts
 * on x.cod and x.bin being absent from that folder, so no test may write files of those names.
 */
#include "device_config/java/JavaModule.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "device_config/LogCapture.h"
#include "platform/core/LoaderHome.h"
#include "platform/devsim/java/JavaCod.h"

namespace fs = std::filesystem;

namespace {

// Returns the full path of the file written. The stream is a temporary, so the file is flushed and
// closed before the path is handed out, and an existing file of that name is replaced.
std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) {
  const fs::path path = platform::LoaderHomeFolder("cods") / name;
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return path.string();
}

std::vector<uint8_t> Sha1(const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> digest(SHA_DIGEST_LENGTH);
  SHA1(bytes.data(), bytes.size(), digest.data());
  return digest;
}

// Copies the bytes a module points to into a vector, so that the comparison is by content and not
// by address.
std::vector<uint8_t> Digest(const uint8_t* digest, int length) { return std::vector<uint8_t>(digest, digest + length); }

devsim::CodSpec Cod(const char* name, const char* version = "1.2.3") {
  devsim::CodSpec spec;
  spec.name = name;
  spec.version = version;
  return spec;
}

TEST(JavaModuleTest, ArchiveOfThreeCodsGivesNamedSiblingsWithTheirDigests) {
  std::vector<devsim::ArchiveEntry> entries;
  const char* entryNames[] = {"app", "app-1", "app-2"};
  for (int i = 0; i < 3; ++i) {
    devsim::CodSpec spec = Cod(entryNames[i]);
    // The code sizes 64, 96 and 128 make the cods differ in more than their names, so a digest
    // given for the wrong sibling does not match.
    spec.codeSize = 64 + 32 * i;
    entries.emplace_back(std::string(entryNames[i]) + ".cod", devsim::BuildCod(spec));
  }
  const std::string path = Write("app.cod", devsim::BuildStoredArchive(entries));

  JavaModule module(path.c_str(), false, false);
  ASSERT_TRUE(module.IsValid());
  EXPECT_STREQ(module.GetName(), "app");
  EXPECT_STREQ(module.GetPath(), path.c_str());
  EXPECT_EQ(module.GetVersion().Text(), "1.2.3");
  ASSERT_EQ(module.GetSiblingCount(), 3);
  for (unsigned i = 0; i < 3; ++i) {
    EXPECT_STREQ(module.GetSiblingName(i), entryNames[i]);
    const uint8_t* digest = nullptr;
    ASSERT_EQ(module.GetSiblingDigest(i, &digest), 20);
    EXPECT_EQ(Digest(digest, 20), Sha1(entries[i].second)) << i;
  }
  // The archive has no digest of its own: the length is 0, where a single cod gives 20.
  const uint8_t* own = nullptr;
  EXPECT_EQ(module.GetDigest(&own), 0);
  EXPECT_FALSE(module.IsSibling());
  // The size attribute is the sum of the three cods, not the length of the archive on disk.
  const uint32_t total = entries[0].second.size() + entries[1].second.size() + entries[2].second.size();
  EXPECT_EQ(module.GetAttribute(3), static_cast<int>(total));
}

TEST(JavaModuleTest, PlainCodGivesItsDigestAndNoSiblings) {
  const std::vector<uint8_t> cod = devsim::BuildCod(Cod("net_qor_app", "4.2.0.56"));
  std::vector<uint8_t> file = cod;
  file.insert(file.end(), {1, 2, 3, 4});  // trailing bytes are no part of the cod
  const std::string path = Write("plain.cod", file);

  JavaModule module(path.c_str(), true, false);
  ASSERT_TRUE(module.IsValid());
  EXPECT_STREQ(module.GetName(), "net_qor_app");
  EXPECT_EQ(module.GetVersion().Format(-1, 0), "4.2.0.56");
  EXPECT_FALSE(module.HasSiblings());
  EXPECT_FALSE(module.IsSibling());
  const uint8_t* digest = nullptr;
  ASSERT_EQ(module.GetDigest(&digest), 20);
  // The digest covers the cod alone, while the size attribute below counts the four trailing bytes
  // as well.
  EXPECT_EQ(Digest(digest, 20), Sha1(cod));
  EXPECT_EQ(module.GetAttribute(0), 2);  // marked
  EXPECT_EQ(module.GetAttribute(3), static_cast<int>(file.size()));
  EXPECT_EQ(module.GetAttribute(1), 0);
  EXPECT_FALSE(module.IsOnDevice());
  EXPECT_FALSE(module.IsOS());
  EXPECT_EQ(module.GetType(), DeviceModule::kJava);

  // The second constructor argument alone makes the difference: the same file gives 2 for
  // attribute 0 with true and 0 with false.
  JavaModule unmarked(path.c_str(), false, false);
  EXPECT_EQ(unmarked.GetAttribute(0), 0);
}

// A cod that lists siblings counts as a sibling, and its base name is its own name without the
// last dash and the number after it: "my-app-12" gives "my-app". A zero, a letter or nothing after
// the dash leaves the name whole, so "app-0" stays "app-0". Without a sibling list "app-3" is no
// sibling and its base name is empty.
TEST(JavaModuleTest, SiblingBaseNameComesFromANumberedName) {
  const struct {
    const char* name;
    bool listsSiblings;
    bool isSibling;
    const char* base;
  } cases[] = {
      {"app-3", true, true, "app"},     {"app-0", true, true, "app-0"}, {"app-x", true, true, "app-x"},
      {"my-app-12", true, true, "my-app"}, {"app-", true, true, "app-"}, {"app-3", false, false, ""},
  };
  for (const auto& c : cases) {
    devsim::CodSpec spec = Cod(c.name);
    if (c.listsSiblings) spec.siblings = {"app", "app-1"};
    const std::string path = Write("sibling.cod", devsim::BuildCod(spec));
    JavaModule module(path.c_str(), false, false);
    ASSERT_TRUE(module.IsValid()) << c.name;
    EXPECT_EQ(module.IsSibling(), c.isSibling) << c.name;
    EXPECT_STREQ(module.GetSiblingBaseName(), c.base) << c.name;
    // The names listed in a cod do not add to this count, which stays 0 for a single cod.
    EXPECT_EQ(module.GetSiblingCount(), 0);
  }
}

TEST(JavaModuleTest, UnreadableFilesGiveInvalidModulesAndALogLine) {
  LogCapture log;
  const std::string folder = platform::LoaderHomeFolder("cods").string();
  {
    // With the third constructor argument true, a missing .cod still gives a valid module named
    // after its file, with no version, size 0 and nothing logged.
    JavaModule missing((folder + "/x.cod").c_str(), false, true);
    EXPECT_TRUE(missing.IsValid());
    EXPECT_STREQ(missing.GetName(), "x");
    EXPECT_EQ(missing.GetVersion().PartCount(), 0);
    EXPECT_EQ(missing.GetAttribute(3), 0);
  }
  EXPECT_TRUE(log.Lines().empty());

  // The same missing file is a failure when the third argument is false, and so is a missing file
  // without the .cod extension even when it is true. Together they leave two log lines.
  JavaModule notAccepted((folder + "/x.cod").c_str(), false, false);
  EXPECT_FALSE(notAccepted.IsValid());
  JavaModule notCod((folder + "/x.bin").c_str(), false, true);
  EXPECT_FALSE(notCod.IsValid());
  ASSERT_EQ(log.Lines().size(), 2u);
  EXPECT_EQ(log.Lines()[0].priority, 10);
  EXPECT_NE(log.Lines()[0].text.find("loaderGetFileInfo(\"" + folder + "/x.cod\", "), std::string::npos);
  EXPECT_NE(log.Lines()[0].text.find(") failed with returned code 8."), std::string::npos);

  // A file that exists but does not parse is refused even with the third argument true. The
  // extension now decides only the logging: bad.COD, matched without regard to case, adds a line
  // and bad.bin adds none.
  std::vector<uint8_t> bad(47, 0);
  bad[0] = 0xDE, bad[1] = 0xC0, bad[2] = 0xFF, bad[3] = 0xFF;
  const std::string badCod = Write("bad.COD", bad);
  const std::string badBin = Write("bad.bin", bad);
  JavaModule invalid(badCod.c_str(), false, true);
  EXPECT_FALSE(invalid.IsValid());
  JavaModule quiet(badBin.c_str(), false, true);
  EXPECT_FALSE(quiet.IsValid());
  ASSERT_EQ(log.Lines().size(), 3u);
  EXPECT_EQ(log.Lines()[2].text, "Invalid Java .cod file \"" + badCod + "\".");
  EXPECT_EQ(log.Lines()[2].priority, 10);
  EXPECT_TRUE(log.FileHas("JavaModule", "Invalid Java .cod file"));
}

TEST(JavaModuleTest, DeviceRecordsAndStoredValues) {
  MorrowkitModuleInfo record{};
  record.size = 4096;
  record.flags = 3;
  std::memset(record.name, 'n', sizeof record.name);  // no NUL: read to the field's end only
  std::strcpy(record.version, "2.0.1");
  JavaModule device(record, 0x1234);
  EXPECT_TRUE(device.IsValid());
  EXPECT_TRUE(device.IsOnDevice());
  EXPECT_EQ(device.GetDeviceHandle(), 0x1234);
  // The characters fill the whole name field, so GetName has to supply the terminator the record
  // lacks.
  EXPECT_EQ(std::string(device.GetName()), std::string(128, 'n'));
  EXPECT_EQ(device.GetVersion().Text(), "2.0.1");
  // Flags of 3 read back as 2, the value a file module gives when it is marked at construction.
  EXPECT_EQ(device.GetAttribute(0), 2);
  EXPECT_EQ(device.GetAttribute(3), 4096);

  JavaModule stored("/pkg/app.cod", "app", "1.5", "first", "second", 777, false);
  EXPECT_TRUE(stored.IsValid());
  EXPECT_FALSE(stored.IsOnDevice());
  EXPECT_STREQ(stored.GetPath(), "/pkg/app.cod");
  // The order is crossed: the fourth constructor argument comes back as text 2 and the fifth as
  // text 1.
  EXPECT_EQ(stored.GetFurtherText2(), "first");
  EXPECT_EQ(stored.GetFurtherText1(), "second");
  EXPECT_EQ(stored.GetVersion().Text(), "1.5");
  // The 777 passed in shows up only when the last argument is true, as for the next module.
  EXPECT_EQ(stored.GetAttribute(3), 0);

  // Null texts are accepted: the path reads as empty and the version has no parts.
  JavaModule deferred(nullptr, "lib", nullptr, nullptr, nullptr, 777, true);
  EXPECT_STREQ(deferred.GetPath(), "");
  EXPECT_EQ(deferred.GetAttribute(3), 777);
  EXPECT_EQ(deferred.GetAttribute(0), 0);
  EXPECT_EQ(deferred.GetVersion().PartCount(), 0);
}

}  // namespace
