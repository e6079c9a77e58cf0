#include "desktop/core/settings/login_item.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "base/fs.h"
#include "base/utf8_text.h"
#include "desktop/core/update/update.h"

namespace desktop::core {

namespace {

constexpr const char* kEntryName = "quorvel.desktop";
constexpr const char* kTempName = ".quorvel.desktop.tmp";
constexpr size_t kEntryLimit = 65536;

base::Error os_failure(std::string_view operation, int err) {
  return base::Error(std::string(operation) + ": " + base::errno_text(err) + " (os error " +
                     std::to_string(err) + ")");
}

std::string trim(std::string_view s) {
  size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string_view::npos) return "";
  size_t b = s.find_last_not_of(" \t\r");
  return std::string(s.substr(a, b - a + 1));
}

// A string value's escapes (\s, \n, \t, \r, \\).
std::string unescape_value(std::string_view v) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i] != '\\' || i + 1 == v.size()) {
      out += v[i];
      continue;
    }
    char c = v[++i];
    out += c == 's' ? ' ' : c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
  }
  return out;
}

}  // namespace

std::string debug_text(const LoginItemState& state) {
  using K = LoginItemState::Kind;
  const char* name = state.kind == K::On            ? "On"
                     : state.kind == K::Off         ? "Off"
                     : state.kind == K::TurnedOffIn ? "TurnedOffIn"
                     : state.kind == K::Elsewhere   ? "Elsewhere"
                                                    : "Unavailable";
  if (state.kind == K::On || state.kind == K::Off) return name;
  std::string out = std::string(name) + "(\"";
  for (char c : state.text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\")";
}

std::string config_home() {
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && x[0] == '/') return x;
  const char* home = std::getenv("HOME");
  return base::join(home && *home ? home : ".", ".config");
}

std::string autostart_entry_path() {
  return base::join(base::join(config_home(), "autostart"), kEntryName);
}

base::Result<std::string> login_item_command_of(bool development, const std::string& exe) {
  if (development) return base::fail(std::string(kBuildFolderRefusal));
  return base::utf8_valid(exe);
}

namespace {
std::mutex override_mu;
std::optional<std::string>& app_override() {
  static std::optional<std::string> path;
  return path;
}
}  // namespace

void override_login_item_app(std::optional<std::string> path) {
  std::lock_guard lock(override_mu);
  app_override() = std::move(path);
}

base::Result<std::string> login_item_command() {
  {
    std::lock_guard lock(override_mu);
    if (app_override()) return *app_override();
  }
  std::error_code ec;
  auto exe = std::filesystem::canonical("/proc/self/exe", ec);
  if (ec) return base::fail("Could not tell where this app is: " + ec.message());
  return login_item_command_of(is_development_build(), exe.string());
}

std::string exec_value_of(const std::string& program) {
  std::string quoted = "\"";
  for (char c : program) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  std::string value;
  for (char c : quoted) {
    switch (c) {
      case '\\':
        value += "\\\\";
        break;
      case '\n':
        value += "\\n";
        break;
      case '\t':
        value += "\\t";
        break;
      case '\r':
        value += "\\r";
        break;
      default:
        value += c;
    }
  }
  return value;
}

std::string exec_program_of(std::string_view raw) {
  std::string v = unescape_value(trim(raw));
  std::string out;
  size_t i = 0;
  if (!v.empty() && v[0] == '"') {
    for (i = 1; i < v.size() && v[i] != '"'; ++i) {
      if (v[i] == '\\' && i + 1 < v.size()) ++i;
      out += v[i];
    }
  } else {
    out = v.substr(0, v.find(' '));
  }
  std::string unpercent;
  for (size_t k = 0; k < out.size(); ++k) {
    unpercent += out[k];
    if (out[k] == '%' && k + 1 < out.size() && out[k + 1] == '%') ++k;
  }
  return unpercent;
}

std::string autostart_entry_text(const std::string& program) {
  return "[Desktop Entry]\nType=Application\nName=Quorvel\nExec=" + exec_value_of(program) +
         "\nX-GNOME-Autostart-enabled=true\n";
}

LoginItemState classify_login_item(const std::optional<std::string>& entry,
                                   const std::string& app) {
  using K = LoginItemState::Kind;
  if (!entry) return {K::Off, ""};
  bool in_entry = false, turned_off = false;
  std::optional<std::string> exec;
  size_t at = 0;
  while (at <= entry->size()) {
    size_t end = entry->find('\n', at);
    if (end == std::string::npos) end = entry->size();
    std::string line = trim(std::string_view(*entry).substr(at, end - at));
    at = end + 1;
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      in_entry = line == "[Desktop Entry]";
      continue;
    }
    if (!in_entry) continue;
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = trim(line.substr(0, eq)), value = trim(line.substr(eq + 1));
    if (key == "Hidden" && value == "true") turned_off = true;
    if (key == "X-GNOME-Autostart-enabled" && value == "false") turned_off = true;
    if (key == "Exec" && !exec) exec = value;
  }
  // Turned off counts before whatever program the entry names.
  if (turned_off) return {K::TurnedOffIn, std::string(kLoginItemPlace)};
  std::string program = exec ? exec_program_of(*exec) : "";
  // Paths are compared exactly: this file system tells case apart.
  if (program == app) return {K::On, ""};
  return {K::Elsewhere, program};
}

LoginItemState login_item_status(const std::string& app) {
  using K = LoginItemState::Kind;
  std::string path = autostart_entry_path();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return {K::Off, ""};
    return {K::Unavailable, os_failure("Could not read the autostart entry", errno).text()};
  }
  base::Fd file(fd);
  std::string text;
  char buf[4096];
  while (text.size() < kEntryLimit) {
    ssize_t n = ::read(file.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return {K::Unavailable, os_failure("Could not read the autostart entry", errno).text()};
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  return classify_login_item(text, app);
}

base::Status enable_login_item(const std::string& app) {
  std::string config = config_home();
  if (auto made = base::make_dirs(config, 0700); !made)
    return std::unexpected(base::Error("Could not open the autostart folder", made.error()));
  auto dir = base::open_dir_beneath(config, "autostart", /*create=*/true, 0700);
  if (!dir) return std::unexpected(base::Error("Could not open the autostart folder", dir.error()));
  std::string text = autostart_entry_text(app);
  int fd =
      ::openat(dir->get(), kTempName, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(os_failure("Could not write the autostart entry", errno));
  base::Fd tmp(fd);
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(tmp.get(), text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::unlinkat(dir->get(), kTempName, 0);
      return std::unexpected(os_failure("Could not write the autostart entry", err));
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(tmp.get()) != 0 || ::renameat(dir->get(), kTempName, dir->get(), kEntryName) != 0) {
    int err = errno;
    ::unlinkat(dir->get(), kTempName, 0);
    return std::unexpected(os_failure("Could not write the autostart entry", err));
  }
  return {};
}

base::Status disable_login_item() {
  std::string config = config_home();
  if (!base::exists(base::join(config, "autostart"))) return {};
  auto dir = base::open_dir_beneath(config, "autostart", /*create=*/false);
  if (!dir)
    return std::unexpected(base::Error("Could not remove the autostart entry", dir.error()));
  if (::unlinkat(dir->get(), kEntryName, 0) != 0 && errno != ENOENT)
    return std::unexpected(os_failure("Could not remove the autostart entry", errno));
  return {};
}

LoginItemState query_login_item() {
  auto app = login_item_command();
  if (!app) return {LoginItemState::Kind::Unavailable, app.error().text()};
  return login_item_status(*app);
}

base::Status set_login_item(bool on) {
  auto app = login_item_command();
  if (!app) return std::unexpected(app.error());
  return on ? enable_login_item(*app) : disable_login_item();
}

std::optional<std::string> login_item_status_text(const LoginItemState& state) {
  using K = LoginItemState::Kind;
  switch (state.kind) {
    case K::On:
    case K::Off:
      return std::nullopt;
    case K::TurnedOffIn:
      return "Turned off in " + state.text + ". Turning it on here turns it back on.";
    case K::Elsewhere:
      return "Starts another copy: " + state.text + ". Turn it off and on to start this one.";
    case K::Unavailable:
      return state.text;
  }
  return std::nullopt;
}

}  // namespace desktop::core
