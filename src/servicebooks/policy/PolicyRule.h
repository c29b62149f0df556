#pragma once
// One named rule of an IT policy: name, group and value texts. A policy
// keeps its rules in the order read; a name may occur more than once.

#include <string>
#include <vector>

struct PolicyRule {
  std::string name;
  std::string group;
  std::string value;
};

using PolicyRuleList = std::vector<PolicyRule>;
