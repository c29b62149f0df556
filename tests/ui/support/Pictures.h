#pragma once
// Pictures of windows, rendered offscreen to PNG files: into the test's
// folder, or into the folder LOADER_PICTURES_DIR names (make pictures:
// docs/pictures/).

#include <gtest/gtest.h>

#include <QtGui/QImage>
#include <QtGui/QPixmap>
#include <QtWidgets/QWidget>

#include <cstdlib>
#include <filesystem>
#include <string>

inline std::filesystem::path PictureFolder() {
  const char* chosen = std::getenv("LOADER_PICTURES_DIR");
  std::filesystem::path folder = chosen && *chosen ? chosen : std::filesystem::path(std::getenv("LOADER_HOME")) / "pictures";
  std::filesystem::create_directories(folder);
  return folder;
}

// Writes the window's picture; checks it has the window's size and more
// than one colour.
inline void Picture(QWidget& window, const std::string& name) {
  const std::filesystem::path file = PictureFolder() / (name + ".png");
  QPixmap picture = window.grab();
  ASSERT_TRUE(picture.save(QString::fromStdString(file.string()), "PNG")) << file;
  QImage image(QString::fromStdString(file.string()));
  ASSERT_FALSE(image.isNull()) << name;
  EXPECT_EQ(image.size(), window.size()) << name;
  const QRgb first = image.pixel(0, 0);
  bool varied = false;
  for (int y = 0; y < image.height() && !varied; y += 3)
    for (int x = 0; x < image.width() && !varied; x += 3) varied = image.pixel(x, y) != first;
  EXPECT_TRUE(varied) << name << " is of one colour";
}

