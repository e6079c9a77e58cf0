// The origin of an address, as the web view host compares them.
#include <QUrl>

#include "desktop/ui/web/web_view.h"

namespace desktop::ui {

std::optional<WebOrigin> web_origin_of(std::string_view address) {
  QUrl url(QString::fromUtf8(address.data(), static_cast<qsizetype>(address.size())),
           QUrl::StrictMode);
  if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) return std::nullopt;
  WebOrigin o;
  o.scheme = url.scheme().toLower().toStdString();
  o.host = url.host().toLower().toStdString();
  int port = url.port(-1);
  if (port < 0) {
    if (o.scheme == "http" || o.scheme == "ws") port = 80;
    if (o.scheme == "https" || o.scheme == "wss") port = 443;
  }
  if (port < 0 || port > 65535) return std::nullopt;
  o.port = static_cast<uint16_t>(port);
  return o;
}

}  // namespace desktop::ui
