// A file shown in the file manager, against a private session bus where a
// stand-in file manager takes "show these items": the file is asked for,
// and a refusal or no file manager at all opens the folder instead.
#include "desktop/ui/reveal.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QStringList>
#include <sstream>

#include "base/run.h"
#include "base/testing/testing.h"
#include "desktop/ui/app.h"
#include "desktop/ui/testing/harness.h"
#include "desktop/ui/window.h"

namespace desktop::ui {
namespace {

using namespace std::chrono_literals;

// The file manager's one call, as a desktop's file manager answers it; a
// file whose name holds "refuse" is refused.
class StandInFileManager final : public QDBusVirtualObject {
 public:
  std::vector<QStringList> shown;
  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& m, const QDBusConnection& c) override {
    if (m.member() != QStringLiteral("ShowItems")) return false;
    QStringList uris = m.arguments().value(0).toStringList();
    shown.push_back(uris);
    QDBusMessage reply =
        uris.join(QString()).contains(QStringLiteral("refuse"))
            ? m.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.Failed"),
                                 QStringLiteral("cannot show it"))
            : m.createReply();
    QDBusConnection(c).send(reply);
    return true;
  }
};

struct PrivateBus {
  std::string address;
  int pid = 0;
  PrivateBus() {
    auto r = base::run(
        {.argv = {"dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1"},
         .timeout = std::chrono::seconds(10)});
    if (!r || !r->ok()) return;
    std::istringstream lines(r->out);
    std::getline(lines, address);
    lines >> pid;
  }
  ~PrivateBus() {
    if (pid > 1) ::kill(pid, SIGTERM);
  }
};

TEST(Reveal, TheFileManagerSelectsTheFileOrTheFolderOpens) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address.empty()) << "dbus-daemon did not start";
  ASSERT_GT(bus.pid, 1);
  base::testing::ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", bus.address);
  App app;
  Window* w = testing::open_window(app, {100, 100});
  ASSERT_NE(w, nullptr);
  testing::Harness h(*w);
  std::vector<std::string> folders;
  answer_folder_opens_with([&](const std::string& url) { folders.push_back(url); });
  struct Reset {
    ~Reset() { answer_folder_opens_with({}); }
  } reset;

  QDBusConnection fm = QDBusConnection::connectToBus(QString::fromStdString(bus.address), "fm");
  ASSERT_TRUE(fm.isConnected());
  StandInFileManager manager;
  ASSERT_TRUE(fm.registerVirtualObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager));
  ASSERT_TRUE(fm.registerService(QStringLiteral("org.freedesktop.FileManager1")));

  // Offered: the file itself is shown, nothing else opens.
  reveal_in_file_manager(app, "/home/u/a b/notes.md");
  ASSERT_TRUE(h.run_until([&] { return !manager.shown.empty(); }, 10s));
  EXPECT_EQ(manager.shown[0], QStringList{QStringLiteral("file:///home/u/a%20b/notes.md")});
  h.run_for(100ms);
  EXPECT_TRUE(folders.empty());

  // Refused: the folder opens.
  reveal_in_file_manager(app, "/home/u/refuse.md");
  ASSERT_TRUE(h.run_until([&] { return !folders.empty(); }, 10s));
  EXPECT_EQ(folders, std::vector<std::string>{"file:///home/u"});

  // No file manager on the bus: the folder, at once.
  ASSERT_TRUE(fm.unregisterService(QStringLiteral("org.freedesktop.FileManager1")));
  fm.unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
  ASSERT_TRUE(h.run_until(
      [&] {
        auto* names = QDBusConnection::sessionBus().interface();
        return names && !names->isServiceRegistered(QStringLiteral("org.freedesktop.FileManager1"));
      },
      10s));
  folders.clear();
  size_t asked = manager.shown.size();
  reveal_in_file_manager(app, "/srv/x/y.txt");
  EXPECT_EQ(folders, std::vector<std::string>{"file:///srv/x"});
  EXPECT_EQ(manager.shown.size(), asked);
  QDBusConnection::disconnectFromBus("fm");
}

}  // namespace
}  // namespace desktop::ui
