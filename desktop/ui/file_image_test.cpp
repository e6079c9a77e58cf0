// Pictures from files: decoded once per path and file time, read again
// after the file changed, refused unread when too large or not a file, and
// the most recently used kept.
#include "desktop/ui/file_image.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QImage>

#include "base/fs.h"
#include "base/testing/testing.h"
#include "desktop/ui/app.h"

namespace desktop::ui {
namespace {

std::string png(int width, int height) {
  QImage picture(width, height, QImage::Format_RGB32);
  picture.fill(0xff3366cc);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  EXPECT_TRUE(picture.save(&buffer, "PNG"));
  return bytes.toStdString();
}

TEST(FileImages, DecodesOncePerFileTimeAndAgainAfterAChange) {
  base::testing::TempDir dir;
  std::string path = dir / "pic.png";
  ASSERT_TRUE(base::write_file(path, png(7, 5), 0600));
  App app;
  FileImages& images = file_images(app);
  EXPECT_EQ(&images, &file_images(app)) << "one cache per application";
  auto first = images.get(path);
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ((*first)->size(), (Size{7, 5}));
  auto again = images.get(path);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->get(), first->get()) << "decoded once";

  // Rewritten with a later time: read and decoded again.
  ASSERT_TRUE(base::write_file(path, png(3, 9), 0600));
  struct timespec later[2] = {{0, UTIME_OMIT}, {::time(nullptr) + 5, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), later, 0), 0);
  auto changed = images.get(path);
  ASSERT_TRUE(changed);
  EXPECT_EQ((*changed)->size(), (Size{3, 9}));

  // Broken now: the failure is kept until the file changes again.
  ASSERT_TRUE(base::write_file(path, "not a picture", 0600));
  auto broken = images.get(path);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().text(), "the picture could not be decoded");
  EXPECT_EQ(images.size(), 1u);
}

// Notes embed SVG drawings too: Qt's SVG image plugin reads them.
TEST(FileImages, ReadsSvgDrawings) {
  base::testing::TempDir dir;
  std::string path = dir / "drawing.svg";
  ASSERT_TRUE(base::write_file(path,
                               "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"40\" "
                               "height=\"20\"><rect width=\"40\" height=\"20\" "
                               "fill=\"#3366cc\"/></svg>",
                               0600));
  App app;
  auto got = file_images(app).get(path);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ((*got)->size(), (Size{40, 20}));
}

TEST(FileImages, RefusesWhatIsNoPictureFileUnread) {
  base::testing::TempDir dir;
  App app;
  FileImages& images = file_images(app);
  std::string missing = dir / "missing.png";
  std::string big = dir / "big.png";
  base::Fd fd(::open(big.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_TRUE(fd);
  ASSERT_EQ(::ftruncate(fd.get(), FileImages::kMaxBytes + 1), 0);
  std::string pipe = dir / "pipe.png";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  std::string folder = dir / "folder.png";
  ASSERT_TRUE(base::make_dirs(folder, 0700));
  struct Case {
    std::string path, text;
  };
  for (const Case& c : std::vector<Case>{
           {missing, "reading " + missing + ": No such file or directory"},
           {big, "reading " + big + ": larger than 32 MiB"},
           {pipe, "reading " + pipe + ": not a file"},
           {folder, "reading " + folder + ": not a file"},
       }) {
    auto got = images.get(c.path);
    ASSERT_FALSE(got) << c.path;
    EXPECT_EQ(got.error().text(), c.text);
  }
}

TEST(FileImages, KeepsTheMostRecentlyUsed) {
  base::testing::TempDir dir;
  App app;
  FileImages& images = file_images(app);
  std::string bytes = png(2, 2);
  auto path = [&](size_t i) { return dir / ("p" + std::to_string(i) + ".png"); };
  for (size_t i = 0; i <= FileImages::kKept; ++i)
    ASSERT_TRUE(base::write_file(path(i), bytes, 0600));
  std::vector<std::shared_ptr<const Image>> first;
  for (size_t i = 0; i < FileImages::kKept; ++i) first.push_back(*images.get(path(i)));
  // The first one used again, so the second is the oldest: one more
  // picture pushes it out, and it alone is decoded anew.
  ASSERT_TRUE(images.get(path(0)));
  ASSERT_TRUE(images.get(path(FileImages::kKept)));
  EXPECT_EQ(images.size(), FileImages::kKept);
  EXPECT_EQ(images.get(path(0))->get(), first[0].get());
  EXPECT_EQ(images.get(path(2))->get(), first[2].get());
  EXPECT_NE(images.get(path(1))->get(), first[1].get());
  EXPECT_EQ(images.size(), FileImages::kKept);
}

}  // namespace
}  // namespace desktop::ui
