/*
 * Decides which button a message box returns. An installed backend takes over entirely; otherwise
 * the front of the scripted queue, or the style's default button, becomes the answer and one line
 * goes to the debugger output. The narrow entry point converts its texts and calls the wide one,
 * so both share this path. The mutex guards the queue, while the backend pointer is atomic.
 */
#include "platform/window/MessageBox.h"

#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/codepage/CodePage.h"
#include "platform/debug/DebugOutput.h"

namespace platform {

namespace {

std::mutex g_lock;
std::deque<int> g_answers;
std::atomic<MessageBoxBackend> g_backend{nullptr};

// The order matters, because DefaultMessageBoxButton indexes this list. A button code without a
// case counts as a lone OK.
std::vector<int> Buttons(UINT style) {
  switch (style & 0xF) {
    case win::MB_OKCANCEL: return {win::IDOK, win::IDCANCEL};
    case win::MB_ABORTRETRYIGNORE: return {win::IDABORT, win::IDRETRY, win::IDIGNORE};
    case win::MB_YESNOCANCEL: return {win::IDYES, win::IDNO, win::IDCANCEL};
    case win::MB_YESNO: return {win::IDYES, win::IDNO};
    case win::MB_RETRYCANCEL: return {win::IDRETRY, win::IDCANCEL};
    case win::MB_CANCELTRYCONTINUE: return {win::IDCANCEL, win::IDTRYAGAIN, win::IDCONTINUE};
    default: return {win::IDOK};
  }
}

std::string Utf8(const WCHAR* text) {
  if (!text) return std::string();
  int bytes = win::WideCharToMultiByte(win::CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(bytes > 0 ? bytes : 1), '\0');
  if (bytes > 0) win::WideCharToMultiByte(win::CP_UTF8, 0, text, -1, out.data(), bytes, nullptr, nullptr);
  // The length -1 makes the conversion include the terminator, so the string is cut back to the
  // text before it.
  out.resize(std::strlen(out.c_str()));
  return out;
}

std::u16string Wide(const char* text) {
  if (!text) return std::u16string();
  int units = win::MultiByteToWideChar(win::CP_ACP, 0, text, -1, nullptr, 0);
  std::u16string out(static_cast<size_t>(units > 0 ? units : 1), u'\0');
  if (units > 0) win::MultiByteToWideChar(win::CP_ACP, 0, text, -1, out.data(), units);
  // Drops the converted terminator; after a failed conversion it drops the one filler unit, which
  // leaves an empty string.
  out.resize(out.size() - 1);
  return out;
}

}  // namespace

void QueueMessageBoxAnswer(int button) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_answers.push_back(button);
}

void ClearMessageBoxAnswers() {
  std::lock_guard<std::mutex> hold(g_lock);
  g_answers.clear();
}

int DefaultMessageBoxButton(UINT style) {
  std::vector<int> buttons = Buttons(style);
  // MB_YESNO with MB_DEFBUTTON2 gives 0x100 >> 8 = 1, hence IDNO. MB_DEFBUTTON3 on the same box
  // gives 2, past the list, and falls back to IDYES.
  size_t index = (style & 0xF00) >> 8;
  return index < buttons.size() ? buttons[index] : buttons.front();
}

void SetMessageBoxBackend(MessageBoxBackend backend) { g_backend.store(backend); }

}  // namespace platform

namespace win {

int MessageBoxW(HWND owner, const WCHAR* text, const WCHAR* caption, UINT style) {
  // This path neither consumes a queued answer nor writes the debugger line.
  if (platform::MessageBoxBackend backend = platform::g_backend.load())
    return backend(owner, text ? text : u"", caption ? caption : u"", style);
  int answer = 0;
  {
    std::lock_guard<std::mutex> hold(platform::g_lock);
    if (!platform::g_answers.empty()) {
      answer = platform::g_answers.front();
      platform::g_answers.pop_front();
    }
  }
  // 0 stands for "nothing queued", so a queued 0 is consumed and also yields the default button.
  if (answer == 0) answer = platform::DefaultMessageBoxButton(style);
  std::string line = "MessageBox [" + platform::Utf8(caption) + "] " + platform::Utf8(text) +
                     " -> " + std::to_string(answer) + "\n";
  std::u16string wide;
  int units = MultiByteToWideChar(CP_UTF8, 0, line.c_str(), -1, nullptr, 0);
  wide.resize(static_cast<size_t>(units > 0 ? units : 1));
  if (units > 0) MultiByteToWideChar(CP_UTF8, 0, line.c_str(), -1, wide.data(), units);
  OutputDebugStringW(wide.c_str());
  return answer;
}

int MessageBoxA(HWND owner, const char* text, const char* caption, UINT style) {
  std::u16string wideText = platform::Wide(text), wideCaption = platform::Wide(caption);
  return MessageBoxW(owner, text ? wideText.c_str() : nullptr, caption ? wideCaption.c_str() : nullptr,
                     style);
}

}  // namespace win
