#pragma once
// Text settings below the suite's own registry root,
// HKEY_CURRENT_USER "Software\Orvanta\Driftwhale".

#include <string>

// "Sub\Key\Value" reads the string value "Value" of the key
// "Software\Orvanta\Driftwhale\Sub\Key"; a text without a backslash is a
// value of the root key itself. False (out untouched) when the text is
// null or the key or value cannot be read.
bool ReadSuiteSetting(const char* setting, std::string* out);
