/*
 * Builds the window first, then shows it without a modal loop.
 */
#include "ui/dialogs/WarningDlg.h"

void WarningDlg::Create() {
  Initialise();
  show();
}
