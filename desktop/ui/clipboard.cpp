#include "desktop/ui/clipboard.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QUrl>

namespace desktop::ui {

void write_clipboard(const std::string& text) {
  if (auto* c = QGuiApplication::clipboard()) c->setText(QString::fromStdString(text));
}

std::optional<std::string> read_clipboard() {
  auto* c = QGuiApplication::clipboard();
  if (!c) return std::nullopt;
  QString t = c->text();
  if (t.isNull()) return std::nullopt;
  return t.toStdString();
}

namespace {
std::function<bool(const std::string&)>& url_opener() {
  static std::function<bool(const std::string&)> opener;
  return opener;
}
}  // namespace

bool open_url(const std::string& url) {
  if (auto& opener = url_opener()) return opener(url);
  return QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
}

void set_url_opener(std::function<bool(const std::string&)> opener) {
  url_opener() = std::move(opener);
}

}  // namespace desktop::ui
