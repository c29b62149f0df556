#pragma once
// The program's icons and bitmaps, compiled in through Qt's resource
// system: icons "IDI_APP", 7004, 7005, 7019, 7020 and bitmaps 7001
// (watermark) and 7002 (header). Icons, bitmaps, strings and dialogs are
// separate name spaces.

#include <QtGui/QPixmap>

#include <string>

class QIcon;

namespace winlayer {

// A loaded icon, the stand-in for an icon handle: whoever loaded it owns
// it and deletes it once.
class Icon {
 public:
  explicit Icon(QPixmap picture);
  ~Icon();
  Icon(const Icon&) = delete;
  Icon& operator=(const Icon&) = delete;
  const QPixmap& Picture() const { return picture_; }
  // Icons alive in the process (tests count frees with it).
  static int Alive();

 private:
  QPixmap picture_;
};

// The icon at size × size pixels, or null when there is no such icon.
Icon* LoadIcon(int id, int size);

// The icon of that name at size × size pixels; a null pixmap when there is
// no such icon.
QPixmap LoadIconPixmap(const std::string& name, int size);
// The same by number.
QPixmap LoadIconPixmap(int id, int size);
// The bitmap at its own size; null when there is none.
QPixmap LoadBitmap(int id);
// "IDI_APP" in its two sizes.
QIcon ApplicationIcon();

}  // namespace winlayer
