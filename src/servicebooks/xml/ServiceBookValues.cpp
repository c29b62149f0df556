/*
 * Maps template keywords to codes and gives the value tree its copy behaviour. The Parse functions
 * share Lookup and differ only in their tables and fallback codes. Elements own their values, and
 * list and conditional values own further elements, so copying goes back and forth between CopyOf
 * and CloneValue and the copy shares no element with its source. TypedValue hands out its data
 * only while the type code and the stored data agree.
 */
#include "servicebooks/xml/ServiceBookValues.h"

#include <initializer_list>
#include <utility>

namespace XMLServiceBook {

namespace {

struct Keyword {
  const char* text;
  int code;
};

// The match is exact and case-sensitive, so "Hex" yields the fallback passed in other, as does an
// empty keyword.
int Lookup(const std::string& keyword, std::initializer_list<Keyword> table, int other) {
  for (const Keyword& entry : table)
    if (keyword == entry.text) return entry.code;
  return other;
}

// Runs the element copy constructor, which clones the element's value in turn; a null pointer
// stays null, so absent operands remain absent in the copy.
std::unique_ptr<ServiceBookElement> CopyOf(const std::unique_ptr<ServiceBookElement>& element) {
  return element ? std::make_unique<ServiceBookElement>(*element) : nullptr;
}

}  // namespace

uint32_t ParseValueType(const std::string& keyword) {
  return static_cast<uint32_t>(Lookup(
      keyword,
      {{"hex", kHexType}, {"string", kStringType}, {"integer", kIntegerType}, {"boolean", kBooleanType}},
      kNoValueType));
}

int ParseLogicalOperation(const std::string& keyword) {
  return Lookup(keyword, {{"or", kOperationOr}, {"and", kOperationAnd}, {"xor", kOperationXor}}, kOperationUnknown);
}

int ParseAffixMode(const std::string& keyword) {
  return Lookup(keyword, {{"prefix", kModePrefix}, {"suffix", kModeSuffix}}, kModeUnknown);
}

int ParseCompareType(const std::string& keyword) {
  return Lookup(keyword,
                {{"eq", kCompareEq},
                 {"ne", kCompareNe},
                 {"gt", kCompareGt},
                 {"gte", kCompareGte},
                 {"lt", kCompareLt},
                 {"lte", kCompareLte}},
                kCompareUnknown);
}

int ParseSourceKind(const std::string& keyword) {
  return Lookup(keyword,
                {{"static", kSourceStatic},
                 {"query", kSourceQuery},
                 {"list", kSourceList},
                 {"internal", kSourceInternal},
                 {"computed", kSourceComputed},
                 {"conditional", kSourceConditional}},
                kSourceUnknown);
}

int ParseFieldEncoding(const std::string& keyword) {
  // The fallback is a plain -1 here, not a named unknown code as in the other parsers.
  return Lookup(keyword, {{"lte", kEncodingLte}, {"tle", kEncodingTle}, {"raw", kEncodingRaw}}, -1);
}

int ParseFieldMailStore(const std::string& keyword) {
  return Lookup(keyword,
                {{"all", kMailStoreAll},
                 {"exchange", kMailStoreExchange},
                 {"domino", kMailStoreDomino},
                 {"groupwise", kMailStoreGroupwise},
                 {"tamber", kMailStoreTamber},
                 {"tamber_hosted", kMailStoreTamberHosted},
                 {"gathra", kMailStoreGathra}},
                kMailStoreUnknown);
}

// Data is taken over only with a type: a source whose type is kNoValueType gives an empty copy
// even if it still holds data.
TypedValue::TypedValue(const TypedValue& other) : ElementValue(), type(other.type) {
  if (type != kNoValueType) data_ = other.data_;
}

TypedValue& TypedValue::operator=(const TypedValue& other) {
  if (this == &other) return *this;
  type = other.type;
  if (type == kNoValueType)
    data_ = std::monostate{};
  else
    data_ = other.data_;
  return *this;
}

// This and the next three readers return null unless both the type code and the stored alternative
// fit, so changing type alone does not reinterpret old data. The pointer refers into this object
// and must not be used after its data is replaced or the object is gone.
const ByteStream* TypedValue::Stream() const {
  return type == kHexType ? std::get_if<ByteStream>(&data_) : nullptr;
}

const std::string* TypedValue::Text() const {
  return type == kStringType ? std::get_if<std::string>(&data_) : nullptr;
}

const int32_t* TypedValue::Integer() const {
  return type == kIntegerType ? std::get_if<int32_t>(&data_) : nullptr;
}

const uint8_t* TypedValue::Boolean() const {
  return type == kBooleanType ? std::get_if<uint8_t>(&data_) : nullptr;
}

// Tests for presence, not truth: an integer 0, a false boolean and an empty string all count as
// data.
bool TypedValue::HasData() const { return Stream() || Text() || Integer() || Boolean(); }

ListValue::ListValue(const ListValue& other) : ElementValue(), terminate(other.terminate), prefix(other.prefix) {
  elements.reserve(other.elements.size());
  // Null entries are copied as null, so each element keeps its position in the list.
  for (const auto& element : other.elements) elements.push_back(CopyOf(element));
}

ListValue& ListValue::operator=(const ListValue& other) {
  if (this == &other) return *this;
  // The full copy is made before anything here changes, so an exception while copying leaves this
  // list intact. It also keeps the source alive long enough if it sits somewhere inside this
  // list's own elements.
  ListValue copy(other);
  terminate = copy.terminate;
  prefix = copy.prefix;
  elements = std::move(copy.elements);
  return *this;
}

// Defined where ServiceBookElement is a complete type, which unique_ptr needs to delete the
// elements.
ListValue::~ListValue() = default;

// The base copy carries the type and any data; the two operands and two results are then copied
// separately, so changing one in the copy does not affect the source.
ConditionalValue::ConditionalValue(const ConditionalValue& other)
    : TypedValue(other),
      compareType(other.compareType),
      left(CopyOf(other.left)),
      right(CopyOf(other.right)),
      trueResult(CopyOf(other.trueResult)),
      falseResult(CopyOf(other.falseResult)) {}

ConditionalValue::~ConditionalValue() = default;

// The value goes through CloneValue because the pointer alone does not tell which kind of value it
// holds; an element without a value copies as one without.
ServiceBookElement::ServiceBookElement(const ServiceBookElement& other)
    : required(other.required),
      tag(other.tag),
      source(other.source),
      encoding(other.encoding),
      mailStore(other.mailStore),
      value(other.value ? other.value->CloneValue() : nullptr) {}

ServiceBookElement& ServiceBookElement::operator=(const ServiceBookElement& other) {
  if (this == &other) return *this;
  required = other.required;
  tag = other.tag;
  source = other.source;
  encoding = other.encoding;
  mailStore = other.mailStore;
  // The clone is complete before the old value is released.
  value = other.value ? other.value->CloneValue() : nullptr;
  return *this;
}

}  // namespace XMLServiceBook
