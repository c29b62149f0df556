#pragma once
// Base64 (RFC 4648, standard alphabet) between byte streams.

#include <cstdint>

class ByteStream;

namespace QOR_CFP {

// Flags of Base64Encode: no CR LF after each full line of 60 characters,
// and none after the last, partial line.
inline constexpr unsigned kBase64NoLineBreaks = 1;
inline constexpr unsigned kBase64NoFinalLineBreak = 2;

// Encodes the reader's bytes from its position to its end into the writer,
// 45 bytes to a line. False when a read or a write falls short.
bool Base64Encode(ByteStream& reader, ByteStream& writer, unsigned flags);

// Decodes the reader's text from its position into the writer. Space, TAB,
// CR and LF are skipped; the first byte outside the alphabet ("=" or a zero
// byte too) ends the text, which is not an error. A trailing group of two
// or three characters gives one or two bytes, a single one nothing. False
// only when the writer cannot take the bytes.
bool Base64Decode(ByteStream& reader, ByteStream& writer);

}  // namespace QOR_CFP
