// Text values of the typed record stream: plain Windows-1252, or UTF-8 and
// UTF-16 big-endian behind an encoding byte when the peer allows them.

#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "foundation/encoding/Cp1252Codec.h"
#include "foundation/streams/FormattedStream.h"
#include "foundation/text/TextBuffers.h"
#include "foundation/encoding/Utf8Converter.h"
#include "foundation/encoding/UtfConverters.h"
#include "foundation/text/WideToNarrow.h"
#include "platform/core/Wipe.h"

namespace {

// One below the int32_t maximum, so that adding the encoding byte to a text of this size still
// fits: 2147483646 + 1 = 2147483647.
constexpr size_t kMaxValue = std::numeric_limits<int32_t>::max() - 1;

// Wipes a temporary text when it goes.
template <class Text>
class WipedText {
 public:
  WipedText() = default;
  // Not copyable, so a second copy of the text cannot be made by passing the holder around.
  WipedText(const WipedText&) = delete;
  WipedText& operator=(const WipedText&) = delete;
  ~WipedText() { platform::WipeString(text); }
  Text text;
};

// The result is a new[] array that the caller owns, terminated by a zero unit.
char16_t* NewWideText(const std::u16string& text) {
  char16_t* copy = new char16_t[text.size() + 1];
  std::memcpy(copy, text.data(), text.size() * sizeof(char16_t));
  copy[text.size()] = 0;
  return copy;
}

// High byte first: U+20AC goes out as 0x20 0xAC. The text must not be null, its terminator is not
// written, and surrogates pass through as two separate units.
void AppendUtf16BigEndian(std::string& out, const char16_t* text) {
  for (; *text; ++text) {
    out.push_back(static_cast<char>(*text >> 8));
    out.push_back(static_cast<char>(*text & 0xFF));
  }
}

// Each unit to one Windows-1252 byte ("?" when it has none); with lineEnds
// every line end becomes a single carriage return.
std::string PlainForPeer(const char16_t* text, bool lineEnds) {
  std::string out;
  out.reserve(WideLength(text));
  char16_t previous = 0;
  // previous is updated in the loop header so that it also moves on after a continue. It keeps the
  // source unit, not the replaced one, so "\n\n" still gives two returns, while "a\r\nb\nc"
  // becomes "a\rb\rc".
  for (const char16_t* p = text; *p; previous = *p, ++p) {
    char16_t unit = *p;
    if (lineEnds && unit == u'\n') {
      if (previous == u'\r') continue;
      unit = u'\r';
    }
    out.push_back(static_cast<char>(WideCharToCp1252(unit, '?')));
  }
  return out;
}

// Windows-1252 bytes up to the first zero byte.
std::u16string FromCp1252(const uint8_t* bytes, size_t count) {
  std::u16string out;
  for (size_t i = 0; i < count && bytes[i] != 0; ++i)
    out.push_back(Cp1252ToWideChar(bytes[i]));
  return out;
}

// Big-endian units up to the first zero unit.
std::u16string FromUtf16BigEndian(const uint8_t* bytes, size_t units) {
  std::u16string out;
  for (size_t i = 0; i < units; ++i) {
    char16_t unit = static_cast<char16_t>((bytes[2 * i] << 8) | bytes[2 * i + 1]);
    if (unit == 0) break;
    out.push_back(unit);
  }
  return out;
}

// UTF-8 bytes up to the first zero byte.
std::u16string FromUtf8(const uint8_t* bytes, size_t count) {
  const char* text = reinterpret_cast<const char*>(bytes);
  // strnlen keeps the scan inside count when the bytes hold no zero.
  Utf8Converter converter(text, strnlen(text, count));
  std::u16string out;
  converter.GetWide(out);
  return out;
}

}  // namespace

// Sends the bytes through WriteRawString, whereas WriteUtf8Value hands the same conversion to
// WriteStringValue.
bool FormattedStream::WriteUtf8(const char16_t* text) {
  if (!text) return false;
  WipedText<std::string> utf8;
  Utf8Converter(text).GetUtf8(utf8.text, true);
  return WriteRawString(utf8.text);
}

bool FormattedStream::WriteUtf8Value(const char16_t* text) {
  if (!text) return false;
  WipedText<std::string> utf8;
  Utf8Converter(text).GetUtf8(utf8.text, true);
  return WriteStringValue(utf8.text);
}

// Picks the form of a text and replaces bytes and code on success; a null text leaves both alone.
// Text that does not need Unicode, or a peer that allows neither encoding, gets the plain form,
// where units without a Windows-1252 byte become "?".
bool FormattedStream::EncodeForPeer(const char16_t* text, bool lineEnds,
                                    std::string& bytes, uint8_t& code) const {
  if (!text) return false;
  if ((utf8Allowed_ || utf16Allowed_) && NeedsUnicode(text, 0)) {
    WipedText<std::string> utf8;
    Utf8Converter(text).GetUtf8(utf8.text, lineEnds);
    // UTF-16 has to be strictly smaller to be taken. Three units of three UTF-8 bytes each compare
    // as 9 > 6 and go as UTF-16; two units of two bytes each compare as 4 > 4 and stay UTF-8.
    if (utf16Allowed_ && utf8.text.size() > 2 * WideLength(text)) {
      std::string utf16;
      AppendUtf16BigEndian(utf16, text);
      // The swap hands the old storage of bytes to a plain string that is freed without wiping, so
      // the old content must be wiped before it.
      platform::WipeString(bytes);
      bytes.swap(utf16);
      code = kEncodingUtf16;
    } else {
      platform::WipeString(bytes);
      bytes.swap(utf8.text);
      code = kEncodingUtf8;
    }
    return true;
  }
  std::string plain = PlainForPeer(text, lineEnds);
  platform::WipeString(bytes);
  bytes.swap(plain);
  code = kEncodingPlain;
  return true;
}

// Plain text is the type byte and a string value. Encoded text sets kEncodedTypeBit in the type
// and puts an encoding byte, carrying the peer flags, ahead of the text; ReadTaggedWideString
// tells the two apart by that bit.
bool FormattedStream::WriteTaggedWideString(uint8_t type, const char16_t* text) {
  WipedText<std::string> bytes;
  uint8_t code;
  if (!EncodeForPeer(text, true, bytes.text, code)) return false;
  if (code == kEncodingPlain) return WriteByte(type) && WriteStringValue(bytes.text);
  if (bytes.text.size() > kMaxValue) return false;
  return WriteByte(type | kEncodedTypeBit) &&
         WriteLength(static_cast<int32_t>(bytes.text.size() + 1)) &&
         WriteByte(code | peerFlags_) && WriteRawString(bytes.text);
}

bool FormattedStream::WriteTaggedWideString(uint8_t type, const std::u16string& text) {
  return WriteTaggedWideString(type, text.c_str());
}

bool FormattedStream::WriteTaggedStringPair(uint8_t type, const char16_t* first,
                                            const char16_t* second) {
  // Compares contents, not pointers. In the Unicode forms a second text equal to the first is left
  // out; the plain form below passes both on.
  const bool secondCounts =
      second && (!first || std::u16string_view(first) != std::u16string_view(second));
  const bool needsUnicode = (first && NeedsUnicode(first, 0)) ||
                            (second && NeedsUnicode(second, 0));
  if (needsUnicode && (utf8Allowed_ || utf16Allowed_)) {
    const uint8_t encodedType = type | kEncodedTypeBit;
    if (utf16Allowed_) {
      WipedText<std::string> value;
      value.text.push_back(static_cast<char>(peerFlags_ | kEncodingUtf16));
      if (first) AppendUtf16BigEndian(value.text, first);
      if (secondCounts) {
        // One zero unit separates the texts, which is what ReadStringPair searches for in UTF-16.
        value.text.append(2, '\0');
        AppendUtf16BigEndian(value.text, second);
      }
      if (value.text.size() > kMaxValue) return false;
      return WriteTaggedBytes(encodedType, value.text.data(),
                              static_cast<int32_t>(value.text.size()));
    }
    WipedText<std::string> a, b;
    if (first) Utf8Converter(first).GetUtf8(a.text, true);
    if (secondCounts) Utf8Converter(second).GetUtf8(b.text, true);
    // One encoding byte, the first text, then a zero byte and the second text if there is one: 4
    // and 3 bytes give 1 + 4 + 1 + 3 = 9. The writes below must match this count, so an empty
    // second text also drops its separator.
    size_t length = 1 + a.text.size() + (b.text.empty() ? 0 : 1 + b.text.size());
    if (length > kMaxValue) return false;
    if (!WriteByte(encodedType) || !WriteLength(static_cast<int32_t>(length)) ||
        !WriteByte(peerFlags_ | kEncodingUtf8) || !WriteRawString(a.text))
      return false;
    if (b.text.empty()) return true;
    return WriteByte(0) && WriteRawString(b.text);
  }
  WideToNarrow a(first, true);
  WideToNarrow b(second, true);
  // A missing result is a failure only where there was a text to convert.
  if ((first && !a.Text()) || (second && !b.Text())) return false;
  return WriteTaggedPair(type, a.Text(), b.Text());
}

// The old text is wiped before anything is read, so it is gone even when the read fails.
bool FormattedStream::ReadTaggedWideString(uint8_t type, std::u16string& text) {
  platform::WipeString(text);
  uint8_t typeByte;
  if (!ReadByte(typeByte) || (typeByte & 0x7F) != type) return false;
  ByteStream value;
  int32_t n;
  if (!ReadValueBytes(value, n)) return false;
  const uint8_t* p = value.Data();
  WipedText<std::u16string> decoded;
  if (typeByte & kEncodedTypeBit) {
    int32_t start = SkipEncodingHeader(p, n);
    // A start equal to n is a valid empty text; a start beyond n means the header does not fit.
    if (start > n) return false;
    // Flags seen from the peer add up here and are sent back in the encoding byte of later encoded
    // writes.
    peerFlags_ |= p[0] & kPeerFlagMask;
    if (start < n) {
      const size_t left = static_cast<size_t>(n - start);
      switch (p[0] & 0x0F) {
        case kEncodingUtf8: decoded.text = FromUtf8(p + start, left); break;
        // An odd last byte pairs with the zero byte after the value.
        case kEncodingUtf16:
          decoded.text = FromUtf16BigEndian(p + start, (left + 1) / 2);
          break;
        default: return false;
      }
    }
  } else {
    decoded.text = FromCp1252(p, static_cast<size_t>(n));
  }
  text.swap(decoded.text);
  return true;
}

bool FormattedStream::ReadTaggedWideString(uint8_t type, char16_t*& text) {
  WipedText<std::u16string> value;
  if (!ReadTaggedWideString(type, value.text)) return false;
  text = NewWideText(value.text);
  return true;
}

// Begins at the value's length, so any type byte must have been read already.
bool FormattedStream::ReadTextValueAsWide(char16_t*& text) {
  ByteStream value;
  int32_t n;
  if (!ReadValueBytes(value, n)) return false;
  WipedText<std::u16string> wide;
  wide.text = FromCp1252(value.Data(), static_cast<size_t>(n));
  text = NewWideText(wide.text);
  return true;
}

// Reads a value of any type; the type byte serves just to tell whether an encoding header follows.
// With extra, one more byte is taken between that header and the texts. A part that is missing or
// empty comes back as null, and both results are new[] arrays for the caller.
bool FormattedStream::ReadStringPair(char16_t*& first, char16_t*& second,
                                     uint8_t* extra) {
  uint8_t type;
  if (!ReadByte(type)) return false;
  ByteStream value;
  int32_t n;
  if (!ReadValueBytes(value, n)) return false;
  const uint8_t* p = value.Data();

  const bool encoded = (type & kEncodedTypeBit) != 0;
  uint8_t encoding = kEncodingPlain;
  int32_t start = 0;
  if (encoded) {
    start = SkipEncodingHeader(p, n);
    if (start >= n) return false;
    peerFlags_ |= p[0] & kPeerFlagMask;
    encoding = p[0] & 0x0F;
  }
  uint8_t extraByte = 0;
  if (extra) {
    if (start >= n) return false;
    extraByte = p[start++];
  }
  if (start >= n) return false;

  // The value is followed by two zero bytes, so a unit that starts at its
  // last byte can still be read whole.
  const bool utf16 = encoded && encoding == kEncodingUtf16;
  const int32_t step = utf16 ? 2 : 1;
  // Moves in whole units, so a zero byte inside a UTF-16 unit is not taken for the separator. For
  // the plain bytes "ab", 0, "cd", end stops at 2 and the second text starts at 3. Without a
  // separator secondStart lies past n and convert gives null.
  int32_t end = start;
  while (end < n && !(p[end] == 0 && (!utf16 || p[end + 1] == 0))) end += step;
  const int32_t secondStart = end + step;

  auto convert = [&](int32_t from, int32_t to) -> char16_t* {
    if (from >= to) return nullptr;
    const uint8_t* at = p + from;
    const size_t count = static_cast<size_t>(to - from);
    WipedText<std::u16string> part;
    if (!encoded)
      part.text = FromCp1252(at, count);
    else if (encoding == kEncodingUtf8)
      part.text = FromUtf8(at, count);
    else if (encoding == kEncodingUtf16)
      part.text = FromUtf16BigEndian(at, (count + 1) / 2);
    if (part.text.empty()) return nullptr;
    return NewWideText(part.text);
  };
  // In UTF-16 an odd count lets end step past the value: from start 1 with n 6 it goes 3, 5, 7, so
  // it is clipped to 6. The holder frees the first text if converting the second throws.
  std::unique_ptr<char16_t[]> a(convert(start, std::min(end, n)));
  std::unique_ptr<char16_t[]> b(convert(secondStart, n));
  first = a.release();
  second = b.release();
  if (extra) *extra = extraByte;
  return true;
}

// A count of 0 gives an empty text, but bytes that decode to nothing, an unknown code or bad
// arguments give null. The result is a new[] array for the caller.
char16_t* FormattedStream::DecodeText(const uint8_t* bytes, int32_t count,
                                      uint8_t code, bool lineEnds) {
  if (!bytes || count < 0) return nullptr;
  if (count == 0) return NewWideText(std::u16string());
  WipedText<std::u16string> decoded;
  switch (code) {
    case kEncodingUtf8: {
      // As the string type takes UTF-8: tolerant, a sequence cut off at the
      // end is dropped, invalid input gives nothing.
      decoded.text.resize(static_cast<size_t>(count));
      // One unit per byte is room enough, as UTF-8 never yields more UTF-16 units than it has
      // bytes. The converter advances target, whose distance from the start is the decoded size.
      const uint8_t* source = bytes;
      WCHAR* target = decoded.text.data();
      ConversionResult result = Utf8ToUtf16(source, bytes + count, target,
                                            target + count, kTolerantConversion);
      if (result == kConversionOk || result == kSourceExhausted)
        decoded.text.resize(static_cast<size_t>(target - decoded.text.data()));
      else
        platform::WipeString(decoded.text);
      // Cuts at the first zero unit, as the other decoders do.
      decoded.text.resize(std::char_traits<char16_t>::length(decoded.text.c_str()));
      break;
    }
    case kEncodingUtf16:
      // Rounds down, so an odd last byte is dropped; rounding up as the stream readers do would
      // read past count.
      decoded.text = FromUtf16BigEndian(bytes, static_cast<size_t>(count) / 2);
      break;
    case kEncodingPlain:
      decoded.text = FromCp1252(bytes, static_cast<size_t>(count));
      break;
    default:
      return nullptr;
  }
  if (decoded.text.empty()) return nullptr;
  if (!lineEnds) return NewWideText(decoded.text);
  WipedText<std::u16string> normalised;
  const std::u16string& in = decoded.text;
  // Every line end becomes a return and line feed pair: "a\nb\rc\r\n" gives "a\r\nb\r\nc\r\n".
  // Looking at the neighbours in the input keeps an existing pair from being doubled.
  for (size_t i = 0; i < in.size(); ++i) {
    char16_t unit = in[i];
    if (unit == u'\n' && (i == 0 || in[i - 1] != u'\r')) normalised.text.push_back(u'\r');
    normalised.text.push_back(unit);
    if (unit == u'\r' && (i + 1 == in.size() || in[i + 1] != u'\n'))
      normalised.text.push_back(u'\n');
  }
  return NewWideText(normalised.text);
}
