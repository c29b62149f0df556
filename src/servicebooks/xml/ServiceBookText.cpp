/*
 * Turns template text into typed values and evaluates comparisons between them. ConvertStaticValue
 * takes the type from a keyword and then parses the text by that type, using
 * ConvertHexStringToStream or IsNumeric where needed. CompareValues first settles missing data and
 * differing types, and only then hands both sides to EqualBytes or Order, which read the data
 * without null checks. ExtractMailstore stands apart and maps the server's mail-store word to a
 * code.
 */
#include "servicebooks/xml/ServiceBookText.h"

#include <cstring>

#include "foundation/text/Strtoul32.h"
#include "logging/debuglog/DebugLog.h"

namespace XMLServiceBook {

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// -1 less, 0 equal, 1 greater; both values of the same type with data.
int Order(const TypedValue& left, const TypedValue& right) {
  switch (left.type) {
    case kHexType: {
      const ByteStream& a = *left.Stream();
      const ByteStream& b = *right.Stream();
      // Length decides before content: the one byte FF is less than the two bytes 00 01. Bytes are
      // compared only between streams of equal length, and memcmp is skipped when both are empty.
      if (a.Length() != b.Length()) return a.Length() < b.Length() ? -1 : 1;
      const int c = a.Length() ? std::memcmp(a.Data(), b.Data(), static_cast<size_t>(a.Length())) : 0;
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    case kStringType: {
      // Text is ordered byte by byte and by case, not by numeric value, so "10" is less than "9".
      const int c = std::strcmp(left.Text()->c_str(), right.Text()->c_str());
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    case kIntegerType:
      return *left.Integer() < *right.Integer() ? -1 : (*left.Integer() > *right.Integer() ? 1 : 0);
    // Booleans land here, with 0 (false) less than 1 (true). Other types must not reach this
    // point, because Boolean() would give null.
    default:
      return *left.Boolean() < *right.Boolean() ? -1 : (*left.Boolean() > *right.Boolean() ? 1 : 0);
  }
}

bool EqualBytes(const TypedValue& left, const TypedValue& right) {
  if (left.type == kStringType) return *left.Text() == *right.Text();
  return Order(left, right) == 0;
}

}  // namespace

// Judges the characters only, not the size of the number, so a text too large for 32 bits passes
// and the range is left to the caller.
bool IsNumeric(const std::string& text) {
  size_t i = 0;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) i = 1;
  for (; i < text.size(); ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  return true;
}

std::unique_ptr<ByteStream> ConvertHexStringToStream(const char* text) {
  if (!text || !*text) return nullptr;
  const size_t length = std::strlen(text);
  auto stream = std::make_unique<ByteStream>();
  size_t at = 0;
  // Taking one digit first leaves an even number, so the loop can read text[at + 1] without
  // passing the end. "ABC" becomes the bytes 0A and BC.
  if (length % 2) {
    DebugLogW(3, u"%s - Possibly incomplete hex string", u"ConvertHexStringToStream");
    const int digit = HexDigit(text[0]);
    if (digit < 0) {
      DebugLogW(3, u"%s - Incorrectly formatted hex string", u"ConvertHexStringToStream");
      return nullptr;
    }
    stream->WriteByte(static_cast<uint8_t>(digit));
    at = 1;
  }
  for (; at < length; at += 2) {
    const int high = HexDigit(text[at]);
    const int low = HexDigit(text[at + 1]);
    if (high < 0 || low < 0) {
      const char pair[3] = {text[at], text[at + 1], 0};
      DebugLogW(3, u"%s - Badly formatted hex string at %S", u"ConvertHexStringToStream", pair);
      return nullptr;
    }
    if (!stream->WriteByte(static_cast<uint8_t>(high * 16 + low))) return nullptr;
  }
  stream->Seek(0, 0);
  return stream;
}

bool ConvertStaticValue(const std::string& typeKeyword, const std::string& text, TypedValue& value) {
  // Type and data are reset before the text is read, so a failed conversion leaves no old data
  // behind, and CompareValues then treats the value as having none.
  value.type = ParseValueType(typeKeyword);
  value.ClearData();
  switch (value.type) {
    case kHexType: {
      std::unique_ptr<ByteStream> stream = ConvertHexStringToStream(text.c_str());
      // An empty text fails for hex, while for a string it is a valid empty value.
      if (!stream) return false;
      value.SetStream(std::move(*stream));
      return true;
    }
    case kStringType:
      value.SetText(text);
      return true;
    case kIntegerType: {
      if (!IsNumeric(text)) return false;
      const char* end = nullptr;
      const int32_t number = Strtol32(text.c_str(), &end, 10);
      if (!text.empty() && *end != '\0') return false;
      // Both ends of the 32-bit range are refused, so the accepted integers run from -2147483647
      // to 2147483646.
      if (number == INT32_MIN || number == INT32_MAX) return false;
      value.SetInteger(number);
      return true;
    }
    case kBooleanType: {
      // The words match in lower case only; "TRUE" goes on to IsNumeric and fails there. Numbers
      // must come to 0 or 1, so "01" is true and "2" fails.
      if (text == "false" || text == "true") {
        value.SetBoolean(text == "true" ? 1 : 0);
        return true;
      }
      if (!IsNumeric(text)) return false;
      const int32_t number = Strtol32(text.c_str(), nullptr, 10);
      if (number != 0 && number != 1) return false;
      value.SetBoolean(static_cast<uint8_t>(number));
      return true;
    }
    default:
      return false;
  }
}

bool CompareValues(int compareType, const TypedValue& left, const TypedValue& right) {
  // The range test relies on the comparison codes being contiguous from kCompareEq to kCompareLte.
  // A code outside it makes the comparison false, even for unequal values.
  if (compareType < kCompareEq || compareType > kCompareLte) return false;
  const bool comparable = left.type != kNoValueType && left.HasData() && right.HasData();
  if (comparable && left.type != right.type) {
    DebugLogW(2, u"%s - Operands of types %u and %u cannot be compared.  The comparison does not hold.",
              u"CompareValues", left.type, right.type);
    return compareType == kCompareNe;
  }
  // A side without data equals nothing, not even another side without data: "ne" holds and the
  // other five comparisons do not.
  if (!comparable || right.type != left.type) return compareType == kCompareNe;
  switch (compareType) {
    case kCompareEq:
      return EqualBytes(left, right);
    case kCompareNe:
      return !EqualBytes(left, right);
    case kCompareGt:
      return Order(left, right) > 0;
    case kCompareGte:
      return Order(left, right) >= 0;
    // Less-than is asked as greater-than with the sides swapped: for 3 and 5, Order(5, 3) is 1, so
    // the result is true.
    case kCompareLt:
      return Order(right, left) > 0;
    default:
      return Order(right, left) >= 0;
  }
}

int ExtractMailstore(const std::string& text) {
  std::string lower = text;
  // Only ASCII letters are folded, independent of the locale; the log line below still shows the
  // text as it was received.
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (lower == "exchange") return kMailStoreExchange;
  // The server's word for this store is "notes", whereas ParseFieldMailStore expects "domino" in a
  // template.
  if (lower == "notes") return kMailStoreDomino;
  if (lower == "groupwise") return kMailStoreGroupwise;
  if (lower == "gathra") return kMailStoreGathra;
  if (lower == "tamber") return kMailStoreTamber;
  if (lower == "tamber_hosted") return kMailStoreTamberHosted;
  DebugLogW(2,
            u"%s - XMLServiceBook library detected unsupported mailstore type string of '%S'.Specific mailstore "
            u"processing will not be supported",
            u"ExtractMailstore", text.c_str());
  return kMailStoreUnknown;
}

}  // namespace XMLServiceBook
