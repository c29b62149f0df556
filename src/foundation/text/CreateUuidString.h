#pragma once
// A fresh random (version 4) UUID as 36 lower-case characters with hyphens
// and no braces; the names of the shared-memory channel's objects.

#include <string>

std::u16string CreateUuidString();
