#pragma once
// The size limits and the remembered placement of a wizard's window,
// shared by both wizards: the maximum track size on the current desktop,
// and the window's rectangle read from and written to four DWORD values
// ("defaultLeft", "defaultTop", "defaultWidth", "defaultHeight") under a
// key of HKEY_CURRENT_USER. An empty key reads and writes nothing.

#include <QtCore/QSize>

#include <string>

class QDialog;

// The desktop's width (800 when it cannot be read) by 80 % of its height
// clamped to 500..1100 (1100 when it cannot be read).
QSize WizardMaximumTrack();

// The stored placement, kept inside the desktop and the window's limits;
// a missing width or height keeps the size given. True when the key is
// not empty (the values then apply).
bool RestoreWizardPlacement(const std::string& key, const QDialog* window, int* x, int* y, int* width, int* height);

// Stores the window's rectangle; nothing without a window or a key.
void SaveWizardPlacement(const std::string& key, const QDialog* window);
