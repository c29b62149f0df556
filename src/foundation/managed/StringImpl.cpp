/*
 * Holds one text both as UTF-16 and in the thread's code page, changing the two copies together in
 * the setters, the appends and Clear(). A null text is ignored and leaves both as they were.
 * Pointers from NarrowText() and WideText() hold only until the next change.
 */
#include <new>
#include <string>

#include "foundation/managed/ManagedObjects.h"
#include "foundation/encoding/ThreadCodePageText.h"

namespace {

class StringImpl final : public IManagedObjectImpl<managed_objects::IString> {
 public:
  void SetNarrow(const char* text) override {
    if (!text) return;
    narrow_ = text;
    wide_ = ThreadCodePageToWide(text);
  }

  void SetWide(const char16_t* text) override {
    if (!text) return;
    wide_ = text;
    narrow_ = WideToThreadCodePage(text);
  }

  void AppendWide(const char16_t* text) override {
    if (!text) return;
    wide_ += text;
    // Only the new piece is converted; the text already held is not converted again.
    narrow_ += WideToThreadCodePage(text);
  }

  void AppendNarrow(const char* text) override {
    if (!text) return;
    narrow_ += text;
    wide_ += ThreadCodePageToWide(text);
  }

  void Clear() override {
    wide_.clear();
    narrow_.clear();
  }

  const char* NarrowText() const override { return narrow_.c_str(); }
  const char16_t* WideText() const override { return wide_.c_str(); }
  uint32_t Length() const override { return static_cast<uint32_t>(wide_.size()); }

 private:
  std::u16string wide_;
  std::string narrow_;
};

}  // namespace

bool CreateString(managed_objects::IString** text) {
  *text = new (std::nothrow) StringImpl();
  return true;
}
