#include "desktop/ui/reveal.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusReply>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QObject>
#include <QStringList>
#include <QUrl>
#include <mutex>

namespace desktop::ui {

namespace {

constexpr char kFileManager[] = "org.freedesktop.FileManager1";
constexpr char kFileManagerPath[] = "/org/freedesktop/FileManager1";

std::mutex reveal_mu;
std::function<void(const std::string&)>& revealer() {
  static std::function<void(const std::string&)> f;
  return f;
}
std::function<void(const std::string&)>& folder_opener() {
  static std::function<void(const std::string&)> f;
  return f;
}

void open_folder(const std::string& url) {
  std::function<void(const std::string&)> answer;
  {
    std::lock_guard lock(reveal_mu);
    answer = folder_opener();
  }
  if (answer) {
    answer(url);
    return;
  }
  QDesktopServices::openUrl(QUrl(QString::fromStdString(url), QUrl::StrictMode));
}

// The desktop's file manager takes "show these items" calls: it runs, or
// the bus starts it on the first call.
bool file_manager_offered(QDBusConnection& bus) {
  QDBusConnectionInterface* names = bus.interface();
  if (!names) return false;
  if (names->isServiceRegistered(QString::fromLatin1(kFileManager))) return true;
  QDBusReply<QStringList> activatable = names->activatableServiceNames();
  return activatable.isValid() && activatable.value().contains(QString::fromLatin1(kFileManager));
}

}  // namespace

void answer_reveals_with(std::function<void(const std::string&)> answer) {
  std::lock_guard lock(reveal_mu);
  revealer() = std::move(answer);
}

void answer_folder_opens_with(std::function<void(const std::string&)> answer) {
  std::lock_guard lock(reveal_mu);
  folder_opener() = std::move(answer);
}

std::string reveal_folder_url(std::string_view path) {
  QString p = QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size()));
  if (!QDir::isAbsolutePath(p)) return {};
  QString folder = QFileInfo(QDir::cleanPath(p)).path();
  return QUrl::fromLocalFile(folder).toString(QUrl::FullyEncoded).toStdString();
}

std::string reveal_file_url(std::string_view path) {
  QString p = QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size()));
  if (!QDir::isAbsolutePath(p)) return {};
  return QUrl::fromLocalFile(QDir::cleanPath(p)).toString(QUrl::FullyEncoded).toStdString();
}

void reveal_in_file_manager(App&, const std::string& path) {
  std::function<void(const std::string&)> answer;
  {
    std::lock_guard lock(reveal_mu);
    answer = revealer();
  }
  if (answer) {
    answer(path);
    return;
  }
  std::string folder = reveal_folder_url(path);
  if (folder.empty()) return;
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected() || !file_manager_offered(bus)) {
    open_folder(folder);
    return;
  }
  // The file manager opens the folder with the file selected; a refusal
  // or no answer opens the folder alone.
  QDBusMessage call = QDBusMessage::createMethodCall(
      QString::fromLatin1(kFileManager), QString::fromLatin1(kFileManagerPath),
      QString::fromLatin1(kFileManager), QStringLiteral("ShowItems"));
  call << QStringList{QString::fromStdString(reveal_file_url(path))} << QString();
  QDBusPendingCall pending = bus.asyncCall(call, 5000);
  auto* watcher = new QDBusPendingCallWatcher(pending);
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                   [folder](QDBusPendingCallWatcher* w) {
                     if (w->isError()) open_folder(folder);
                     w->deleteLater();
                   });
}

}  // namespace desktop::ui
