#pragma once
// The XML service-book builder: reads the mail server's application
// templates into element lists (queuing the queries their fields need),
// obtains every queried value in one pass, and encodes each book as tagged
// fields, one 0xA0 field per book.
//
// Three kinds of failure are kept apart: a field that cannot be read at all
// (or a required value that cannot be had) drops its whole book; a field
// whose value cannot be completed is dropped alone; a value without data
// (unconverted, unresolved, uncalculated) writes nothing.

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "foundation/streams/ByteStream.h"
#include "foundation/streams/FormattedStream.h"
#include "servicebooks/xml/QueryEngines.h"
#include "servicebooks/xml/ServiceBookDom.h"
#include "servicebooks/xml/ServiceBookValues.h"
#include "servicebooks/xml/TemplateVersion.h"

namespace XMLServiceBook {

using ContentIdSet = std::set<std::string>;

class SBBuilder {
 public:
  // The largest value an "lte" field's 16-bit length can carry.
  static constexpr int32_t kMaxLteLength = 0xFFFF;

  // Asks the query factory for its engine (which reads the data template).
  SBBuilder(int32_t userId, int32_t passOn, const std::string& serverVersion, const std::string& mailStore);

  // Every template the sets keep, as one 0xA0 field per book, into `out`
  // from its position; `services` gets the content ids of tag-8 fields.
  // The sets may be null. On return out's position is 0; after an
  // unexpected failure both are empty.
  void BuildServiceBooks(ByteStream* out, std::vector<std::string>* services, const ContentIdSet* exclude,
                         const ContentIdSet* include);
  // Resolves the list's queries and encodes it; null when the book is
  // dropped.
  std::unique_ptr<ByteStream> BuildServiceBookQORStream(ElementList& list, std::vector<std::string>* services);
  // False when a field that is not required lost its value; throws
  // UnavailableElementException when a required one did.
  bool ProcessQueriesInSBElement(ServiceBookElement& element);
  void ProcessQueriesInConditionalValue(ConditionalValue& value);
  bool CalculateComputedValue(ComputedValue& value);
  // False when the field cannot be written (its value is too long for an
  // "lte" length).
  bool EncodeSingleElement(ServiceBookElement& element, FormattedStream& stream);
  bool EncodeListElement(ServiceBookElement& element, FormattedStream& stream);

  // Empty when the template has none.
  std::string DetermineContentID(const std::string& text);
  // Null when the template is dropped; an empty list for a template of an
  // unsupported version (still one, empty, book).
  std::unique_ptr<ElementList> ParseServiceBookApplication(const std::string& text);
  bool ProcessSBAppTemplate(const Node& parent, ElementList& list);
  bool ProcessElement(const Node& node, ServiceBookElement& element, bool* applicable);
  bool ProcessCommonStructure(const Node& node, ServiceBookElement& element);
  bool ProcessCommonAttributes(const Node& node, ServiceBookElement& element);
  bool ProcessValueNode(const Node& node, std::string* typeText, std::string* valueText);
  std::unique_ptr<TypedValue> ProcessStaticValue(const Node& node);
  std::unique_ptr<QueryValue> ProcessQueryValue(const Node& node, bool required);
  std::unique_ptr<TypedValue> ProcessInternalValue(const Node& node);
  std::unique_ptr<ListValue> ProcessListValue(const Node& node);
  std::unique_ptr<ComputedValue> ProcessComputedValue(const Node& node);
  // A conditional without both operands and both results is refused: null,
  // or UnavailableElementException when the field is required.
  std::unique_ptr<ConditionalValue> ProcessConditionalValue(const Node& node, bool required);

  QueryMgmtEngine* QueryEngine() const { return queryEngine_; }
  const TemplateVersion& ServerVersion() const { return serverVersion_; }
  int MailStore() const { return mailStore_; }

 private:
  // The list's query values, dropping the fields that lost theirs.
  void ResolveList(ElementList& list);
  void ResolveQuery(QueryValue& value);
  // Chooses the conditional's result and copies its value.
  void EvaluateConditional(ConditionalValue& value);
  // Writes one field of any kind; false when a field could not be
  // written.
  bool EncodeElement(ServiceBookElement& element, FormattedStream& stream);
  bool WriteValue(const ServiceBookElement& element, const TypedValue& value, FormattedStream& stream);

  int32_t userId_;
  int32_t passOn_;
  TemplateVersion serverVersion_;
  int mailStore_;
  QueryMgmtEngine* queryEngine_;
};

}  // namespace XMLServiceBook
