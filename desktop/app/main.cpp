// quorvel-terminal: the desktop program.
#include <QApplication>
#include <QTimer>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "base/fd_limit.h"
#include "base/log.h"
#include "desktop/app/entry.h"
#include "desktop/app/startup.h"
#include "desktop/core/local/local_share.h"
#include "desktop/core/update/update.h"
#include "desktop/theme/actions.h"
#include "desktop/ui/app.h"
#include "desktop/ui/web/web_view.h"

namespace desktop::app {
// The build's record of the qv the program carries (app_qv_digest.cpp).
extern const char kAppQvDigest[];
}  // namespace desktop::app

namespace {

void log_start_up_message(QtMsgType type, const QMessageLogContext&, const QString& text) {
  if (type == QtDebugMsg || type == QtInfoMsg) return;
  std::string line = text.toStdString();
  if (type == QtWarningMsg)
    base::log::warn(desktop::app::kLogTarget, "start-up: {}", line);
  else
    base::log::error(desktop::app::kLogTarget, "start-up: {}", line);
  std::cerr << line << "\n";
  if (type != QtFatalMsg) return;
  // Qt's own words suggest reinstalling; the likely cause is the display.
  if (line.find("platform plugin") != std::string::npos)
    std::cerr << desktop::app::kNoDisplay << "\n";
  std::_Exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace desktop::app;
  std::vector<std::string> args(argv, argv + argc);
  if (auto li = login_item_command_line(args, std::cout, std::cerr); li.handled)
    return li.exit_code;

  // A vault's rescan holds a descriptor for each of its folders at once.
  base::raise_descriptor_limit();
  prepare_log(desktop_dir());
  install_fatal_error_hook();
  base::log::info(kLogTarget, "{}", kStartRecord);
  desktop::core::record_app_qv_digest(kAppQvDigest);
  // What an update left behind; a development build keeps its folder as it is.
  desktop::core::clean_update_leftovers();

  // Without a display Qt would abort; the reason goes to the log and here.
  if (std::string problem = display_problem(); !problem.empty()) {
    base::log::error(kLogTarget, "{}", problem);
    std::cerr << problem << "\n";
    return 1;
  }
  // A display that does not answer ends Qt's start with a fatal message:
  // logged, and the program exits 1 rather than dumping core.
  QtMessageHandler before = qInstallMessageHandler(log_start_up_message);
  // As root the web engine's sandbox cannot start, and the engine would end
  // the program: it starts without it, logged.
  desktop::ui::prepare_web_engine_for_root();
  QApplication qapp(argc, argv);
  qInstallMessageHandler(before);
  QGuiApplication::setApplicationDisplayName(kWindowTitle);
  QGuiApplication::setDesktopFileName(kAppId);
  // Closing windows is the program's business (the last one quits).
  QGuiApplication::setQuitOnLastWindowClosed(false);
  link_action_catalogue();
  desktop::ui::App app;
  app.action_registry().fill_from_static_list();
  QTimer::singleShot(0, [&app] { run_app_startup(app); });
  QApplication::exec();
  app.run_quit_observers();
  return 0;
}
