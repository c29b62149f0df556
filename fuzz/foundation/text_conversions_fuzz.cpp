// Feeds arbitrary bytes to the text converters, the code-page layer and the
// format parser, and checks the properties they promise: strict UTF-8 that
// converts round-trips, sizes asked for match what is written, and the
// parser's pieces cover the format without gaps.

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/text/QORString.h"
#include "foundation/encoding/Utf8Converter.h"
#include "foundation/encoding/UtfConverters.h"
#include "platform/codepage/CodePage.h"
#include "platform/format/FormatParser.h"

namespace {

// Puts the same input through each text layer in turn and aborts when a promised property fails.
// The UTF-8 round trip and the code-page calls work on the raw bytes, the converter and string
// classes on a string copy. The format parser runs twice, on the bytes and on 16-bit units built
// from them. Failed strict decoding is a normal outcome and ends only the round trip.
void Check(bool condition) {
  if (!condition) {
    std::abort();
  }
}

void RoundTripUtf8(const uint8_t* data, size_t size) {
  // UTF-8 never yields more UTF-16 units than it has bytes (four bytes make at most two units), so
  // this always has room; the extra unit keeps the buffer non-empty for empty input.
  std::vector<WCHAR> wide(size + 1);
  const uint8_t* source = data;
  WCHAR* target = wide.data();
  const ConversionResult result =
      Utf8ToUtf16(source, data + size, target, wide.data() + wide.size(), kStrictConversion);
  // The converter advances source, and even after an error it must stay within the input.
  Check(source >= data && source <= data + size);
  if (result != kConversionOk) {
    return;
  }
  std::vector<uint8_t> back(size + 1);
  const WCHAR* wideSource = wide.data();
  uint8_t* out = back.data();
  Check(Utf16ToUtf8(wideSource, target, out, back.data() + back.size(),
                    kStrictConversion) == kConversionOk);
  Check(size_t(out - back.data()) == size &&
        std::equal(data, data + size, back.data()));
}

void CodePages(const uint8_t* data, size_t size) {
  // A zero length makes the conversion return 0, which the check on needed would take for a
  // failure.
  if (size == 0 || size > 0x10000) {
    return;
  }
  const auto* text = reinterpret_cast<const char*>(data);
  for (const UINT cp : {win::CP_UTF8, UINT(1252), UINT(932)}) {
    // A null buffer of size 0 asks for the length; the second call must then write exactly that
    // many units.
    const int needed = win::MultiByteToWideChar(cp, 0, text, int(size), nullptr, 0);
    Check(needed > 0);
    std::u16string wide(size_t(needed), u'\0');
    Check(win::MultiByteToWideChar(cp, 0, text, int(size), wide.data(), needed) == needed);
    const int bytes = win::WideCharToMultiByte(cp, 0, wide.data(), needed, nullptr, 0,
                                               nullptr, nullptr);
    Check(bytes > 0);
    std::string narrow(size_t(bytes), '\0');
    Check(win::WideCharToMultiByte(cp, 0, wide.data(), needed, narrow.data(), bytes,
                                   nullptr, nullptr) == bytes);
  }
}

template <class Char>
void ParseFormat(const std::basic_string<Char>& format) {
  platform::FormatParser<Char> parser(format.c_str());
  platform::FormatPiece<Char> piece;
  const Char* expected = format.c_str();
  while (parser.Next(piece)) {
    Check(piece.begin == expected && piece.end > piece.begin);
    expected = piece.end;
  }
  // The parser stops at the first NUL, so for "ab", NUL, "cd" the pieces must end at offset 2, not
  // 5.
  Check(expected == format.c_str() + std::char_traits<Char>::length(format.c_str()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  RoundTripUtf8(data, size);
  CodePages(data, size);

  const std::string bytes(reinterpret_cast<const char*>(data), size);
  Utf8Converter converter(bytes.data(), bytes.size());
  const std::u16string wide = converter.ToWide();
  converter.SetWide(wide);
  uint32_t index = 0;
  converter.ToUtf8(true, uint32_t(size / 2), &index);
  Check(converter.GetStatus() != 2);

  qor::QORString s;
  s.AssignUtf8(bytes.c_str(), int(bytes.size()));
  s.Trim(3);
  s.NarrowText();
  s.Cp1252Text();
  s.Utf8Text();

  ParseFormat(bytes);
  std::u16string wideFormat;
  // Pairs are read low byte first, so 0x25 0x00 becomes a percent sign; an odd last byte is
  // dropped.
  for (size_t i = 0; i + 1 < size; i += 2) {
    wideFormat.push_back(char16_t(data[i] | (data[i + 1] << 8)));
  }
  ParseFormat(wideFormat);
  return 0;
}
