#pragma once
// The check of a mailbox encryption key and the number at the end of its
// name ("source+name+number", the number in base 36).

#include <cstdint>

class PostwickKey;

// True when `key` is a usable key: type 1 with 16 bytes or type 2 with 32,
// a name no longer than the key with two '+' and a base-36 number after the
// second one that fits in 32 bits. The number goes to `id` when given.
bool parseKeyNameId(PostwickKey* key, uint32_t* id);

// The same check on a name alone (its part after the second '+').
bool ParseKeyNameNumber(const char* name, uint32_t* id);
