// The progress display on the read-configuration and load-progress
// dialogs.

#include <gtest/gtest.h>

#include <QtWidgets/QLabel>
#include <QtWidgets/QWidget>

#include <map>

#include "foundation/text/ResourceInstance.h"
#include "ui/progress/LoaderProgressUIUpdateHelper.h"
#include "ui/winlayer/ControlHost.h"
#include "ui/winlayer/DialogTemplate.h"
#include "ui/winlayer/Images.h"

namespace {

// Captions from a table of the test's own.
class TableProgress : public ProgressUIUpdateHelper {
 public:
  int GetTaskTypeStringId(int taskType) override {
    // A type without an entry gives 0, which leaves the row's label empty, as type 30 shows below.
    auto found = captions.find(taskType);
    return found == captions.end() ? 0 : found->second;
  }
  std::map<int, int> captions = {{3, 6135}, {12, 6004}, {13, 6006}};
};

// A window with a dialog's controls and the display over them.
struct Dialog {
  explicit Dialog(int id) {
    host.BuildControls(*winlayer::FindDialogTemplate(id), &window);
    // The labels have consecutive ids from 8041: dialog 7009 has five, 8041 to 8045, and the other
    // form has 14. The remaining ids are the overall bar, the sub-task bar and their two texts, in
    // that order.
    progress.Init(&host, 8041, id == 7009 ? 5 : 14, 8024, 8022, 8070, 8069);
  }
  winlayer::Control control(int id) { return host.control(id); }
  // The order of these members matters. They are destroyed in reverse, so the display goes before
  // the host it was given, and the host before the window that holds its controls.
  QWidget window;
  winlayer::ControlHost host;
  TableProgress progress;
};

std::u16string Text(UINT id) {
  std::u16string text;
  LoadResourceStringW(id, &text);
  return text;
}

// The sub-task fields keep their defaults, so an Update with such a record also hides the sub-task
// bar. Tests that need a sub-task fill those fields in afterwards.
LoaderProgress Record(int kind, int task, int position = 0, int range = 0, const char* text = "") {
  LoaderProgress record;
  record.kind = kind;
  record.taskId = task;
  record.currentStep = position;
  record.totalSteps = range;
  record.message = text;
  return record;
}

QImage IconOf(const ProgressUIUpdateHelper::TaskRow& row) {
  // Pixmaps have no comparison by content, so the icons are compared as images.
  return static_cast<QLabel*>(row.stateIcon->Window())->pixmap().toImage();
}

TEST(ProgressDisplay, TasksBecomeLabelledRowsAsFarAsTheLabelsGo) {
  Dialog dialog(7009);
  // Each pair is a task type and a caption id, where 0 means the type's own caption. Type 12 has
  // 6004 in the table, but the 6011 given here wins.
  dialog.progress.SetTasks({{3, 0}, {30, 0}, {12, 6011}});
  EXPECT_EQ(dialog.control(8041).Text(), Text(6135));  // the type's caption
  EXPECT_EQ(dialog.control(8042).Text(), u"");         // a type without one
  EXPECT_EQ(dialog.control(8043).Text(), Text(6011));  // the pair's own
  for (int id : {8041, 8042, 8043}) EXPECT_TRUE(dialog.control(id).IsVisible()) << id;
  for (int id : {8044, 8045}) EXPECT_FALSE(dialog.control(id).IsVisible()) << id;
  // The state icons sit beside the labels, hidden until their task starts.
  const auto& rows = dialog.progress.Rows();
  // Qt's right() is the last pixel inside the rectangle, so adding 1 gives the icon's outer edge,
  // which must lie five pixels left of the label.
  EXPECT_EQ(rows[0].stateIcon->Window()->geometry().right() + 1, dialog.control(8041).Geometry().left() - 5);
  EXPECT_TRUE(rows[0].stateIcon->Window()->isHidden());

  // Twelve tasks exceed the five labels. All twelve get a row, so their state can still be
  // followed, but the last seven have no label.
  LoaderTaskList twelve(12, LoaderTask{13, 0});
  dialog.progress.SetTasks(twelve);
  ASSERT_EQ(dialog.progress.Rows().size(), 12u);
  int labelled = 0;
  for (const auto& row : dialog.progress.Rows()) labelled += row.label.Exists() ? 1 : 0;
  EXPECT_EQ(labelled, 5);
  // Every row of the old list was reset.
  EXPECT_TRUE(dialog.control(8045).IsVisible());
  dialog.progress.SetTasks({{3, 0}});
  EXPECT_FALSE(dialog.control(8042).IsVisible());
}

TEST(ProgressDisplay, TheLoadersFormTakesTheCommonTaskCaptions) {
  QWidget window;
  winlayer::ControlHost host;
  host.BuildControls(*winlayer::FindDialogTemplate(7013), &window);
  LoaderProgressUIUpdateHelper progress;
  progress.Init(&host, 8041, 14, 8024, 8022, 8070, 8069);
  progress.SetTasks({{12, 0}, {30, 0}, {9, 0}, {10, 0}});
  EXPECT_EQ(host.control(8041).Text(), u"Read application configuration");
  EXPECT_EQ(host.control(8042).Text(), u"");
  EXPECT_EQ(host.control(8043).Text(), host.control(8044).Text());
  // Types 9 and 10 share a caption. Without this check the comparison above would also pass if
  // both labels were empty.
  EXPECT_FALSE(host.control(8043).Text().empty());
}

TEST(ProgressDisplay, TaskStartsAndEndsAdvanceRowsOfTheirTypeInOrder) {
  Dialog dialog(7013);
  dialog.progress.SetTasks({{12, 0}, {13, 0}, {12, 0}});
  const auto& rows = dialog.progress.Rows();
  // Kind 0 starts a task and kind 1 ends it. The start takes the first pending row of its type, so
  // row 0 runs and row 2, also of type 12, waits.
  dialog.progress.Update(Record(0, 12));
  EXPECT_EQ(rows[0].state, ProgressUIUpdateHelper::kRunning);
  EXPECT_EQ(rows[2].state, ProgressUIUpdateHelper::kPending);
  EXPECT_EQ(IconOf(rows[0]), winlayer::LoadIconPixmap(7019, 16).toImage());
  EXPECT_FALSE(rows[0].stateIcon->Window()->isHidden());
  dialog.progress.Update(Record(1, 12));
  EXPECT_EQ(rows[0].state, ProgressUIUpdateHelper::kDone);
  EXPECT_EQ(IconOf(rows[0]), winlayer::LoadIconPixmap(7020, 16).toImage());
  // Row 0 is done by now, so the second start of type 12 passes over it and takes row 2.
  dialog.progress.Update(Record(0, 12));
  EXPECT_EQ(rows[2].state, ProgressUIUpdateHelper::kRunning);
  // The second argument is a state: 0 pending, 1 running, 2 done. The rows are now done, pending
  // and running, so type 12 running is row 2 and type 13 is found only as pending.
  EXPECT_EQ(dialog.progress.FindTaskRow(12, 1), 2);
  EXPECT_EQ(dialog.progress.FindTaskRow(13, 1), -1);
  EXPECT_EQ(dialog.progress.FindTaskRow(13, 0), 1);
  EXPECT_EQ(dialog.progress.FindTaskRow(13, 2), -1);
}

TEST(ProgressDisplay, AnEndOfAPendingTaskOnlyEmptiesTheTextsAndMovesTheBars) {
  Dialog dialog(7009);
  dialog.progress.SetTasks({{12, 0}});
  LoaderProgress step = Record(2, 12, 3, 10, "Reading");
  step.currentSubTask = 0;
  step.subTaskCurrentStep = 1;
  step.subTaskTotalSteps = 4;
  step.subTaskMessage = "module";
  dialog.progress.Update(step);
  EXPECT_EQ(dialog.control(8070).Text(), u"Reading");
  EXPECT_EQ(dialog.control(8069).Text(), u"module");
  // No row of type 12 is running, so this end finds none to mark as done. It still empties both
  // texts and moves the overall bar to 7.
  dialog.progress.Update(Record(1, 12, 7, 10));
  EXPECT_EQ(dialog.progress.Rows()[0].state, ProgressUIUpdateHelper::kPending);
  EXPECT_EQ(dialog.control(8070).Text(), u"");
  EXPECT_EQ(dialog.control(8069).Text(), u"");
  EXPECT_EQ(dialog.control(8024).GetPos(), 7);
}

TEST(ProgressDisplay, BarsAndTextsFollowTheRecordsRules) {
  Dialog dialog(7009);
  winlayer::Control overall = dialog.control(8024), task = dialog.control(8022);
  winlayer::Control overallText = dialog.control(8070), taskText = dialog.control(8069);
  dialog.progress.Update(Record(2, 0, 40, 0, "Step"));
  EXPECT_EQ(overall.RangeMin(), 0);
  EXPECT_EQ(overall.RangeMax(), 100);  // range 0 means 100
  EXPECT_EQ(overall.GetPos(), 40);
  EXPECT_EQ(overallText.Text(), u"Step");
  // An empty text leaves the shown one; the same text is not set again.
  dialog.progress.Update(Record(2, 0, 41, 200, ""));
  EXPECT_EQ(overallText.Text(), u"Step");
  EXPECT_EQ(overall.RangeMax(), 200);
  // Changing the label behind the helper's back reveals whether it writes again. The text
  // survives, so the helper compares with the text it last set, not with what the label shows.
  static_cast<QLabel*>(overallText.Widget())->setText("changed elsewhere");
  dialog.progress.Update(Record(2, 0, 42, 200, "Step"));
  EXPECT_EQ(overallText.Text(), u"changed elsewhere");

  LoaderProgress sub = Record(2, 0, 42, 200);
  // A sub-task index of 0 or more brings up the second bar and its text, here at 5 of 8.
  sub.currentSubTask = 1;
  sub.subTaskCurrentStep = 5;
  sub.subTaskTotalSteps = 8;
  sub.subTaskMessage = "file a";
  dialog.progress.Update(sub);
  EXPECT_TRUE(task.IsVisible());
  EXPECT_EQ(task.RangeMax(), 8);
  EXPECT_EQ(task.GetPos(), 5);
  EXPECT_EQ(taskText.Text(), u"file a");
  dialog.progress.Update(Record(2, 0, 43, 200));  // sub-task -1
  EXPECT_FALSE(task.IsVisible());
  EXPECT_EQ(taskText.Text(), u"");
  // The hidden bar is also set back from 5 to 0, so the next sub-task does not appear with the old
  // position.
  EXPECT_EQ(task.GetPos(), 0);
}

}  // namespace
