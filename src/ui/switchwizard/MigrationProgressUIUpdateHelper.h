#pragma once
// The progress display of the switch wizard's read-configuration page:
// task captions from the front ends' common table, as the loader's.

#include "ui/progress/ProgressUIUpdateHelper.h"
#include "ui/texts/TaskAndResultTexts.h"

class MigrationProgressUIUpdateHelper : public ProgressUIUpdateHelper {
 public:
  int GetTaskTypeStringId(int taskType) override { return ::GetTaskTypeStringId(taskType); }
};
