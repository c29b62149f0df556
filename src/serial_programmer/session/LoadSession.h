#pragma once
// The one session of an open library: its engine, a worker thread that
// runs one command at a time, the session lock, and what the host handed
// in (load and removal lists, options, a file name) or gets back (the
// configuration result list and the device image records). Every command
// ends with the notifier's completion.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "flintmark/FlintmarkAbi.h"
#include "serial_programmer/entry/FlintmarkMessage.h"
#include "serial_programmer/link/LinkProgress.h"
#include "serial_programmer/session/LoadEngine.h"

namespace flintmark {

class BootLink;
class SessionNotifier;

enum SessionCommand : int {
  kCommandNone = 0,
  kCommandConnect = 1,
  kCommandConnectAndRead = 2,
  kCommandLoad = 3,
  kCommandTouch = 10,
  kCommandLoadFileSystem = 12,
  kCommandSaveFileSystem = 13,
  kCommandReadConfiguration = 15,
};

namespace session_messages {
inline constexpr uint32_t kCannotReadConfiguration = 0xc0000028;
inline constexpr uint32_t kTouchFailed = 0xc000002c;
}  // namespace session_messages

// A host list copied with its names: the library never keeps the host's
// pointers past the call.
class CopiedList {
 public:
  CopiedList() = default;
  explicit CopiedList(const LoadListEntry* list);
  bool Present() const { return present_; }
  const std::vector<std::string>& Names() const { return names_; }

 private:
  bool present_ = false;
  std::vector<std::string> names_;
};

class LoadSession : public LinkProgress {
 public:
  LoadSession(SessionNotifier& notifier, BootLink& link);
  ~LoadSession() override;
  LoadSession(const LoadSession&) = delete;
  LoadSession& operator=(const LoadSession&) = delete;

  // Starts the worker; false (after status 0) when it cannot start.
  bool Start();
  bool WorkerRunning() const { return worker_.joinable(); }
  void Post(SessionCommand command);
  // Asks the link to stop, so the running command ends quickly.
  void StopLink();

  void SetLoad(const LoadListEntry* list, const uint32_t values[5], bool keepRelocations);
  void SetOptions(bool wipeFileArea, bool wipeApplications, const LoadListEntry* removals);
  void SetFileName(const char* name);

  // Null while the marker shows an interrupted load.
  const ConfigurationEntry* Result();
  // A new array of new records (null when no module is known); the array
  // stays the session's until the next call or the end.
  DeviceImageInfo** ListDeviceImages();
  uint32_t Info(int32_t selector);

  LoadEngine& Engine() { return engine_; }
  // The error of the last GetLoadSize or CheckLoad; its arguments stay
  // valid until the next.
  FlintmarkMessage& PlanningMessage() { return planningMessage_; }
  std::recursive_mutex& Lock() { return lock_; }

  // Tests: the next Start refuses to start the worker.
  static void RefuseNextWorkerStart();

  // LinkProgress.
  void OnBytesDone(uint32_t) override {}
  void OnLinkLost() override;
  void OnLinkBack() override;
  void OnDeviceGone() override;

 private:
  void Run();
  void RunCommand(SessionCommand command);
  bool Connect();
  bool ReadConfiguration();
  void Touch();
  void FileSystem(bool save);
  void LoadCommand();
  void Snapshot();
  void FreeImageList();

  SessionNotifier& notifier_;
  BootLink& link_;
  LoadEngine engine_;
  std::recursive_mutex lock_;
  std::mutex eventLock_;
  std::condition_variable eventChanged_;
  bool commandPosted_ = false;
  bool stopping_ = false;
  SessionCommand command_ = kCommandNone;
  std::thread worker_;

  bool wipeFileArea_ = false;
  bool wipeApplications_ = false;
  CopiedList removals_;
  CopiedList loadList_;
  uint32_t allocation_[5] = {};
  bool keepRelocations_ = true;
  uint32_t markerToWrite_ = 0xFFFFFFF8;
  std::string fileName_;

  // What the host reads while the worker may run, kept under the lock.
  struct ImageSnapshot {
    std::string name;
    uint32_t versionLow, versionHigh, deviceBytes;
  };
  std::vector<ImageSnapshot> images_;
  std::vector<std::unique_ptr<char[]>> resultNames_;
  std::vector<ConfigurationEntry> result_;
  LayoutSummary layout_;
  uint32_t hardwareId_ = 0;
  std::vector<DeviceImageInfo*> imageList_;
  FlintmarkMessage planningMessage_;
};

}  // namespace flintmark
