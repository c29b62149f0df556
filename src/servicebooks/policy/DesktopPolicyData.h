#pragma once
// The desktop part of an IT policy as the mail server gives it: rules of a
// tag byte and a value (a length in 7-bit groups, most significant first,
// then that many bytes). Tags 0x64 and 0x71 hold groups of sub-rules, tag
// 0xFF a rule named in the data.
//
// The data comes from outside: a length of more than 5 groups or a value
// that runs past its group or the data ends that group (or the data), and
// nothing half-read is stored. An integer value longer than 8 bytes is not
// stored.

#include <cstddef>
#include <cstdint>
#include <string>

#include "servicebooks/policy/PolicyRule.h"

// The registry value naming the rule of tag 0x51, which shows or hides the
// product in the desktop software.
inline constexpr const char kPolicyProductRuleNameValue[] = "PolicyProductRuleName";
inline constexpr const char kDefaultPolicyProductRuleName[] = "ShowDesktopProduct";

// Appends the rules found to `rules`, each with an empty group.
void ParseDesktopPolicyData(const uint8_t* data, size_t size, const std::string& productRuleName,
                            PolicyRuleList& rules);

// HKLM "Software\Orvanta\Driftwhale\Loader" "PolicyProductRuleName", or the
// placeholder when it is missing or empty.
std::string ReadPolicyProductRuleName();
