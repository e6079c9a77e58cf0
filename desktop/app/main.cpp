// quorvel-terminal: the desktop program.
#include <QApplication>
#include <QTimer>
#include <iostream>
#include <string>
#include <vector>

#include "base/log.h"
#include "desktop/app/entry.h"
#include "desktop/app/startup.h"
#include "desktop/core/update/update.h"
#include "desktop/theme/actions.h"
#include "desktop/ui/app.h"

int main(int argc, char** argv) {
  using namespace desktop::app;
  std::vector<std::string> args(argv, argv + argc);
  if (auto li = login_item_command_line(args, std::cout, std::cerr); li.handled)
    return li.exit_code;

  prepare_log(desktop_dir());
  install_fatal_error_hook();
  base::log::info(kLogTarget, "{}", kStartRecord);
  // What an update left behind; a development build keeps its folder as it is.
  desktop::core::clean_update_leftovers();

  QApplication qapp(argc, argv);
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
