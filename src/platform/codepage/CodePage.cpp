/*
 * Turns a Win32-style conversion call into checked arguments, one codec run and a bounded copy.
 * Both conversion functions reject bad pointers and counts, resolve the special code page numbers,
 * check the flags against the resolved page and refuse overlapping buffers, in that order. They
 * then convert the whole source into a temporary string, which Deliver copies out or measures. The
 * process ANSI code page is one atomic shared by the threads, while the override is thread-local
 * and is consulted only for CP_THREAD_ACP.
 */
#include "platform/codepage/CodePage.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/codepage/CodePageCodecs.h"
#include "platform/core/Wipe.h"

namespace platform {

namespace {

constexpr UINT kCp1252 = 1252;

std::atomic<UINT> g_ansiCodePage{0};  // 0 until first read
thread_local UINT t_threadCodePage = 0;

// UTF-8 and 1252 are tested by number because IconvName has no entry for them. The special numbers
// 0 to 3 are not known here, so callers resolve them first. A known page can still fail to open in
// iconv, which is why the conversions also check the codec's result.
bool IsKnownCodePage(UINT codePage) {
  return codePage == win::CP_UTF8 || codePage == kCp1252 ||
         !codepage::IconvName(codePage).empty();
}

UINT AnsiCodePageFromEnvironment() {
  if (const char* text = std::getenv("LOADER_ACP")) {
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 10);
    // The whole text must be a decimal number: "1251" is taken, while "1251x", "3" and "70000"
    // fall back to UTF-8. The upper bound is tested before the cast, so a larger value is not cut
    // down to a valid code page.
    if (end != text && *end == '\0' && value > win::CP_THREAD_ACP &&
        value <= 0xFFFF && IsKnownCodePage(UINT(value))) {
      return UINT(value);
    }
  }
  return win::CP_UTF8;
}

}  // namespace

bool SetAnsiCodePage(UINT codePage) {
  if (!IsKnownCodePage(codePage)) {
    return false;
  }
  // The check above also refuses 0, which keeps 0 free to mean "not read yet" in GetACP.
  g_ansiCodePage.store(codePage);
  return true;
}

bool SetThreadAnsiCodePage(UINT codePage) {
  if (codePage != 0 && !IsKnownCodePage(codePage)) {
    return false;
  }
  t_threadCodePage = codePage;
  return true;
}

UINT ThreadAnsiCodePage() {
  return t_threadCodePage != 0 ? t_threadCodePage : win::GetACP();
}

// Other numbers pass through unchecked, so the result still needs IsKnownCodePage. CP_SYMBOL (42),
// for example, comes back as 42 and is then rejected by the conversions.
UINT ResolveCodePage(UINT codePage) {
  switch (codePage) {
    case win::CP_ACP: return win::GetACP();
    case win::CP_OEMCP: return win::GetOEMCP();
    case win::CP_MACCP: return 10000;
    case win::CP_THREAD_ACP: return ThreadAnsiCodePage();
    default: return codePage;
  }
}

}  // namespace platform

namespace win {

namespace {

bool IsUtfCodePage(UINT codePage) { return codePage == CP_UTF8 || codePage == CP_UTF7; }

int Fail(DWORD error) {
  SetLastError(error);
  return 0;
}

// Treats both ranges as half-open: a 10-byte source at 100 and a target starting at 110 only touch
// and are accepted, while a target starting at 109 is refused.
bool Overlap(const void* a, size_t aBytes, const void* b, size_t bBytes) {
  const auto* pa = static_cast<const char*>(a);
  const auto* pb = static_cast<const char*>(b);
  return pa < pb + bBytes && pb < pa + aBytes;
}

// Copies a converted text into the caller's buffer (or reports its size).
template <class Char>
int Deliver(std::basic_string<Char>& converted, Char* target, int targetSize) {
  int result;
  // The length is returned as an int, so a longer text cannot be reported. The size query comes
  // before the copies because its target may be null.
  if (converted.size() > size_t(0x7FFFFFFF)) {
    result = Fail(ERROR_INVALID_PARAMETER);
  } else if (targetSize == 0) {
    result = int(converted.size());
  } else if (converted.size() > size_t(targetSize)) {
    // A short buffer still receives what fits: with 5 units and room for 3, three are copied
    // without an added terminator and the result is 0.
    std::memcpy(target, converted.data(), size_t(targetSize) * sizeof(Char));
    result = Fail(ERROR_INSUFFICIENT_BUFFER);
  } else {
    std::memcpy(target, converted.data(), converted.size() * sizeof(Char));
    result = int(converted.size());
  }
  // Comes last because the branches above still read the text and its length.
  platform::WipeString(converted);
  return result;
}

}  // namespace

UINT GetACP() {
  UINT codePage = platform::g_ansiCodePage.load();
  if (codePage == 0) {
    UINT expected = 0;
    codePage = platform::AnsiCodePageFromEnvironment();
    // Several threads may read the environment at once, but only the first store from 0 succeeds.
    // A loser finds the stored value in expected and returns that, so a page set in the meantime
    // by SetAnsiCodePage also wins.
    if (!platform::g_ansiCodePage.compare_exchange_strong(expected, codePage)) {
      codePage = expected;
    }
  }
  return codePage;
}

// An ANSI page without a partner listed here is its own OEM page: 932 gives 932 and 65001 gives
// 65001.
UINT GetOEMCP() {
  switch (GetACP()) {
    case 1250: return 852;
    case 1251: return 866;
    case 1252: return 437;
    case 1253: return 737;
    case 1254: return 857;
    case 1255: return 862;
    case 1257: return 775;
    default: return GetACP();
  }
}

BOOL IsValidCodePage(UINT codePage) {
  return platform::IsKnownCodePage(codePage) ? TRUE : FALSE;
}

int MultiByteToWideChar(UINT codePage, DWORD flags, const char* multiByte,
                        int cbMultiByte, WCHAR* wideChar, int cchWideChar) {
  if (multiByte == nullptr || cbMultiByte == 0 || cbMultiByte < -1 ||
      cchWideChar < 0 || (wideChar == nullptr && cchWideChar != 0)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  const UINT cp = platform::ResolveCodePage(codePage);
  if (!platform::IsKnownCodePage(cp)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  // UTF-7 takes no flags; UTF-8 and 54936 take only MB_ERR_INVALID_CHARS; the others take all
  // four, but not precomposed and composite together. Flags 3 therefore fail for 1252, and flags 1
  // fail for 65001. Apart from MB_ERR_INVALID_CHARS, the flags are checked but do not change the
  // conversion.
  if (cp == CP_UTF7 ? flags != 0
      : IsUtfCodePage(cp) || cp == 54936
          ? (flags & ~MB_ERR_INVALID_CHARS) != 0
          : (flags & ~(MB_PRECOMPOSED | MB_COMPOSITE | MB_USEGLYPHCHARS |
                       MB_ERR_INVALID_CHARS)) != 0 ||
                (flags & (MB_PRECOMPOSED | MB_COMPOSITE)) ==
                    (MB_PRECOMPOSED | MB_COMPOSITE)) {
    return Fail(ERROR_INVALID_FLAGS);
  }
  // With -1 the terminator is converted too: "ab" gives 3 units, the last one 0. With a count of 2
  // it gives 2 units and no terminator.
  const size_t length =
      cbMultiByte == -1 ? std::strlen(multiByte) + 1 : size_t(cbMultiByte);
  if (wideChar != nullptr &&
      Overlap(multiByte, length, wideChar, size_t(cchWideChar) * sizeof(WCHAR))) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  const std::string_view source(multiByte, length);
  std::u16string converted;
  bool invalid = false;
  if (cp == CP_UTF8) {
    platform::codepage::DecodeUtf8(source, converted, &invalid);
  } else if (cp == platform::kCp1252) {
    platform::codepage::DecodeCp1252(source, converted, &invalid);
  } else if (!platform::codepage::DecodeIconv(cp, source, converted, &invalid)) {
    platform::WipeString(converted);
    return Fail(ERROR_INVALID_PARAMETER);
  }
  // The codecs replace invalid input and carry on, so without the flag the caller gets the text
  // with its replacements.
  if (invalid && (flags & MB_ERR_INVALID_CHARS) != 0) {
    platform::WipeString(converted);
    return Fail(ERROR_NO_UNICODE_TRANSLATION);
  }
  return Deliver(converted, wideChar, cchWideChar);
}

int WideCharToMultiByte(UINT codePage, DWORD flags, const WCHAR* wideChar,
                        int cchWideChar, char* multiByte, int cbMultiByte,
                        const char* defaultChar, BOOL* usedDefaultChar) {
  if (wideChar == nullptr || cchWideChar == 0 || cchWideChar < -1 ||
      cbMultiByte < 0 || (multiByte == nullptr && cbMultiByte != 0)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  const UINT cp = platform::ResolveCodePage(codePage);
  if (!platform::IsKnownCodePage(cp)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  if (IsUtfCodePage(cp)) {
    if (defaultChar != nullptr || usedDefaultChar != nullptr) {
      return Fail(ERROR_INVALID_PARAMETER);
    }
    // For UTF-7 the allowed set is 0, so any flag is refused.
    if ((flags & ~(cp == CP_UTF8 ? WC_ERR_INVALID_CHARS : 0)) != 0) {
      return Fail(ERROR_INVALID_FLAGS);
    }
  } else if ((flags & ~(WC_COMPOSITECHECK | WC_DISCARDNS | WC_SEPCHARS |
                        WC_DEFAULTCHAR | WC_NO_BEST_FIT_CHARS)) != 0) {
    return Fail(ERROR_INVALID_FLAGS);
  }
  const size_t length = cchWideChar == -1
                            ? std::char_traits<WCHAR>::length(wideChar) + 1
                            : size_t(cchWideChar);
  if (multiByte != nullptr &&
      Overlap(wideChar, length * sizeof(WCHAR), multiByte, size_t(cbMultiByte))) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  const std::u16string_view source(wideChar, length);
  // A given default character is one character of the code page: at most
  // two bytes (a double-byte character).
  std::string_view replacement = "?";
  // The first byte is tested before the second, so a leading zero byte counts as a one-byte
  // default character and the byte after it is not read.
  if (defaultChar != nullptr) {
    replacement = std::string_view(defaultChar, defaultChar[0] == 0   ? 1
                                                : defaultChar[1] == 0 ? 1
                                                                      : 2);
  }
  std::string converted;
  bool flagged = false;
  if (cp == CP_UTF8) {
    platform::codepage::EncodeUtf8(source, converted, &flagged);
    // For UTF-8 the mark means a lone surrogate was replaced, not that a default character was
    // used.
    if (flagged && (flags & WC_ERR_INVALID_CHARS) != 0) {
      platform::WipeString(converted);
      return Fail(ERROR_NO_UNICODE_TRANSLATION);
    }
  } else if (cp == platform::kCp1252) {
    platform::codepage::EncodeCp1252(source, converted, replacement, &flagged);
  } else if (!platform::codepage::EncodeIconv(cp, source, converted, replacement,
                                              &flagged)) {
    platform::WipeString(converted);
    return Fail(ERROR_INVALID_PARAMETER);
  }
  // Set before delivery, so the caller also gets the answer on a size query or when the buffer is
  // too small.
  if (usedDefaultChar != nullptr) {
    *usedDefaultChar = flagged ? TRUE : FALSE;
  }
  return Deliver(converted, multiByte, cbMultiByte);
}

}  // namespace win
