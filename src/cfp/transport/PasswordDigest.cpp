/*
 * Takes a password from the process code page through UTF-16 to Windows-1252, so equal text hashes
 * alike under different code pages.
 */
#include "cfp/transport/PasswordDigest.h"

#include <cstring>
#include <vector>

#include "foundation/encoding/Cp1252Codec.h"
#include "foundation/digest/Sha1Digest.h"
#include "platform/codepage/CodePage.h"

namespace QOR_CFP {

void WipeBytes(void* bytes, unsigned long length) {
  // Volatile writes count as observable, so they survive even when the buffer is freed next.
  volatile uint8_t* p = static_cast<volatile uint8_t*>(bytes);
  while (length--) *p++ = 0;
}

void PasswordDigest(const char* text, uint8_t digest[20]) {
  const int length = static_cast<int>(std::strlen(text));
  int wide = length > 0 ? win::MultiByteToWideChar(win::CP_ACP, 0, text, length, nullptr, 0) : 0;
  if (wide < 0) wide = 0;
  // The extra zero element ends the text and gives an empty password a buffer too.
  std::vector<WCHAR> utf16(static_cast<size_t>(wide) + 1, 0);
  if (wide > 0) win::MultiByteToWideChar(win::CP_ACP, 0, text, length, utf16.data(), wide);
  // One byte per UTF-16 unit at most, and the terminator.
  std::vector<char> cp1252(utf16.size() + 1, 0);
  WideStringToCp1252(utf16.data(), wide, cp1252.data(), static_cast<int>(cp1252.size()));
  Sha1WithPrefix(cp1252.data(), std::strlen(cp1252.data()), digest, 20);
  WipeBytes(utf16.data(), utf16.size() * sizeof(WCHAR));
  WipeBytes(cp1252.data(), cp1252.size());
}

}  // namespace QOR_CFP
