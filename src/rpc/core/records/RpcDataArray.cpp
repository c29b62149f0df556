/*
 * Turns a list of records into packet tags and back. Write stores the count and lets each element
 * write itself under its position. Read clears the list, has TaggedIndices find the positions that
 * carry usable tags, and creates and reads one element for each, so the work follows the tags
 * present and not the count claimed. RpcStrArray supplies text elements on top of this.
 */
#include "rpc/core/records/RpcDataArray.h"

#include <algorithm>
#include <new>
#include <string>

namespace CTRPC {

namespace {

// A canonical decimal index ("0", or digits without a leading zero) that
// ends at `end`; false otherwise.
bool ParseIndex(std::string_view text, uint32_t* index) {
  // Ten digits at most keep the sum far inside 64 bits, so the range check after the loop is
  // exact. "07" is refused because Read rebuilds the prefix with to_string and would look under
  // "7", another tag.
  if (text.empty() || text.size() > 10 || (text.size() > 1 && text[0] == '0')) return false;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  if (value > UINT32_MAX) return false;
  *index = static_cast<uint32_t>(value);
  return true;
}

// Adds the index of every tag of the map that starts with `start`, has an
// index below `count`, and names a member that `isMember` accepts.
template <class Map, class IsMember>
void CollectIndices(const Map& tags, const std::string& start, uint32_t count, IsMember isMember,
                    std::vector<uint32_t>* out) {
  // The map is ordered, so the tags sharing `start` lie together: the first one without it ends
  // the search.
  for (auto it = tags.lower_bound(start); it != tags.end(); ++it) {
    const std::string& tag = it->first;
    if (tag.compare(0, start.size(), start) != 0) break;
    const std::string_view rest = std::string_view(tag).substr(start.size());
    const size_t colon = rest.find(':');
    uint32_t index = 0;
    // A rest of "12:str" gives index 12 and member "str". When array and elements share a name,
    // the array's own count tag turns up here too; it has no index and is skipped.
    if (colon == std::string_view::npos || !ParseIndex(rest.substr(0, colon), &index) || index >= count) continue;
    if (isMember(rest.substr(colon + 1))) out->push_back(index);
  }
}

}  // namespace

RpcDataArray::RpcDataArray(const char* arrayName) : name_(arrayName ? arrayName : "array") { name_ += ':'; }

RpcDataArray::~RpcDataArray() = default;

void RpcDataArray::AddElement(RpcDataObject* element) {
  if (element) elements_.emplace_back(element);
}

// The array keeps ownership: the pointer is dead after Clear or the next read, which clears first.
RpcDataObject* RpcDataArray::Item(int32_t index) const {
  if (index < 0 || static_cast<size_t>(index) >= elements_.size()) return nullptr;
  return elements_[static_cast<size_t>(index)].get();
}

void RpcDataArray::Clear() { elements_.clear(); }

std::vector<uint32_t> RpcDataArray::TaggedIndices(const RpcPacket& packet, std::string_view prefix, int32_t count) {
  std::vector<uint32_t> indices;
  if (count <= 0) return indices;
  // A spare element, made only to learn the object name and which members exist as text or as
  // number; it is never added to the list.
  std::unique_ptr<RpcDataObject> probe(CreateElement());
  if (!probe) return indices;
  std::string start(prefix);
  start += probe->ObjectName();
  const uint32_t limit = static_cast<uint32_t>(count);
  CollectIndices(packet.tags().strings(), start, limit,
                 [&](std::string_view member) { return probe->HasStringMember(member); }, &indices);
  CollectIndices(packet.tags().ints(), start, limit,
                 [&](std::string_view member) { return probe->HasIntMember(member); }, &indices);
  // Tags sort as text and an element appears once per member: "10:str", "2:str" and an int member
  // of 2 give 10, 2, 2, which become 2, 10.
  std::sort(indices.begin(), indices.end());
  indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
  return indices;
}

int RpcDataArray::Read(const RpcPacket& packet, std::string_view prefix) {
  Clear();
  std::string countTag(prefix);
  countTag += name_;
  countTag += "count";
  int32_t count = 0;
  packet.tags().getInt(countTag, &count);
  for (uint32_t index : TaggedIndices(packet, prefix, count)) {
    std::unique_ptr<RpcDataObject> element(CreateElement());
    if (!element) continue;
    const std::string elementPrefix = std::to_string(index);
    const int found = prefix == RpcPacket::kParam ? element->ReadParams(packet, elementPrefix.c_str())
                                                  : element->ReadResults(packet, elementPrefix.c_str());
    // Elements that found nothing are left out and the list closes up: with count 6 and tags only
    // for 0 and 5, the element read from 5 becomes Item(1) and Count is 2.
    if (found > 0) elements_.push_back(std::move(element));
  }
  return Count();
}

void RpcDataArray::Write(RpcPacket& packet, std::string_view prefix, bool params) const {
  std::string countTag(prefix);
  countTag += name_;
  countTag += "count";
  // Tags of a longer list written to the same packet earlier are not removed, but their indices
  // are no longer below this count, so a read passes over them.
  packet.tags().setInt(countTag, Count());
  for (size_t i = 0; i < elements_.size(); ++i) {
    const std::string elementPrefix = std::to_string(i);
    if (params) elements_[i]->WriteParams(packet, elementPrefix.c_str());
    else elements_[i]->WriteResults(packet, elementPrefix.c_str());
  }
}

int RpcDataArray::ReadParams(const RpcPacket& packet) { return Read(packet, RpcPacket::kParam); }
int RpcDataArray::ReadResults(const RpcPacket& packet) { return Read(packet, RpcPacket::kResult); }
void RpcDataArray::WriteParams(RpcPacket& packet) const { Write(packet, RpcPacket::kParam, true); }
void RpcDataArray::WriteResults(RpcPacket& packet) const { Write(packet, RpcPacket::kResult, false); }

RpcDataObject* RpcStrArray::CreateElement() { return new (std::nothrow) RpcStrObject(elementName_.c_str()); }

void RpcStrArray::AddString(const char16_t* text) {
  auto* element = new (std::nothrow) RpcStrObject(elementName_.c_str());
  if (!element) return;
  element->str = text ? text : u"";
  AddElement(element);
}

const char16_t* RpcStrArray::GetString(int32_t index) const {
  // The cast relies on the elements being RpcStrObject, as CreateElement and AddString make them;
  // one handed to AddElement directly must be that too.
  auto* element = static_cast<RpcStrObject*>(Item(index));
  return element ? element->str.c_str() : nullptr;
}

}  // namespace CTRPC
