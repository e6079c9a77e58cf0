// The app-wide asset source: files the program carries (icons, pictures)
// answered by path, such as "os/debian.svg". Views reach it through the
// App's `Assets`, which keeps what it has read, so that a picture drawn on
// every frame is loaded and parsed once. The source answers bytes whatever
// the file is; readers of other kinds (a full SVG renderer) read the same
// bytes through `load`.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "desktop/ui/paint.h"

namespace desktop::ui {

class AssetSource {
 public:
  virtual ~AssetSource() = default;
  // The file's bytes, or none when the source has no such file.
  virtual std::optional<std::string> load(std::string_view path) const = 0;
  // The paths of the files in a folder; empty when it lists none.
  virtual std::vector<std::string> list(std::string_view /*folder*/) const { return {}; }
};

// Filled paths in a view box: what an icon made of SVG path elements draws.
struct VectorImage {
  Bounds view_box{{0, 0}, {24, 24}};
  Path path;
};

// An SVG document's path elements (their "d" attributes in document order,
// filled with the non-zero rule, in the svg element's viewBox or 24 by 24
// without one), or bare path data. Other elements and attributes are not
// read: icons are tinted by the element that draws them.
base::Result<VectorImage> parse_vector_image(std::string_view bytes);

class Assets {
 public:
  // A new source; what was kept from the old one is dropped.
  void set_source(std::shared_ptr<const AssetSource> source);
  bool has_source() const { return static_cast<bool>(source_); }
  std::optional<std::string> load(std::string_view path) const;
  std::vector<std::string> list(std::string_view folder) const;
  // The vector picture at `path`, read and parsed on first use and kept;
  // null when the source has no such file or it does not parse (logged
  // once, and not read again).
  std::shared_ptr<const VectorImage> vector_image(std::string_view path);

 private:
  std::shared_ptr<const AssetSource> source_;
  std::unordered_map<std::string, std::shared_ptr<const VectorImage>> vectors_;
};

}  // namespace desktop::ui
