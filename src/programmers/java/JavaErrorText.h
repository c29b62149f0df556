#pragma once
// The message of a Java VM loader result code, as the Java programmer logs
// it and keeps it in its last error.

#include <string>

// "The device filesystem is full" for 13, "Module incompatible." for 17,
// "Unspecified error encountered" for any other code (from the resource
// instance); withSuffix appends " [J:0x%08X]" with the code. Returns whether
// the text could be loaded (the suffix is appended either way).
bool GetJavaErrorText(std::string* text, int code, bool withSuffix);
