#include "desktop/app/entry.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <filesystem>

#include "base/fs.h"
#include "base/log.h"
#include "desktop/core/settings/login_item.h"

namespace desktop::app {

std::string home_dir() {
  if (const char* h = std::getenv("QUORVEL_HOME"); h && *h) return h;
  if (const char* p = std::getenv("HOME"); p && *p) return base::join(p, ".quorvel");
  return ".quorvel";
}

std::string desktop_dir() {
  return base::join(home_dir(), "desktop");
}

LoginItemOutcome login_item_command_line(const std::vector<std::string>& args, std::ostream& out,
                                         std::ostream& err) {
  if (args.size() < 2 || args[1] != "--login-item") return {};
  if (args.size() < 3 || (args[2] != "on" && args[2] != "off" && args[2] != "status")) {
    err << "usage: quorvel-terminal --login-item status|on|off\n";
    return {true, 2};
  }
  bool failed = false;
  if (args[2] != "status") {
    auto done = core::set_login_item(args[2] == "on");
    if (done) {
      out << args[2] << ": ok\n";
    } else {
      out << args[2] << ": " << done.error().text() << "\n";
      failed = true;
    }
  }
  // Read again: the lines show the state after the change.
  auto place = core::login_item_command();
  out << "place: " << (place ? *place : place.error().text()) << "\n";
  core::LoginItemState state = core::query_login_item();
  out << "status: " << core::debug_text(state) << "\n";
  if (auto note = core::login_item_status_text(state)) out << "note: " << *note << "\n";
  return {true, failed ? 1 : 0};
}

std::string display_problem() {
  auto set = [](const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
  };
  std::string platforms = std::getenv("QT_QPA_PLATFORM") ? std::getenv("QT_QPA_PLATFORM") : "";
  if (platforms.empty()) return set("DISPLAY") || set("WAYLAND_DISPLAY") ? "" : kNoDisplay;
  for (size_t at = 0; at <= platforms.size();) {
    size_t end = platforms.find(';', at);
    if (end == std::string::npos) end = platforms.size();
    // "name:option=value,..."
    std::string name = platforms.substr(at, std::min(end, platforms.find(':', at)) - at);
    at = end + 1;
    if (name == "xcb") {
      if (set("DISPLAY")) return "";
    } else if (name.starts_with("wayland")) {
      if (set("WAYLAND_DISPLAY")) return "";
    } else if (!name.empty()) {
      return "";  // offscreen, minimal, vnc, eglfs...: no display server to find
    }
  }
  return kNoDisplay;
}

bool prepare_log(const std::string& folder) {
  (void)base::make_dirs(folder, 0755);
  std::string path = base::join(folder, "desktop.log");
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && st.st_size > kLogLimit) ::unlink(path.c_str());
  return base::log::install_file(path, base::log::Level::Info);
}

void report_fatal_error(std::string_view file, unsigned line, unsigned column,
                        std::string_view message) {
  std::string text = fmt::format("panicked at {}:{}:{}:", file, line, column);
  if (!message.empty()) text += fmt::format("\n{}", message);
  base::log::error(kLogTarget, "panic: {}", text);
}

void install_fatal_error_hook() {
  std::set_terminate([] {
    std::string what = "uncaught exception";
    if (auto e = std::current_exception()) {
      try {
        std::rethrow_exception(e);
      } catch (const FatalError&) {
        std::abort();  // reported where it was raised
      } catch (const std::exception& ex) {
        what = ex.what();
      } catch (...) {
      }
    }
    report_fatal_error("<unknown>", 0, 0, what);
    std::abort();
  });
}

void fatal(std::string_view message, std::source_location where) {
  report_fatal_error(where.file_name(), where.line(), where.column(), message);
  throw FatalError(std::string(message));
}

}  // namespace desktop::app
