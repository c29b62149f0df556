#pragma once
// The values that carry one service-book field from its XML template to the
// encoder, the record of one template field, and the keyword tables of the
// template language.

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "foundation/streams/ByteStream.h"

namespace XMLServiceBook {

// Value type codes.
enum ValueType : uint32_t {
  kNoValueType = 0,
  kHexType = 1,
  kStringType = 2,
  kIntegerType = 3,
  kBooleanType = 4,
};

enum LogicalOperation : int { kOperationOr = 0, kOperationAnd = 1, kOperationXor = 2, kOperationUnknown = 3 };
enum AffixMode : int { kModePrefix = 0, kModeSuffix = 1, kModeUnknown = 2 };
enum CompareType : int {
  kCompareEq = 0,
  kCompareNe = 1,
  kCompareGt = 2,
  kCompareGte = 3,
  kCompareLt = 4,
  kCompareLte = 5,
  kCompareUnknown = 6,
};
enum SourceKind : int {
  kSourceStatic = 0,
  kSourceQuery = 1,
  kSourceList = 2,
  kSourceComputed = 3,
  kSourceConditional = 4,
  kSourceInternal = 5,
  kSourceUnknown = 6,
};
enum FieldEncoding : int { kEncodingTle = 0, kEncodingLte = 1, kEncodingRaw = 2 };
// Mail stores, of a field and of the server.
enum MailStore : int {
  kMailStoreAll = 0,
  kMailStoreExchange = 1,
  kMailStoreDomino = 2,
  kMailStoreGroupwise = 3,
  kMailStoreTamber = 4,
  kMailStoreGathra = 5,
  kMailStoreUnknown = 6,
  kMailStoreTamberHosted = 7,
};

// Keywords, matched exactly (case included); any other text gives the
// table's "unknown" code (0 for value types).
uint32_t ParseValueType(const std::string& keyword);
int ParseLogicalOperation(const std::string& keyword);
int ParseAffixMode(const std::string& keyword);
int ParseCompareType(const std::string& keyword);
int ParseSourceKind(const std::string& keyword);
// -1 for a text that is no encoding keyword.
int ParseFieldEncoding(const std::string& keyword);
// A field's "mailstore" attribute; 6 for any other text.
int ParseFieldMailStore(const std::string& keyword);

class ServiceBookElement;

// What an element's value is: a typed value or a list.
class ElementValue {
 public:
  virtual ~ElementValue() = default;
  virtual std::unique_ptr<ElementValue> CloneValue() const = 0;
};

// A value of one of the type codes. The data may be missing (a value that
// was never converted, resolved or calculated): then it writes nothing.
class TypedValue : public ElementValue {
 public:
  TypedValue() = default;
  explicit TypedValue(uint32_t valueType) : type(valueType) {}
  TypedValue(const TypedValue& other);
  // Takes the other value's type and a copy of its data.
  TypedValue& operator=(const TypedValue& other);
  ~TypedValue() override = default;

  // A new deep copy of the same class.
  virtual TypedValue* Clone() const { return new TypedValue(*this); }
  std::unique_ptr<ElementValue> CloneValue() const override { return std::unique_ptr<ElementValue>(Clone()); }

  // The data when it is there and of the value's own type; null otherwise.
  const ByteStream* Stream() const;
  const std::string* Text() const;
  const int32_t* Integer() const;
  const uint8_t* Boolean() const;
  bool HasData() const;

  void SetStream(ByteStream stream) { data_ = std::move(stream); }
  void SetText(std::string text) { data_ = std::move(text); }
  void SetInteger(int32_t value) { data_ = value; }
  void SetBoolean(uint8_t value) { data_ = value; }
  void ClearData() { data_ = std::monostate{}; }

  uint32_t type = kNoValueType;

 private:
  std::variant<std::monostate, ByteStream, std::string, int32_t, uint8_t> data_;
};

// A value looked up by name in the query engines.
class QueryValue : public TypedValue {
 public:
  static constexpr int kNotAvailable = 0;
  static constexpr int kPending = 1;
  static constexpr int kResolved = 2;

  QueryValue() = default;
  TypedValue* Clone() const override { return new QueryValue(*this); }

  int state = kNotAvailable;
  std::string name;
};

// The value of a list field, and the operands of a computed value.
class ListValue : public ElementValue {
 public:
  ListValue() = default;
  ListValue(const ListValue& other);
  ListValue& operator=(const ListValue& other);
  ~ListValue() override;
  std::unique_ptr<ElementValue> CloneValue() const override { return std::make_unique<ListValue>(*this); }

  bool terminate = false;
  // Its low 8 bits go before the elements when it is not 0.
  int32_t prefix = 0;
  std::vector<std::unique_ptr<ServiceBookElement>> elements;
};

// A byte string combined from its operands when the book is encoded.
class ComputedValue : public TypedValue {
 public:
  ComputedValue() = default;
  TypedValue* Clone() const override { return new ComputedValue(*this); }

  int operation = kOperationUnknown;
  int mode = kModeUnknown;
  uint8_t pad = 0;
  ListValue operands;
};

// One of two results, chosen by comparing two operands when the book is
// encoded; it then holds a copy of the chosen result's value.
class ConditionalValue : public TypedValue {
 public:
  ConditionalValue() = default;
  ConditionalValue(const ConditionalValue& other);
  ~ConditionalValue() override;
  TypedValue* Clone() const override { return new ConditionalValue(*this); }

  int compareType = kCompareUnknown;
  std::unique_ptr<ServiceBookElement> left, right, trueResult, falseResult;
};

// One field of a service book.
class ServiceBookElement {
 public:
  static constexpr uint32_t kNoTag = 0xFFFFFFFFu;

  ServiceBookElement() = default;
  ServiceBookElement(const ServiceBookElement& other);
  ServiceBookElement& operator=(const ServiceBookElement& other);

  // The value as its kind, or null.
  TypedValue* Typed() const { return dynamic_cast<TypedValue*>(value.get()); }
  ListValue* List() const { return dynamic_cast<ListValue*>(value.get()); }
  QueryValue* Query() const { return dynamic_cast<QueryValue*>(value.get()); }
  ComputedValue* Computed() const { return dynamic_cast<ComputedValue*>(value.get()); }
  ConditionalValue* Conditional() const { return dynamic_cast<ConditionalValue*>(value.get()); }

  bool required = false;
  // Only the low 8 bits are written.
  uint32_t tag = kNoTag;
  int source = kSourceUnknown;
  int encoding = kEncodingTle;
  int mailStore = kMailStoreAll;
  std::unique_ptr<ElementValue> value;
};

using ElementList = std::vector<std::unique_ptr<ServiceBookElement>>;

class XMLSrvBkException : public std::exception {
 public:
  const char* what() const noexcept override { return "service book exception"; }
};

// A value that a service book needs cannot be had: the book is dropped.
class UnavailableElementException : public XMLSrvBkException {
 public:
  const char* what() const noexcept override { return "service book element unavailable"; }
};

}  // namespace XMLServiceBook
