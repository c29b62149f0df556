/*
 * Checks that a module group keeps its type as text in the GroupType property, and that reading
 * and setting translate between that text and the numbers 1 to 3. Zero is the answer for a missing
 * or unknown text.
 */
#include "device_config/java/ModuleGroupType.h"

#include <gtest/gtest.h>

#include <memory>

#include "programmers/morrowkit/groups/MorrowkitModuleGroup.h"

namespace {

// Groups are given back through their own Destroy and not with delete.
struct GroupDeleter {
  void operator()(MorrowkitModuleGroup* group) const { group->Destroy(); }
};
using Group = std::unique_ptr<MorrowkitModuleGroup, GroupDeleter>;

// A null value adds no property at all, which is a different case from an empty text.
Group WithType(const char* value) {
  Group group(MorrowkitModuleGroup::Create("App", 0));
  if (value) group->AddProperty("GroupType", value);
  return group;
}

TEST(ModuleGroupTypeTest, TypeIsReadFromTheGroupTypeProperty) {
  const struct {
    const char* value;
    int type;
  } cases[] = {{"System", 1},   {"system", 1}, {"SystemDependent", 2}, {"NonSystem", 3},
               {"NONSYSTEM", 3}, {"Other", 0}, {"", 0},                {nullptr, 0}};
  for (const auto& c : cases) EXPECT_EQ(getModuleGroupType(WithType(c.value).get()), c.type) << (c.value ? c.value : "none");
  EXPECT_EQ(getModuleGroupType(nullptr), 0);

  // The key itself is case-sensitive.
  Group lower(MorrowkitModuleGroup::Create("App", 0));
  lower->AddProperty("grouptype", "System");
  EXPECT_EQ(getModuleGroupType(lower.get()), 0);
}

TEST(ModuleGroupTypeTest, SettingATypeAddsItsText) {
  Group group(MorrowkitModuleGroup::Create("App", 0));
  EXPECT_TRUE(setModuleGroupType(group.get(), 2));
  EXPECT_STREQ(group->GetProperty("GroupType"), "SystemDependent");
  EXPECT_EQ(getModuleGroupType(group.get()), 2);

  Group untouched(MorrowkitModuleGroup::Create("App", 0));
  // A number without a text is accepted but adds nothing, so the group still has no property at
  // index 0.
  for (int type : {0, 4, -1}) EXPECT_TRUE(setModuleGroupType(untouched.get(), type));
  const char* key = nullptr;
  const char* value = nullptr;
  EXPECT_FALSE(untouched->GetPropertyAt(0, &key, &value));
  EXPECT_FALSE(setModuleGroupType(nullptr, 1));
}

}  // namespace
