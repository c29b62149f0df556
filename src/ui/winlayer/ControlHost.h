#pragma once
// The controls of one page or dialog, built from its template: control(id)
// gives the typed operations, and the controls' notifications reach the
// host's command handler as (control id, BN_CLICKED / EN_CHANGE /
// CBN_SELCHANGE / LVN_ITEMCHANGED).

#include <QtCore/QSize>

#include <map>
#include <string>

#include "ui/winlayer/Control.h"
#include "ui/winlayer/DialogTemplate.h"

class QFont;
class QWidget;

namespace winlayer {

// The size of the dialog units of a font: the average character width and
// the character height, as the platform measures them.
struct DialogUnits {
  int charWidth = 0;
  int charHeight = 0;
  static DialogUnits Of(const QFont& font);
  QRect ToPixels(int x, int y, int width, int height) const;
};

class ControlHost {
 public:
  virtual ~ControlHost() = default;

  // A control that does not exist when there is none of that id.
  Control control(int id) const;
  bool HasControls() const { return !controls_.empty(); }

  // Builds the template's controls on `parent` (placed in dialog units of
  // the parent's font) and answers the client size in pixels.
  QSize BuildControls(const DialogTemplate& dialog, QWidget* parent);
  // Adds one control that was made another way (the sheets' frame).
  void AddControl(int id, const std::string& kind, QWidget* widget);
  void ClearControls() { controls_.clear(); }

  // The controls' notifications.
  virtual void OnCommand(int /*controlId*/, int /*code*/) {}

 private:
  QWidget* MakeControl(const ControlTemplate& control, QWidget* parent);
  std::map<int, Control> controls_;
};

}  // namespace winlayer
