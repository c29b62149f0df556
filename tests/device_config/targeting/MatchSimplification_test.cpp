/*
 * Checks how attribute sets and "_match" expressions are reduced against what a device already
 * settles. Each test defines a few values on a TargetDevice, runs a set through
 * simplifyMatchAttributes, getMatchExpression or mergeMatchAttribute, and compares the result, the
 * output and in places the message. Terms the device decides vanish from the output, and terms it
 * leaves open stay. A null target stands for no device at all, so almost everything stays open.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "device_config/targeting/MatchSimplification.h"
#include "device_config/targeting/TargetDevice.h"
#include "device_config/targeting/TargetingTestSupport.h"

namespace {

class MatchSimplificationTest : public targetingtest::TargetingTest {
 protected:
  // A device of the vendor ("-1": any) on platform 4.2.
  static std::unique_ptr<TargetDevice> Device(const char* vendor, const char* color = nullptr) {
    // The device gets no package item, so what it knows comes from these Define calls alone.
    auto device = std::make_unique<TargetDevice>(nullptr, false);
    device->Define("_vendorID", vendor);
    device->Define("_platformVersion", "4.2");
    if (color) device->Define("color", color);
    return device;
  }
};

// Vendor "-1" leaves vendor terms open, so they are combined as sets: 100|200 and 200|300 leave
// 200, while 100 and 200 leave nothing and the call fails. With a fixed vendor the same terms are
// decided at once and drop out.
TEST_F(MatchSimplificationTest, ExpressionsKeepOnlyWhatIsOpen) {
  auto anyVendor = Device("-1", "red");
  auto vendor100 = Device("100");
  auto vendor101 = Device("101");
  struct Case {
    const TargetDevice* target;
    const char* match;
    bool ok;
    // An empty map with ok true means the match holds without further conditions, as for vendor
    // 100 or not 100. A remainder that fits one name and value is written as that attribute;
    // otherwise it stays an expression under "_match", as with a:1|~b:2.
    AttributeMap out;
  } cases[] = {
      {anyVendor.get(), "'_vendorID:100|200' & '_vendorID:200|300'", true, {{"_vendorID", "200"}}},
      {anyVendor.get(), "_vendorID:100 & _vendorID:200", false, {}},
      {anyVendor.get(), "~_vendorID:100", true, {{"_vendorID", "~100"}}},
      {anyVendor.get(), "~~_vendorID:100", true, {{"_vendorID", "100"}}},
      {anyVendor.get(), "~'_vendorID:100|200' | _vendorID:200", true, {{"_vendorID", "~100"}}},
      {anyVendor.get(), "~_vendorID:100 ~_vendorID:200", true, {{"_vendorID", "~100|200"}}},
      {anyVendor.get(), "~_vendorID:100 | ~'_vendorID:100|200'", true, {{"_vendorID", "~100"}}},
      {anyVendor.get(), "_vendorID:100 | ~'_vendorID:100|200'", true, {{"_vendorID", "~200"}}},
      {anyVendor.get(), "_vendorID:100 | ~_vendorID:100", true, {}},
      {anyVendor.get(), "'_platformVersion:[4.2,)' (_vendorID:100|_vendorID:102)", true, {{"_vendorID", "100|102"}}},
      {anyVendor.get(), "'_platformVersion:[5.0,)' (_vendorID:100|_vendorID:102)", false, {}},
      {anyVendor.get(), "_vendorID:100 color:red JVMLevel:9", true, {{"_vendorID", "100"}}},
      {anyVendor.get(), "_vendorID:100 color:blue", false, {}},
      {anyVendor.get(), "_vendorID:100 | color:blue", true, {{"_vendorID", "100"}}},
      {vendor100.get(), "_vendorID:100", true, {}},
      {vendor101.get(), "_vendorID:100", false, {}},
      {vendor100.get(), "_vendorID:100 | 'color:a b'", true, {}},
      {vendor100.get(), "_vendorID:100 'color:a b'", false, {}},
      {nullptr, "JVMLevel:2 color:red", true, {{"color", "red"}}},
      {nullptr, "a:1 | ~b:2", true, {{"_match", "a:1|~b:2"}}},
      {nullptr, "'a:x y' c:3", true, {{"_match", "'a:x y' c:3"}}},
      {nullptr, "~(a:1 b:2)", true, {{"_match", "~(a:1 b:2)"}}},
  };
  for (const Case& c : cases) {
    // The leftover entry proves that a successful call replaces the map instead of adding to it.
    AttributeMap out{{"stale", "1"}};
    std::string message = "untouched";
    bool ok = simplifyMatchAttributes(c.target, {{"_match", c.match}}, &out, &message);
    EXPECT_EQ(ok, c.ok) << c.match;
    if (ok) {
      EXPECT_EQ(out, c.out) << c.match;
      EXPECT_EQ(message, "untouched");
    } else {
      // An expression that is well formed but cannot match ends its message after the value; only
      // a parse error adds a reason, as for "(a" below.
      EXPECT_EQ(message, std::string("Failed to simplify attribute \"_match\" with value \"") + c.match + "\"");
    }
  }
  AttributeMap out;
  std::string message;
  EXPECT_FALSE(simplifyMatchAttributes(anyVendor.get(), {{"_match", "(a"}}, &out, &message));
  EXPECT_EQ(message,
            "Failed to simplify attribute \"_match\" with value \"(a\". Error encountered: mismatch parentheses");
}

TEST_F(MatchSimplificationTest, SetsWithoutAnExpression) {
  auto anyVendor = Device("-1");
  // Hexadecimal 0x64 is 100, so the vendor in the set is met only if both are compared as numbers.
  auto vendor100 = Device("0x64");
  const AttributeMap set{{"_vendorID", "100"}, {"color", "red"}};
  AttributeMap out;
  std::string message;
  ASSERT_TRUE(simplifyMatchAttributes(nullptr, set, &out, &message));
  EXPECT_EQ(out, set);
  ASSERT_TRUE(simplifyMatchAttributes(anyVendor.get(), set, &out, &message));
  // The device defines no color, yet the plain set still simplifies: the color is dropped and only
  // the open vendor is kept.
  EXPECT_EQ(out, (AttributeMap{{"_vendorID", "100"}}));
  ASSERT_TRUE(simplifyMatchAttributes(vendor100.get(), set, &out, &message));
  EXPECT_TRUE(out.empty());
}

TEST_F(MatchSimplificationTest, SetsBecomeOneExpression) {
  std::string text = "stale", message;
  ASSERT_TRUE(getMatchExpression(nullptr, {{"_match", "a | b"}}, &text, &message));
  // Without a device a lone "_match" comes back character for character, spaces included.
  EXPECT_EQ(text, "a | b");
  ASSERT_TRUE(getMatchExpression(nullptr, {{"color", "a b"}, {"x", "1"}, {"y", "it's"}}, &text, &message));
  // Attributes become terms joined by spaces, which mean "and". A value with a space gets single
  // quotes, and one with an apostrophe gets double quotes.
  EXPECT_EQ(text, "'color:a b' x:1 \"y:it's\"");
  ASSERT_TRUE(getMatchExpression(nullptr, {{"_match", "a:1|b:2"}, {"c", "3"}}, &text, &message));
  // Once "_match" is present the attributes beside it are left out, here c.
  EXPECT_EQ(text, "a:1|b:2");
  // A value holding both kinds of quote cannot be quoted by either, so the call fails and empties
  // the text.
  EXPECT_FALSE(getMatchExpression(nullptr, {{"y", "'\""}}, &text, &message));
  EXPECT_EQ(text, "");
  // With a device the set is simplified first, so vendor 2 against vendor 1 fails here with the
  // simplifier's own message.
  EXPECT_FALSE(getMatchExpression(Device("1").get(), {{"_match", "_vendorID:2"}, {"c", "3"}}, &text, &message));
  EXPECT_EQ(message, "Failed to simplify attribute \"_match\" with value \"_vendorID:2\"");
}

// Without a device, equal values merge ignoring case and keep the first spelling, while differing
// values of one name become two terms of a "_match". An empty set leaves the other unchanged. With
// a device both sides are simplified, so red against blue drops out, but vendor 100 against 200
// fails.
TEST_F(MatchSimplificationTest, MergingCombinesRelatedSets) {
  auto anyVendor = Device("-1");
  struct Case {
    const TargetDevice* target;
    AttributeMap first, second;
    bool ok;
    AttributeMap out;
  } cases[] = {
      {nullptr, {{"_vendorID", "100"}}, {{"JVMLevel", "1"}}, true, {{"_vendorID", "100"}, {"JVMLevel", "1"}}},
      {nullptr, {{"color", "Red"}}, {{"color", "red"}, {"size", "2"}}, true, {{"color", "Red"}, {"size", "2"}}},
      {nullptr,
       {{"_platformVersion", "[4.0,)"}},
       {{"_platformVersion", "[4.2,)"}},
       true,
       {{"_match", "'_platformVersion:[4.0,)' '_platformVersion:[4.2,)'"}}},
      {nullptr, {}, {{"a", "1"}, {"_match", "x"}}, true, {{"a", "1"}, {"_match", "x"}}},
      {nullptr, {{"a", "1"}}, {}, true, {{"a", "1"}}},
      {anyVendor.get(), {{"JVMLevel", "1"}}, {{"_match", "'_vendorID:100|200'"}}, true, {{"_vendorID", "100|200"}}},
      {anyVendor.get(), {{"_match", "'_vendorID:100|200'"}}, {{"JVMLevel", "1"}}, true, {{"_vendorID", "100|200"}}},
      {anyVendor.get(), {{"color", "red"}}, {{"color", "blue"}}, true, {}},
      {anyVendor.get(),
       {{"_match", "_vendorID:100|_vendorID:200"}},
       {{"_match", "_vendorID:200|_vendorID:300"}},
       true,
       {{"_vendorID", "200"}}},
      {anyVendor.get(), {{"_match", "_vendorID:100"}}, {{"_vendorID", "200"}}, false, {}},
  };
  for (const Case& c : cases) {
    AttributeMap out{{"stale", "1"}};
    std::string message;
    EXPECT_EQ(mergeMatchAttribute(c.target, c.first, c.second, &out, &message), c.ok) << message;
    if (c.ok) {
      // The guard keeps the failure text from dereferencing begin() of an empty map.
      EXPECT_EQ(out, c.out) << (c.out.empty() ? "" : c.out.begin()->second);
    }
  }
}

}  // namespace
