/*
 * Runs one load command from the marker check to the host's final message. Each stage returns
 * early on failure and leaves its error in the notifier, which keeps the first one. The write is
 * first tried silently, and its result code is then turned into a warning or, for codes without
 * one, into a second run that reports its errors.
 */
#include "serial_programmer/execution/LoadCommand.h"

#include "serial_programmer/chain/ConfigurationReader.h"
#include "serial_programmer/entry/FlintmarkMessage.h"
#include "serial_programmer/entry/SessionNotifier.h"
#include "serial_programmer/execution/LoadWrite.h"
#include "serial_programmer/execution/Wipe.h"
#include "serial_programmer/session/LoadEngine.h"

namespace flintmark {

using namespace load_messages;

namespace {

// Empty unless a test fills it; an empty function tests false, so the real write runs.
std::function<bool(int*)>& SilentWriteSeam() {
  static std::function<bool(int*)> seam;
  return seam;
}

// The silent write's outcome as the host's warning, or a reporting run.
void ReportWriteOutcome(LoadEngine& engine, const LoadRequest& request, bool succeeded, int result) {
  SessionNotifier& notifier = engine.Notifier();
  if (succeeded) {
    if (result == kWriteFragmented || result == kWriteCompacted)
      notifier.ReportError(FlintmarkMessage(kRelocationPerformed));
    return;
  }
  switch (result) {
    case 4: notifier.ReportError(FlintmarkMessage(kCorruptWipe)); return;
    case 5:
    case 6: notifier.ReportError(FlintmarkMessage(kOsOnly)); return;
    case kWriteFragmented: notifier.ReportError(FlintmarkMessage(kRelocationSetup)); return;
    case kWriteCompacted: notifier.ReportError(FlintmarkMessage(kRelocation)); return;
    default: break;
  }
  // A code without its own message repeats the write with reporting on. The notifier keeps its
  // first error, so the general message below reaches the host only when neither run left a more
  // exact one.
  int again = kWriteOk;
  if (!WriteLoad(engine, request, /*force=*/false, /*reporting=*/true, &again))
    notifier.ReportError(FlintmarkMessage(kCannotCommit));
}

}  // namespace

void SetSilentWriteForTests(std::function<bool(int* result)> write) { SilentWriteSeam() = std::move(write); }

void RunLoad(LoadEngine& engine, const LoadRequest& request, const std::function<bool()>& readConfiguration) {
  SessionNotifier& notifier = engine.Notifier();
  // An interrupted load leaves contents that cannot be built upon, so only a request that also
  // wipes the applications goes on.
  const bool interrupted = engine.Marker() == kMarkerInterrupted;
  if (interrupted && !request.wipeApplications) {
    notifier.ReportError(FlintmarkMessage(kCorruptWipe));
    return;
  }
  if (!Wipe(engine, request.wipeFileArea, request.wipeApplications, /*clearList=*/true)) {
    notifier.ReportError(FlintmarkMessage(kWipeFailed));
    return;
  }
  // The list the wipe emptied is read again before anything is planned.
  if (request.wipeApplications && !readConfiguration()) return;

  // Read as signed, 0xFFFFFFFF becomes -1. For the two sector counts 0 asks for no change, while
  // for the three block counts 0 is a real request: {0, 0, -1, -1, -1} skips the allocation, {0,
  // 0, 0, -1, -1} performs it.
  const int32_t* values = reinterpret_cast<const int32_t*>(request.allocation);
  if (values[0] > 0 || values[1] > 0 || values[2] >= 0 || values[3] >= 0 || values[4] >= 0) {
    FlintmarkMessage error;
    if (!engine.Table().Allocate(values[0], values[1], values[2], values[3], values[4], !engine.Modules().Empty(),
                                 &error)) {
      notifier.ReportError(std::move(error));
      return;
    }
  }
  engine.PreparePlanner();
  if (!request.wipeApplications) MarkRemovals(engine, request);
  // A request that only wipes or allocates is finished here, without an error.
  if (!request.removals.Present() && !request.loadList.Present()) return;
  if (!AddLoadList(engine, request)) return;
  int result = kWriteOk;
  const bool written = SilentWriteSeam() ? SilentWriteSeam()(&result)
                                         : WriteLoad(engine, request, /*force=*/false, /*reporting=*/false, &result);
  ReportWriteOutcome(engine, request, written, result);
}

}  // namespace flintmark
