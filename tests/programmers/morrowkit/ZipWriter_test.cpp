#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "programmers/morrowkit/files/ZipWriter.h"
#include "programmers/support/FileFixture.h"

namespace {

uint32_t Le16(const std::vector<uint8_t>& b, size_t at) { return b[at] | (b[at + 1] << 8); }

TEST(ZipWriter, HoldsAtMost255EntriesAndStartsEmptyAfterFinishing) {
  morrowkit::ZipWriter writer(0);  // before 1980: the earliest DOS date
  const uint8_t byte = 7;
  for (int i = 0; i < 255; ++i) ASSERT_TRUE(writer.Add("e" + std::to_string(i), &byte, 1)) << i;
  EXPECT_FALSE(writer.Add("one too many", &byte, 1));
  std::vector<uint8_t> full;
  ASSERT_TRUE(writer.Finish(&full));
  EXPECT_EQ(Le16(full, full.size() - 12), 255u);
  EXPECT_EQ(Le16(full, 10), 0u);                  // 00:00:00
  EXPECT_EQ(Le16(full, 12), (1u << 5) | 1u);      // 1980-01-01

  // The writer is empty again: the next archive has only its own entry,
  // which is the first and carries the extra field.
  ASSERT_TRUE(writer.Add("next.cod", &byte, 1));
  std::vector<uint8_t> next;
  ASSERT_TRUE(writer.Finish(&next));
  EXPECT_EQ(next.size(), 30u + 8 + 4 + 1 + 46 + 8 + 4 + 22);
  EXPECT_EQ(Le16(next, next.size() - 12), 1u);
  int exit = -1;
  std::string path = file_fixture::WriteFile("next.zip", next);
  EXPECT_EQ(file_fixture::Python("import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1])\nprint(z.namelist(), z.read('next.cod'))\n",
                                 {path}, &exit),
            "['next.cod'] b'\\x07'\n");
  EXPECT_EQ(exit, 0);
}

}  // namespace
