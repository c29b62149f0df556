#pragma once
// One RPC message: a tagged packet with the reserved tags "type" (1 call,
// 2 response, 3 interface query), "id" (the calling thread), "status" and
// "method", and values tagged "param:<name>" in calls and "result:<name>"
// in responses.

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/streams/StringTagPacket.h"
#include "platform/core/WideTextLength.h"

namespace CTRPC {

enum RpcPacketType : int32_t { kRpcCall = 1, kRpcResponse = 2, kRpcInterfaceQuery = 3 };

class RpcPacket {
 public:
  RpcPacket() = default;
  explicit RpcPacket(stringtagpacket tags) : tags_(std::move(tags)) {}

  // Missing integers read as 0, a missing method as empty text.
  int32_t GetType() const { return IntOr0("type"); }
  void SetType(int32_t value) { tags_.setInt("type", value); }
  int32_t GetId() const { return IntOr0("id"); }
  void SetId(int32_t value) { tags_.setInt("id", value); }
  int32_t GetStatus() const { return IntOr0("status"); }
  void SetStatus(int32_t value) { tags_.setInt("status", value); }
  bool HasMethod() const { return tags_.findString("method") != nullptr; }
  std::u16string GetMethod() const;
  void SetMethod(std::u16string_view method) { tags_.setString("method", method); }

  // The value accessors put "param:" or "result:" before the name; the
  // getters answer false (out untouched) when the tag is missing; a null
  // text is written as empty.
  bool GetParamInt(std::string_view name, int32_t* out) const { return tags_.getInt(Tag(kParam, name), out); }
  void SetParamInt(std::string_view name, int32_t value) { tags_.setInt(Tag(kParam, name), value); }
  bool GetParamString(std::string_view name, std::u16string* out) const {
    return tags_.getString(Tag(kParam, name), out);
  }
  // The stored value, or null; valid until the packet changes. A large
  // parameter is read where it lies.
  const std::u16string* FindParamString(std::string_view name) const { return tags_.findString(Tag(kParam, name)); }
  void SetParamString(std::string_view name, const char16_t* value) {
    tags_.setString(Tag(kParam, name), Text(value));
  }
  bool GetResultInt(std::string_view name, int32_t* out) const { return tags_.getInt(Tag(kResult, name), out); }
  void SetResultInt(std::string_view name, int32_t value) { tags_.setInt(Tag(kResult, name), value); }
  bool GetResultString(std::string_view name, std::u16string* out) const {
    return tags_.getString(Tag(kResult, name), out);
  }
  const std::u16string* FindResultString(std::string_view name) const { return tags_.findString(Tag(kResult, name)); }
  void SetResultString(std::string_view name, const char16_t* value) {
    tags_.setString(Tag(kResult, name), Text(value));
  }

  stringtagpacket& tags() { return tags_; }
  const stringtagpacket& tags() const { return tags_; }

  static constexpr std::string_view kParam = "param:";
  static constexpr std::string_view kResult = "result:";

 private:
  // A prefixed tag name, on the stack for the usual lengths: a lookup
  // needs no allocation.
  class Tag {
   public:
    Tag(std::string_view prefix, std::string_view name) {
      const size_t size = prefix.size() + name.size();
      if (size <= sizeof local_) {
        prefix.copy(local_, prefix.size());
        name.copy(local_ + prefix.size(), name.size());
        view_ = std::string_view(local_, size);
      } else {
        long_.reserve(size);
        long_.append(prefix).append(name);
        view_ = long_;
      }
    }
    Tag(const Tag&) = delete;
    Tag& operator=(const Tag&) = delete;
    operator std::string_view() const { return view_; }

   private:
    char local_[64];
    std::string long_;
    std::string_view view_;
  };
  // A value can be most of a megabyte: measured a block at a time.
  static std::u16string_view Text(const char16_t* value) {
    return value ? std::u16string_view(value, platform::WideTextLength(value)) : std::u16string_view();
  }
  int32_t IntOr0(const char* name) const {
    int32_t value = 0;
    tags_.getInt(name, &value);
    return value;
  }

  stringtagpacket tags_;
};

// A call's parameters and a call's results: packets by another name, so
// one parsed packet serves as the params of Peek and Invoke unchanged.
using RpcParams = RpcPacket;
using RpcResults = RpcPacket;

}  // namespace CTRPC
