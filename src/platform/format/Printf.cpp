/*
 * Formats printf-style text, narrow or UTF-16, into a bounded buffer or a growing string with one
 * set of templates. Run takes pieces from FormatParser, reads the arguments each conversion needs
 * and passes the value to an Emit function. Those functions prepare the digits or text and leave
 * padding to EmitField, which writes to the Sink. The Sink goes on counting after a buffer is
 * full, and BoundedFormat derives its result from that count. Text of the other width is converted
 * through the ANSI code page on the way.
 */
#include "platform/format/Printf.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "platform/codepage/CodePage.h"
#include "platform/core/Wipe.h"
#include "platform/format/FormatParser.h"

namespace platform {

namespace {

// Where formatted units go: a bounded buffer (units past its end are only
// counted) or a growing string.
template <class Char>
class Sink {
 public:
  // This form leaves text_ null, and the writing methods test that to tell a bounded buffer from a
  // string.
  Sink(Char* buffer, size_t capacity) : buffer_(buffer), capacity_(capacity) {}
  explicit Sink(std::basic_string<Char>* text) : text_(text) {}

  void Put(const Char* units, size_t count) {
    if (text_ != nullptr) {
      text_->append(units, count);
    } else if (total_ < capacity_) {
      // The check above keeps this subtraction from wrapping. With capacity 4 and 3 units already
      // counted, a Put of 5 units copies one and raises the total to 8.
      const size_t room = capacity_ - size_t(total_);
      std::memcpy(buffer_ + total_, units, (count < room ? count : room) * sizeof(Char));
    }
    total_ += count;
  }

  void Repeat(Char unit, size_t count) {
    if (text_ != nullptr) {
      text_->append(count, unit);
    } else {
      // The loop also stops at the capacity, so a huge width costs no more than filling the
      // buffer; the rest is only added to the total.
      for (uint64_t i = total_; i < capacity_ && i < total_ + count; ++i) {
        buffer_[i] = unit;
      }
    }
    total_ += count;
  }

  // ASCII text (numbers, "(null)") into either width.
  void PutAscii(const char* text, size_t count) {
    if constexpr (std::is_same_v<Char, char>) {
      Put(text, count);
    } else {
      for (size_t i = 0; i < count; ++i) {
        // Going through unsigned char keeps a byte above 0x7F from being sign-extended into a
        // different unit.
        const Char unit = Char(static_cast<unsigned char>(text[i]));
        Put(&unit, 1);
      }
    }
  }

  uint64_t Total() const { return total_; }

 private:
  Char* buffer_ = nullptr;
  size_t capacity_ = 0;
  std::basic_string<Char>* text_ = nullptr;
  // Units produced so far, stored or not. It is 64 bits wide so that a length above INT_MAX can be
  // recognised at the end.
  uint64_t total_ = 0;
};

// One field: prefix (sign, "0x"), `zeros` zeros, then the body (with
// `innerZeros` zeros after its first `innerAt` units), padded to the width
// with spaces (or zeros after the prefix when zeroPad).
template <class Char, class BodyChar>
void EmitField(Sink<Char>& sink, const FormatSpec& spec, int64_t width,
               const char* prefix, size_t zeros, const BodyChar* body,
               size_t bodyLength, bool zeroPad, size_t innerAt = 0,
               uint64_t innerZeros = 0) {
  const size_t prefixLength = std::strlen(prefix);
  const uint64_t length = prefixLength + zeros + bodyLength + innerZeros;
  // The comparison comes before the subtraction because the difference is unsigned. For -42 in
  // width 8 the length is 3 and the pad 5, which gives "     -42", "-0000042" with zero padding,
  // or "-42     " when left-aligned.
  const uint64_t pad = width > int64_t(length) ? uint64_t(width) - length : 0;
  if (!spec.leftAlign && !zeroPad) {
    sink.Repeat(Char(' '), pad);
  }
  sink.PutAscii(prefix, prefixLength);
  // Zero padding follows the prefix so that a sign or "0x" stays in front. Left alignment
  // overrides it, and the pad is then written as spaces at the end.
  if (!spec.leftAlign && zeroPad) {
    sink.Repeat(Char('0'), pad);
  }
  sink.Repeat(Char('0'), zeros);
  const auto put = [&sink](const BodyChar* units, size_t count) {
    // The body is either in the output's own width or ASCII text, such as digits, going into wide
    // output.
    if constexpr (std::is_same_v<BodyChar, Char>) {
      sink.Put(units, count);
    } else {
      sink.PutAscii(units, count);
    }
  };
  if (innerZeros == 0) {
    put(body, bodyLength);
  } else {
    put(body, innerAt);
    sink.Repeat(Char('0'), innerZeros);
    put(body + innerAt, bodyLength - innerAt);
  }
  if (spec.leftAlign) {
    sink.Repeat(Char(' '), pad);
  }
}

// Width and precision once any '*' has been read. Both have 64 bits, so that negating the smallest
// int or multiplying a precision by four cannot overflow.
struct Amounts {
  int64_t width = 0;
  int64_t precision = -1;  // -1: not given
};

template <class Char>
void EmitInteger(Sink<Char>& sink, const FormatSpec& spec, const Amounts& amounts,
                 uint64_t magnitude, bool negative, bool isSigned) {
  const char c = char(spec.conversion);
  const unsigned base = (c == 'o') ? 8 : (c == 'x' || c == 'X') ? 16 : 10;
  const char* digitSet = c == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
  // The longest case is a 64-bit value in octal, which takes 22 digits, so 32 places are enough.
  char digits[32];
  size_t count = 0;
  char reversed[32];
  // Digits come out lowest first and are reversed below. A zero value yields none here.
  for (uint64_t v = magnitude; v != 0; v /= base) {
    reversed[count++] = digitSet[v % base];
  }
  for (size_t i = 0; i < count; ++i) {
    digits[i] = reversed[count - 1 - i];
  }
  // Zero with an explicit precision of 0 prints no digits at all; with any other precision it
  // prints at least "0".
  if (magnitude == 0 && amounts.precision != 0) {
    digits[count++] = '0';
  }
  // The precision is a minimum number of digits: "%.5d" of 42 has two digits and gets three zeros,
  // giving "00042".
  size_t zeros = amounts.precision > int64_t(count) ? size_t(amounts.precision) - count : 0;
  const char* prefix = "";
  if (isSigned) {
    prefix = negative ? "-" : spec.plusSign ? "+" : spec.spaceSign ? " " : "";
  } else if (spec.alternate && base == 8 && zeros == 0 && (count == 0 || digits[0] != '0')) {
    // The '#' flag promises that octal output starts with 0. This zero is added only when neither
    // the precision nor the digits supply one, so "%#o" of 8 gives "010" and "%#.0o" of 0 gives
    // "0".
    zeros = 1;
  } else if (spec.alternate && base == 16 && magnitude != 0) {
    prefix = c == 'X' ? "0X" : "0x";
  }
  // A given precision switches the '0' flag off: "%08.3d" of 5 is padded with spaces to "
  // 005".
  EmitField(sink, spec, amounts.width, prefix, zeros, digits, count,
            spec.zeroPad && amounts.precision < 0);
}

template <class Char>
void EmitDouble(Sink<Char>& sink, const FormatSpec& spec, const Amounts& amounts,
                double value) {
  // Every digit of a double past this precision is a zero, so the C library
  // formats at most this many and the rest are added without a buffer.
  constexpr int64_t kMaxPrecision = 4096;
  // The format is rebuilt for the C library without the width and the '-' and '0' flags, because
  // EmitField does the padding. The precision is passed through '*'.
  char format[16];
  size_t f = 0;
  format[f++] = '%';
  if (spec.alternate) format[f++] = '#';
  if (spec.plusSign) format[f++] = '+';
  if (spec.spaceSign) format[f++] = ' ';
  format[f++] = '.';
  format[f++] = '*';
  format[f++] = char(spec.conversion);
  format[f] = 0;
  // Without a precision, the hexadecimal forms pass -1, which the C library treats as not given,
  // so it prints as many digits as the value needs. The other forms use 6.
  const int precision = amounts.precision < 0
                            ? (spec.conversion == u'a' || spec.conversion == u'A' ? -1 : 6)
                            : int(amounts.precision > kMaxPrecision ? kMaxPrecision
                                                                    : amounts.precision);
  char small[64];
  std::string large;
  const char* text = small;
  int length = std::snprintf(small, sizeof small, format, precision, value);
  if (length < 0) {
    return;
  }
  // snprintf returns the length the full text needs, so a result that did not fit in small is
  // formatted again into a string of exactly that size plus the terminator.
  if (size_t(length) >= sizeof small) {
    large.resize(size_t(length) + 1);
    std::snprintf(large.data(), large.size(), format, precision, value);
    text = large.data();
  }
  // Split off the sign (and "0x" of %a) so zero padding goes after them.
  size_t prefixLength = (text[0] == '-' || text[0] == '+' || text[0] == ' ') ? 1 : 0;
  if ((spec.conversion == u'a' || spec.conversion == u'A') && text[prefixLength] == '0' &&
      (text[prefixLength + 1] == 'x' || text[prefixLength + 1] == 'X')) {
    // For "-0x1.8p+1" the prefix becomes "-0x". Three characters are the most it can hold, which
    // leaves room for the terminator in prefix.
    prefixLength += 2;
  }
  char prefix[4] = {};
  std::memcpy(prefix, text, prefixLength);
  // Infinities and NaN are padded with spaces even with the '0' flag, as zeros in front of "inf"
  // would make no sense.
  const bool finite = std::isfinite(value);
  const char* body = text + prefixLength;
  const size_t bodyLength = size_t(length) - prefixLength;
  // The zeros past the cut go at the end of the digits: before the exponent,
  // if any. %g drops trailing zeros unless '#' keeps them.
  uint64_t moreZeros = 0;
  size_t zerosAt = bodyLength;
  const char conversion = char(spec.conversion);
  const bool keepsZeros = (conversion != 'g' && conversion != 'G') || spec.alternate;
  if (finite && keepsZeros && amounts.precision > kMaxPrecision) {
    // "%.5000f" takes 4096 decimals from the C library and adds 904 zeros at the end; with
    // "%.5000e" the same zeros go in front of the exponent.
    moreZeros = uint64_t(amounts.precision - kMaxPrecision);
    const bool hex = conversion == 'a' || conversion == 'A';
    const char* exponent = std::strpbrk(body, hex ? "pP" : "eE");
    if (exponent != nullptr) zerosAt = size_t(exponent - body);
  }
  EmitField(sink, spec, amounts.width, prefix, 0, body, bodyLength, spec.zeroPad && finite,
            zerosAt, moreZeros);
}

// Text of the other width, converted through the ANSI code page.
std::u16string WidenText(const char* text, size_t length) {
  std::u16string wide;
  if (length == 0) {
    return wide;
  }
  // The first call has no output buffer and only asks for the size; the second fills the string.
  // If the size comes back as zero or less, the result stays empty.
  const int n = win::MultiByteToWideChar(win::CP_ACP, 0, text, int(length), nullptr, 0);
  if (n > 0) {
    wide.resize(size_t(n));
    win::MultiByteToWideChar(win::CP_ACP, 0, text, int(length), wide.data(), n);
  }
  return wide;
}

std::string NarrowText(const WCHAR* text, size_t length) {
  std::string narrow;
  if (length == 0) {
    return narrow;
  }
  // Measured first and then converted, as in WidenText; a failed measurement also gives empty
  // text.
  const int n = win::WideCharToMultiByte(win::CP_ACP, 0, text, int(length), nullptr, 0,
                                         nullptr, nullptr);
  if (n > 0) {
    narrow.resize(size_t(n));
    win::WideCharToMultiByte(win::CP_ACP, 0, text, int(length), narrow.data(), n,
                             nullptr, nullptr);
  }
  return narrow;
}

size_t BoundedLength(const char* text, int64_t limit) {
  // With a limit, reading stops there even if no terminator was seen, so a precision makes it
  // possible to print text that has none.
  return limit < 0 ? std::strlen(text) : strnlen(text, size_t(limit));
}

size_t BoundedLength(const WCHAR* text, int64_t limit) {
  size_t n = 0;
  // The limit is tested before the unit is read, so the unit at the limit is not touched.
  while ((limit < 0 || n < uint64_t(limit)) && text[n] != 0) {
    ++n;
  }
  return n;
}

bool IsHighSurrogate(WCHAR u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(WCHAR u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Narrow output of wide text: the precision counts output bytes and no
// character is split.
void EmitWideIntoNarrow(Sink<char>& sink, const FormatSpec& spec, const Amounts& amounts,
                        const WCHAR* text) {
  std::string narrow;
  if (amounts.precision < 0) {
    narrow = NarrowText(text, BoundedLength(text, -1));
  } else {
    const size_t units = BoundedLength(text, amounts.precision);
    for (size_t i = 0; i < units;) {
      // Both halves of a surrogate pair are converted together, since neither half is a character
      // alone. A half without its partner is converted as a single unit.
      const size_t step =
          (IsHighSurrogate(text[i]) && i + 1 < units && IsLowSurrogate(text[i + 1])) ? 2 : 1;
      std::string piece = NarrowText(text + i, step);
      // The size is tested before the piece is added. If two characters convert to three bytes
      // each and the precision is 4, the second would make 6, so the output ends after 3 bytes.
      if (narrow.size() + piece.size() > uint64_t(amounts.precision)) {
        // The piece that did not fit passes through WipeString as well, so leaving the loop early
        // does not skip that step.
        WipeString(piece);
        break;
      }
      narrow += piece;
      WipeString(piece);
      i += step;
    }
  }
  EmitField(sink, spec, amounts.width, "", 0, narrow.data(), narrow.size(), spec.zeroPad);
  WipeString(narrow);
}

// Wide output of narrow text: the precision counts output units and no
// surrogate pair is split.
void EmitNarrowIntoWide(Sink<WCHAR>& sink, const FormatSpec& spec, const Amounts& amounts,
                        const char* text) {
  // A unit never takes more than four bytes.
  const int64_t byteLimit = amounts.precision < 0 ? -1 : amounts.precision * 4;
  // For a precision of 3, at most 12 bytes are read here; the conversion may give more than 3
  // units, and the code below trims them.
  std::u16string wide = WidenText(text, BoundedLength(text, byteLimit));
  if (amounts.precision >= 0 && wide.size() > uint64_t(amounts.precision)) {
    size_t keep = size_t(amounts.precision);
    // A high surrogate in the last kept place has its partner beyond the cut, so it is dropped
    // too: a precision of 1 on a single pair prints nothing.
    if (keep > 0 && IsHighSurrogate(wide[keep - 1])) {
      --keep;
    }
    wide.resize(keep);
  }
  EmitField(sink, spec, amounts.width, "", 0, wide.data(), wide.size(), spec.zeroPad);
  WipeString(wide);
}

template <class Char>
void EmitString(Sink<Char>& sink, const FormatSpec& spec, const Amounts& amounts,
                bool narrowArgument, const void* pointer) {
  // A null argument prints a placeholder that obeys width and precision like other text: "%.3s"
  // gives "(nu".
  if (pointer == nullptr) {
    const char* null = "(null)";
    size_t length = 6;
    if (amounts.precision >= 0 && uint64_t(amounts.precision) < length) {
      length = size_t(amounts.precision);
    }
    EmitField(sink, spec, amounts.width, "", 0, null, length, spec.zeroPad);
    return;
  }
  const bool narrowOutput = std::is_same_v<Char, char>;
  // When argument and output have the same width, the text goes straight to the sink without a
  // converted copy.
  if (narrowArgument == narrowOutput) {
    const auto* text = static_cast<const Char*>(pointer);
    EmitField(sink, spec, amounts.width, "", 0, text,
              BoundedLength(text, amounts.precision), spec.zeroPad);
  } else if constexpr (std::is_same_v<Char, char>) {
    EmitWideIntoNarrow(sink, spec, amounts, static_cast<const WCHAR*>(pointer));
  } else {
    EmitNarrowIntoWide(sink, spec, amounts, static_cast<const char*>(pointer));
  }
}

template <class Char>
void EmitCharacter(Sink<Char>& sink, const FormatSpec& spec, const Amounts& amounts,
                   bool narrowArgument, int value) {
  Amounts whole = amounts;
  whole.precision = -1;
  if (narrowArgument) {
    // The argument arrives promoted to int, and only its low byte is the character.
    const char unit[2] = {char(value), 0};
    if constexpr (std::is_same_v<Char, char>) {
      // The length is given as 1 instead of being measured, so a zero character is written as a
      // real unit of output.
      EmitField(sink, spec, whole.width, "", 0, unit, 1, spec.zeroPad);
    } else {
      std::u16string wide = WidenText(unit, 1);
      EmitField(sink, spec, whole.width, "", 0, wide.data(), wide.size(), spec.zeroPad);
    }
  } else {
    const WCHAR unit[2] = {WCHAR(value), 0};
    if constexpr (std::is_same_v<Char, char>) {
      // The unit is converted on its own and may become several bytes or none; the padding is
      // worked out from the converted size.
      std::string narrow = NarrowText(unit, 1);
      EmitField(sink, spec, whole.width, "", 0, narrow.data(), narrow.size(),
                spec.zeroPad);
    } else {
      EmitField(sink, spec, whole.width, "", 0, unit, 1, spec.zeroPad);
    }
  }
}

template <class Char>
void EmitPointer(Sink<Char>& sink, const FormatSpec& spec, const Amounts& amounts,
                 const void* pointer) {
  // Two hexadecimal digits per byte plus the terminator, which is 17 places for an 8-byte pointer.
  // The digits fill their full size in upper case without "0x", so a null pointer prints as a row
  // of zeros.
  char digits[2 * sizeof(void*) + 1];
  std::snprintf(digits, sizeof digits, "%0*llX", int(2 * sizeof(void*)),
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(pointer)));
  EmitField(sink, spec, amounts.width, "", 0, digits, 2 * sizeof(void*), false);
}

template <class Char>
void StoreCount(const FormatSpec& spec, void* pointer, uint64_t count) {
  if (pointer == nullptr) {
    return;
  }
  // The size prefix decides how many bytes are stored, so it has to agree with the object pointed
  // to; a narrower type keeps only the low bits of the count.
  switch (spec.size) {
    case FormatSize::h: *static_cast<short*>(pointer) = short(count); break;
    case FormatSize::hh: *static_cast<signed char*>(pointer) = static_cast<signed char>(count); break;
    case FormatSize::ll: case FormatSize::L: case FormatSize::I64: case FormatSize::j:
      *static_cast<long long*>(pointer) = static_cast<long long>(count);
      break;
    case FormatSize::I: case FormatSize::z: case FormatSize::t:
      *static_cast<ptrdiff_t*>(pointer) = ptrdiff_t(count);
      break;
    default: *static_cast<int*>(pointer) = int(count);
  }
}

template <class Char>
void Run(Sink<Char>& sink, const Char* format, va_list& args) {
  constexpr bool kWide = !std::is_same_v<Char, char>;
  FormatParser<Char> parser(format);
  FormatPiece<Char> piece;
  while (parser.Next(piece)) {
    // A broken conversion reads no argument, not even for a '*' inside it, so the next complete
    // conversion takes the argument that comes next.
    if (piece.kind != FormatPiece<Char>::Kind::Conversion) {
      // Literal text, and a broken conversion as it stands.
      sink.Put(piece.begin, size_t(piece.end - piece.begin));
      continue;
    }
    FormatSpec spec = piece.spec;
    Amounts amounts;
    // Arguments must be read in the order width, precision, value, because va_arg can only move
    // forward.
    if (spec.widthKind == FormatAmount::Star) {
      const int width = va_arg(args, int);
      if (width < 0) {
        // A negative '*' width means left alignment: -6 acts like "%-6". The negation is done in
        // 64 bits because the smallest int has no positive counterpart.
        spec.leftAlign = true;
        amounts.width = -int64_t(width);
      } else {
        amounts.width = width;
      }
    } else {
      amounts.width = spec.width;
    }
    if (spec.precisionKind == FormatAmount::Star) {
      const int precision = va_arg(args, int);
      // A negative '*' precision counts as not given, so it also leaves the '0' flag in force.
      amounts.precision = precision < 0 ? -1 : precision;
    } else if (spec.precisionKind == FormatAmount::Number) {
      amounts.precision = spec.precision;
    }
    const bool isSigned = spec.conversion == u'd' || spec.conversion == u'i';
    switch (ArgumentOf(spec, kWide)) {
      case FormatArgument::None:
        sink.Put(piece.end - 1, 1);  // the '%' of "%%"
        break;
      case FormatArgument::Int32:
      case FormatArgument::UInt32: {
        // Values shorter than int were promoted by the caller, so an int is read and then
        // narrowed: "%hu" of 65537 prints 1 and "%hhd" of 255 prints -1.
        int64_t value = va_arg(args, int);
        if (spec.size == FormatSize::h) {
          value = isSigned ? int64_t(short(value)) : int64_t(uint16_t(value));
        } else if (spec.size == FormatSize::hh) {
          value = isSigned ? int64_t(static_cast<signed char>(value)) : int64_t(uint8_t(value));
        } else if (!isSigned) {
          // Without this step, "%u" of -1 would remain negative, and its magnitude 1 would be
          // printed instead of 4294967295.
          value = int64_t(uint32_t(value));
        }
        EmitInteger(sink, spec, amounts,
                    value < 0 ? uint64_t(0) - uint64_t(value) : uint64_t(value),
                    value < 0, isSigned);
        break;
      }
      case FormatArgument::Int64:
      case FormatArgument::IntPtr: {
        // I, z and t follow the platform's pointer size, while the remaining prefixes that lead
        // here mean 64 bits. The type named in va_arg has to match what was passed.
        const int64_t value = spec.size == FormatSize::I || spec.size == FormatSize::z ||
                                      spec.size == FormatSize::t
                                  ? int64_t(va_arg(args, ptrdiff_t))
                                  : int64_t(va_arg(args, long long));
        // The magnitude is formed by unsigned subtraction, since negating the smallest 64-bit
        // value as a signed number would overflow.
        EmitInteger(sink, spec, amounts,
                    value < 0 ? uint64_t(0) - uint64_t(value) : uint64_t(value),
                    value < 0, true);
        break;
      }
      case FormatArgument::UInt64:
      case FormatArgument::UIntPtr: {
        const uint64_t value = spec.size == FormatSize::I || spec.size == FormatSize::z ||
                                       spec.size == FormatSize::t
                                   ? uint64_t(va_arg(args, size_t))
                                   : uint64_t(va_arg(args, unsigned long long));
        EmitInteger(sink, spec, amounts, value, false, false);
        break;
      }
      case FormatArgument::Double:
        EmitDouble(sink, spec, amounts, va_arg(args, double));
        break;
      case FormatArgument::NarrowChar:
        EmitCharacter(sink, spec, amounts, true, va_arg(args, int));
        break;
      case FormatArgument::WideChar:
        EmitCharacter(sink, spec, amounts, false, va_arg(args, int));
        break;
      case FormatArgument::NarrowString:
        EmitString(sink, spec, amounts, true, va_arg(args, const char*));
        break;
      case FormatArgument::WideString:
        EmitString(sink, spec, amounts, false, va_arg(args, const WCHAR*));
        break;
      case FormatArgument::Pointer:
        EmitPointer(sink, spec, amounts, va_arg(args, const void*));
        break;
      case FormatArgument::CountPointer:
        // The count covers everything produced so far, including units that did not fit in a
        // bounded buffer.
        StoreCount<Char>(spec, va_arg(args, void*), sink.Total());
        break;
    }
  }
}

template <class Char>
int BoundedFormat(Char* buffer, size_t count, const Char* format, va_list args) {
  // A null buffer is accepted only with a count of 0, which is the way to ask for the length.
  if (format == nullptr || (buffer == nullptr && count != 0)) {
    return -1;
  }
  Sink<Char> sink(buffer, count);
  va_list copy;
  // Run advances the list it is given, so it works on a copy and the caller's list stays where it
  // was. The local copy can also bind to a va_list reference where va_list is an array type, which
  // a parameter of that type cannot.
  va_copy(copy, args);
  Run(sink, format, copy);
  va_end(copy);
  const uint64_t length = sink.Total();
  if (length > uint64_t(INT_MAX)) {
    return -1;
  }
  if (buffer == nullptr) {
    return int(length);
  }
  // With count 5, "abcd" is terminated and returns 4, "abcde" fills the buffer without a
  // terminator and returns 5, and "abcdef" leaves its first five units, also unterminated, and
  // returns -1.
  if (length < count) {
    buffer[length] = 0;
    return int(length);
  }
  return length == count ? int(length) : -1;
}

template <class Char>
std::basic_string<Char> UnboundedFormat(const Char* format, va_list args) {
  std::basic_string<Char> text;
  // A null format gives empty text; this form has no error result.
  if (format == nullptr) {
    return text;
  }
  Sink<Char> sink(&text);
  va_list copy;
  va_copy(copy, args);
  Run(sink, format, copy);
  va_end(copy);
  return text;
}

}  // namespace

std::string VFormat(const char* format, va_list args) {
  // The caller's list is copied before use, so the caller still has to end it and may read it
  // again.
  return UnboundedFormat(format, args);
}

std::u16string VFormat(const WCHAR* format, va_list args) {
  return UnboundedFormat(format, args);
}

std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = UnboundedFormat(format, args);
  va_end(args);
  return text;
}

std::u16string Format(const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  std::u16string text = UnboundedFormat(format, args);
  va_end(args);
  return text;
}

}  // namespace platform

namespace win {

int _vsnprintf(char* buffer, size_t count, const char* format, va_list args) {
  // The result does not promise a terminator: callers must check that it is at least 0 and below
  // count before using the buffer as a string.
  return platform::BoundedFormat(buffer, count, format, args);
}

int _snprintf(char* buffer, size_t count, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int result = platform::BoundedFormat(buffer, count, format, args);
  va_end(args);
  return result;
}

int _vsnwprintf(WCHAR* buffer, size_t count, const WCHAR* format, va_list args) {
  return platform::BoundedFormat(buffer, count, format, args);
}

int _snwprintf(WCHAR* buffer, size_t count, const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  const int result = platform::BoundedFormat(buffer, count, format, args);
  va_end(args);
  return result;
}

int _vscprintf(const char* format, va_list args) {
  // Only measures. The result leaves out the terminator, so a buffer for the text needs one more
  // unit. The character type is written out because it cannot be deduced from nullptr.
  return platform::BoundedFormat<char>(nullptr, 0, format, args);
}

int _vscwprintf(const WCHAR* format, va_list args) {
  return platform::BoundedFormat<WCHAR>(nullptr, 0, format, args);
}

}  // namespace win
