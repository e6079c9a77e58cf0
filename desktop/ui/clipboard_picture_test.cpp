// A picture on the clipboard: read back with its format; a clipboard with
// text holds no picture; a decoded image comes as PNG.
#include "desktop/ui/clipboard_picture.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>

#include "desktop/ui/clipboard.h"

namespace desktop::ui {
namespace {

TEST(ClipboardPicture, BytesAndFormat) {
  write_clipboard_picture({"\x89PNG fake bytes", "png"});
  auto got = read_clipboard_picture();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->format, "png");
  EXPECT_EQ(got->bytes, "\x89PNG fake bytes");
  write_clipboard_picture({"jpeg bytes", "jpeg"});
  EXPECT_EQ(read_clipboard_picture()->format, "jpeg");

  write_clipboard("some text");
  EXPECT_FALSE(read_clipboard_picture()) << "text wins over a picture";

  QImage image(4, 3, QImage::Format_ARGB32);
  image.fill(Qt::red);
  QGuiApplication::clipboard()->setImage(image);
  auto decoded = read_clipboard_picture();
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->format, "png");
  QImage back;
  ASSERT_TRUE(back.loadFromData(QByteArray::fromStdString(decoded->bytes), "PNG"));
  EXPECT_EQ(back.size(), QSize(4, 3));
}

}  // namespace
}  // namespace desktop::ui
