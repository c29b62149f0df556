/*
 * Defines which conversion characters exist and which argument type each one reads. ArgumentOf
 * combines the conversion character, the size prefix and the format's own width into one answer.
 * Code that walks an argument list relies on that answer, since reading a wrong type would also
 * misplace the arguments after it.
 */
#include "platform/format/FormatParser.h"

namespace platform {

bool IsKnownConversion(char16_t conversion) {
  switch (conversion) {
    case u'd': case u'i': case u'o': case u'u': case u'x': case u'X':
    case u'e': case u'E': case u'f': case u'F': case u'g': case u'G':
    case u'a': case u'A': case u'c': case u'C': case u's': case u'S':
    // The percent sign is listed so that "%%" parses as a complete conversion, one that reads no
    // argument.
    case u'n': case u'p': case u'%':
      return true;
    default:
      return false;
  }
}

namespace {

bool Is64(FormatSize size) {
  return size == FormatSize::ll || size == FormatSize::L || size == FormatSize::I64 ||
         size == FormatSize::j;
}

bool IsPointerSized(FormatSize size) {
  return size == FormatSize::I || size == FormatSize::z || size == FormatSize::t;
}

// Whether a c, C, s or S conversion reads the narrow form.
bool ReadsNarrow(const FormatSpec& spec, bool wideFormat) {
  switch (spec.size) {
    case FormatSize::h: case FormatSize::hh: return true;
    case FormatSize::l: case FormatSize::w: return false;
    default: {
      // Without a deciding prefix, lower case follows the format and upper case reverses it: in a
      // wide format "%s" reads wide text and "%S" narrow text.
      const bool own = spec.conversion == u'c' || spec.conversion == u's';
      return own ? !wideFormat : wideFormat;
    }
  }
}

}  // namespace

FormatArgument ArgumentOf(const FormatSpec& spec, bool wideFormat) {
  switch (spec.conversion) {
    case u'd': case u'i':
      // Prefixes in neither group, such as h, l, w and I32, end in the 32-bit case; l does so
      // because a Windows long has 32 bits.
      return Is64(spec.size)            ? FormatArgument::Int64
             : IsPointerSized(spec.size) ? FormatArgument::IntPtr
                                         : FormatArgument::Int32;
    case u'o': case u'u': case u'x': case u'X':
      return Is64(spec.size)            ? FormatArgument::UInt64
             : IsPointerSized(spec.size) ? FormatArgument::UIntPtr
                                         : FormatArgument::UInt32;
    case u'e': case u'E': case u'f': case u'F': case u'g': case u'G':
    case u'a': case u'A':
      return FormatArgument::Double;
    case u'c': case u'C':
      return ReadsNarrow(spec, wideFormat) ? FormatArgument::NarrowChar
                                           : FormatArgument::WideChar;
    case u's': case u'S':
      return ReadsNarrow(spec, wideFormat) ? FormatArgument::NarrowString
                                           : FormatArgument::WideString;
    case u'p': return FormatArgument::Pointer;
    case u'n': return FormatArgument::CountPointer;
    default: return FormatArgument::None;
  }
}

}  // namespace platform
