#pragma once
// The kind of application a module group holds, kept as its "GroupType"
// property: 1 "System", 2 "SystemDependent", 3 "NonSystem", 0 none.

class MorrowkitModuleGroup;

// 0 for a null group, a missing property or any other text (case ignored).
int getModuleGroupType(const MorrowkitModuleGroup* group);
// Types 1-3 add the property and give the group's result; any other type
// changes nothing and gives true; a null group gives false.
bool setModuleGroupType(MorrowkitModuleGroup* group, int type);
