/*
 * Puts the web downloader behind the LoaderModuleDownloader interface: Create returns an adapter
 * that owns a WevonModuleDownloader and forwards the calls to it unchanged.
 */
#include "loader/engine/packages/LoaderModuleDownloader.h"

#include "packages/web/WevonModuleDownloader.h"

namespace {

class WebModuleDownloader final : public LoaderModuleDownloader {
 public:
  // The callback object is not owned, so it must outlive the download threads, which end with this
  // adapter.
  explicit WebModuleDownloader(WevonModuleDownloaderProgressCB* progress) : downloader_(nullptr, progress) {}

  int32_t SetModules(const std::vector<std::shared_ptr<DeviceModule>>& modules) override {
    return downloader_.SetModules(modules);
  }
  bool StartDownloads() override { return downloader_.StartDownloads(); }
  int32_t WaitForDownloads() override { return downloader_.WaitForDownloads(); }
  void Cancel() override { downloader_.Cancel(); }

 private:
  WevonModuleDownloader downloader_;
};

}  // namespace

std::unique_ptr<LoaderModuleDownloader> LoaderModuleDownloader::Create(WevonModuleDownloaderProgressCB* progress) {
  return std::make_unique<WebModuleDownloader>(progress);
}
