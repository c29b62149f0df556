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
#include <QtWidgets/QHBoxLayout>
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
#include <QtWidgets/QVBoxLayout>

#include <initializer_list>
#include <memory>
#include <string>

#include "ui/winlayer/ControlHost.h"
#include "ui/winlayer/DialogTemplate.h"
#include "ui/winlayer/WindowHandles.h"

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

// One walk of the dialog: laid out as a wizard is, the stack above a row of
// its four buttons, at the wizard's window size; each page's controls sit
// where their template places them. The thread's events are served after
// each page is shown, so each is laid out and painted in turn. (Out of
// line, so that a profile counts the walks.)
[[gnu::noinline]] inline void ShowStackedDialog(std::initializer_list<int> pages, QSize windowSize,
                                                PlainControls controls) {
  auto dialog = std::make_unique<QDialog>();
  auto* column = new QVBoxLayout(dialog.get());
  auto* stack = new QStackedWidget(dialog.get());
  column->addWidget(stack, 1);
  const winlayer::DialogUnits units = winlayer::DialogUnits::Of(dialog->font());
  for (int id : pages) {
    auto* page = new QWidget;
    const winlayer::DialogTemplate* made = winlayer::FindDialogTemplate(id);
    for (size_t c = 0; made && c < made->controls.size(); ++c) {
      const winlayer::ControlTemplate& control = made->controls[c];
      const QString text = QString("Control %1").arg(c);
      QWidget* widget = controls == PlainControls::OfTheirKind ? MakePlainControl(control, text, page)
                                                               : new QLabel(text, page);
      widget->setGeometry(units.ToPixels(control.x, control.y, control.width, control.height));
    }
    stack->addWidget(page);
  }
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  for (const char* text : {"< Back", "Next >", "Finish", "Cancel"}) buttons->addWidget(new QPushButton(text, dialog.get()));
  column->addLayout(buttons);
  dialog->resize(windowSize);
  dialog->show();
  for (int i = 0; i < stack->count(); ++i) {
    stack->setCurrentIndex(i);
    QCoreApplication::processEvents();
  }
  dialog.reset();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

inline void WalkStackedDialog(benchmark::State& state, std::initializer_list<int> pages, QSize windowSize,
                              PlainControls controls = PlainControls::Labels) {
  for (auto _ : state) ShowStackedDialog(pages, windowSize, controls);
  state.SetLabel(std::to_string(windowSize.width()) + "x" + std::to_string(windowSize.height()));
}

// The size a wizard's window is shown at: the yardstick's dialog takes it.
// The wizard is created, shown and destroyed.
template <class Wizard>
QSize ShownWindowSize(std::unique_ptr<Wizard> wizard) {
  wizard->Create();
  QCoreApplication::processEvents();
  const QWidget* window = winlayer::WidgetOf(wizard->Handle());
  const QSize shown = window ? window->size() : QSize();
  wizard.reset();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return shown;
}
