#pragma once
// A small icon window placed just left of another control (its buddy): a
// square whose right edge is 5 pixels left of the buddy's left edge and
// whose top is the buddy's top. It marks a text with a warning or state
// icon. An icon it loaded is its own and freed by it; an icon given to it
// stays the giver's.

#include <QtCore/QPointer>

#include "platform/resource/StringTable.h"

class QLabel;
class QWidget;

namespace winlayer {
class Icon;
}

class BuddyIcon {
 public:
  BuddyIcon() = default;
  ~BuddyIcon();
  BuddyIcon(const BuddyIcon&) = delete;
  BuddyIcon& operator=(const BuddyIcon&) = delete;

  // The icon window as a child of the buddy's parent (visible when the
  // visible flag is set). False without a buddy.
  bool Create(int size);
  // Shows the icon; the one shown before is freed when it was owned.
  void SetIcon(winlayer::Icon* icon, bool owns);
  void Attach(QWidget* buddy, winlayer::Icon* icon, int size);
  void ShowIcon(winlayer::Icon* icon) { SetIcon(icon, false); }
  // Shows or hides the window when it exists, and remembers the choice for
  // a window made later.
  void SetVisible(bool visible);
  // Loads the icon resource (owned); false, and the icon unchanged, when
  // it cannot be loaded. `module` null: the program's resources.
  bool LoadIconResource(int id, int size, HMODULE module = nullptr);
  // Records the buddy, makes the window, and loads the icon into it; the
  // window stays empty when the resource is missing.
  bool AttachIconResource(QWidget* buddy, int id, int size, HMODULE module = nullptr);
  void SetBuddy(QWidget* buddy) { buddy_ = buddy; }

  QWidget* Window() const;
  QWidget* Buddy() const { return buddy_.data(); }
  winlayer::Icon* CurrentIcon() const { return icon_; }
  bool OwnsIcon() const { return owns_; }
  bool IsVisible() const { return visible_; }

 private:
  QPointer<QWidget> buddy_;
  QPointer<QLabel> window_;
  winlayer::Icon* icon_ = nullptr;
  bool owns_ = false;
  bool visible_ = false;
};
