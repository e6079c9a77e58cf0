// The addresses a test's program asked the browser to open, kept instead of
// opening them.
#pragma once

#include <string>
#include <vector>

#include "desktop/ui/clipboard.h"

namespace desktop::ui::testing {

class OpenedUrls {
 public:
  OpenedUrls() {
    set_url_opener([this](const std::string& url) {
      urls.push_back(url);
      return true;
    });
  }
  ~OpenedUrls() { set_url_opener({}); }
  OpenedUrls(const OpenedUrls&) = delete;
  OpenedUrls& operator=(const OpenedUrls&) = delete;

  std::vector<std::string> urls;
};

}  // namespace desktop::ui::testing
