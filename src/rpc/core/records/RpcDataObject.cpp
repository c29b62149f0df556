/*
 * Maps the fields of a record to packet tags through two tables, text and number, that hold each
 * member's name and a pointer to its field. Derived records fill the tables with AddStringMember
 * and AddIntMember; reading, writing and copying then walk them, so a field that was not added
 * takes no part. The params and results variants differ only in the tag prefix.
 */
#include "rpc/core/records/RpcDataObject.h"

#include "platform/core/Wipe.h"

namespace CTRPC {

RpcDataObject::RpcDataObject(const char* objectName) : name_(objectName ? objectName : "obj") { name_ += ':'; }

RpcDataObject::~RpcDataObject() = default;

// Keeps the pointer, not the value: the field must live as long as the record. Adding a name again
// replaces its field.
void RpcDataObject::AddStringMember(const char* member, std::u16string* field) { strings_[member] = field; }

void RpcDataObject::AddIntMember(const char* member, int32_t* field) { ints_[member] = field; }

// With the name "obj" and element "3" this gives the prefix followed by "obj:3:", and without an
// element "obj:"; the member name comes next.
std::string RpcDataObject::TagStart(std::string_view prefix, const char* elementPrefix) const {
  std::string tag;
  tag.append(prefix).append(name_);
  if (elementPrefix) tag.append(elementPrefix).push_back(':');
  return tag;
}

int RpcDataObject::Read(const RpcPacket& packet, std::string_view prefix, const char* elementPrefix) {
  std::string tag = TagStart(prefix, elementPrefix);
  const size_t start = tag.size();
  int found = 0;
  for (auto& [member, field] : strings_) {
    tag.resize(start);
    tag += member;
    // A member without a tag keeps its old text and is not counted; a count of 0 makes
    // RpcDataArray discard the element.
    if (const std::u16string* value = packet.tags().findString(tag)) {
      platform::WipeString(*field);  // the old text may be a password
      *field = *value;
      ++found;
    }
  }
  for (auto& [member, field] : ints_) {
    tag.resize(start);
    tag += member;
    if (packet.tags().getInt(tag, field)) ++found;
  }
  return found;
}

void RpcDataObject::Write(RpcPacket& packet, std::string_view prefix, const char* elementPrefix) const {
  std::string tag = TagStart(prefix, elementPrefix);
  const size_t start = tag.size();
  for (const auto& [member, field] : strings_) {
    tag.resize(start);
    tag += member;
    packet.tags().setString(tag, *field);
  }
  for (const auto& [member, field] : ints_) {
    tag.resize(start);
    tag += member;
    packet.tags().setInt(tag, *field);
  }
}

int RpcDataObject::ReadParams(const RpcPacket& packet, const char* elementPrefix) {
  return Read(packet, RpcPacket::kParam, elementPrefix);
}

int RpcDataObject::ReadResults(const RpcPacket& packet, const char* elementPrefix) {
  return Read(packet, RpcPacket::kResult, elementPrefix);
}

void RpcDataObject::WriteParams(RpcPacket& packet, const char* elementPrefix) const {
  Write(packet, RpcPacket::kParam, elementPrefix);
}

void RpcDataObject::WriteResults(RpcPacket& packet, const char* elementPrefix) const {
  Write(packet, RpcPacket::kResult, elementPrefix);
}

// Copies values through the pointers and leaves the tables alone, since each record's point into
// its own fields. Members are matched by name and kind; those the other lacks stay unchanged. The
// object name is taken over too, so later tags use it.
void RpcDataObject::CopyFrom(const RpcDataObject& other) {
  if (&other == this) return;
  name_ = other.name_;
  for (auto& [member, field] : strings_) {
    auto found = other.strings_.find(member);
    if (found != other.strings_.end()) *field = *found->second;
  }
  for (auto& [member, field] : ints_) {
    auto found = other.ints_.find(member);
    if (found != other.ints_.end()) *field = *found->second;
  }
}

}  // namespace CTRPC
