/*
 * Writes log lines to a file handle that is opened by Open and closed by the destructor. A mutex
 * keeps lines from different threads whole.
 */
#include "logging/clogger/LoggerOutput.h"

#include <cstring>

#include "platform/filesystem/FileApi.h"

CBasicMTFileLogObj::CBasicMTFileLogObj(bool buffered, bool append) : buffered_(buffered), append_(append) {}

CBasicMTFileLogObj::~CBasicMTFileLogObj() {
  if (file_) win::CloseHandle(file_);
}

bool CBasicMTFileLogObj::Open(const char* name) {
  fileName_ = name ? name : "";
  HANDLE file = win::CreateFileA(fileName_.c_str(), win::GENERIC_WRITE, win::FILE_SHARE_READ, nullptr,
                                 append_ ? win::OPEN_ALWAYS : win::CREATE_NEW,
                                 win::FILE_ATTRIBUTE_NORMAL | (buffered_ ? 0 : win::FILE_FLAG_WRITE_THROUGH), nullptr);
  if (file == win::INVALID_HANDLE_VALUE) return false;
  // OPEN_ALWAYS starts at offset 0, where new lines would overwrite old ones.
  if (append_) win::SetFilePointer(file, 0, nullptr, win::FILE_END);
  // The previous handle is closed only once the new one is open, so a failed Open leaves it in
  // use.
  if (file_) win::CloseHandle(file_);
  file_ = file;
  return true;
}

bool CBasicMTFileLogObj::Write(const char* line) {
  std::lock_guard<std::mutex> hold(lock_);
  if (file_ && line) {
    DWORD written = 0;
    win::WriteFile(file_, line, static_cast<DWORD>(std::strlen(line)), &written, nullptr);
  }
  return true;
}
