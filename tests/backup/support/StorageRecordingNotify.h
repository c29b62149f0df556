/*
 * Plays the user's side of a storage backup or restore. Each question takes its answer from a
 * public field or queue that the test sets beforehand, and what was asked is kept for checks
 * afterwards. Text is kept as narrow strings made by Narrow, so it can be compared with plain
 * literals and printed.
 */
#pragma once
// A notify for the storage backup service that records every call and
// answers from scripts.

#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "backup/storage/InternalSdBackup.h"

namespace storage_test {

// Writes UTF-8, one to three bytes for each UTF-16 unit. U+00E9 gives C3 A9 and U+20AC gives E2 82
// AC. Units are taken one by one, so a surrogate pair comes out as two groups of three bytes.
inline std::string Narrow(const std::u16string& text) {
  std::string out;
  for (char16_t ch : text) {
    if (ch < 0x80) {
      out += static_cast<char>(ch);
    } else if (ch < 0x800) {
      out += static_cast<char>(0xC0 | (ch >> 6));
      out += static_cast<char>(0x80 | (ch & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (ch >> 12));
      out += static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (ch & 0x3F));
    }
  }
  return out;
}

struct ProgressCall {
  int kind;
  bool restore;
  storage_progress_record record;
  std::string name() const { return Narrow(record.name); }
};

class RecordingNotify : public internal_sd_backup_notify {
 public:
  bool password_required(const WCHAR*, uint32_t, uint32_t, uint32_t requestNumber, WCHAR* password) override {
    passwordRequests.push_back(requestNumber);
    // An empty queue means the user cancels: the request is still noted, but the password buffer
    // is left alone.
    if (passwords.empty()) return false;
    std::u16string answer = passwords.front();
    passwords.pop_front();
    // One more than the length, so the terminating zero goes along. The caller's buffer must have
    // room for both.
    std::memcpy(password, answer.c_str(), (answer.size() + 1) * sizeof(WCHAR));
    return true;
  }
  bool on_progress(int kind, bool restore, storage_progress_record record) override {
    progress.push_back({kind, restore, record});
    // The call is already recorded when this is asked, so the one that stopped the run is the last
    // in progress. A stop also goes before the answer to the media card question.
    if (stopAtProgress && stopAtProgress(progress.back())) return false;
    if (kind == kProgressMediaCardQuestion) return mediaCardAnswer;
    return true;
  }
  void on_log(const WCHAR* text) override { logs.push_back(Narrow(text)); }
  bool on_confirm_overwrite(const overwrite_record* record) override {
    overwrites.push_back(*record);
    return overwriteAnswer;
  }
  // Narrow cannot take a null pointer, so a null text is kept as a word of its own.
  void on_media_card_error(const WCHAR* text) override { mediaCardErrors.push_back(text ? Narrow(text) : "(null)"); }
  int on_confirm_mass_storage() override { return 7; }
  int on_file_error(bool restore, const WCHAR* path, uint32_t detail) override {
    // A restore error with detail 5 on "/a" is kept as "1 /a 5", and one from a backup starts with
    // 0.
    fileErrors.push_back(std::to_string(restore) + " " + Narrow(path) + " " + std::to_string(detail));
    // With no scripted answer left, the answer is 1.
    if (fileErrorAnswers.empty()) return 1;
    int answer = fileErrorAnswers.front();
    fileErrorAnswers.pop_front();
    return answer;
  }

  // Looks for the text anywhere within a line, so part of a message is enough.
  bool Logged(const std::string& text) const {
    for (const std::string& line : logs) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }
  std::string AllLogs() const {
    std::string all;
    for (const std::string& line : logs) all += line + "\n";
    return all;
  }
  std::vector<ProgressCall> OfKind(int kind) const {
    std::vector<ProgressCall> out;
    for (const ProgressCall& call : progress) {
      if (call.kind == kind) out.push_back(call);
    }
    return out;
  }

  std::vector<uint32_t> passwordRequests;
  std::deque<std::u16string> passwords;
  std::vector<ProgressCall> progress;
  std::function<bool(const ProgressCall&)> stopAtProgress;
  bool mediaCardAnswer = true;
  std::vector<std::string> logs;
  std::vector<overwrite_record> overwrites;
  bool overwriteAnswer = true;
  std::vector<std::string> mediaCardErrors;
  std::vector<std::string> fileErrors;
  std::deque<int> fileErrorAnswers;
};

}  // namespace storage_test
