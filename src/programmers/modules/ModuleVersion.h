#pragma once
// The one version value of the system: versions of OS, applications,
// modules and radio software, and device hardware ids. Parsed from dotted
// text, compared part by part and printed in several forms.

#include <cstdint>
#include <string>

// Reads up to `maximum` dotted parts in `base` into `parts` (low 16 bits of
// each) and, when `letters` is given, the letter after each part (1-26 for
// a-z in either case, else 0). Returns the number of parts read.
int ParseVersionString(const char* text, uint16_t* parts, uint8_t* letters, int maximum, int base);

class ModuleVersion {
 public:
  // Format flags.
  static constexpr int kDropTrailingZeros = 1;
  static constexpr int kAllParts = 2;
  static constexpr int kNoLetters = 4;
  static constexpr int kMask = 8;
  static constexpr int kHardwareIdHex = 16;

  // Compare results.
  static constexpr int kEqual = 0;
  static constexpr int kOlder = 1;
  static constexpr int kNewer = 2;
  static constexpr int kNotComparable = 3;

  static constexpr int kMaxParts = 8;

  ModuleVersion() = default;
  explicit ModuleVersion(const char* text, int significantCount = -1);

  static ModuleVersion FromPacked(uint32_t packed, int significantCount);
  // A 64-bit version of four 16-bit parts; an all-ones high half makes a
  // hardware id of the low half.
  static ModuleVersion FromDwords(uint32_t low, uint32_t high, int significantCount);

  // Parses the text and keeps it unchanged as the text form; null clears.
  void Assign(const char* text, int significantCount = -1);
  void Parse(const char* text, int significantCount);
  void Set(uint16_t part1, uint16_t part2, uint16_t part3, uint16_t part4, int significantCount);
  void SetPacked(uint32_t packed, int significantCount);

  int Compare(const ModuleVersion& other) const;
  bool IsAtLeast(const ModuleVersion& other) const;
  bool Equals(const ModuleVersion& other) const;
  // Not an ordering: two values that cannot be compared are each less than
  // the other. Sorted containers use ModuleVersionKeyLess.
  bool IsLess(const ModuleVersion& other) const;

  void Format(std::string* out, int count, int flags) const;
  std::string Format(int count, int flags) const;

  bool IsHardwareId() const { return isHardwareId_; }
  uint16_t Part(int index) const { return parts_[index]; }
  uint8_t PartLetter(int index) const { return partLetters_[index]; }
  int PartCount() const { return partCount_; }
  int SignificantCount() const { return significantCount_; }
  const std::string& Text() const { return text_; }

 private:
  int CompareParts(const ModuleVersion& other) const;

  bool isHardwareId_ = false;
  uint16_t parts_[kMaxParts] = {};
  uint8_t partLetters_[kMaxParts] = {};
  int partCount_ = 0;
  int significantCount_ = 0;
  std::string text_;
};

// A strict weak ordering over every value, for sorted containers: values
// without parts by text, then hardware ids, then versions. It agrees with
// Compare wherever Compare gives 0, 1 or 2 for values that have parts and
// no part letters.
struct ModuleVersionKeyLess {
  bool operator()(const ModuleVersion& a, const ModuleVersion& b) const;
};
