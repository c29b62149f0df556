/*
 * Checks the limit, 99 against 100, and that ids are compared unsigned: 0xFFFFFFFF is not low.
 */
#include "foundation/system/VendorId.h"

#include <gtest/gtest.h>

namespace {

TEST(VendorId, OnlyIdsBelowOneHundredAreLow) {
  const struct {
    uint32_t id;
    bool low;
  } cases[] = {{0, true}, {99, true}, {100, false}, {0x7FFFFFFF, false}, {0xFFFFFFFF, false}};
  for (const auto& c : cases) EXPECT_EQ(IsLowVendorId(c.id), c.low) << c.id;
}

}  // namespace
