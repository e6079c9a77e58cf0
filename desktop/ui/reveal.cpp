#include "desktop/ui/reveal.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QUrl>
#include <mutex>

namespace desktop::ui {

namespace {

std::mutex reveal_mu;
std::function<void(const std::string&)>& revealer() {
  static std::function<void(const std::string&)> f;
  return f;
}

}  // namespace

void answer_reveals_with(std::function<void(const std::string&)> answer) {
  std::lock_guard lock(reveal_mu);
  revealer() = std::move(answer);
}

std::string reveal_folder_url(std::string_view path) {
  QString p = QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size()));
  if (!QDir::isAbsolutePath(p)) return {};
  QString folder = QFileInfo(QDir::cleanPath(p)).path();
  return QUrl::fromLocalFile(folder).toString(QUrl::FullyEncoded).toStdString();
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
  std::string url = reveal_folder_url(path);
  if (url.empty()) return;
  QDesktopServices::openUrl(QUrl(QString::fromStdString(url), QUrl::StrictMode));
}

}  // namespace desktop::ui
