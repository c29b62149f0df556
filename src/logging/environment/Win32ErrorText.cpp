/*
 * Fetches the system's message for an error code once, at construction, and keeps a wide and a
 * narrow copy.
 */
#include "logging/environment/Win32ErrorText.h"

#include "foundation/text/WideToNarrow.h"
#include "platform/system/Message.h"

Win32ErrorText::Win32ErrorText(DWORD code, WORD languageId) : code_(code) {
  if (code == 0) return;
  WCHAR buffer[1024];
  // No arguments are supplied, so placeholders in the message must be left as they are.
  DWORD n = win::FormatMessageW(win::FORMAT_MESSAGE_FROM_SYSTEM | win::FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                                languageId, buffer, 1024, nullptr);
  text_.assign(buffer, n);
  while (!text_.empty() && (text_.back() == u'\r' || text_.back() == u'\n')) text_.pop_back();
  WideToNarrow narrow(text_.c_str(), false);
  if (narrow.Text()) narrow_ = narrow.Text();
}
