/*
 * Asks for the device password in a modal dialog and keeps the answer in a fixed buffer inside the
 * dialog object. Initialisation chooses the text and the icon from the tries left and disables OK;
 * each edit then switches OK, and pressing it copies the field into the buffer and ends the
 * dialog. The pointer from Password() goes into that buffer, so a caller has to use it before the
 * object is destroyed.
 */
#include "ui/dialogs/PasswordDlg.h"

#include <cstring>

#include "foundation/text/ResourceInstance.h"
#include "platform/system/Message.h"
#include "platform/window/MessageBox.h"
#include "ui/winlayer/DialogService.h"

namespace {

// The text of `id` with its numbered inserts; empty when they do not fit
// the text.
std::string Formatted(UINT id, std::initializer_list<platform::MessageInsert> inserts) {
  std::string format;
  LoadResourceString(id, &format);
  std::string text;
  if (!platform::FormatMessageInserts(format.c_str(), inserts, 4096, false, &text)) return {};
  return text;
}

void Wipe(char* buffer, size_t size) {
  // The volatile access keeps the compiler from dropping these stores as writes to memory that
  // nobody reads again.
  volatile char* bytes = buffer;
  for (size_t i = 0; i < size; ++i) bytes[i] = 0;
}

}  // namespace

PasswordDlg::PasswordDlg(int triesRemaining, int maximumAttempts, HWND owner)
    : TemplateDialog(7022, owner), triesRemaining_(triesRemaining), maximumAttempts_(maximumAttempts) {}

PasswordDlg::~PasswordDlg() {
  Wipe(password_, sizeof password_);
  winlayer::Control field = control(8017);
  if (field.Exists()) field.SetText(std::u16string());
}

void PasswordDlg::OnInitDialog() {
  winlayer::Control attempts = control(8025);
  icon_.SetBuddy(attempts.Widget());
  icon_.Create(16);
  icon_.LoadIconResource(7005, 16);

  std::string text;
  if (maximumAttempts_ != 0 && triesRemaining_ > 1) {
    // The first insert is the number of the attempt about to be made: with 10 allowed and 4 left
    // it is 10 - 4 + 1 = 7.
    text = Formatted(6328, {platform::MessageInsert::Number(maximumAttempts_ - triesRemaining_ + 1),
                            platform::MessageInsert::Number(maximumAttempts_)});
  } else if (triesRemaining_ < 2) {
    // Reached for one try left and also for zero or fewer.
    LoadResourceString(6023, &text);
  } else {
    text = Formatted(6022, {platform::MessageInsert::Number(triesRemaining_)});
  }
  attempts.SetTextA(text);

  if (triesRemaining_ == 1) {
    icon_.LoadIconResource(7004, 16);
    icon_.SetVisible(true);
    winlayer::Dialogs().MessageBeep(win::MB_ICONEXCLAMATION);
  } else {
    icon_.SetVisible(triesRemaining_ != 10);
  }

  control(1).Enable(false);
  winlayer::Control field = control(8017);
  field.SetLimitText(kMaximumLength);
  field.SetTextA(password_);
  CenterOnOwner();
}

void PasswordDlg::OnCommand(int controlId, int code) {
  if (controlId == 8017 && code == winlayer::EN_CHANGE) {
    control(1).Enable(!control(8017).Text().empty());
    return;
  }
  if (controlId == 1 && code == winlayer::BN_CLICKED) {
    winlayer::Control field = control(8017);
    std::string typed = field.TextA();
    // The size counts bytes, so multi-byte characters can exceed the buffer with fewer than 31
    // typed. For 16 two-byte characters (32 bytes), byte 31 continues a character, so the cut
    // moves to 30 and keeps 15 whole ones.
    if (typed.size() > kMaximumLength) {
      // Cut where a character begins.
      size_t cut = kMaximumLength;
      while (cut > 0 && (static_cast<unsigned char>(typed[cut]) & 0xC0) == 0x80) --cut;
      typed.resize(cut);
      winlayer::Dialogs().MessageBeep(win::MB_ICONHAND);
      field.SetFocus();
    }
    // Zeroing the whole buffer first also terminates the new text, since at most 31 of its 32
    // bytes are copied over.
    Wipe(password_, sizeof password_);
    std::memcpy(password_, typed.data(), typed.size());
    Wipe(typed.data(), typed.size());
    done(1);
    return;
  }
  TemplateDialog::OnCommand(controlId, code);
}
