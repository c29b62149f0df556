/*
 * Packs UTF-16 text into one of the allowed encoded forms and unpacks the forms that carry a
 * header. EncodeText fills a buffer per Unicode candidate, compares them and copies the winner,
 * header byte first, into the target. DecodeEncodedText takes its first byte as a header, walks
 * past the extension blocks and converts the rest. Windows-1252 output has no header, so its code
 * must travel beside the bytes and such text must not go to DecodeEncodedText.
 */
#include "foundation/encoding/EncodedText.h"

#include "foundation/encoding/CodePageText.h"

EncodedTextBuffer::EncodedTextBuffer(uint8_t code, uint8_t header)
    : CBufferDynamic(128, 0), encoding(code), headerByte(header) {}

void ClearDataBuffer(CDataBuffer& buffer) {
  buffer.length = 0;
  buffer.position = 0;
}

bool DecodeEncodedText(const uint8_t* bytes, uint32_t length, std::u16string* out, int* code) {
  out->clear();
  if (!bytes || length == 0) return false;
  uint32_t start = 1;
  if (bytes[0] & 0x80) {
    uint32_t pos = 1;
    for (;;) {
      if (pos >= length) return false;  // the block list runs past the end
      int8_t blockLength = static_cast<int8_t>(bytes[pos]);
      // The signed read folds both list ends into one test: 0, and the bytes from 0x80, which turn
      // negative.
      if (blockLength <= 0) {
        start = pos + 2;
        break;
      }
      // pos is below length here, so the subtraction cannot wrap. The block must leave at least
      // one byte for the next length byte: with length 6 and pos 1, L = 2 moves on to pos 5, while
      // L = 3 is refused.
      if (length - pos < 2 || static_cast<uint32_t>(blockLength) >= length - pos - 2) return false;
      pos += 2 + static_cast<uint32_t>(blockLength);
    }
    // A list that ends on the last byte puts start one past length; start equal to length is an
    // empty text.
    if (start > length) return false;
  }
  int encoding = bytes[0] & 0x0F;
  if (encoding != 0 && encoding != 1) return false;
  if (code) *code = encoding == 0 ? 2 : 4;
  uint32_t textBytes = length - start;
  if (textBytes == 0) return true;
  const uint8_t* text = bytes + start;
  if (encoding == 0)
    return MultiByteToWString(reinterpret_cast<const char*>(text), static_cast<int>(textBytes), out, 65001);
  if (textBytes % 2) return false;
  out->reserve(textBytes / 2);
  for (uint32_t i = 0; i < textBytes; i += 2)
    out->push_back(static_cast<WCHAR>((text[i] << 8) | text[i + 1]));
  return true;
}

bool EncodeText(const WCHAR* text, int count, CDataBuffer& target, int* code, bool* lossy,
                uint32_t allowed) {
  ClearDataBuffer(target);
  if (!code) return false;
  if (text && count < 0) {
    count = 0;
    while (text[count]) ++count;
  }
  bool result = false;
  if (allowed & kEncodeCp1252) {
    std::string narrow;
    bool lost = false;
    result = WStringToMultiByte(text, count, &narrow, 1252, &lost);
    if (result) {
      target.Append(narrow.data(), static_cast<uint32_t>(narrow.size()));
      *code = 1;
      if (lossy) *lossy = lost;
      // A lossy result stays in the target as the fallback, returned when neither Unicode form
      // succeeds.
      if (!lost) return true;
    }
  }

  EncodedTextBuffer utf8(2, 0x00), utf16(4, 0x01);
  bool triedUtf8 = false;
  if (allowed & kEncodeUtf8) {
    triedUtf8 = true;
    std::string bytes;
    bool lost = false;
    utf8.success = WStringToMultiByte(text, count, &bytes, 65001, &lost);
    utf8.lossy = lost;
    utf8.Append(bytes.data(), static_cast<uint32_t>(bytes.size()));
  }
  uint32_t units = text ? static_cast<uint32_t>(count) : 0;
  // Three units of three UTF-8 bytes each compare as 6 < 9 and try UTF-16; three of two bytes tie
  // at 6 and stay UTF-8.
  if ((allowed & kEncodeUtf16BigEndian) && (!triedUtf8 || 2 * units < utf8.length)) {
    std::u16string swapped;
    bool surrogate = false;
    utf16.success = ToUtf16BigEndianChecked(text, count, &swapped, &surrogate);
    utf16.lossy = surrogate;
    // Swapped units in memory, read back as bytes high first.
    for (WCHAR unit : swapped) {
      uint8_t pair[2] = {static_cast<uint8_t>(unit & 0xFF), static_cast<uint8_t>(unit >> 8)};
      utf16.Append(pair, 2);
    }
  }

  EncodedTextBuffer* winner = utf16.success ? &utf16 : utf8.success ? &utf8 : nullptr;
  if (!winner) return result;
  ClearDataBuffer(target);
  target.Append(&winner->headerByte, 1);
  target.Append(winner->data, winner->length);
  *code = winner->encoding;
  if (lossy) *lossy = winner->lossy != 0;
  return true;
}
