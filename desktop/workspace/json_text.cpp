// The temporary-then-move write the window's three files use.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "base/fs.h"
#include "desktop/workspace/saved_tabs.h"

namespace desktop::workspace {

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
