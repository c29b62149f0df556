#pragma once
// A failed COM call carried as an exception: its HRESULT, the code (the
// result's low 16 bits) and a description, "None" when the call gave none
// (a parser's reason, for example, is one).

#include <exception>
#include <string>
#include <utility>

#include "platform/com/ComTypes.h"

namespace platform {

class ComError : public std::exception {
 public:
  explicit ComError(HRESULT hr, std::u16string description = {}) : hr_(hr), description_(std::move(description)) {}

  HRESULT Error() const { return hr_; }
  int Code() const { return static_cast<int>(static_cast<uint32_t>(hr_) & 0xFFFFu); }
  // Never empty.
  const char16_t* Description() const { return description_.empty() ? u"None" : description_.c_str(); }
  const char* what() const noexcept override { return "COM call failed"; }

 private:
  HRESULT hr_;
  std::u16string description_;
};

}  // namespace platform
