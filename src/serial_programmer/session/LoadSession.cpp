/*
 * Runs the host's commands one at a time on a worker thread and keeps copies of their results for
 * the host to read. Post leaves a command under eventLock_ and wakes Run, which clears the last
 * error, dispatches the command and signals completion. The host's settings are copied in and out
 * under lock_, while the device work runs without it, so StopLink can reach a busy link. Result,
 * Info and ListDeviceImages read what Snapshot stored and not the engine's live state.
 */
#include "serial_programmer/session/LoadSession.h"

#include <atomic>
#include <cstring>

#include "serial_programmer/chain/ConfigurationReader.h"
#include "serial_programmer/entry/FlintmarkLibrary.h"
#include "serial_programmer/entry/FlintmarkMessage.h"
#include "serial_programmer/entry/SessionNotifier.h"
#include "serial_programmer/execution/LoadCommand.h"
#include "serial_programmer/filesystem/FileSystemTransfer.h"

namespace flintmark {

using namespace session_messages;

namespace {

std::atomic<bool> refuseNextStart{false};

// The copy includes the terminator and comes from new[], so its owner must release it with
// delete[].
char* NewText(const std::string& text) {
  char* copy = new char[text.size() + 1];
  std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

}  // namespace

CopiedList::CopiedList(const LoadListEntry* list) : present_(list != nullptr) {
  // The first entry with a null name ends the list. A null list and an empty one both give no
  // names; present_ keeps them apart.
  for (const LoadListEntry* e = list; e && e->name; ++e) names_.emplace_back(e->name);
}

void LoadSession::RefuseNextWorkerStart() { refuseNextStart = true; }

LoadSession::LoadSession(SessionNotifier& notifier, BootLink& link)
    : notifier_(notifier), link_(link), engine_(link, notifier, this) {}

LoadSession::~LoadSession() {
  {
    // The link is stopped first so that a running command ends soon; otherwise the join below
    // would wait for the whole command.
    std::lock_guard<std::recursive_mutex> hold(lock_);
    link_.SetStop(true);
  }
  {
    std::lock_guard<std::mutex> hold(eventLock_);
    // Changed under eventLock_, so the worker cannot test its wait condition, miss the change and
    // then sleep through the notification.
    stopping_ = true;
  }
  eventChanged_.notify_all();
  // The worker uses the engine and the locks, so it must be gone before the members are destroyed.
  // Without a successful Start there is nothing to join.
  if (worker_.joinable()) worker_.join();
  FreeImageList();
}

bool LoadSession::Start() {
  // The exchange also resets the flag, so one refusal costs one Start.
  bool started = !refuseNextStart.exchange(false);
  if (started) {
    try {
      worker_ = std::thread(&LoadSession::Run, this);
    } catch (const std::system_error&) {
      started = false;
    }
  }
  if (!started) notifier_.Status(false);
  return started;
}

// There is one slot and no queue: a second command posted before the worker takes the first
// replaces it. The locks are taken in the order lock_, eventLock_; Run lets go of eventLock_
// before it runs a command, so the worker does not ask for lock_ while holding it.
void LoadSession::Post(SessionCommand command) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  {
    std::lock_guard<std::mutex> events(eventLock_);
    command_ = command;
    commandPosted_ = true;
  }
  eventChanged_.notify_all();
}

void LoadSession::StopLink() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  link_.SetStop(true);
}

void LoadSession::Run() {
  for (;;) {
    SessionCommand command;
    {
      std::unique_lock<std::mutex> events(eventLock_);
      eventChanged_.wait(events, [&] { return stopping_ || commandPosted_; });
      // The stop wins when both are set.
      if (stopping_) return;
      // Reset before the command runs, so a command posted meanwhile is found at the next wait.
      commandPosted_ = false;
      command = command_;
    }
    notifier_.ClearError();
    RunCommand(command);
    notifier_.Complete();
  }
}

void LoadSession::RunCommand(SessionCommand command) {
  switch (command) {
    case kCommandConnect: Connect(); break;
    case kCommandConnectAndRead:
      if (Connect()) ReadConfiguration();
      break;
    case kCommandReadConfiguration: ReadConfiguration(); break;
    case kCommandTouch: Touch(); break;
    case kCommandLoadFileSystem: FileSystem(false); break;
    case kCommandSaveFileSystem: FileSystem(true); break;
    case kCommandLoad: LoadCommand(); break;
    case kCommandNone: break;
  }
  // Taken after failed commands too, and before Run signals completion, so a host woken by the
  // completion finds the new state.
  Snapshot();
}

bool LoadSession::Connect() {
  const bool connected = engine_.Connect([this](int32_t triesLeft) {
    // Other threads that need lock_ wait until the host has answered. The mutex is recursive, so a
    // call back into the session from this same thread gets through.
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return notifier_.AskPassword(triesLeft);
  });
  notifier_.Status(connected);
  // Added to whatever the engine reported; some of its failures, such as an unread information
  // block, report nothing there.
  if (!connected) notifier_.ReportError(FlintmarkMessage(connect_messages::kCannotConnect));
  return connected;
}

bool LoadSession::ReadConfiguration() {
  if (!engine_.ReadConfiguration()) {
    notifier_.ReportError(FlintmarkMessage(kCannotReadConfiguration));
    return false;
  }
  return true;
}

void LoadSession::Touch() {
  uint8_t byte = 0;
  // Only whether the read succeeds matters; the byte is dropped.
  if (!link_.ReadMemory(engine_.Geometry().Base(), 1, &byte, this))
    notifier_.ReportError(FlintmarkMessage(kTouchFailed));
}

void LoadSession::FileSystem(bool save) {
  std::string name;
  {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    // Copied so that lock_ is not held during the transfer.
    name = fileName_;
  }
  FileSystemTransfer transfer(link_, notifier_, this);
  const FileArea area = DeviceFileArea(engine_.Geometry(), engine_.Table());
  if (save)
    transfer.Save(name, area);
  else
    transfer.Load(name, area);
  std::lock_guard<std::recursive_mutex> hold(lock_);
  fileName_.clear();
}

void LoadSession::LoadCommand() {
  LoadRequest request;
  {
    // All settings are copied under one hold of the lock, so a SetLoad or SetOptions during the
    // load affects the next load and not this one.
    std::lock_guard<std::recursive_mutex> hold(lock_);
    request.wipeFileArea = wipeFileArea_;
    request.wipeApplications = wipeApplications_;
    request.removals = removals_;
    request.loadList = loadList_;
    std::memcpy(request.allocation, allocation_, sizeof allocation_);
    request.keepRelocations = keepRelocations_;
    request.marker = markerToWrite_;
  }
  RunLoad(engine_, request, [this] { return ReadConfiguration(); });
  // Done whatever the outcome of the load, so the next device command needs a new Connect.
  engine_.Disconnect();
}

void LoadSession::SetLoad(const LoadListEntry* list, const uint32_t values[5], bool keepRelocations) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  markerToWrite_ = 0xFFFFFFF8;
  loadList_ = CopiedList(list);
  // The size is taken from allocation_, five words or 20 bytes, because values is a mere pointer
  // here.
  std::memcpy(allocation_, values, sizeof allocation_);
  keepRelocations_ = keepRelocations;
}

void LoadSession::SetOptions(bool wipeFileArea, bool wipeApplications, const LoadListEntry* removals) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  wipeFileArea_ = wipeFileArea;
  wipeApplications_ = wipeApplications;
  removals_ = CopiedList(removals);
}

void LoadSession::SetFileName(const char* name) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  fileName_ = name ? name : "";
}

void LoadSession::Snapshot() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  images_.clear();
  resultNames_.clear();
  result_.clear();
  // The result list holds its own names: a later wipe or failed read
  // changes the module list, never what the host was given.
  for (const ModuleNode* node : engine_.Modules().Nodes()) {
    if (!node->onDevice || node->removed) continue;
    images_.push_back(ImageSnapshot{node->name, node->versionLow, node->versionHigh, node->deviceBytes});
    // Each name has its own heap block, so growth of resultNames_ moves the owners but not the
    // characters that result_ points to.
    resultNames_.emplace_back(NewText(node->name));
    result_.push_back(ConfigurationEntry{resultNames_.back().get(), node->versionLow, node->versionHigh});
  }
  // The null name ends the list. With no modules the host thus gets an empty list; result_ itself
  // is empty only before the first snapshot.
  result_.push_back(ConfigurationEntry{nullptr, 0, 0});
  layout_ = engine_.Geometry().Summary(engine_.Marker());
  hardwareId_ = engine_.HardwareId();
}

const ConfigurationEntry* LoadSession::Result() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (layout_.loadStateMarker == kMarkerInterrupted || result_.empty()) return nullptr;
  return result_.data();
}

uint32_t LoadSession::Info(int32_t selector) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return LayoutInfo(selector, layout_, hardwareId_);
}

// Drops the array only. The records and their names are left alone, since they were handed to the
// host.
void LoadSession::FreeImageList() { imageList_.clear(); }

DeviceImageInfo** LoadSession::ListDeviceImages() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  FreeImageList();
  if (images_.empty()) return nullptr;
  for (const ImageSnapshot& image : images_) {
    // Made as image-file records so the host may free them as such.
    ImageFileInfo* info = new ImageFileInfo{};
    info->name = NewText(image.name);
    info->versionLow = image.versionLow;
    info->versionHigh = image.versionHigh;
    info->size = image.deviceBytes;
    imageList_.push_back(reinterpret_cast<DeviceImageInfo*>(info));
  }
  // The array carries no count; this null ends it.
  imageList_.push_back(nullptr);
  return imageList_.data();
}

void LoadSession::OnLinkLost() { notifier_.Status(false); }
void LoadSession::OnLinkBack() { notifier_.Status(true); }
void LoadSession::OnDeviceGone() { notifier_.DeviceGone(); }

}  // namespace flintmark
