// Pictures from their bytes in every kind the program is sent: avatars and
// account pictures come as PNG, JPEG, GIF or WebP.
#include "desktop/ui/image.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

namespace desktop::ui {
namespace {

std::string encoded(const char* format) {
  QImage picture(7, 5, QImage::Format_RGB32);
  picture.fill(0xff3366cc);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  EXPECT_TRUE(picture.save(&buffer, format)) << format << " cannot be written here";
  return bytes.toStdString();
}

TEST(Image, DecodesEveryKindOfPictureTheProgramIsSent) {
  for (const char* format : {"PNG", "JPEG", "WEBP"}) {
    SCOPED_TRACE(format);
    auto image = Image::decode(encoded(format));
    ASSERT_TRUE(image) << image.error().text();
    EXPECT_EQ((*image)->size(), (Size{7, 5}));
  }
  // Qt reads GIF but does not write it: the smallest one, by hand.
  const std::string gif(
      "GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff\x21\xf9\x04\x01\x00"
      "\x00\x00\x00\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3b",
      43);
  auto image = Image::decode(gif);
  ASSERT_TRUE(image) << image.error().text();
  EXPECT_EQ((*image)->size(), (Size{1, 1}));
  auto page = Image::decode("<html></html>");
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error().text(), "the picture could not be decoded");
}

}  // namespace
}  // namespace desktop::ui
