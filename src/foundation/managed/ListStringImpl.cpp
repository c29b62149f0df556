/*
 * Holds a list of texts, each in a UTF-16 and a narrow form at the same index of two vectors. Both
 * adding methods extend both vectors, which lets Count() look at just one. Searches run on the
 * wide form; a narrow search text is converted first. A returned pointer holds only until the next
 * addition, because a growing vector may move its strings.
 */
#include <new>
#include <string>
#include <vector>

#include "foundation/managed/ManagedObjects.h"
#include "foundation/encoding/ThreadCodePageText.h"

namespace {

char16_t FoldAscii(char16_t c) {
  return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

// The entry "AB" matches "ab" but not "abc", since b must end where the entry ends. The test for
// zero inside the loop keeps a shorter b from being read past its end.
bool EqualIgnoringAsciiCase(const std::u16string& a, const char16_t* b) {
  size_t i = 0;
  for (; i < a.size(); ++i) {
    if (b[i] == 0 || FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return b[i] == 0;
}

class ListStringImpl final : public IManagedObjectImpl<managed_objects::IListString> {
 public:
  void AddWide(const char16_t* text) override {
    if (!text) return;
    wide_.emplace_back(text);
    narrow_.push_back(WideToThreadCodePage(text));
  }

  void AddNarrow(const char* text) override {
    if (!text) return;
    wide_.push_back(ThreadCodePageToWide(text));
    narrow_.emplace_back(text);
  }

  const char* GetNarrow(uint32_t index) const override {
    return index < narrow_.size() ? narrow_[index].c_str() : nullptr;
  }

  const char16_t* GetWide(uint32_t index) const override {
    return index < wide_.size() ? wide_[index].c_str() : nullptr;
  }

  uint32_t Count() const override { return static_cast<uint32_t>(wide_.size()); }

  bool ContainsWide(const char16_t* text) const override {
    if (!text) return false;
    for (const std::u16string& entry : wide_)
      if (EqualIgnoringAsciiCase(entry, text)) return true;
    return false;
  }

  bool ContainsNarrow(const char* text) const override {
    if (!text) return false;
    std::u16string wide;
    // A text that cannot be converted counts as not contained.
    if (!ThreadCodePageToWide(text, wide)) return false;
    return ContainsWide(wide.c_str());
  }

 private:
  std::vector<std::u16string> wide_;
  std::vector<std::string> narrow_;
};

}  // namespace

bool CreateListString(managed_objects::IListString** list) {
  *list = new (std::nothrow) ListStringImpl();
  return true;
}
