/*
 * Converts text between code pages and UTF-16 by calling the platform conversion twice, first for
 * the size and then to fill a buffer of that size. The UTF-8 helpers chain two such conversions
 * with UTF-16 in between, and the big-endian functions only swap bytes and use no code page.
 * Conversions clear their output first, and null or empty input succeeds with an empty result.
 */
#include "foundation/encoding/CodePageText.h"

#include <vector>

#include "platform/codepage/CodePage.h"
#include "platform/system/OsRecord.h"

namespace {

size_t WideLength(const WCHAR* text) {
  size_t length = 0;
  while (text[length]) ++length;
  return length;
}

// Code pages that take no conversion flags and no default-character query.
bool TakesNoFlags(UINT codePage) {
  return (codePage >= 50220 && codePage <= 50222) || codePage == 50225 || codePage == 50227 ||
         codePage == 50229 || codePage == 52936 || codePage == 54936 ||
         (codePage >= 57002 && codePage <= 57011) || codePage == 65000 || codePage == 65001;
}

// NT-family Windows 4 and older lack the no-best-fit flag.
bool IsOldNt() {
  win::OSVERSIONINFOA info{};
  info.dwOSVersionInfoSize = sizeof info;
  return win::GetVersionExA(&info) && info.dwPlatformId == 2 && info.dwMajorVersion <= 4;
}

}  // namespace

bool IsHighSurrogate(WCHAR unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(WCHAR unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

bool FindSurrogate(const WCHAR* text, int start, int count, int* index) {
  int last = -1;
  if (text && start >= 0) {
    for (int i = start; count < 0 ? text[i] != 0 : i < count; ++i) {
      if (IsHighSurrogate(text[i]) || IsLowSurrogate(text[i])) last = i;
    }
  }
  if (index) *index = last;
  return last >= 0;
}

bool MultiByteToWString(const char* text, int count, std::u16string* out, UINT codePage) {
  out->clear();
  if (!text || count == 0) return true;
  if (codePage == 0) codePage = win::GetACP();
  int units = win::MultiByteToWideChar(codePage, 0, text, count, nullptr, 0);
  if (units <= 0) {
    DWORD error = win::GetLastError();
    // The output is empty here either way. With a count of -1 the call still reports success
    // unless the error is one of these four; with other counts it fails.
    return count == -1 && error != 87 && error != 122 && error != 1004 && error != 1113;
  }
  std::vector<WCHAR> buffer(static_cast<size_t>(units), u'\0');
  int done = win::MultiByteToWideChar(codePage, 0, text, count, buffer.data(), units);
  if (done <= 0) return false;
  out->assign(buffer.data(), static_cast<size_t>(done));
  return true;
}

bool WStringToMultiByte(const WCHAR* text, int count, std::string* out, UINT codePage, bool* lossy) {
  out->clear();
  if (lossy) *lossy = false;
  // The length is measured without the terminator, so unlike in MultiByteToWString the result does
  // not end with a converted zero.
  if (text && count < 0) count = static_cast<int>(WideLength(text));
  if (!text || count == 0) return true;
  if (codePage == 0) codePage = win::GetACP();
  bool plain = TakesNoFlags(codePage);
  DWORD flags = plain ? 0 : 0x620;
  BOOL usedDefault = FALSE;
  // For pages that cannot be asked, usedDefault stays FALSE, so lossy is false for them whatever
  // happened to the text.
  BOOL* askDefault = plain ? nullptr : &usedDefault;
  int bytes = win::WideCharToMultiByte(codePage, flags, text, count, nullptr, 0, nullptr, askDefault);
  if (bytes <= 0) {
    DWORD error = win::GetLastError();
    if (error != 1004 || !IsOldNt()) return false;
    // Differs from 0x620 only by the bit 0x400, the flag older systems lack. The same flags must
    // then serve the filling call, or the size could be wrong.
    flags = 0x220;
    bytes = win::WideCharToMultiByte(codePage, flags, text, count, nullptr, 0, nullptr, askDefault);
    if (bytes <= 0) return false;
  }
  std::vector<char> buffer(static_cast<size_t>(bytes), '\0');
  // The sizing calls may have set it already; lossy should reflect the call that produced the
  // output.
  usedDefault = FALSE;
  int done = win::WideCharToMultiByte(codePage, flags, text, count, buffer.data(), bytes, nullptr, askDefault);
  if (done <= 0) return false;
  out->assign(buffer.data(), static_cast<size_t>(done));
  if (lossy) *lossy = usedDefault != FALSE;
  return true;
}

bool ConvertToUtf8(const char* text, int count, UINT sourceCodePage, std::string* out) {
  std::u16string wide;
  if (!MultiByteToWString(text, count, &wide, sourceCodePage)) {
    out->clear();
    return false;
  }
  // The size is passed on explicitly, so a terminator converted under a count of -1 is kept: "ab"
  // becomes three units and then three bytes.
  return WStringToMultiByte(wide.data(), static_cast<int>(wide.size()), out, 65001, nullptr);
}

bool ConvertFromUtf8(const char* text, int count, std::string* out, UINT targetCodePage, bool* lossy) {
  std::u16string wide;
  if (!MultiByteToWString(text, count, &wide, 65001)) {
    out->clear();
    // The second step, which would normally set lossy, is not reached on this path.
    if (lossy) *lossy = false;
    return false;
  }
  // lossy describes only this step, from UTF-16 to the target page.
  return WStringToMultiByte(wide.data(), static_cast<int>(wide.size()), out, targetCodePage, lossy);
}

const char* Cp1252StringToUtf8(const std::string& text, std::string* out) {
  if (!ConvertToUtf8(text.data(), static_cast<int>(text.size()), 1252, out)) out->clear();
  // The pointer belongs to out and is good only until that string is changed or destroyed.
  return out->c_str();
}

const char* Utf8StringToCp1252(const std::string& text, std::string* out, bool* lossy) {
  if (!ConvertFromUtf8(text.data(), static_cast<int>(text.size()), out, 1252, lossy)) out->clear();
  return out->c_str();
}

bool ToUtf16BigEndian(const WCHAR* text, int count, std::u16string* out) {
  out->clear();
  if (!text) return true;
  size_t length = count < 0 ? WideLength(text) : static_cast<size_t>(count);
  out->reserve(length);
  // 0x4142 becomes 0x4241; the cast drops the bits that the left shift moves above the low
  // sixteen.
  for (size_t i = 0; i < length; ++i)
    out->push_back(static_cast<WCHAR>((text[i] >> 8) | (text[i] << 8)));
  return true;
}

bool ToUtf16BigEndianChecked(const WCHAR* text, int count, std::u16string* out, bool* surrogate) {
  out->clear();
  bool pair = false;
  if (surrogate) *surrogate = false;
  if (!text) return true;
  size_t length = count < 0 ? WideLength(text) : static_cast<size_t>(count);
  out->reserve(length);
  for (size_t i = 0; i < length; ++i) {
    // Only a high surrogate is checked against its successor. The low one is copied on the next
    // pass, and a low one standing alone is copied like any other unit.
    if (IsHighSurrogate(text[i])) {
      if (i + 1 >= length || !IsLowSurrogate(text[i + 1])) {
        if (surrogate) *surrogate = true;
        return false;
      }
      pair = true;
    }
    out->push_back(static_cast<WCHAR>((text[i] >> 8) | (text[i] << 8)));
  }
  // surrogate is also true after a failure, so a caller must look at the return value first.
  if (surrogate) *surrogate = pair;
  return true;
}
