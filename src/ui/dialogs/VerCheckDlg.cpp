/*
 * Runs one check by the engine and shows its progress. The sink methods are called on the engine's
 * thread and pass their data on as window messages, which WindowProc unpacks for the handlers on
 * the dialog's thread; a message box instead waits for its answer. The connect form goes from
 * connecting to reading the configuration, while the cache form has a single operation. End()
 * records the first result, and progress, completions and lock events that arrive later are
 * dropped.
 */
#include "ui/dialogs/VerCheckDlg.h"

#include "loader/engine/Loader.h"
#include "platform/window/MessageBox.h"
#include "ui/dialogs/DesktopPasswordRequest.h"
#include "ui/dialogs/PasswordDlg.h"
#include "ui/dialogs/StringTexts.h"
#include "ui/dialogs/WarningDlg.h"
#include "ui/winlayer/AnsiText.h"
#include "ui/winlayer/DialogService.h"

namespace {

constexpr int kProgressBar = 8023;
constexpr int kStatusText = 8066;
constexpr int kNote = 8083;

// The text of a connection attempt's task, 0 for other tasks.
UINT ConnectionTextId(int task) {
  switch (task) {
    case 3: return 6135;
    case 5: return 6136;
    case 6: return 6137;
    case 7: return 6320;
    default: return 0;
  }
}

}  // namespace

VerCheckDlg::VerCheckDlg(Loader& engine, bool mandatory, HWND owner)
    : TemplateDialog(7021, owner), engine_(engine), mandatory_(mandatory), cacheForm_(false), shown_(true) {
  engine_.SetSink(this);
}

// With shown_ false, setVisible() ignores requests to show the window until MakeShown() sets it.
VerCheckDlg::VerCheckDlg(Loader& engine, bool mandatory, const DeviceConfig& config, HWND owner)
    : TemplateDialog(7021, owner),
      engine_(engine),
      mandatory_(mandatory),
      cacheForm_(true),
      config_(config),
      shown_(false) {
  engine_.SetSink(this);
}

VerCheckDlg::~VerCheckDlg() {
  // The flag comes first so that a message box requested from now on returns IDCANCEL at once.
  // Only then are the calls already waiting released, and the sink is removed after that.
  closing_ = true;
  pendingCalls_.AbandonAll();
  engine_.SetSink(nullptr);
  warning_.reset();
}

int VerCheckDlg::Show() {
  Initialise();
  // Initialisation can already end the dialog, for example when ConnectDevice does not start; the
  // modal loop is then skipped and the stored result returned.
  if (!ended_) {
    const int answer = winlayer::Dialogs().RunModal(*this);
    // A loop that stopped without End() supplies the result itself.
    if (!ended_) {
      ended_ = true;
      result_ = answer;
    }
  }
  return result_;
}

// --- Sink: the engine's worker thread ---

bool VerCheckDlg::Progress(LoaderOperation operation, LoaderProgress* progress) {
  // WindowProc frees a record that it receives. The callback deletes the same record, so it must
  // run only when the message is not delivered.
  winlayer::PostWindowMessage(Handle(), kWmProgress, static_cast<WPARAM>(operation),
                              reinterpret_cast<LPARAM>(progress), [progress] { delete progress; });
  return true;
}

void VerCheckDlg::OperationComplete(LoaderOperation operation, int result) {
  winlayer::PostWindowMessage(Handle(), kWmOperationDone, static_cast<WPARAM>(operation), result);
}

void VerCheckDlg::PasswordRequired(int maximumAttempts, int triesLeft) {
  // The tries left travel in wParam and the maximum in lParam, the reverse of this method's
  // parameters; WindowProc unpacks them in that order.
  winlayer::PostWindowMessage(Handle(), kWmPasswordNeeded, static_cast<WPARAM>(triesLeft), maximumAttempts);
}

bool VerCheckDlg::EnableCancel(bool) { return false; }

int VerCheckDlg::MessageBox(const char* caption, const char* text, unsigned type) {
  if (closing_) return win::IDCANCEL;
  // The lambda captures these widened copies, so it does not depend on the caller's buffers when
  // it runs on the other thread.
  const std::u16string wideCaption = winlayer::WidenAnsi(caption);
  const std::u16string wideText = winlayer::WidenAnsi(text);
  const HWND owner = Handle();
  return static_cast<int>(pendingCalls_.Run(
      [owner, wideCaption, wideText, type]() -> intptr_t {
        return winlayer::Dialogs().MessageBox(owner, wideText, wideCaption, type);
      },
      win::IDCANCEL));
}

bool VerCheckDlg::QuerySinkInterface(int level, void** answer) {
  void* found = nullptr;
  // The casts matter: the class has two bases, and a void pointer made straight from `this` would
  // not point at the sink part. Other levels yield null and false.
  if (level == 0) found = static_cast<LoaderSink*>(this);
  if (level == 4) found = static_cast<LoaderSink5*>(this);
  if (answer) *answer = found;
  return found != nullptr;
}

void VerCheckDlg::HandleLoaderEvent(int eventCode) {
  winlayer::PostWindowMessage(Handle(), kWmLoaderEvent, static_cast<WPARAM>(eventCode), 0);
}

// --- The dialog ---

void VerCheckDlg::OnInitDialog() {
  if (mandatory_) {
    control(win::IDCANCEL).Show(false);
    control(kNote).SetText(StringTextW(6229));
    const std::u16string title = StringTextW(6230);
    setWindowTitle(QString::fromUtf16(title.data(), static_cast<qsizetype>(title.size())));
  }
  if (cacheForm_) {
    const int answer = engine_.CachePackages(config_);
    if (answer != 0) End(answer);
  } else {
    FetchDesktopPassword(engine_);
    const int answer = engine_.ConnectDevice();
    // The two calls report a good start differently, CachePackages with 0 and ConnectDevice with
    // 1. Any other answer becomes the dialog's result.
    if (answer != 1) End(answer);
  }
  CenterOnOwner();
}

void VerCheckDlg::setVisible(bool visible) {
  // The cache form keeps its window invisible until caching reports.
  if (visible && !shown_) return;
  TemplateDialog::setVisible(visible);
}

void VerCheckDlg::reject() { OnCancel(); }

void VerCheckDlg::OnCommand(int controlId, int code) {
  if (controlId == win::IDCANCEL && code == winlayer::BN_CLICKED) OnCancel();
}

void VerCheckDlg::OnCancel() {
  // Hiding the button is not enough for a mandatory check, since Esc and the close button also
  // arrive here through reject().
  if (mandatory_ || ended_) return;
  engine_.Cancel();
  End(kCancelled);
}

void VerCheckDlg::End(int result) {
  // The first result stays. OnPasswordRequest, for one, calls this again after the end.
  if (ended_) return;
  ended_ = true;
  result_ = result;
  warning_.reset();
  done(result);
  // A dialog that was never shown is not hidden by done(), and only the
  // hiding ends its modal loop.
  if (!shown_) TemplateDialog::setVisible(false);
}

LRESULT VerCheckDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam, bool* handled) {
  switch (message) {
    case kWmProgress: {
      *handled = true;
      // Ownership is taken before ended_ is tested, so a record that arrives late is freed as
      // well.
      std::unique_ptr<LoaderProgress> record(reinterpret_cast<LoaderProgress*>(lParam));
      if (record && !ended_) OnProgress(static_cast<int>(wParam), *record);
      return 0;
    }
    case kWmOperationDone:
      *handled = true;
      if (!ended_) OnOperationDone(static_cast<int>(wParam), static_cast<int>(lParam));
      return 0;
    case kWmPasswordNeeded:
      *handled = true;
      OnPasswordRequest(static_cast<int>(wParam), static_cast<int>(lParam));
      return 0;
    case kWmLoaderEvent:
      *handled = true;
      // A lock event after the end opens no window any more.
      if (!ended_) OnLoaderEvent(static_cast<int>(wParam));
      return 0;
    default: return TemplateDialog::WindowProc(message, wParam, lParam, handled);
  }
}

void VerCheckDlg::OnProgress(int operation, const LoaderProgress& record) {
  // The engine reports its current operation with each record; what the
  // record is comes from its own kind.
  if (operation == lop_connect && record.kind == LoaderProgress::kTaskStarted) {
    // A task without a text leaves the previous status standing.
    if (UINT id = ConnectionTextId(record.taskId)) control(kStatusText).SetText(StringTextW(id));
  }
  if (record.kind == LoaderProgress::kStep) {
    winlayer::Control bar = control(kProgressBar);
    // A total of 0 falls back to a range of 100; step 3 of 12 gives the range 0 to 12 with
    // position 3.
    bar.SetRange(0, record.totalSteps != 0 ? record.totalSteps : 100);
    bar.SetPos(record.currentStep);
  }
  if ((operation == lop_readcfg || operation == lop_cachepkgs) && !record.message.empty())
    control(kStatusText).SetTextA(record.message);
  if (operation == lop_cachepkgs && !shown_) MakeShown();
}

void VerCheckDlg::MakeShown() {
  shown_ = true;
  control(kProgressBar).Show(true);
  TemplateDialog::setVisible(true);
}

void VerCheckDlg::OnOperationDone(int operation, int result) {
  // A failure of any operation ends the dialog with the engine's own code.
  if (result != 0) {
    End(result);
    return;
  }
  switch (operation) {
    case lop_connect: {
      control(kProgressBar).Show(true);
      // A finished connection only starts the next phase; the result 0 comes when the reading
      // completes.
      const int answer = engine_.ReadConfiguration();
      if (answer != 0) End(answer);
      return;
    }
    case lop_readcfg:
    case lop_cachepkgs: End(0); return;
    default: return;
  }
}

void VerCheckDlg::OnPasswordRequest(int triesLeft, int maximumAttempts) {
  // The engine waits for an answer also when the dialog has ended.
  if (triesLeft > 0 && !ended_) {
    PasswordDlg prompt(triesLeft, maximumAttempts, Handle());
    if (prompt.Show() == win::IDOK) {
      // The pointer goes into the prompt's buffer, which is wiped when the prompt leaves scope, so
      // the password is handed over first.
      engine_.SetPassword(prompt.Password());
      return;
    }
  }
  // A null password is the answer when no tries are left, the user cancels or the dialog has
  // already ended.
  engine_.SetPassword(nullptr);
  End(kCancelled);
}

void VerCheckDlg::OnLoaderEvent(int code) {
  // Every event closes the previous warning, so at most one is open; only code 1 opens a new one.
  warning_.reset();
  if (code != 1) return;
  warning_ = std::make_unique<WarningDlg>(Handle());
  warning_->Create();
}
