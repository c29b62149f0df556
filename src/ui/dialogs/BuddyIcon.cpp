/*
 * Shows an icon in a label placed beside another widget. Create makes the label once and moves it
 * on later calls, and SetIcon is where the icon and its ownership change. The label belongs to the
 * buddy's parent, and the QPointer members turn null when Qt deletes the widgets.
 */
#include "ui/dialogs/BuddyIcon.h"

#include <QtWidgets/QLabel>
#include <QtWidgets/QWidget>

#include "ui/winlayer/Images.h"

BuddyIcon::~BuddyIcon() {
  if (owns_) delete icon_;
}

QWidget* BuddyIcon::Window() const { return window_.data(); }

bool BuddyIcon::Create(int size) {
  if (!buddy_ || !buddy_->parentWidget()) return false;
  if (!window_) window_ = new QLabel(buddy_->parentWidget());
  window_->setAlignment(Qt::AlignCenter);
  const QRect buddy = buddy_->geometry();
  window_->setGeometry(buddy.left() - 5 - size, buddy.top(), size, size);
  window_->setVisible(visible_);
  if (icon_) window_->setPixmap(icon_->Picture());
  return true;
}

void BuddyIcon::SetIcon(winlayer::Icon* icon, bool owns) {
  // Passing the current icon again changes just the ownership; going on would delete an owned icon
  // and then keep its pointer.
  if (icon == icon_) {
    owns_ = owns;
    return;
  }
  if (window_) {
    if (icon)
      window_->setPixmap(icon->Picture());
    else
      window_->clear();
  }
  // Freed only after the label has its new picture.
  if (owns_) delete icon_;
  icon_ = icon;
  owns_ = owns;
}

void BuddyIcon::Attach(QWidget* buddy, winlayer::Icon* icon, int size) {
  buddy_ = buddy;
  Create(size);
  SetIcon(icon, false);
}

void BuddyIcon::SetVisible(bool visible) {
  visible_ = visible;
  if (window_) window_->setVisible(visible);
}

bool BuddyIcon::LoadIconResource(int id, int size, HMODULE) {
  winlayer::Icon* icon = winlayer::LoadIcon(id, size);
  if (!icon) return false;
  SetIcon(icon, true);
  return true;
}

bool BuddyIcon::AttachIconResource(QWidget* buddy, int id, int size, HMODULE module) {
  buddy_ = buddy;
  Create(size);
  return LoadIconResource(id, size, module);
}
