#pragma once
// A dotted version number ("4.1.2") that gates service-book templates and
// data-template queries. Numbers compare as unsigned 32-bit values; trailing
// zeros do not count, so 4, 4.0 and 4.0.0 are equal.

#include <cstdint>
#include <string>
#include <vector>

namespace XMLServiceBook {

class TemplateVersion {
 public:
  TemplateVersion() = default;
  // Split at "."; numeric pieces are read (an empty piece as 0), others
  // skipped, so "4.x.1" reads 4.1. Null gives an empty version.
  explicit TemplateVersion(const char* text);
  explicit TemplateVersion(const std::string& text) : TemplateVersion(text.c_str()) {}
  explicit TemplateVersion(std::vector<uint32_t> numbers) : numbers_(std::move(numbers)) {}

  const std::vector<uint32_t>& Numbers() const { return numbers_; }
  // "4.1.2"; empty for an empty version.
  std::string Text() const;

  friend bool operator==(const TemplateVersion& a, const TemplateVersion& b) { return Compare(a, b) == 0; }
  friend bool operator!=(const TemplateVersion& a, const TemplateVersion& b) { return Compare(a, b) != 0; }
  friend bool operator<(const TemplateVersion& a, const TemplateVersion& b) { return Compare(a, b) < 0; }
  friend bool operator<=(const TemplateVersion& a, const TemplateVersion& b) { return Compare(a, b) <= 0; }
  friend bool operator>(const TemplateVersion& a, const TemplateVersion& b) { return Compare(a, b) > 0; }
  friend bool operator>=(const TemplateVersion& a, const TemplateVersion& b) { return Compare(a, b) >= 0; }

 private:
  static int Compare(const TemplateVersion& a, const TemplateVersion& b);

  std::vector<uint32_t> numbers_;
};

}  // namespace XMLServiceBook
