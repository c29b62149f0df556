#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/core/WideTextLength.h"

namespace {

using platform::WideTextLength;

// Every case runs with the wide vectors (where the processor has them) and
// with the portable form.
class WideTextLengthTest : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override { platform::SetWideTextLengthAccelerationEnabled(GetParam()); }
  void TearDown() override { platform::SetWideTextLengthAccelerationEnabled(true); }
};

INSTANTIATE_TEST_SUITE_P(Forms, WideTextLengthTest, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Wide" : "Portable"; });

TEST_P(WideTextLengthTest, EveryLengthAtEveryAlignment) {
  EXPECT_EQ(WideTextLength(nullptr), 0u);
  // Past several 64-byte blocks, from every unit offset of a block.
  std::vector<WCHAR> buffer(320);
  for (size_t start = 0; start < 32; ++start) {
    for (size_t length = 0; length + start + 1 < buffer.size(); ++length) {
      std::fill(buffer.begin(), buffer.end(), WCHAR(0x8000));  // high bits set in every unit
      buffer[start + length] = 0;
      EXPECT_EQ(WideTextLength(buffer.data() + start), length) << start << " " << length;
    }
  }
  // Units whose bytes contain zeros are not terminators.
  const WCHAR mixed[] = {0x0100, 0x0001, 0xFF00, 0x00FF, 0x0100, 0x0001, 0xFFFF, 0x8000, 0x0080, 0};
  EXPECT_EQ(WideTextLength(mixed), 9u);
}

// The copy measures as it goes: the same units as the length says, over
// old contents longer and shorter, from every offset of a block.
TEST_P(WideTextLengthTest, AssignCopiesTheUnitsBeforeTheFirstZero) {
  std::vector<WCHAR> buffer(320);
  std::u16string out;
  for (size_t start = 0; start < 32; ++start) {
    for (size_t length = 0; length + start + 1 < buffer.size(); length += (length < 70 ? 1 : 13)) {
      for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = WCHAR(0x8000 + i);
      buffer[start + length] = 0;
      out.assign(length % 3 == 0 ? 400 : 2, u'z');
      platform::AssignWideText(buffer.data() + start, &out);
      EXPECT_EQ(out, std::u16string(buffer.data() + start, length)) << start << " " << length;
    }
  }
  platform::AssignWideText(nullptr, &out);
  EXPECT_TRUE(out.empty());
}

TEST_P(WideTextLengthTest, TextEndingAtAPageBoundary) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  void* map = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(map, MAP_FAILED);
  auto* bytes = static_cast<unsigned char*>(map);
  ASSERT_EQ(mprotect(bytes + page, page, PROT_NONE), 0);
  auto* units = reinterpret_cast<WCHAR*>(bytes);
  const size_t count = page / sizeof(WCHAR);
  for (size_t i = 0; i < count; ++i) units[i] = u'a';
  units[count - 1] = 0;
  for (size_t back : {1u, 2u, 3u, 4u, 5u, 9u}) EXPECT_EQ(WideTextLength(units + count - back), back - 1);
  // Whole blocks up to the page's last one.
  for (size_t start : {0u, 1u, 3u, 35u}) EXPECT_EQ(WideTextLength(units + start), count - 1 - start);
  // A copy reads nothing past the page the text ends in.
  std::u16string out;
  for (size_t start : {0u, 1u, 3u, 35u}) {
    platform::AssignWideText(units + start, &out);
    EXPECT_EQ(out, std::u16string(count - 1 - start, u'a'));
  }
  munmap(map, 2 * page);
}

}  // namespace
