/*
 * Gives a wizard page its header or large title and turns progress messages into calls of a
 * virtual hook. The constructors store ids and the caption; the title font waits until the dialog
 * is initialised.
 */
#include "ui/wizard/WizardPageImpl.h"

#include <QtGui/QFont>

#include <memory>

#include "foundation/text/ResourceInstance.h"

WizardPageImpl::WizardPageImpl(WizardHeaderFont* headerFont, int dialogId, int headerTitleId, int headerSubtitleId)
    : PageBase(dialogId), headerFont_(headerFont) {
  SetHeader(headerTitleId, headerSubtitleId);
  if (headerFont_) SetTitle(headerFont_->caption);
}

WizardPageImpl::WizardPageImpl(WizardHeaderFont* headerFont, int dialogId, ExteriorTitle title)
    : PageBase(dialogId), headerFont_(headerFont), titleControlId_(title.controlId) {
  SetHideHeader(true);
  if (headerFont_) SetTitle(headerFont_->caption);
}

void WizardPageImpl::OnInitDialog() {
  PageBase::OnInitDialog();
  // Control id 0 marks an interior page, which has no large title to restyle.
  if (titleControlId_ != 0 && headerFont_ && headerFont_->font) control(titleControlId_).SetFont(*headerFont_->font);
}

LRESULT WizardPageImpl::WindowProc(UINT message, WPARAM wParam, LPARAM lParam, bool* handled) {
  if (message != kWmPageProgress) return PageBase::WindowProc(message, wParam, lParam, handled);
  *handled = true;
  // The message carries ownership: the record is freed when this scope ends, so an override of the
  // hook must copy whatever it wants to keep.
  std::unique_ptr<LoaderProgress> record(reinterpret_cast<LoaderProgress*>(lParam));
  if (!record) return 1;
  OnProgress(static_cast<int>(wParam), *record);
  return 0;
}

UINT WizardPageImpl::ConnectionTextId(int taskId) {
  switch (taskId) {
    case 3: return 6135;
    case 5: return 6136;
    case 6: return 6137;
    case 7: return 6320;
    default: return 0;
  }
}

void WizardPageImpl::ShowConnectionText(const LoaderProgress& record) {
  if (record.kind != LoaderProgress::kTaskStarted) return;
  const UINT id = ConnectionTextId(record.taskId);
  // Tasks without a text leave the control as it was, so an earlier attempt's text stays visible.
  if (id == 0) return;
  std::u16string text;
  LoadResourceStringW(id, &text);
  winlayer::Control status = control(8060);
  status.SetText(text);
  status.Show(true);
}
