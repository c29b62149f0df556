/*
 * Brings one file into the cache and feeds the listener while it copies. cacheFile compares the
 * write times of both files, and only when they differ removes the old copy and starts a new one
 * with copyProgressRoutine as callback. The same progress record is passed on from file to file,
 * so its bytesDone grows over a whole package while fileBytesDone belongs to the current file.
 * Failures are told through the thread's last error, which has to be read before another call
 * replaces it.
 */
#include "packages/providers/CacheFileCopy.h"

#include <cstdlib>

#include "foundation/system/WindowsEnvironment.h"
#include "logging/clogger/CLogger.h"
#include "packages/providers/PackageProviderImpl.h"
#include "packages/providers/PackageProviderNotify.h"
#include "platform/core/LastError.h"
#include "platform/filesystem/DirectoryApi.h"
#include "platform/filesystem/FileApi.h"
#include "platform/time/DateTimeFormat.h"

namespace {

constexpr char kComponent[] = "FileSharePackageProvider";
constexpr DWORD kCallNotImplemented = 120;

// The last error is saved around FindClose, so closing the search handle does not change what a
// caller reads afterwards.
bool FindFile(const std::string& path, win::WIN32_FIND_DATAA* data) {
  HANDLE find = win::FindFirstFileA(path.c_str(), data);
  if (find == win::INVALID_HANDLE_VALUE) return false;
  const DWORD error = win::GetLastError();
  win::FindClose(find);
  win::SetLastError(error);
  return true;
}

FileTimeStamp Stamp(const win::FILETIME& time) {
  win::SYSTEMTIME utc{};
  win::FileTimeToSystemTime(&time, &utc);
  return {utc.wYear, utc.wMonth, utc.wDay, utc.wHour, utc.wMinute, utc.wSecond};
}

std::string BaseName(const std::string& path) {
  const size_t cut = path.find_last_of("\\/");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// The high half is widened before the shift; in 32 bits the shift would lose it. High 1 and low 5
// give 4294967301.
int64_t FileSize(const win::WIN32_FIND_DATAA& data) {
  return static_cast<int64_t>((static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
}

}  // namespace

std::string LastErrorText() {
  std::string text = GetSystemErrorText(win::GetLastError());
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// The hour must match exactly, so 10:59:59 against 11:00:00 counts as changed although one second
// lies between them. Inside one hour 10:04:59 against 10:05:01 gives 60 * (4 - 5) + (59 - 1) = -2,
// which is still current.
bool isCacheCopyCurrent(const FileTimeStamp& source, const FileTimeStamp& destination) {
  if (source.year != destination.year || source.month != destination.month || source.day != destination.day ||
      source.hour != destination.hour)
    return false;
  const int seconds = 60 * (source.minute - destination.minute) + (source.second - destination.second);
  return std::abs(seconds) <= 2;
}

DWORD copyProgressRoutine(int64_t totalFileSize, int64_t totalBytesTransferred, int64_t, int64_t, DWORD, DWORD,
                          HANDLE, HANDLE, void* context) {
  auto* record = static_cast<ProviderCopyProgress*>(context);
  // finishCaching and the copy of the specification file pass no record; such copies run on
  // unreported and cannot be cancelled by a listener.
  if (!record) return win::PROGRESS_CONTINUE;
  auto* provider = dynamic_cast<PackageProviderImpl*>(record->provider);
  PackageProviderNotify* listener = provider ? provider->getListener() : nullptr;
  if (!listener) return win::PROGRESS_CONTINUE;
  const uint64_t total = static_cast<uint32_t>(totalFileSize);
  const uint64_t copied = static_cast<uint32_t>(totalBytesTransferred);
  // Takes back what this file had added so far and adds its new count, so it must run before
  // fileBytesDone is overwritten. With bytesDone 1000, of which 300 are from this file, a call
  // reporting 500 gives 1200.
  record->bytesDone = record->bytesDone - record->fileBytesDone + copied;
  record->fileSize = total;
  record->fileBytesDone = copied;
  return listener->onProgress(*record) ? win::PROGRESS_CONTINUE : win::PROGRESS_CANCEL;
}

bool cacheFile(const std::string& source, const std::string& destination, ProviderCopyProgress* progress) {
  win::WIN32_FIND_DATAA from{};
  if (!FindFile(source, &from)) {
    LOG_PRINT(kComponent, 10, "Error finding file: %s Error: %s", source.c_str(), LastErrorText().c_str());
    return false;
  }
  win::WIN32_FIND_DATAA to{};
  if (FindFile(destination, &to) && isCacheCopyCurrent(Stamp(from.ftLastWriteTime), Stamp(to.ftLastWriteTime)))
    return true;

  // A read-only destination could not be deleted, so its attributes are reset first. Both calls
  // may fail when there is no old copy, and their results are not needed.
  win::SetFileAttributesA(destination.c_str(), win::FILE_ATTRIBUTE_NORMAL);
  win::DeleteFileA(destination.c_str());
  if (progress) {
    progress->fileName = BaseName(source);
    // Without this reset the first callback would subtract the previous file's bytes from
    // bytesDone.
    progress->fileBytesDone = 0;
    progress->fileSize = 0;
  }
  BOOL cancel = FALSE;
  if (!win::CopyFileExA(source.c_str(), destination.c_str(), copyProgressRoutine, progress, &cancel, 0)) {
    bool copied = false;
    if (win::GetLastError() == kCallNotImplemented) {
      const int64_t size = FileSize(from);
      // CopyFileA has no callback, so the routine is called by hand before and after it. For a
      // 700-byte file the first call adds 0 to bytesDone and the second adds 700.
      copyProgressRoutine(size, 0, size, 0, 1, win::CALLBACK_CHUNK_FINISHED, nullptr, nullptr, progress);
      copied = win::CopyFileA(source.c_str(), destination.c_str(), FALSE) != 0;
      if (copied) copyProgressRoutine(size, size, size, size, 1, win::CALLBACK_CHUNK_FINISHED, nullptr, nullptr, progress);
    }
    if (!copied) {
      LOG_PRINT(kComponent, 1, "Error copying file using %s: %s Error: %s", "CopyFileEx", source.c_str(),
                LastErrorText().c_str());
      return false;
    }
  }
  LOG_PRINT(kComponent, 20, "Cached file: \"%s\"", destination.c_str());
  return true;
}
