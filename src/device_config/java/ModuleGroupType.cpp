/*
 * Translates between a type number and the text of a group property through one table, in which
 * type n is entry n - 1.
 */
#include "device_config/java/ModuleGroupType.h"

#include <strings.h>

#include "programmers/morrowkit/groups/MorrowkitModuleGroup.h"

namespace {

constexpr const char* kProperty = "GroupType";
// The order is the numbering: "nonsystem" matches the third entry and reads as 3, so new names
// belong at the end.
constexpr const char* kTypeNames[] = {"System", "SystemDependent", "NonSystem"};

}  // namespace

int getModuleGroupType(const MorrowkitModuleGroup* group) {
  if (!group) return 0;
  const char* value = group->GetProperty(kProperty);
  if (!value) return 0;
  for (int type = 1; type <= 3; ++type)
    if (strcasecmp(value, kTypeNames[type - 1]) == 0) return type;
  return 0;
}

bool setModuleGroupType(MorrowkitModuleGroup* group, int type) {
  if (!group) return false;
  if (type < 1 || type > 3) return true;
  return group->AddProperty(kProperty, kTypeNames[type - 1]);
}
