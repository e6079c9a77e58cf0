// What the family's window tests share: a client of a share on loopback,
// and the check that a row of a saved picture is its tint over the page.
#pragma once

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <string>

#include "desktop/changes/changes_fetch.h"
#include "desktop/core/net/url.h"
#include "desktop/theme/palette.h"

namespace desktop::changes::testing {

inline ClientSource client_of(int port, std::string token) {
  return [port, token](bool) -> boost::asio::awaitable<base::Result<core::ShareClient>> {
    core::ShareClient c;
    c.auth.text = token;
    c.base = *core::parse_url("http://127.0.0.1:" + std::to_string(port));
    co_return c;
  };
}

// Past the text's end, at the row's right edge, only the tint shows.
inline void expect_row_tint(const QImage& img, float window_width, const ui::Bounds& row,
                            ui::Hsla tint, const theme::Palette& p) {
  float scale = img.width() / window_width;
  QColor got = img.pixelColor(int((row.origin.x + row.size.width - 8) * scale),
                              int((row.origin.y + row.size.height / 2) * scale));
  ui::Rgba want = ui::to_rgba(ui::blend_over(p.background, tint));
  EXPECT_NEAR(got.redF(), want.r, 0.03);
  EXPECT_NEAR(got.greenF(), want.g, 0.03);
  EXPECT_NEAR(got.blueF(), want.b, 0.03);
}

}  // namespace desktop::changes::testing
