#pragma once
// The local policy text file: lines enciphered with PC1 over the whole
// file. After deciphering, "name=value" lines give rules of the group
// "Default", "name {group}=value" sets the group, ';' starts a comment and
// "[section]" lines are read and not used. A value ending with a backslash
// goes on with CR LF and the next line.
//
// Every line is untrusted text; the cipher only obscures the file.

#include <cstddef>
#include <cstdint>
#include <string>

#include "servicebooks/policy/PolicyRule.h"

// Files above this size are not read.
inline constexpr size_t kMaxPolicyFileSize = 1024 * 1024;

// Appends the rules of already deciphered text.
void ParsePolicyText(const char* text, size_t size, PolicyRuleList& rules);

// Deciphers `bytes` in place with the 16-byte key and parses them.
void DecipherPolicyText(uint8_t* bytes, size_t size, const uint8_t (&key)[16], PolicyRuleList& rules);
