/*
 * Formats printf-style text into a fixed stack buffer and hands it to the debugger output or to a
 * message box; both public functions go through FormatCut, so long text is cut and a null format
 * gives empty text.
 */
#include <cstdarg>

#include "foundation/system/VersionValues.h"
#include "platform/debug/DebugOutput.h"
#include "platform/format/Printf.h"
#include "platform/window/MessageBox.h"

namespace {

constexpr size_t kTextSize = 2048;

// Formats into `text`, cut to kTextSize - 1 characters and terminated.
void FormatCut(char (&text)[kTextSize], const char* format, va_list args) {
  text[0] = '\0';
  if (!format) return;
  win::_vsnprintf(text, kTextSize, format, args);
  // _vsnprintf writes no terminator when the text fills the buffer, so the last byte is set here.
  text[kTextSize - 1] = '\0';
}

}  // namespace

void DebugPrint(const char* format, ...) {
  char text[kTextSize];
  va_list args;
  va_start(args, format);
  FormatCut(text, format, args);
  va_end(args);
  win::OutputDebugStringA(text);
}

int ShowMessageBoxF(HWND owner, UINT style, const char* caption, const char* format, ...) {
  char text[kTextSize];
  va_list args;
  va_start(args, format);
  FormatCut(text, format, args);
  va_end(args);
  return win::MessageBoxA(owner, text, caption, style);
}
