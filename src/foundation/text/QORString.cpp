/*
 * Keeps a string as one owned UTF-16 text and derives narrow forms from it on demand, each cached
 * until the text changes. Most changes build a new text first and pass it to ReplaceWide, which
 * drops the cached forms and frees the old text; Trim works in place and drops the forms itself.
 * Narrow input comes in through NarrowToWide, the UTF-8 converter or a code page call. A null text
 * and an empty one are different states, and pointers handed out last only until the next change.
 */
#include "foundation/text/QORString.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "foundation/encoding/Cp1252Codec.h"
#include "foundation/text/NarrowToWide.h"
#include "foundation/text/TextBuffers.h"
#include "foundation/encoding/UtfConverters.h"
#include "foundation/encoding/CharsetTable.h"
#include "foundation/text/WideToNarrow.h"
#include "platform/codepage/CodePage.h"
#include "platform/core/Wipe.h"
#include "platform/format/Printf.h"

bool g_systemCodePageIs1252 = win::GetACP() == 1252;

namespace qor {

namespace {

bool SystemIs1252() { return win::GetACP() == 1252; }

// The count excludes the terminator, which is added here, so the source need not be terminated.
WCHAR* CopyWide(const WCHAR* text, size_t units) {
  WCHAR* copy = AllocateWideText(units + 1);
  std::memcpy(copy, text, units * sizeof(WCHAR));
  copy[units] = 0;
  return copy;
}

// The white space of the wide character classification: the ASCII controls
// and space, and the Unicode space separators.
bool IsWhiteSpace(WCHAR unit) {
  switch (unit) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F:
    case 0x205F: case 0x3000:
      return true;
    default:
      return unit >= 0x2000 && unit <= 0x200A;
  }
}

// Null sorts before every text, even an empty one, and equals only null. Otherwise the order is by
// unit value, without regard to language: "Z" (0x5A) comes before "a" (0x61).
int CompareWide(const WCHAR* a, const WCHAR* b) {
  if (a == nullptr || b == nullptr) {
    return a == b ? 0 : (a == nullptr ? -1 : 1);
  }
  for (;; ++a, ++b) {
    if (*a != *b) {
      return uint16_t(*a) < uint16_t(*b) ? -1 : 1;
    }
    if (*a == 0) {
      return 0;
    }
  }
}

}  // namespace

QORString::StringData::~StringData() { Clear(); }

// The narrow forms mirror the wide text, so every change to it must pass through here; otherwise
// NarrowText and its siblings would return the old content.
void QORString::StringData::DropForms() {
  // Most strings never build a narrow form.
  if (threadForm == nullptr && cp1252Form == nullptr && utf8Form == nullptr) return;
  FreeNarrowText(threadForm);
  FreeNarrowText(cp1252Form);
  FreeNarrowText(utf8Form);
  threadForm = cp1252Form = utf8Form = nullptr;
}

void QORString::StringData::Clear() {
  DropForms();
  FreeWideText(wide);
  wide = nullptr;
}

QORString::QORString() = default;

QORString::QORString(const WCHAR* text) { Assign(text); }

QORString::QORString(const char* text, bool cp1252) {
  if (text != nullptr) {
    // The converter stores its result directly in data_.wide and keeps nothing, so the text
    // outlives the holder.
    NarrowToWide holder(text, cp1252, &data_.wide);
  }
}

QORString::QORString(const char* text, int byteLength, UINT codePage) {
  AssignCodePage(text, byteLength, codePage);
}

QORString::QORString(const char* text, int byteLength, const QORString& charset) {
  AssignCharset(text, byteLength, charset);
}

// Only the wide text is copied; the new string builds its own narrow forms when asked.
QORString::QORString(const QORString& other) { Assign(other.data_.wide); }

QORString::~QORString() = default;

QORString& QORString::operator=(const QORString& other) {
  if (this != &other) {
    Assign(other.data_.wide);
    formatSize_ = other.formatSize_;
  }
  return *this;
}

// Takes ownership of the text, which must come from AllocateWideText and must not be the current
// buffer, since that is freed here. Null makes the string null.
void QORString::ReplaceWide(WCHAR* text) {
  data_.DropForms();
  if (data_.wide != nullptr) FreeWideText(data_.wide);
  data_.wide = text;
}

// The arguments of the operations below may point into this string's own
// buffers (its text or a narrow form), so every new text is made before the
// old buffers go.

QORString& QORString::Assign(const WCHAR* text) {
  ReplaceWide(text != nullptr ? CopyWide(text, WideLength(text)) : nullptr);
  return *this;
}

// On a 1252 system the built-in table converts; otherwise the thread's code page does.
QORString& QORString::AssignNarrow(const char* text) {
  WCHAR* converted = nullptr;
  if (text != nullptr) {
    NarrowToWide holder(text, SystemIs1252(), &converted);
  }
  ReplaceWide(converted);
  return *this;
}

const WCHAR* QORString::AssignNarrow(const char* text, int byteLength) {
  ReplaceWide(text != nullptr ? ConvertNarrow(text, byteLength, SystemIs1252()) : nullptr);
  return data_.wide;
}

const WCHAR* QORString::AssignCp1252(const char* text, int byteLength) {
  ReplaceWide(text != nullptr ? ConvertNarrow(text, byteLength, true) : nullptr);
  return data_.wide;
}

const WCHAR* QORString::AssignUtf8(const char* text, int byteLength) {
  const size_t length =
      text == nullptr ? 0 : byteLength < 0 ? std::strlen(text) : size_t(byteLength);
  // A zero length gives a null string here, not an empty one.
  if (length == 0) {
    ReplaceWide(nullptr);
    return nullptr;
  }
  // UTF-8 never yields more UTF-16 units than it has bytes (three bytes give one unit, four give
  // two), so length units plus a terminator are enough.
  WCHAR* buffer = AllocateWideText(length + 1);
  const auto* source = reinterpret_cast<const uint8_t*>(text);
  WCHAR* target = buffer;
  const ConversionResult result =
      Utf8ToUtf16(source, source + length, target, buffer + length, kTolerantConversion);
  // Any other result keeps what was converted, and target then stands behind the last unit
  // written.
  if (result == kTargetExhausted || result == kSourceIllegal) {
    FreeWideText(buffer, length + 1);
    ReplaceWide(nullptr);
    return nullptr;
  }
  // The unused tail is zeroed too, so the wipe up to the terminator covers
  // the whole block when it goes.
  std::fill(target, buffer + length + 1, WCHAR(0));
  ReplaceWide(buffer);
  return data_.wide;
}

// A negative count stores an empty text but is returned unchanged.
int QORString::SetWide(const WCHAR* units, int count) {
  const size_t n = count < 0 ? 0 : size_t(count);
  ReplaceWide(CopyWide(units, n));
  return count;
}

WCHAR* QORString::ConvertNarrow(const char* bytes, int byteLength, bool cp1252) {
  const size_t length = byteLength < 0 ? std::strlen(bytes) : size_t(byteLength);
  // NarrowToWide needs a terminator, which a counted text may lack, so it gets a terminated copy.
  // A zero byte inside ends the text early: five bytes "ab\0cd" give "ab".
  char* copy = AllocateNarrowText(length + 1);
  std::memcpy(copy, bytes, length);
  copy[length] = 0;
  WCHAR* converted = nullptr;
  {
    NarrowToWide holder(copy, cp1252, &converted);
  }
  FreeNarrowText(copy, length + 1);
  return converted;
}

// The result counts UTF-16 units, which can differ from byteLength.
int QORString::SetNarrow(const char* bytes, int byteLength, bool cp1252) {
  ReplaceWide(bytes != nullptr ? ConvertNarrow(bytes, byteLength, cp1252) : nullptr);
  return Length();
}

// An unknown or null charset returns 0 and leaves the current text alone.
int QORString::AssignCharset(const char* text, int byteLength, const QORString& charset) {
  UINT codePage = 0;
  if (!charset.WideText() || !CharsetTable::Instance().GetCodePage(charset.WideText(), &codePage))
    return 0;
  return AssignCodePage(text, byteLength, codePage);
}

int QORString::AssignCodePage(const char* text, int byteLength, UINT codePage) {
  // The first call only measures and the second converts. For "abc" with length -1, needed is 4
  // because the terminator counts, yet the result is 3; with length 3, needed is 3 and the
  // terminator is added below. A failure of either call keeps the old text.
  const int needed = win::MultiByteToWideChar(codePage, 0, text, byteLength, nullptr, 0);
  if (needed <= 0) {
    return 0;
  }
  WCHAR* buffer = AllocateWideText(size_t(needed) + 1);
  int result = 0;
  if (win::MultiByteToWideChar(codePage, 0, text, byteLength, buffer, needed) == needed) {
    buffer[needed] = 0;
    // With length -1 the converted terminator ends the text.
    result = SetWide(buffer, int(WideLength(buffer)));
  }
  FreeWideText(buffer, size_t(needed) + 1);
  return result;
}

QORString& QORString::Append(const WCHAR* text) {
  if (text == nullptr) {
    return *this;
  }
  // Appending an empty text to a null string makes it empty, no longer null.
  if (data_.wide == nullptr) {
    data_.DropForms();
    data_.wide = CopyWide(text, WideLength(text));
    return *this;
  }
  const size_t oldLength = WideLength(data_.wide);
  const size_t addLength = WideLength(text);
  WCHAR* joined = AllocateWideText(oldLength + addLength + 1);
  std::memcpy(joined, data_.wide, oldLength * sizeof(WCHAR));
  std::memcpy(joined + oldLength, text, addLength * sizeof(WCHAR));
  joined[oldLength + addLength] = 0;
  ReplaceWide(joined);
  return *this;
}

QORString& QORString::Append(const QORString& other) { return Append(other.data_.wide); }

QORString& QORString::AppendNarrow(const char* text) {
  return AppendNarrow(text, SystemIs1252());
}

QORString& QORString::AppendNarrow(const char* text, bool cp1252) {
  if (text != nullptr) {
    // Without an out pointer the holder owns the converted text, so it must live until Append has
    // copied it. A failed conversion gives null, which Append ignores.
    NarrowToWide holder(text, cp1252);
    Append(holder.Text());
  }
  return *this;
}

const char* QORString::BuildNarrowForm(bool cp1252) {
  if (data_.wide == nullptr) {
    return nullptr;
  }
  // A reference to the chosen cache slot, so that the assignment at the end fills the right one.
  char*& form = cp1252 ? data_.cp1252Form : data_.threadForm;
  if (form != nullptr) {
    return form;
  }
  WideToNarrow holder(data_.wide, cp1252);
  // A failed conversion is cached as an empty text, so it is not tried again until the string
  // changes.
  const char* converted = holder.Text() != nullptr ? holder.Text() : "";
  const size_t length = std::strlen(converted);
  char* copy = AllocateNarrowText(length + 1);
  std::memcpy(copy, converted, length + 1);
  // Stored last: if an allocation throws, the slot stays null and the next call starts afresh.
  form = copy;
  return form;
}

// Null means either a null string or an exception on the way; NarrowTextOrThrow lets the caller
// tell these apart.
const char* QORString::NarrowText() noexcept {
  try {
    return BuildNarrowForm(SystemIs1252());
  } catch (...) {
    return nullptr;
  }
}

const char* QORString::NarrowTextOrThrow() { return BuildNarrowForm(SystemIs1252()); }

const char* QORString::Cp1252Text() { return BuildNarrowForm(true); }

const char* QORString::Utf8Text() {
  if (data_.wide == nullptr) {
    return nullptr;
  }
  if (data_.utf8Form != nullptr) {
    return data_.utf8Form;
  }
  const size_t units = WideLength(data_.wide);
  // Four bytes per unit is more than enough, as a single unit takes at most three and a surrogate
  // pair four in all. Five units get 21 bytes, the last for the terminator.
  const size_t size = 4 * units + 1;
  char* buffer = AllocateNarrowText(size);
  const WCHAR* source = data_.wide;
  auto* target = reinterpret_cast<uint8_t*>(buffer);
  const ConversionResult result =
      Utf16ToUtf8(source, source + units, target,
                  reinterpret_cast<uint8_t*>(buffer) + 4 * units, kTolerantConversion);
  // A failure is not cached, so the next call converts again.
  if (result == kTargetExhausted || result == kSourceIllegal) {
    FreeNarrowText(buffer, size);
    return nullptr;
  }
  // Zeroes the unused tail too, so that a wipe up to the terminator covers the whole block.
  std::fill(reinterpret_cast<char*>(target), buffer + size, '\0');
  data_.utf8Form = buffer;
  return data_.utf8Form;
}

int QORString::Length() const { return int(WideLength(data_.wide)); }

int QORString::NarrowLength() {
  const char* form = NarrowText();
  return form == nullptr ? 0 : int(std::strlen(form));
}

int QORString::Cp1252Length() {
  const char* form = Cp1252Text();
  return form == nullptr ? 0 : int(std::strlen(form));
}

int QORString::Utf8Length() {
  const char* form = Utf8Text();
  return form == nullptr ? 0 : int(std::strlen(form));
}

bool QORString::NeedsUnicode() const {
  return data_.wide != nullptr && ::NeedsUnicode(data_.wide);
}

// An index out of range gives the address of a zero unit instead of null, so the result can be
// read without a check. For "abc", At(3) already points there.
const WCHAR* QORString::At(int index) const {
  if (index < 0 || index >= Length()) {
    return &data_.zero;
  }
  return data_.wide + index;
}

int QORString::Compare(const WCHAR* text) const { return CompareWide(data_.wide, text); }

// If the conversion gives null, a string that has text compares as greater.
int QORString::Compare(const char* text, bool cp1252) const {
  NarrowToWide holder(text, cp1252);
  return CompareWide(data_.wide, holder.Text());
}

int QORString::Compare(const QORString& other) const {
  return CompareWide(data_.wide, other.data_.wide);
}

// Bit 1 trims the start and bit 2 the end, so 3 trims both. The buffer keeps its size.
QORString& QORString::Trim(int flags) {
  data_.DropForms();
  WCHAR* text = data_.wide;
  if (text == nullptr) {
    return *this;
  }
  size_t length = WideLength(text);
  if ((flags & 1) != 0) {
    size_t skip = 0;
    while (skip < length && IsWhiteSpace(text[skip])) {
      ++skip;
    }
    if (skip > 0) {
      // The extra unit moves the terminator along. For "  ab " (length 5, skip 2) four units move
      // to the front, units 4 and 5 are wiped, and the length becomes 3.
      std::memmove(text, text + skip, (length - skip + 1) * sizeof(WCHAR));
      // The units left behind the moved text held text too.
      platform::WipeBytes(text + length - skip + 1, skip * sizeof(WCHAR));
      length -= skip;
    }
  }
  if ((flags & 2) != 0) {
    size_t end = length;
    while (end > 0 && IsWhiteSpace(text[end - 1])) {
      --end;
    }
    // No terminator is written separately: the zeros left by the wipe end the shortened text.
    platform::WipeBytes(text + end, (length - end) * sizeof(WCHAR));
  }
  return *this;
}

int QORString::Format(const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  const int result = FormatV(format, args);
  va_end(args);
  return result;
}

// The arguments may be this string's own text (s.Format(u"%s!",
// s.WideText())), so the old text goes only after the formatting.
int QORString::FormatV(const WCHAR* format, va_list args) {
  const size_t size = size_t(formatSize_);
  WCHAR* buffer = AllocateWideText(size);
  buffer[0] = 0;
  // One unit is held back for the terminator, so with a formatSize_ of 16 at most 15 units are
  // kept. Longer output is cut and the result is negative, but the cut text is still stored.
  const int result = win::_vsnwprintf(buffer, size - 1, format, args);
  buffer[size - 1] = 0;
  WCHAR* text = CopyWide(buffer, WideLength(buffer));
  FreeWideText(buffer, size);
  ReplaceWide(text);
  return result;
}

int QORString::FormatA(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int result = FormatVA(format, args);
  va_end(args);
  return result;
}

int QORString::FormatVA(const char* format, va_list args) {
  const size_t size = size_t(formatSize_);
  char* buffer = AllocateNarrowText(size);
  buffer[0] = 0;
  const int written = win::_vsnprintf(buffer, size, format, args);
  buffer[size - 1] = 0;
  WCHAR* text = nullptr;
  {
    // The formatted bytes are read with the thread's code page, even on a 1252 system.
    NarrowToWide holder(buffer, false, &text);
  }
  FreeNarrowText(buffer, size);
  ReplaceWide(text);
  // Returns the length in UTF-16 units, not the bytes written; -1 reports output that did not fit
  // or could not be formatted.
  return written < 0 ? -1 : Length();
}

int QORString::AppendFormat(const WCHAR* format, ...) {
  // Formatting into a second string leaves this one untouched until Append, so its own text may be
  // an argument. formatSize_ then limits the added part alone, not the total.
  QORString formatted;
  formatted.formatSize_ = formatSize_;
  va_list args;
  va_start(args, format);
  formatted.FormatV(format, args);
  va_end(args);
  Append(formatted);
  return Length();
}

int QORString::AppendFormatA(const char* format, ...) {
  QORString formatted;
  formatted.formatSize_ = formatSize_;
  va_list args;
  va_start(args, format);
  formatted.FormatVA(format, args);
  va_end(args);
  Append(formatted);
  // The whole length, not the added part: "ab" with "%d" and 42 gives 4.
  return Length();
}

}  // namespace qor
