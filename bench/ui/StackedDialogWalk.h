#pragma once
// The yardstick of the sheet walks: a plain dialog holding a stacked
// widget of the given pages, each made of as many plain widgets as its
// template has controls, shown in turn, then destroyed. A control is a
// plain label, or, with `PlainControls::OfTheirKind`, the stock Qt widget
// of its template's kind (a multi-line edit a QPlainTextEdit, a list view
// a QTableWidget, a slider a QSlider, ...), as a plain Qt dialog of the
// same pages would have it. Neither fills a list or sets an edit's text.

#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialog>
#include <QtWidgets/QFrame>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QSlider>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QTableWidget>
#include <QtWidgets/QTreeWidget>

#include <initializer_list>
#include <memory>

#include "ui/winlayer/DialogTemplate.h"

enum class PlainControls { Labels, OfTheirKind };

// The stock widget of a template control's kind, with the same text a
// label gets where the kind shows one.
inline QWidget* MakePlainControl(const winlayer::ControlTemplate& control, const QString& text, QWidget* page) {
  const std::string& kind = control.kind;
  if (kind == "edit") {
    if (control.Has("multiline")) return new QPlainTextEdit(page);
    return new QLineEdit(page);
  }
  if (kind == "button") return new QPushButton(text, page);
  if (kind == "check") return new QCheckBox(text, page);
  if (kind == "radio") return new QRadioButton(text, page);
  if (kind == "group") return new QGroupBox(text, page);
  if (kind == "combo") return new QComboBox(page);
  if (kind == "list") return new QTableWidget(page);
  if (kind == "tree") return new QTreeWidget(page);
  if (kind == "progress") return new QProgressBar(page);
  if (kind == "slider") return new QSlider(Qt::Horizontal, page);
  if (kind == "divider") {
    auto* line = new QFrame(page);
    line->setFrameShape(QFrame::HLine);
    return line;
  }
  return new QLabel(text, page);  // static, icon, bitmap
}

inline void WalkStackedDialog(benchmark::State& state, std::initializer_list<int> pages,
                              PlainControls controls = PlainControls::Labels) {
  for (auto _ : state) {
    auto dialog = std::make_unique<QDialog>();
    auto* stack = new QStackedWidget(dialog.get());
    for (int id : pages) {
      auto* page = new QWidget;
      const winlayer::DialogTemplate* made = winlayer::FindDialogTemplate(id);
      for (size_t c = 0; made && c < made->controls.size(); ++c) {
        const QString text = QString("Control %1").arg(c);
        if (controls == PlainControls::OfTheirKind)
          MakePlainControl(made->controls[c], text, page);
        else
          new QLabel(text, page);
      }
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
