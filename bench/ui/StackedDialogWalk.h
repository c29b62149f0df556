#pragma once
// The yardstick of the sheet walks: a plain dialog holding a stacked
// widget of the given pages, each made of as many plain labels as its
// template has controls, shown in turn, then destroyed.

#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStackedWidget>

#include <initializer_list>
#include <memory>

#include "ui/winlayer/DialogTemplate.h"

inline void WalkStackedDialog(benchmark::State& state, std::initializer_list<int> pages) {
  for (auto _ : state) {
    auto dialog = std::make_unique<QDialog>();
    auto* stack = new QStackedWidget(dialog.get());
    for (int id : pages) {
      auto* page = new QWidget;
      const winlayer::DialogTemplate* made = winlayer::FindDialogTemplate(id);
      for (size_t c = 0; made && c < made->controls.size(); ++c) new QLabel(QString("Control %1").arg(c), page);
      stack->addWidget(page);
    }
    for (const char* text : {"< Back", "Next >", "Finish", "Cancel"}) new QPushButton(text, dialog.get());
    dialog->show();
    for (int i = 0; i < stack->count(); ++i) stack->setCurrentIndex(i);
    QCoreApplication::processEvents();
    dialog.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}
