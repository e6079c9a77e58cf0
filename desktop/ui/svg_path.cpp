/*
 * Turns SVG path data into a Path made of moves, lines, cubic curves and closes. Reader walks the
 * text and hands out numbers and arc flags; the loop in parse_svg_path picks up a command letter,
 * reads its arguments and appends to the path. Quadratic curves and arcs are rewritten as cubics.
 * The current point, the subpath's start and the last control point pass from one command to the
 * next, as relative and smooth commands need them. The first bad token ends the parse with an
 * error that gives an offset, and no partial path is returned.
 */
#include "desktop/ui/svg_path.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <numbers>
#include <optional>
#include <string>

namespace desktop::ui {
namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Looks at a text it does not own, which must outlive it. When number() or flag() fails, only
// white space has been passed; when it succeeds, a following separator is passed too.
class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}
  size_t pos() const { return i_; }
  bool done() {
    skip_space();
    return i_ >= s_.size();
  }
  void skip_space() {
    while (i_ < s_.size() && is_space(s_[i_])) ++i_;
  }
  // One comma at most is passed, so in "1,,2" the second comma stays and the next number fails.
  void skip_separator() {
    skip_space();
    if (i_ < s_.size() && s_[i_] == ',') {
      ++i_;
      skip_space();
    }
  }
  char peek() const { return i_ < s_.size() ? s_[i_] : '\0'; }
  char take() { return s_[i_++]; }
  // Whether a number can start here (after white space).
  bool at_number() {
    skip_space();
    char c = peek();
    return is_digit(c) || c == '-' || c == '+' || c == '.';
  }
  // A number as the grammar has it: sign, digits with at most one point,
  // exponent. "1.5.5" is 1.5 then .5; "1-2" is 1 then -2.
  std::optional<float> number() {
    skip_space();
    // j scans ahead while i_ stays, so a failed read leaves the position on the number's start for
    // the error message.
    size_t start = i_;
    size_t j = i_;
    if (j < s_.size() && (s_[j] == '-' || s_[j] == '+')) ++j;
    size_t digits = 0;
    while (j < s_.size() && is_digit(s_[j])) ++j, ++digits;
    if (j < s_.size() && s_[j] == '.') {
      ++j;
      while (j < s_.size() && is_digit(s_[j])) ++j, ++digits;
    }
    if (digits == 0) return std::nullopt;
    if (j < s_.size() && (s_[j] == 'e' || s_[j] == 'E')) {
      size_t k = j + 1;
      if (k < s_.size() && (s_[k] == '-' || s_[k] == '+')) ++k;
      // An 'e' without a digit after it is not part of the number: "2em" gives 2 and leaves "em".
      if (k < s_.size() && is_digit(s_[k])) {
        while (k < s_.size() && is_digit(s_[k])) ++k;
        j = k;
      }
    }
    std::string text(s_.substr(start, j - start));
    // from_chars takes no leading plus. A value too large for a float, such as 1e99, comes back as
    // no number.
    if (text[0] == '+') text.erase(0, 1);
    float v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v))
      return std::nullopt;
    i_ = j;
    skip_separator();
    return v;
  }
  // An arc flag: one "0" or "1", which may touch the next number ("a1 1 0 00 1 1").
  std::optional<bool> flag() {
    skip_space();
    char c = peek();
    if (c != '0' && c != '1') return std::nullopt;
    ++i_;
    skip_separator();
    return c == '1';
  }

 private:
  std::string_view s_;
  size_t i_ = 0;
};

Point lerp(Point a, Point b, float t) {
  return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
}

// The endpoint arc of the SVG grammar as cubic curves, each at most a
// quarter turn (the centre form of the SVG implementation notes).
void arc_to(Path& path, Point p0, float rx, float ry, float angle_deg, bool large, bool sweep,
            Point p1) {
  // As SVG has it, equal endpoints draw nothing, a negative radius counts as positive, and a zero
  // radius gives a straight line.
  if (p0 == p1) return;
  rx = std::fabs(rx);
  ry = std::fabs(ry);
  if (rx == 0 || ry == 0) {
    path.line_to(p1);
    return;
  }
  double phi = angle_deg * std::numbers::pi / 180.0;
  double cs = std::cos(phi), sn = std::sin(phi);
  double dx = (p0.x - p1.x) / 2.0, dy = (p0.y - p1.y) / 2.0;
  double x1 = cs * dx + sn * dy, y1 = -sn * dx + cs * dy;
  double rxd = rx, ryd = ry;
  // Above 1, the radii are too small to reach both ends and are scaled up until they just do: from
  // (0,0) to (10,0) with radii 1, lambda is 25 and the radii become 5, a half circle.
  double lambda = (x1 * x1) / (rxd * rxd) + (y1 * y1) / (ryd * ryd);
  if (lambda > 1) {
    double s = std::sqrt(lambda);
    rxd *= s;
    ryd *= s;
  }
  double num = rxd * rxd * ryd * ryd - rxd * rxd * y1 * y1 - ryd * ryd * x1 * x1;
  double den = rxd * rxd * y1 * y1 + ryd * ryd * x1 * x1;
  // After such scaling num is about zero and rounding can push it below, where sqrt would give
  // NaN.
  double coef = den == 0 ? 0 : std::sqrt(std::max(0.0, num / den));
  // Two ellipses of this size pass through both ends; the sign picks the centre that suits the
  // flags.
  if (large == sweep) coef = -coef;
  double cxp = coef * rxd * y1 / ryd, cyp = -coef * ryd * x1 / rxd;
  double cx = cs * cxp - sn * cyp + (p0.x + p1.x) / 2.0;
  double cy = sn * cxp + cs * cyp + (p0.y + p1.y) / 2.0;
  auto angle = [](double ux, double uy, double vx, double vy) {
    return std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
  };
  double ux = (x1 - cxp) / rxd, uy = (y1 - cyp) / ryd;
  double vx = (-x1 - cxp) / rxd, vy = (-y1 - cyp) / ryd;
  double theta = angle(1, 0, ux, uy);
  double delta = angle(ux, uy, vx, vy);
  // atan2 gives the short way round, so a turn against the sweep flag is taken the other way: +90
  // degrees with sweep off becomes -270.
  if (!sweep && delta > 0) delta -= 2 * std::numbers::pi;
  if (sweep && delta < 0) delta += 2 * std::numbers::pi;
  int segments =
      std::max(1, static_cast<int>(std::ceil(std::fabs(delta) / (std::numbers::pi / 2) - 1e-9)));
  double step = delta / segments;
  // Handle length per unit of tangent, about 0.552 for a quarter turn. It takes the sign of step,
  // so both directions share this code.
  double k = 4.0 / 3.0 * std::tan(step / 4);
  auto on_ellipse = [&](double t) {
    double ex = rxd * std::cos(t), ey = ryd * std::sin(t);
    return Point{static_cast<float>(cx + cs * ex - sn * ey),
                 static_cast<float>(cy + sn * ex + cs * ey)};
  };
  auto tangent = [&](double t) {
    double ex = -rxd * std::sin(t), ey = ryd * std::cos(t);
    return Point{static_cast<float>(cs * ex - sn * ey), static_cast<float>(sn * ex + cs * ey)};
  };
  double t = theta;
  Point from = p0;
  for (int i = 0; i < segments; ++i) {
    double t2 = t + step;
    // The last piece ends on p1 itself, so rounding leaves no gap to the next command.
    Point to = i + 1 == segments ? p1 : on_ellipse(t2);
    Point d1 = tangent(t), d2 = tangent(t2);
    Point c1{static_cast<float>(from.x + k * d1.x), static_cast<float>(from.y + k * d1.y)};
    Point c2{static_cast<float>(to.x - k * d2.x), static_cast<float>(to.y - k * d2.y)};
    path.cubic_to(c1, c2, to);
    from = to;
    t = t2;
  }
}

base::Error at(size_t pos, std::string what) {
  return base::Error(what + " at offset " + std::to_string(pos));
}

}  // namespace

base::Result<Path> parse_svg_path(std::string_view data) {
  Path path;
  Reader r(data);
  Point cur{0, 0}, start{0, 0};
  // The control point a smooth curve reflects, and which kind left it.
  Point last_ctrl{0, 0};
  char last_kind = 0;  // 'C' after C/S, 'Q' after Q/T, else 0
  char cmd = 0;
  bool first = true;
  while (!r.done()) {
    size_t cmd_pos = r.pos();
    char c = r.peek();
    bool explicit_cmd = std::isalpha(static_cast<unsigned char>(c)) != 0;
    if (explicit_cmd) {
      r.take();
      cmd = c;
    } else if (!cmd || !r.at_number()) {
      return std::unexpected(at(r.pos(), std::string("unexpected '") + c + "'"));
    } else if (cmd == 'Z' || cmd == 'z') {
      // The closepath case reads nothing, so repeating it for "Z10" would never get past the 1.
      return std::unexpected(at(r.pos(), "a number after closepath"));
    }
    if (first && cmd != 'M' && cmd != 'm')
      return std::unexpected(at(r.pos(), "path data must start with a moveto"));
    first = false;
    bool rel = std::islower(static_cast<unsigned char>(cmd)) != 0;
    char up = static_cast<char>(std::toupper(static_cast<unsigned char>(cmd)));
    auto num = [&]() -> base::Result<float> {
      auto v = r.number();
      if (!v)
        return std::unexpected(at(r.pos(), std::string("expected a number for '") + cmd + "'"));
      return *v;
    };
    auto pt = [&]() -> base::Result<Point> {
      auto x = num();
      if (!x) return std::unexpected(x.error());
      auto y = num();
      if (!y) return std::unexpected(y.error());
      Point p{*x, *y};
      // cur changes only once the points are read, so all points of one 'c' are relative to the
      // same start.
      if (rel) p = {p.x + cur.x, p.y + cur.y};
      return p;
    };
    char kind = 0;
    switch (up) {
      case 'M': {
        auto p = pt();
        if (!p) return std::unexpected(p.error());
        path.move_to(*p);
        // The next relative pair counts from here: "m1 2 3 4" moves to (1,2) and draws a line to
        // (4,6).
        cur = start = *p;
        // Further pairs are lines.
        cmd = rel ? 'l' : 'L';
        break;
      }
      case 'L': {
        auto p = pt();
        if (!p) return std::unexpected(p.error());
        path.line_to(*p);
        cur = *p;
        break;
      }
      case 'H': {
        auto x = num();
        if (!x) return std::unexpected(x.error());
        cur = {rel ? cur.x + *x : *x, cur.y};
        path.line_to(cur);
        break;
      }
      case 'V': {
        auto y = num();
        if (!y) return std::unexpected(y.error());
        cur = {cur.x, rel ? cur.y + *y : *y};
        path.line_to(cur);
        break;
      }
      case 'C':
      case 'S': {
        Point c1;
        if (up == 'C') {
          auto p = pt();
          if (!p) return std::unexpected(p.error());
          c1 = *p;
        } else {
          // Mirrors the last control point through cur: cur (10,0) and control (8,3) give (12,-3).
          // After a command of another kind, cur itself serves.
          c1 = last_kind == 'C' ? Point{2 * cur.x - last_ctrl.x, 2 * cur.y - last_ctrl.y} : cur;
        }
        auto c2 = pt();
        if (!c2) return std::unexpected(c2.error());
        auto to = pt();
        if (!to) return std::unexpected(to.error());
        path.cubic_to(c1, *c2, *to);
        last_ctrl = *c2;
        cur = *to;
        kind = 'C';
        break;
      }
      case 'Q':
      case 'T': {
        Point q;
        if (up == 'Q') {
          auto p = pt();
          if (!p) return std::unexpected(p.error());
          q = *p;
        } else {
          q = last_kind == 'Q' ? Point{2 * cur.x - last_ctrl.x, 2 * cur.y - last_ctrl.y} : cur;
        }
        auto to = pt();
        if (!to) return std::unexpected(to.error());
        // The same curve as a cubic: each control point lies two thirds of the way from its end to
        // q. From (0,0) over (3,3) to (6,0) they are (2,2) and (4,2).
        path.cubic_to(lerp(cur, q, 2.f / 3), lerp(*to, q, 2.f / 3), *to);
        last_ctrl = q;
        cur = *to;
        kind = 'Q';
        break;
      }
      case 'A': {
        auto rx = num();
        if (!rx) return std::unexpected(rx.error());
        auto ry = num();
        if (!ry) return std::unexpected(ry.error());
        auto rot = num();
        if (!rot) return std::unexpected(rot.error());
        auto large = r.flag();
        if (!large) return std::unexpected(at(r.pos(), "expected an arc flag"));
        auto sweep = r.flag();
        if (!sweep) return std::unexpected(at(r.pos(), "expected an arc flag"));
        auto to = pt();
        if (!to) return std::unexpected(to.error());
        arc_to(path, cur, *rx, *ry, *rot, *large, *sweep, *to);
        cur = *to;
        break;
      }
      case 'Z':
        path.close();
        cur = start;
        break;
      default:
        return std::unexpected(at(cmd_pos, std::string("unknown command '") + cmd + "'"));
    }
    last_kind = kind;
  }
  // Empty or blank data ends here as an empty path, not as an error.
  return path;
}

}  // namespace desktop::ui
