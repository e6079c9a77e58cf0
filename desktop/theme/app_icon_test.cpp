// The app icon the program carries: the file's own bytes, decoded once to
// a 128 x 128 picture with clear corners and the brand colour in its prompt.
#include "desktop/theme/app_icon.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <fstream>
#include <sstream>

namespace desktop::theme {
namespace {

TEST(AppIcon, TheCarriedFileDecodesOnceToItsPicture) {
  std::ifstream in(std::string(QV_THEME_ICONS_DIR) + "/app_icon.png", std::ios::binary);
  std::stringstream file;
  file << in.rdbuf();
  ASSERT_FALSE(file.str().empty());
  EXPECT_EQ(app_icon_png(), file.str()) << "the program carries the file as it is";

  auto image = app_icon_image();
  ASSERT_TRUE(image);
  EXPECT_EQ(image.get(), app_icon_image().get()) << "decoded once";
  EXPECT_EQ(image->size(), (ui::Size{128, 128}));
  const QImage& q = image->qimage();
  EXPECT_EQ(qAlpha(q.pixel(0, 0)), 0) << "rounded corners are clear";
  EXPECT_EQ(qAlpha(q.pixel(64, 4)), 255);
  // A point on the prompt's chevron shows the brand colour.
  QColor on(q.pixel(48, 52));
  EXPECT_NEAR(on.red(), 0x6e, 8);
  EXPECT_NEAR(on.green(), 0xf6, 8);
  EXPECT_NEAR(on.blue(), 0xf4, 8);
}

}  // namespace
}  // namespace desktop::theme
