#pragma once
// The program's icons and bitmaps, compiled in through Qt's resource
// system: icons "IDI_APP", 7004, 7005, 7019, 7020 and bitmaps 7001
// (watermark) and 7002 (header). Icons, bitmaps, strings and dialogs are
// separate name spaces.

#include <string>

class QIcon;
class QPixmap;

namespace winlayer {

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
