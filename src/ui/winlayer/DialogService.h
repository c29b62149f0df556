#pragma once
// The boxes and dialogs every layer asks for: message boxes, file dialogs,
// beeps, the taskbar flash and the project's own modal dialogs. The service
// is replaceable: Qt's dialogs normally, a scripted one in tests. The free
// functions below may be called on any thread: they run the service on the
// user-interface thread while the caller waits.

#include <optional>
#include <string>
#include <vector>

#include "platform/core/WinTypes.h"
#include "platform/window/FileDialog.h"
#include "platform/window/WindowTypes.h"

class QDialog;

namespace winlayer {

inline constexpr DWORD OFN_OVERWRITEPROMPT = 0x00000002;
inline constexpr DWORD OFN_ALLOWMULTISELECT = 0x00000200;
inline constexpr DWORD OFN_PATHMUSTEXIST = 0x00000800;
inline constexpr DWORD OFN_FILEMUSTEXIST = 0x00001000;
inline constexpr DWORD OFN_EXPLORER = 0x00080000;

// What a file dialog is asked, in plain texts (UTF-8).
struct FileDialogRequest {
  bool save = false;
  bool multiSelect = false;
  HWND owner = nullptr;
  std::string title;
  std::string initialFolder;
  std::string initialName;
  std::string defaultExtension;
  // (description, patterns) pairs; patterns as "*.bbb;*.ipd".
  std::vector<std::pair<std::string, std::string>> filters;
  int filterIndex = 1;
  DWORD flags = 0;
};

class DialogService {
 public:
  virtual ~DialogService() = default;
  // The button's id (win::IDOK, ...). `owner` is null when the owner is
  // gone or none was given.
  virtual int MessageBox(HWND owner, const std::u16string& text, const std::u16string& caption, UINT style) = 0;
  // The chosen paths (one unless multi-select), or none when cancelled.
  virtual std::optional<std::vector<std::string>> ChooseFiles(const FileDialogRequest& request) = 0;
  virtual void MessageBeep(UINT type) = 0;
  // False when flashing is not available (nothing happens then).
  virtual bool FlashWindow(HWND window) = 0;
  // Runs one of the project's own dialogs modally; its result code.
  virtual int RunModal(QDialog& dialog) = 0;
};

// The service in use: Qt's unless another was installed.
DialogService& Dialogs();
// Null restores Qt's. The caller keeps ownership.
void SetDialogService(DialogService* service);

// --- Any thread ---

int ShowMessageBox(HWND owner, const std::u16string& text, const std::u16string& caption, UINT style);
// The Win32 forms: nonzero when a file was chosen and fitted the buffer.
// A path (or list) longer than nMaxFile answers 0 and writes nothing.
BOOL GetSaveFileName(win::OPENFILENAMEA* request);
BOOL GetOpenFileName(win::OPENFILENAMEA* request);
void MessageBeep(UINT type);
bool FlashWindow(HWND window);

// The request a Win32 record describes, and the answer written back (false
// when it does not fit). Exposed for the services and their tests.
FileDialogRequest DescribeFileDialog(const win::OPENFILENAMEA& record, bool save);
bool StoreFileDialogAnswer(win::OPENFILENAMEA* record, const std::vector<std::string>& paths);

}  // namespace winlayer
