#pragma once
// Text between code pages and UTF-16, with a flag for characters that did
// not survive; UTF-8 and Windows-1252 shortcuts; UTF-16 big-endian text.
// Code page 0 is the process ANSI code page. Counts of -1 (or any negative
// count where noted) mean "up to the terminating zero".

#include <string>

#include "platform/core/WinTypes.h"

bool IsHighSurrogate(WCHAR unit);
bool IsLowSurrogate(WCHAR unit);
// Whether a surrogate unit stands in text[start .. start+count) (count -1:
// up to the terminator); `index` gets the last one's index, or -1.
bool FindSurrogate(const WCHAR* text, int start, int count, int* index);

// With a count of -1 the terminator is converted too and ends the result.
bool MultiByteToWString(const char* text, int count, std::u16string* out, UINT codePage);
// `lossy` is set when the code page's default character replaced one that
// it lacks.
bool WStringToMultiByte(const WCHAR* text, int count, std::string* out, UINT codePage, bool* lossy);

bool ConvertToUtf8(const char* text, int count, UINT sourceCodePage, std::string* out);
bool ConvertFromUtf8(const char* text, int count, std::string* out, UINT targetCodePage, bool* lossy);
// Whole-string shortcuts; the output is empty when the conversion fails.
// Both return out->c_str().
const char* Cp1252StringToUtf8(const std::string& text, std::string* out);
const char* Utf8StringToCp1252(const std::string& text, std::string* out, bool* lossy);

// Every unit with its two bytes swapped.
bool ToUtf16BigEndian(const WCHAR* text, int count, std::u16string* out);
// The same, stopping with false at a high surrogate not followed by a low
// one (the units before it kept, `surrogate` set); else `surrogate` tells
// whether a pair occurred.
bool ToUtf16BigEndianChecked(const WCHAR* text, int count, std::u16string* out, bool* surrogate);
