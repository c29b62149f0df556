#pragma once
// Template text to typed values, the comparison of typed values, and the
// server's mail-store text. Conversions fail by result after their log
// lines; nothing here throws.

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/streams/ByteStream.h"
#include "servicebooks/xml/ServiceBookValues.h"

namespace XMLServiceBook {

// Empty, or decimal digits after at most one leading "+" or "-".
bool IsNumeric(const std::string& text);
// Hex digits, most significant first; an odd count reads the first digit
// alone as the first byte. Null (nothing) for a null or empty text or a
// bad digit.
std::unique_ptr<ByteStream> ConvertHexStringToStream(const char* text);
// Sets the value's type from the keyword and fills its data from the text;
// false when the text does not convert (the type code stays set).
bool ConvertStaticValue(const std::string& typeKeyword, const std::string& text, TypedValue& value);

// The comparison of a conditional. Operands of different types: "eq" false,
// "ne" true, the order comparisons false, with a level-2 line; a side
// without data compares as no value.
bool CompareValues(int compareType, const TypedValue& left, const TypedValue& right);

// The server's mail-store text (any case) to its code; 6, with a level-2
// line, for any other text.
int ExtractMailstore(const std::string& text);

}  // namespace XMLServiceBook
