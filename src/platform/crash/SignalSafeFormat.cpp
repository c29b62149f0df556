/*
 * Turns a printf-style format and its arguments into text in a caller's buffer, using only the
 * stack and that buffer. The parser walks the format once, gathers flags, width, precision and
 * length modifiers into a Spec, then fetches the argument the conversion calls for. Numbers become
 * digits first, and padded text goes through one helper into a bounded writer that drops what does
 * not fit.
 */
#include "platform/crash/SignalSafeFormat.h"

#include <cstdint>

namespace platform {

namespace {

class Output {
 public:
  Output(char* buffer, size_t size) : buffer_(buffer), size_(size) {}
  void Put(char c) {
    // Keeps one place free for the terminator: with size 4 three characters are stored and later
    // ones are dropped, so length_ stays a valid index for Finish.
    if (size_ > 0 && length_ + 1 < size_) buffer_[length_++] = c;
  }
  void Repeat(char c, int count) {
    for (int i = 0; i < count; ++i) Put(c);
  }
  size_t Finish() {
    if (size_ > 0) buffer_[length_] = '\0';
    return length_;
  }

 private:
  char* buffer_;
  size_t size_;
  size_t length_ = 0;
};

struct Spec {
  bool left = false;
  bool zero = false;
  int width = 0;
  int precision = -1;
};

void PutPadded(Output& out, const Spec& spec, const char* text, int length) {
  int pad = spec.width > length ? spec.width - length : 0;
  if (!spec.left) out.Repeat(spec.zero ? '0' : ' ', pad);
  for (int i = 0; i < length; ++i) out.Put(text[i]);
  if (spec.left) out.Repeat(' ', pad);
}

void PutNumber(Output& out, Spec spec, uint64_t value, bool negative, unsigned base, bool upper) {
  // Base 10 is the smallest base used, and the largest 64-bit value has 20 decimal digits, so 24
  // places are enough.
  char digits[24];
  int n = 0;
  const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  // Digits come out lowest first and are reversed below; the do loop runs once even for zero,
  // which gives "0".
  do {
    digits[n++] = set[value % base];
    value /= base;
  } while (value != 0);
  char text[26];
  int length = 0;
  if (negative) {
    // With zero padding the sign must precede the zeros: -42 under "%05d" writes '-', cuts the
    // width to 4 and pads "42" to "0042", giving "-0042".
    if (spec.zero && !spec.left) {
      out.Put('-');
      if (spec.width > 0) --spec.width;
    } else {
      text[length++] = '-';
    }
  }
  while (n > 0) text[length++] = digits[--n];
  if (spec.left) spec.zero = false;
  PutPadded(out, spec, text, length);
}

}  // namespace

size_t SignalSafeFormatV(char* buffer, size_t size, const char* format, va_list args) {
  Output out(buffer, size);
  for (const char* p = format; *p; ++p) {
    if (*p != '%') {
      out.Put(*p);
      continue;
    }
    ++p;
    Spec spec;
    for (;; ++p) {
      if (*p == '-') spec.left = true;
      else if (*p == '0') spec.zero = true;
      else break;
    }
    if (*p == '*') {
      spec.width = va_arg(args, int);
      // A negative width argument means left alignment, so -8 acts as the flag '-' with width 8.
      if (spec.width < 0) {
        spec.left = true;
        spec.width = -spec.width;
      }
      ++p;
    }
    while (*p >= '0' && *p <= '9') spec.width = spec.width * 10 + (*p++ - '0');
    if (*p == '.') {
      ++p;
      spec.precision = 0;
      while (*p >= '0' && *p <= '9') spec.precision = spec.precision * 10 + (*p++ - '0');
    }
    int longs = 0;
    bool half = false;
    for (;; ++p) {
      if (*p == 'l') ++longs;
      else if (*p == 'h') half = true;
      else if (p[0] == 'I' && p[1] == '6' && p[2] == '4') {
        longs = 2;
        p += 2;
      } else break;
    }
    switch (*p) {
      case 'd':
      case 'i': {
        int64_t v = longs ? va_arg(args, long long) : va_arg(args, int);
        if (half && !longs) v = static_cast<int16_t>(v);
        // Negating in unsigned arithmetic also works for the smallest int64_t, whose magnitude
        // does not fit the signed type.
        uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
        PutNumber(out, spec, magnitude, v < 0, 10, false);
        break;
      }
      case 'u':
      case 'x':
      case 'X': {
        uint64_t v = longs ? va_arg(args, unsigned long long) : va_arg(args, unsigned int);
        if (half && !longs) v = static_cast<uint16_t>(v);
        PutNumber(out, spec, v, false, *p == 'u' ? 10 : 16, *p == 'X');
        break;
      }
      case 'p': {
        uintptr_t v = reinterpret_cast<uintptr_t>(va_arg(args, void*));
        spec.zero = true;
        spec.width = 16;
        PutNumber(out, spec, v, false, 16, true);
        break;
      }
      case 'c': {
        char c = static_cast<char>(va_arg(args, int));
        PutPadded(out, spec, &c, 1);
        break;
      }
      case 's': {
        const char* s = va_arg(args, const char*);
        if (!s) s = "(null)";
        int length = 0;
        while (s[length] && (spec.precision < 0 || length < spec.precision)) ++length;
        spec.zero = false;
        PutPadded(out, spec, s, length);
        break;
      }
      case '%':
        out.Put('%');
        break;
      // The format ended inside a conversion; returning here keeps the loop's ++p from stepping
      // past the terminator.
      case '\0':
        return out.Finish();
      default:
        out.Put('%');
        out.Put(*p);
        break;
    }
  }
  return out.Finish();
}

size_t SignalSafeFormat(char* buffer, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  size_t n = SignalSafeFormatV(buffer, size, format, args);
  va_end(args);
  return n;
}

}  // namespace platform
