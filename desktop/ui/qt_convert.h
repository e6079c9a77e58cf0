// Conversions between our values and Qt's (element layer internals only).
#pragma once

#include <QColor>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <string>
#include <string_view>

#include "desktop/ui/color.h"
#include "desktop/ui/geometry.h"

namespace desktop::ui {

inline QColor qcolor(const Hsla& c) {
  Rgba r = to_rgba(c);
  return QColor::fromRgbF(r.r, r.g, r.b, r.a);
}
inline QRectF qrect(const Bounds& b) {
  return QRectF(b.origin.x, b.origin.y, b.size.width, b.size.height);
}
inline QPointF qpoint(Point p) {
  return QPointF(p.x, p.y);
}
inline QString qstr(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}
inline std::string utf8(const QString& s) {
  return s.toStdString();
}

}  // namespace desktop::ui
