// The documents model's rules as tables: the tree's order, folder paths,
// renames and moves, ages, the shortened title, splits, the "Write it"
// place, tag matching, save states and the kept-copy texts.
#include "desktop/docs/docs_model.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/testing/testing.h"
#include "desktop/records/replies.h"

namespace desktop::docs {
namespace {

// The shared starting point of the tables below: fields left out keep `DocMeta`'s defaults, so a
// case sets further ones (path, session, fileName) itself after the call.
DocMeta meta(std::string id, std::string title, std::string folder, int64_t created = 0) {
  DocMeta m;
  m.id = std::move(id);
  m.title = std::move(title);
  m.folder = std::move(folder);
  m.createdAt = created;
  return m;
}

// "name[items](kids)" of a tree, depth first, for one-line comparisons.
std::string shape(const FolderNode& n, const std::vector<DocMeta>& docs) {
  // The root's own name is empty, so a whole tree reads as its top-level documents and then its
  // folders: "[top](f[in])" is document `top` at the top and `in` inside folder `f`. Documents
  // come first in this notation whatever order the view draws them in.
  std::string out = n.name;
  if (!n.items.empty()) {
    out += "[";
    // A node's items are indexes into the list the tree was built from, so `shape` has to be given
    // that same vector.
    for (size_t i = 0; i < n.items.size(); ++i) out += (i ? "," : "") + docs[n.items[i]].id;
    out += "]";
  }
  if (!n.children.empty()) {
    out += "(";
    for (size_t i = 0; i < n.children.size(); ++i)
      out += (i ? " " : "") + shape(n.children[i], docs);
    out += ")";
  }
  return out;
}

TEST(DocTree, Order) {
  struct Case {
    const char* name;
    std::vector<DocMeta> docs;
    std::optional<std::vector<std::string>> folders;
    std::string want;
  };
  std::vector<Case> cases = {
      {"empty parts are skipped", {meta("1", "x", "a//b/")}, std::nullopt, "(a(b[1]))"},
      {"case makes two folders, first met first",
       {meta("1", "x", "notes")},
       std::vector<std::string>{"Notes"},
       "(Notes notes[1])"},
      {"lower-cased byte order",
       {},
       std::vector<std::string>{"b", "\u00c4", "A", "a2"},
       "(A a2 b \u00c4)"},
      {"equal titles: the newer first",
       {meta("old", "Plan", "", 10), meta("new", "plan", "", 20), meta("z", "a", "")},
       std::nullopt,
       "[z,new,old]"},
      {"a kept folder without documents has its row",
       {},
       std::vector<std::string>{"empty", ""},
       "(empty)"},
      {"folders before documents at every level",
       {meta("top", "a", ""), meta("in", "b", "f")},
       std::nullopt,
       "[top](f[in])"},
  };
  // Every case runs the whole way from metadata to printed tree, so a change in path splitting,
  // sorting or grouping shows up as one differing string.
  for (const Case& c : cases) {
    FolderNode root = build_doc_tree(c.docs, c.folders);
    EXPECT_EQ(shape(root, c.docs), c.want) << c.name;
  }
}

TEST(DocFolders, NormalizeRenameAndMove) {
  struct Norm {
    std::string typed;
    std::optional<std::string> want;
  };
  // Both sides of the limit for one part of a path: 64 bytes pass and 65 are refused. The rows
  // below do the same for the depth (8 parts pass, 9 do not) and for the whole path (4 × 63 + 3
  // slashes = 255 passes, one byte more does not).
  std::string long64(64, 'x'), long65(65, 'x');
  std::vector<Norm> norms = {
      {" a \\ b ", "a/b"},
      {".", std::nullopt},
      {"a/../b", std::nullopt},
      {long64, long64},
      {long65, std::nullopt},
      {"a\tb", std::nullopt},
      {"1/2/3/4/5/6/7/8", "1/2/3/4/5/6/7/8"},
      {"1/2/3/4/5/6/7/8/9", std::nullopt},
      {std::string(63, 'a') + "/" + std::string(63, 'b') + "/" + std::string(63, 'c') + "/" +
           std::string(63, 'd'),
       std::string(63, 'a') + "/" + std::string(63, 'b') + "/" + std::string(63, 'c') + "/" +
           std::string(63, 'd')},  // 255 bytes
      {std::string(64, 'a') + "/" + std::string(63, 'b') + "/" + std::string(63, 'c') + "/" +
           std::string(63, 'd'),
       std::nullopt},  // 256
      {"", ""},
  };
  // An empty input is a valid result, the top level, and differs from none, which means refused.
  // Callers have to keep the two apart.
  for (const Norm& n : norms) EXPECT_EQ(vault::normalize_folder_path(n.typed), n.want) << n.typed;

  struct Rename {
    std::string from, typed;
    std::optional<std::string> want;
  };
  // The typed name replaces the last part and stays under the same parent, so "a/b" with "x/y"
  // gives "a/x/y" and may go deeper. A blank name is refused here, although normalizing an empty
  // path on its own succeeds.
  std::vector<Rename> renames = {
      {"a/b", "c", "a/c"},        {"a/b", "x/y", "a/x/y"},
      {"a/b", "b", std::nullopt},  // unchanged
      {"top", "a/sub", "a/sub"},  {"a/b", "..", std::nullopt},
      {"a/b", " ", std::nullopt},
  };
  for (const Rename& r : renames)
    EXPECT_EQ(folder_rename_target(r.from, r.typed), r.want) << r.from << " -> " << r.typed;

  struct Move {
    std::string from, into;
    std::optional<std::string> want;
  };
  // The check for a folder going inside itself has to compare whole path parts. "a" into "ab" is a
  // plain move to "ab/a", while "a" into "a/b" is refused; a bare prefix comparison would refuse
  // both.
  std::vector<Move> moves = {
      {"a/b", "", "b"},           {"b", "", std::nullopt},  // already at the top
      {"a/b", "a", std::nullopt},                           // already in a
      {"a", "a", std::nullopt},                             // onto itself
      {"a", "a/b", std::nullopt},                           // inside itself
      {"a", "ab", "ab/a"},                                  // a sibling that shares the prefix
      {"x/y", "z", "z/y"},
  };
  for (const Move& m : moves)
    EXPECT_EQ(folder_move_target(m.from, m.into), m.want) << m.from << " into " << m.into;
}

TEST(DocTexts, TimeAgo) {
  const int64_t now = 1'700'000'000'000;
  struct Case {
    int64_t age;
    std::string want;
  };
  // Each pair sits one millisecond on either side of a change of unit, and the division rounds
  // down: 3'599'999 ms is still 59 minutes. A time ahead of `now`, as from a clock that runs
  // differently, reads "just now" rather than a negative age.
  std::vector<Case> cases = {
      {59'999, "just now"},  {60'000, "1m ago"},      {3'599'999, "59m ago"},
      {3'600'000, "1h ago"}, {86'399'999, "23h ago"}, {86'400'000, "1d ago"},
      {-5'000, "just now"},  {0, "just now"},
  };
  for (const Case& c : cases) EXPECT_EQ(time_ago(now - c.age, now), c.want) << c.age;

  DocMeta d = meta("1", "Plan", "w");
  d.path = "w/Plan";
  d.session = "main";
  d.agent = "claude";
  // The two times differ on purpose of the check: an age taken from `createdAt` would read "2m
  // ago", so the expected "1m ago" proves that `updatedAt` is the one used.
  d.createdAt = now - 120'000;
  d.updatedAt = now - 60'000;
  EXPECT_EQ(doc_row_tooltip(d, now), "w/Plan \u00b7 main \u00b7 claude \u00b7 1m ago");
  // An empty field leaves no separator behind, and without a path the title takes its place.
  d.path.clear();
  d.session.clear();
  EXPECT_EQ(doc_row_tooltip(d, now), "Plan \u00b7 claude \u00b7 1m ago");
}

TEST(DocTexts, TitleShortening) {
  auto [folder, name] = split_local_path("~/notes/a/b/c.md");
  EXPECT_EQ(folder, "~/notes/a/b");
  EXPECT_EQ(name, "c.md");
  // Ten pixels a byte ("…" is three bytes).
  auto width = [](std::string_view t) { return 10.0f * static_cast<float>(t.size()); };
  struct Case {
    float room;
    std::string want;
  };
  std::vector<Case> cases = {
      {140, "\u2026/notes/a/b"}, {100, "\u2026/a/b"}, {69, "\u2026/b"},
      {60, "\u2026/b"},          {49, "\u2026"},      {0, "\u2026"},
  };
  for (const Case& c : cases) EXPECT_EQ(shorten_folder(folder, c.room, width), c.want) << c.room;
  // Only "/" splits a path, so a path with backslashes comes back whole as the name, with an empty
  // folder.
  auto bare = split_local_path("C:\\notes\\plan.md");
  EXPECT_EQ(bare.first, "");
  EXPECT_EQ(bare.second, "C:\\notes\\plan.md");
  EXPECT_EQ(file_stem("plan.md"), "plan");
  EXPECT_EQ(file_stem("a.b.md"), "a.b");
  EXPECT_EQ(file_stem(".hidden"), ".hidden");
  EXPECT_EQ(file_stem(".."), "..");
  EXPECT_EQ(file_stem(""), "");
}

TEST(DocPanes, SplitIdsAndRatio) {
  PaneNode root = PaneNode::leaf_of(1);
  // Pane ids and split ids are passed in by the caller. After both calls the root is split 3 over
  // pane 1 and split 5, and split 5 holds panes 2 and 4, which is why the ratio checks below read
  // `root.kids[1]`.
  ASSERT_TRUE(root.split_leaf(1, SplitDirection::Right, 2, 3));
  ASSERT_TRUE(root.split_leaf(2, SplitDirection::Down, 4, 5));
  EXPECT_EQ(root.pane_ids(), (std::vector<uint64_t>{1, 2, 4}));
  EXPECT_EQ(root.split_direction_of(3), SplitDirection::Right);
  EXPECT_EQ(root.split_direction_of(5), SplitDirection::Down);
  EXPECT_EQ(root.split_direction_of(7), std::nullopt);
  // No leaf holds pane 9, so the call reports false, and split 7 is not made.
  EXPECT_FALSE(root.split_leaf(9, SplitDirection::Right, 6, 7));

  struct Ratio {
    float asked, want;
  };
  for (Ratio r : std::vector<Ratio>{{0.5f, 0.5f},
                                    {0.01f, 0.15f},
                                    {0.99f, 0.85f},
                                    {-3, 0.15f},
                                    {0.15f, 0.15f},
                                    {0.85f, 0.85f}}) {
    ASSERT_TRUE(root.set_split_ratio(5, r.asked));
    EXPECT_FLOAT_EQ(root.kids[1].ratio, r.want) << r.asked;
  }
  EXPECT_FALSE(root.set_split_ratio(42, 0.3f));

  // Closing the first of a split leaves the second in its place.
  ASSERT_TRUE(root.remove_leaf(1));
  // With pane 1 gone, split 5 itself moves up into the root and keeps its id, so a ratio or a
  // divider known by that id still finds it.
  EXPECT_EQ(root.pane_ids(), (std::vector<uint64_t>{2, 4}));
  EXPECT_EQ(root.split, 5u);
  ASSERT_TRUE(root.remove_leaf(4));
  EXPECT_TRUE(root.leaf);
  EXPECT_EQ(root.pane, 2u);
  EXPECT_FALSE(root.remove_leaf(2)) << "the last pane stays";
}

TEST(DocLinks, WriteItTargetAndTags) {
  struct Where {
    std::string target, from;
    WriteItTarget want;
  };
  // The target is cut at its last "/": "a/b/c" gives folder "a/b" and title "c", and the linking
  // document's folder counts for nothing then. It is used only for a target without a folder part.
  std::vector<Where> cases = {
      {"notes/ideas", "work", {"notes", "ideas"}},
      {"ideas", "work/w1", {"work/w1", "ideas"}},
      {"ideas", "", {"", "ideas"}},
      {"a/b/c", "x", {"a/b", "c"}},
  };
  for (const Where& w : cases) EXPECT_EQ(write_it_target(w.target, w.from), w.want) << w.target;

  struct Tag {
    std::string query, tag;
    bool want;
  };
  std::vector<Tag> tags = {
      {"proj", "proj", true},        {"proj", "PROJ", true}, {"proj", "project", false},
      {"proj", "proj/alpha", false}, {"", "", false},        {"\u00c4", "\u00e4", false},
  };
  for (const Tag& t : tags)
    EXPECT_EQ(tag_matches(t.query, t.tag), t.want) << t.query << " " << t.tag;

  Doc d;
  // One tag comes from the front matter, written with its "#", and one from the running text; a
  // tag query has to find both. "see #ALPHA" does not begin with "#", so it is searched as plain
  // text and may match part of a tag.
  d.content = "---\ntags: [\"#proj\"]\n---\n# Plan\nSee #alpha/beta here.\n";
  EXPECT_TRUE(note_matches_query(d, "#proj"));
  EXPECT_TRUE(note_matches_query(d, "#Alpha/Beta"));
  EXPECT_FALSE(note_matches_query(d, "#alpha"));
  EXPECT_FALSE(note_matches_query(d, "#"));
  EXPECT_TRUE(note_matches_query(d, "see #ALPHA"));
  EXPECT_FALSE(note_matches_query(d, "Plan B"));
}

// The answer carries just an id and a version. Its empty folder lets the test below see that
// `apply_save` does not copy the folder over the one the document has.
SaveOutcome saved(uint64_t version) {
  SaveOutcome o;
  o.kind = SaveOutcome::Kind::Saved;
  o.meta.id = "d";
  o.meta.version = version;
  return o;
}

TEST(DocSaving, States) {
  Doc base;
  base.meta.id = "d";
  base.meta.version = 7;
  base.meta.folder = "f";
  base.content = "one\n";
  LoadedDoc d = LoadedDoc::of(base);
  EXPECT_EQ(save_state_label(d.save_state), std::nullopt);

  EXPECT_FALSE(d.record_change("one\n")) << "an echo changes nothing";
  EXPECT_EQ(d.generation, 0u);
  ASSERT_TRUE(d.record_change("two\n"));
  EXPECT_EQ(save_state_label(d.save_state), "saving\u2026");
  // The change moved the generation from 0 to 1, so the timer started for 0 has been overtaken and
  // must not save.
  EXPECT_FALSE(d.due_after_pause(0)) << "an older pause";
  ASSERT_TRUE(d.due_after_pause(1));

  auto first = d.begin_save();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->version, 7u);
  EXPECT_EQ(first->content, "two\n");
  // A change while the save is unanswered: the pause holds back, and no
  // second save starts with the same version.
  ASSERT_TRUE(d.record_change("three\n"));
  EXPECT_FALSE(d.due_after_pause(d.generation));
  EXPECT_FALSE(d.begin_save());
  // The answer to the first save sends the newer text at once, on its version.
  EXPECT_TRUE(d.apply_save(first->generation, saved(8)));
  EXPECT_EQ(d.save_state.kind, SaveState::Kind::Edited);
  EXPECT_EQ(d.version, 8u);
  EXPECT_EQ(d.doc.meta.folder, "f") << "folder and path keep their values";
  auto second = d.begin_save();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->version, 8u);
  EXPECT_EQ(second->content, "three\n");
  EXPECT_FALSE(d.apply_save(second->generation, saved(9)));
  EXPECT_EQ(save_state_label(d.save_state), "saved");

  // A conflict keeps the text and the band through typing.
  ASSERT_TRUE(d.record_change("four\n"));
  auto third = d.begin_save();
  ASSERT_TRUE(third);
  SaveOutcome theirs;
  theirs.kind = SaveOutcome::Kind::Conflict;
  theirs.meta.id = "d";
  theirs.meta.version = 12;
  EXPECT_FALSE(d.apply_save(third->generation, theirs));
  EXPECT_EQ(save_state_label(d.save_state), "changed on the computer");
  ASSERT_TRUE(d.record_change("five\n"));
  EXPECT_EQ(d.save_state.kind, SaveState::Kind::Conflict);
  EXPECT_FALSE(d.due_after_pause(d.generation)) << "no save from typing in a conflict";
  // The base stays at version 9 although the share has 12. Taking 12 over here would let a later
  // ordinary save replace the other text without asking.
  EXPECT_EQ(d.version, 9u);

  // "Take theirs": the share's copy, clean, a newer generation.
  Doc fresh = base;
  fresh.meta.version = 12;
  fresh.content = "theirs\n";
  uint64_t before = d.generation;
  // Raising the generation here makes pauses and answers that belong to the dropped text
  // recognisable as old.
  d.refresh_from(fresh);
  EXPECT_EQ(d.save_state.kind, SaveState::Kind::Clean);
  EXPECT_EQ(d.generation, before + 1);
  EXPECT_FALSE(d.due_after_pause(before));

  // A failure keeps the text and is left by the next change.
  ASSERT_TRUE(d.record_change(""));
  auto fourth = d.begin_save();
  ASSERT_TRUE(fourth);
  SaveOutcome failed{SaveOutcome::Kind::Failed, {}, "empty document (400)"};
  d.apply_save(fourth->generation, failed);
  EXPECT_EQ(save_state_label(d.save_state), "not saved");
  EXPECT_EQ(d.save_state.message, "empty document (400)");
  EXPECT_EQ(d.doc.content, "");
  ASSERT_TRUE(d.record_change("again\n"));
  EXPECT_EQ(d.save_state.kind, SaveState::Kind::Edited);

  // A local file is never saved.
  Doc local;
  local.meta.id = "file:/tmp/a.md";
  LoadedDoc l = LoadedDoc::of(local);
  l.record_change("x");
  // The "file:" prefix of the id decides this, even though the text was changed just before.
  EXPECT_FALSE(l.begin_save());
}

TEST(DocSaving, ParsedFormIsShared) {
  Doc d;
  d.meta.id = "d";
  d.content = "---\na: 1\nb: 2\n---\n# Head\n\ntext\n";
  LoadedDoc l = LoadedDoc::of(d);
  auto one = l.parsed_form();
  // Four lines because both "---" fences count. The renders add this number to a block's lines to
  // get lines of the whole text.
  EXPECT_EQ(one->front_matter_lines, 4u);
  EXPECT_EQ(one->outline.size(), 1u);
  // This compares the pointers, not the contents. `one` keeps the first form alive, so the new
  // form below cannot come to lie at the same address.
  EXPECT_EQ(l.parsed_form(), one) << "the same text is parsed once";
  l.record_change(d.content + "more\n");
  EXPECT_NE(l.parsed_form(), one);
}

TEST(DocTexts, SaveCopyName) {
  DocMeta m = meta("1", "Week 3", "");
  EXPECT_EQ(save_copy_name(m), "Week 3.md");
  m.fileName = "plan.md";
  EXPECT_EQ(save_copy_name(m), "plan.md");
  base::testing::ScopedEnv xdg("XDG_DOWNLOAD_DIR", "/somewhere/Downloads");
  // The variable's value is returned as it stands and comes before ~/Downloads and the home.
  EXPECT_EQ(save_copy_folder(), "/somewhere/Downloads");
}

TEST(DocTexts, KeptCopies) {
  EXPECT_EQ(kept_copy_shown_text(std::nullopt), std::nullopt);
  EXPECT_EQ(kept_copy_shown_text("deleted"),
            "The document was deleted: this is the copy qv kept when it was sent.");
  EXPECT_EQ(kept_copy_unread_text(std::nullopt, "", "qv kept no copy of it"),
            "Could not read it (qv kept no copy of it).");
  EXPECT_EQ(kept_copy_unread_text("changed since it was sent", "~/k.md: ", "no such file"),
            "The document was changed since it was sent, and its copy could not be read "
            "(~/k.md: no such file).");
  EXPECT_EQ(kept_copy_run_failed_text(std::nullopt, "plan.md", "HTTP 404"),
            "Could not read it (plan.md: HTTP 404).");
  EXPECT_EQ(kept_copy_run_failed_text("deleted", "plan.md", "HTTP 404"),
            "The document was deleted, and its copy could not be read (plan.md: HTTP 404).");
}

TEST(DocFiles, ReadMarkdownFile) {
  base::testing::TempDir dir;
  // The stream is a temporary, closed at the end of its statement, so the bytes are on disk before
  // the path goes into the table.
  auto write = [&](const std::string& name, size_t bytes) {
    std::ofstream(dir / name) << std::string(bytes, 'a');
    return dir / name;
  };
  struct Case {
    std::string path;
    std::string want;  // the text's size, or the reason
  };
  std::vector<Case> cases = {
      {write("a.md", 10), "10"},
      {write("b.MARKDOWN", 3), "3"},
      {write("big.md", 1572864), "1.5 MB, over the 1 MB a document holds"},
      {write("edge.md", 1048576), "1048576"},
      {write("plain.txt", 3), "not a Markdown file"},
      {dir / "none.md", "no such file"},
  };
  std::filesystem::create_directory(dir / "dir.md");
  cases.push_back({dir / "dir.md", "not a file"});
  std::filesystem::create_symlink(dir / "a.md", dir / "link.md");
  // The link points at a file that opens by its own name, so the refusal comes from its being a
  // link.
  cases.push_back({dir / "link.md", "not a file"});
  for (const Case& c : cases) {
    auto r = read_markdown_file(c.path);
    // Both alternatives are strings, so only the index tells text from reason, and `std::get` has
    // to be called by index.
    std::string got = r.index() == 0 ? std::to_string(std::get<0>(r).size()) : std::get<1>(r);
    EXPECT_EQ(got, c.want) << c.path;
  }
  EXPECT_EQ(tilde_path("/home/u/notes/a.md", std::filesystem::path("/home/u")), "~/notes/a.md");
  EXPECT_EQ(tilde_path("/home/u", std::filesystem::path("/home/u/")), "~");
  // The home has to match as whole path parts: "/home/ux" begins with "/home/u" but is not under
  // it.
  EXPECT_EQ(tilde_path("/home/ux/a.md", std::filesystem::path("/home/u")), "/home/ux/a.md");
  EXPECT_EQ(tilde_path("/etc/a.md", std::nullopt), "/etc/a.md");
}

}  // namespace
}  // namespace desktop::docs
