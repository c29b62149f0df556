#include "serial_programmer/execution/LoadCommand.h"

#include "serial_programmer/chain/ConfigurationReader.h"
#include "serial_programmer/entry/FlintmarkMessage.h"
#include "serial_programmer/entry/SessionNotifier.h"
#include "serial_programmer/execution/Wipe.h"
#include "serial_programmer/session/LoadEngine.h"

namespace flintmark {

using namespace load_messages;

void RunLoad(LoadEngine& engine, const LoadRequest& request, const std::function<bool()>& readConfiguration) {
  SessionNotifier& notifier = engine.Notifier();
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

  const int32_t* values = reinterpret_cast<const int32_t*>(request.allocation);
  if (values[0] > 0 || values[1] > 0 || values[2] >= 0 || values[3] >= 0 || values[4] >= 0) {
    FlintmarkMessage error;
    if (!engine.Table().Allocate(values[0], values[1], values[2], values[3], values[4], !engine.Modules().Empty(),
                                 &error)) {
      notifier.ReportError(std::move(error));
      return;
    }
  }
  // Removing and writing modules (planning and the planned write) are not
  // part of this build: a set to change cannot be committed.
  if (request.removals.Present() || request.loadList.Present())
    notifier.ReportError(FlintmarkMessage(kCannotCommit));
}

}  // namespace flintmark
