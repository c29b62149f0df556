/*
 * Carries requests for message boxes, file dialogs, beeps and flashes to the installed dialog
 * service on the user-interface thread. A file dialog goes through three steps: the Win32 record
 * becomes a FileDialogRequest, the service chooses paths, and the paths are packed back into the
 * caller's buffer. The calls capture local variables by reference, which works because the caller
 * waits for them to finish.
 */
#include "ui/winlayer/DialogService.h"

#include <cstring>

#include "ui/winlayer/QtDialogService.h"
#include "ui/winlayer/WindowHandles.h"
#include "ui/winlayer/WindowMessage.h"

namespace winlayer {

namespace {

DialogService* g_service = nullptr;

// Runs `call` on the user-interface thread while the caller waits.
template <class Call>
intptr_t OnUiThread(Call call) {
  PendingCalls calls;
  return calls.Run(call, 0);
}

// A handle that no longer has a widget becomes null, the form the service expects for no owner.
HWND LiveOwner(HWND owner) { return owner && WidgetOf(owner) ? owner : nullptr; }

}  // namespace

DialogService& Dialogs() {
  static QtDialogService* own = new QtDialogService;
  return g_service ? *g_service : *own;
}

void SetDialogService(DialogService* service) { g_service = service; }

int ShowMessageBox(HWND owner, const std::u16string& text, const std::u16string& caption, UINT style) {
  return static_cast<int>(OnUiThread([&]() -> intptr_t {
    // A box whose owner went is shown without one.
    return Dialogs().MessageBox(LiveOwner(owner), text, caption, style);
  }));
}

FileDialogRequest DescribeFileDialog(const win::OPENFILENAMEA& record, bool save) {
  FileDialogRequest request;
  request.save = save;
  request.flags = record.Flags;
  // A save dialog ignores the multi-select flag, as it can answer one path only.
  request.multiSelect = !save && (record.Flags & OFN_ALLOWMULTISELECT) != 0;
  request.owner = record.hwndOwner;
  if (record.lpstrTitle) request.title = record.lpstrTitle;
  if (record.lpstrInitialDir) request.initialFolder = record.lpstrInitialDir;
  // The buffer serves as input and output. strnlen stops at nMaxFile in case the initial name has
  // no NUL.
  if (record.lpstrFile && record.nMaxFile > 0) request.initialName.assign(record.lpstrFile, strnlen(record.lpstrFile, record.nMaxFile));
  if (record.lpstrDefExt) request.defaultExtension = record.lpstrDefExt;
  request.filterIndex = static_cast<int>(record.nFilterIndex);
  // The filter is a run of NUL-ended strings closed by an empty one: "Text", "*.txt", "" gives one
  // pair. A description without patterns ends the list and is dropped.
  for (const char* at = record.lpstrFilter; at && *at;) {
    std::string description = at;
    at += description.size() + 1;
    if (!*at) break;
    std::string patterns = at;
    at += patterns.size() + 1;
    request.filters.emplace_back(description, patterns);
  }
  return request;
}

// The answer is assembled separately and copied only once it is known to fit, so a failure leaves
// the record untouched.
bool StoreFileDialogAnswer(win::OPENFILENAMEA* record, const std::vector<std::string>& paths) {
  if (!record->lpstrFile || record->nMaxFile == 0 || paths.empty()) return false;
  std::string answer;
  size_t nameOffset = 0;
  if (paths.size() == 1) {
    answer = paths.front();
    size_t slash = answer.find_last_of('/');
    nameOffset = slash == std::string::npos ? 0 : slash + 1;
    answer.push_back('\0');
  } else {
    // The folder, then each file name, each ended by a NUL, and one more.
    const std::string& first = paths.front();
    size_t slash = first.find_last_of('/');
    std::string folder = slash == std::string::npos ? std::string() : first.substr(0, slash);
    answer = folder;
    answer.push_back('\0');
    // "/a/b.txt" and "/a/c.txt" become "/a", "b.txt", "c.txt" and a closing NUL, with the offset
    // at 3. The folder comes from the first path alone, so the paths must share it.
    nameOffset = answer.size();
    for (const std::string& path : paths) {
      size_t cut = path.find_last_of('/');
      answer += cut == std::string::npos ? path : path.substr(cut + 1);
      answer.push_back('\0');
    }
    answer.push_back('\0');
  }
  // The size includes the NULs, so an answer of exactly nMaxFile bytes fits.
  if (answer.size() > record->nMaxFile || nameOffset > 0xFFFF) return false;
  std::memcpy(record->lpstrFile, answer.data(), answer.size());
  record->nFileOffset = static_cast<WORD>(nameOffset);
  record->nFileExtension = 0;
  if (paths.size() == 1) {
    size_t dot = paths.front().find_last_of('.');
    // In "/a/b.txt" the name starts at 3 and the dot is at 4, so the extension offset is 5. A dot
    // in the folder, or one that begins the name as in ".profile", leaves it 0.
    if (dot != std::string::npos && dot > nameOffset && dot + 1 <= 0xFFFF)
      record->nFileExtension = static_cast<WORD>(dot + 1);
  }
  return true;
}

namespace {

BOOL RunFileDialog(win::OPENFILENAMEA* record, bool save) {
  if (!record) return FALSE;
  FileDialogRequest request = DescribeFileDialog(*record, save);
  request.owner = LiveOwner(request.owner);
  std::optional<std::vector<std::string>> chosen;
  OnUiThread([&]() -> intptr_t {
    chosen = Dialogs().ChooseFiles(request);
    return 0;
  });
  // Cancelling and an answer that does not fit both give FALSE.
  if (!chosen) return FALSE;
  return StoreFileDialogAnswer(record, *chosen) ? TRUE : FALSE;
}

}  // namespace

BOOL GetSaveFileName(win::OPENFILENAMEA* request) { return RunFileDialog(request, true); }

BOOL GetOpenFileName(win::OPENFILENAMEA* request) { return RunFileDialog(request, false); }

void MessageBeep(UINT type) {
  OnUiThread([&]() -> intptr_t {
    Dialogs().MessageBeep(type);
    return 0;
  });
}

bool FlashWindow(HWND window) {
  return OnUiThread([&]() -> intptr_t { return Dialogs().FlashWindow(window) ? 1 : 0; }) != 0;
}

}  // namespace winlayer
