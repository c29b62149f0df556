#pragma once
// The import, export or failure table of a factory image set: name and
// address pairs read from a text of tokens separated by single spaces,
// carriage returns or line feeds (CR LF counting as one), each value eight
// hexadecimal digits at most.

#include <cstdint>
#include <string>
#include <vector>

namespace QOR_CFP {

class Notifier;

class ApiTable {
 public:
  enum Kind : int { Import = 0, Export = 1, Failure = 2 };
  struct Entry {
    std::string name;  // at most 79 characters
    uint32_t value;
  };

  explicit ApiTable(int kind) : kind_(kind) {}
  // 0 once an entry was read; 16 for an empty text, a non-printable
  // character or a value without a hexadecimal digit (entries read so far
  // stay).
  int Parse(const char* text, uint32_t length);
  int LoadFile(const char* fileName);
  const Entry* Find(const char* name) const;
  const std::vector<Entry>& GetEntries() const { return entries_; }
  const char* GetKindName() const;
  void Print(Notifier* notifier, int verbosity) const;

 private:
  int kind_;
  std::vector<Entry> entries_;
};

}  // namespace QOR_CFP
