#include "desktop/ui/clipboard_picture.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>

namespace desktop::ui {

namespace {

// Encoded types first, in the order the box prefers them.
constexpr std::pair<const char*, const char*> kTypes[] = {
    {"image/png", "png"}, {"image/jpeg", "jpeg"}, {"image/gif", "gif"},     {"image/webp", "webp"},
    {"image/bmp", "bmp"}, {"image/tiff", "tiff"}, {"image/svg+xml", "svg"},
};

}  // namespace

std::optional<ClipboardPicture> read_clipboard_picture() {
  auto* c = QGuiApplication::clipboard();
  if (!c) return std::nullopt;
  const QMimeData* m = c->mimeData();
  if (!m || m->hasText()) return std::nullopt;
  for (auto [type, format] : kTypes) {
    if (!m->hasFormat(type)) continue;
    QByteArray data = m->data(type);
    if (!data.isEmpty()) return ClipboardPicture{data.toStdString(), format};
  }
  if (!m->hasImage()) return std::nullopt;
  QImage image = qvariant_cast<QImage>(m->imageData());
  if (image.isNull()) return std::nullopt;
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  if (!image.save(&buffer, "PNG")) return std::nullopt;
  return ClipboardPicture{png.toStdString(), "png"};
}

void write_clipboard_picture(const ClipboardPicture& picture) {
  auto* c = QGuiApplication::clipboard();
  if (!c) return;
  auto* m = new QMimeData;
  for (auto [type, format] : kTypes)
    if (picture.format == format)
      m->setData(type,
                 QByteArray(picture.bytes.data(), static_cast<qsizetype>(picture.bytes.size())));
  c->setMimeData(m);
}

}  // namespace desktop::ui
