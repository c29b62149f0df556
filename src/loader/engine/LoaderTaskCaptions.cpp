/*
 * Finds the caption of a task list entry by mapping its task type to a string id and loading that
 * text from the resources.
 */
#include "loader/engine/LoaderTaskCaptions.h"

#include "foundation/text/ResourceInstance.h"

int GetTaskTypeStringId(int taskType) {
  switch (taskType) {
    case 1: return 6206;
    case 2: return 6207;
    case 3: return 6111;
    case 4: return 6112;
    case 5: return 6136;
    case 6: return 6137;
    case 7: return 6320;
    case 8: return 6239;
    // Types 9 and 10 share one caption, as do 11 and 22.
    case 9:
    case 10: return 6215;
    case 11:
    case 22: return 6117;
    case 12: return 6113;
    case 13: return 6114;
    case 14: return 6297;
    case 15: return 6265;
    case 16: return 6283;
    case 17: return 6116;
    case 18: return 6258;
    case 19: return 6232;
    case 20: return 6115;
    case 21: return 6147;
    case 23: return 6237;
    case 24: return 6240;
    case 25: return 6291;
    case 26: return 6309;
    case 27: return 6388;
    case 28: return 6392;
    case 29: return 6401;
    default: return 0;
  }
}

std::string LoadTaskCaption(const LoaderTask& task) {
  // The entry's own id wins: captionId 0 with taskId 12 loads string 6113. An unlisted type gives
  // 0, which skips the load and leaves the caption empty.
  const int id = task.captionId != 0 ? task.captionId : GetTaskTypeStringId(task.taskId);
  std::string caption;
  if (id > 0) LoadResourceString(static_cast<UINT>(id), &caption);
  return caption;
}
