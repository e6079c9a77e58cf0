/*
 * Turns the paths a person drops or chooses into custom themes in the settings. Each path is
 * opened, checked and read under the size limit, then handed to the scheme parser along with its
 * display name; a failure at any step becomes one line, and the loop goes on with the next path.
 * The themes that parsed go into one settings update, and the failure lines come back joined for
 * the page to show.
 */
#include "desktop/settings/scheme_import.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/fs.h"
#include "base/utf8_text.h"
#include "desktop/settings/apply.h"
#include "desktop/terminal/scheme/import.h"

namespace desktop::settings {

namespace {

std::string os_error(int err) {
  return base::errno_text(err) + " (os error " + std::to_string(err) + ")";
}

// At most one byte past the limit is read, so that a file growing while it
// is read, or one whose size the system does not tell, is still bounded.
base::Result<std::string> read_bounded(const std::string& path) {
  // Non-blocking, so that opening a FIFO with no writer does not wait.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return base::fail(os_error(errno));
  base::Fd file(fd);
  // The checks ask the open descriptor, not the path, so they describe the very file that is read
  // below, even if the path is replaced meanwhile.
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return base::fail(os_error(errno));
  if (S_ISDIR(st.st_mode)) return base::fail(os_error(EISDIR));
  if (!S_ISREG(st.st_mode)) return base::fail("not a regular file");
  if (static_cast<uint64_t>(st.st_size) > kSchemeFileLimit) return base::fail("larger than 256 KB");
  std::string bytes;
  bytes.resize(kSchemeFileLimit + 1);
  size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = ::read(file.get(), bytes.data() + got, bytes.size() - got);
    if (n < 0) {
      // A signal that interrupts the read is no failure; the same offset is tried again.
      if (errno == EINTR) continue;
      return base::fail(os_error(errno));
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  // A file of exactly 262144 bytes ends with a read of 0 and passes; got is 262145 only when there
  // was more.
  if (got > kSchemeFileLimit) return base::fail("larger than 256 KB");
  bytes.resize(got);
  return bytes;
}

}  // namespace

std::string display_name_of(const std::string& path) {
  // "/a/b/" is cut to "/a/b" and gives "b"; a lone "/" is kept by the size test and leaves an
  // empty last part.
  std::string_view p = path;
  while (p.size() > 1 && p.ends_with('/')) p.remove_suffix(1);
  size_t slash = p.rfind('/');
  std::string_view last = slash == std::string_view::npos ? p : p.substr(slash + 1);
  if (last.empty() || last == "." || last == "..") return "";
  return base::utf8_valid(last);
}

SchemeFiles read_scheme_files(const std::vector<std::string>& paths) {
  SchemeFiles out;
  for (const std::string& path : paths) {
    std::string name = display_name_of(path);
    auto bytes = read_bounded(path);
    if (!bytes) {
      out.failures.push_back(name + ": " + bytes.error().text());
      continue;
    }
    auto theme = terminal::import_color_scheme_file(*bytes, name);
    if (!theme) {
      // The reader's own sentence, without its cause.
      out.failures.push_back(name + ": " + theme.error().message());
      continue;
    }
    out.themes.push_back(std::move(*theme));
  }
  return out;
}

std::optional<std::string> import_color_schemes(ui::App& app,
                                                const std::vector<std::string>& paths) {
  SchemeFiles files = read_scheme_files(paths);
  if (!files.themes.empty())
    update_settings(app, [themes = std::move(files.themes)](Settings& s) {
      core::import_theme_into_settings(s, themes);
    });
  if (files.failures.empty()) return std::nullopt;
  std::string joined;
  for (auto& line : files.failures) joined += (joined.empty() ? "" : "\n") + line;
  return joined;
}

}  // namespace desktop::settings
