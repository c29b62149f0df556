// The base engine, its results store and the management engine.

#include <utility>

#include "logging/debuglog/DebugLog.h"
#include "servicebooks/xml/QueryEngines.h"

namespace XMLServiceBook {

// Answers typed lookups of named values for service book generation, first within one engine and
// then across several. The single-engine half reads its results map and hands out a stored
// TypedValue in the form the caller asked for. The management half owns its engines and keeps an
// index from value name to engine; queuing and reading both go through that index, so a name
// cannot be reached until the index holds it. Requests are queued first, run together by
// ExecuteQueuedRequests, and read back afterwards.
void QueryEngineInterface::SetupValue(const Node&, const std::string&, const std::string&,
                                      std::unique_ptr<TemplateVersion>, std::unique_ptr<TemplateVersion>) {}

// An empty store is logged because it means no results arrived at all, while a name missing from a
// filled store quietly gives null. The pointer refers to an object held by results_, so it must
// not outlive that entry.
const TypedValue* QueryEngineInterfaceImpl::Result(const std::string& name, const char16_t* form) {
  if (results_.empty()) {
    const std::string engine = GetName();
    DebugLogW(1, u"%S GetValue(%s) called with no available results.  Service book creation will fail.",
              engine.c_str(), form);
    return nullptr;
  }
  auto found = results_.find(name);
  return found == results_.end() ? nullptr : found->second.get();
}

bool QueryEngineInterfaceImpl::GetValue(const std::string& name, uint8_t* out) {
  const TypedValue* result = Result(name, u"bool");
  // The declared type is checked here as well, which the integer and text forms do not do. On
  // false, out is left untouched.
  if (!result || result->type != kBooleanType || !result->Boolean()) return false;
  *out = *result->Boolean();
  return true;
}

bool QueryEngineInterfaceImpl::GetValue(const std::string& name, int32_t* out) {
  const TypedValue* result = Result(name, u"int");
  if (!result || !result->Integer()) return false;
  *out = *result->Integer();
  return true;
}

bool QueryEngineInterfaceImpl::GetValue(const std::string& name, std::string* out) {
  const TypedValue* result = Result(name, u"string");
  if (!result || !result->Text()) return false;
  *out = *result->Text();
  return true;
}

bool QueryEngineInterfaceImpl::GetValue(const std::string& name, ByteStream* out) {
  const TypedValue* result = Result(name, u"stream");
  if (!result) return false;
  if (const ByteStream* stream = result->Stream()) {
    *out = *stream;
    // Rewinds the copy so that the caller reads from the start, whatever position the stored
    // stream was left at.
    out->Seek(0, 0);
    return true;
  }
  if (const int32_t* integer = result->Integer()) {
    // Big-endian without leading zero bytes, at least one byte.
    const uint32_t value = static_cast<uint32_t>(*integer);
    // For 0x00012345 the top byte is zero, first drops to 2, and 01 23 45 is written. For 0 the
    // loop stops at first = 0 and a single 00 is written; -1 gives FF FF FF FF.
    int first = 3;
    while (first > 0 && ((value >> (8 * first)) & 0xFF) == 0) --first;
    ByteStream bytes;
    for (int i = first; i >= 0; --i) bytes.WriteByte(static_cast<uint8_t>(value >> (8 * i)));
    bytes.Seek(0, 0);
    *out = std::move(bytes);
    return true;
  }
  return false;
}

QueryMgmtEngine::~QueryMgmtEngine() = default;

bool QueryMgmtEngine::AddEngine(std::unique_ptr<QueryEngineInterface> engine) {
  if (!engine) return true;
  const std::string name = engine->GetName();
  for (std::unique_ptr<QueryEngineInterface>& slot : engines_) {
    if (!slot || slot->GetName() != name) continue;
    // The index holds raw pointers, so entries of the old engine are moved to the new one before
    // the assignment below destroys the old one and leaves them dangling.
    for (auto& entry : index_)
      if (entry.second == slot.get()) entry.second = engine.get();
    slot = std::move(engine);  // the old engine goes here
    return true;
  }
  engines_.push_back(std::move(engine));
  return true;
}

void QueryMgmtEngine::RebuildValueIndex() {
  index_.clear();
  for (const std::unique_ptr<QueryEngineInterface>& engine : engines_) {
    if (!engine) continue;
    // An entry already present is not replaced, so when two engines offer the same name, the one
    // earlier in engines_ answers for it.
    for (const std::string& name : engine->GetValueNames()) index_.emplace(name, engine.get());
  }
}

QueryEngineInterface* QueryMgmtEngine::EngineFor(const std::string& name) {
  auto found = index_.find(name);
  return found == index_.end() ? nullptr : found->second;
}

bool QueryMgmtEngine::QueueRequest(const std::string& name, const TemplateVersion& version) {
  QueryEngineInterface* engine = EngineFor(name);
  return engine && engine->QueueRequest(name, version);
}

int32_t QueryMgmtEngine::ExecuteQueuedRequests(int32_t userId, int32_t passOn) {
  int32_t sum = 0;
  for (const std::unique_ptr<QueryEngineInterface>& engine : engines_) {
    if (!engine) continue;
    const int32_t result = engine->ExecuteQueuedRequests(userId, passOn);
    // A failing engine is logged and left out of the sum, and the remaining engines still run:
    // results of 2, -1 and 3 return 5.
    if (result < 0) {
      const std::string name = engine->GetName();
      DebugLogW(2,
                u"%s - Error during execution of requests to query engine [%S].  Results needed for service book "
                u"generation may not be available.",
                u"QueryMgmtEngine::ExecuteQueuedRequests", name.c_str());
      continue;
    }
    sum += result;
  }
  return sum;
}

bool QueryMgmtEngine::GetValue(const std::string& name, ByteStream* out) {
  QueryEngineInterface* engine = EngineFor(name);
  return engine && engine->GetValue(name, out);
}

bool QueryMgmtEngine::GetValue(const std::string& name, int32_t* out) {
  QueryEngineInterface* engine = EngineFor(name);
  return engine && engine->GetValue(name, out);
}

bool QueryMgmtEngine::GetValue(const std::string& name, std::string* out) {
  QueryEngineInterface* engine = EngineFor(name);
  return engine && engine->GetValue(name, out);
}

bool QueryMgmtEngine::GetValue(const std::string& name, uint8_t* out) {
  QueryEngineInterface* engine = EngineFor(name);
  return engine && engine->GetValue(name, out);
}

std::vector<std::string> QueryMgmtEngine::GetValueNames() {
  std::vector<std::string> names;
  names.reserve(index_.size());
  for (const auto& entry : index_) names.push_back(entry.first);
  return names;
}

}  // namespace XMLServiceBook
