/*
 * Checks a printf-style argument list against its format before anything is formatted from it.
 * DebugLogCheckArguments first runs a silent ArgumentWalk, which lets TypeOf map each conversion
 * to a type and Take fetch and probe the argument. If that fails, a second walk over a fresh copy
 * of the list collects descriptions for a report, which goes out through the logger hook.
 * SafeFormatWV and SafeFormatW put the same check in front of formatting into a buffer.
 */
#include "foundation/diagnostics/DebugLogArgumentCheck.h"

#include <string>

#include "foundation/diagnostics/LoggerHooks.h"
#include "platform/format/FormatParser.h"
#include "platform/format/Printf.h"
#include "platform/threading/PointerProbe.h"
#include "platform/threading/ThreadApi.h"

namespace {

// Texts and formats are probed up to this many characters.
constexpr size_t kProbeChars = 1024;

// Several types are fetched in the same way but stay separate so that the report can name them.
// None marks a conversion that takes no argument, while Invalid ends the walk.
enum class ArgType {
  None,
  Char,
  WChar,
  Int,
  UInt,
  Long,
  ULong,
  Short,
  UShort,
  Int64,
  UInt64,
  Double,
  LongDouble,
  IntPtr,
  VoidPtr,
  CharPtr,
  WCharPtr,
  Invalid
};

const char16_t* TypeWord(ArgType type) {
  switch (type) {
    case ArgType::Char: return u"char";
    case ArgType::WChar: return u"wchar_t";
    case ArgType::Int: return u"int";
    case ArgType::UInt: return u"unsigned int";
    case ArgType::Long: return u"long int";
    case ArgType::ULong: return u"long unsigned int";
    case ArgType::Short: return u"short int";
    case ArgType::UShort: return u"unsigned short int";
    case ArgType::Int64: return u"__int64";
    case ArgType::UInt64: return u"unsigned __int64";
    case ArgType::Double: return u"double";
    case ArgType::LongDouble: return u"long double";
    case ArgType::IntPtr: return u"int*";
    case ArgType::VoidPtr: return u"void*";
    case ArgType::CharPtr: return u"char*";
    case ArgType::WCharPtr: return u"wchar_t*";
    default: return u"";
  }
}

// The check accepts only the prefixes h, l and I64, and only these
// conversions; everything else the dialect knows makes the call invalid.
ArgType TypeOf(const platform::FormatSpec& spec, bool wideFormat) {
  using platform::FormatSize;
  const FormatSize size = spec.size;
  if (size != FormatSize::None && size != FormatSize::h && size != FormatSize::l && size != FormatSize::I64)
    return ArgType::Invalid;
  const bool h = size == FormatSize::h;
  const bool l = size == FormatSize::l;
  const bool i64 = size == FormatSize::I64;
  switch (spec.conversion) {
    case u'%':
      return ArgType::None;
    case u'c':
      // Without a prefix, the lower-case letter follows the width of the format and the upper-case
      // one means the opposite width; h and l override both. The same holds for s and S below.
      return h ? ArgType::Char : l ? ArgType::WChar : (wideFormat ? ArgType::WChar : ArgType::Char);
    case u'C':
      return h ? ArgType::Char : l ? ArgType::WChar : (wideFormat ? ArgType::Char : ArgType::WChar);
    case u'd':
    case u'i':
      return h ? ArgType::Short : l ? ArgType::Long : i64 ? ArgType::Int64 : ArgType::Int;
    case u'o':
    case u'u':
    case u'x':
    case u'X':
      return h ? ArgType::UShort : l ? ArgType::ULong : i64 ? ArgType::UInt64 : ArgType::UInt;
    case u'e':
    case u'E':
    case u'g':
    case u'G':
      return ArgType::Double;
    case u'f':
      return l ? ArgType::LongDouble : ArgType::Double;
    case u'n':
      return ArgType::IntPtr;
    case u'p':
      return ArgType::VoidPtr;
    case u's':
      return h ? ArgType::CharPtr : l ? ArgType::WCharPtr : (wideFormat ? ArgType::WCharPtr : ArgType::CharPtr);
    case u'S':
      return h ? ArgType::CharPtr : l ? ArgType::WCharPtr : (wideFormat ? ArgType::CharPtr : ArgType::WCharPtr);
    default:
      return ArgType::Invalid;
  }
}

// One pass over a private copy of the argument list. Walk uses the copy up, so another pass needs
// a new object; copying is disabled because the destructor ends the list.
class ArgumentWalk {
 public:
  // Only a walk that describes builds the texts of the report; a valid call
  // needs no text at all.
  ArgumentWalk(va_list args, bool wideFormat, bool describe) : wideFormat_(wideFormat), describe_(describe) {
    va_copy(args_, args);
  }
  ~ArgumentWalk() { va_end(args_); }
  ArgumentWalk(const ArgumentWalk&) = delete;
  ArgumentWalk& operator=(const ArgumentWalk&) = delete;

  // Walks the whole format; false at the first fault.
  bool Walk(const WCHAR* format) {
    platform::FormatParser<WCHAR> parser(format);
    platform::FormatPiece<WCHAR> piece;
    while (parser.Next(piece)) {
      using Kind = platform::FormatPiece<WCHAR>::Kind;
      if (piece.kind == Kind::Literal) continue;
      if (piece.kind == Kind::Invalid) return false;
      // Stars are taken before the value and width before precision, matching the order of the
      // arguments: %*.*f takes int, int, double. Skipping one would shift every later fetch.
      if (piece.spec.widthKind == platform::FormatAmount::Star && !Take(ArgType::Int)) return false;
      if (piece.spec.precisionKind == platform::FormatAmount::Star && !Take(ArgType::Int)) return false;
      ArgType type = TypeOf(piece.spec, wideFormat_);
      // An invalid conversion stops the walk before anything is fetched, so it does not appear in
      // the argument count.
      if (type == ArgType::Invalid) return false;
      if (type != ArgType::None && !Take(type)) return false;
    }
    return true;
  }

  int Count() const { return count_; }
  const std::u16string& Descriptions() const { return descriptions_; }

 private:
  // Takes one argument and tests it, and describes it when the walk
  // describes; false when it fails.
  bool Take(ArgType type) {
    bool good = true;
    std::u16string value;
    switch (type) {
      case ArgType::Char:
        // The va_arg here and below is evaluated even when nothing is described, which is what
        // moves the list forward; it must not move inside the test in Describe. Char and short
        // arguments arrive promoted to int. The describing format is wide, so %C prints a narrow
        // character.
        Describe(&value, u"%C", va_arg(args_, int));
        break;
      case ArgType::WChar:
        Describe(&value, u"%c", va_arg(args_, int));
        break;
      case ArgType::Int:
      case ArgType::Long:
      case ArgType::Short:
        // The dialect's long is 32 bits wide, so it is fetched as an int and not as the host's
        // long.
        Describe(&value, u"%i", va_arg(args_, int));
        break;
      case ArgType::UInt:
      case ArgType::ULong:
      case ArgType::UShort:
        Describe(&value, u"%u", va_arg(args_, unsigned));
        break;
      case ArgType::Int64:
        Describe(&value, u"%I64i", va_arg(args_, long long));
        break;
      case ArgType::UInt64:
        Describe(&value, u"%I64u", va_arg(args_, unsigned long long));
        break;
      case ArgType::Double:
        Describe(&value, u"%f", va_arg(args_, double));
        break;
      case ArgType::LongDouble:
        // The dialect's long double is a double.
        Describe(&value, u"%lf", va_arg(args_, double));
        break;
      case ArgType::IntPtr: {
        const void* pointer = va_arg(args_, const void*);
        if (pointer == nullptr) {
          good = false;
          value = u"<null>";
        } else if (win::IsBadReadPtr(pointer, 4)) {
          good = false;
          Describe(&value, u"BAD_PTR(%p)", pointer);
        } else {
          Describe(&value, u"%p", pointer);
        }
        break;
      }
      case ArgType::VoidPtr:
        // %p only prints the address, so a null or dangling pointer is valid here and is not
        // probed.
        Describe(&value, u"%p", va_arg(args_, const void*));
        break;
      case ArgType::CharPtr: {
        const char* text = va_arg(args_, const char*);
        if (text == nullptr) {
          good = false;
          value = u"<null>";
        } else if (win::IsBadStringPtrA(text, kProbeChars)) {
          good = false;
          Describe(&value, u"BAD_PTR(%p)", static_cast<const void*>(text));
        } else {
          // The precision matches kProbeChars, so the description reads no further than the probe
          // did.
          Describe(&value, u"%.1024S", text);
        }
        break;
      }
      case ArgType::WCharPtr: {
        const WCHAR* text = va_arg(args_, const WCHAR*);
        if (text == nullptr) {
          good = false;
          value = u"<null>";
        } else if (win::IsBadStringPtrW(text, kProbeChars)) {
          good = false;
          Describe(&value, u"BAD_PTR(%p)", static_cast<const void*>(text));
        } else {
          Describe(&value, u"%.1024s", text);
        }
        break;
      }
      default:
        return false;
    }
    // A failing argument is counted and described too, so the last entry of the report is the one
    // that stopped the walk. Wide %d %s with 7 and null gives arg[1](int)=7
    // arg[2](wchar_t*)=<null>.
    ++count_;
    if (describe_)
      descriptions_ += platform::Format(u"arg[%d](%s)=%s ", count_, TypeWord(type), value.c_str());
    return good;
  }

  template <typename T>
  void Describe(std::u16string* value, const char16_t* format, T argument) {
    if (describe_) *value = platform::Format(format, argument);
  }

  va_list args_;
  bool wideFormat_;
  bool describe_;
  int count_ = 0;
  std::u16string descriptions_;
};

}  // namespace

bool DebugLogCheckArguments(int32_t level, const WCHAR* format, va_list args, uint32_t messageId,
                            const WCHAR* userText, bool wideFormat, bool formatIsOwnCopy) {
  const bool readable = format != nullptr && (formatIsOwnCopy || !win::IsBadStringPtrW(format, kProbeChars));
  // The usual valid call ends here without building any text.
  if (readable && ArgumentWalk(args, wideFormat, false).Walk(format)) return true;
  // Invalid: walk again, describing every argument up to the fault.
  ArgumentWalk walk(args, wideFormat, true);
  // An unreadable format is not walked, so the report shows ArgCount:0 and <null> for the
  // arguments.
  if (readable) walk.Walk(format);

  WCHAR report[1024];
  // EventId shows the low 16 bits of the id next to the full value: 0x80010005 gives
  // 5(0x80010005).
  int written = win::_snwprintf(
      report, 1024, u"Invalid log entry - Level:%d, EventId:%d(0x%08X), Format:%s, User:%s, ArgCount:%d, Args:%s",
      level, static_cast<int>(messageId & 0xFFFF), messageId, readable ? format : u"<null>",
      userText ? userText : u"<null>", walk.Count(),
      walk.Descriptions().empty() ? u"<null>" : walk.Descriptions().c_str());
  // _snwprintf leaves out the terminator when the text fills or exceeds the buffer: it returns
  // 1024 for an exact fit and a negative value beyond that.
  if (written < 0 || written >= 1024) report[1023] = 0;
  // The report is passed on as finished text, so percent signs taken over from the faulty format
  // are not interpreted again.
  HookedDebugPutTextW(5, 0, static_cast<int32_t>(win::GetCurrentThreadId()), report, nullptr);
  return false;
}

void SafeFormatWV(WCHAR* buffer, size_t size, const WCHAR* format, va_list args) {
  // The check comes first, so an invalid call is reported even when there is no buffer to write
  // to.
  if (DebugLogCheckArguments(3, format, args, 0, nullptr, true) && buffer != nullptr && size > 0) {
    va_list copy;
    // Formatting consumes a copy, which leaves the caller's list where it was.
    va_copy(copy, args);
    win::_vsnwprintf(buffer, size - 1, format, copy);
    va_end(copy);
    // Covers a cut text, which _vsnwprintf leaves unterminated; with size 1 the result is an empty
    // string.
    buffer[size - 1] = 0;
  }
}

void SafeFormatW(WCHAR* buffer, size_t size, const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  SafeFormatWV(buffer, size, format, args);
  va_end(args);
}
