/*
 * Turns icon and bitmap numbers or names into pixmaps read from the compiled-in resources. The
 * icon loaders meet in the by-name LoadIconPixmap, which asks Qt's shared pixmap cache first and
 * fills it after a successful read. A missing picture comes back as a null pixmap and is not
 * cached. The counter of living icons changes only in Icon's constructor and destructor.
 */
#include "ui/winlayer/Images.h"

#include <QtCore/QFile>
#include <QtGui/QIcon>
#include <QtGui/QPixmap>
#include <QtGui/QPixmapCache>

#include <atomic>

namespace winlayer {

namespace {

std::atomic<int> g_alive{0};

}  // namespace

Icon::Icon(QPixmap picture) : picture_(std::move(picture)) { ++g_alive; }

Icon::~Icon() { --g_alive; }

int Icon::Alive() { return g_alive.load(); }

Icon* LoadIcon(int id, int size) {
  QPixmap picture = LoadIconPixmap(id, size);
  // The caller owns the new object; a missing picture makes none, so the count stays as it was.
  return picture.isNull() ? nullptr : new Icon(std::move(picture));
}

namespace {

// The drawn sizes of each icon: the nearest one is scaled.
QString IconFile(const std::string& name, int size) {
  QString base = QString(":/loader/images/%1").arg(QString::fromStdString(name));
  // 24 pixels are scaled down from the 32-pixel file, not up from the 16-pixel one.
  if (name == "IDI_APP") return base + (size > 16 ? "-32.png" : "-16.png");
  return base + ".png";
}

}  // namespace

QPixmap LoadIconPixmap(const std::string& name, int size) {
  // Bitmaps are not icons.
  if (name == "7001" || name == "7002") return QPixmap();
  // The built-in pictures never change: each size is read and scaled once.
  const QString key = QString("loader-icon:%1:%2").arg(QString::fromStdString(name)).arg(size);
  QPixmap picture;
  if (QPixmapCache::find(key, &picture)) return picture;
  QString file = IconFile(name, size);
  if (!QFile::exists(file)) return QPixmap();
  picture = QPixmap(file);
  if (picture.isNull()) return picture;
  // A size of 0 or less keeps the file's own size; otherwise a picture that is not square is
  // stretched.
  if (size > 0 && (picture.width() != size || picture.height() != size))
    picture = picture.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  QPixmapCache::insert(key, picture);
  return picture;
}

QPixmap LoadIconPixmap(int id, int size) { return LoadIconPixmap(std::to_string(id), size); }

QPixmap LoadBitmap(int id) {
  if (id != 7001 && id != 7002) return QPixmap();
  const QString key = QString("loader-bitmap:%1").arg(id);
  QPixmap picture;
  if (QPixmapCache::find(key, &picture)) return picture;
  picture = QPixmap(QString(":/loader/images/%1.png").arg(id));
  if (!picture.isNull()) QPixmapCache::insert(key, picture);
  return picture;
}

QIcon ApplicationIcon() {
  QIcon icon;
  icon.addPixmap(LoadIconPixmap("IDI_APP", 32));
  icon.addPixmap(LoadIconPixmap("IDI_APP", 16));
  return icon;
}

}  // namespace winlayer
