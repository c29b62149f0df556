// The mail-server query engine: values from the server's capabilities
// document or from the user's mail store, and the templates of the
// mail-server configuration.

#include <cstring>
#include <new>
#include <vector>

#include "foundation/text/Strtoul32.h"
#include "logging/debuglog/DebugLog.h"
#include "platform/msxml/MsXml.h"
#include "postwick/PostwickAbi.h"
#include "servicebooks/xml/QueryEngines.h"
#include "servicebooks/xml/ServiceBookText.h"

namespace XMLServiceBook {

namespace {

// Answers queued value requests from the capabilities XML or the mail store, depending on the kind
// fixed at construction. SetupValue collects where a named value is found and for which versions,
// and QueueRequest notes the names wanted. ExecuteQueuedRequests then picks the fitting request
// for each name, fetches its text and has StoreResult turn it into a typed result for GetValue.
// The calls must come in that order, since queueing empties the results and executing empties the
// queue. The template getters read straight from the configuration and share none of this state.
constexpr char16_t kExecuteTag[] = u"MSQueryEngine::ExecuteQueuedRequests";

bool IsNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }

// An XML name of the plain form: a letter or "_", then letters, digits,
// ".", "-" and "_". Template texts go into an XPath only in this form.
bool IsXmlName(const std::string& text) {
  // The first character has the stricter rule: "a9" passes, while "9a", "-a" and the empty text
  // are refused.
  if (text.empty() || !IsNameStart(text[0])) return false;
  for (char c : text)
    if (!IsNameStart(c) && !(c >= '0' && c <= '9') && c != '.' && c != '-') return false;
  return true;
}

// Null stands for a missing connector as well as for a failed call, so callers need only one test.
PostwickConfiguration* ConfigurationOf(PostwickConnector* connector) {
  PostwickConfiguration* configuration = nullptr;
  if (!connector || connector->GetConfiguration(&configuration) != 0) return nullptr;
  return configuration;
}

}  // namespace

// Any kind other than kMessageStore becomes kServerCapabilities, so the later tests need to look
// for kMessageStore only.
MSQueryEngine::MSQueryEngine(PostwickConnector* connector, int kind)
    : connector_(connector), kind_(kind == kMessageStore ? kMessageStore : kServerCapabilities) {}

// These names are also the element names QueryFactory::SetupLookupType searches for in the data
// template. Changing one cuts the engine off from its lookup entries.
std::string MSQueryEngine::GetName() { return kind_ == kMessageStore ? "msgstore" : "server_cap"; }

void MSQueryEngine::SetupValue(const Node& lookup, const std::string& name, const std::string& typeKeyword,
                               std::unique_ptr<TemplateVersion> start, std::unique_ptr<TemplateVersion> end) {
  std::string service, element;
  // "service" and "name" fill the same field, and the last one present wins. The mail store uses
  // that field alone as its key; the capabilities search needs "element" as well.
  for (const Node& child : Dom::ChildNodes(lookup)) {
    const std::string childName = Dom::Name(child);
    if (childName == "service" || childName == "name")
      service = Dom::FirstChildValue(child);
    else if (childName == "element")
      element = Dom::FirstChildValue(child);
  }
  try {
    auto request = std::make_unique<Request>();
    request->name = name;
    request->type = ParseValueType(typeKeyword);
    request->service = service;
    request->element = element;
    request->start = std::move(start);
    request->end = std::move(end);
    // Requests of one name are appended in template order, which SelectRequest relies on when
    // several cover the same version.
    requests_[name].push_back(std::move(request));
  } catch (const std::bad_alloc&) {
    DebugLogW(2, u"Error during setup of value %S with MSQueryEngine.  Problems with sending of service books may occur",
              name.c_str());
  }
}

bool MSQueryEngine::QueueRequest(const std::string& name, const TemplateVersion& version) {
  // Results of the last pass are dropped even when the name is then refused or already queued, so
  // read all values before queueing again.
  results_.clear();
  // A name queued twice keeps the version of its first call.
  if (pending_.count(name)) return true;
  if (!requests_.count(name)) return false;
  pending_.emplace(name, version);
  return true;
}

std::vector<std::string> MSQueryEngine::GetValueNames() {
  std::vector<std::string> names;
  for (const auto& entry : requests_) names.push_back(entry.first);
  return names;
}

// The range includes its start and excludes its end: with start 4 and end 6, versions 4 and 5
// match and 6 does not. A missing bound is open. The loop runs on after a match, so the last
// fitting request wins.
const MSQueryEngine::Request* MSQueryEngine::SelectRequest(const std::string& name,
                                                           const TemplateVersion& version) const {
  auto found = requests_.find(name);
  if (found == requests_.end()) return nullptr;
  const Request* chosen = nullptr;
  for (const std::unique_ptr<Request>& request : found->second) {
    if (request->start && !(*request->start <= version)) continue;
    if (request->end && !(version < *request->end)) continue;
    chosen = request.get();
  }
  return chosen;
}

void MSQueryEngine::StoreResult(const std::string& name, uint32_t type, const std::string& text) {
  auto result = std::make_unique<TypedValue>(type);
  switch (type) {
    case kHexType:
      // A failed conversion leaves the value without a stream, but the entry is still stored and
      // counted.
      if (std::unique_ptr<ByteStream> stream = ConvertHexStringToStream(text.c_str()))
        result->SetStream(std::move(*stream));
      break;
    case kStringType:
      result->SetText(text);
      break;
    case kIntegerType:
    case kBooleanType: {
      // Only the leading digits count ("true" reads 0).
      const char* digits = text.c_str();
      // The test on the first character sends empty text and a leading sign or blank to 0, so "-5"
      // reads 0 while "12ab" reads 12.
      const uint32_t number = (*digits >= '0' && *digits <= '9') ? Strtoul32(digits, nullptr, 10) : 0;
      if (type == kIntegerType)
        result->SetInteger(static_cast<int32_t>(number));
      else
        result->SetBoolean(static_cast<uint8_t>(number));
      break;
    }
    case kNoValueType:
      DebugLogW(2,
                u"DBQueryEngine::ExecuteQueuedRequests -- Value to be included in query is of unknown type.  "
                u"Skipping value %S",
                name.c_str());
      break;
    default:
      DebugLogW(2,
                u"DBQueryEngine::ExecuteQueuedRequest -- New/unsupported value type for database query.  Support "
                u"needs to be added");
      break;
  }
  results_[name] = std::move(result);
}

int32_t MSQueryEngine::ExecuteQueuedRequests(int32_t, int32_t) {
  const int32_t result = kind_ == kMessageStore ? ExecuteMessageStore() : ExecuteCapabilities();
  // The queue is emptied after a failed pass too, so a retry has to queue its names again.
  pending_.clear();
  return result;
}

int32_t MSQueryEngine::ExecuteCapabilities() {
  PostwickConfiguration* configuration = ConfigurationOf(connector_);
  const char* capabilities = configuration ? configuration->GetCapabilities() : nullptr;
  // A missing configuration, empty capabilities or unparsable XML fails the whole pass with -1;
  // later problems cost single values only.
  if (!capabilities || !*capabilities) return -1;
  qorXML::qi_ptr<qorXML::xmlDocument> document = qorXML::createDocument(win::CLSID_DOMDocument30);
  if (!document || document->loadXML(qorXML::QORString(capabilities)) != qorXML::xmlSuccess) return -1;
  const Node root(document.get());
  for (const auto& entry : pending_) {
    const std::string& name = entry.first;
    const Request* request = SelectRequest(name, entry.second);
    if (!request) {
      DebugLogW(3, u"%s - No request for value %S covers the server version %S.  The value is skipped.", kExecuteTag,
                name.c_str(), entry.second.Text().c_str());
      continue;
    }
    // Both texts are pasted into the XPath, so a quote or bracket in them would change the
    // expression. The fixed parts of the path take 28 characters, which the allowance of 32
    // covers: texts of 992 characters together still pass and give a path of 1020.
    if (!IsXmlName(request->service) || !IsXmlName(request->element) ||
        request->service.size() + request->element.size() + 32 > kMaxPathLength) {
      DebugLogW(2, u"%s - Service [%S] or element [%S] of value %S is not a plain XML name.  The value is skipped.",
                kExecuteTag, request->service.c_str(), request->element.c_str(), name.c_str());
      continue;
    }
    // Service "mail" and element "size" give //capabilities[@service="mail"]/size.
    const std::string path = "//capabilities[@service=\"" + request->service + "\"]/" + request->element;
    Node node;
    try {
      node = Dom::SelectSingle(root, path);
    } catch (const platform::ComError& error) {
      DebugLogW(2, u"%s - Capabilities of value %S could not be searched [HR = %X, CODE = %d, DESCRIPTION = %s]",
                kExecuteTag, name.c_str(), error.Error(), error.Code(), error.Description());
      continue;
    }
    // A value the server does not list is no error: it gets no result and no log line.
    if (!node) continue;
    std::string text;
    if (!Dom::Attribute(node, "value", &text)) {
      // One bad node costs only its own value.
      DebugLogW(2, u"%s - Capabilities node of value %S has no 'value' attribute.  The value is skipped.",
                kExecuteTag, name.c_str());
      continue;
    }
    StoreResult(name, request->type, text);
  }
  return static_cast<int32_t>(results_.size());
}

int32_t MSQueryEngine::ExecuteMessageStore() {
  PostwickConfiguration* configuration = ConfigurationOf(connector_);
  if (!configuration) return -1;
  for (const auto& entry : pending_) {
    const std::string& name = entry.first;
    const Request* request = SelectRequest(name, entry.second);
    if (!request) {
      DebugLogW(3, u"%s - No request for value %S covers the server version %S.  The value is skipped.", kExecuteTag,
                name.c_str(), entry.second.Text().c_str());
      continue;
    }
    const uint32_t size = configuration->GetMailStoreValueSize(request->service.c_str());
    if (size == 0) continue;
    std::vector<char> buffer;
    try {
      // The extra zero byte ends the text even when the store fills all of the given size.
      // Widening to size_t before adding 1 keeps the sum from wrapping in 32 bits.
      buffer.assign(static_cast<size_t>(size) + 1, '\0');
    } catch (const std::bad_alloc&) {
      continue;
    }
    if (!configuration->GetMailStoreValue(request->service.c_str(), reinterpret_cast<uint8_t*>(buffer.data()), size))
      continue;
    // The text stops at the first zero byte, so anything the store wrote after it is dropped.
    StoreResult(name, request->type, std::string(buffer.data()));
  }
  return static_cast<int32_t>(results_.size());
}

// On false the caller's text is left untouched.
bool MSQueryEngine::GetDataTemplate(std::string* text) {
  PostwickConfiguration* configuration = ConfigurationOf(connector_);
  const char* data = configuration ? configuration->GetDataTemplate() : nullptr;
  if (!data || !*data) return false;
  *text = data;
  return true;
}

void MSQueryEngine::GetTemplates(TemplateList* list) {
  PostwickConfiguration* configuration = ConfigurationOf(connector_);
  if (!configuration || !list) return;
  TemplateList templates;
  const uint32_t count = configuration->GetTemplateCount();
  for (uint32_t i = 0; i < count; ++i) {
    const char* text = configuration->GetTemplate(i);
    // A null template becomes an empty string, so list positions keep matching the configuration's
    // indexes.
    templates.push_back(text ? text : "");
  }
  if (!templates.empty()) *list = std::move(templates);
}

void MSQueryEngine::GetTemplates(TemplateList* list, int32_t) { GetTemplates(list); }

void MSQueryEngine::GetTemplates(int32_t, TemplateList* list) { GetTemplates(list); }

}  // namespace XMLServiceBook
