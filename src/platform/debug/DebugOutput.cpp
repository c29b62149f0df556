/*
 * Converts debugger output to UTF-8 and hands it to one process-wide sink, and to stderr if the
 * environment asks for it. Both entry points end in Emit, which takes a copy of the sink under a
 * lock. A capture object swaps its own sink in for its lifetime and collects the text under a
 * second lock.
 */
#include "platform/debug/DebugOutput.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/codepage/CodePage.h"

namespace platform {

namespace {

std::mutex& SinkLock() {
  static std::mutex lock;
  return lock;
}

DebugOutputSink& Sink() {
  static DebugOutputSink sink;
  return sink;
}

bool ToStderr() {
  const char* value = std::getenv("LOADER_DEBUG_STDERR");
  return value && *value && std::strcmp(value, "0") != 0;
}

void Emit(std::string_view text) {
  if (ToStderr()) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
  }
  // The sink is copied under the lock but called outside it, so a sink may itself write debugger
  // output or install another sink without deadlock.
  DebugOutputSink sink;
  {
    std::lock_guard<std::mutex> hold(SinkLock());
    sink = Sink();
  }
  if (sink) sink(text);
}

std::string ToUtf8(const WCHAR* text, int units) {
  // The first call only measures and the second fills. The length is passed explicitly, so no
  // terminator is counted; a result of 0 gives an empty string.
  int bytes = win::WideCharToMultiByte(win::CP_UTF8, 0, text, units, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(bytes > 0 ? bytes : 0), '\0');
  if (bytes > 0) win::WideCharToMultiByte(win::CP_UTF8, 0, text, units, out.data(), bytes, nullptr, nullptr);
  return out;
}

}  // namespace

DebugOutputSink SetDebugOutputSink(DebugOutputSink sink) {
  std::lock_guard<std::mutex> hold(SinkLock());
  DebugOutputSink previous = std::move(Sink());
  Sink() = std::move(sink);
  return previous;
}

DebugOutputCapture::DebugOutputCapture() {
  previous_ = SetDebugOutputSink([this](std::string_view text) {
    std::lock_guard<std::mutex> hold(lock_);
    text_.append(text);
  });
}

// Puts back the sink found at construction, so nested captures must end in the reverse order of
// their start.
DebugOutputCapture::~DebugOutputCapture() { SetDebugOutputSink(std::move(previous_)); }

std::string DebugOutputCapture::Text() const {
  std::lock_guard<std::mutex> hold(lock_);
  return text_;
}

void DebugOutputCapture::Clear() {
  std::lock_guard<std::mutex> hold(lock_);
  text_.clear();
}

}  // namespace platform

namespace win {

void OutputDebugStringW(const WCHAR* text) {
  if (!text) return;
  int units = 0;
  while (text[units]) ++units;
  platform::Emit(platform::ToUtf8(text, units));
}

void OutputDebugStringA(const char* text) {
  if (!text) return;
  if (GetACP() == CP_UTF8) {
    platform::Emit(text);
    return;
  }
  int bytes = static_cast<int>(std::strlen(text));
  // Text in another code page goes through UTF-16 on its way to UTF-8.
  int units = MultiByteToWideChar(CP_ACP, 0, text, bytes, nullptr, 0);
  std::u16string wide(static_cast<size_t>(units > 0 ? units : 0), u'\0');
  if (units > 0) MultiByteToWideChar(CP_ACP, 0, text, bytes, wide.data(), units);
  platform::Emit(platform::ToUtf8(wide.data(), static_cast<int>(wide.size())));
}

}  // namespace win
