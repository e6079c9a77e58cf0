// Pictures read from files, decoded once per path and file time: a view
// that draws a picture every frame reads the file again only after it
// changed (its size, time or identity), and a file that failed is not
// read again until it changes either. UI thread only.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>

#include "base/error.h"
#include "desktop/ui/image.h"

namespace desktop::ui {

class App;

class FileImages {
 public:
  // A larger file is refused unread; the most recently used pictures kept.
  static constexpr int64_t kMaxBytes = 32 << 20;
  static constexpr size_t kKept = 64;

  // The picture of the file at `path`; "reading {path}" with why, or the
  // decoder's refusal.
  base::Result<std::shared_ptr<const Image>> get(const std::string& path);
  size_t size() const { return entries_.size(); }

 private:
  struct Stamp {
    uint64_t dev = 0, ino = 0;
    int64_t size = 0, mtime_ns = 0;
    friend bool operator==(const Stamp&, const Stamp&) = default;
  };
  struct Entry {
    Stamp stamp;
    base::Result<std::shared_ptr<const Image>> image;
    std::list<std::string>::iterator use;
  };
  std::unordered_map<std::string, Entry> entries_;
  std::list<std::string> uses_;  // most recent first
};

// The application's one cache of file pictures.
FileImages& file_images(App& app);

}  // namespace desktop::ui
