#pragma once
// What the backup and restore driver needs of the loading engine that owns
// it: the front end's questions, the two passwords, the cancel flag and the
// progress entry. The engine sits above the data backup and implements it.

#include <cstdint>
#include <memory>

#include "platform/core/WinTypes.h"
#include "platform/window/FileDialog.h"
#include "programmers/LoaderProgress.h"

class BackupDriverHost {
 public:
  virtual ~BackupDriverHost() = default;

  // The front end's message box: the button chosen (win::IDOK ...).
  virtual int MessageBox(const char* caption, const char* text, UINT type) = 0;
  // The front end's file dialog; non-zero when a file was chosen (its path
  // is then in the request's file buffer).
  virtual int ChooseFile(win::OPENFILENAMEA* request) = 0;
  // Whether the front end offers the sink interface of that level (1 the
  // overwrite question and the media-card question).
  virtual bool QuerySinkInterface(int level) = 0;
  // The front end's overwrite question; 0 overwrite, 3 overwrite this and
  // every later file, anything else keeps the file. Each 64-bit value comes
  // as two halves, the low one first.
  virtual int PromptOverwriteFile(const WCHAR* name, const WCHAR* folder, uint32_t existingTimeLow,
                                  uint32_t existingTimeHigh, uint32_t existingSizeLow, uint32_t existingSizeHigh,
                                  uint32_t newTimeLow, uint32_t newTimeHigh, uint32_t newSizeLow,
                                  uint32_t newSizeHigh) = 0;

  // The device password of the connection (empty when none); the text
  // stays the host's until the next call.
  virtual const char* DevicePassword() = 0;
  // The password that protects the backup file, or null for a plain file.
  virtual const char* BackupPassword() = 0;
  // Forgets (and wipes) the backup password once the file is written.
  virtual void ClearBackupPassword() = 0;

  virtual bool IsAbortRequested() = 0;
  // Stamps the running task on the record and hands it to the front end;
  // false when the front end asked to stop.
  virtual bool ReportProgress(std::unique_ptr<LoaderProgress> progress) = 0;
};
