/*
 * Turns message formats with numbered inserts such as "%1!5d!" into text, for narrow and wide
 * characters through the same templates. The format comes from the caller or from the table of
 * system texts. PlanInserts first checks the format and notes the type of each insert, then
 * ReadArguments or TakeTypedArguments collects the values, and Render walks the format again to
 * write the output. The output is built in a string and copied only when it fits with its
 * terminator. Success resets the last error, so an empty result can be told from a failure.
 */
#include "platform/system/Message.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/core/LastError.h"

namespace win {

namespace {

// The list is scanned from the start, so its order carries no meaning. The texts have no line end,
// since FormatMessageT adds one.
struct MessageEntry {
  DWORD code;
  const char* text;
};

// Texts of the codes the system reports, as Windows words them.
constexpr MessageEntry kMessages[] = {
    {0, "The operation completed successfully."},
    {1, "Incorrect function."},
    {2, "The system cannot find the file specified."},
    {3, "The system cannot find the path specified."},
    {4, "The system cannot open the file."},
    {5, "Access is denied."},
    {6, "The handle is invalid."},
    {8, "Not enough memory resources are available to process this command."},
    {13, "The data is invalid."},
    {14, "Not enough memory resources are available to complete this operation."},
    {15, "The system cannot find the drive specified."},
    {18, "There are no more files."},
    {21, "The device is not ready."},
    {31, "A device attached to the system is not functioning."},
    {32, "The process cannot access the file because it is being used by another process."},
    {33, "The process cannot access the file because another process has locked a portion of the file."},
    {38, "Reached the end of the file."},
    {39, "The disk is full."},
    {50, "The request is not supported."},
    {53, "The network path was not found."},
    {67, "The network name cannot be found."},
    {80, "The file exists."},
    {87, "The parameter is incorrect."},
    {109, "The pipe has been ended."},
    {111, "The file name is too long."},
    {112, "There is not enough space on the disk."},
    {120, "This function is not supported on this system."},
    {122, "The data area passed to a system call is too small."},
    {123, "The filename, directory name, or volume label syntax is incorrect."},
    {126, "The specified module could not be found."},
    {127, "The specified procedure could not be found."},
    {145, "The directory is not empty."},
    {161, "The specified path is invalid."},
    {170, "The requested resource is in use."},
    {183, "Cannot create a file when that file already exists."},
    {193, "%1 is not a valid Win32 application."},
    {203, "The system could not find the environment option that was entered."},
    {206, "The filename or extension is too long."},
    {230, "The pipe state is invalid."},
    {231, "All pipe instances are busy."},
    {232, "The pipe is being closed."},
    {233, "No process is on the other end of the pipe."},
    {234, "More data is available."},
    {258, "The wait operation timed out."},
    {259, "No more data is available."},
    {267, "The directory name is invalid."},
    {317, "The system cannot find message text for message number 0x%1 in the message file for %2."},
    {487, "Attempt to access invalid address."},
    {995, "The I/O operation has been aborted because of either a thread exit or an application request."},
    {996, "Overlapped I/O event is not in a signaled state."},
    {997, "Overlapped I/O operation is in progress."},
    {998, "Invalid access to memory location."},
    {1004, "Invalid flags."},
    {1008, "An attempt was made to reference a token that does not exist."},
    {1009, "The configuration registry database is corrupt."},
    {1010, "The configuration registry key is invalid."},
    {1011, "The configuration registry key could not be opened."},
    {1012, "The configuration registry key could not be read."},
    {1013, "The configuration registry key could not be written."},
    {1018, "Illegal operation attempted on a registry key that has been marked for deletion."},
    {1113, "No mapping for the Unicode character exists in the target multi-byte code page."},
    {1167, "The device is not connected."},
    {1168, "Element not found."},
    {1223, "The operation was canceled by the user."},
    {1300, "Not all privileges or groups referenced are assigned to the caller."},
    {1312, "A specified logon session does not exist. It may already have been terminated."},
    {1313, "A specified privilege does not exist."},
    {1314, "A required privilege is not held by the client."},
    {1460, "This operation returned because the timeout period expired."},
    {0x80004001, "Not implemented"},
    {0x80004002, "No such interface supported"},
    {0x80004003, "Invalid pointer"},
    {0x80004004, "Operation aborted"},
    {0x80004005, "Unspecified error"},
    {0x8000FFFF, "Catastrophic failure"},
    {0x80040154, "Class not registered"},
    {0x800401F0, "CoInitialize has not been called."},
};

// Tries the full code first, so listed HRESULTs are found as they stand, and returns null for an
// unknown code.
const char* LookUp(DWORD code) {
  for (const auto& m : kMessages)
    if (m.code == code) return m.text;
  // An HRESULT of the Win32 facility carries a Win32 code in its low word.
  if ((code & 0xFFFF0000u) == 0x80070000u) {
    // For example, 0x80070005 has the low word 5 and gives "Access is denied."
    DWORD win32 = code & 0xFFFF;
    for (const auto& m : kMessages)
      if (m.code == win32) return m.text;
  }
  return nullptr;
}

enum class ArgKind { Int, UInt, Int64, UInt64, Double, Char, Narrow, Wide, Pointer };

struct Insert {
  std::string flagsWidthPrecision;  // as written, for numbers
  // -1 marks a width or precision that was not written; a written precision of 0 differs, as it
  // cuts text to nothing.
  int width = -1;
  int precision = -1;
  bool leftAlign = false;
  bool shortArg = false;
  char conversion = 's';
  ArgKind kind = ArgKind::Narrow;
};

// Which member holds the value follows from the kind: i for Int, Char and Int64, u for the
// unsigned kinds, d for Double, p for text and pointers.
struct ArgValue {
  ArgKind kind = ArgKind::Pointer;
  long long i = 0;
  unsigned long long u = 0;
  double d = 0;
  const void* p = nullptr;
};

template <typename Ch>
bool IsDigit(Ch c) {
  return c >= '0' && c <= '9';
}

// Reads "!spec!" after an insert number. Returns false for a spec we do not
// know or one whose argument has the other text width.
template <typename Ch>
bool ParseSpec(const Ch*& p, Insert& ins) {
  const bool wide = sizeof(Ch) == 2;
  ins.kind = wide ? ArgKind::Wide : ArgKind::Narrow;
  if (*p != '!') return true;
  ++p;
  while (*p == '-' || *p == '+' || *p == ' ' || *p == '#' || *p == '0') {
    if (*p == '-') ins.leftAlign = true;
    ins.flagsWidthPrecision.push_back(static_cast<char>(*p++));
  }
  if (IsDigit(*p)) {
    ins.width = 0;
    while (IsDigit(*p)) {
      ins.width = ins.width * 10 + (*p - '0');
      ins.flagsWidthPrecision.push_back(static_cast<char>(*p++));
    }
  }
  if (*p == '.') {
    ins.flagsWidthPrecision.push_back('.');
    ++p;
    ins.precision = 0;
    while (IsDigit(*p)) {
      ins.precision = ins.precision * 10 + (*p - '0');
      ins.flagsWidthPrecision.push_back(static_cast<char>(*p++));
    }
  }
  int size = 0;  // -1 short, 1 explicit long (32-bit), 2 64-bit, 3 wide, 4 narrow
  if (p[0] == 'I' && p[1] == '6' && p[2] == '4') {
    size = 2;
    p += 3;
  } else if (p[0] == 'l' && p[1] == 'l') {
    size = 2;
    p += 2;
  } else if (*p == 'h') {
    size = -1;
    ++p;
  } else if (*p == 'l') {
    size = 1;
    ++p;
  } else if (*p == 'w') {
    size = 3;
    ++p;
  }
  ins.conversion = static_cast<char>(*p);
  switch (*p) {
    case 'd':
    case 'i':
      // A single "l" reads an int as well, because long has 32 bits on Windows; "ll" and "I64"
      // read 64 bits.
      ins.kind = size == 2 ? ArgKind::Int64 : ArgKind::Int;
      break;
    case 'u':
    case 'x':
    case 'X':
    case 'o':
      ins.kind = size == 2 ? ArgKind::UInt64 : ArgKind::UInt;
      break;
    case 'e':
    case 'E':
    case 'f':
    case 'g':
    case 'G':
      ins.kind = ArgKind::Double;
      break;
    case 'c':
      ins.kind = ArgKind::Char;
      break;
    case 'p':
      ins.kind = ArgKind::Pointer;
      break;
    case 's': {
      // Plain "s" means the format's own width. In a wide format "hs" asks for narrow text, in a
      // narrow one "ls" or "ws" asks for wide text; these are refused because FormatInsert reads
      // the pointer as Ch.
      bool wideArg = wide ? size != -1 : (size == 1 || size == 3);
      if (wideArg != wide) return false;
      ins.kind = wide ? ArgKind::Wide : ArgKind::Narrow;
      break;
    }
    default:
      return false;
  }
  ins.shortArg = size == -1;
  ++p;
  if (*p != '!') return false;
  ++p;
  return true;
}


// Going through unsigned char keeps a byte above 0x7F from being sign-extended into a wide
// character.
template <typename Ch>
void AppendAscii(std::basic_string<Ch>& out, const char* text) {
  for (; *text; ++text) out.push_back(static_cast<Ch>(static_cast<unsigned char>(*text)));
}

// The precision cuts before the width pads: "abcdef" with "!-8.3s!" becomes "abc" and five blanks.
// Padding is blanks even when the "0" flag was written.
template <typename Ch>
void AppendPadded(std::basic_string<Ch>& out, const Ch* text, size_t length, const Insert& ins) {
  if (ins.precision >= 0 && length > static_cast<size_t>(ins.precision))
    length = static_cast<size_t>(ins.precision);
  size_t pad = ins.width > 0 && static_cast<size_t>(ins.width) > length ? ins.width - length : 0;
  if (!ins.leftAlign) out.append(pad, Ch(' '));
  out.append(text, length);
  if (ins.leftAlign) out.append(pad, Ch(' '));
}

// Text and single characters are padded directly, since they are of type Ch; numbers are printed
// by snprintf in narrow characters and then widened. 42 with "!05ld!" builds "%05d" and gives
// "00042".
template <typename Ch>
void FormatInsert(std::basic_string<Ch>& out, const Insert& ins, const ArgValue& v) {
  if (ins.kind == ArgKind::Narrow || ins.kind == ArgKind::Wide) {
    // A null text pointer prints as "(null)", with width and precision applied to it too.
    static const Ch kNull[] = {'(', 'n', 'u', 'l', 'l', ')', 0};
    const Ch* text = v.p ? static_cast<const Ch*>(v.p) : kNull;
    AppendPadded(out, text, std::char_traits<Ch>::length(text), ins);
    return;
  }
  if (ins.kind == ArgKind::Char) {
    Ch c = static_cast<Ch>(v.i);
    AppendPadded(out, &c, 1, ins);
    return;
  }
  std::string spec = "%" + ins.flagsWidthPrecision;
  char buffer[512];
  switch (ins.kind) {
    case ArgKind::Int64:
      // The size prefix is not kept in flagsWidthPrecision, so "ll" is put back here to match the
      // 64-bit argument; "!I64x!" becomes "%llx".
      spec += std::string("ll") + ins.conversion;
      std::snprintf(buffer, sizeof buffer, spec.c_str(), v.i);
      break;
    case ArgKind::UInt64:
      spec += std::string("ll") + ins.conversion;
      std::snprintf(buffer, sizeof buffer, spec.c_str(), v.u);
      break;
    case ArgKind::Int:
      spec += ins.conversion;
      // A short arrives promoted to int, so "h" is honoured by narrowing here: 70000 with "!hd!"
      // prints 4464.
      std::snprintf(buffer, sizeof buffer, spec.c_str(),
                    ins.shortArg ? static_cast<int>(static_cast<short>(v.i)) : static_cast<int>(v.i));
      break;
    case ArgKind::UInt:
      spec += ins.conversion;
      std::snprintf(buffer, sizeof buffer, spec.c_str(),
                    ins.shortArg ? static_cast<unsigned>(static_cast<unsigned short>(v.u))
                                 : static_cast<unsigned>(v.u));
      break;
    case ArgKind::Double:
      spec += ins.conversion;
      std::snprintf(buffer, sizeof buffer, spec.c_str(), v.d);
      break;
    default:
      spec += 'p';
      std::snprintf(buffer, sizeof buffer, spec.c_str(), v.p);
      break;
  }
  AppendAscii(out, buffer);
}

DWORD Fail(DWORD error) {
  SetLastError(error);
  return 0;
}

// The numbered inserts of a format: the type of each (from its first use)
// and the highest number. False with the last error set for a bad spec.
struct InsertPlan {
  // Indexed by insert number; two digits reach 99, hence 100 entries with index 0 unused.
  std::vector<Insert> inserts = std::vector<Insert>(100);
  std::vector<bool> used = std::vector<bool>(100, false);
  int highest = 0;
};

// Render repeats this walk, so both must step over an insert in the same way. Unlike Render, this
// pass does not stop at "%0": an insert behind it is still checked and counted.
template <typename Ch>
bool PlanInserts(const Ch* format, InsertPlan& plan) {
  for (const Ch* p = format; *p;) {
    if (*p != '%') {
      ++p;
      continue;
    }
    ++p;
    if (*p >= '1' && *p <= '9') {
      int n = *p++ - '0';
      // Takes at most two digits: "%123" is insert 12 followed by the text "3".
      if (IsDigit(*p)) n = n * 10 + (*p++ - '0');
      Insert ins;
      if (!ParseSpec(p, ins)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
      }
      // A later use does not change the type, because an argument is read once; its own width and
      // precision still apply in Render.
      if (!plan.used[n]) {
        plan.inserts[n] = ins;
        plan.used[n] = true;
      }
      if (n > plan.highest) plan.highest = n;
    } else if (*p) {
      // Skips the escaped character, so the second sign of "%%1" does not start an insert. At the
      // terminator nothing is skipped.
      ++p;
    }
  }
  return true;
}

// Reads the arguments of every insert up to the highest, in their order.
bool ReadArguments(const InsertPlan& plan, va_list* arguments, std::vector<ArgValue>& values) {
  values.assign(static_cast<size_t>(plan.highest) + 1, ArgValue{});
  if (plan.highest == 0) return true;
  if (!arguments) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  va_list args;
  // Reads from a copy, so the caller's list keeps its position.
  va_copy(args, *arguments);
  for (int n = 1; n <= plan.highest; ++n) {
    ArgValue& v = values[n];
    // A number missing from the format still takes up an argument. For "%1 %3" the second is read
    // as a pointer and dropped; without that, "%3" would get the second argument.
    v.kind = plan.used[n] ? plan.inserts[n].kind : ArgKind::Pointer;
    switch (v.kind) {
      case ArgKind::Int:
      case ArgKind::Char:
        // char and short are promoted to int in a variable argument list, so int is the type to
        // read.
        v.i = va_arg(args, int);
        break;
      case ArgKind::UInt:
        v.u = va_arg(args, unsigned);
        break;
      case ArgKind::Int64:
        v.i = va_arg(args, long long);
        break;
      case ArgKind::UInt64:
        v.u = va_arg(args, unsigned long long);
        break;
      case ArgKind::Double:
        v.d = va_arg(args, double);
        break;
      default:
        v.p = va_arg(args, const void*);
        break;
    }
  }
  va_end(args);
  return true;
}

// Takes the value of every used insert from the typed list; an insert past
// the list or of another type fails. Numbers not used in the format are
// not read.
template <typename Ch>
bool TakeTypedArguments(const InsertPlan& plan, const platform::MessageInsert* list, size_t count,
                        std::vector<ArgValue>& values) {
  // Slot 0 stays empty so that insert n sits at index n, while its entry in the list is n - 1.
  values.assign(static_cast<size_t>(plan.highest) + 1, ArgValue{});
  const auto textType = sizeof(Ch) == 2 ? platform::MessageInsert::Type::WideText
                                        : platform::MessageInsert::Type::Text;
  for (int n = 1; n <= plan.highest; ++n) {
    if (!plan.used[n]) continue;
    if (static_cast<size_t>(n) > count || !list) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return false;
    }
    const platform::MessageInsert& given = list[n - 1];
    ArgValue& v = values[n];
    v.kind = plan.inserts[n].kind;
    // In this switch "continue" accepts the value and moves to the next insert, while "break"
    // leads to the error below it.
    switch (v.kind) {
      case ArgKind::Int:
      case ArgKind::Char:
      case ArgKind::Int64:
        if (given.type != platform::MessageInsert::Type::Integer) break;
        v.i = given.number;
        continue;
      case ArgKind::UInt:
      case ArgKind::UInt64:
        if (given.type != platform::MessageInsert::Type::Integer) break;
        // A negative number wraps here: -1 under "!u!" prints as 4294967295 once FormatInsert
        // narrows it to unsigned.
        v.u = static_cast<unsigned long long>(given.number);
        continue;
      case ArgKind::Narrow:
      case ArgKind::Wide:
        if (given.type != textType) break;
        v.p = given.text;
        continue;
      default:  // floating point and pointers have no typed form
        break;
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  return true;
}

// Expands the format into out with the values read before; stops at "%0".
template <typename Ch>
void Render(const Ch* format, const InsertPlan& plan, const std::vector<ArgValue>& values, bool breaksToBlanks,
            std::basic_string<Ch>& out) {
  // Relies on PlanInserts having accepted this same format, so the insert numbers have entries in
  // plan and values.
  for (const Ch* p = format; *p;) {
    // Applies to breaks written in the format; "%n" still gives "\r\n", and breaks inside insert
    // values stay.
    if (breaksToBlanks && (*p == '\r' || *p == '\n')) {
      // A line break of the text ("\r\n", "\r" or "\n") becomes one blank.
      if (*p == '\r' && p[1] == '\n') ++p;
      ++p;
      out.push_back(Ch(' '));
      continue;
    }
    if (*p != '%') {
      out.push_back(*p++);
      continue;
    }
    ++p;
    if (*p >= '1' && *p <= '9') {
      int n = *p++ - '0';
      if (IsDigit(*p)) n = n * 10 + (*p++ - '0');
      Insert ins;
      // The result needs no test, as PlanInserts has already passed this spec; the call moves p
      // behind it.
      ParseSpec(p, ins);
      // A repeated insert is read with the type of its first use.
      ins.kind = plan.inserts[n].kind;
      FormatInsert(out, ins, values[n]);
      continue;
    }
    switch (*p) {
      case '0':
        return;
      case 'n':
        AppendAscii(out, "\r\n");
        break;
      case 'r':
        out.push_back(Ch('\r'));
        break;
      case 't':
        out.push_back(Ch('\t'));
        break;
      case 'b':
        out.push_back(Ch(' '));
        break;
      // A lone "%" at the end is kept. Returning here matters, because the step after the switch
      // would pass the terminator.
      case 0:
        out.push_back(Ch('%'));
        return;
      default:  // "%%", "%.", "%!" and any other character stand for themselves
        out.push_back(*p);
        break;
    }
    ++p;
  }
}

// Expands the format into out. False with the last error set for a bad
// insert.
template <typename Ch>
bool Expand(const Ch* format, bool ignoreInserts, va_list* arguments, std::basic_string<Ch>& out) {
  // The format is copied untouched, so escapes such as "%n" stay as written too.
  if (ignoreInserts) {
    out = format;
    return true;
  }
  InsertPlan plan;
  std::vector<ArgValue> values;
  if (!PlanInserts(format, plan) || !ReadArguments(plan, arguments, values)) return false;
  Render(format, plan, values, false, out);
  return true;
}

template <typename Ch>
DWORD FormatMessageT(DWORD flags, const void* source, DWORD messageId, DWORD languageId, Ch* buffer,
                     DWORD size, va_list* arguments) {
  if (!buffer) return Fail(ERROR_INVALID_PARAMETER);
  std::basic_string<Ch> format;
  // The string source wins when both source flags are set. Its text must have the character type
  // of the buffer, as the cast relies on it.
  if (flags & FORMAT_MESSAGE_FROM_STRING) {
    if (!source) return Fail(ERROR_INVALID_PARAMETER);
    format = static_cast<const Ch*>(source);
  } else if (flags & FORMAT_MESSAGE_FROM_SYSTEM) {
    // The low ten bits are compared, so 0x409 passes as 0x009, while 0x407 gives 0x007 and fails.
    if (languageId != 0 && languageId != 0x400 && (languageId & 0x3FF) != 0x09)
      return Fail(ERROR_MR_MID_NOT_FOUND);
    const char* text = LookUp(messageId);
    if (!text) return Fail(ERROR_MR_MID_NOT_FOUND);
    // Table texts are expanded like caller strings: code 193 holds "%1", so it fails on a null
    // argument list unless inserts are ignored.
    AppendAscii(format, text);
    AppendAscii(format, "\r\n");
  } else {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  std::basic_string<Ch> out;
  if (!Expand(format.c_str(), (flags & FORMAT_MESSAGE_IGNORE_INSERTS) != 0, arguments, out)) return 0;
  // size counts characters, not bytes. "Access is denied." with its line end is 19 characters and
  // needs a size of 20.
  if (out.size() + 1 > size) return Fail(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(buffer, out.c_str(), (out.size() + 1) * sizeof(Ch));
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(out.size());
}

template <typename Ch>
DWORD FormatInsertsT(const Ch* format, const platform::MessageInsert* inserts, size_t count, Ch* buffer,
                     DWORD size, bool lineBreaksToBlanks) {
  if (!buffer || size == 0) return Fail(ERROR_INVALID_PARAMETER);
  // Set before the further checks, so a failure from here on leaves an empty string, whereas
  // FormatMessageT leaves the buffer untouched.
  buffer[0] = 0;
  if (!format) return Fail(ERROR_INVALID_PARAMETER);
  InsertPlan plan;
  std::vector<ArgValue> values;
  if (!PlanInserts(format, plan) || !TakeTypedArguments<Ch>(plan, inserts, count, values)) return 0;
  std::basic_string<Ch> out;
  Render(format, plan, values, lineBreaksToBlanks, out);
  if (out.size() + 1 > size) return Fail(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(buffer, out.c_str(), (out.size() + 1) * sizeof(Ch));
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(out.size());
}

}  // namespace

DWORD FormatMessageA(DWORD flags, const void* source, DWORD messageId, DWORD languageId, char* buffer,
                     DWORD size, va_list* arguments) {
  return FormatMessageT(flags, source, messageId, languageId, buffer, size, arguments);
}

DWORD FormatMessageW(DWORD flags, const void* source, DWORD messageId, DWORD languageId, WCHAR* buffer,
                     DWORD size, va_list* arguments) {
  return FormatMessageT(flags, source, messageId, languageId, buffer, size, arguments);
}

}  // namespace win

namespace platform {

DWORD FormatMessageInserts(const char* format, const MessageInsert* inserts, size_t count, char* buffer,
                           DWORD size, bool lineBreaksToBlanks) {
  return win::FormatInsertsT(format, inserts, count, buffer, size, lineBreaksToBlanks);
}

DWORD FormatMessageInserts(const WCHAR* format, const MessageInsert* inserts, size_t count, WCHAR* buffer,
                           DWORD size, bool lineBreaksToBlanks) {
  return win::FormatInsertsT(format, inserts, count, buffer, size, lineBreaksToBlanks);
}

bool FormatMessageInserts(const char* format, std::initializer_list<MessageInsert> inserts, size_t limit,
                          bool lineBreaksToBlanks, std::string* out) {
  out->clear();
  // limit excludes the terminator, and limit + 1 must fit a DWORD: 0xFFFFFFFE gives 0xFFFFFFFF,
  // the largest value.
  if (limit == 0 || limit > 0xFFFFFFFEu) {
    win::SetLastError(win::ERROR_INVALID_PARAMETER);
    return false;
  }
  std::string buffer(limit + 1, '\0');
  DWORD n = FormatMessageInserts(format, inserts.begin(), inserts.size(), buffer.data(),
                                 static_cast<DWORD>(limit + 1), lineBreaksToBlanks);
  // An empty result also gives 0; the last error, reset on success, tells it from a failure. On
  // failure out stays empty.
  if (n == 0 && win::GetLastError() != win::ERROR_SUCCESS) return false;
  out->assign(buffer.data(), n);
  return true;
}

}  // namespace platform
