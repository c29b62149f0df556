#pragma once
// The web download of device modules as the write-configuration operation
// drives it, so that tests give the results of successive waits.

#include <cstdint>
#include <memory>
#include <vector>

class DeviceModule;
class WevonModuleDownloaderProgressCB;

class LoaderModuleDownloader {
 public:
  virtual ~LoaderModuleDownloader() = default;
  // Takes the modules that are web downloads; their number, or -1 while a
  // run is under way.
  virtual int32_t SetModules(const std::vector<std::shared_ptr<DeviceModule>>& modules) = 0;
  // The downloads run on their own threads; false while a run is under way.
  virtual bool StartDownloads() = 0;
  // 0 every module downloaded, 2 a download failed, 6 cancelled.
  virtual int32_t WaitForDownloads() = 0;
  // The threads stop before their next module.
  virtual void Cancel() = 0;

  // The program's downloader over the web service; `progress` is not owned
  // and may be null. Its destructor cancels and joins its threads.
  static std::unique_ptr<LoaderModuleDownloader> Create(WevonModuleDownloaderProgressCB* progress);
};
