// The engine as the backup driver's host, and the backup operation's
// launcher.

#include <limits>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "foundation/text/ResourceInstance.h"
#include "foundation/text/WideToNarrow.h"
#include "loader/engine/Loader.h"
#include "platform/core/Wipe.h"
#include "platform/window/FileDialog.h"

namespace {

// Returns an empty string for null text and for a conversion that gives no text, so callers can
// use c_str() without a check.
std::string Narrow(const WCHAR* text) {
  if (!text) return std::string();
  WideToNarrow narrow(text, false);
  return narrow.Text() ? narrow.Text() : "";
}

std::string Text(int id) {
  std::string text;
  LoadResourceString(static_cast<UINT>(id), &text);
  return text;
}

}  // namespace

int Loader::BackupConfiguration() {
  return Launch(lop_backupcfg, &Loader::doBackupConfig, "Catastrophic error while backing up configuration");
}

int Loader::doBackupConfig() { return environment.seams.dataBackup->doBackupConfig(*this); }

// The lock covers the query only. PromptOverwriteFile and RequestBackupPassword therefore query
// the sink themselves, to keep the lock during the call they make through the interface.
void* Loader::SinkInterface(int level) {
  std::shared_lock<std::shared_mutex> hold(sinkLock);
  void* answer = nullptr;
  if (!sink || !sink->QuerySinkInterface(level, &answer)) return nullptr;
  return answer;
}

bool Loader::EnableCancelOnSink(bool enable) {
  std::shared_lock<std::shared_mutex> hold(sinkLock);
  return sink && sink->EnableCancel(enable);
}

int Loader::AskUser(int captionId, const std::string& text, UINT style) {
  return MessageBox(Text(captionId).c_str(), text.c_str(), style);
}

// Returns 0 without a sink, which is none of the standard button ids. The shared lock is held
// until the sink answers, so a thread that wants sinkLock exclusively waits that long.
int Loader::MessageBox(const char* caption, const char* text, UINT type) {
  std::shared_lock<std::shared_mutex> hold(sinkLock);
  return sink ? sink->MessageBox(caption, text, type) : 0;
}

int Loader::ChooseFile(win::OPENFILENAMEA* request) {
  std::shared_lock<std::shared_mutex> hold(sinkLock);
  return sink ? sink->ChooseFile(request) : 0;
}

bool Loader::QuerySinkInterface(int level) { return SinkInterface(level) != nullptr; }

int Loader::PromptOverwriteFile(const WCHAR* name, const WCHAR* folder, uint32_t existingTimeLow,
                                uint32_t existingTimeHigh, uint32_t existingSizeLow, uint32_t existingSizeHigh,
                                uint32_t newTimeLow, uint32_t newTimeHigh, uint32_t newSizeLow,
                                uint32_t newSizeHigh) {
  // Level 1 answers with a LoaderSink2, and the cast below relies on that pairing. Without the
  // interface the result is 0. Times and sizes travel as 32-bit halves: 5 GiB is high 1, low
  // 0x40000000.
  std::shared_lock<std::shared_mutex> hold(sinkLock);
  void* answer = nullptr;
  if (!sink || !sink->QuerySinkInterface(1, &answer) || !answer) return 0;
  return static_cast<LoaderSink2*>(answer)->PromptOverwriteFile(
      Narrow(name).c_str(), Narrow(folder).c_str(), existingTimeLow, existingTimeHigh, existingSizeLow,
      existingSizeHigh, newTimeLow, newTimeHigh, newSizeLow, newSizeHigh);
}

// Hands out a copy, so the pointer stays usable after the lock is released. It holds until the
// next call, which wipes and refills the copy.
const char* Loader::DevicePassword() {
  std::lock_guard<std::mutex> hold(passwordLock);
  platform::WipeString(hostPasswordCopy);
  hostPasswordCopy = connectParams.password;
  return hostPasswordCopy.c_str();
}

// Null stands for no backup password. The pointer leads into the member itself, so
// ClearBackupPassword and RequestBackupPassword end its use.
const char* Loader::BackupPassword() {
  std::lock_guard<std::mutex> hold(passwordLock);
  return backupPassword.empty() ? nullptr : backupPassword.c_str();
}

void Loader::ClearBackupPassword() {
  std::lock_guard<std::mutex> hold(passwordLock);
  platform::WipeString(backupPassword);
}

// Asks the front end for the backup password and blocks until responseEvent is signalled. Returns
// false when the sink has no level 2 interface or an abort was requested.
bool Loader::RequestBackupPassword() {
  std::string devicePasswordNow;
  {
    std::lock_guard<std::mutex> hold(passwordLock);
    devicePasswordNow = connectParams.password;
  }
  // The reset comes before the question: a leftover signal would end the wait at once, and
  // resetting later could lose a quick answer.
  responseEvent.Reset();
  {
    std::shared_lock<std::shared_mutex> hold(sinkLock);
    void* answer = nullptr;
    if (!sink || !sink->QuerySinkInterface(2, &answer) || !answer) {
      platform::WipeString(devicePasswordNow);
      return false;
    }
    static_cast<LoaderSink3*>(answer)->PasswordRequiredByType(1);
  }
  // There is no time limit. Neither lock is held here, because a thread that needs passwordLock to
  // store the answer would otherwise block.
  responseEvent.Wait(std::numeric_limits<uint64_t>::max());
  // SetPassword stored the answer where the device password lives: it
  // becomes the backup password and the device password comes back.
  std::lock_guard<std::mutex> hold(passwordLock);
  platform::WipeString(backupPassword);
  backupPassword = connectParams.password;
  platform::WipeString(connectParams.password);
  connectParams.password = devicePasswordNow;
  platform::WipeString(devicePasswordNow);
  // The abort is looked at last, so the device password is back in place even when the request was
  // aborted.
  return !abortRequested.load();
}
