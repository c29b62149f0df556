// The building half of the builder: the templates the caller keeps, one
// pass of queries for all of them, and the encoding of each book.

#include <algorithm>
#include <exception>
#include <new>
#include <utility>

#include "logging/debuglog/DebugLog.h"
#include "servicebooks/xml/SBBuilder.h"
#include "servicebooks/xml/ServiceBookText.h"

namespace XMLServiceBook {

namespace {

// Turns the templates the caller keeps into encoded books in two phases. Each kept template is
// parsed into an element list, which queues its queries; the queries then run once, and each list
// is resolved and encoded into its own stream before being framed in the output. Resolving fills
// query values in place and removes optional fields whose fetch failed. Computed and conditional
// values are worked out only during encoding, from operands that are resolved by then. A missing
// required value travels as UnavailableElementException up to BuildServiceBookQORStream, which
// drops that one book.
constexpr uint8_t kBookTag = 0xA0;
constexpr uint32_t kServiceTag = 8;

uint8_t Combine(int operation, uint8_t base, uint8_t other) {
  switch (operation) {
    case kOperationOr:
      return static_cast<uint8_t>(base | other);
    case kOperationAnd:
      return static_cast<uint8_t>(base & other);
    case kOperationXor:
      return static_cast<uint8_t>(base ^ other);
    default:
      // An unrecognised operation leaves the longer operand's byte as it is.
      return base;
  }
}

// The value bytes a field writes, for the "lte" length.
int32_t ValueLength(const TypedValue& value) {
  // WriteValue calls this only after HasData has passed, and the dereferences below rely on that.
  switch (value.type) {
    case kHexType:
      return value.Stream()->Length();
    case kStringType:
      // The clamp keeps a huge size from turning negative in the cast, so the "lte" limit check
      // still refuses it.
      return static_cast<int32_t>(std::min<size_t>(value.Text()->size(), INT32_MAX));
    case kIntegerType:
      return 4;
    default:
      return 1;
  }
}

}  // namespace

void SBBuilder::BuildServiceBooks(ByteStream* out, std::vector<std::string>* services, const ContentIdSet* exclude,
                                  const ContentIdSet* include) {
  std::vector<std::string> unused;
  // A local vector takes the place of a null argument, so the code below can add to and clear the
  // list without checking.
  if (!services) services = &unused;
  try {
    if (!queryEngine_) {
      DebugLogW(2, u"%s - No query engine is available.  No XML service book is built.",
                u"SBBuilder::BuildServiceBooks");
      out->Seek(0, 0);
      return;
    }
    TemplateList templates;
    QueryFactory::Instance().GetTemplates(userId_, &templates);
    std::vector<std::unique_ptr<ElementList>> books;
    for (const std::string& text : templates) {
      const std::string contentId = DetermineContentID(text);
      // The include set takes precedence: when it is given, the exclude set is not consulted.
      // Filtering comes before parsing, so a template left out here queues no queries.
      if (include) {
        if (!include->count(contentId)) continue;
      } else if (exclude && exclude->count(contentId)) {
        DebugLogW(4, u"%s - XML service book excluded %S", u"SBBuilder::BuildServiceBooks", contentId.c_str());
        continue;
      }
      if (std::unique_ptr<ElementList> book = ParseServiceBookApplication(text)) books.push_back(std::move(book));
    }
    if (!books.empty()) {
      // This has to come after the loop above, because parsing is what queues the requests, and
      // before any book is encoded. The returned sum is not needed: a value that did not arrive
      // shows up in ResolveQuery, field by field.
      queryEngine_->ExecuteQueuedRequests(userId_, passOn_);
      FormattedStream writer(*out);
      for (std::unique_ptr<ElementList>& book : books) {
        std::unique_ptr<ByteStream> bytes = BuildServiceBookQORStream(*book, services);
        book.reset();
        if (!bytes) continue;
        writer.WriteByte(kBookTag);
        // The length goes in front of the content, which is why each book is first built in a
        // stream of its own.
        writer.WriteLength(bytes->Length());
        writer.WriteBytes(bytes->Data(), bytes->Length());
      }
    }
    if (DebugLogAccepts(4)) {
      std::string joined;
      for (const std::string& service : *services) joined += (joined.empty() ? "" : ", ") + service;
      DebugLogW(4, u"%s - XML service books generated for userId=%d for service(s): %S",
                u"SBBuilder::BuildServiceBooks", userId_, joined.c_str());
    }
    out->Seek(0, 0);
  } catch (const platform::ComError& error) {
    DebugLogW(2, u"%s - Unanticipated error during service book creation - HR[%X], CD[%d], DESC{%s}",
              u"SBBuilder::BuildServiceBooks", error.Error(), error.Code(), error.Description());
    // Truncates the whole stream, so books already written by this call go too and the caller
    // never receives part of a set.
    out->SetLength(0);
    services->clear();
  } catch (const std::exception&) {
    DebugLogW(2, u"%s - Unexpected error during service book creation", u"SBBuilder::BuildServiceBooks");
    out->SetLength(0);
    services->clear();
  }
}

std::unique_ptr<ByteStream> SBBuilder::BuildServiceBookQORStream(ElementList& list,
                                                                 std::vector<std::string>* services) {
  try {
    // Must run before the loop, since encoding reads query values and does not fetch them.
    ResolveList(list);
    auto bytes = std::make_unique<ByteStream>();
    FormattedStream writer(*bytes);
    for (std::unique_ptr<ServiceBookElement>& element : list) {
      if (element->tag == kServiceTag) {
        // Only fields at the top level of the book are looked at, not those nested in lists, and a
        // tag-8 field whose value is not text is passed over.
        const TypedValue* value = element->Typed();
        if (value && value->Text()) services->push_back(*value->Text());
      }
      if (!EncodeElement(*element, writer) && element->required) throw UnavailableElementException();
    }
    return bytes;
  } catch (const UnavailableElementException&) {
    return nullptr;
  } catch (const platform::ComError& error) {
    DebugLogW(2,
              u"%s - Error during processing of application template. Sending of this service book application will "
              u"be skipped. [HR = %X, CD = %ld, DESC = %s",
              u"SBBuilder::BuildServiceBookQORStream", error.Error(), error.Code(), error.Description());
    return nullptr;
  }
}

void SBBuilder::ResolveList(ElementList& list) {
  for (auto it = list.begin(); it != list.end();) {
    // Erasing returns the position of the next field, so the iterator is advanced only when the
    // field is kept.
    if (ProcessQueriesInSBElement(**it))
      ++it;
    else
      it = list.erase(it);
  }
}

void SBBuilder::ResolveQuery(QueryValue& value) {
  if (!queryEngine_) {
    value.state = QueryValue::kNotAvailable;
    return;
  }
  // The declared type picks the GetValue overload, and the engine decides whether its result fits.
  // An engine using the base implementation serves a stored integer for a hex field as its
  // shortest big-endian bytes: 258 arrives as 01 02, not as four bytes.
  switch (value.type) {
    case kHexType: {
      ByteStream stream;
      if (queryEngine_->GetValue(value.name, &stream)) {
        value.SetStream(std::move(stream));
        value.state = QueryValue::kResolved;
      }
      break;
    }
    case kStringType: {
      std::string text;
      if (queryEngine_->GetValue(value.name, &text)) {
        value.SetText(std::move(text));
        value.state = QueryValue::kResolved;
      }
      break;
    }
    case kIntegerType: {
      int32_t number = 0;
      if (queryEngine_->GetValue(value.name, &number)) {
        value.SetInteger(number);
        value.state = QueryValue::kResolved;
      }
      break;
    }
    case kBooleanType: {
      uint8_t flag = 0;
      if (queryEngine_->GetValue(value.name, &flag)) {
        value.SetBoolean(flag);
        value.state = QueryValue::kResolved;
      }
      break;
    }
    default:
      break;
  }
  // Still pending means that the fetch failed or the type is not one of the four above. Marking it
  // makes the outcome final, so the value is not asked for again.
  if (value.state == QueryValue::kPending) value.state = QueryValue::kNotAvailable;
}

bool SBBuilder::ProcessQueriesInSBElement(ServiceBookElement& element) {
  switch (element.source) {
    case kSourceQuery: {
      QueryValue* value = element.Query();
      // A value whose request could not be queued is already kNotAvailable here. Its field stays
      // in the list without data and writes nothing; only a fetch that fails now removes an
      // optional field.
      if (!value || value->state != QueryValue::kPending) return true;
      ResolveQuery(*value);
      if (value->state == QueryValue::kResolved) return true;
      if (element.required) {
        DebugLogW(2,
                  u"%s - Value [%S] required for service book generation is not available. Service book that requires "
                  u"this value will not be generated. ",
                  u"SBBuilder::ProcessQueriesInSBElement", value->name.c_str());
        throw UnavailableElementException();
      }
      return false;
    }
    case kSourceList:
      // The list field itself is kept whatever happens to its optional children, while a required
      // child that fails throws through this call.
      if (ListValue* list = element.List()) ResolveList(list->elements);
      return true;
    case kSourceComputed:
      if (ComputedValue* computed = element.Computed()) ResolveList(computed->operands.elements);
      return true;
    case kSourceConditional:
      if (ConditionalValue* conditional = element.Conditional()) ProcessQueriesInConditionalValue(*conditional);
      return true;
    default:
      return true;
  }
}

void SBBuilder::ProcessQueriesInConditionalValue(ConditionalValue& value) {
  const bool left = !value.left || ProcessQueriesInSBElement(*value.left);
  const bool right = !value.right || ProcessQueriesInSBElement(*value.right);
  // A comparison needs both sides, so an operand marked as optional still drops the book when its
  // fetch fails.
  if (!left || !right) {
    DebugLogW(2,
              u"%s - Value missing for conditional processing.  Will not be able to calculate needed value for service "
              u"book generation.",
              u"SBBuilder::ProcessQueriesInConditionalValue");
    throw UnavailableElementException();
  }
  // Both results are resolved because the comparison is made only during encoding. A required
  // result that is missing therefore throws even if the other one would be chosen; an optional one
  // simply stays without data.
  if (value.trueResult) ProcessQueriesInSBElement(*value.trueResult);
  if (value.falseResult) ProcessQueriesInSBElement(*value.falseResult);
}

void SBBuilder::EvaluateConditional(ConditionalValue& value) {
  // Stands in for an operand or result that has no value, so the comparison and the copy below
  // need no null handling.
  static const TypedValue kNone;
  const TypedValue* left = value.left ? value.left->Typed() : nullptr;
  const TypedValue* right = value.right ? value.right->Typed() : nullptr;
  const bool holds = CompareValues(value.compareType, left ? *left : kNone, right ? *right : kNone);
  const std::unique_ptr<ServiceBookElement>& chosen = holds ? value.trueResult : value.falseResult;
  const TypedValue* result = chosen ? chosen->Typed() : nullptr;
  // Only the type and data are taken; the operands and results stay.
  value.TypedValue::operator=(result ? *result : kNone);
}

bool SBBuilder::CalculateComputedValue(ComputedValue& value) {
  // The operations work on bytes, so hex is the only result type accepted. The false result makes
  // EncodeElement write nothing for the field.
  if (value.type != kHexType) {
    DebugLogW(2, u"%s - Type requested is not supported.  Service book creation will fail.",
              u"SBBuilder::CalculateComputedValue");
    return false;
  }
  ByteStream accumulator;
  accumulator.SetLength(0);
  for (const std::unique_ptr<ServiceBookElement>& operand : value.operands.elements) {
    // Nested computed and conditional operands get their value here, just before it is read,
    // because resolving the queries does not calculate them.
    if (ComputedValue* inner = operand->Computed()) {
      if (!CalculateComputedValue(*inner)) {
        DebugLogW(2, u"%s - Problem performing sub-calculation in computed value element.  Service book creation may "
                     u"fail.",
                  u"SBBuilder::CalculateComputedValue");
        return false;
      }
    } else if (ConditionalValue* conditional = operand->Conditional()) {
      EvaluateConditional(*conditional);
    }
    const TypedValue* typed = operand->Typed();
    if (!operand->value) return false;
    const ByteStream* bytes = typed ? typed->Stream() : nullptr;
    if (!bytes) {
      DebugLogW(2, u"%s - Operand of a computed value is not a byte string.  The value is not written.",
                u"SBBuilder::CalculateComputedValue");
      return false;
    }
    // The longer side becomes the base, so a result never shrinks. Swapping the sides is harmless
    // because OR, AND and XOR give the same result in either order.
    const bool accumulatorIsBase = accumulator.Length() >= bytes->Length();
    const ByteStream& base = accumulatorIsBase ? accumulator : *bytes;
    const ByteStream& shorter = accumulatorIsBase ? *bytes : accumulator;
    const int32_t d = base.Length() - shorter.Length();
    // A copy is needed: base may be an operand's own stream, which must stay unchanged, or the
    // accumulator, which is replaced at the end of the round.
    ByteStream combined(base);
    // The first operand meets an empty accumulator and is taken as it is; combining it with
    // padding could damage it, as AND with a pad of 00 would clear it. Example of a later round:
    // 01 02 03 XOR FF with pad 00 gives 01 02 FC in prefix mode, where the short side is padded in
    // front, and FE 02 03 in suffix mode, where it is padded behind.
    if (shorter.Length() > 0 && (value.mode == kModePrefix || value.mode == kModeSuffix)) {
      uint8_t* target = combined.Data();
      const uint8_t* other = shorter.Data();
      for (int32_t i = 0; i < base.Length(); ++i) {
        uint8_t with;
        if (value.mode == kModePrefix)
          with = i < d ? value.pad : other[i - d];
        else
          with = i < shorter.Length() ? other[i] : value.pad;
        target[i] = Combine(value.operation, target[i], with);
      }
    }
    accumulator = std::move(combined);
  }
  accumulator.Seek(0, 0);
  value.SetStream(std::move(accumulator));
  return true;
}

bool SBBuilder::EncodeElement(ServiceBookElement& element, FormattedStream& stream) {
  switch (element.source) {
    case kSourceList:
      return EncodeListElement(element, stream);
    case kSourceComputed: {
      ComputedValue* computed = element.Computed();
      // A failed calculation counts as a value without data, not as a field that cannot be
      // written, so the book goes on even if the field is required.
      if (!computed || !CalculateComputedValue(*computed)) return true;  // writes nothing
      return EncodeSingleElement(element, stream);
    }
    case kSourceConditional:
      // Has to precede the call below, which reads the value copied from the chosen result.
      if (ConditionalValue* conditional = element.Conditional()) EvaluateConditional(*conditional);
      return EncodeSingleElement(element, stream);
    default:
      return EncodeSingleElement(element, stream);
  }
}

bool SBBuilder::WriteValue(const ServiceBookElement& element, const TypedValue& value, FormattedStream& stream) {
  if (!value.HasData()) return true;  // nothing to write
  // Only the low byte of the tag is written, so a tag of 0x108 goes out as 08.
  const uint8_t tag = static_cast<uint8_t>(element.tag & 0xFF);
  const int32_t length = ValueLength(value);
  if (element.encoding == kEncodingLte) {
    // Checked before anything is written, so a refused field leaves no stray length or tag in the
    // stream.
    if (length > kMaxLteLength) {
      DebugLogW(2, u"%s - Value of %d bytes for tag [%d] does not fit a 16-bit length.  The field is not written.",
                u"SBBuilder::EncodeSingleElement", length, static_cast<int32_t>(element.tag));
      return false;
    }
    // The "lte" order is length, tag, value: the text "abc" with tag 08 writes a 16-bit 3, then
    // 08, then the three characters.
    stream.WriteUInt16(static_cast<uint16_t>(length));
    stream.WriteByte(tag);
  }
  // The tagged writers emit the tag and length themselves. Other encodings write the bare value,
  // since "lte" has its header already and raw has none.
  const bool tle = element.encoding == kEncodingTle;
  switch (value.type) {
    case kHexType: {
      const ByteStream& bytes = *value.Stream();
      return tle ? stream.WriteTaggedBytes(tag, bytes.Data(), bytes.Length())
                 : stream.WriteBytes(bytes.Data(), bytes.Length());
    }
    case kStringType: {
      const std::string& text = *value.Text();
      return tle ? stream.WriteTaggedText(tag, text) : stream.WriteBytes(text.data(), length);
    }
    case kIntegerType:
      return tle ? stream.WriteTaggedUInt32(tag, static_cast<uint32_t>(*value.Integer()))
                 : stream.WriteUInt32(static_cast<uint32_t>(*value.Integer()));
    default:
      return tle ? stream.WriteTaggedByte(tag, *value.Boolean()) : stream.WriteByte(*value.Boolean());
  }
}

bool SBBuilder::EncodeSingleElement(ServiceBookElement& element, FormattedStream& stream) {
  const TypedValue* value = element.Typed();
  return !value || WriteValue(element, *value, stream);
}

bool SBBuilder::EncodeListElement(ServiceBookElement& element, FormattedStream& stream) {
  ListValue* list = element.List();
  if (!list) return true;
  // Children go into a separate stream because the length of the whole list must be known before
  // its own header is written.
  ByteStream inner;
  inner.SetLength(0);
  FormattedStream writer(inner);
  // A prefix of 0 means that no prefix byte is written at all, not a zero byte.
  if (list->prefix != 0) writer.WriteByte(static_cast<uint8_t>(list->prefix & 0xFF));
  for (std::unique_ptr<ServiceBookElement>& child : list->elements)
    if (!EncodeElement(*child, writer) && child->required) throw UnavailableElementException();
  if (list->terminate) writer.WriteByte(0);
  // Wrapping the finished bytes as a hex value sends the list through WriteValue with its own tag
  // and encoding, so the "lte" limit applies to the list as a whole, including prefix and
  // terminator.
  TypedValue bytes(kHexType);
  bytes.SetStream(std::move(inner));
  return WriteValue(element, bytes, stream);
}

}  // namespace XMLServiceBook
