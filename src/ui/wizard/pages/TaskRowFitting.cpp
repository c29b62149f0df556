/*
 * Measures two controls of a wizard page and makes the wizard's window taller by the difference.
 * Nothing is changed when either control or the window is absent.
 */
#include "ui/wizard/pages/TaskRowFitting.h"

#include <QtWidgets/QDialog>

#include "ui/winlayer/PageBase.h"
#include "ui/wizard/LoaderWizard.h"

namespace {

constexpr size_t kRowsThatFit = 8;
constexpr int kLabelBase = 8040;  // the label of task i (from 1) is kLabelBase + i
constexpr int kTaskText = 8069;
constexpr int kMargin = 10;

}  // namespace

int FitTaskRows(LoaderWizard& wizard, winlayer::PageBase& page, size_t taskCount) {
  if (taskCount <= kRowsThatFit) return 0;
  int id = kLabelBase + static_cast<int>(taskCount);
  while (id > kLabelBase + 1 && !page.control(id).Exists()) --id;
  const winlayer::Control label = page.control(id);
  const winlayer::Control text = page.control(kTaskText);
  QDialog* sheet = wizard.Window();
  if (!label.Exists() || !text.Exists() || !sheet) return 0;
  const QRect last = label.Geometry();
  // With the last label at y 300 and 20 high, and the task text at y 310, the growth is 300 + 20 -
  // 310 + 10 = 20.
  const int growth = last.y() + last.height() - text.Geometry().y() + kMargin;
  const int height = sheet->height() + growth;
  sheet->setMinimumHeight(height);
  if (growth > 0) sheet->resize(sheet->width(), height);
  return growth;
}
