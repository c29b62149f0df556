// Progress records from a worker thread to a progress page: the sheet's
// sink posts each record to its window, which re-posts it to the current
// page, whose display applies it. Yardstick: the same records posted as
// plain Qt events to an object that sets the same texts and bar values
// directly.

#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QWidget>

#include <cstdio>
#include <memory>
#include <thread>

#include "loader/engine/Loader.h"
#include "loader/support/EngineFakes.h"
#include "ui/wizard/LoaderWizard.h"
#include "ui/wizard/pages/PageLoadProgress.h"

namespace {

// Besides the count, this is the end signal of both benchmarks: the last record carries step 9999,
// so each wait loop runs until its bar reads kRecords - 1.
constexpr int kRecords = 10000;

// Returns a raw pointer that the receiving side must own. In the plain benchmark RecordEvent takes
// it into a unique_ptr at once.
LoaderProgress* MakeRecord(int i) {
  auto* record = new LoaderProgress;
  record->kind = 2;
  record->taskId = 20;
  record->currentStep = i;
  record->totalSteps = kRecords;
  // One buffer serves both texts, since each is copied into the record before the next snprintf.
  // The %05d padding keeps the length the same for every step up to 9999.
  char text[48];
  std::snprintf(text, sizeof text, "Loading module %05d of the device load..", i);
  record->message = text;  // 40 characters
  // Even steps have a subtask and odd ones have none, so the lower bar alternates between shown
  // and hidden. Step 250 shows it at 50 of 100, and step 251 hides it.
  record->currentSubTask = i % 2 == 0 ? 0 : -1;
  record->subTaskCurrentStep = i % 100;
  record->subTaskTotalSteps = 100;
  std::snprintf(text, sizeof text, "Writing block %05d of the module file...", i);
  record->subTaskMessage = text;
  return record;
}

void BM_ProgressThroughTheSheet(benchmark::State& state) {
  EngineTestRig rig;
  Loader::Arguments arguments;
  arguments.registryRoot = "Software\\Orvanta\\Driftwhale";
  Loader engine(rig.Environment(), arguments);
  WizardOptions options;
  LoaderWizard wizard(engine, options);
  wizard.Create();
  // Must come before any record is posted, because records go to whichever page is current.
  wizard.SetCurSelId(7013);
  ProgressUIUpdateHelper& progress = wizard.LoadProgress().Progress();
  LoaderTaskList tasks;
  // The ids cycle through 20, 21 and 22, so the records' task id 20 occurs four times in the list
  // (entries 0, 3, 6 and 9).
  for (int i = 0; i < 10; ++i) tasks.push_back({20 + (i % 3), 0});
  progress.SetTasks(tasks);
  auto* overall = qobject_cast<QProgressBar*>(wizard.LoadProgress().control(8024).Widget());
  for (auto _ : state) {
    // Without this reset the bar would still read 9999 from the previous iteration, and the wait
    // loop would end before any new record was applied.
    overall->setValue(0);
    std::thread worker([&] {
      for (int i = 0; i < kRecords; ++i) wizard.Progress(lop_writecfg, MakeRecord(i));
    });
    while (overall->value() != kRecords - 1) QCoreApplication::processEvents(QEventLoop::AllEvents);
    // The bar can reach its last value before the thread function has returned. A std::thread
    // destroyed while still joinable ends the process.
    worker.join();
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
  wizard.DestroyWindow();
  // Deletions put off with deleteLater are not carried out by processEvents here, so they are
  // flushed explicitly.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

class RecordEvent : public QEvent {
 public:
  // The event type is registered on first use. The worker's constructor call and the receiver's
  // comparison may race to be first, and the function-local static lets only one of them register.
  static QEvent::Type Kind() {
    static const QEvent::Type kind = static_cast<QEvent::Type>(QEvent::registerEventType());
    return kind;
  }
  // Takes ownership of the record. Qt deletes a posted event after delivery, and the record goes
  // with it.
  explicit RecordEvent(LoaderProgress* record) : QEvent(Kind()), record(record) {}
  std::unique_ptr<LoaderProgress> record;
};

class DirectReceiver : public QObject {
 public:
  QLabel* overallText = nullptr;
  QLabel* taskText = nullptr;
  QProgressBar* overall = nullptr;
  QProgressBar* task = nullptr;
  // Runs in the thread the receiver lives in, not the posting one, which is what allows it to
  // touch widgets. Other event types go on to QObject.
  bool event(QEvent* event) override {
    if (event->type() != RecordEvent::Kind()) return QObject::event(event);
    const LoaderProgress& r = *static_cast<RecordEvent*>(event)->record;
    // The range has to be set before the value: QProgressBar ignores a value outside its range,
    // and with the default 0 to 100 step 250 would be dropped.
    overall->setRange(0, r.totalSteps);
    overall->setValue(r.currentStep);
    overallText->setText(QString::fromLatin1(r.message.data(), static_cast<qsizetype>(r.message.size())));
    if (r.currentSubTask < 0) {
      task->hide();
      taskText->clear();
    } else {
      task->show();
      task->setRange(0, r.subTaskTotalSteps);
      task->setValue(r.subTaskCurrentStep);
      taskText->setText(QString::fromLatin1(r.subTaskMessage.data(), static_cast<qsizetype>(r.subTaskMessage.size())));
    }
    return true;
  }
};

void BM_ProgressAsPlainEvents(benchmark::State& state) {
  QWidget window;
  DirectReceiver receiver;
  receiver.overallText = new QLabel(&window);
  receiver.taskText = new QLabel(&window);
  receiver.overall = new QProgressBar(&window);
  receiver.task = new QProgressBar(&window);
  // Ten more labels in the window, as many as the tasks given to the wizard's page.
  for (int i = 0; i < 10; ++i) new QLabel(QString("Task %1").arg(i), &window);
  window.show();
  for (auto _ : state) {
    receiver.overall->setValue(0);
    std::thread worker([&] {
      // postEvent may be called from any thread and takes ownership of the event.
      for (int i = 0; i < kRecords; ++i) QCoreApplication::postEvent(&receiver, new RecordEvent(MakeRecord(i)));
    });
    while (receiver.overall->value() != kRecords - 1) QCoreApplication::processEvents(QEventLoop::AllEvents);
    worker.join();
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}

}  // namespace

// Wall-clock time is used because the work is split between two threads.
BENCHMARK(BM_ProgressThroughTheSheet)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ProgressAsPlainEvents)->Unit(benchmark::kMillisecond)->UseRealTime();
