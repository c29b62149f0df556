#pragma once
// Whole-text conversions between UTF-16 and the calling thread's ANSI code
// page (CP_THREAD_ACP, flags 0, no default character). The output is sized
// by asking the converter first, so multi-byte code pages such as UTF-8 get
// all the room they need. False, with an empty output, on failure.

#include <string>

bool WideToThreadCodePage(const char16_t* text, std::string& narrow);
bool ThreadCodePageToWide(const char* text, std::u16string& wide);

// The same, with the empty text for a failed conversion.
std::string WideToThreadCodePage(const char16_t* text);
std::u16string ThreadCodePageToWide(const char* text);
