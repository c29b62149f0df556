// The template half of the builder: an application template into a list
// of service-book elements, queuing the queries on the way.

#include <utility>

#include "foundation/text/Strtoul32.h"
#include "logging/debuglog/DebugLog.h"
#include "platform/com/Variant.h"
#include "servicebooks/xml/SBBuilder.h"
#include "servicebooks/xml/ServiceBookDocument.h"
#include "servicebooks/xml/ServiceBookText.h"

namespace XMLServiceBook {

namespace {

// The attribute's text converted as a variant to a boolean or an integer;
// a text that does not convert throws.
VARIANT Converted(const std::string& text, VARTYPE type) {
  const std::u16string wide = Dom::Wide(text);
  VARIANT value;
  win::VariantInit(&value);
  value.vt = win::VT_BSTR;
  value.bstrVal = win::SysAllocString(wide.c_str());
  // Converts in place, which replaces the string with the result on success. Booleans and integers
  // own no memory, so callers have nothing to clear; on failure the string is still held and is
  // freed before the throw.
  const HRESULT hr = win::VariantChangeType(&value, &value, 0, type);
  if (win::FAILED(hr)) {
    win::VariantClear(&value);
    throw platform::ComError(hr);
  }
  return value;
}

// A variant's true is -1 rather than 1, so the test is made against false.
bool ToBoolean(const std::string& text) { return Converted(text, win::VT_BOOL).boolVal != win::VARIANT_FALSE; }

int32_t ToInteger(const std::string& text) { return Converted(text, win::VT_I4).lVal; }

// From the "<" before the first "ServiceBookApp" through the first
// "/Content_ID" after it, or "N/A".
std::string Excerpt(const std::string& text) {
  size_t start = text.find("ServiceBookApp");
  if (start == std::string::npos) return "N/A";
  if (start > 0) --start;
  const size_t end = text.find("/Content_ID", start);
  // 11 is the length of "/Content_ID", so the excerpt ends with that name and leaves out the ">"
  // after it. Without an end mark, the rest of the text is taken.
  return end == std::string::npos ? text.substr(start) : text.substr(start, end + 11 - start);
}

}  // namespace

// The engine is a raw pointer that this class does not free. It may be null, and each method that
// uses it checks for that first.
SBBuilder::SBBuilder(int32_t userId, int32_t passOn, const std::string& serverVersion, const std::string& mailStore)
    : userId_(userId),
      passOn_(passOn),
      serverVersion_(serverVersion),
      mailStore_(ExtractMailstore(mailStore)),
      queryEngine_(QueryFactory::Instance().GetQueryEngine()) {}

// Loads the document separately from the later full parse, so that BuildServiceBooks can filter on
// the id before any query is queued. A missing node, an unreadable value or a ComError gives an
// empty id instead of an exception.
std::string SBBuilder::DetermineContentID(const std::string& text) {
  try {
    qorXML::qi_ptr<qorXML::xmlElement> root =
        LoadXMLDocument(text, kServiceBookAppRoot, TemplateVersion(kServiceBookAppVersion));
    // Turns a document that gave no root into an error, so that the catch below logs it along with
    // the other load failures.
    if (!root) throw platform::ComError(win::E_POINTER);
    const Node id = Dom::SelectSingle(Node(root.get()), "Content_ID");
    if (!id) {
      DebugLogW(3, u"%s - Missing content ID node in SB definition.  Service book creation will fail.",
                u"SBBuilder::DetermineContentID");
      return std::string();
    }
    std::string type, value;
    if (!ProcessValueNode(id, &type, &value)) {
      DebugLogW(3, u"%s - Unable to determine Content ID of current SB.  ", u"SBBuilder::DetermineContentID");
      return std::string();
    }
    return value;
  } catch (const platform::ComError& error) {
    DebugLogW(2, u"%s - Error during processing XML for content ID[HR = %X, CD = %ld, DESC = %s",
              u"SBBuilder::DetermineContentID", error.Error(), error.Code(), error.Description());
    return std::string();
  }
}

std::unique_ptr<ElementList> SBBuilder::ParseServiceBookApplication(const std::string& text) {
  auto list = std::make_unique<ElementList>();
  // Without an engine nothing is read, and the caller gets an empty list rather than null.
  if (!queryEngine_) return list;
  try {
    qorXML::qi_ptr<qorXML::xmlElement> root =
        LoadXMLDocument(text, kServiceBookAppRoot, TemplateVersion(kServiceBookAppVersion));
    if (!root) {
      const std::string excerpt = Excerpt(text);
      DebugLogW(3, u"%s - Template for service book using unsupported version.  Service book may not be generated. [%S]",
                u"SBBuilder::ParseServiceBookApplication", excerpt.c_str());
      return list;
    }
    // False from the template reader becomes null, as do the exceptions caught below, and
    // BuildServiceBooks takes null as a dropped book.
    if (ProcessSBAppTemplate(Node(root.get()), *list)) return list;
    return nullptr;
  } catch (const UnavailableElementException&) {
    return nullptr;
  } catch (const platform::ComError& error) {
    DebugLogW(2,
              u"%s - Error during processing of application template. Sending of this service book application will "
              u"be skipped. [HR = %X, CD = %ld, DESC = %s",
              u"SBBuilder::ParseServiceBookApplication", error.Error(), error.Code(), error.Description());
    return nullptr;
  }
}

// Reads the top level of a template, the items of a list and the operands of a computed value
// alike; nesting comes from ProcessElement calling back here through the list and computed
// readers. Fields are appended in document order, which is also the order in which they are
// encoded or combined.
bool SBBuilder::ProcessSBAppTemplate(const Node& parent, ElementList& list) {
  try {
    for (const Node& child : Dom::ChildNodes(parent)) {
      // Whitespace text and comments between the fields are nodes too and are passed over here.
      if (!Dom::IsElement(child)) continue;
      auto element = std::make_unique<ServiceBookElement>();
      bool applicable = true;
      // False means that the field's common parts could not be read, which is treated as a broken
      // template and not as one missing field.
      if (!ProcessElement(child, *element, &applicable)) {
        const std::u16string name = Dom::WideName(child);
        DebugLogW(2,
                  u"%s - Incorrectly formatted XML element within list element with name '%s'.  Unable to complete "
                  u"processing of service book",
                  u"SBBuilder::ProcessSBAppTemplate", name.c_str());
        throw UnavailableElementException();
      }
      // Must come before the check on the value: a field for another mail store never had its
      // value built, and would otherwise be logged as a failure.
      if (!applicable) continue;
      // The value is null when the source kind was not recognised or when the computed or
      // conditional reader gave up. Such a field is left out and the rest of the template goes on.
      if (element->value) {
        list.push_back(std::move(element));
      } else {
        DebugLogW(2, u"%s - Failed to complete value processing for tag [%d].  Service book creation may fail.",
                  u"SBBuilder::ProcessSBAppTemplate", static_cast<int32_t>(element->tag));
      }
    }
    return true;
  } catch (const UnavailableElementException&) {
    list.clear();
    throw;
  } catch (const platform::ComError& error) {
    DebugLogW(2,
              u"%s - Error during processing of application template. This service book application won't be sent to "
              u"the device.  [HR = %X, CD = %ld, DESC = %s",
              u"SBBuilder::ProcessSBAppTemplate", error.Error(), error.Code(), error.Description());
    // Fields read before the error stay in the list. ParseServiceBookApplication discards them by
    // returning null, while the list and computed readers log the failure and carry on with what
    // was read.
    return false;
  }
}

bool SBBuilder::ProcessElement(const Node& node, ServiceBookElement& element, bool* applicable) {
  *applicable = true;
  if (!ProcessCommonStructure(node, element)) return false;
  // Tested before the value is read, so a field meant for another mail store queues no query and
  // cannot fail the book through its value. Its common attributes and structure must still be
  // readable.
  if (element.mailStore != kMailStoreAll && element.mailStore != mailStore_) {
    *applicable = false;
    return true;
  }
  // The query and conditional readers take the required flag because it decides whether a failure
  // there costs only this value or the whole book.
  switch (element.source) {
    case kSourceStatic:
      element.value = ProcessStaticValue(node);
      break;
    case kSourceQuery:
      element.value = ProcessQueryValue(node, element.required);
      break;
    case kSourceList:
      element.value = ProcessListValue(node);
      break;
    case kSourceComputed:
      element.value = ProcessComputedValue(node);
      break;
    case kSourceConditional:
      element.value = ProcessConditionalValue(node, element.required);
      break;
    case kSourceInternal:
      element.value = ProcessInternalValue(node);
      break;
    default:
      break;
  }
  return true;
}

bool SBBuilder::ProcessCommonAttributes(const Node& node, ServiceBookElement& element) {
  try {
    std::string text;
    if (Dom::Attribute(node, "required", &text)) {
      // Text that does not convert throws, and the catch below turns that into false. For a field
      // read by ProcessSBAppTemplate this ends in dropping the book, unlike a missing attribute,
      // which is logged and read as not required.
      element.required = ToBoolean(text);
    } else {
      element.required = false;
      const std::u16string xml = Dom::Xml(node);
      DebugLogW(2,
                u"%s - Item node in Service Book definition is missing the 'required' attribute.Attempting to "
                u"continue.  May cause portion of service book to fail. [xml=%s]",
                u"ProcessCommonAttributes", xml.c_str());
    }
    if (Dom::Attribute(node, "encoding", &text)) {
      // An unknown name gives a negative number and leaves the element's initial encoding in
      // place, whereas a missing attribute explicitly selects "tle".
      const int encoding = ParseFieldEncoding(text);
      if (encoding < 0)
        DebugLogW(2,
                  u"%s - Unknown encoding method for service book element.  May cause problems with service books "
                  u"sent to device.",
                  u"ProcessCommonAttributes");
      else
        element.encoding = encoding;
    } else {
      element.encoding = kEncodingTle;
    }
    if (Dom::Attribute(node, "mailstore", &text)) {
      element.mailStore = ParseFieldMailStore(text);
      if (element.mailStore == kMailStoreUnknown)
        DebugLogW(2,
                  u"%s - Mailstore attribute within application template is not a recognized value.  Default value "
                  u"will be used.  May cause service book problems.",
                  u"ProcessCommonAttributes");
    } else {
      element.mailStore = kMailStoreAll;
    }
    return true;
  } catch (const platform::ComError& error) {
    DebugLogW(2,
              u"%s - Attributes missing or incorrectly processed during service bookgeneration.  Stopping processing "
              u"on current service book application.  [HR = %X, CD = %ld, DESC = %s]",
              u"ProcessCommonAttributes", error.Error(), error.Code(), error.Description());
    return false;
  }
}

bool SBBuilder::ProcessCommonStructure(const Node& node, ServiceBookElement& element) {
  if (!ProcessCommonAttributes(node, element)) return false;
  try {
    bool tagMissing = false;
    const Node tag = Dom::SelectSingle(node, "./tag");
    if (!tag) {
      DebugLogW(2, u"%s - Missing <tag> element in service book XML app template", u"ProcessCommonStructure");
      tagMissing = true;
    } else if (tag->firstChild()) {
      // The tag text is read as hexadecimal, with or without a 0x in front: "10" means 16 and "A0"
      // means 160.
      element.tag = Strtoul32(Dom::FirstChildValue(tag).c_str(), nullptr, 16);
    } else if (element.required && element.encoding != kEncodingRaw) {
      // A raw field writes no tag, so an empty tag node matters only for the other encodings. It
      // is logged here, the tag keeps its initial value and reading goes on.
      DebugLogW(2,
                u"%s - TAG element within XML service book definition missing required value.  Will cause service "
                u"book generation to fail",
                u"ProcessCommonStructure");
    }
    const Node source = Dom::SelectSingle(node, "./source");
    if (!source) {
      DebugLogW(2, u"%s - Missing <source> element in service book XML App template", u"ProcessCommonStructure");
      element.source = kSourceUnknown;
      // Nothing tells where the value comes from, so the field counts as unreadable even if its
      // tag was found.
      return false;
    }
    element.source = ParseSourceKind(Dom::FirstChildValue(source));
    if (element.source != kSourceUnknown) return true;
    // A missing tag is accepted when the source is known. An unknown source is accepted only when
    // the tag node exists, and the field then ends up without a value; with both unusable, the
    // element counts as unreadable.
    return !tagMissing;
  } catch (const platform::ComError& error) {
    DebugLogW(2,
              u"%s - Failure to correctly handle common app template elements for service book.  Stopping processing "
              u"on current service book application.  [HR = %X, CD = %ld, DESC = %s]",
              u"ProcessCommonStructure", error.Error(), error.Code(), error.Description());
    return false;
  }
}

bool SBBuilder::ProcessValueNode(const Node& node, std::string* typeText, std::string* valueText) {
  try {
    const Node value = Dom::Require(node, "./value");
    // The type is held in a local and both outputs are set last, so an exception from a lookup
    // leaves the caller's strings as they were.
    std::string type = Dom::RequireAttribute(value, "type");
    *valueText = Dom::FirstChildValue(value);
    *typeText = std::move(type);
    return true;
  } catch (const platform::ComError& error) {
    DebugLogW(2, u"%s - Error during service book application processing[HR = %X, CD = %ld, DESC = %s]",
              u"SBBuilder::ProcessValueNode", error.Error(), error.Code(), error.Description());
    return false;
  }
}

std::unique_ptr<TypedValue> SBBuilder::ProcessStaticValue(const Node& node) {
  auto value = std::make_unique<TypedValue>(kNoValueType);
  std::string type, text;
  // When the value node cannot be read, the conversion is not tried and the value is returned
  // without a type. The result is never null, so the field stays in its list.
  if (ProcessValueNode(node, &type, &text) && !ConvertStaticValue(type, text, *value)) {
    const std::u16string wideType = Dom::Wide(type), wideText = Dom::Wide(text), xml = Dom::Xml(node);
    DebugLogW(2,
              u"%s - Can't create static value.  May cause service book creation to fail. Attribute value = [%s], "
              u"NodeValue = [%s] XML = [%s]",
              u"SBBuilder::ProcessStaticValue", wideType.c_str(), wideText.c_str(), xml.c_str());
    // Removes whatever the failed conversion may have stored, so that WriteValue finds no data and
    // writes nothing for the field.
    value->type = kNoValueType;
    value->ClearData();
  }
  return value;
}

std::unique_ptr<QueryValue> SBBuilder::ProcessQueryValue(const Node& node, bool required) {
  // Without an engine no queried value can ever arrive, so this throws even for an optional field.
  if (!queryEngine_) throw UnavailableElementException();
  auto value = std::make_unique<QueryValue>();
  std::string type, name;
  if (ProcessValueNode(node, &type, &name)) {
    value->type = ParseValueType(type);
    value->name = name;
    // Nothing is fetched yet. The request runs with those of the other templates once they are all
    // parsed, and ResolveQuery then asks for the result under this same name. Only a pending state
    // makes it do so.
    if (queryEngine_->QueueRequest(value->name, serverVersion_)) {
      value->state = QueryValue::kPending;
    } else {
      DebugLogW(2, u"%s - Can't queue up request for %S.  May cause service book creation to fail.",
                u"SBBuilder::ProcessQueryValue", value->name.c_str());
      // A required value that cannot even be queued ends the book during parsing. An optional one
      // is marked below, which keeps the resolving pass from trying to fetch it.
      if (required) throw UnavailableElementException();
      value->state = QueryValue::kNotAvailable;
    }
  }
  return value;
}

std::unique_ptr<TypedValue> SBBuilder::ProcessInternalValue(const Node& node) {
  auto value = std::make_unique<TypedValue>(kNoValueType);
  std::string type, name;
  // The type text is read but not used: "UserID" is stored as an integer whatever the template
  // declares. Any other name leaves the value without data.
  if (ProcessValueNode(node, &type, &name) && name == "UserID") {
    value->type = kIntegerType;
    value->SetInteger(userId_);
  }
  return value;
}

std::unique_ptr<ListValue> SBBuilder::ProcessListValue(const Node& node) {
  auto value = std::make_unique<ListValue>();
  try {
    const Node values = Dom::Require(node, "./values");
    std::string text;
    value->terminate = Dom::Attribute(values, "terminate", &text) && ToBoolean(text);
    // A missing attribute gives 0, which EncodeListElement takes as no prefix byte. Text that is
    // not a number throws, and the list is then returned without items because they are read after
    // this line.
    value->prefix = Dom::Attribute(values, "values_version", &text) ? ToInteger(text) : 0;
    if (!ProcessSBAppTemplate(values, value->elements))
      DebugLogW(2, u"%s - Error during processing of list elements.  Service book creation may fail",
                u"SBBuilder::ProcessListValue");
  } catch (const platform::ComError& error) {
    DebugLogW(2, u"%s - Error during building of service book[HR = %X, CD = %ld, DESC = %s]",
              u"SBBuilder::ProcessListValue", error.Error(), error.Code(), error.Description());
  }
  // After a ComError the list is still returned as far as it was read, unlike the computed and
  // conditional readers, which return null.
  return value;
}

std::unique_ptr<ComputedValue> SBBuilder::ProcessComputedValue(const Node& node) {
  auto value = std::make_unique<ComputedValue>();
  try {
    const Node computed = Dom::Require(node, "./value/computed");
    std::string text;
    // The type and the operation have no default and must be given; the mode and the pad byte
    // further down may be left out.
    if (!Dom::Attribute(computed, "type", &text)) {
      DebugLogW(2, u"%s - Missing required attribute 'type' in computed value node.", u"SBBuilder::ProcessComputedValue");
      throw UnavailableElementException();
    }
    value->type = ParseValueType(text);
    if (!Dom::Attribute(computed, "operation", &text)) {
      DebugLogW(2, u"%s - Missing required attribute 'operation' in computed value node",
                u"SBBuilder::ProcessComputedValue");
      throw UnavailableElementException();
    }
    value->operation = ParseLogicalOperation(text);
    if (Dom::Attribute(computed, "mode", &text)) {
      value->mode = ParseAffixMode(text);
    } else {
      DebugLogW(2, u"%s - Missing attribute 'mode' in computed value node. Default mode will be used.",
                u"SBBuilder::ProcessComputedValue");
      // Prefix mode pads the shorter operand in front, which lines up the last bytes of both, as
      // with numbers of different length.
      value->mode = kModePrefix;
    }
    // The text is hexadecimal and only its low byte counts, so "1FF" gives FF. The default is the
    // byte that changes nothing under the operation: FF for AND, 00 for OR and XOR. Bytes of the
    // longer operand that have no partner then pass through unchanged.
    if (Dom::Attribute(computed, "byte", &text))
      value->pad = static_cast<uint8_t>(Strtoul32(text.c_str(), nullptr, 16) & 0xFF);
    else
      value->pad = value->operation == kOperationAnd ? 0xFF : 0;
    // Operands are read like the fields of a list, so they may be queries, conditionals or further
    // computed values, and those for another mail store are left out of the calculation.
    if (!ProcessSBAppTemplate(computed, value->operands.elements))
      DebugLogW(2, u"%s - Error during processing.  Service book creation may fail", u"SBBuilder::ProcessComputedValue");
    return value;
  } catch (const platform::ComError& error) {
    DebugLogW(2, u"%s - Error during building of service book[HR = %X, CD = %ld, DESC = %s]",
              u"SBBuilder::ProcessComputedValue", error.Error(), error.Code(), error.Description());
    // Null makes ProcessSBAppTemplate leave this field out and continue with the next one.
    return nullptr;
  }
}

std::unique_ptr<ConditionalValue> SBBuilder::ProcessConditionalValue(const Node& node, bool required) {
  auto value = std::make_unique<ConditionalValue>();
  try {
    const Node condition = Dom::Require(node, "./value/conditional/condition");
    std::string text;
    if (Dom::Attribute(condition, "compare_type", &text)) {
      value->compareType = ParseCompareType(text);
    } else {
      DebugLogW(2, u"%s - Missing compare type in conditional node.  Processing for this portion of SB will fail.",
                u"SBBuilder::ProcessConditionalValue");
    }
    // The operands are the condition's first two fields; whether their
    // mail store applies is not looked at.
    int read = 0;
    for (const Node& child : Dom::ChildNodes(condition)) {
      if (!Dom::IsElement(child)) continue;
      auto operand = std::make_unique<ServiceBookElement>();
      bool applicable = true;
      const bool ok = ProcessElement(child, *operand, &applicable);
      // A field that could not be read still uses up its place. If the first one fails, the next
      // goes to the right side and left stays null, which the check at the end refuses.
      if (ok) (read == 0 ? value->left : value->right) = std::move(operand);
      if (++read == 2) break;
    }
    // Paths and targets are paired by index, so the order of the two arrays must match.
    const char* results[] = {"./value/conditional/true_result/item", "./value/conditional/false_result/item"};
    std::unique_ptr<ServiceBookElement>* targets[] = {&value->trueResult, &value->falseResult};
    for (int i = 0; i < 2; ++i) {
      const Node item = Dom::SelectSingle(node, results[i]);
      // A missing result is not reported here; its target stays null and the check after the try
      // block deals with it.
      if (!item) continue;
      auto result = std::make_unique<ServiceBookElement>();
      // Set by the call but not looked at, as with the operands: a result for another mail store
      // is kept, though its value was never built.
      bool applicable = true;
      if (ProcessElement(item, *result, &applicable)) *targets[i] = std::move(result);
    }
  } catch (const platform::ComError& error) {
    DebugLogW(2, u"%s - Error during building of service book[HR = %X, CD = %ld, DESC = %s]",
              u"SBBuilder::ProcessConditionalValue", error.Error(), error.Code(), error.Description());
    return nullptr;
  }
  if (!value->left || !value->right || !value->trueResult || !value->falseResult) {
    // Evaluation needs all four.
    DebugLogW(2,
              u"%s - Conditional value needs two operands and both results.  The field cannot be built%s.",
              u"SBBuilder::ProcessConditionalValue", required ? u" and its service book is dropped" : u"");
    // Whether the field is required decides the cost: the exception gives up the book, while null
    // below makes ProcessSBAppTemplate leave out this field alone.
    if (required) throw UnavailableElementException();
    return nullptr;
  }
  return value;
}

}  // namespace XMLServiceBook
