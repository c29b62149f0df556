#pragma once
// A record with named string and integer fields mapped onto the tags of an
// RPC packet: member m of a record named o travels as
// "<param:|result:>o:[prefix:]m". The fields belong to the record that owns
// this object; the object only refers to them, so it is never copied.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "rpc/core/engine/RpcPacket.h"

namespace CTRPC {

class RpcDataObject {
 public:
  // "obj" when no name is given.
  explicit RpcDataObject(const char* objectName);
  virtual ~RpcDataObject();
  RpcDataObject(const RpcDataObject&) = delete;
  RpcDataObject& operator=(const RpcDataObject&) = delete;

  // Registering a name again makes it refer to the new field.
  void AddStringMember(const char* member, std::u16string* field);
  void AddIntMember(const char* member, int32_t* field);

  // Reads every present tag into its field (strings first, then integers,
  // in member-name order); a missing tag leaves the field as it was.
  // Returns the number of members found.
  int ReadParams(const RpcPacket& packet, const char* elementPrefix);
  int ReadResults(const RpcPacket& packet, const char* elementPrefix);
  void WriteParams(RpcPacket& packet, const char* elementPrefix) const;
  void WriteResults(RpcPacket& packet, const char* elementPrefix) const;

  // Takes the other record's object name and the values of the members
  // both have.
  void CopyFrom(const RpcDataObject& other);

  // The object name with ":" appended.
  const std::string& ObjectName() const { return name_; }
  bool HasStringMember(std::string_view member) const { return strings_.find(member) != strings_.end(); }
  bool HasIntMember(std::string_view member) const { return ints_.find(member) != ints_.end(); }

 private:
  int Read(const RpcPacket& packet, std::string_view prefix, const char* elementPrefix);
  void Write(RpcPacket& packet, std::string_view prefix, const char* elementPrefix) const;
  std::string TagStart(std::string_view prefix, const char* elementPrefix) const;

  std::string name_;
  std::map<std::string, std::u16string*, std::less<>> strings_;
  std::map<std::string, int32_t*, std::less<>> ints_;
};

}  // namespace CTRPC
