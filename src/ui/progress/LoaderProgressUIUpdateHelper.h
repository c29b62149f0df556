#pragma once
// The loader's progress display: task captions from the front ends'
// common table.

#include "ui/progress/ProgressUIUpdateHelper.h"
#include "ui/texts/TaskAndResultTexts.h"

class LoaderProgressUIUpdateHelper : public ProgressUIUpdateHelper {
 public:
  int GetTaskTypeStringId(int taskType) override { return ::GetTaskTypeStringId(taskType); }
};
