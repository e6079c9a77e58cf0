/*
 * Checks the model of the changes view without a window or a network. Small builders make notes,
 * files and loaded states, and the tests feed them to the note, fetch and row functions and
 * compare whole values. Some tests reuse one model or file through several steps, so the order of
 * those steps is part of what they check.
 */
#include "desktop/changes/changes_model.h"

#include <gtest/gtest.h>

namespace desktop::changes {
namespace {

using records::DiffFile;
using records::DiffLine;
using records::GitDiff;
using records::GitStatus;

// The arguments run path, old, new, text, while LineNote's fields run path, text, old, new; the
// body puts them in the struct's order.
LineNote note(std::string path, std::optional<uint32_t> old, std::optional<uint32_t> nw,
              std::string text, bool staged = false) {
  return LineNote{std::move(path), std::move(text), old, nw, staged};
}

// Covers the four ways the two numbers can be present. With old 3 and new 7 the answer is 7; old 3
// alone needs the "(old)" mark; with neither, the path stands alone.
TEST(ChangesNotes, Locations) {
  struct Case {
    LineNote n;
    std::string want;
  } cases[] = {
      {note("a.cpp", 3, 7, "x"), "a.cpp:7"},
      {note("a.cpp", std::nullopt, 7, "x"), "a.cpp:7"},
      {note("a.cpp", 3, std::nullopt, "x"), "a.cpp:3 (old)"},
      {note("a.cpp", std::nullopt, std::nullopt, "x"), "a.cpp"},
  };
  for (const auto& c : cases) EXPECT_EQ(note_location(c.n), c.want) << c.want;
}

TEST(ChangesNotes, KeysCompareEveryPartAndPresence) {
  NoteKey k{"a", false, 3, std::nullopt};
  EXPECT_EQ(k, (NoteKey{"a", false, 3, std::nullopt}));
  EXPECT_NE(k, (NoteKey{"a", true, 3, std::nullopt}));
  EXPECT_NE(k, (NoteKey{"a", false, std::nullopt, 3}));
  EXPECT_NE(k, (NoteKey{"a", false, 3, 3}));
  EXPECT_NE(k, (NoteKey{"A", false, 3, std::nullopt}));
  DiffLine del{"del", 3, std::nullopt, "gone"};
  // The line's kind and text are not part of the key, so only path, section and numbers have to
  // agree.
  EXPECT_EQ(line_key("a", false, del), k);
}

TEST(ChangesNotes, TextSortsByPathThenLineAndSkipsBlank) {
  std::vector<LineNote> notes = {
      note("b.cpp", std::nullopt, 9, "  later  "),
      note("a.cpp", 12, std::nullopt, "old line"),
      note("a.cpp", std::nullopt, 4, "four"),
      note("b.cpp", std::nullopt, std::nullopt, "whole file"),
      note("a.cpp", std::nullopt, 4, "four again, staged", true),
      note("c.cpp", std::nullopt, 1, " \t "),
  };
  EXPECT_EQ(notes_text(notes),
            "a.cpp:4 \u2014 four\n"
            "a.cpp:4 \u2014 four again, staged\n"
            "a.cpp:12 (old) \u2014 old line\n"
            "b.cpp \u2014 whole file\n"
            "b.cpp:9 \u2014 later");
  // Six notes go in, and only the c.cpp one, made of spaces and a tab, is dropped.
  EXPECT_EQ(non_blank_notes(notes).size(), 5u);
  EXPECT_EQ(notes_text({note("x", 1, 1, "  ")}), "");
  EXPECT_EQ(notes_text({}), "");
}

// The two keys differ only in the new line number. After both are kept the list is a, b; editing a
// removes it and appends it, giving b, a; keeping blank text under b then leaves a alone.
TEST(ChangesNotes, KeepReplacesMovesAndRemoves) {
  std::vector<LineNote> notes;
  NoteKey a{"a", false, std::nullopt, 1}, b{"a", false, std::nullopt, 2};
  keep_note_text(notes, a, "  first ");
  keep_note_text(notes, b, "second");
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0].text, "first");
  keep_note_text(notes, a, "edited");  // an edited note goes to the end
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[1].text, "edited");
  EXPECT_EQ(notes[0].text, "second");
  keep_note_text(notes, b, "   ");  // an empty keep removes the line's note
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(key_of(notes[0]), a);
  EXPECT_EQ(notes_on(notes, "a", false), 1u);
  EXPECT_EQ(notes_on(notes, "a", true), 0u);
}

// Window 2 has an inactive pane first, so "%4" is passed over for "%5". Window 7 has no pane, so
// the first active one of any window, "%1", is taken. An inactive pane is not picked even when it
// is the only one.
TEST(ChangesFetch, PaneIsTheWindowsActiveElseAnyActive) {
  auto pane = [](int64_t window, std::string id, bool active) {
    records::PaneInfo p;
    p.window = window;
    p.id = std::move(id);
    p.active = active;
    return p;
  };
  std::vector<records::PaneInfo> panes = {pane(0, "%1", true), pane(2, "%4", false),
                                          pane(2, "%5", true)};
  EXPECT_EQ(pick_pane(panes, 2), "%5");
  EXPECT_EQ(pick_pane(panes, 7), "%1");
  EXPECT_EQ(pick_pane({pane(2, "%4", false)}, 2), std::nullopt);
  EXPECT_EQ(pick_pane({}, 0), std::nullopt);
}

// The file has no hunks, so a test that needs diff rows must add them.
DiffFile file(std::string path, std::string status = "modified") {
  DiffFile f;
  f.path = std::move(path);
  f.status = std::move(status);
  return f;
}

// Unstaged files come first and staged ones second, so loaded({file("u")}, {file("s")}) has "s" in
// the staged list.
Loaded loaded(std::vector<DiffFile> unstaged, std::vector<DiffFile> staged) {
  Loaded l;
  l.unstaged.files = std::move(unstaged);
  l.staged.files = std::move(staged);
  return l;
}

// One model goes through all the steps, so each check also depends on what the earlier fetches
// left behind.
TEST(ChangesFetch, ApplyKeepsPaneNotesAndChoosesTheSelection) {
  ChangesModel m;
  m.notes.push_back(note("a", std::nullopt, 1, "kept"));
  // The first answer: staged files first.
  apply_changes_fetch(m, FetchFound{"%3", loaded({file("u")}, {file("s")})});
  EXPECT_EQ(m.pane, "%3");
  EXPECT_EQ(m.selection, (Selection{true, "s"}));
  // A selection that still names a file stays.
  m.selection = Selection{false, "u"};
  apply_changes_fetch(m, FetchFound{"%3", loaded({file("u")}, {file("s")})});
  // Without the kept choice, the staged "s" would have been selected again.
  EXPECT_EQ(m.selection, (Selection{false, "u"}));
  // The file went: nothing staged, so the first unstaged one.
  apply_changes_fetch(m, FetchFound{"%3", loaded({file("v")}, {})});
  EXPECT_EQ(m.selection, (Selection{false, "v"}));
  apply_changes_fetch(m, FetchFound{"%3", loaded({}, {})});
  // Both lists are empty, so there is a loaded state but no file to select.
  EXPECT_EQ(m.selection.path, std::nullopt);
  // A failure keeps the pane and notes, and clears the path.
  m.selection = Selection{false, "v"};
  // The path is set by hand just before, so the check below shows that the failure cleared it and
  // not the empty fetch earlier.
  apply_changes_fetch(m, base::fail("no such pane (404)"));
  EXPECT_EQ(m.pane, "%3");
  EXPECT_EQ(std::get<Failed>(m.state).text, "no such pane (404)");
  EXPECT_EQ(m.selection.path, std::nullopt);
  // Unsupported keeps the pane; not a checkout takes the answer's.
  apply_changes_fetch(m, FetchFound{"", Unsupported{}});
  // The answer carried an empty pane, which must not overwrite the "%3" already known.
  EXPECT_EQ(m.pane, "%3");
  EXPECT_TRUE(std::holds_alternative<Unsupported>(m.state));
  apply_changes_fetch(m, FetchFound{"%9", NotACheckout{"/tmp/x"}});
  EXPECT_EQ(m.pane, "%9");
  EXPECT_EQ(std::get<NotACheckout>(m.state).folder, "/tmp/x");
  // The note from the start has outlasted every fetch, including the failed one.
  EXPECT_EQ(m.notes.size(), 1u);
}

// The same path is in both sections, so the fetch selects the staged "a" and the second check
// finds the unstaged one. "b" is in neither list and gives nullptr.
TEST(ChangesFetch, SelectedFileIsLookedUpInItsSection) {
  ChangesModel m;
  apply_changes_fetch(m, FetchFound{"%1", loaded({file("a")}, {file("a")})});
  ASSERT_NE(selected_file(m), nullptr);
  m.selection = Selection{false, "a"};
  EXPECT_NE(selected_file(m), nullptr);
  m.selection = Selection{false, "b"};
  EXPECT_EQ(selected_file(m), nullptr);
}

// The cases cover no counts, both counts, and one count alone on either side. The ten-character
// head is cut to "0123456", the five-character one stays whole, and an empty branch reads as
// detached even with the flag off.
TEST(ChangesRows, BranchLine) {
  auto st = [](std::string branch, bool detached, std::string head, uint32_t ahead,
               uint32_t behind) {
    GitStatus s;
    s.branch = std::move(branch);
    s.detached = detached;
    s.head = std::move(head);
    s.ahead = ahead;
    s.behind = behind;
    return s;
  };
  struct Case {
    GitStatus s;
    std::string want;
  } cases[] = {
      {st("main", false, "abc", 0, 0), "main"},
      {st("main", false, "", 2, 1), "main \u00b7 \u21912 \u21931"},
      {st("main", false, "", 0, 3), "main \u00b7 \u21933"},
      {st("main", true, "0123456789", 0, 0), "detached at 0123456"},
      {st("", false, "01234", 1, 0), "detached at 01234 \u00b7 \u21911"},
  };
  for (const auto& c : cases) EXPECT_EQ(branch_line(c.s), c.want);
}

TEST(ChangesRows, StatusLettersAndConflicts) {
  GitStatus status;
  // Only "c" is in conflict, so the "x" cases show the letter of the status itself, and the last
  // case shows "!" winning over "added".
  status.files.push_back(records::StatusFile{.path = "c", .conflict = true});
  struct Case {
    std::string path, status;
    StatusLetter want;
  } cases[] = {
      {"x", "added", {"A", LetterTone::Added}},
      {"x", "untracked", {"U", LetterTone::Added}},
      {"x", "deleted", {"D", LetterTone::Deleted}},
      {"x", "renamed", {"R", LetterTone::Changed}},
      {"x", "modified", {"M", LetterTone::Changed}},
      {"x", "typechange", {"M", LetterTone::Changed}},
      {"c", "added", {"!", LetterTone::Deleted}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(status_letter(file(c.path, c.status), status), c.want) << c.status;
}

// One file is changed step by step. Without hunks it has no lines to show, and with one hunk it
// has no reason to hide. The hunk then stays, so the later texts come from `hidden` and `binary`
// alone.
TEST(ChangesRows, PathsAndHiddenBodies) {
  EXPECT_EQ(split_path("src/a/b.cpp"), (std::pair<std::string, std::string>{"b.cpp", "src/a"}));
  EXPECT_EQ(split_path("b.cpp"), (std::pair<std::string, std::string>{"b.cpp", ""}));
  DiffFile f = file("a");
  EXPECT_EQ(hidden_body_text(f), "No lines to show");
  f.hunks.push_back({"@@ -1 +1 @@", {{"add", std::nullopt, 1, "x"}}});
  EXPECT_EQ(hidden_body_text(f), std::nullopt);
  f.hidden = "secret";  // even with hunks sent
  EXPECT_EQ(hidden_body_text(f), "Not shown: may hold secrets");
  f.hidden = "large";
  EXPECT_EQ(hidden_body_text(f), "Too large");
  // An empty reason lets the check reach the binary flag.
  f.hidden = "";
  f.binary = true;
  EXPECT_EQ(hidden_body_text(f), "Binary file");
}

// The notes are chosen so that only one belongs to the unstaged section of "a": the others differ
// in section or in path. The editor's key has no old number and new 2, which matches the added
// line at index 2 of the first hunk.
TEST(ChangesRows, EditorAndNotesSitUnderTheirLines) {
  DiffFile f = file("a");
  f.hunks.push_back({"@@ -1,2 +1,2 @@",
                     {{"context", 1, 1, "same"},
                      {"del", 2, std::nullopt, "old"},
                      {"add", std::nullopt, 2, "new"}}});
  f.hunks.push_back({"@@ -9 +9 @@", {{"context", 9, 9, ""}}});
  using K = DiffRow::Kind;
  std::vector<LineNote> notes = {note("a", 2, std::nullopt, "on the old line"),
                                 note("a", 9, 9, "staged one", true),
                                 note("b", 1, 1, "other file")};
  NoteKey editing{"a", false, std::nullopt, 2};
  EXPECT_EQ(diff_rows(f, false, notes, editing), (std::vector<DiffRow>{{K::Hunk, 0, 0},
                                                                       {K::Line, 0, 0},
                                                                       {K::Line, 0, 1},
                                                                       {K::Note, 0, 1},
                                                                       {K::Line, 0, 2},
                                                                       {K::Editor, 0, 2},
                                                                       {K::Hunk, 1, 0},
                                                                       {K::Line, 1, 0}}));
  // The editor on a noted line stands in its place; a note of the staged
  // section shows there only.
  EXPECT_EQ(diff_rows(f, true, notes, NoteKey{"a", true, 9, 9}),
            (std::vector<DiffRow>{{K::Hunk, 0, 0},
                                  {K::Line, 0, 0},
                                  {K::Line, 0, 1},
                                  {K::Line, 0, 2},
                                  {K::Hunk, 1, 0},
                                  {K::Line, 1, 0},
                                  {K::Editor, 1, 0}}));
  // The hunks are still there, so the empty result comes from the hidden reason.
  f.hidden = "secret";
  EXPECT_TRUE(diff_rows(f, false, notes, std::nullopt).empty());
}

}  // namespace
}  // namespace desktop::changes
