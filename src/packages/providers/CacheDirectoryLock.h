#pragma once
// The lock that guards one folder of the package cache across processes.
// Its name is the 24-bit fold of the folder text exactly as given, so two
// spellings of one folder give two locks. The lock lives in the user's
// name space (a lock file under $LOADER_HOME/run): every program sharing a
// cache runs as that user.

#include <string>

#include "platform/threading/SystemWideLock.h"

class CacheDirectoryLock {
 public:
  explicit CacheDirectoryLock(const std::string& folder);
  ~CacheDirectoryLock();
  CacheDirectoryLock(const CacheDirectoryLock&) = delete;
  CacheDirectoryLock& operator=(const CacheDirectoryLock&) = delete;

  // Waits without limit (logging once a minute while it waits); true when
  // taken, also when the last holder ended without letting it go.
  bool Lock();
  // Lets the lock go when this object took it, and closes it.
  void Close();
  bool IsOpen() const { return lock_.IsOpen(); }

 private:
  std::string folder_;
  platform::SystemWideLock lock_;
};

// The lock name of a folder text: lower-case hexadecimal without leading
// zeros ("0" for 0).
std::string cacheLockName(const std::string& folder);
