/*
 * Builds one screen of the dashboard as styled lines. App::render stacks header, prompt line, box
 * and footer, and gives the box the height the others leave. The header's height and its columns
 * both come from keyLayout, so what headerRows reserves agrees with what header draws. Drawing is
 * not read-only: body moves the page's cursor, selection and scroll position to suit the current
 * rows, and the key handlers start from those values. Widths are counted in terminal cells, so
 * text is cleaned and measured before colour codes go around it.
 */
#include "qv/ui/frame.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/runes.h"
#include "base/utf8_text.h"
#include "qv/ui/draw.h"
#include "qv/wordmark/wordmark.h"

namespace qv::ui {

namespace {

// Cells that each logo line is padded to, and the least room in which the full logo is drawn.
constexpr int kLogoWidth = 56;

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

std::string blanks(int n) {
  return n > 0 ? std::string(static_cast<size_t>(n), ' ') : std::string();
}

// The label takes 7 cells and the value the other L - 7, so at L = 38 the value has 31 and the
// column stays aligned.
std::string plainLine(const std::string& label, const std::string& value, int L) {
  return fg(214) + fit(label, 7) + kReset + fg(255) + fit(value, L - 7) + kReset;
}

// Adds up to L like plainLine: 7 cells of label, 10 of bar and L - 17 of text.
std::string gaugeLine(const std::string& label, double percent, const std::string& text, int L) {
  return fg(214) + fit(label, 7) + kReset + bar(10, percent) + fg(255) +
         fit(fmt::format(" {:3.0f}% {}", percent, text), L - 17) + kReset;
}

Lines usageLines(const App& app, int U) {
  Lines out;
  // Width of the limit's name. U = 46 gives 14, U = 40 gives 9, and U = 38 would give 7 and so
  // takes 8. The text after the bar gets U - G - 17, which is 5 at the narrowest U of 30.
  int G = std::min(U - 31, 14);
  if (G < 9) G = 8;
  const auto& u = app.snap.usage;
  int64_t now = nowMs();
  // One line per limit window, with the agents and guard lines after them. The header draws its
  // first n lines, so with 6 rows the guard line shows while there are at most 4 windows.
  for (const auto& a : u.agents)
    for (const auto& w : a.windows)
      out.push_back(
          fg(214) + fit(a.agent, 7) + fit(limitName(w), G) + kReset + bar(10, w.usedPercent) +
          fg(255) +
          fit(fmt::format(" {:3.0f}% {}", w.usedPercent, resets(w.resetsAt, now)), U - G - 17) +
          kReset);
  int64_t working = 0, waiting = 0, idle = 0;
  for (const auto& s : app.snap.agents.sessions) {
    working += s.working;
    waiting += s.waiting;
    idle += s.idle;
  }
  // These two stay apart from their colours so that their cells can be counted; the idle count
  // fills the rest. With U = 46, "2 working " and "1 waiting " take 10 cells each and leave 18.
  std::string wt = fmt::format("{} working ", working), wa = fmt::format("{} waiting ", waiting);
  out.push_back(fg(214) + fit("Agents:", 8) + kReset + fg(116) + wt + fg(214) + wa + fg(51) +
                fit(fmt::format("{} idle", idle), U - 8 - textCells(wt) - textCells(wa)) + kReset);
  out.push_back(fg(214) + fit("Guard:", 8) + kReset + fg(255) +
                fit(u.guardOn ? "on" : "off", U - 8) + kReset);
  return out;
}

}  // namespace

// Built at the first call and kept until the program ends, so callers may hold the reference.
const Lines& logoLines() {
  static const Lines lines = [] {
    Lines out;
    for (auto l : wordmark::Lines(true)) {
      // The indent goes before the line is measured, or the padding would come out two cells
      // short.
      if (l.starts_with("  ")) l.erase(0, 2);
      int w = visibleCells(l);
      if (w < kLogoWidth) l += blanks(kLogoWidth - w);
      out.push_back(std::move(l));
    }
    return out;
  }();
  return lines;
}

// Picks one of three results: the full logo with the version under it, a one-line name, or nothing
// when even that does not fit.
Lines logo(int room, int rows, const std::string& version, bool noColor) {
  const Lines& ll = logoLines();
  Lines out;
  int first;
  // The strict comparison keeps one row free for the version line.
  if (static_cast<int>(ll.size()) < rows && room >= kLogoWidth) {
    out = ll;
    // Right-aligned under the logo: "1.2.3" is 5 cells, so 51 blanks go before it.
    if (!version.empty())
      out.push_back(fg(245) + blanks(kLogoWidth - textCells(version)) + clean(version) + kReset);
    first = kLogoWidth;
  } else {
    out = {std::string(kBold) + "quorvel" + fg(117) + ">_" + kReset};
    first = 9;
  }
  // Also covers the -1 that keyLayout gives when no key column fits.
  if (room < first) return {};
  if (noColor)
    for (auto& l : out) l = base::runes::terminal_text(l);
  return out;
}

// The multiplexers' default keys, not read from the user's configuration. In tmux without a popup
// it is the key for the last session, since detaching would leave the dashboard's own client too.
std::string localBack(const App& app) {
  if (app.inTmux) return app.popupOK ? "Ctrl-b d" : "Ctrl-b L";
  return app.snap.version.mux == "zellij" ? "Ctrl-o d" : "Ctrl-b d";
}

// The short form for the narrow key columns: "Ctrl-b d" becomes "C-b d".
std::string backHint(const App& app) {
  std::string k = localBack(app);
  if (k.starts_with("Ctrl-")) k = "C-" + k.substr(5);
  return k;
}

// Decided by the wording of the hints: a view whose attach hint is reworded to begin otherwise
// loses the way-back hint and the help's lines on attaching.
bool attaches(const View& v) {
  for (const auto& h : v.hints())
    if (h.desc.starts_with("attach")) return true;
  return false;
}

// Shares out the width from the left: machine, usage, keys, logo. At 120 cells the machine takes
// 38 and usage 46, 6 go to gaps, and 30 remain: one key column of 18, then 30 - 18 - 2 = 10 for
// the logo.
KeyLayout keyLayout(const App& app, int width, int rows) {
  KeyLayout k;
  const Page& p = app.stack.back();
  // A page holds either a view or a pager; without a view the hints are the pager's.
  if (p.v) {
    k.hints = p.v->hints();
    if (attaches(*p.v)) k.hints.push_back({backHint(app), "back"});
  } else {
    k.hints = {{"j/k", "scroll"}, {"r", "reload"}};
  }
  for (const auto& [digit, name] : kViewKeys) k.hints.push_back({digit, name});
  k.hints.push_back({":", "command"});
  k.hints.push_back({"/", "filter"});
  k.hints.push_back({"?", "help"});
  int left = std::min(width, 38);
  int usage = std::clamp(width - left - 2, 0, 46);
  // A usage column under 30 cells is dropped and its width goes to the keys: at width 60, 20
  // becomes 0.
  if (usage < 30) usage = 0;
  int room = std::max(0, width - left - usage - 6);
  int r = std::max(rows, 1);
  int count = static_cast<int>(k.hints.size());
  // Rounds up: 13 hints in 6 rows need 18 / 6 = 3 columns. r is at least 1, so zero rows do not
  // divide by zero.
  int need = (r + count - 1) / r;
  // When the room holds fewer columns than needed, the hints at the end of the list are not drawn.
  k.columns = std::min(need, room / 18);
  k.usage = usage;
  k.logoRoom = k.columns >= 1 ? room - 18 * k.columns - 2 : -1;
  return k;
}

int App::headerRows() const {
  if (h < 16) return 0;
  if (h < 20) return 6;
  // The extra row is the version's. The tall header is taken when the layout at that height leaves
  // room for the full logo; otherwise 6 rows hold the machine's lines.
  int rows = static_cast<int>(logoLines().size()) + 1;
  return keyLayout(*this, w, rows).logoRoom >= kLogoWidth ? rows : 6;
}

int App::bodyRows() const {
  // The 4 are the box's two borders, the table's head and the footer. It must agree with the
  // visible count in body: 24 rows with a header of 6 give 14 here, and 17 - 3 = 14 there. A pager
  // has no head and shows one line more, so paging repeats a line.
  int n = h - headerRows() - 4 - (mode != modeNormal ? 1 : 0);
  return std::max(n, 1);
}

Lines header(const App& app, int width, int n) {
  Lines out;
  if (n <= 0) return out;
  const int L = std::min(width, 38);
  const auto& v = app.snap.version;
  const auto& m = app.snap.metrics;
  // Before the first sample the gauges are drawn from a default Sample.
  Sample last = m.samples.empty() ? Sample{} : m.samples.back();
  Lines machine = {
      plainLine("Host:", v.hostname, L),
      plainLine("OS:", v.osPretty, L),
      plainLine("Share:", app.shared + " · " + v.mux, L),
      gaugeLine("CPU:", last.cpu, fmt::format("load {:.1f}", last.load1), L),
      gaugeLine("MEM:", pct(static_cast<double>(last.memUsed), static_cast<double>(m.memTotal)),
                gib(last.memUsed) + "/" + gib(m.memTotal), L),
      gaugeLine("SWAP:", pct(static_cast<double>(last.swapUsed), static_cast<double>(m.swapTotal)),
                gib(last.swapUsed) + "/" + gib(m.swapTotal), L),
  };
  KeyLayout k = keyLayout(app, width, n);
  Lines usage = k.usage >= 1 ? usageLines(app, k.usage) : Lines{};
  // A non-empty NO_COLOR from app.env counts, and so does one in the process's environment even
  // when empty. It affects the logo alone.
  Lines lg = logo(k.logoRoom, n, v.version,
                  !app.env("NO_COLOR").empty() || std::getenv("NO_COLOR") != nullptr);
  int lw = lg.empty() ? 0 : visibleCells(lg[0]);
  for (int i = 0; i < n; ++i) {
    std::string line = i < static_cast<int>(machine.size()) ? machine[i] : blanks(L);
    int used = L;
    if (k.usage >= 1) {
      line += "  ";
      line += i < static_cast<int>(usage.size()) ? usage[i] : blanks(k.usage);
      used += 2 + k.usage;
    }
    if (k.columns > 0) {
      line += "  ";
      used += 2;
      for (int c = 0; c < k.columns; ++c) {
        // Hints run down each column before the next: with n = 6, row 2 of column 1 is hint 8.
        // Past the last hint the loop stops, and the padding further down fills the line.
        size_t idx = static_cast<size_t>(c * n + i);
        if (idx >= k.hints.size()) break;
        const Hint& hnt = k.hints[idx];
        std::string key = "<" + hnt.key + ">";
        line += fg(33) + key + kReset + " " + fg(245) + fit(hnt.desc, 17 - textCells(key)) + kReset;
        // Key, blank and description make 18 cells; a key too long for that is counted at its own
        // width plus the blank.
        used += std::max(18, textCells(key) + 1);
      }
    }
    if (i < static_cast<int>(lg.size()) && lw > 0) {
      // The logo sits against the right edge: at width 200 and 56 cells it starts at 144.
      int at = width - lw;
      if (at > used) {
        line += blanks(at - used);
        used = at;
      }
      line += lg[i] + kReset;
      used += visibleCells(lg[i]);
    }
    if (used < width) line += blanks(width - used);
    out.push_back(std::move(line));
  }
  return out;
}

namespace {

// Puts borders and a centred title around inner, whose lines must already be app.w - 2 cells wide.
// Missing lines become blanks and lines past n - 2 are dropped.
Lines frameBox(const App& app, int n, const std::string& title, const std::string& scope,
               std::optional<size_t> count, const std::string& filter, const Lines& inner) {
  const int iw = app.w - 2;
  std::string t = clean(title), sc = clean(scope), fl = clean(filter);
  // text is the uncoloured twin of drawn and gives its width. A change to one must be made to the
  // other, or the top border comes out too long or too short.
  std::string text = " " + t + "(" + sc + ")";
  std::string drawn =
      std::string(kBold) + fg(51) + " " + t + kReset + fg(51) + "(" + fg(213) + sc + fg(51) + ")";
  if (count) {
    text += fmt::format("[{}]", *count);
    drawn += "[" + fg(255) + std::to_string(*count) + fg(51) + "]";
  }
  if (!fl.empty()) {
    text += " </" + fl + ">";
    drawn += fg(214) + " </" + fl + ">";
  }
  text += " ";
  drawn += std::string(" ") + kReset;
  int tw = textCells(text);
  if (tw > iw) {  // a title wider than the box is cut
    drawn = fg(51) + fit(text, iw) + kReset;
    tw = iw;
  }
  int m = std::max(0, iw - tw);
  // An odd cell goes to the right: 57 spare cells split into 28 and 29.
  int left = m / 2, right = m - left;
  Lines out;
  out.push_back(fg(33) + "┌" + repeat("─", left) + kReset + drawn + fg(33) + repeat("─", right) +
                "┐" + kReset);
  for (int i = 0; i < n - 2; ++i) {
    std::string in = i < static_cast<int>(inner.size()) ? inner[i] : blanks(iw);
    out.push_back(fg(33) + "│" + kReset + in + fg(33) + "│" + kReset);
  }
  out.push_back(fg(33) + "└" + repeat("─", iw) + "┘" + kReset);
  return out;
}

}  // namespace

Lines body(App& app, int n) {
  const int iw = app.w - 2;
  Page& p = app.top();
  if (p.pg) {
    Pager& pg = *p.pg;
    // The scroll position counts lines after wrapping, so this width must stay the one pagerKey
    // wraps with.
    Lines lines = pg.wrap ? wrapCells(pg.lines, iw) : pg.lines;
    Lines inner;
    for (int i = pg.top;
         i < static_cast<int>(lines.size()) && static_cast<int>(inner.size()) < n - 2; ++i)
      inner.push_back(fg(255) + fit(lines[static_cast<size_t>(i)], iw) + kReset);
    return frameBox(app, n, pg.title, pg.scope, std::nullopt, p.filter, inner);
  }
  auto rows = app.visibleRows(p);
  // Cells are cleaned once here so that widths measure what is drawn.
  for (auto& r : rows)
    for (auto& c : r.cells) c = clean(c);
  // The selection follows the row's id, not its place, so a refresh that reorders rows keeps the
  // same one marked. If the id is gone, the cursor stays at its index and takes the row now there.
  if (!p.sel.empty())
    for (size_t i = 0; i < rows.size(); ++i)
      if (rows[i].id == p.sel) {
        p.cursor = static_cast<int>(i);
        break;
      }
  int count = static_cast<int>(rows.size());
  // No rows is a case of its own because std::clamp needs its upper bound not below its lower one.
  p.cursor = count == 0 ? 0 : std::clamp(p.cursor, 0, count - 1);
  if (count > 0) p.sel = rows[static_cast<size_t>(p.cursor)].id;
  // Two borders and the table's head come off the height.
  int visible = std::max(1, n - 3);
  if (p.cursor < p.top) p.top = p.cursor;
  // Scrolls just far enough: with 14 visible rows and the cursor at 20, top becomes 7.
  if (p.cursor >= p.top + visible) p.top = p.cursor - visible + 1;
  // After rows have gone, this pulls the table up so that the remaining ones fill the box.
  p.top = std::clamp(p.top, 0, std::max(0, count - visible));
  auto head = p.v->header();
  std::vector<std::vector<std::string>> cells;
  cells.reserve(rows.size());
  for (auto& r : rows) cells.push_back(r.cells);
  // The 2 are the blanks tableLine puts at either end.
  auto wd = widths(head, cells, iw - 2);
  auto tableLine = [&](const std::vector<std::string>& cs) {
    std::string l = " ";
    for (size_t i = 0; i < wd.size(); ++i) {
      if (i) l += ' ';
      // A row with fewer cells than the head gets blanks in the missing columns.
      l += fit(i < cs.size() ? cs[i] : std::string(), wd[i]);
    }
    l += ' ';
    return fit(l, iw);
  };
  Lines inner;
  inner.push_back(std::string(kBold) + fg(255) + tableLine(head) + kReset);
  if (rows.empty()) inner.push_back(fg(245) + fit("  nothing to show", iw) + kReset);
  for (int i = p.top; i < count && i < p.top + visible; ++i) {
    const Row& r = rows[static_cast<size_t>(i)];
    // The cursor's colour replaces the row's own.
    std::string colour = i == p.cursor ? std::string(kCursorRow) : fg(r.color);
    inner.push_back(colour + tableLine(r.cells) + kReset);
  }
  return frameBox(app, n, p.v->title(), p.v->scope(), static_cast<size_t>(count), p.filter, inner);
}

std::string footer(const App& app) {
  std::string out;
  int used = 0;
  for (size_t i = 0; i < app.stack.size(); ++i) {
    const Page& p = app.stack[i];
    std::string name = base::ascii_lower(p.v ? p.v->title() : p.pg->title);
    // The last page of the stack is the one on screen and gets the stronger style.
    out += (i + 1 == app.stack.size() ? kTrailTop : kTrailOther) + (" <" + clean(name) + "> ") +
           kReset + " ";
    // The 5 are " <", "> " and the blank after the reset.
    used += textCells(name) + 5;
  }
  int room = std::max(0, app.w - used);
  // A message hides the share's error for as long as it is set.
  if (!app.flash.empty())
    out += fg(app.bad ? 203 : 48) + fit(app.flash, room) + kReset;
  else if (app.snap.err)
    out += fg(203) + fit("the share does not answer: " + app.snap.err->text(), room) + kReset;
  else
    out += fit("", room);
  return out;
}

std::string promptLine(const App& app) {
  const int w = app.w;
  switch (app.mode) {
    case modeCommand:
    case modeFilter:
      return std::string(kBold) + fg(214) + (app.mode == modeCommand ? " :" : " /") + kReset +
             fg(255) + fit(app.input + "█", w - 2) + kReset;
    case modeConfirm:
      return std::string(kBold) + fg(203) + fit(" " + app.label + " (y/N)", w) + kReset;
    case modePrompt: {
      std::string l = " " + app.label + ": ";
      // Measured after cleaning and capped at the width, so a long label takes the whole line and
      // leaves the input zero cells, not a negative number.
      int lw = std::min(textCells(clean(l)), w);
      return std::string(kBold) + fg(214) + fit(l, lw) + kReset + fg(255) +
             fit(app.input + "█", w - lw) + kReset;
    }
    default:
      return {};
  }
}

Lines helpText(const App& app) {
  Lines l = {
      "qv ui: the account's machines as a tree (machine > session > window) to start, this "
      "machine's",
      "sessions, windows, panes and agents, the agents' limits and the machine's resources.",
      "Everything refreshes every 2 seconds.",
      "",
      "VIEWS (:name, or the digit)",
  };
  for (const auto& [digit, name] : kViewKeys) l.push_back(fmt::format("  {:<4} :{}", digit, name));
  Lines rest = {
      "       :windows [session]   :panes [session]",
      "",
      "MOVING",
      "  j k ↑ ↓     up and down        g G     top and bottom",
      "  ctrl-b ctrl-f  a page          enter   into the row (sessions > windows > panes > output)",
      "  esc         back (or clear the filter)       q   back, quit at the top",
      "  /           filter the rows    ctrl-r  read everything again now",
      "",
      "COMMANDS",
      "  :<view>     switch to a view (tab completes)",
      "  :<qv command>  run it with this terminal, then come back: :doc ls, :worker list,",
      "              :upgrade, :login, :history — whatever qv does. :qv <command> works too (:qv "
      "ci; :ci is the view)",
      "  :q          quit (or ctrl-c)",
      "",
  };
  l.insert(l.end(), rest.begin(), rest.end());
  // The help describes the page on top of the stack, so this must run before the help's own pager
  // is pushed.
  const Page& under = app.stack.back();
  if (under.v) {
    std::string t = under.v->title();
    // The unsigned char matters: std::toupper is undefined for negative values.
    std::transform(t.begin(), t.end(), t.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    l.push_back(t + " KEYS");
    for (const auto& h : under.v->hints()) l.push_back(fmt::format("  {:<10} {}", h.key, h.desc));
    if (attaches(*under.v)) {
      l.push_back("");
      l.push_back("  After attach, " + localBack(app) +
                  " comes back to qv ui from a session on this machine,");
      l.push_back("  Ctrl-b d or ~. (at the start of a line) from another machine's.");
    }
  }
  return l;
}

Lines App::render() {
  Lines out = header(*this, w, headerRows());
  if (mode != modeNormal) out.push_back(promptLine(*this));
  // What is left after header and prompt, less one line for the footer, so that the lines add up
  // to h.
  Lines b = body(*this, h - static_cast<int>(out.size()) - 1);
  out.insert(out.end(), b.begin(), b.end());
  out.push_back(footer(*this));
  return out;
}

}  // namespace qv::ui
