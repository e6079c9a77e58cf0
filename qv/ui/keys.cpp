// Keys of every mode, the command line and the two background runs of `qv`.
#include <algorithm>
#include <set>

#include "base/runes.h"
#include "base/utf8_text.h"
#include "qv/ui/app.h"
#include "qv/ui/commands.h"
#include "qv/ui/draw.h"
#include "qv/ui/frame.h"
#include "qv/ui/views.h"

namespace qv::ui {

namespace {

// The command line's verbs, for completion.
constexpr const char* kVerbs[] = {
    "attach",  "awake",   "ci",      "doc",    "exit",     "goal",    "history",
    "hooks",   "login",   "logout",  "ls",     "machines", "orch",    "plugin",
    "project", "ptys",    "relay",   "rename", "restart",  "restore", "rollback",
    "route",   "service", "set",     "skills", "status",   "task",    "upgrade",
    "url",     "usage",   "version", "whoami", "worker",   "gate",
};

}  // namespace

// Splits at spaces; quotes of either kind group and are dropped, and there is no escape character.
// a "b c"'d' gives a and b cd. A quote left open takes the rest of the line.
std::vector<std::string> splitWords(std::string_view line) {
  std::vector<std::string> words;
  std::string cur;
  bool inWord = false;
  char quote = 0;
  for (char c : line) {
    if (quote) {
      if (c == quote)
        quote = 0;
      else
        cur += c;
      continue;
    }
    if (c == ' ') {
      if (inWord) words.push_back(std::move(cur));
      cur.clear();
      inWord = false;
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
      // Set at the quote itself, so that "" counts as an empty word.
      inWord = true;
      continue;
    }
    cur += c;
    inWord = true;
  }
  if (inWord) words.push_back(std::move(cur));
  return words;
}

// Completes the first word; once there is a space the text comes back unchanged.
std::string complete(const std::string& text) {
  if (text.find(' ') != std::string::npos) return text;
  // A set, so a name that is both a view and a verb counts once and can still be the single match.
  std::set<std::string> cands;
  auto consider = [&](const std::string& c) {
    if (c.starts_with(text)) cands.insert(c);
  };
  for (const auto& n : viewNames()) consider(n);
  for (const char* n : {"windows", "panes", "help", "quit"}) consider(n);
  for (const char* v : kVerbs) consider(v);
  if (cands.empty()) return text;
  // The blank ends the word, ready for its arguments.
  if (cands.size() == 1) return *cands.begin() + " ";
  // With several matches the text grows to their common beginning: among the verbs alone, "res"
  // becomes "rest" from restart and restore. It cannot get shorter than what was typed, since each
  // candidate starts with that.
  std::string common = *cands.begin();
  for (const auto& c : cands) {
    size_t i = 0;
    while (i < common.size() && i < c.size() && common[i] == c[i]) ++i;
    common.resize(i);
  }
  return common;
}

// Trims before looking for the line break, so trailing empty lines do not count as the last line.
// Blank output gives an empty string, which runQuiet replaces with its own message.
std::string lastLine(std::string_view output) {
  std::string s = base::runes::terminal_text(output, true);
  auto t = std::string(base::trim_space(s));
  auto nl = t.rfind('\n');
  if (nl != std::string::npos) t = t.substr(nl + 1);
  return std::string(base::trim_space(t));
}

// Blank lines at the end are dropped and inner ones kept: "a\n\nb\n" gives three lines. Empty
// output gives none.
std::vector<std::string> outputLines(std::string_view output) {
  std::string s = base::runes::terminal_text(output, true);
  while (!s.empty() && s.back() == '\n') s.pop_back();
  std::vector<std::string> lines;
  if (s.empty()) return lines;
  size_t from = 0;
  for (;;) {
    auto nl = s.find('\n', from);
    lines.push_back(s.substr(from, nl == std::string::npos ? std::string::npos : nl - from));
    if (nl == std::string::npos) break;
    from = nl + 1;
  }
  return lines;
}

void App::onKey(const std::string& k) {
  ++keysTaken;
  switch (mode) {
    case modeNormal:
      normalKey(k);
      return;
    case modeConfirm: {
      // The handler is taken out and the mode reset before it runs, so that it can open a question
      // or prompt of its own without having it undone here.
      auto f = std::move(submit);
      submit = nullptr;
      mode = modeNormal;
      // Any other key cancels, enter included.
      if (k == "y" || k == "Y") {
        if (f) f("");
      } else {
        say("cancelled", false);
      }
      return;
    }
    default:
      editKey(k);
  }
}

void App::showHelp() {
  auto p = std::make_shared<Pager>();
  p->title = "Help";
  p->scope = "keys";
  p->lines = helpText(*this);
  pushPager(std::move(p));
}

// The order decides who gets a key: those common to all pages, the view digits, the pager, list
// movement, and last the view itself. A view therefore does not see keys handled earlier.
void App::normalKey(const std::string& k) {
  Page& p = top();
  if (k == "?") return showHelp();
  if (k == "q") {
    if (stack.size() == 1)
      quit = true;
    else
      pop();
    return;
  }
  if (k == "/") {
    if (p.pg) return;
    mode = modeFilter;
    // Starts from the current filter, so that it can be edited further.
    input = p.filter;
    return;
  }
  if (k == ":") {
    mode = modeCommand;
    input.clear();
    label.clear();
    return;
  }
  if (k == "esc") {
    // The first esc clears a filter; the next one leaves the page.
    if (!p.filter.empty())
      p.filter.clear();
    else
      pop();
    return;
  }
  if (k == "ctrl-c") {
    quit = true;
    return;
  }
  if (k == "ctrl-r") {
    refreshNow();
    vault.loaded = false;
    if (p.pg && p.pg->reload) reloadPager(p.pg);
    return;
  }
  for (const auto& [digit, name] : kViewKeys)
    if (k == digit) return setRoot(viewByName(name));
  if (p.pg) return pagerKey(*p.pg, k);

  auto rows = visibleRows(p);
  const int last = static_cast<int>(rows.size()) - 1;
  auto moveTo = [&](int c) {
    // With no rows last is -1, which std::clamp would not allow; this order of min and max gives
    // 0.
    p.cursor = std::max(0, std::min(c, last));
    // The selection must move with the cursor, because body puts the cursor back on the selected
    // id at the next draw.
    if (last >= 0) p.sel = rows[static_cast<size_t>(p.cursor)].id;
  };
  // The cursor dates from an earlier draw and may lie past the end of the rows as they are now.
  const Row* row =
      rows.empty() ? nullptr : &rows[static_cast<size_t>(std::clamp(p.cursor, 0, last))];
  if (k == "j" || k == "down") return moveTo(p.cursor + 1);
  if (k == "k" || k == "up") return moveTo(p.cursor - 1);
  // A view may claim g for itself; home still goes to the top.
  if ((k == "g" && !p.v->takesG()) || k == "home") return moveTo(0);
  if (k == "G" || k == "end") return moveTo(last);
  if (k == "pgdn" || k == "ctrl-f") return moveTo(p.cursor + bodyRows());
  if (k == "pgup" || k == "ctrl-b") return moveTo(p.cursor - bodyRows());
  if ((k == "o" || k == "R") && p.v->targetsPanes() && row) {
    auto view = p.v;  // the page may change under the handlers
    auto t = view->paneTarget(*this, *row);
    if (k == "o")
      adoptKey(t);
    else
      releaseKey(t);
    return;
  }
  // The handler may push or replace pages, which can leave p dangling, so it is not used after
  // this.
  auto view = p.v;
  std::optional<Row> copy;
  if (row) copy = *row;
  if (!view->key(*this, k, copy ? &*copy : nullptr) && k == "enter" && !copy)
    say("nothing here", false);
}

void App::pagerKey(Pager& pg, const std::string& k) {
  const int page = bodyRows();
  if (k == "k" || k == "up")
    pg.top -= 1;
  else if (k == "j" || k == "down" || k == "enter")
    pg.top += 1;
  else if (k == "g" || k == "home")
    pg.top = 0;
  else if (k == " " || k == "pgdn" || k == "ctrl-f")
    pg.top += page;
  else if (k == "b" || k == "pgup" || k == "ctrl-b")
    pg.top -= page;
  // Counted after wrapping, as body draws it; otherwise G would stop short in wrapped text.
  int total = static_cast<int>(pg.wrap ? wrapCells(pg.lines, w - 2).size() : pg.lines.size());
  // The furthest scroll position: 100 lines and a page of 14 give 86.
  int end = std::max(0, total - page);
  if (k == "G" || k == "end") pg.top = end;
  if (k == "r" && pg.reload) {
    // Reloading takes the shared pointer, so the page that owns this pager is looked up.
    for (auto& pgPage : stack)
      if (pgPage.pg.get() == &pg) reloadPager(pgPage.pg);
  }
  // The moves above may overshoot either end and are brought back here.
  pg.top = std::clamp(pg.top, 0, end);
  // Reaching the end turns following on and scrolling up turns it off. Text shorter than a page
  // counts as at its end.
  pg.follow = pg.top == end;
}

void App::editKey(const std::string& k) {
  if (k == "esc" || k == "ctrl-c") {
    // The filter has been applied while typing, so giving up has to clear it.
    if (mode == modeFilter) top().filter.clear();
    mode = modeNormal;
    return;
  }
  if (k == "enter") {
    // The mode is normal again before the command or handler runs, so either may set another. In
    // filter mode enter just closes the prompt and the filter stays.
    Mode was = mode;
    mode = modeNormal;
    if (was == modeCommand) {
      runCommand(input);
    } else if (was == modePrompt) {
      auto f = std::move(submit);
      submit = nullptr;
      if (f) f(input);
    }
    return;
  }
  if (k == "tab") {
    if (mode == modeCommand) input = complete(input);
  } else if (k == "backspace") {
    // Removes a whole character, not a byte: "aé" is 3 bytes and becomes 1.
    if (!input.empty()) input.resize(base::utf8_prefix(input, base::utf8_count(input) - 1));
  } else if (k == "ctrl-u") {
    input.clear();
  } else if (k == "ctrl-w") {
    while (!input.empty() && input.back() == ' ') input.pop_back();
    // Cuts back to the last space and keeps it: "doc ls" becomes "doc ".
    auto sp = input.rfind(' ');
    input = sp == std::string::npos ? std::string() : input.substr(0, sp + 1);
  } else if (base::utf8_count(k) == 1) {
    // Named keys such as "pgup" have more than one character and are not typed in.
    input += k;
  }
  if (mode == modeFilter) {
    top().filter = input;
    top().cursor = 0;
    // Without this, body would put the cursor back on the row selected before the filter changed.
    top().sel.clear();
  }
}

void App::runCommand(const std::string& line) {
  auto words = splitWords(base::trim_space(line));
  if (words.empty()) return;
  if (words[0] == "qv") {
    words.erase(words.begin());
    if (words.empty()) return;
  }
  const std::string& first = words[0];
  if (first == "q" || first == "quit" || first == "q!") {
    quit = true;
    return;
  }
  if (first == "help" || first == "?") return showHelp();
  // View names are tried before the remaining commands, so a view wins over a verb of the same
  // name.
  if (auto v = viewByName(first)) return setRoot(v);
  if (first == "windows" || first == "panes") {
    std::string session = words.size() > 1 ? words[1] : shared;
    // The sessions view goes underneath, so that esc leads back to it.
    setRoot(viewByName("sessions"));
    if (first == "windows")
      push(makeWindowsView(session));
    else
      push(makePanesView(session, "", ""));
    return;
  }
  // The dashboard does not start itself again inside itself.
  if (first == "ui") return;
  // An attach typed here goes as the attach key's does (inside tmux, in the
  // popup, where `qv attach` of itself refuses to nest a client).
  if (first == "attach" && words.size() > 1 && !words[1].starts_with("-"))
    return attach(words[1], std::vector<std::string>(words.begin() + 2, words.end()));
  // Words are passed on unchecked; the verb list serves completion alone, so a command missing
  // there still runs.
  handOverWith(first != "attach", "", words);
}

void App::runQuiet(std::string success, std::vector<std::string> words) {
  std::string joined;
  for (const auto& w : words) joined += (joined.empty() ? "" : " ") + w;
  say("qv " + joined + " …", false);
  // Copied for the background run, which does not touch the App's state; that is left to the
  // function given to later.
  auto run = runQv;
  background([this, run, success = std::move(success), words = std::move(words)] {
    QvRun r = run(words);
    later([r, success](App& a) {
      // The command's last line says more than a fixed text, so it is preferred for success and
      // failure alike. A refresh follows success only.
      std::string line = lastLine(r.out);
      if (!r.failure.empty()) {
        a.say(line.empty() ? r.failure : line, true);
        return;
      }
      a.say(line.empty() ? success : line, false);
      a.refreshNow();
    });
  });
}

void App::output(std::string scope, std::vector<std::string> words) {
  std::string joined;
  for (const auto& w : words) joined += (joined.empty() ? "" : " ") + w;
  auto p = std::make_shared<Pager>();
  p->title = "Output";
  p->scope = std::move(scope);
  p->lines = {"running qv " + joined + " …"};
  auto run = runQv;
  // Holds its own copies of the runner and the words, so the command can be run again for as long
  // as the pager exists.
  p->reload = [run, words]() -> base::Result<Lines> {
    QvRun r = run(words);
    Lines l = outputLines(r.out);
    // A failure is added below the output instead of being returned as an error, so that what the
    // command printed stays readable.
    if (!r.failure.empty()) {
      l.emplace_back();
      l.push_back("(" + r.failure + ")");
    }
    return l;
  };
  // Shown first with its "running" line, which the reload then replaces.
  pushPager(p);
  reloadPager(p);
}

}  // namespace qv::ui
