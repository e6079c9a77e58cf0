// A decoded picture (PNG, JPEG, GIF, BMP and whatever else Qt's image
// plugins read), shared between frames.
#pragma once

#include <memory>
#include <string_view>

#include "base/error.h"
#include "desktop/ui/geometry.h"

class QImage;

namespace desktop::ui {

class Image {
 public:
  static base::Result<std::shared_ptr<const Image>> decode(std::string_view bytes);
  // A solid picture (tests, placeholders); colour as 0xAARRGGBB.
  static std::shared_ptr<const Image> solid(int width, int height, unsigned argb);
  ~Image();
  Size size() const;
  const QImage& qimage() const { return *image_; }

 private:
  Image();
  std::unique_ptr<QImage> image_;
};

}  // namespace desktop::ui
