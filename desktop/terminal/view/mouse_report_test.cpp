#include "desktop/terminal/view/mouse_report.h"

#include <gtest/gtest.h>

namespace desktop::terminal {
namespace {

using namespace mouse_button;

TEST(MouseReports, EachEncodingAsXtermWritesIt) {
  using E = MouseEncoding;
  struct Case {
    MouseReport report;
    E encoding;
    std::string bytes;
  };
  const Case cases[] = {
      // X10's bytes: 32 plus the button, the column and the row (from 1).
      {{kLeft, 2, 4, true}, E::X10, "\x1b[M #%"},
      {{kRight, 0, 0, true}, E::X10, "\x1b[M\"!!"},
      {{kMiddle, 0, 0, true}, E::X10, "\x1b[M!!!"},
      // A release names no button; the modifiers stay.
      {{kRight, 2, 4, false}, E::X10, "\x1b[M##%"},
      {{kLeft, 2, 4, false, false, false, true}, E::X10, "\x1b[M3#%"},
      // Motion: 32 more; motion without a button is 3 with it.
      {{kLeft + kMotion, 2, 4, true}, E::X10, "\x1b[M@#%"},
      {{kNone + kMotion, 2, 4, true}, E::X10, "\x1b[MC#%"},
      {{kWheelUp, 2, 4, true}, E::X10, "\x1b[M`#%"},
      {{kWheelDown, 2, 4, true, false, true}, E::X10, "\x1b[Mi#%"},
      // Past 223 the bytes stop at the last cell they can say.
      {{kLeft, 300, 0, true}, E::X10, "\x1b[M \xff!"},
      // UTF-8: the coordinates of 95 and more take two bytes.
      {{kLeft, 99, 0, true}, E::Utf8, "\x1b[M \xc2\x84!"},
      {{kLeft, 2, 4, true}, E::Utf8, "\x1b[M #%"},
      // urxvt: decimal, the button still 32 more, releases as 3.
      {{kLeft, 299, 4, true}, E::Urxvt, "\x1b[32;300;5M"},
      {{kRight, 299, 4, false}, E::Urxvt, "\x1b[35;300;5M"},
      // SGR: the button itself, M for a press and m for its release.
      {{kRight, 299, 4, true}, E::Sgr, "\x1b[<2;300;5M"},
      {{kRight, 299, 4, false}, E::Sgr, "\x1b[<2;300;5m"},
      {{kNone + kMotion, 0, 0, true, true}, E::Sgr, "\x1b[<39;1;1M"},
      {{kWheelDown, 0, 0, true, false, false, true}, E::Sgr, "\x1b[<81;1;1M"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(encode_mouse_report(c.report, c.encoding), c.bytes)
        << "button " << c.report.button << " encoding " << int(c.encoding);
}

}  // namespace
}  // namespace desktop::terminal
