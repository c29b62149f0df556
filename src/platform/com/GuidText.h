#pragma once
// GUIDs as registry text: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".

#include <string>

#include "platform/com/ComTypes.h"

namespace platform {

// False (and *guid untouched) unless the text is exactly that form; hex
// digits in either case.
bool GuidFromText(const char* text, GUID* guid);
// Upper-case hex digits in braces.
std::string GuidToText(const GUID& guid);

}  // namespace platform
