#pragma once
// The small reference-counted value types the device layers exchange: a
// list of texts, one text, and a byte stream. Texts are kept in a wide and a
// narrow copy side by side (narrow: the calling thread's ANSI code page), so
// either form is read without converting.

#include <cstdint>

#include "foundation/managed/ManagedObject.h"

namespace managed_objects {

class IListString : public IManagedObject {
 public:
  virtual void AddWide(const char16_t* text) = 0;
  virtual void AddNarrow(const char* text) = 0;
  // Null when the index is not below the list's size.
  virtual const char* GetNarrow(uint32_t index) const = 0;
  virtual const char16_t* GetWide(uint32_t index) const = 0;
  virtual uint32_t Count() const = 0;
  // A to Z compared without regard to case.
  virtual bool ContainsWide(const char16_t* text) const = 0;
  virtual bool ContainsNarrow(const char* text) const = 0;
};

class IString : public IManagedObject {
 public:
  virtual void SetNarrow(const char* text) = 0;
  virtual void SetWide(const char16_t* text) = 0;
  virtual void AppendWide(const char16_t* text) = 0;
  virtual void AppendNarrow(const char* text) = 0;
  virtual void Clear() = 0;
  virtual const char* NarrowText() const = 0;
  virtual const char16_t* WideText() const = 0;
  // In UTF-16 units.
  virtual uint32_t Length() const = 0;
};

// A growable byte block with a position; wiped before it is freed.
class IBinaryStream : public IManagedObject {
 public:
  // Writes at the position, growing the block to exactly what is needed.
  virtual bool Write(const void* bytes, uint32_t count) = 0;
  // False, and nothing read, when fewer than count bytes are left.
  virtual bool Read(void* buffer, uint32_t count) = 0;
  virtual void Clear() = 0;
  virtual uint32_t Size() const = 0;
  virtual uint32_t Position() const = 0;
  // origin 0 start, 1 position, 2 end; the offset is added modulo 2^32.
  virtual bool Seek(uint32_t origin, uint32_t offset) = 0;
};

}  // namespace managed_objects

// Each returns true; the out parameter gets a new object with one reference.
bool CreateListString(managed_objects::IListString** list);
bool CreateString(managed_objects::IString** text);
bool CreateBinaryStream(managed_objects::IBinaryStream** stream);
