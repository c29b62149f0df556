#pragma once
// A numbered message of the library's catalogue with its inserts. The host
// gets the id and an array of one word per insert: a pointer to the text
// for a text, the value for a number.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace flintmark {

class FlintmarkMessage {
 public:
  FlintmarkMessage() = default;
  explicit FlintmarkMessage(uint32_t id) : id_(id) {}

  uint32_t Id() const { return id_; }
  bool Empty() const { return id_ == 0; }
  // Sets the id and drops the inserts.
  void Set(uint32_t id);
  void Clear() { Set(0); }
  void AddText(const char* text);
  void AddNumber(uint32_t value);
  size_t ArgumentCount() const { return inserts_.size(); }
  // One insert: its text (null for a number) or its number (0 for a text).
  const char* TextAt(size_t index) const {
    return index < inserts_.size() && inserts_[index].isText ? inserts_[index].text->c_str() : nullptr;
  }
  uint32_t NumberAt(size_t index) const {
    return index < inserts_.size() && !inserts_[index].isText ? inserts_[index].number : 0;
  }
  // Null when there are no inserts; valid until the next change.
  const uintptr_t* Arguments();

 private:
  struct Insert {
    bool isText = false;
    uint32_t number = 0;
    std::unique_ptr<std::string> text;
  };
  uint32_t id_ = 0;
  std::vector<Insert> inserts_;
  std::vector<uintptr_t> array_;
  bool built_ = false;
};

}  // namespace flintmark
