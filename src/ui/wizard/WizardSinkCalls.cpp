/*
 * Carries the engine's sink calls from the worker thread to the sheet's user-interface thread.
 * Progress, completion and password calls are posted and do not wait for an answer; the other
 * three run as pending calls that hold the worker until an answer or the call's fallback value
 * arrives. A progress record travels as a raw pointer, and each post names how it is freed if
 * nobody takes it.
 */
#include "ui/wizard/WizardSinkCalls.h"

#include <memory>
#include <string>
#include <vector>

#include "platform/window/MessageBox.h"
#include "ui/winlayer/AnsiText.h"
#include "ui/winlayer/DialogService.h"
#include "ui/winlayer/PageBase.h"
#include "ui/wizard/WizardPageImpl.h"

bool WizardSinkCalls::Progress(LoaderOperation operation, LoaderProgress* progress) {
  // Without a window the record is freed here (the post's discard).
  winlayer::PostWindowMessage(sheet_.Handle(), kWmProgress, static_cast<WPARAM>(operation),
                              reinterpret_cast<LPARAM>(progress), [progress] { delete progress; });
  // True whether or not a window took the record.
  return true;
}

void WizardSinkCalls::OperationComplete(LoaderOperation operation, int result) {
  winlayer::PostWindowMessage(sheet_.Handle(), kWmOperationDone, static_cast<WPARAM>(operation), result);
}

// The two counts change places on the way: tries left travels in WPARAM and the maximum in LPARAM,
// so the receiver must unpack them in that order.
void WizardSinkCalls::PasswordRequired(int maximumAttempts, int triesLeft) {
  winlayer::PostWindowMessage(sheet_.Handle(), kWmPasswordNeeded, static_cast<WPARAM>(triesLeft), maximumAttempts);
}

bool WizardSinkCalls::EnableCancel(bool enable) {
  HWND window = sheet_.Handle();
  // A Close that comes after this test is covered by the pending call, whose fallback 0 also reads
  // as not delivered.
  if (!window || closing_) return false;
  return pendingCalls_.Run(
             [window, enable]() -> intptr_t {
               bool handled = false;
               winlayer::DispatchWindowMessage(window, kWmEnableCancel, enable ? 1 : 0, 0, &handled);
               return handled ? 1 : 0;
             },
             0) != 0;
}

int WizardSinkCalls::MessageBox(const char* caption, const char* text, unsigned type) {
  // Converted before the wait and captured by copy, so the user-interface thread never reads the
  // caller's pointers.
  std::u16string wideCaption = winlayer::WidenAnsi(caption), wideText = winlayer::WidenAnsi(text);
  winlayer::PropertySheet& sheet = sheet_;
  return static_cast<int>(pendingCalls_.Run(
      [&sheet, wideCaption, wideText, type]() -> intptr_t {
        return winlayer::Dialogs().MessageBox(sheet.Handle(), wideText, wideCaption, type);
      },
      win::IDCANCEL));
}

int WizardSinkCalls::ChooseFile(win::OPENFILENAMEA* choice) {
  if (!choice) return 0;
  choice->hwndOwner = sheet_.Handle();
  // The dialog runs on its own copy of the request: an abandoned call must
  // not write into the caller's buffer later.
  winlayer::FileDialogRequest request = winlayer::DescribeFileDialog(*choice, true);
  // Shared by the worker and the dialog's call, so the list outlives whichever of them finishes
  // first.
  auto chosen = std::make_shared<std::vector<std::string>>();
  intptr_t picked = pendingCalls_.Run(
      [request, chosen]() -> intptr_t {
        auto answer = winlayer::Dialogs().ChooseFiles(request);
        if (!answer) return 0;
        *chosen = *answer;
        return 1;
      },
      0);
  if (!picked) return 0;
  // Back on the worker thread, the only place where the answer enters the caller's structure; an
  // answer that cannot be stored returns 0, like a cancelled dialog.
  return winlayer::StoreFileDialogAnswer(choice, *chosen) ? 1 : 0;
}

void WizardSinkCalls::ForwardProgress(WPARAM wParam, LPARAM lParam) {
  auto* record = reinterpret_cast<LoaderProgress*>(lParam);
  winlayer::PageBase* page = sheet_.CurrentPage();
  winlayer::PostWindowMessage(page ? page->Handle() : nullptr, kWmPageProgress, wParam, lParam,
                              [record] { delete record; });
}

void WizardSinkCalls::Close() {
  // The flag is set first, so an EnableCancel arriving while the waiting calls are answered
  // returns at once.
  closing_ = true;
  pendingCalls_.AbandonAll();
}
