/*
 * Finds an agent's input box in the text of a terminal screen and returns what has been typed into
 * it. ReadInput has the screen split into lines of styled cells, drops the blank foot, and hands
 * the lines to the one reader that knows how the named agent draws its box. The readers search
 * from the bottom up and stop at `floor`, so an older box higher up is not taken for the current
 * one. Dimness decides the result: a box whose cells are all dim or blank is still found, but its
 * text is empty.
 */
#include "qv/chat/inputbox.h"

#include <re2/re2.h>

#include <algorithm>
#include <optional>
#include <span>

#include "base/runes.h"

namespace qv::chat {

namespace runes = base::runes;

namespace inputbox {

namespace {

// One whole control sequence: parameters, intermediates, then a final byte that tells its kind.
// Compiled once, on first use.
const RE2& csiPattern() {
  static const RE2 re(R"(^\x1b\[[0-9;:?]*[ -/]*[@-~])");
  return re;
}

// Fields of an SGR parameter list; -1 for a field that is no decimal number.
std::vector<long> fields(std::string_view params) {
  std::vector<long> out;
  size_t start = 0;
  // Runs one step past the end so that the last field is closed too.
  for (size_t i = 0; i <= params.size(); ++i) {
    if (i < params.size() && params[i] != ';' && params[i] != ':') continue;
    std::string_view f = params.substr(start, i - start);
    start = i + 1;
    // Empty fields are skipped, so "38:2::10:20:30" gives 38, 2, 10, 20, 30 and the three colour
    // values stay right behind the 2.
    if (f.empty()) continue;
    long v = 0;
    for (char c : f) {
      // Checked before the multiplication, so v stays near ten million at most and a long run of
      // digits cannot overflow.
      if (c < '0' || c > '9' || v > 1'000'000) {
        v = -1;
        break;
      }
      v = v * 10 + (c - '0');
    }
    out.push_back(v);
  }
  return out;
}

}  // namespace

// Changes only what the parameters name; the rest of the style carries over from earlier
// sequences, so they must be applied in screen order.
void StyleState::apply(std::string_view params) {
  if (params.empty()) {
    *this = {};
    return;
  }
  const auto f = fields(params);
  const size_t n = f.size();
  for (size_t i = 0; i < n; ++i) {
    const long v = f[i];
    if (v == 0) {
      *this = {};
    } else if (v == 2) {
      faint = true;
    } else if (v == 22) {
      faint = false;
    } else if (v == 7) {
      reverse = true;
    } else if (v == 27) {
      reverse = false;
    } else if ((v >= 30 && v <= 37) || (v >= 91 && v <= 97)) {
      // Grey is kept apart from the other colours; 90 is the one basic code that sets it.
      coloured = true, grey = false;
    } else if (v == 90) {
      coloured = true, grey = true;
    } else if (v == 39) {
      coloured = false, grey = false;
    } else if (v == 38) {
      // The colour's operands are stepped over, or they would be read as codes of their own: the 7
      // in "38;5;7" would turn reverse on. "38;5;244" is grey, being within 232 to 250.
      if (i + 2 < n && f[i + 1] == 5) {
        const long c = f[i + 2];
        coloured = true;
        grey = c == 8 || (c >= 232 && c <= 250);
        i += 2;
      } else if (i + 4 < n && f[i + 1] == 2) {
        const long hi = std::max({f[i + 2], f[i + 3], f[i + 4]});
        const long lo = std::min({f[i + 2], f[i + 3], f[i + 4]});
        coloured = true;
        // Grey means nearly equal parts of middling brightness: 120, 125, 130 has a spread of 10
        // and a peak of 130 and passes, while 220, 220, 220 is too bright.
        grey = hi - lo <= 16 && hi >= 64 && hi <= 200;
        i += 4;
      }
    } else if (v == 48 && i + 1 < n) {
      // A background is not recorded, but its operands must be skipped all the same.
      if (f[i + 1] == 5) {
        i += 2;
      } else if (f[i + 1] == 2) {
        i += 4;
      }
    }
  }
}

// Style runs on across line ends, as on a terminal. The end of the screen closes a line as a
// newline does, so "a\n" gives two lines, the second empty.
std::vector<std::vector<Cell>> styledLines(std::string_view screen) {
  std::vector<std::vector<Cell>> lines;
  StyleState style;
  std::vector<Cell> line;
  for (size_t i = 0; i <= screen.size();) {
    if (i == screen.size() || screen[i] == '\n') {
      for (size_t k = 0; k + 1 < line.size(); ++k) {
        // The cursor can stand on the first letter of a dim hint and hide its dimness. That cell
        // takes it from its right neighbour, or the hint would count as typed text.
        if (line[k].cursor && !line[k].dim && line[k + 1].dim) line[k].dim = true;
      }
      lines.push_back(std::move(line));
      line.clear();
      ++i;
      continue;
    }
    const unsigned char b = screen[i];
    if (b == 0x1b) {
      size_t end = screen.find('\n', i);
      if (end == std::string_view::npos) end = screen.size();
      re2::StringPiece m;
      if (csiPattern().Match(re2::StringPiece(screen.data() + i, end - i), 0, end - i,
                             RE2::ANCHOR_START, &m, 1)) {
        // Only a sequence ending in 'm' changes the style; the others are dropped. The parameters
        // lie between the two leading bytes and the final one, so "2" is what is left of a
        // four-byte sequence.
        if (m.size() >= 3 && m[m.size() - 1] == 'm') {
          style.apply(std::string_view(m.data() + 2, m.size() - 3));
        }
        i += m.size();
      } else {
        // Not a sequence known here: only the escape byte goes, and what follows is read as text.
        ++i;
      }
      continue;
    }
    if (b < 0x20) {  // carriage returns and other controls
      ++i;
      continue;
    }
    auto r = runes::decode(screen.substr(i));
    line.push_back(style.make(r.cp));
    i += r.len;
  }
  return lines;
}

std::string cellText(const std::vector<Cell>& line) {
  std::string out;
  for (const auto& c : line) runes::append(out, c.r);
  return out;
}

}  // namespace inputbox

namespace {

using inputbox::Cell;
using Line = std::vector<Cell>;

constexpr char32_t kNBSP = 0xA0;

bool blank(const Cell& c) {
  return c.r == ' ' || c.r == kNBSP;
}
// Decides whether a box holds input at all. It does not filter: once one cell is typed, dim cells
// beside it are part of the text too.
bool typed(const Cell& c) {
  return !c.dim && !blank(c);
}

// A rule is at least 20 "─" and nothing else but white space around them. Each "─" is three bytes
// in UTF-8, hence the step of 3.
bool isRule(const Line& line) {
  std::string text = inputbox::cellText(line);
  std::string_view t = runes::trim(text);
  if (runes::count(t) <= 19) return false;
  for (; !t.empty(); t.remove_prefix(3)) {
    if (!t.starts_with("─")) return false;
  }
  return true;
}

bool startsWith(const Line& line, std::u32string_view prefix) {
  if (line.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (line[i].r != prefix[i]) return false;
  }
  return true;
}

// The cells' text with no-break spaces as spaces and trailing spaces dropped.
std::string plain(std::span<const Cell> cells) {
  std::string out;
  for (const auto& c : cells) runes::append(out, c.r == kNBSP ? U' ' : c.r);
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// Blank lines at either end are dropped and those between are kept: "", "a", "", "b", "" becomes
// "a\n\nb".
std::string joinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  size_t a = out.find_first_not_of('\n');
  if (a == std::string::npos) return "";
  size_t b = out.find_last_not_of('\n');
  return out.substr(a, b - a + 1);
}

// The text of a Claude or Codex box: the first line after its mark, the
// others after their two cells of indentation.
std::string boxText(const std::vector<const Line*>& box, char32_t mark) {
  std::vector<std::string> texts;
  bool any = false;
  for (size_t i = 0; i < box.size(); ++i) {
    std::span<const Cell> cells(*box[i]);
    if (i == 0) {
      auto it =
          std::find_if(cells.begin(), cells.end(), [&](const Cell& c) { return c.r == mark; });
      size_t from = it == cells.end() ? cells.size() : static_cast<size_t>(it - cells.begin()) + 1;
      // Only one blank after the mark belongs to the box; further ones are kept as text.
      if (from < cells.size() && blank(cells[from])) ++from;
      cells = cells.subspan(from);
    } else {
      cells = cells.subspan(std::min<size_t>(2, cells.size()));
    }
    any = any || std::any_of(cells.begin(), cells.end(), typed);
    texts.push_back(plain(cells));
  }
  return any ? joinLines(texts) : "";
}

// The box lies between two rules, with the mark on the line right under the upper one. The search
// starts at the last line but one, since each candidate needs a line below it.
InputBox readClaude(const std::vector<Line>& lines, size_t floor) {
  const size_t n = lines.size();
  if (n < 2) return {};
  for (size_t i = n - 1; i-- > floor;) {
    if (!isRule(lines[i])) continue;
    const Line& next = lines[i + 1];
    size_t lead = 0;
    while (lead < next.size() && next[lead].r == ' ') ++lead;
    Line rest(next.begin() + lead, next.end());
    std::optional<char32_t> mark;
    if (startsWith(rest, U"❯")) {
      mark = U'❯';
    } else if (startsWith(rest, U"! ")) {
      mark = U'!';
    }
    // A rule with no mark below it may be the box's lower edge, so the search goes on upwards.
    if (!mark) continue;
    std::vector<const Line*> box;
    for (size_t j = i + 1; j < n; ++j) {
      if (isRule(lines[j])) {
        std::string text = boxText(box, *mark);
        // boxText cuts the mark off, so "! ls" comes back as "!ls" and stays distinct from a plain
        // "ls".
        return {true, *mark == U'!' ? "!" + text : text};
      }
      box.push_back(&lines[j]);
    }
    return {};
  }
  return {};
}

InputBox readCodex(const std::vector<Line>& lines, size_t floor) {
  const size_t n = lines.size();
  for (size_t i = n; i-- > floor;) {
    if (!startsWith(lines[i], U"›")) continue;
    std::vector<const Line*> box{&lines[i]};
    for (size_t j = i + 1; j < n; ++j) {
      const Line& l = lines[j];
      std::string text = inputbox::cellText(l);
      // This box has no lower edge, so it ends at the first line that fails a test: two spaces of
      // indentation, something typed after them, and no coloured character. The indentation test
      // must come first, as it makes `begin() + 2` valid.
      bool ok =
          text.size() > 1 && text.starts_with("  ") &&
          std::any_of(l.begin(), l.end(), [](const Cell& c) { return !blank(c); }) &&
          std::any_of(l.begin() + 2, l.end(), typed) &&
          std::none_of(l.begin(), l.end(), [](const Cell& c) { return c.color && c.r != ' '; });
      if (!ok) break;
      box.push_back(&l);
    }
    return {true, boxText(box, U'›')};
  }
  return {};
}

// An upper edge with a title in it, such as "── ⠋ Working ───", which isRule refuses.
const RE2& piTopPattern() {
  static const RE2 re(R"(^─{2,} [\x{2801}-\x{28FF}] \S.* ─{3,}$)");
  return re;
}

InputBox readPi(const std::vector<Line>& lines, size_t floor) {
  const size_t n = lines.size();
  std::optional<size_t> bottom;
  for (size_t i = n; i-- > floor;) {
    if (isRule(lines[i])) {
      bottom = i;
      break;
    }
  }
  if (!bottom) return {};
  std::optional<size_t> top;
  for (size_t j = *bottom; j-- > floor;) {
    if (isRule(lines[j]) || RE2::PartialMatch(inputbox::cellText(lines[j]), piTopPattern())) {
      top = j;
      break;
    }
  }
  if (!top) return {};
  std::vector<std::string> texts;
  bool any = false;
  for (size_t i = *top + 1; i < *bottom; ++i) {
    texts.push_back(plain(lines[i]));
    // A list to choose from is drawn between the same edges; its key hint shows that this is no
    // input box.
    if (texts.back().find("↑↓ navigate") != std::string::npos) return {};
    any = any || std::any_of(lines[i].begin(), lines[i].end(), typed);
  }
  return {true, any ? joinLines(texts) : ""};
}

// The screen column of the "┃" that a line begins with after white space.
std::optional<size_t> barColumn(const Line& line) {
  // Counts screen columns, not cells, so the result can be compared with widths summed on another
  // line.
  size_t col = 0;
  for (const auto& c : line) {
    if (c.r == U'┃') return col;
    if (!runes::is_space(c.r)) return std::nullopt;
    col += runes::width(c.r);
  }
  return std::nullopt;
}

InputBox readOpencode(const std::vector<Line>& lines, size_t floor) {
  const size_t n = lines.size();
  std::optional<size_t> bottom;
  for (size_t i = n; i-- > floor;) {
    std::string text = inputbox::cellText(lines[i]);
    if (runes::trim(text).starts_with("╹▀")) {
      bottom = i;
      break;
    }
  }
  if (!bottom) return {};
  std::vector<size_t> bars;  // bottom up
  // Only an unbroken run of barred lines directly above the bottom edge counts.
  for (size_t j = *bottom; j-- > floor && barColumn(lines[j]);) bars.push_back(j);
  if (bars.size() < 4) return {};
  std::reverse(bars.begin(), bars.end());

  // Screen columns: a wide character takes two.
  size_t right = 0, col = 0;
  for (const auto& c : lines[*bottom]) {
    col += runes::width(c.r);
    // Ends as the column just past the last "▀", the box's right edge.
    if (c.r == U'▀') right = col;
  }

  std::vector<std::string> texts;
  bool any = false;
  // The first barred line and the last two hold no input: of five, the second and third are read.
  for (size_t k = 1; k + 2 < bars.size(); ++k) {
    const Line& l = lines[bars[k]];
    // Skips the bar and two columns of padding.
    const size_t start = *barColumn(l) + 3;
    std::vector<Cell> span;
    size_t at = 0;
    for (const auto& c : l) {
      const size_t w = runes::width(c.r);
      // Keeps only cells lying wholly inside the box, so whatever is drawn to its right stays out.
      // A cell of no width counts as one column here.
      if (at >= start && at + std::max<size_t>(w, 1) <= right) span.push_back(c);
      at += w;
    }
    any = any || std::any_of(span.begin(), span.end(), typed);
    texts.push_back(plain(span));
  }
  return {true, any ? joinLines(texts) : ""};
}

}  // namespace

InputBox ReadInput(std::string_view screen, std::string_view agent) {
  auto lines = inputbox::styledLines(screen);
  // A fresh agent on a tall pane draws its box near the top over a blank
  // foot: the 30 lines are counted up from the last line that holds anything.
  while (!lines.empty() && std::all_of(lines.back().begin(), lines.back().end(),
                                       [](const inputbox::Cell& c) { return c.r == U' '; }))
    lines.pop_back();
  // The first line searched: with 50 lines left it is 20, and with 30 or fewer it is 0.
  const size_t floor = lines.size() > 30 ? lines.size() - 30 : 0;
  if (agent == "claude") return readClaude(lines, floor);
  if (agent == "codex") return readCodex(lines, floor);
  if (agent == "pi") return readPi(lines, floor);
  if (agent == "opencode") return readOpencode(lines, floor);
  return {};
}

}  // namespace qv::chat
