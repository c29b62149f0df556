#pragma once
// Copying one file into the package cache unless a current copy is there
// (same UTC date and hour, minutes and seconds within 2 s), reporting its
// progress to the provider's listener.

#include <cstdint>
#include <string>

#include "platform/core/WinTypes.h"

struct ProviderCopyProgress;

// True when the destination is current or was copied.
bool cacheFile(const std::string& source, const std::string& destination, ProviderCopyProgress* progress);

// The routine the copy calls after each piece, with the progress record as
// its context: PROGRESS_CONTINUE, or PROGRESS_CANCEL when the listener
// answers false.
// Only the low 32 bits of the two counts are used.
DWORD copyProgressRoutine(int64_t totalFileSize, int64_t totalBytesTransferred, int64_t streamSize,
                          int64_t streamBytesTransferred, DWORD streamNumber, DWORD callbackReason,
                          HANDLE sourceFile, HANDLE destinationFile, void* context);

// The system's text for the calling thread's last error.
std::string LastErrorText();

// Whether two last-write times count as the same for the cache.
struct FileTimeStamp {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};
bool isCacheCopyCurrent(const FileTimeStamp& source, const FileTimeStamp& destination);
