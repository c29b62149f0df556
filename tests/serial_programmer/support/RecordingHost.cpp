/*
 * Fills the library's callback table with functions that turn each call into a HostCall and append
 * it to the current host's list. The callbacks carry no context pointer, so they find the host
 * through the static current_. Completion callbacks all go through Done, which records first and
 * then runs the test's action.
 */
#include "serial_programmer/support/RecordingHost.h"

#include "serial_programmer/entry/MessageCatalogue.h"

namespace flintmark_test {

RecordingHost* RecordingHost::current_ = nullptr;

namespace {

// Must run while the callback is still active, because the texts are read through the caller's
// pointers. With null arguments or an id the catalogue doesn't know, the inserts stay empty but
// the id is still recorded.
void CopyInserts(uint32_t id, const FlintmarkMessageArgument* arguments, HostCall* call) {
  call->id = id;
  call->nullArguments = arguments == nullptr;
  std::vector<char> kinds;
  if (!arguments || !flintmark::CatalogueInserts(id, &kinds)) return;
  for (size_t i = 0; i < kinds.size(); ++i)
    call->inserts.push_back(kinds[i] == 's' ? std::string(reinterpret_cast<const char*>(arguments[i]))
                                            : std::to_string(arguments[i]));
}

}  // namespace

RecordingHost::RecordingHost() {
  current_ = this;
  callbacks_.OnStatus = [](int32_t connected) {
    HostCall call;
    call.callback = "OnStatus";
    call.value = connected;
    Record(call);
  };
  callbacks_.OnIdle = [] {
    HostCall call;
    call.callback = "OnIdle";
    Record(call);
  };
  callbacks_.OnProgress = [](uint32_t id, const FlintmarkMessageArgument* arguments, int32_t overall, int32_t step) {
    HostCall call;
    call.callback = "OnProgress";
    CopyInserts(id, arguments, &call);
    call.overall = overall;
    call.step = step;
    Record(call);
  };
  callbacks_.OnOpenDone = [](uint32_t id, const FlintmarkMessageArgument* a) { Done("OnOpenDone", id, a); };
  callbacks_.OnLoadDone = [](uint32_t id, const FlintmarkMessageArgument* a) { Done("OnLoadDone", id, a); };
  callbacks_.OnTouchDone = [](uint32_t id, const FlintmarkMessageArgument* a) { Done("OnTouchDone", id, a); };
  callbacks_.OnFileSystemDone = [](uint32_t id, const FlintmarkMessageArgument* a) {
    Done("OnFileSystemDone", id, a);
  };
  callbacks_.GetPassword = [](int32_t tries) -> const char* {
    HostCall call;
    call.callback = "GetPassword";
    call.value = tries;
    Record(call);
    // Hands out the stored pointer itself, so the text given to SetPassword must outlive its use.
    return current_ ? current_->password_ : nullptr;
  };
  callbacks_.OnConfigurationDone = [](uint32_t id, const FlintmarkMessageArgument* a) {
    Done("OnConfigurationDone", id, a);
  };
}

RecordingHost::~RecordingHost() {
  // A host built later has taken over current_, and destroying the older one must not unhook it.
  if (current_ == this) current_ = nullptr;
}

void RecordingHost::Record(HostCall call) {
  if (!current_) return;
  std::lock_guard<std::mutex> hold(current_->lock_);
  current_->calls_.push_back(std::move(call));
}

void RecordingHost::Done(const char* name, uint32_t id, const FlintmarkMessageArgument* arguments) {
  HostCall call;
  call.callback = name;
  CopyInserts(id, arguments, &call);
  Record(call);
  // Runs after Record has released the lock; the mutex is not recursive, so an action calling
  // Calls() would otherwise deadlock.
  if (current_ && current_->onCompletion_) current_->onCompletion_();
}

std::vector<HostCall> RecordingHost::Calls() const {
  std::lock_guard<std::mutex> hold(lock_);
  return calls_;
}

}  // namespace flintmark_test
