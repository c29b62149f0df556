#pragma once
// An ordered list of records mapped onto packet tags: the count travels as
// "<P><array>:count" and element i as a record with the element prefix i
// under the elements' own object name.
//
// A read looks only at the indices that some tag carries (a canonical
// decimal index below the count, followed by ":" and a member of the
// element of the tag's kind), in ascending order. That is the plain loop
// from 0 to count - 1 without its cost: an element without tags would be
// discarded there anyway, and a count of 2^31 - 1 sent with three elements
// costs three reads.

#include <cstdint>
#include <memory>
#include <vector>

#include "rpc/core/records/RpcDataObject.h"

namespace CTRPC {

class RpcDataArray {
 public:
  // "array" when no name is given.
  explicit RpcDataArray(const char* arrayName);
  virtual ~RpcDataArray();
  RpcDataArray(const RpcDataArray&) = delete;
  RpcDataArray& operator=(const RpcDataArray&) = delete;

  // A new, empty element of the array's type, or null.
  virtual RpcDataObject* CreateElement() = 0;

  // Takes ownership; null is ignored.
  void AddElement(RpcDataObject* element);
  int32_t Count() const { return static_cast<int32_t>(elements_.size()); }
  // Null past the end (and for negative indices).
  RpcDataObject* Item(int32_t index) const;
  void Clear();

  // Empty the array, then read it; return the number of elements held.
  int ReadParams(const RpcPacket& packet);
  int ReadResults(const RpcPacket& packet);
  void WriteParams(RpcPacket& packet) const;
  void WriteResults(RpcPacket& packet) const;

  // The indices a read would try, ascending (exposed for tests).
  std::vector<uint32_t> TaggedIndices(const RpcPacket& packet, std::string_view prefix, int32_t count);

 private:
  int Read(const RpcPacket& packet, std::string_view prefix);
  void Write(RpcPacket& packet, std::string_view prefix, bool params) const;

  std::string name_;
  std::vector<std::unique_ptr<RpcDataObject>> elements_;
};

// A record with one string member "str".
class RpcStrObject : public RpcDataObject {
 public:
  explicit RpcStrObject(const char* objectName) : RpcDataObject(objectName) { AddStringMember("str", &str); }
  std::u16string str;
};

// A list of texts; the name is both the array's and its elements' object
// name ("array" and "obj" without one).
class RpcStrArray : public RpcDataArray {
 public:
  explicit RpcStrArray(const char* name) : RpcDataArray(name), elementName_(name ? name : "obj") {}
  RpcDataObject* CreateElement() override;
  // Appends a text (null as empty).
  void AddString(const char16_t* text);
  // The text at the index, or null past the end.
  const char16_t* GetString(int32_t index) const;

 private:
  std::string elementName_;
};

}  // namespace CTRPC
