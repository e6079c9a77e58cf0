// quorvel-terminal: the desktop program.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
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

// SIGTERM, SIGINT and SIGHUP end the program as Quit does: the tabs are
// written, each shell is hung up and reaped, the threads are stopped. The
// handler only writes a byte; the UI thread reads it.
int ending_signal_pipe[2] = {-1, -1};

void on_ending_signal(int) {
  char c = 1;
  [[maybe_unused]] ssize_t n = ::write(ending_signal_pipe[1], &c, 1);
}

void quit_on_ending_signals(desktop::ui::App& app, QObject& owner) {
  if (::pipe2(ending_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  auto* notifier = new QSocketNotifier(ending_signal_pipe[0], QSocketNotifier::Read, &owner);
  QObject::connect(notifier, &QSocketNotifier::activated, [&app] {
    char buf[16];
    while (::read(ending_signal_pipe[0], buf, sizeof buf) > 0) {
    }
    if (!app.quitting()) desktop::app::quit_after_vault_flush(app);
  });
  struct sigaction sa {};
  sa.sa_handler = on_ending_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &sa, nullptr);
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
  quit_on_ending_signals(app, qapp);
  QTimer::singleShot(0, [&app] { run_app_startup(app); });
  QApplication::exec();
  app.run_quit_observers();
  return 0;
}
