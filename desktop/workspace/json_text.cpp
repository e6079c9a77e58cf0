// Small pieces of JSON text shared by the window's three files, and the
// temporary-then-move write they all use.
#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdio>

#include "base/fs.h"
#include "base/json_string.h"
#include "desktop/workspace/saved_tabs.h"

namespace desktop::workspace {

std::string float_json(float f) {
  if (!std::isfinite(f)) return "null";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, f);
  std::string s(buf, res.ptr);
  // to_chars writes "1e+20"; the plus adds nothing.
  if (auto e = s.find("e+"); e != std::string::npos) s.erase(e + 1, 1);
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

void append_json_string(std::string& out, std::string_view s) {
  base::append_json_string(out, s);
}

void replace_file(const std::string& path, std::string_view text) {
  (void)base::make_dirs(base::dirname(path), 0700);
  // tabs.json becomes tabs.json.tmp: the extension "json" is "json.tmp".
  std::string tmp = path + ".tmp";
  // Never through a link planted where the temporary goes.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  base::Fd guard(fd);
  if (!base::write_all(fd, text)) {
    ::unlink(tmp.c_str());
    return;
  }
  guard = base::Fd();
  (void)std::rename(tmp.c_str(), path.c_str());
}

}  // namespace desktop::workspace
