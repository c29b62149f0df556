/*
 * Checks how a device module answers version questions about another module, and how it hands out
 * sibling names and digests. A small subclass fills the base class's protected fields directly, so
 * no module file is needed. The lookups are tried inside and just past their range, where they
 * must return empty results.
 */
#include "programmers/modules/DeviceModule.h"

#include <gtest/gtest.h>

namespace {

class TestModule : public DeviceModule {
 public:
  explicit TestModule(const char* version) { version_.Assign(version); }
  int GetType() const override { return kJava; }
  bool IsOS() const override { return false; }
  void AddSibling(const char* name) {
    siblingNames_.push_back(name);
    // Pushed together with the name, so one index finds both. The digest has length 20 and zero
    // bytes.
    siblingDigests_.push_back(SiblingDigest{20, {}});
  }
  void SetDigest() {
    digestLength_ = 20;
    digest_[0] = 0xAB;
  }
};

TEST(DeviceModuleTest, VersionTestsFollowCompare) {
  struct Case {
    const char* package;
    const char* device;
    bool newerOrDifferent, olderOrDifferent, same, different;
  } cases[] = {
      {"4.2.0.56", "4.2.0.56", false, false, true, false},
      {"5.0", "4.6", true, false, false, true},
      {"4.6", "5.0", false, true, false, true},
      {"0x04001503", "0x04001504", true, true, false, true},
  };
  // The two hardware ids in the last case differ but have no order, so both "or different"
  // questions are answered with true.
  for (const Case& c : cases) {
    TestModule package(c.package), device(c.device);
    EXPECT_EQ(package.IsNewerOrDifferent(device), c.newerOrDifferent) << c.package << " " << c.device;
    EXPECT_EQ(package.IsOlderOrDifferent(device), c.olderOrDifferent) << c.package << " " << c.device;
    EXPECT_EQ(package.IsSameVersion(device), c.same) << c.package << " " << c.device;
    EXPECT_EQ(package.IsDifferentVersion(device), c.different) << c.package << " " << c.device;
  }
}

TEST(DeviceModuleTest, SiblingsAndDigestsOutOfRange) {
  TestModule module("1.0");
  // Starts as a non-null dummy that is never read through, so finding nullptr afterwards proves
  // that the call reset it.
  const uint8_t* digest = reinterpret_cast<const uint8_t*>(1);
  EXPECT_FALSE(module.HasSiblings());
  EXPECT_EQ(module.GetDigest(&digest), 0);
  EXPECT_EQ(digest, nullptr);

  module.AddSibling("app");
  module.AddSibling("app-1");
  EXPECT_TRUE(module.HasSiblings());
  EXPECT_STREQ(module.GetSiblingName(1), "app-1");
  // Index 2 is the first one past the end; the name comes back as an empty string, not as null.
  EXPECT_STREQ(module.GetSiblingName(2), "");
  EXPECT_EQ(module.GetSiblingDigest(1, &digest), 20);
  EXPECT_NE(digest, nullptr);
  EXPECT_EQ(module.GetSiblingDigest(2, &digest), 0);
  EXPECT_EQ(digest, nullptr);

  module.SetDigest();
  EXPECT_EQ(module.GetDigest(&digest), 20);
  ASSERT_NE(digest, nullptr);
  EXPECT_EQ(digest[0], 0xAB);
}

}  // namespace
