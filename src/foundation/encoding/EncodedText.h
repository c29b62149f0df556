#pragma once
// The self-describing encoded-text form: Windows-1252 bytes without header
// (code 1), or a header byte (bits 0-3: 0 UTF-8, code 2; 1 UTF-16
// big-endian, code 4; bit 7: extension blocks follow) and the text bytes.
// An extension block is a length byte L, one further byte and L bytes; the
// list ends at a length byte that is 0 or has its top bit set, and the
// text starts two bytes after it.

#include <cstdint>
#include <string>

#include "foundation/streams/DataBuffer.h"
#include "platform/core/WinTypes.h"

// Allowed encodings of EncodeText.
inline constexpr uint32_t kEncodeCp1252 = 0x1;
inline constexpr uint32_t kEncodeUtf8 = 0x2;
inline constexpr uint32_t kEncodeUtf16BigEndian = 0x4;

// A candidate encoding of EncodeText.
class EncodedTextBuffer : public CBufferDynamic {
 public:
  EncodedTextBuffer(uint8_t code, uint8_t header);

  uint8_t encoding;
  uint8_t headerByte;
  uint8_t lossy = 0;
  uint8_t success = 0;
};

bool DecodeEncodedText(const uint8_t* bytes, uint32_t length, std::u16string* out, int* code);

// Chooses Windows-1252 when allowed and lossless, else the UTF-16
// big-endian form when it is allowed, succeeds and is strictly shorter than
// UTF-8 (or UTF-8 is not allowed), else UTF-8. The target is emptied first.
bool EncodeText(const WCHAR* text, int count, CDataBuffer& target, int* code, bool* lossy,
                uint32_t allowed);

// Sets the buffer's length and position to 0.
void ClearDataBuffer(CDataBuffer& buffer);
