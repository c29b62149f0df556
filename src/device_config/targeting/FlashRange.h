#pragma once
// A range of flash sizes in bracket form, "[32M,64M)": a square bracket
// makes its bound inclusive, a parenthesis exclusive; a bound is a decimal
// number of bytes with an optional "K" (KiB) or "M" (MiB) suffix. Sizes are
// 64-bit, so ranges at 2048M and above read and compare like smaller ones.

#include <cstdint>
#include <string_view>

class FlashRange {
 public:
  // Bound kinds.
  static constexpr int kNoBound = 0;
  static constexpr int kUnparsable = 1;
  static constexpr int kExclusive = 2;
  static constexpr int kInclusive = 3;

  // Reads the range between the first "[" or "(" and the last "]" or ")".
  // False, with no bounds, when either bracket is missing. A bound that
  // does not read imposes nothing.
  bool Parse(std::string_view text);

  // Whether a size in bytes lies inside the bounds.
  bool Contains(int64_t bytes) const;
  // Whether this range ranks above `current` when several blocks fit: a
  // greater lower bound, or the same one made exclusive where the current
  // one is inclusive. Both lower bounds must be set.
  bool RanksAbove(const FlashRange& current) const;

  int lowKind = kNoBound;
  int highKind = kNoBound;
  int64_t low = 0;
  int64_t high = 0;
};

// Reads one bound: optional leading blanks and sign, decimal digits, an
// optional "K"/"k"/"M"/"m" and nothing after. False for anything else and
// for values beyond 64 bits.
bool ParseFlashSize(std::string_view text, int64_t* bytes);

// A flash size in KB as the whole megabytes it is tested as.
int64_t FlashSizeTestBytes(uint32_t flashSizeKB);
