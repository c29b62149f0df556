/*
 * Builds file names with a number before the last extension and looks for the first one that is
 * free, if asked together with a partner file of another extension.
 */
#include "foundation/files/NumberedFileName.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

TEST(NumberedFileName, NumbersGoBeforeTheLastExtension) {
  EXPECT_EQ(NumberedName("/a/b.c/x.vorq", 0), "/a/b.c/x.vorq");
  // The dot in the folder b.c is not taken for an extension, and number 0 leaves the name as it
  // is.
  EXPECT_EQ(NumberedName("/a/b.c/x.vorq", 2), "/a/b.c/x-2.vorq");
  EXPECT_EQ(NumberedName("/a/b.c/x", 1), "/a/b.c/x-1");
  EXPECT_EQ(NumberedName("C:\\d.e\\f.tar.gz", 3), "C:\\d.e\\f.tar-3.gz");
  EXPECT_EQ(ReplaceExtension("/a/b.c/x.vorq", ".cab"), "/a/b.c/x.cab");
  EXPECT_EQ(ReplaceExtension("/a/b.c/x", ".cab"), "/a/b.c/x.cab");
  EXPECT_EQ(NameExtension("/a/b.c/x"), "");
}

TEST(NumberedFileName, ANameIsFreeOnlyWithItsPartner) {
  const std::filesystem::path folder = std::filesystem::path(std::getenv("LOADER_HOME")) / "numbered";
  std::filesystem::create_directories(folder);
  const std::string base = (folder / "x.vorq").string();
  auto touch = [&](const char* name) { std::ofstream(folder / name) << "x"; };
  EXPECT_EQ(FirstFreeNumberedName(base, ".cab"), base);
  touch("x.cab");
  // The name x.vorq is free, but its partner x.cab exists, so number 1 is chosen.
  EXPECT_EQ(FirstFreeNumberedName(base, ".cab"), (folder / "x-1.vorq").string());
  EXPECT_EQ(FirstFreeNumberedName(base), base);
  touch("x.vorq");
  touch("x-1.vorq");
  touch("x-2.cab");
  // Numbers 0 and 1 are taken by .vorq files and 2 by a .cab file, which leaves 3. Without a
  // partner x-2.cab does not count, so 2 is free.
  EXPECT_EQ(FirstFreeNumberedName(base, ".cab"), (folder / "x-3.vorq").string());
  EXPECT_EQ(FirstFreeNumberedName(base), (folder / "x-2.vorq").string());
}

}  // namespace
