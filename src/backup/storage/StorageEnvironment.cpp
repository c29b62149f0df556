/*
 * Keeps one process-wide set of replaceable functions behind a mutex and supplies the real ones
 * that fill it by default. The set is created on first use or first replacement and from then on
 * overwritten in place, so a reference handed out earlier sees later changes. A replacement is
 * merged over a fresh real set, so nothing from an earlier replacement carries over. The
 * free-space query climbs from the folder towards the root until it finds one that exists.
 */
#include "backup/storage/StorageEnvironment.h"

#include <sys/statvfs.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>

namespace backup_storage {
namespace {

std::mutex gMutex;
StorageEnvironment* gEnvironment = nullptr;

}  // namespace

bool QueryFreeSpace(const std::string& folder, uint64_t* freeBytes, int* error) {
  std::string path = folder.empty() ? std::string(".") : folder;
  for (;;) {
    struct statvfs fs {};
    if (statvfs(path.c_str(), &fs) == 0) {
      *freeBytes = static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
      return true;
    }
    // Only a missing or non-folder path component is worth climbing past; for other errors the
    // errno goes to the caller.
    if (errno != ENOENT && errno != ENOTDIR) break;
    while (!path.empty() && path.back() == '/') path.pop_back();
    // "/a/b" becomes "/a", then "/"; a relative "a" has no slash and ends at ".".
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
      path = ".";
    } else if (slash == 0) {
      path = "/";
    } else {
      path.resize(slash);
    }
    if (path == "/" || path == ".") {
      if (statvfs(path.c_str(), &fs) == 0) {
        *freeBytes = static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
        return true;
      }
      break;
    }
  }
  *error = errno;
  return false;
}

StorageEnvironment RealStorageEnvironment() {
  StorageEnvironment real;
  real.sleep = [](uint32_t milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); };
  real.createClient = [](device_file_access_notify* notify) { return create_device_file_access(notify); };
  real.freeSpace = QueryFreeSpace;
  real.writeFault = [] { return 0; };
  return real;
}

const StorageEnvironment& CurrentStorageEnvironment() {
  std::lock_guard<std::mutex> lock(gMutex);
  if (!gEnvironment) gEnvironment = new StorageEnvironment(RealStorageEnvironment());
  return *gEnvironment;
}

void SetStorageEnvironment(const StorageEnvironment* environment) {
  StorageEnvironment next = RealStorageEnvironment();
  if (environment) {
    if (environment->sleep) next.sleep = environment->sleep;
    if (environment->createClient) next.createClient = environment->createClient;
    if (environment->freeSpace) next.freeSpace = environment->freeSpace;
    if (environment->writeFault) next.writeFault = environment->writeFault;
  }
  std::lock_guard<std::mutex> lock(gMutex);
  if (!gEnvironment) gEnvironment = new StorageEnvironment(next);
  else *gEnvironment = next;
}

}  // namespace backup_storage
