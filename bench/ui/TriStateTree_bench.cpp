// The application page on a scripted package database of 5,000 packages
// (500 at the top level with 9 items each; the selection refresh does
// nothing): a rebuild of the tree (the device-applications box), a check
// click that changes one row, and a collapse and expand of one top-level
// package, each with the repaint that follows. Yardstick, in the same run:
// a plain 3-column QTableWidget of the same size filled with the same rows
// and texts, and the same widget's 10,000 column-1 and column-2 texts set
// once.

#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QTableWidget>

#include <memory>
#include <string>

#include "loader/engine/Loader.h"
#include "loader/support/EngineFakes.h"
#include "platform/com/Apartment.h"
#include "ui/winlayer/PropertySheet.h"
#include "ui/wizard/LoaderWizard.h"
#include "ui/wizard/pages/PageAppSelect.h"

namespace {

constexpr int kTopLevel = 500;
constexpr int kItemsEach = 9;

std::string Name(int top, int item) {
  return item < 0 ? "Package " + std::to_string(top) : "Item " + std::to_string(top) + "." + std::to_string(item);
}

// The wizard on the scripted engine with the application page shown.
struct ApplicationPage {
  ApplicationPage() {
    win::CoInitializeEx(nullptr, win::COINIT_MULTITHREADED);
    for (int top = 0; top < kTopLevel; ++top) {
      ScriptedPackage& package = rig.packages->Make(Name(top, -1));
      package.action = 2;
      package.values[3] = 10000 + top;
      package.Preselect(top % 2 == 0);
      for (int item = 0; item < kItemsEach; ++item) {
        ScriptedPackage& child = rig.packages->Make(Name(top, item), &package);
        child.action = 3;
        child.values[3] = 1000 + item;
        child.Preselect(top % 2 == 0);
      }
    }
    Loader::Arguments arguments;
    arguments.registryRoot = "Software\\Orvanta\\Driftwhale";
    engine = std::make_unique<Loader>(rig.Environment(), arguments);
    engine->SetInvocationMode(2);
    wizard = std::make_unique<LoaderWizard>(*engine, WizardOptions());
    wizard->Create();
    wizard->SetCurSelId(7010);
    page = static_cast<PageAppSelect*>(wizard->CurrentPage());
    QCoreApplication::processEvents();
  }
  ~ApplicationPage() {
    wizard.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    engine.reset();
    win::CoUninitialize();
  }
  EngineTestRig rig;
  std::unique_ptr<Loader> engine;
  std::unique_ptr<LoaderWizard> wizard;
  PageAppSelect* page = nullptr;
};

void BM_ApplicationPageRebuild(benchmark::State& state) {
  ApplicationPage application;
  for (auto _ : state) {
    application.page->OnListDeviceApplications();
    QCoreApplication::processEvents();
  }
  state.counters["rows"] = application.page->Tree().GetItemCount();
}

void BM_ApplicationPageCheckClick(benchmark::State& state) {
  ApplicationPage application;
  CTriStateTreeListViewCtrl& tree = application.page->Tree();
  // A leaf in the middle of the list: its check and size change.
  TriStateTreeItem* leaf = tree.FindItemByIndex(250 * (kItemsEach + 1) + 3);
  for (auto _ : state) {
    tree.ToggleCheck(*leaf);
    QCoreApplication::processEvents();
  }
}

void BM_ApplicationPageCollapseExpand(benchmark::State& state) {
  ApplicationPage application;
  CTriStateTreeListViewCtrl& tree = application.page->Tree();
  TriStateTreeItem* top = tree.FindItemByIndex(250 * (kItemsEach + 1));
  for (auto _ : state) {
    tree.CollapseItem(*top);
    tree.SetExpandState(*top, CTriStateTreeListViewCtrl::kCollapsed);
    QCoreApplication::processEvents();
    tree.ExpandItem(*top);
    tree.SetExpandState(*top, CTriStateTreeListViewCtrl::kExpanded);
    QCoreApplication::processEvents();
  }
}

// --- Yardstick ---

struct PlainTable {
  PlainTable() : table(0, 3) {
    table.resize(480, 200);
    table.verticalHeader()->hide();
    table.show();
  }
  void Fill() {
    table.setRowCount(0);
    for (int top = 0; top < kTopLevel; ++top)
      for (int item = -1; item < kItemsEach; ++item) {
        const int row = table.rowCount();
        table.insertRow(row);
        table.setItem(row, 0, new QTableWidgetItem(QString::fromStdString(Name(top, item))));
        table.setItem(row, 1, new QTableWidgetItem("Install"));
        table.setItem(row, 2, new QTableWidgetItem("10 K"));
      }
  }
  QTableWidget table;
};

void BM_TableWidgetFill(benchmark::State& state) {
  PlainTable plain;
  for (auto _ : state) {
    plain.Fill();
    QCoreApplication::processEvents();
  }
}

void BM_TableWidgetTextPass(benchmark::State& state) {
  PlainTable plain;
  plain.Fill();
  int round = 0;
  for (auto _ : state) {
    const QString action = ++round % 2 ? "Update" : "Install";
    for (int row = 0; row < plain.table.rowCount(); ++row) {
      plain.table.item(row, 1)->setText(action);
      plain.table.item(row, 2)->setText(action);
    }
    QCoreApplication::processEvents();
  }
}

}  // namespace

BENCHMARK(BM_ApplicationPageRebuild)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ApplicationPageCheckClick)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ApplicationPageCollapseExpand)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TableWidgetFill)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TableWidgetTextPass)->Unit(benchmark::kMillisecond);
