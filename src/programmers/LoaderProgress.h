#pragma once
// What the programmers hand the loading engine: progress records and the
// entries they add to the engine's task list.

#include <string>
#include <vector>

// One progress report. Made on the heap and handed to
// DeviceProgrammerSink::OnProgress, whose receiver owns it from then on.
struct LoaderProgress {
  // Kinds: the engine's task notifications, and the step the programmers
  // send (they fill other kinds themselves).
  static constexpr int kTaskStarted = 0;
  static constexpr int kTaskFinished = 1;
  static constexpr int kStep = 4;

  int kind = kTaskStarted;
  int taskId = 0;  // stamped by the engine when it forwards the record
  int currentStep = 0;  // done
  int totalSteps = 0;   // total
  std::string message;
  int currentSubTask = -1;  // -1: no sub-task
  int totalSubTasks = 0;
  int subTaskCurrentStep = 0;
  int subTaskTotalSteps = 0;
  std::string subTaskMessage;
};

// One entry of the engine's task list: the task and the string id of its
// caption, 0 for the task's own caption.
struct LoaderTask {
  int taskId = 0;
  int captionId = 0;

  bool operator==(const LoaderTask&) const = default;
};

// Programmers append their tasks at the end.
using LoaderTaskList = std::vector<LoaderTask>;

// Task ids the programmers add.
inline constexpr int kTaskLoadDeviceApplications = 20;
inline constexpr int kTaskLoadSystemSoftware = 21;
inline constexpr int kTaskLoadRadioSoftware = 24;
