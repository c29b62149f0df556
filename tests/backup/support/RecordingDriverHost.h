/*
 * Lets a test drive the backup driver without a user interface. The test fills the public answer
 * queues and flags beforehand, the driver calls the overrides, and the test then reads the
 * recorded vectors. Questions are recorded before their answer is looked up, so unscripted ones
 * show up too. Answers are used up from the front, one per call, and each kind of question has its
 * own fallback once its queue is empty.
 */
#pragma once
// A stand-in for the engine under the backup driver: records every
// question, progress record and password call, and answers message boxes,
// overwrite questions and file dialogs from scripts.

#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "backup/driver/BackupDriverHost.h"

namespace backup_test {

class RecordingDriverHost : public BackupDriverHost {
 public:
  struct Box {
    std::string caption;
    std::string text;
    UINT type;
  };
  struct FileRequest {
    DWORD size;
    std::string filter;  // the list's texts joined with "|"
    DWORD filterIndex;
    std::string initialName;
    DWORD maxFile;
    DWORD flags;
    bool ownerNull;
  };
  struct Overwrite {
    std::u16string name;
    std::u16string folder;
    uint32_t halves[8];
  };

  int MessageBox(const char* caption, const char* text, UINT type) override {
    boxes.push_back(Box{caption, text, type});
    // The fallback here is 0, whereas PromptOverwriteFile falls back to 1.
    if (boxAnswers.empty()) return 0;
    const int answer = boxAnswers.front();
    boxAnswers.pop_front();
    return answer;
  }
  int ChooseFile(win::OPENFILENAMEA* request) override {
    // The request is copied before an answer is written, because lpstrFile is both the proposed
    // name and the result buffer.
    FileRequest r{request->lStructSize, "", request->nFilterIndex, request->lpstrFile ? request->lpstrFile : "",
                  request->nMaxFile, request->Flags, request->hwndOwner == nullptr};
    // The list is a run of zero-terminated texts closed by an empty one, so "A", "*.a", "" is
    // recorded as "A|*.a".
    for (const char* f = request->lpstrFilter; f && *f; f += std::strlen(f) + 1)
      r.filter += (r.filter.empty() ? "" : "|") + std::string(f);
    fileRequests.push_back(r);
    if (chosenFiles.empty()) return 0;
    const std::string chosen = chosenFiles.front();
    chosenFiles.pop_front();
    if (chosen.empty()) return 0;
    // strncpy adds no terminator when the name fills the space, hence the explicit zero: with
    // nMaxFile 5, "abcdef" arrives as "abcd". A scripted name needs a non-null buffer and nMaxFile
    // of at least 1.
    std::strncpy(request->lpstrFile, chosen.c_str(), request->nMaxFile - 1);
    request->lpstrFile[request->nMaxFile - 1] = 0;
    return 1;
  }
  bool QuerySinkInterface(int level) override {
    interfaceQueries.push_back(level);
    // With the default sinkLevel of 4, level 4 is granted and level 5 refused.
    return level <= sinkLevel;
  }
  int PromptOverwriteFile(const WCHAR* name, const WCHAR* folder, uint32_t a, uint32_t b, uint32_t c, uint32_t d,
                          uint32_t e, uint32_t f, uint32_t g, uint32_t h) override {
    overwrites.push_back(Overwrite{name, folder, {a, b, c, d, e, f, g, h}});
    if (overwriteAnswers.empty()) return 1;
    const int answer = overwriteAnswers.front();
    overwriteAnswers.pop_front();
    return answer;
  }
  const char* DevicePassword() override { return devicePassword.c_str(); }
  // Setting backupPassword is not enough: without hasBackupPassword the driver gets null, which
  // differs from an empty password.
  const char* BackupPassword() override { return hasBackupPassword ? backupPassword.c_str() : nullptr; }
  void ClearBackupPassword() override {
    ++backupPasswordClears;
    backupPassword.clear();
    hasBackupPassword = false;
  }
  bool IsAbortRequested() override { return abort; }
  bool ReportProgress(std::unique_ptr<LoaderProgress> progress) override {
    // Keeps a copy, since the record itself is destroyed with the unique_ptr when the call ends.
    progress_.push_back(*progress);
    return progressAnswer;
  }

  const std::vector<LoaderProgress>& Progress() const { return progress_; }

  std::vector<Box> boxes;
  std::deque<int> boxAnswers;
  std::vector<FileRequest> fileRequests;
  std::deque<std::string> chosenFiles;  // "" cancels
  std::vector<int> interfaceQueries;
  int sinkLevel = 4;
  std::vector<Overwrite> overwrites;
  std::deque<int> overwriteAnswers;
  std::string devicePassword;
  std::string backupPassword;
  bool hasBackupPassword = false;
  int backupPasswordClears = 0;
  bool abort = false;
  bool progressAnswer = true;

 private:
  std::vector<LoaderProgress> progress_;
};

}  // namespace backup_test
