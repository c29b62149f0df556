/*
 * Converts between UTF-16 and the code pages that have an iconv name. Each call takes a descriptor
 * from the calling thread's cache and loops over the source, appending the output of a fixed stack
 * buffer to the target. Because iconv advances the input pointer and count itself, the next round
 * resumes where the last one stopped. When it stops at bad input, the loop adds a replacement and,
 * unless the input was merely cut off, steps past it.
 */
#include <errno.h>
#include <iconv.h>
#include <string.h>

#include <bit>
#include <cstdio>
#include <cstring>
#include <map>
#include <utility>

#include "platform/codepage/CodePageCodecs.h"

namespace platform::codepage {

namespace {

// Naming the byte order keeps iconv from adding a byte-order mark, and using the machine's own
// order lets the bytes be read directly as char16_t.
constexpr const char* kUtf16Name =
    std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";

// iconv_open is costly; each thread keeps the descriptors it opened.
class IconvCache {
 public:
  ~IconvCache() {
    for (auto& [key, cd] : descriptors_) {
      iconv_close(cd);
    }
  }

  // toWide: code page to UTF-16, else the other way. Null when not possible.
  iconv_t Get(UINT codePage, bool toWide) {
    // A descriptor converts one way only, so using 932 in both directions makes two entries.
    const auto key = std::make_pair(codePage, toWide);
    auto it = descriptors_.find(key);
    if (it != descriptors_.end()) {
      // An earlier text may have ended inside a shift sequence, as UTF-7 can, and that state would
      // spoil the start of the next one.
      iconv(it->second, nullptr, nullptr, nullptr, nullptr);  // reset state
      return it->second;
    }
    const std::string name = IconvName(codePage);
    if (name.empty()) {
      return nullptr;
    }
    iconv_t cd = toWide ? iconv_open(kUtf16Name, name.c_str())
                        : iconv_open(name.c_str(), kUtf16Name);
    // Failure is iconv's -1 rather than null; it is turned into null here and not cached, so the
    // next call tries again.
    if (cd == reinterpret_cast<iconv_t>(-1)) {
      return nullptr;
    }
    descriptors_.emplace(key, cd);
    return cd;
  }

 private:
  std::map<std::pair<UINT, bool>, iconv_t> descriptors_;
};

IconvCache& Cache() {
  // One cache per thread means no lock is needed, and its destructor closes the descriptors when
  // the thread ends.
  thread_local IconvCache cache;
  return cache;
}

bool IsHighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

std::string IconvName(UINT codePage) {
  switch (codePage) {
    // These pages are named by their number, so 932 becomes "CP932". Four digits at most fit
    // easily in the buffer.
    case 437: case 737: case 775: case 850: case 852: case 855: case 857:
    case 860: case 861: case 862: case 863: case 864: case 865: case 866:
    case 869: case 874: case 932: case 936: case 949: case 950: case 1250:
    case 1251: case 1253: case 1254: case 1255: case 1256: case 1257:
    case 1258: {
      char name[16];
      std::snprintf(name, sizeof name, "CP%u", codePage);
      return name;
    }
    case 1361: return "JOHAB";
    case 10000: return "MACINTOSH";
    case 20127: return "ASCII";
    case 20866: return "KOI8-R";
    case 20932: return "EUC-JP";
    case 21866: return "KOI8-U";
    case 28591: return "ISO-8859-1";
    case 28592: return "ISO-8859-2";
    case 28593: return "ISO-8859-3";
    case 28594: return "ISO-8859-4";
    case 28595: return "ISO-8859-5";
    case 28596: return "ISO-8859-6";
    case 28597: return "ISO-8859-7";
    case 28598: return "ISO-8859-8";
    case 28599: return "ISO-8859-9";
    case 28603: return "ISO-8859-13";
    case 28605: return "ISO-8859-15";
    case 51932: return "EUC-JP";
    case 51949: return "EUC-KR";
    case 54936: return "GB18030";
    case 65000: return "UTF-7";
    default: return {};
  }
}

bool DecodeIconv(UINT codePage, std::string_view source, std::u16string& target,
                 bool* invalid) {
  iconv_t cd = Cache().Get(codePage, true);
  if (cd == nullptr) {
    return false;
  }
  char* in = const_cast<char*>(source.data());
  size_t inLeft = source.size();
  char16_t chunk[256];
  while (inLeft > 0) {
    char* out = reinterpret_cast<char*>(chunk);
    size_t outLeft = sizeof chunk;
    const size_t rc = iconv(cd, &in, &inLeft, &out, &outLeft);
    // Appended before the result is looked at, because iconv may have written good characters
    // before it stopped. If 500 of the 512 bytes are left, 6 units are added.
    target.append(chunk, (sizeof chunk - outLeft) / sizeof(char16_t));
    if (rc != size_t(-1)) {
      continue;
    }
    // The chunk is full but the input has already moved on, so another round with an empty chunk
    // continues from there.
    if (errno == E2BIG) {
      continue;
    }
    // EILSEQ: one byte that starts no character; EINVAL: a character cut off
    // at the end. Either way one replacement and the next byte.
    target.push_back(0xFFFD);
    *invalid = true;
    // The rest of the input is one incomplete character, so it yields a single U+FFFD however many
    // bytes remain.
    if (errno == EINVAL) {
      break;
    }
    // Without this step iconv would stop at the same byte again and the loop would not end.
    ++in;
    --inLeft;
  }
  // Unlike a plain memset on a buffer about to go out of scope, this clearing is not optimised
  // away.
  explicit_bzero(chunk, sizeof chunk);
  return true;
}

bool EncodeIconv(UINT codePage, std::u16string_view source, std::string& target,
                 std::string_view defaultChar, bool* usedDefault) {
  iconv_t cd = Cache().Get(codePage, false);
  if (cd == nullptr) {
    return false;
  }
  char* in = reinterpret_cast<char*>(const_cast<char16_t*>(source.data()));
  size_t inLeft = source.size() * sizeof(char16_t);
  char chunk[512];
  while (inLeft > 0) {
    char* out = chunk;
    size_t outLeft = sizeof chunk;
    const size_t rc = iconv(cd, &in, &inLeft, &out, &outLeft);
    target.append(chunk, sizeof chunk - outLeft);
    if (rc != size_t(-1) || errno == E2BIG) {
      continue;
    }
    // A character the code page cannot hold (or a lone surrogate): the
    // default character in its place, one per character.
    target.append(defaultChar);
    *usedDefault = true;
    char16_t first;
    std::memcpy(&first, in, sizeof first);
    size_t skip = sizeof(char16_t);
    // A valid pair is skipped whole: U+1F600 is D83D DE00, so 4 bytes go and one default character
    // stands for both. A lone surrogate skips 2 bytes.
    if (IsHighSurrogate(first) && inLeft >= 2 * sizeof(char16_t)) {
      char16_t second;
      std::memcpy(&second, in + sizeof(char16_t), sizeof second);
      if (IsLowSurrogate(second)) {
        skip *= 2;
      }
    }
    // The count is unsigned; subtracting more than is left would wrap to a huge value and keep the
    // loop running.
    if (skip > inLeft) {
      skip = inLeft;
    }
    in += skip;
    inLeft -= skip;
  }
  // Shift sequence back to the initial state (stateful code pages).
  char* out = chunk;
  size_t outLeft = sizeof chunk;
  // Null input asks iconv to write only the closing sequence, such as the end of a UTF-7 base64
  // run; a stateless page adds nothing.
  iconv(cd, nullptr, nullptr, &out, &outLeft);
  target.append(chunk, sizeof chunk - outLeft);
  explicit_bzero(chunk, sizeof chunk);
  return true;
}

}  // namespace platform::codepage
