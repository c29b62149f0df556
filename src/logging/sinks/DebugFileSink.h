#pragma once
// The levelled logger's debug file: one file, one a day or numbered files
// in day folders, limited in size by rolling or by wrapping to the start,
// written as plain single-byte text, UTF-8 or UTF-16LE. Every call comes
// from the logger thread.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "logging/debuglog/DebugLogSink.h"
#include "platform/core/WinTypes.h"

class DebugFileSink : public DebugLogSink {
 public:
  DebugFileSink();
  ~DebugFileSink() override;
  DebugFileSink(const DebugFileSink&) = delete;
  DebugFileSink& operator=(const DebugFileSink&) = delete;

  // Runs the environment report into a freshly opened file; its lines are
  // queued and written by the next drain. Replaceable for tests.
  static void (*environmentReport)(DebugLogger&);

  // The computer's DNS host name (upper-cased for day-folder names);
  // replaceable for tests.
  std::function<std::u16string()> computerName;
  // Milliseconds of the retry clock; replaceable for tests.
  std::function<ULONGLONG()> tickCount;
  uint32_t retryIntervalMs = 300000;

  // DebugLogSink
  void Open(DebugLogger& logger) override { OpenDebugFile(logger); }
  void Close(DebugLogger& logger) override { CloseDebugFile(logger); }
  void BeforePop(DebugLogger& logger) override;
  void Write(DebugLogger& logger, const DebugLogLine& line) override;
  bool IsOpen() const override { return fd_ >= 0; }

  bool OpenDebugFile(DebugLogger& logger);
  bool ReopenDebugFile(DebugLogger& logger);
  bool CloseDebugFile(DebugLogger& logger);
  bool LogToDebugFile(DebugLogger& logger, const DebugLogLine& line);
  // Position after the write, or -1.
  int64_t WriteDebugLine(DebugLogger& logger, const DebugLogLine& line);
  // -1 empty or unreadable, 0 no mark, 1 UTF-8, 2 UTF-16, -2 unknown mark.
  int DetectDebugFileEncoding();

  // The name of the file that is (or was last) open, in Linux form.
  const std::string& FileName() const { return fileName_; }
  bool Failed() const { return failed_; }

 private:
  bool OpenFile(DebugLogger& logger, bool forceNew);
  bool WriteDebugFileHeader(DebugLogger& logger);
  std::u16string PlainFileName(DebugLogger& logger, bool forceNew, std::u16string* beforeDate, std::u16string* ext);
  std::u16string DayFolderFileName(DebugLogger& logger, bool forceNew);
  void DeleteOldDailyFiles(DebugLogger& logger, const std::u16string& beforeDate, const std::u16string& ext);
  int64_t AppendPosition();
  std::vector<uint8_t> Encode(const std::u16string& text) const;
  std::u16string Decode(const uint8_t* bytes, size_t size, size_t maxChars) const;
  bool WriteBytes(const std::vector<uint8_t>& bytes);
  void CloseFile();

  int fd_ = -1;
  bool failed_ = false;
  uint32_t encoding_ = 0;  // of the open file's conversion
  int64_t position_ = 0;
  std::string fileName_;
  ULONGLONG lastReopen_ = 0;
};

// Creates the missing folders of a path (owner-only) and an empty file at
// its end. A leading "\\server" part is never created.
void CreateLogFilePath(const WCHAR* path);
