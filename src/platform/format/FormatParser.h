#pragma once
// Parser of printf-style formats in the Microsoft dialect, for narrow and
// UTF-16 formats. The formatter runs on it, and so does anything else that
// must know what a format will read (the log call's argument check): it
// yields the literal runs and each conversion with its flags, width and
// precision (a number or '*'), size prefix and conversion character.

#include <cstddef>
#include <cstdint>

#include "platform/core/WinTypes.h"

namespace platform {

// The size prefix of a conversion as written. l is 32 bits (Windows long);
// I is pointer-sized, like z, j and t.
enum class FormatSize : uint8_t { None, h, hh, l, ll, L, I, I32, I64, w, z, j, t };

enum class FormatAmount : uint8_t {
  None,    // not given
  Number,  // digits in the format
  Star,    // '*': an int argument, read before the converted value
};

struct FormatSpec {
  bool leftAlign = false;  // '-'
  bool plusSign = false;   // '+'
  bool spaceSign = false;  // ' '
  bool alternate = false;  // '#'
  bool zeroPad = false;    // '0'
  FormatAmount widthKind = FormatAmount::None;
  int32_t width = 0;
  FormatAmount precisionKind = FormatAmount::None;  // "." alone is precision 0
  int32_t precision = 0;
  FormatSize size = FormatSize::None;
  // d i o u x X e E f F g G a A c C s S n p or '%'; for an invalid piece the
  // character that stopped the parse, 0 when the format ended.
  char16_t conversion = 0;
};

// What a conversion reads from the argument list, after any '*' ints.
enum class FormatArgument : uint8_t {
  None,          // %%
  Int32,         // d i, also with h hh l I32 w (h and hh are narrowed after)
  UInt32,        // o u x X, likewise
  Int64,         // d i with ll L I64 j
  UInt64,        // o u x X with ll L I64 j
  IntPtr,        // d i with I z t (pointer-sized)
  UIntPtr,       // o u x X with I z t
  Double,        // e E f F g G a A (a long double of the dialect is a double)
  NarrowChar,    // c C read as a narrow character (promoted to int)
  WideChar,      // c C read as a UTF-16 unit (promoted to int)
  NarrowString,  // s S read as const char*
  WideString,    // s S read as const WCHAR*
  Pointer,       // p
  CountPointer,  // n: where the count so far is stored
};

// %s and %c are the format's own width, %S and %C the other one; h forces
// narrow and l or w force wide.
FormatArgument ArgumentOf(const FormatSpec& spec, bool wideFormat);

bool IsKnownConversion(char16_t conversion);

template <class Char>
struct FormatPiece {
  enum class Kind : uint8_t {
    Literal,     // text copied as it is
    Conversion,  // a complete conversion (spec is valid)
    Invalid,     // '%' not followed by a complete conversion
  };
  Kind kind = Kind::Literal;
  const Char* begin = nullptr;  // the piece's text in the format
  const Char* end = nullptr;
  FormatSpec spec;
};

template <class Char>
class FormatParser {
 public:
  explicit FormatParser(const Char* format) : cursor_(format) {}

  // The next piece; false at the end of the format.
  bool Next(FormatPiece<Char>& piece) {
    if (cursor_ == nullptr || *cursor_ == 0) {
      return false;
    }
    piece = FormatPiece<Char>();
    piece.begin = cursor_;
    if (*cursor_ != Char('%')) {
      while (*cursor_ != 0 && *cursor_ != Char('%')) {
        ++cursor_;
      }
      piece.kind = FormatPiece<Char>::Kind::Literal;
      piece.end = cursor_;
      return true;
    }
    ++cursor_;
    piece.kind = ParseSpec(piece.spec) ? FormatPiece<Char>::Kind::Conversion
                                       : FormatPiece<Char>::Kind::Invalid;
    piece.end = cursor_;
    return true;
  }

 private:
  static constexpr int32_t kMaxAmount = 0x7FFFFFFF;

  bool Is(char c) const { return *cursor_ == Char(c); }

  int32_t ReadNumber() {
    int64_t value = 0;
    while (*cursor_ >= Char('0') && *cursor_ <= Char('9')) {
      value = value * 10 + (*cursor_ - Char('0'));
      if (value > kMaxAmount) {
        value = kMaxAmount;
      }
      ++cursor_;
    }
    return int32_t(value);
  }

  FormatSize ReadSize() {
    if (Is('h')) {
      ++cursor_;
      if (Is('h')) {
        ++cursor_;
        return FormatSize::hh;
      }
      return FormatSize::h;
    }
    if (Is('l')) {
      ++cursor_;
      if (Is('l')) {
        ++cursor_;
        return FormatSize::ll;
      }
      return FormatSize::l;
    }
    if (Is('I')) {
      ++cursor_;
      if (Is('6') && cursor_[1] == Char('4')) {
        cursor_ += 2;
        return FormatSize::I64;
      }
      if (Is('3') && cursor_[1] == Char('2')) {
        cursor_ += 2;
        return FormatSize::I32;
      }
      return FormatSize::I;
    }
    const struct {
      char letter;
      FormatSize size;
    } singles[] = {{'L', FormatSize::L}, {'w', FormatSize::w}, {'z', FormatSize::z},
                   {'j', FormatSize::j}, {'t', FormatSize::t}};
    for (const auto& single : singles) {
      if (Is(single.letter)) {
        ++cursor_;
        return single.size;
      }
    }
    return FormatSize::None;
  }

  // Reads flags, width, precision, size and conversion after a '%'. False
  // when the format ends first or the conversion character is unknown; the
  // cursor is then after the character that stopped the parse.
  bool ParseSpec(FormatSpec& spec) {
    for (;; ++cursor_) {
      if (Is('-')) spec.leftAlign = true;
      else if (Is('+')) spec.plusSign = true;
      else if (Is(' ')) spec.spaceSign = true;
      else if (Is('#')) spec.alternate = true;
      else if (Is('0')) spec.zeroPad = true;
      else break;
    }
    if (Is('*')) {
      spec.widthKind = FormatAmount::Star;
      ++cursor_;
    } else if (*cursor_ >= Char('1') && *cursor_ <= Char('9')) {
      spec.widthKind = FormatAmount::Number;
      spec.width = ReadNumber();
    }
    if (Is('.')) {
      ++cursor_;
      if (Is('*')) {
        spec.precisionKind = FormatAmount::Star;
        ++cursor_;
      } else {
        spec.precisionKind = FormatAmount::Number;
        spec.precision = ReadNumber();
      }
    }
    spec.size = ReadSize();
    const Char c = *cursor_;
    if (c == 0) {
      return false;
    }
    ++cursor_;
    spec.conversion = sizeof(Char) == 1 ? char16_t(uint8_t(c)) : char16_t(c);
    return IsKnownConversion(spec.conversion);
  }

  const Char* cursor_;
};

}  // namespace platform
