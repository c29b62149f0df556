// Content-type and mode-code fields of the typed record stream.

#include <memory>
#include <string>

#include "foundation/streams/ContentTypeCodes.h"
#include "foundation/encoding/Cp1252Codec.h"
#include "foundation/streams/FormattedStream.h"

namespace {

// Takes ownership of a text handed out by the value readers.
std::string TakeText(char* text) {
  std::unique_ptr<char[]> owned(text);
  // A null result from a reader becomes an empty string, and the copy ends at the first zero byte.
  return owned ? std::string(owned.get()) : std::string();
}

}  // namespace

// Splits "major/minor;parameters" and writes type, length, major code, minor code and parameters.
// A word is spelled out after its code when that code is kContentTypeTextFollows.
// "text/plain;charset=utf-8" splits into "text", "plain" and "charset=utf-8"; the semicolon is not
// sent, and ReadContentType puts it back.
bool FormattedStream::WriteTaggedContentType(uint8_t type, const char* contentType, bool variant) {
  if (!contentType) return false;
  const std::string text(contentType);
  const size_t slash = text.find('/');
  if (slash == std::string::npos) return false;
  // The search begins after the slash, so a semicolon ahead of it stays in the major word.
  const size_t semicolon = text.find(';', slash + 1);
  const std::string major = text.substr(0, slash);
  const std::string minor =
      text.substr(slash + 1, semicolon == std::string::npos ? std::string::npos : semicolon - slash - 1);
  if (minor.empty()) return false;
  const std::string parameters = semicolon == std::string::npos ? std::string() : text.substr(semicolon + 1);

  uint8_t majorCode = 0;
  uint8_t minorCode = 0;
  ContentTypeCodesOf(major, minor, variant, majorCode, minorCode);
  // The length goes out ahead of the value, so it is worked out first from the same codes and
  // texts. A size of 0 refuses the value while the stream is still untouched.
  const uint32_t length =
      ContentTypeValueSize(major.c_str(), majorCode, minor.c_str(), minorCode, parameters.c_str());
  if (length == 0) return false;

  if (!WriteByte(type) || !WriteVarUInt(length) || !WriteByte(majorCode)) return false;
  if (majorCode == kContentTypeTextFollows && !WriteStringValue(major)) return false;
  if (!WriteByte(minorCode)) return false;
  if (minorCode == kContentTypeTextFollows && !WriteStringValue(minor)) return false;
  // The parameters carry no length of their own: the reader takes whatever is left of the value.
  return parameters.empty() ||
         WriteBytes(parameters.data(), static_cast<int32_t>(parameters.size()));
}

// The outputs are set only once the whole value has been read; contentType is then a new[] array
// that the caller must release.
bool FormattedStream::ReadContentType(char*& contentType, bool& variant) {
  int32_t length = 0;
  if (!ReadLength(length) || length < 2) return false;
  const int32_t start = Position();

  bool isVariant = false;
  uint8_t majorCode = 0;
  uint8_t minorCode = 0;
  std::string majorText;
  std::string minorText;
  char* text = nullptr;
  if (!ReadByte(majorCode)) return false;
  if (majorCode == kContentTypeTextFollows) {
    if (!ReadTextValue(text)) return false;
    majorText = TakeText(text);
  }
  if (!ReadByte(minorCode)) return false;
  if (minorCode == kContentTypeTextFollows) {
    if (!ReadTextValue(text)) return false;
    minorText = TakeText(text);
  }
  // With length 15 and just the two code bytes read, 13 bytes remain, the size of "charset=utf-8".
  // A negative rest means a text ran past the declared length, and the cast below would turn it
  // into a huge size.
  const int32_t rest = length - (Position() - start);
  if (rest < 0) return false;
  std::string parameters(static_cast<size_t>(rest), '\0');
  if (rest > 0 && !ReadBytes(parameters.data(), rest)) return false;

  std::string result;
  if (!ContentTypeTextOf(majorCode, minorCode, majorText, minorText, result, isVariant)) return false;
  if (!parameters.empty()) result += ";" + parameters;

  auto out = std::make_unique<char[]>(result.size() + 1);
  // copy() adds no terminator, hence the extra element and the explicit zero.
  result.copy(out.get(), result.size());
  out[result.size()] = '\0';
  contentType = out.release();
  variant = isVariant;
  return true;
}

bool FormattedStream::ReadContentTypeAsWide(char16_t*& contentType, bool& variant) {
  char* narrow = nullptr;
  bool isVariant = false;
  if (!ReadContentType(narrow, isVariant)) return false;
  // Owned at once, so the narrow text is freed if the allocation below throws.
  std::unique_ptr<char[]> owned(narrow);
  // The table's words are ASCII, so widening the whole text from
  // Windows-1252 equals widening each read text.
  const size_t length = std::char_traits<char>::length(owned.get());
  auto out = std::make_unique<char16_t[]>(length + 1);
  for (size_t i = 0; i < length; ++i) out[i] = Cp1252ToWideChar(static_cast<BYTE>(owned[i]));
  out[length] = 0;
  contentType = out.release();
  variant = isVariant;
  return true;
}

// Not nested, the value is the single code byte and number is dropped. Nested, it is a small
// record with the code as field 1 and, for "yk-mixed", number as field 2. An unknown keyword fails
// in both forms before anything is written.
bool FormattedStream::WriteTaggedModeCode(uint8_t type, const char* keyword, bool nested,
                                          uint32_t number) {
  if (!keyword) return false;
  const size_t length = std::char_traits<char>::length(keyword);
  int code = -1;
  if (KeywordEquals("none", keyword, length)) code = 0;
  const bool mixed = KeywordEquals("yk-mixed", keyword, length);
  if (mixed) code = 1;

  if (!nested) {
    return code >= 0 && WriteByte(type) && WriteVarUInt(1) && WriteByte(static_cast<uint32_t>(code));
  }
  // Built in its own stream because the record's length has to precede it.
  ByteStream record;
  FormattedStream writer(record);
  if (code >= 0 && !writer.WriteTaggedByte(1, static_cast<uint8_t>(code))) return false;
  if (mixed && !writer.WriteTaggedVarUInt(2, number)) return false;
  if (record.Length() == 0) return false;
  return WriteByte(type) && WriteVarUInt(static_cast<uint32_t>(record.Length())) &&
         WriteBytes(record.Data(), record.Length());
}
