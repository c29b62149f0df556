#pragma once
// The progress display of a progress page or dialog: one row per task of
// the current task list (a label and a 16-pixel state icon beside it), an
// overall bar and text, and a task bar and text, all fed from the engine's
// progress records. A row goes from pending to running on the first
// task-start record of its type and from running to done on the first
// task-end record; two rows of one type advance one after the other.

#include <QtCore/QPointer>

#include <memory>
#include <string>
#include <vector>

#include "programmers/LoaderProgress.h"
#include "ui/dialogs/BuddyIcon.h"
#include "ui/winlayer/Control.h"

class QLabel;
class QProgressBar;

namespace winlayer {
class ControlHost;
}

class ProgressUIUpdateHelper {
 public:
  static constexpr int kPending = 0;
  static constexpr int kRunning = 1;
  static constexpr int kDone = 2;
  static constexpr int kRunningIcon = 7019;
  static constexpr int kDoneIcon = 7020;

  struct TaskRow {
    int taskType = 0;
    winlayer::Control label;  // does not exist past the labels
    std::unique_ptr<BuddyIcon> stateIcon;
    int state = kPending;
  };

  ProgressUIUpdateHelper() = default;
  virtual ~ProgressUIUpdateHelper() = default;
  ProgressUIUpdateHelper(const ProgressUIUpdateHelper&) = delete;
  ProgressUIUpdateHelper& operator=(const ProgressUIUpdateHelper&) = delete;

  // The window's controls: labels first .. first + count - 1, the two bars
  // and the two texts.
  void Init(winlayer::ControlHost* window, int firstLabelId, int labelCount, int overallBarId, int taskBarId,
            int overallTextId, int taskTextId);
  // Pairs of (task type, string id; 0: the type's caption).
  void SetTasks(const LoaderTaskList& tasks);
  // The record stays the caller's.
  void Update(const LoaderProgress& record);
  // Kind 0: the first pending row of the type; kind 1: the first running
  // one; -1 otherwise.
  int FindTaskRow(int taskType, int kind) const;
  const std::vector<TaskRow>& Rows() const { return rows_; }

  // The caption's string id of a task type (0: none).
  virtual int GetTaskTypeStringId(int taskType) = 0;

 private:
  struct Text {
    int id = 0;
    QPointer<QLabel> label;
    std::string shown;  // the last text set, as the record gave it
  };
  void Resolve();
  void SetText(Text& text, const std::string& value);
  void Empty(Text& text);

  winlayer::ControlHost* window_ = nullptr;
  int firstLabelId_ = 0, labelCount_ = 0;
  int overallBarId_ = 0, taskBarId_ = 0;
  QPointer<QProgressBar> overallBar_, taskBar_;
  Text overallText_, taskText_;
  std::vector<TaskRow> rows_;
};
