#pragma once
// Outputs of the component logger: the output interface and the log file.

#include <mutex>
#include <string>

#include "platform/core/WinTypes.h"

class ILoggerObj {
 public:
  virtual ~ILoggerObj() = default;
  // True when the output is ready.
  virtual bool Open(const char* target) = 0;
  // One formatted, NUL-terminated line; true when written.
  virtual bool Write(const char* line) = 0;
};

// The log file: owner-only, shared for reading only, written as the lines
// come. With `append` it continues an existing file; without, opening fails
// when the file exists. Without `buffered` every write goes through to disk.
class CBasicMTFileLogObj : public ILoggerObj {
 public:
  CBasicMTFileLogObj(bool buffered, bool append);
  ~CBasicMTFileLogObj() override;
  bool Open(const char* name) override;
  // A failed write is not reported: logging must not fail the caller.
  bool Write(const char* line) override;

 private:
  std::string fileName_;
  HANDLE file_ = nullptr;
  std::mutex lock_;
  bool buffered_;
  bool append_;
};
