/*
 * Turns the engine's progress records into changes of labels, icons and bars. Init stores control
 * ids, SetTasks builds one row per task, and Update then applies each record: it looks up widgets
 * not yet found, advances the matching row, and sets the overall and sub-task bars and texts.
 * Widgets are touched only when their content differs, so frequent records cause little
 * repainting.
 */
#include "ui/progress/ProgressUIUpdateHelper.h"

#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>

#include "foundation/text/ResourceInstance.h"
#include "platform/codepage/CodePage.h"
#include "ui/winlayer/ControlHost.h"
#include "ui/winlayer/Images.h"

namespace {

// Texts are compared over at most this many characters, as the control's
// text is read.
constexpr size_t kCompared = 1024;

// Engine texts are in the process code page; most are plain ASCII.
QString FromAnsi(const std::string& text) {
  bool ascii = true;
  // Empty text counts as ASCII and returns early, so the conversion below is not called with
  // length 0, which it would report as a failure.
  for (unsigned char c : text) ascii = ascii && c < 0x80;
  if (ascii) return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
  // The first call only measures. The length is passed explicitly, so no terminator is counted and
  // the buffer fits exactly.
  int units = win::MultiByteToWideChar(win::CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (units <= 0) return QString();
  std::u16string wide(static_cast<size_t>(units), u'\0');
  win::MultiByteToWideChar(win::CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), units);
  return QString::fromUtf16(wide.data(), static_cast<qsizetype>(wide.size()));
}

// A range of 0-0 would turn Qt's bar into a busy indicator: it shows an
// empty bar instead.
void SetBar(QProgressBar* bar, int maximum, int position) {
  if (!bar) return;
  if (maximum <= 0) {
    maximum = 1;
    position = 0;
  }
  // The range comes before the value because Qt ignores a value outside the current range. With
  // maximum 40, position 55 becomes 40 and -3 becomes 0; maximum 0 with position 7 gives range 0-1
  // and value 0.
  if (bar->minimum() != 0 || bar->maximum() != maximum) bar->setRange(0, maximum);
  const int value = position < 0 ? 0 : position > maximum ? maximum : position;
  if (bar->value() != value) bar->setValue(value);
}

}  // namespace

// Only ids are stored; the widgets are looked up at the next Update. Clearing the cached pointers
// keeps a second Init from writing to the former window's controls. The window is not owned.
void ProgressUIUpdateHelper::Init(winlayer::ControlHost* window, int firstLabelId, int labelCount, int overallBarId,
                                  int taskBarId, int overallTextId, int taskTextId) {
  window_ = window;
  firstLabelId_ = firstLabelId;
  labelCount_ = labelCount;
  overallBarId_ = overallBarId;
  taskBarId_ = taskBarId;
  overallText_ = Text{overallTextId, nullptr, {}};
  taskText_ = Text{taskTextId, nullptr, {}};
  overallBar_ = nullptr;
  taskBar_ = nullptr;
  rows_.clear();
}

// Runs for every record. A QPointer turns null when its widget is destroyed, so a missing or
// recreated control is looked up again; a control of another class casts to null and is simply
// skipped.
void ProgressUIUpdateHelper::Resolve() {
  if (!window_) return;
  if (!overallBar_) overallBar_ = qobject_cast<QProgressBar*>(window_->control(overallBarId_).Widget());
  if (!taskBar_) taskBar_ = qobject_cast<QProgressBar*>(window_->control(taskBarId_).Widget());
  for (Text* text : {&overallText_, &taskText_})
    if (!text->label) text->label = qobject_cast<QLabel*>(window_->control(text->id).Widget());
}

void ProgressUIUpdateHelper::SetTasks(const LoaderTaskList& tasks) {
  // The old rows are hidden first, since a shorter new list would leave their labels on screen.
  for (TaskRow& row : rows_) {
    row.state = kPending;
    if (row.stateIcon) row.stateIcon->SetVisible(false);
    row.label.Show(false);
  }
  rows_.clear();
  for (size_t i = 0; i < tasks.size(); ++i) {
    TaskRow row;
    row.taskType = tasks[i].taskId;
    // With first id 100 and 8 labels, task 0 gets control 100 and task 7 gets 107. Task 8 has no
    // label, but its row is still kept so that its state is tracked.
    if (window_ && static_cast<int>(i) < labelCount_) row.label = window_->control(firstLabelId_ + static_cast<int>(i));
    if (row.label.Exists()) {
      int id = tasks[i].captionId != 0 ? tasks[i].captionId : GetTaskTypeStringId(tasks[i].taskId);
      std::u16string caption;
      if (id != 0) LoadResourceStringW(static_cast<UINT>(id), &caption);
      row.label.SetText(caption);
      row.stateIcon = std::make_unique<BuddyIcon>();
      row.stateIcon->Attach(row.label.Widget(), nullptr, 16);
      row.label.Show(true);
    }
    rows_.push_back(std::move(row));
  }
}

int ProgressUIUpdateHelper::FindTaskRow(int taskType, int kind) const {
  int wanted;
  if (kind == LoaderProgress::kTaskStarted)
    wanted = kPending;
  else if (kind == LoaderProgress::kTaskFinished)
    wanted = kRunning;
  else
    return -1;
  // For row types 3, 5, 3 the first start of 3 finds row 0; once that runs, the next start of 3
  // finds row 2. A finish without a running row gives -1.
  for (size_t i = 0; i < rows_.size(); ++i)
    if (rows_[i].taskType == taskType && rows_[i].state == wanted) return static_cast<int>(i);
  return -1;
}

void ProgressUIUpdateHelper::SetText(Text& text, const std::string& value) {
  // An empty message keeps the text already shown; clearing is left to Empty.
  if (!text.label || value.empty()) return;
  if (value.compare(0, kCompared, text.shown, 0, kCompared) == 0) return;
  text.shown = value;
  text.label->setText(FromAnsi(value));
}

void ProgressUIUpdateHelper::Empty(Text& text) {
  // The label itself is checked too, as it may hold text that did not come through SetText.
  if (!text.label || (text.shown.empty() && text.label->text().isEmpty())) return;
  text.shown.clear();
  text.label->clear();
}

void ProgressUIUpdateHelper::Update(const LoaderProgress& record) {
  Resolve();
  if (record.kind == LoaderProgress::kTaskStarted || record.kind == LoaderProgress::kTaskFinished) {
    const bool started = record.kind == LoaderProgress::kTaskStarted;
    const int index = FindTaskRow(record.taskId, record.kind);
    if (index >= 0) {
      TaskRow& row = rows_[static_cast<size_t>(index)];
      if (row.stateIcon) {
        if (winlayer::Icon* icon = winlayer::LoadIcon(started ? kRunningIcon : kDoneIcon, 16))
          row.stateIcon->SetIcon(icon, true);
        row.stateIcon->SetVisible(true);
      }
      row.state = started ? kRunning : kDone;
    }
    // Both texts are cleared at a task boundary even when no row matched; a message in this same
    // record is set again below.
    Empty(overallText_);
    Empty(taskText_);
  }
  // A total of 0 counts as 100 here, so step 40 shows 40 percent. The task bar below has no such
  // default: its total of 0 gives an empty bar.
  SetBar(overallBar_, record.totalSteps == 0 ? 100 : record.totalSteps, record.currentStep);
  SetText(overallText_, record.message);
  // A negative sub-task index means that no sub-task is shown.
  if (record.currentSubTask < 0) {
    // isHidden reports the widget's own flag, so the test also works while the parent window is
    // not visible.
    if (taskBar_ && !taskBar_->isHidden()) taskBar_->hide();
    Empty(taskText_);
    if (taskBar_ && taskBar_->value() != 0) taskBar_->setValue(0);
  } else {
    if (taskBar_ && taskBar_->isHidden()) taskBar_->show();
    SetBar(taskBar_, record.subTaskTotalSteps, record.subTaskCurrentStep);
    SetText(taskText_, record.subTaskMessage);
  }
}
