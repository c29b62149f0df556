#pragma once
// What the XML service-book tests share: a COM scope for the DOM, the
// debug log captured with its levels, and small byte helpers.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "foundation/streams/ByteStream.h"
#include "logging/DebugLogCaptureSink.h"
#include "platform/com/Apartment.h"
#include "servicebooks/support/PostwickFakeLoader.h"

namespace xmlbook_test {

using Bytes = std::vector<uint8_t>;

class ComScope {
 public:
  ComScope() { win::CoInitializeEx(nullptr, win::COINIT_MULTITHREADED); }
  ~ComScope() { win::CoUninitialize(); }
};

// Every debug-log line from construction on, with its level; Lines() ends
// the capture (it drains the logger) the first time it is called.
class CapturedLog {
 public:
  CapturedLog() { DebugLogSetLevel(7); }
  std::vector<CapturedLine> Lines() {
    running_.Stop();
    return running_.sink.Lines();
  }
  // The level of the first line that holds `part`; -1 when none does.
  int LevelOf(const std::u16string& part) {
    for (const CapturedLine& line : Lines())
      if (line.text.find(part) != std::u16string::npos) return line.level;
    return -1;
  }
  bool Has(const std::u16string& part) { return LevelOf(part) != -1; }
  size_t Count(const std::u16string& part) {
    size_t count = 0;
    for (const CapturedLine& line : Lines())
      if (line.text.find(part) != std::u16string::npos) ++count;
    return count;
  }

 private:
  RunningDebugLogger running_;
};

// The test connector with a configuration, logged on for this thread.
class Mailbox {
 public:
  explicit Mailbox(const nlohmann::json& configuration, const char* folder = POSTWICK_FAKE_MAPI_DIR,
                   const char* file = "PostwickMAPI.dll")
      : fake_(folder, file, nlohmann::json{{"configuration", configuration}}.dump()) {
    connector_ = fake_.connector();
    if (!connector_ || connector_->InitializeThread() != 0 || connector_->Logon(nullptr, 0) != 0)
      ADD_FAILURE() << "the test connector did not log on";
  }
  ~Mailbox() {
    if (!connector_) return;
    connector_->Logoff();
    connector_->UninitializeThread();
  }
  PostwickConnector* connector() const { return connector_; }
  servicebooks_test::PostwickFakeLoader& fake() { return fake_; }

 private:
  servicebooks_test::PostwickFakeLoader fake_;
  PostwickConnector* connector_ = nullptr;
};

// Hex digits of a text's bytes, as the connector's state keeps mail-store
// values.
inline std::string HexOfText(const std::string& text) {
  static const char digits[] = "0123456789ABCDEF";
  std::string hex;
  for (unsigned char c : text) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return hex;
}

inline Bytes BytesOf(const ByteStream& stream) {
  return Bytes(stream.Data(), stream.Data() + stream.Length());
}

inline Bytes Hex(const std::string& text) {
  Bytes bytes;
  for (size_t i = 0; i + 1 < text.size(); i += 2) bytes.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
  return bytes;
}

}  // namespace xmlbook_test
