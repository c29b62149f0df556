#pragma once
// Typed binary records on top of a ByteStream: big-endian integers, 7-bit
// variable-length counts (var-uints), values (var-uint length + bytes) and
// fields (type byte + value). Text travels as Windows-1252 or, when the peer
// announced it, as UTF-8 or UTF-16 big-endian behind an encoding byte.
//
// The stream does not own its target; it reads and writes at the target's
// position. Every operation returns true on success; readers set their
// outputs only on success (the std::u16string forms are cleared and the
// byte-vector form of ReadBytesValue emptied on failure). Texts and blocks
// handed out are new[] allocations that the caller frees with delete[].

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/streams/ByteStream.h"
#include "foundation/encoding/EncodingCaps.h"

// Converts n 16-bit units between big-endian byte pairs and the machine's
// order; source and destination may be the same.
void SwapUtf16Bytes(const void* source, void* dest, int32_t units);

class FormattedStream : public EncodingCaps {
 public:
  // Encoding codes of an encoded text (low 4 bits of its encoding byte), and
  // the code EncodeForPeer gives plain Windows-1252 text.
  static constexpr uint8_t kEncodingUtf8 = 0;
  static constexpr uint8_t kEncodingUtf16 = 1;
  static constexpr uint8_t kEncodingPlain = 255;
  static constexpr uint8_t kEncodedTypeBit = 0x80;
  static constexpr uint8_t kPeerFlagMask = 0x70;

  explicit FormattedStream(ByteStream& target,
                           const ByteStream* capabilities = nullptr);
  ~FormattedStream() override = default;

  void SetCapabilities(const ByteStream* capabilities);
  int32_t Position() const { return target_->Position(); }
  bool Seek(int32_t origin, int32_t offset) { return target_->Seek(origin, offset); }

  // Raw writers: no length, no type.
  bool WriteByte(uint32_t value);
  bool WriteUInt16(uint16_t value);
  bool WriteUInt32(uint32_t value);
  bool WriteUInt64(uint64_t value);
  bool WriteBytes(const void* bytes, int32_t count);
  bool WriteStream(ByteStream& source, int32_t count);
  // 0 to 2,147,483,647; larger values are refused.
  bool WriteVarUInt(uint32_t value);
  bool WriteRawString(const std::string& bytes);
  bool WriteRawString(const std::vector<uint8_t>& bytes);
  bool WriteUtf8(const char16_t* text);

  // Value writers: var-uint length, then the bytes.
  bool WriteLength(int32_t length);
  bool WriteByteValue(uint8_t value);
  bool WriteIntValue(uint32_t value, bool allowThreeBytes);
  bool WriteInt64Value(uint64_t value);
  bool WriteUInt16Value(uint16_t value);
  bool WriteUInt32Value(uint32_t value);
  bool WriteUInt64Value(uint64_t value);
  bool WriteVarUIntValue(uint32_t value);
  bool WriteTextValue(const char* text);
  bool WriteStringValue(const std::string& bytes);
  bool WriteStringValue(const std::vector<uint8_t>& bytes);
  bool WriteBytesValue(const void* bytes, int32_t count);
  // count < 0 or beyond what is left: the rest of the source.
  bool WriteStreamValue(ByteStream& source, int32_t count);
  bool WriteUtf8Value(const char16_t* text);

  // Tagged writers: the type byte, then the value.
  bool WriteTaggedByte(uint8_t type, uint8_t value);
  bool WriteTaggedInt(uint8_t type, uint32_t value, bool allowThreeBytes);
  bool WriteTaggedInt64(uint8_t type, uint64_t value);
  bool WriteTaggedUInt16(uint8_t type, uint16_t value);
  bool WriteTaggedUInt32(uint8_t type, uint32_t value);
  bool WriteTaggedUInt64(uint8_t type, uint64_t value);
  bool WriteTaggedText(uint8_t type, const char* text);
  // Up to the first zero byte of the string.
  bool WriteTaggedText(uint8_t type, const std::string& text);
  bool WriteTaggedVarUInt(uint8_t type, uint32_t value);
  bool WriteTaggedBytes(uint8_t type, const void* bytes, int32_t count);
  bool WriteTaggedBytes(uint8_t type, const std::vector<uint8_t>& bytes);
  bool WriteTaggedStream(uint8_t type, ByteStream& source, int32_t count);
  bool WriteTaggedPair(uint8_t type, const char* first, const char* second);
  bool WriteTaggedStringPair(uint8_t type, const char16_t* first,
                             const char16_t* second);
  bool WriteTaggedWideString(uint8_t type, const char16_t* text);
  bool WriteTaggedWideString(uint8_t type, const std::u16string& text);

  // Raw readers.
  bool ReadByte(uint8_t& value);
  bool ReadUInt16(uint16_t& value);
  bool ReadUInt16(int16_t& value);
  bool ReadUInt16(uint32_t& value);
  bool ReadUInt32(uint32_t& value);
  bool ReadUInt32(int32_t& value);
  bool ReadUInt64(uint64_t& value);
  bool ReadUInt64(int64_t& value);
  // count bytes big-endian; bytes beyond the output's width shift out of
  // the top; count <= 0 gives 0.
  bool ReadBigEndian(int32_t count, uint32_t& value);
  bool ReadBigEndian(int32_t count, int32_t& value);
  bool ReadBigEndian(int32_t count, uint64_t& value);
  bool ReadBigEndian(int32_t count, int64_t& value);
  bool ReadBytes(void* buffer, int32_t count);
  // Copies count bytes into dest at its position, then rewinds dest.
  bool ReadStream(ByteStream& dest, int32_t count);
  // A var-uint not above the bytes left after it.
  bool ReadLength(int32_t& length);
  bool ReadVarUInt(uint32_t& value);
  bool ReadVarUInt(int32_t& value);
  bool ReadVarUIntWithRest(uint32_t& value, int32_t& bytesLeft);
  // As many bytes as the string or vector holds now.
  bool ReadRawString(std::string& bytes);
  bool ReadRawString(std::vector<uint8_t>& bytes);
  // The next type byte without consuming it; unchanged at the end. Unless
  // whole is set, a byte below 240 comes without its encoded-text bit.
  void PeekType(uint8_t& type, bool whole = false) const;

  // Value readers.
  bool ReadByteValue(uint8_t& value);
  bool ReadIntValue(uint32_t& value);
  bool ReadIntValue(int32_t& value);
  bool ReadInt64Value(uint64_t& value);
  bool ReadInt64Value(int64_t& value);
  bool ReadUInt16Value(uint32_t& value);
  bool ReadUInt32Value(uint32_t& value);
  bool ReadUInt32Value(int32_t& value);
  bool ReadUInt64Value(uint64_t& value);
  bool ReadUInt64Value(int64_t& value);
  bool ReadVarUIntValue(uint32_t& value);
  bool ReadTextValue(char*& text);
  bool ReadTextValueAsWide(char16_t*& text);
  bool ReadBytesValue(uint8_t*& bytes, int32_t& count);
  bool ReadBytesValue(std::vector<uint8_t>& bytes);
  // Writes the value into dest at its position, then rewinds dest.
  bool ReadStreamValue(ByteStream& dest, int32_t& count);
  bool ReadStringValue(std::string& bytes);
  // The bytes before the first zero byte, and those after it (null when
  // there are none).
  bool ReadPairValue(char*& first, char*& second);
  // A length with no bound: min(length, bytesLeft) bytes; bytesLeft is what
  // the target held after the length.
  bool ReadBytesValueClamped(uint8_t*& bytes, int32_t& length,
                             int32_t& bytesLeft);
  // Up to count bytes without a length; bytesLeft is what the target held
  // before the read.
  bool ReadAvailable(int32_t count, uint8_t*& bytes, int32_t& bytesLeft);
  // A 4-byte big-endian length, then the text.
  bool ReadText32(char*& text);
  bool ReadString32(std::string& text);

  // Tagged readers: the type byte must equal the expected type.
  bool ReadTaggedByte(uint8_t type, uint8_t& value);
  bool ReadTaggedInt(uint8_t type, uint32_t& value);
  bool ReadTaggedInt(uint8_t type, int32_t& value);
  bool ReadTaggedInt(uint8_t type, uint64_t& value);
  bool ReadTaggedUInt16(uint8_t type, uint32_t& value);
  bool ReadTaggedUInt32(uint8_t type, uint32_t& value);
  bool ReadTaggedUInt32(uint8_t type, int32_t& value);
  bool ReadTaggedUInt64(uint8_t type, uint64_t& value);
  bool ReadTaggedVarUInt(uint8_t type, uint32_t& value);
  bool ReadTaggedText(uint8_t type, char*& text);
  bool ReadTaggedBytes(uint8_t type, uint8_t*& bytes, int32_t& count);
  bool ReadTaggedBytes(uint8_t type, std::vector<uint8_t>& bytes);
  bool ReadTaggedStream(uint8_t type, ByteStream& dest, int32_t& count);
  // The low 7 bits of the type byte must equal the expected type; bit 7
  // marks an encoded text.
  bool ReadTaggedWideString(uint8_t type, char16_t*& text);
  bool ReadTaggedWideString(uint8_t type, std::u16string& text);
  // A field of any type holding a text pair; with extra, one byte taken
  // from the start of the text area.
  bool ReadStringPair(char16_t*& first, char16_t*& second,
                      uint8_t* extra = nullptr);

  bool SkipValue();
  bool SkipValue32();

  // MIME content types as code pairs ("text/html" as 2, 2), with the text
  // only for what has no code, and the parameters after the first ";".
  bool WriteTaggedContentType(uint8_t type, const char* contentType, bool variant);
  // One content-type value (the caller has read the type byte); the text is
  // a new[] allocation the caller frees.
  bool ReadContentType(char*& contentType, bool& variant);
  bool ReadContentTypeAsWide(char16_t*& contentType, bool& variant);
  // The mode keywords "none" (0) and "yk-mixed" (1), simple or as a nested
  // record that carries `number` for "yk-mixed".
  bool WriteTaggedModeCode(uint8_t type, const char* keyword, bool nested, uint32_t number);

  // Where the text of an encoded value starts (after the encoding byte and
  // any extended header); count when the header fills the whole value.
  static int32_t SkipEncodingHeader(const uint8_t* bytes, int32_t count);
  // The bytes and encoding code WriteTaggedWideString sends for a text;
  // false for a null text.
  bool EncodeForPeer(const char16_t* text, bool lineEnds, std::string& bytes,
                     uint8_t& code) const;
  // Bytes in encoding code (0 UTF-8, 1 UTF-16 big-endian, 255 Windows-1252)
  // to a new text; null for null bytes, an unknown code or an empty result.
  // With lineEnds every line end becomes CR LF.
  static char16_t* DecodeText(const uint8_t* bytes, int32_t count, uint8_t code,
                              bool lineEnds);

 private:
  bool ExpectType(uint8_t type);
  // Reads a value into a buffer that has two zero bytes after it.
  bool ReadValueBytes(ByteStream& bytes, int32_t& length);
  bool ReadFixedValue(int32_t size, uint64_t& value);
  bool WriteBigEndian(uint64_t value, int bytes);

  ByteStream* target_;
};
