#pragma once
// The system's own string: one UTF-16 text, or the null state (no text at
// all, distinct from the empty text and sorting before it). Narrow forms in
// the thread's ANSI code page, in Windows-1252 and in UTF-8 are built on
// request and cached until the text changes. Every buffer that held text is
// zero-filled before it is freed.

#include <cstdarg>
#include <cstdint>

#include "platform/core/WinTypes.h"

// GetACP() == 1252, set once during static initialisation; passed wherever a
// Windows-1252 flag is asked for.
extern bool g_systemCodePageIs1252;

namespace qor {

class QORString {
 public:
  class StringData {
   public:
    StringData() = default;
    virtual ~StringData();
    StringData(const StringData&) = delete;
    StringData& operator=(const StringData&) = delete;

    // Zero-fills and frees the three narrow forms.
    void DropForms();
    // Zero-fills and frees everything: the null state.
    void Clear();

    WCHAR* wide = nullptr;        // null: the null state
    char* threadForm = nullptr;   // thread code page form
    char* cp1252Form = nullptr;   // Windows-1252 form
    char* utf8Form = nullptr;     // UTF-8 form
    const WCHAR zero = 0;         // what At() points to outside the text
  };

  static constexpr int32_t kDefaultFormatSize = 1024;

  QORString();
  QORString(const WCHAR* text);  // NOLINT: built from literals everywhere
  // Converted through the Windows-1252 table or the thread's code page.
  explicit QORString(const char* text, bool cp1252 = g_systemCodePageIs1252);
  // byteLength -1: zero-terminated. See AssignCodePage.
  QORString(const char* text, int byteLength, UINT codePage);
  // Text in a named MIME charset; see AssignCharset.
  QORString(const char* text, int byteLength, const QORString& charset);
  QORString(const QORString& other);
  virtual ~QORString();

  QORString& operator=(const QORString& other);

  // Replacing the whole string.
  QORString& Assign(const WCHAR* text);
  QORString& AssignNarrow(const char* text);
  const WCHAR* AssignNarrow(const char* text, int byteLength);
  const WCHAR* AssignCp1252(const char* text, int byteLength);
  // Tolerant UTF-8; invalid input, a null text or length 0 give the null
  // state and null. A sequence cut off at the end is dropped.
  const WCHAR* AssignUtf8(const char* text, int byteLength = -1);

  // Replacing the text in place.
  int SetWide(const WCHAR* units, int count);
  int SetNarrow(const char* bytes, int byteLength, bool cp1252);
  // Converts with MultiByteToWideChar; an unknown code page or a failed
  // conversion leaves the string unchanged and gives 0.
  int AssignCodePage(const char* text, int byteLength, UINT codePage);
  // AssignCodePage with the code page of a charset name ("iso-8859-1");
  // 0 and unchanged when the name is null or unknown.
  int AssignCharset(const char* text, int byteLength, const QORString& charset);

  QORString& Append(const WCHAR* text);
  QORString& Append(const QORString& other);
  QORString& AppendNarrow(const char* text);
  QORString& AppendNarrow(const char* text, bool cp1252);

  // Null in the null state.
  WCHAR* WideText() noexcept { return data_.wide; }
  const WCHAR* WideText() const noexcept { return data_.wide; }
  // The form for GetACP() == 1252; null in the null state or when it could
  // not be built. NarrowTextOrThrow lets an allocation failure through.
  const char* NarrowText() noexcept;
  const char* NarrowTextOrThrow();
  const char* Cp1252Text();
  const char* Utf8Text();

  int Length() const;
  bool HasText() const { return Length() > 0; }
  int NarrowLength();
  int Cp1252Length();
  int Utf8Length();
  bool NeedsUnicode() const;
  // The unit at index, or a zero unit for an index outside the text.
  const WCHAR* At(int index) const;

  // -1, 0 or 1: ordinal by unsigned UTF-16 units; null sorts first.
  int Compare(const WCHAR* text) const;
  int Compare(const char* text, bool cp1252) const;
  int Compare(const QORString& other) const;
  bool operator==(const QORString& other) const { return Compare(other) == 0; }
  bool operator!=(const QORString& other) const { return Compare(other) != 0; }
  bool operator<(const QORString& other) const { return Compare(other) < 0; }
  bool operator>(const QORString& other) const { return Compare(other) > 0; }
  bool equals(const char* text) const {
    return Compare(text, g_systemCodePageIs1252) == 0;
  }
  bool differs(const char* text) const {
    return Compare(text, g_systemCodePageIs1252) != 0;
  }

  // flags: 1 leading, 2 trailing white space.
  QORString& Trim(int flags);

  // Formats at most format size - 1 units (1023); the result is the
  // formatter's count, -1 when the output was cut.
  int Format(const WCHAR* format, ...);
  int FormatV(const WCHAR* format, va_list args);
  // Narrow format; the output is converted with the thread's code page.
  // -1 when it did not fit in the format size.
  int FormatA(const char* format, ...);
  int FormatVA(const char* format, va_list args);
  // Format into a temporary string and append; the new length.
  int AppendFormat(const WCHAR* format, ...);
  int AppendFormatA(const char* format, ...);

 private:
  const char* BuildNarrowForm(bool cp1252);
  // Copies the bytes into a terminated buffer and converts them.
  static WCHAR* ConvertNarrow(const char* bytes, int byteLength, bool cp1252);
  // The new text (null: the null state) replaces the old one; the forms
  // and the old text are wiped and freed.
  void ReplaceWide(WCHAR* text);

  StringData data_;
  int32_t formatSize_ = kDefaultFormatSize;
};

}  // namespace qor
