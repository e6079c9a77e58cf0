// The agents' question forms read at the widths a phone and a desk give a
// window: drawn once wide and then wrapped by the terminal when the window
// narrows, drawn narrow and then widened, and drawn again by the agent at the
// narrow width; at the bottom of the screen and at its top (where a window
// narrowed under the form pushes its first rows into the history), each read
// as the watcher captures a pane.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/fs.h"
#include "base/runes.h"
#include "base/testing/sandbox.h"
#include "base/testing/tmux_screen.h"
#include "qv/watch/capture.h"
#include "qv/watch/prompts.h"

namespace qv::watch {
namespace widths {

namespace runes = base::runes;

// One row of a form: what leads its first line, and its text, which the
// agent wraps under a hanging indent as wide as the lead.
struct Row {
  std::string lead, text;
  bool rule = false;  // a rule across the form
};

struct Form {
  std::string name, agent;
  int width = 0;  // the widest the agent draws it
  bool boxed = false;
  std::vector<Row> rows;
  // What every reading gives.
  std::string kind, question, detail;
  std::vector<Option> options;
};

std::string repeat(std::string_view s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

std::string pad(std::string s, size_t width) {
  size_t n = runes::count(s);
  if (n < width) s += std::string(width - n, ' ');
  return s;
}

// The text broken at spaces into lines of at most `width` characters.
std::vector<std::string> wrap(const std::string& text, size_t width) {
  std::vector<std::string> lines;
  std::string line;
  size_t at = 0;
  while (at <= text.size()) {
    size_t sp = text.find(' ', at);
    std::string word = text.substr(at, sp == std::string::npos ? std::string::npos : sp - at);
    if (!line.empty() && runes::count(line) + 1 + runes::count(word) > width) {
      lines.push_back(line);
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
    if (sp == std::string::npos) break;
    at = sp + 1;
  }
  lines.push_back(line);
  return lines;
}

constexpr size_t kRows = 50;

// The form as its agent draws it in a terminal `columns` wide: at the bottom
// of the screen, or at its top after a clear with the cursor under it.
std::string render(const Form& f, int columns, bool top) {
  // A box and a rule are at most as wide as the form; text outside a box
  // runs to the terminal's edge.
  const size_t total = std::min(f.width, columns);
  const size_t inner = f.boxed ? total - 4 : total;
  const size_t text = f.boxed ? inner : static_cast<size_t>(columns);
  std::vector<std::string> lines;
  for (const auto& r : f.rows) {
    if (r.rule) {
      lines.push_back(r.lead + repeat("─", inner - runes::count(r.lead)));
      continue;
    }
    const std::string hang(runes::count(r.lead), ' ');
    bool first = true;
    for (const auto& l : wrap(r.text, text - hang.size())) {
      lines.push_back((first ? r.lead : hang) + l);
      first = false;
    }
  }
  // Drawn at the bottom of the screen, as the agents draw their questions:
  // rows that the terminal adds when it wraps push blank rows off the top.
  const size_t drawn = lines.size() + (f.boxed ? 2 : 0);
  std::string out(top || kRows <= drawn + 1 ? 0 : kRows - drawn - 1, '\n');
  if (f.boxed) out += "╭" + repeat("─", total - 2) + "╮\n";
  for (const auto& l : lines) out += f.boxed ? "│ " + pad(l, inner) + " │\n" : l + "\n";
  if (f.boxed) out += "╰" + repeat("─", total - 2) + "╯\n";
  return out;
}

std::vector<Form> forms() {
  const Option yes{"Yes", "", {"1"}, false};
  return {
      // The stand-in Claude's permission, the command beside a box's side.
      {"claude permission",
       "claude",
       120,
       false,
       {{"", ""},
        {"│ ", "Bash command"},
        {"│   ", "rm -rf build"},
        {"", ""},
        {"", "Do you want to proceed?"},
        {"❯ 1. ", "Yes"},
        {"  2. ", "No, and tell Claude what to do differently (esc)"}},
       "permission",
       "Do you want to proceed?",
       "Bash command\nrm -rf build",
       {yes, {"No, and tell Claude what to do differently", "", {"2"}, true}}},
      // Claude's boxed permission, 62 columns at most.
      {"claude boxed permission",
       "claude",
       62,
       true,
       {{"", "Bash command"},
        {"", ""},
        {"  ", "rm -rf build"},
        {"", ""},
        {"", "Do you want to proceed?"},
        {"❯ 1. ", "Yes"},
        {"  2. ", "Yes, and don't ask again for rm commands in /home/user/project"},
        {"  3. ", "No, and tell Claude what to do differently (esc)"}},
       "permission",
       "Do you want to proceed?",
       "Bash command\nrm -rf build",
       {yes,
        {"Yes, and don't ask again for rm commands in /home/user/project", "", {"2"}, false},
        {"No, and tell Claude what to do differently", "", {"3"}, true}}},
      // Claude's question list under a 41-column rule.
      {"claude question list",
       "claude",
       41,
       false,
       {{"", "", true},
        {" ", "☐ Database"},
        {"", ""},
        {" ", "Which database should we use?"},
        {"", ""},
        {" ❯ 1. ", "Postgres"},
        {"      ", "Mature relational database"},
        {"   2. ", "SQLite"},
        {"      ", "File-based"},
        {"   3. ", "Type something."},
        {" ", "", true},
        {"   4. ", "Chat about this"},
        {"", ""},
        {" ", "Enter to select · ↑/↓ to navigate · Esc to cancel"}},
       "question",
       "Which database should we use?",
       "",
       {{"Postgres", "Mature relational database", {"1"}, false},
        {"SQLite", "File-based", {"2"}, false},
        {"Type something.", "", {"3"}, true},
        {"Chat about this", "", {"4"}, false}}},
      // Codex's approval, whose hints name the keys.
      {"codex approval",
       "codex",
       120,
       false,
       {{"  ", "Would you like to run the following command?"},
        {"", ""},
        {"  ", "$ rm -rf build"},
        {"", ""},
        {"› 1. ", "Yes, proceed (y)"},
        {"  2. ", "Yes, and don't ask again for commands that start with `rm -rf build` (p)"},
        {"  3. ", "No, and tell Codex what to do differently (esc)"},
        {"", ""},
        {"  ", "Press enter to confirm or esc to cancel"}},
       "permission",
       "Would you like to run the following command?",
       "$ rm -rf build",
       {{"Yes, proceed", "", {"y"}, false},
        {"Yes, and don't ask again for commands that start with `rm -rf build`", "", {"p"}, false},
        {"No, and tell Codex what to do differently", "", {"Escape"}, true}}},
      // Gemini's (and Qwen's) boxed confirmation, 80 columns at most.
      {"gemini boxed confirmation",
       "gemini",
       80,
       true,
       {{"", ""},
        {"?  ", "Shell rm -rf build && npm test (remove the build folder, run the tests)"},
        {"", ""},
        {"", "rm -rf build && npm test"},
        {"", ""},
        {"", "Allow execution of: 'rm, npm'?"},
        {"", ""},
        {"● 1. ", "Yes, allow once"},
        {"  2. ", "Yes, allow always ..."},
        {"  3. ", "No, suggest changes (esc)"},
        {"", ""}},
       "permission",
       "Allow execution of: 'rm, npm'?",
       "?  Shell rm -rf build && npm test (remove the build folder, run the tests)\n"
       "rm -rf build && npm test",
       {{"Yes, allow once", "", {"1"}, false},
        {"Yes, allow always ...", "", {"2"}, false},
        {"No, suggest changes", "", {"3"}, true}}},
  };
}

TEST(PromptWidths, EveryFormReadsTheSameAtPhoneAndDeskWidths) {
  base::testing::TmuxScreen tmux;
  base::testing::TempDir dir;
  // How a form comes to be shown at a width: drawn at one, shown at another.
  struct Way {
    const char* name;
    bool drawnNarrow, shownNarrow;
  };
  const Way ways[] = {{"drawn at 120, narrowed", false, true},
                      {"drawn there, widened to 120", true, false},
                      {"drawn there", true, true}};
  const int rows = static_cast<int>(kRows);
  auto watcherCapture = [rows](const std::string& pane) { return CaptureCommand(pane, rows); };
  for (const auto& f : forms()) {
    std::optional<Parsed> wide;
    for (bool top : {false, true}) {
      for (int columns : {120, 60, 48, 40}) {
        for (const Way& way : ways) {
          SCOPED_TRACE(f.name + (top ? " at the top, " : " at the bottom, ") + way.name + " at " +
                       std::to_string(columns) + " columns");
          const int drawnAt = way.drawnNarrow ? columns : 120;
          const int shownAt = way.shownNarrow ? columns : 120;
          const std::string file = dir / "form.draw";
          ASSERT_TRUE(base::write_file(file, render(f, drawnAt, top), 0600));
          auto captured = tmux.drawResized(file, drawnAt, shownAt, rows, watcherCapture);
          ASSERT_TRUE(captured) << captured.error().text();
          const std::string screen = ScreenRows(*captured, rows);
          auto got = ParseScreen(screen, f.agent);
          ASSERT_TRUE(got) << screen;
          EXPECT_EQ(got->Kind, f.kind) << screen;
          EXPECT_EQ(got->Question, f.question) << screen;
          EXPECT_EQ(got->Options, f.options) << screen;
          // The agent's own wrapping may break the detail's lines elsewhere.
          if (drawnAt == 120) {
            EXPECT_EQ(got->Detail, f.detail) << screen;
          }
          if (!wide) wide = got;
          EXPECT_EQ(got->Fingerprint, wide->Fingerprint) << screen;
          EXPECT_TRUE(Same(&*got, &*wide)) << screen;
        }
      }
    }
  }
}

TEST(PromptWidths, ACaptureKeepsAsManyLinesAsTheWindowHasRows) {
  EXPECT_EQ(CaptureCommand("%3", 0),
            (std::vector<std::string>{"capture-pane", "-p", "-J", "-t", "%3"}));
  EXPECT_EQ(CaptureCommand("%3", 24),
            (std::vector<std::string>{"capture-pane", "-p", "-J", "-t", "%3", "-S", "-48"}));
  struct Case {
    std::string captured;
    int rows;
    std::string want;
  } cases[] = {
      {"a\nb\nc\n", 2, "b\nc\n"}, {"a\nb\nc\n", 3, "a\nb\nc\n"}, {"a\nb\nc\n", 5, "a\nb\nc\n"},
      {"a\nb\nc", 1, "c"},        {"a\n\n\n", 2, "\n\n"},        {"", 4, ""},
      {"a\nb\n", 0, "a\nb\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ScreenRows(c.captured, c.rows), c.want) << c.captured << " " << c.rows;
  }
}

}  // namespace widths
}  // namespace qv::watch
