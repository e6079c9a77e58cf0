/*
 * Checks the vault's store against real files in a temporary folder, with a few tests that work on
 * values in memory. Tests on the fixture write files with put, bring the index v up to date with
 * scan, then compare v or the bytes on disk with what is expected. put changes the disk only: v
 * learns of it at a later scan, and some tests leave that scan out to work with a stale index. A
 * rescan leaves the counters last_reads and last_listed in v, which show that unchanged notes and
 * folders were not gone through again.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/fs.h"
#include "base/testing/testing.h"
#include "desktop/vault/store/files.h"
#include "desktop/vault/store/index.h"
#include "desktop/vault/store/links.h"
#include "desktop/vault/store/search.h"

namespace desktop::vault {
namespace {

namespace fs = std::filesystem;

class VaultFolder : public ::testing::Test {
 protected:
  // Members are built in this order: root needs tmp, and v needs root. The folder itself is made
  // later, in SetUp, so building v must not depend on it being there.
  base::testing::TempDir tmp;
  std::string root = tmp / "vault";
  Vault v{root};

  void SetUp() override { fs::create_directories(root); }

  void put(const std::string& rel, std::string_view text) {
    fs::path p = fs::path(root) / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  std::string get(const std::string& rel) {
    auto t = base::read_file(root + "/" + rel);
    // A failed read gives a text of its own, so a comparison with the expected content fails and
    // shows why.
    return t ? *t : "<missing>";
  }
  // symlink_status does not follow links, so a link whose target is gone still counts as present.
  bool has(const std::string& rel) { return fs::exists(fs::symlink_status(fs::path(root) / rel)); }
  // Moves a file's time so the next rescan sees it changed.
  void touch(const std::string& rel, int seconds_ahead) {
    struct timespec ts[2];
    ::clock_gettime(CLOCK_REALTIME, &ts[0]);
    ts[0].tv_sec += seconds_ahead;
    // The first entry is the access time and the second the modification time; both get the same
    // moment.
    ts[1] = ts[0];
    ::utimensat(AT_FDCWD, (root + "/" + rel).c_str(), ts, 0);
  }
  // ASSERT_TRUE in a helper returns from the helper only: after a failed scan the test is marked
  // failed but runs on.
  void scan() { ASSERT_TRUE(rescan(v).has_value()); }
  std::vector<std::string> keys() {
    std::vector<std::string> k;
    for (auto& [p, r] : v.notes) k.push_back(p);
    return k;
  }
};

TEST(VaultErrors, FullTextsAndTheConflictTest) {
  VaultError io = VaultError::io("Permission denied");
  EXPECT_EQ(io.full_text(), "Permission denied");
  EXPECT_EQ(VaultError::context("writing Plan.md", io).full_text(),
            "writing Plan.md: Permission denied");
  EXPECT_EQ(VaultError::conflict().full_text(), "the note changed on disk since it was opened");
  EXPECT_TRUE(VaultError::conflict().is_conflict());
  EXPECT_FALSE(io.is_conflict());
  EXPECT_FALSE(VaultError::message("x").is_conflict());
  // Context hides a conflict: once wrapped, is_conflict answers false, so code that treats
  // conflicts apart has to ask before it adds context.
  EXPECT_FALSE(VaultError::context("c", VaultError::conflict()).is_conflict());
}

TEST_F(VaultFolder, ScanListsNotesFoldersAndFilesButNothingHiddenOrLinked) {
  put("a.md", "# A\n#top");
  put("Readme.MD", "");
  put("x.markdown", "");
  put(".hidden.md", "");
  put(".trash/old.md", "");
  put("sub/deep/n.md", "[[a]]");
  put("img/pic.png", "png");
  fs::create_directories(tmp / "outside/inner");
  std::ofstream(tmp / "outside/inner/secret.md") << "#secret";
  fs::create_directory_symlink(tmp / "outside", fs::path(root) / "linked");
  fs::create_directory_symlink(tmp / "outside", fs::path(root) / "linked.md");
  scan();
  // Suffixes match in either case, so Readme.MD is a note while x.markdown is not. Links are
  // listed by their own names and not followed: "linked.md" stands among the notes and "linked"
  // among the others, but secret.md behind them shows nowhere.
  EXPECT_EQ(keys(), (std::vector<std::string>{"Readme.MD", "a.md", "linked.md", "sub/deep/n.md"}));
  EXPECT_EQ(v.notes.at("Readme.MD").title, "Readme");
  EXPECT_EQ(v.folders, (std::vector<std::string>{"img", "sub", "sub/deep"}));
  EXPECT_EQ(v.others, (std::vector<std::string>{"img/pic.png", "linked", "x.markdown"}));
  EXPECT_EQ(v.notes.at("sub/deep/n.md").folder, "sub/deep");
  EXPECT_EQ(v.notes.at("a.md").tags, (std::vector<std::string>{"top"}));
  // A root that cannot be listed changes nothing.
  Vault gone(tmp / "none");
  auto r = rescan(gone);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().full_text(), "reading " + (tmp / "none") + ": No such file or directory");
}

TEST_F(VaultFolder, RescanReadsOnlyWhatChanged) {
  for (int i = 0; i < 20; ++i) put("n" + std::to_string(i) + ".md", "[[x]] #t");
  scan();
  EXPECT_EQ(v.last_reads, 20u);
  // The value of a rescan tells whether the index changed, while an error means that the scan
  // itself failed. That is why again is tested first and dereferenced after.
  auto again = rescan(v);
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
  EXPECT_EQ(v.last_reads, 0u);

  // Only the time moves, the text stays the same; that is enough for one read and for an answer of
  // true.
  touch("n3.md", 5);
  again = rescan(v);
  EXPECT_TRUE(*again);
  EXPECT_EQ(v.last_reads, 1u);

  fs::remove(fs::path(root) / "n4.md");
  again = rescan(v);
  EXPECT_TRUE(*again);
  EXPECT_FALSE(v.notes.contains("n4.md"));

  // An empty folder is a change too, as folders are part of the index. The second scan finds it
  // already known.
  fs::create_directory(fs::path(root) / "empty");
  EXPECT_TRUE(*rescan(v));
  EXPECT_FALSE(*rescan(v));
}

// A scan with the clock some seconds on, when every folder's times are old.
struct LaterScan {
  // Held by reference, so a test reads the counters of the same vault after calling this.
  Vault& v;
  bool operator()() const {
    // The clock is handed in ten seconds ahead, so times set a moment ago already count as old and
    // the test need not sleep.
    auto r = rescan(v, static_cast<int64_t>(::time(nullptr)) + 10);
    EXPECT_TRUE(r.has_value());
    return r && *r;
  }
};

// What a rescan of a fresh index of the folder finds.
void expect_as_fresh(const Vault& v) {
  Vault fresh(v.root);
  ASSERT_TRUE(rescan(fresh).has_value());
  EXPECT_EQ(v.folders, fresh.folders);
  EXPECT_EQ(v.others, fresh.others);
  // Equal sizes are needed for the loop below to prove equality: it looks up the fresh notes in v
  // and would miss a stale note that only v still has.
  ASSERT_EQ(v.notes.size(), fresh.notes.size());
  for (const auto& [path, want] : fresh.notes) {
    auto got = v.notes.find(path);
    ASSERT_NE(got, v.notes.end()) << path;
    EXPECT_EQ(got->second.file_time, want.file_time) << path;
    EXPECT_EQ(got->second.tags, want.tags) << path;
    EXPECT_EQ(got->second.links, want.links) << path;
  }
}

// A folder whose times were settled when it was listed is not listed again
// while they stay; each change on disk still shows, and only the folders it
// touched are listed.
TEST_F(VaultFolder, SettledFoldersAreNotListedAgainYetEveryChangeShows) {
  put("a.md", "#p");
  put("sub/b.md", "[[a]]");
  put("sub/deep/c.md", "#c");
  put("other/d.md", "#d");
  put("other/pic.png", "png");
  // Times of this second: listed on every scan.
  scan();
  scan();
  // The four are the root, sub, sub/deep and other.
  EXPECT_EQ(v.last_listed, 4u);
  LaterScan later{v};
  // This scan still lists the folders but finds their times settled; the next one can then skip
  // them all.
  later();
  EXPECT_FALSE(later());
  EXPECT_EQ(v.last_listed, 0u);
  EXPECT_EQ(v.last_reads, 0u);
  expect_as_fresh(v);

  auto folder_time = [&](const std::string& rel) {
    struct stat st {};
    EXPECT_EQ(::stat((root + "/" + rel).c_str(), &st), 0);
    return st.st_mtim;
  };
  struct Change {
    const char* what;
    std::function<void()> make;
    // How many folders the scan after the change may list. A renamed folder costs two, its parent
    // sub and the folder under its new path; a removed one costs only the parent, here the root.
    size_t listed;
  };
  const Change changes[] = {
      {"a same-size rewrite in place, its time a nanosecond on",
       [&] {
         // Writing in place changes neither the folder nor the note's size, here two bytes before
         // and after. The note's own time has to give the change away, down to the nanosecond,
         // with no folder listed.
         struct timespec was = [&] {
           struct stat st {};
           ::stat((root + "/a.md").c_str(), &st);
           return st.st_mtim;
         }();
         base::Fd fd(::open((root + "/a.md").c_str(), O_WRONLY | O_CLOEXEC));
         ASSERT_EQ(::pwrite(fd.get(), "#q", 2, 0), 2);
         // The remainder keeps the value below a billion, the range futimens accepts. At
         // 999,999,999 it wraps to 0, which still differs from the old time.
         was.tv_nsec = (was.tv_nsec + 1) % 1'000'000'000;
         struct timespec ts[2] = {was, was};
         ASSERT_EQ(::futimens(fd.get(), ts), 0);
       },
       0},
      {"a note made in a folder whose time is then put back",
       [&] {
         // Putting the modification time back does not restore the status change time, which the
         // system moves on by itself. The scan must notice the new note all the same, so comparing
         // modification times alone would not pass.
         struct timespec was = folder_time("sub/deep");
         put("sub/deep/e.md", "#e");
         struct timespec ts[2] = {was, was};
         ASSERT_EQ(::utimensat(AT_FDCWD, (root + "/sub/deep").c_str(), ts, 0), 0);
       },
       1},
      {"a renamed folder",
       [&] { fs::rename(fs::path(root) / "sub/deep", fs::path(root) / "sub/deeper"); }, 2},
      {"a deleted note", [&] { fs::remove(fs::path(root) / "other/d.md"); }, 1},
      {"a note turned into a folder",
       [&] {
         // Two listings: the root, whose entries changed, and the new folder a.md, which must stop
         // being a note and become a folder within one scan.
         fs::remove(fs::path(root) / "a.md");
         put("a.md/f.md", "#f");
       },
       2},
      {"a removed folder", [&] { fs::remove_all(fs::path(root) / "other"); }, 1},
  };
  // The changes build on one another, so their order matters: e.md is made in sub/deep before that
  // folder is renamed, and is looked for in sub/deeper at the end. After each change a second scan
  // must settle again and list nothing.
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    c.make();
    EXPECT_TRUE(later());
    EXPECT_EQ(v.last_listed, c.listed);
    expect_as_fresh(v);
    EXPECT_FALSE(later());
    EXPECT_EQ(v.last_listed, 0u);
  }
  EXPECT_EQ(v.notes.at("a.md/f.md").tags, (std::vector<std::string>{"f"}));
  EXPECT_TRUE(v.notes.contains("sub/deeper/e.md"));
  EXPECT_FALSE(v.notes.contains("sub/deep/c.md"));
}

// Two folder names that are not UTF-8 can be made valid alike: both are
// entered on every scan, and their notes stay found.
TEST_F(VaultFolder, FoldersWhoseNamesAreMadeValidAlikeAreBothEntered) {
  put("\xff/a.md", "#a");
  put("\xfe/b.md", "#b");
  put("\xfe/c.md", "#c");
  // U+FFFD in UTF-8, the character that stands in for a bad byte. Both folder names turn into it,
  // so the two folders share one path in the index.
  const std::string bad = "\xef\xbf\xbd";
  LaterScan later{v};
  // The first round fills the index; the later ones run when a folder with a name of its own could
  // be skipped. Skipping by the shared name would lose the notes of one of the two.
  for (int k = 0; k < 3; ++k) {
    later();
    EXPECT_EQ(keys(), (std::vector<std::string>{bad + "/a.md", bad + "/b.md", bad + "/c.md"}));
    EXPECT_EQ(v.folders, (std::vector<std::string>{bad, bad}));
    EXPECT_EQ(v.notes.at(bad + "/c.md").tags, (std::vector<std::string>{"c"}));
  }
}

// A scan of many notes takes their times and reads them on several threads:
// every note is indexed as it would be alone, in its own record, and a
// later scan reads only the one that changed.
// A walk that runs out of descriptors fails whole: the folders it could not
// open must not leave the index as if their notes were gone.
TEST_F(VaultFolder, ARescanOutOfDescriptorsFailsAndKeepsTheIndex) {
  // Counting from 100 to 139 makes all the names begin with "f1", which the check of the error
  // text below relies on.
  for (int i = 0; i < 40; ++i) put("f" + std::to_string(100 + i) + "/n.md", "# n");
  scan();
  ASSERT_EQ(keys().size(), 40u);
  auto open_now = [] {
    size_t n = 0;
    // The count includes the descriptor this iterator itself holds open.
    for ([[maybe_unused]] auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
    return n;
  };
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  // Only the soft limit is lowered, since a process may raise that again up to the hard limit
  // without privileges. Ten spare descriptors are meant to be too few for forty folders.
  low.rlim_cur = open_now() + 10;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  auto r = rescan(v);
  ::setrlimit(RLIMIT_NOFILE, &saved);
  // The limit is already restored here: a failing ASSERT returns at once and would otherwise leave
  // the low limit to the tests that run later in this process.
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().full_text().find("reading " + root + "/f1"), std::string::npos)
      << r.error().full_text();
  // The failed scan left the index as it was, and the scan after it works as usual.
  EXPECT_EQ(keys().size(), 40u);
  scan();
  EXPECT_EQ(keys().size(), 40u);
}

TEST_F(VaultFolder, AScanOfManyNotesIndexesEachAsAloneThenRereadsOnlyAChange) {
  std::map<std::string, std::string> texts;
  for (int i = 0; i < 1100; ++i) {
    // The remainder spreads the notes over seven folders, f0 to f6. Note 10 lands in f3, as 10 % 7
    // is 3, which is the path touched at the end.
    std::string rel = "f" + std::to_string(i % 7) + "/n" + std::to_string(i) + ".md";
    texts[rel] = "---\naliases: [a" + std::to_string(i) + "]\n---\n# N" + std::to_string(i) +
                 "\n\nsee [[n" + std::to_string(i + 1) + "]] #t" + std::to_string(i % 11) + "\n";
    put(rel, texts[rel]);
  }
  scan();
  EXPECT_EQ(v.last_reads, 1100u);
  ASSERT_EQ(v.notes.size(), 1100u);
  for (const auto& [rel, text] : texts) {
    // Indexing the text by itself gives the reference. The aliases and links carry the note's
    // number, so a record that ended up under another note's path would show.
    NoteRecord want = index_note(rel, v.notes.at(rel).file_time, text);
    const NoteRecord& got = v.notes.at(rel);
    EXPECT_EQ(got.path, want.path);
    EXPECT_EQ(got.folder, want.folder);
    EXPECT_EQ(got.tags, want.tags) << rel;
    EXPECT_EQ(got.aliases, want.aliases) << rel;
    EXPECT_EQ(got.links, want.links) << rel;
    ASSERT_EQ(got.links.size(), 1u);
  }
  scan();
  EXPECT_EQ(v.last_reads, 0u);
  touch("f3/n10.md", 5);
  scan();
  EXPECT_EQ(v.last_reads, 1u);
}

TEST_F(VaultFolder, UnreadableOversizedAndNonUtf8NotesIndexAsEmpty) {
  put("bad.md", std::string("#tag [[A]] \xff\xfe"));
  put("big.md", "#big [[A]]\n");
  // Lengthening the file this way adds zero bytes without writing them out. The size is one byte
  // over the cap, and the link at the front must not be indexed.
  ASSERT_EQ(::truncate((root + "/big.md").c_str(), static_cast<off_t>(kNoteReadCap) + 1), 0);
  put("ok.md", "#fine");
  scan();
  EXPECT_TRUE(v.notes.at("bad.md").tags.empty());
  EXPECT_TRUE(v.notes.at("big.md").links.empty());
  EXPECT_EQ(v.notes.at("ok.md").tags, (std::vector<std::string>{"fine"}));
  auto big = read_note(v, "big.md");
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().full_text(), "reading big.md: the note is larger than 32 MiB");
  EXPECT_TRUE(search_notes(v, "big").size() == 1u);  // through its path only
  EXPECT_EQ(search_notes(v, "big")[0].line, 0u);
}

TEST(VaultIndex, ExtractsLinks) {
  struct Case {
    std::string text;
    std::vector<NoteLink> links;
  };
  const std::vector<Case> cases = {
      {"---\na: b\n---\n[[A]]", {{"A", "", "", 3, false}}},
      {"`[[code]]` [[B#h|al]]", {{"B", "h", "al", 0, false}}},
      {"```\n[[fenced]]\n````\n[[after]]", {{"after", "", "", 3, false}}},
      {"````\n[[in]]\n```\n[[still]]\n````\n[[out]]", {{"out", "", "", 5, false}}},
      {"```\n~~~\n[[in]]\n```\n[[out]]", {{"out", "", "", 4, false}}},
      {"![[Pic.png]] [[]] [[a[b]]", {{"Pic.png", "", "", 0, true}}},
      {"[x](My%20Note.md#Part 2)", {{"My Note.md", "Part 2", "", 0, false}}},
      {"[x](app://notes/a.md) [y](a.txt) [z](b.MD)", {{"b.MD", "", "", 0, false}}},
      {"a\r\n[[b]]\r\n", {{"b", "", "", 1, false}}},
  };
  for (const Case& c : cases) EXPECT_EQ(extract_links(c.text), c.links) << c.text;
  std::string line;
  // 400,000 bytes of openings that are never closed. Searching on to the end of the line from each
  // of them would take quadratic time, so a parser change that does so shows as a very slow run.
  for (int i = 0; i < 100'000; ++i) line += "[[](";
  EXPECT_TRUE(extract_links(line).empty());
}

TEST(VaultIndex, AliasesTitlesAndTagIndex) {
  NoteRecord r = index_note("w/Plan.MD", FileTime{100, 5},
                            "---\nalias: A\naliases: [B, C]\ntags: [a/b, A]\n---\n");
  EXPECT_EQ(r.aliases, (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(r.title, "Plan");
  EXPECT_EQ(r.modified, 100u);
  // Only the note suffix is cut from a title; other suffixes stay.
  EXPECT_EQ(note_title("x/b.txt"), "b.txt");
  Vault v("/nowhere");
  v.notes.emplace("n.md", r);
  auto idx = tag_index(v);
  std::vector<std::string> keys;
  for (auto& [k, l] : idx) keys.push_back(k);
  // A nested tag is also listed under its parent, so "a/b" adds "a". Case is kept here, which
  // leaves "A" and "a" as two keys, whereas search ignores case.
  EXPECT_EQ(keys, (std::vector<std::string>{"A", "a", "a/b"}));
  EXPECT_EQ(path_display_name("/home/me/Notes"), "Notes");
  EXPECT_EQ(path_display_name("/home/me/Notes/"), "Notes");
  EXPECT_EQ(path_display_name("/"), "/");
}

TEST_F(VaultFolder, ResolvesLinksWithTieBreaks) {
  put("Plan.md", "");
  put("work/Plan.md", "");
  put("archive/old/plan.md", "");
  put("Release 1.2.md", "");
  put("img/Pic.png", "");
  put("d.md", "---\naliases: [daily]\n---\n");
  scan();
  struct Case {
    // The path of the note holding the link. It need not exist, as work/today.md doesn't here,
    // because its folder is what breaks ties. An empty target is the exception: it means the
    // linking note itself and resolves only if that note is in the index.
    std::string target, from;
    std::optional<std::string> want;
  };
  // A note in the linking note's folder wins, even with other case; otherwise the one at the root
  // wins here over those further down. Aliases match without regard to case, the ".2" in "Release
  // 1.2" is not taken for a suffix, and part of a name, such as "lan", matches nothing.
  const std::vector<Case> cases = {
      {"Plan", "work/today.md", "work/Plan.md"},
      {"Plan", "other/x.md", "Plan.md"},
      {"Plan", "archive/old/y.md", "archive/old/plan.md"},
      {"plan", "other/x.md", "Plan.md"},
      {"work/Plan", "archive/old/y.md", "work/Plan.md"},
      {"../Plan", "work/today.md", "Plan.md"},
      {"/work/Plan", "x.md", "work/Plan.md"},
      {"WORK/plan", "x.md", "work/Plan.md"},
      {"Pic.png", "x.md", "img/Pic.png"},
      {"Release 1.2", "x.md", "Release 1.2.md"},
      {"Release 1.2.md", "x.md", "Release 1.2.md"},
      {"Daily", "x.md", "d.md"},
      {"", "Plan.md", "Plan.md"},
      {"", "gone.md", std::nullopt},
      {"nothing", "x.md", std::nullopt},
      {"../../x", "Plan.md", std::nullopt},
      {"lan", "x.md", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resolve_link(v, {c.target, "", "", 0, false}, c.from), c.want)
        << c.target << " from " << c.from;
  }
  EXPECT_EQ(normalize_note_path("a/./b//c"), "a/b/c");
  EXPECT_EQ(normalize_note_path("a/../b"), "b");
  // The empty path is the vault's root and valid; a path that climbs above the root gives nullopt
  // instead.
  EXPECT_EQ(normalize_note_path("a/.."), "");
  EXPECT_EQ(normalize_note_path("../x"), std::nullopt);
}

TEST_F(VaultFolder, GraphAndBacklinks) {
  put("a.md", "[[b]] and [[b#h]]\n[[a]] [[#Intro]]\nline [[b|B]] ![[pic.png]]\n");
  put("b.md", "[[a]]\n");
  put("pic.png", "");
  scan();
  LinkGraph g = link_graph(v);
  EXPECT_EQ(g.nodes, (std::vector<std::string>{"a.md", "b.md"}));
  // Pairs of positions in nodes, from the linking note to the linked one. The three links from
  // a.md to b.md make one edge, and links to the note itself or to a picture make none.
  EXPECT_EQ(g.edges, (std::vector<std::pair<size_t, size_t>>{{0, 1}, {1, 0}}));
  EXPECT_EQ(backlinks_with_context(v, "b.md"),
            (std::vector<NoteBacklink>{{"a.md", 0, "[[b]] and [[b#h]]"},
                                       {"a.md", 2, "line [[b|B]] ![[pic.png]]"}}));
  EXPECT_EQ(backlinks_with_context(v, "pic.png").size(), 1u);
  EXPECT_EQ(backlinks_with_context(v, "a.md"), (std::vector<NoteBacklink>{{"b.md", 0, "[[a]]"}}));
  EXPECT_TRUE(links_to_note(v, "a.md", v.notes.at("a.md").links, "a.md").size() ==
              1u);  // [[a]], not [[#Intro]]
  // A linking note that shrank gives empty texts.
  put("a.md", "x");
  EXPECT_EQ(backlinks_with_context(v, "b.md")[1].text, "");
}

// Backlinks skip resolving links that cannot reach the note: they are still
// exactly the lines whose links resolve to it, for targets by name, path,
// case, alias and odd last parts.
TEST_F(VaultFolder, BacklinksAreTheLinesWhoseLinksResolveToTheNote) {
  put("Plan.md", "");
  put("work/Plan.md", "");
  put("work/today.md", "");
  put("archive/old/plan.md", "");
  put("img/Pic.png", "");
  put("d.md", "---\naliases: [daily, Work Log]\n---\n");
  put("\u00c4rger.md", "");
  put("\u0130zmir.md", "");  // lower-cased, its first letter takes a byte more
  const std::vector<std::string> targets = {
      "\u00e4rger", "\u00c4RGER.MD", "\u0130ZMIR", "\u0130zmir.md", "izmir",
      "Plan",       "plan",          "work/Plan",  "../Plan",       "/work/Plan",
      "WORK/plan",  "Plan.md",       "PLAN.MD",    "Pic.png",       "Daily",
      "work log",   "/daily",        "Plan.md/",   "x/../Plan",     "work/.",
      "./Plan",     "work/..",       "today",      "work/today/..", "lan",
      "Pla",        "nothing",       "d",          "D.md"};
  std::string text;
  // One target per line, so line i holds targets[i]; the expected entries below are built on that.
  for (const std::string& t : targets) text += "[[" + t + "]]\n";
  put("work/links.md", text);
  scan();
  std::vector<std::string> all = keys();
  // Links can reach files that are not notes, so img/Pic.png is checked as a destination too.
  all.insert(all.end(), v.others.begin(), v.others.end());
  for (const std::string& to : all) {
    std::vector<NoteBacklink> want;
    for (size_t i = 0; i < targets.size(); ++i) {
      // Resolving each target on its own gives the reference. A target that resolves to nothing is
      // a nullopt, which equals no path.
      if (resolve_link(v, {targets[i], "", "", 0, false}, "work/links.md") == to)
        want.push_back({"work/links.md", i, "[[" + targets[i] + "]]"});
    }
    EXPECT_EQ(backlinks_with_context(v, to), want) << to;
  }
  EXPECT_EQ(backlinks_with_context(v, "d.md").size(), 5u);  // daily, work log, /daily, d, D.md
}

TEST_F(VaultFolder, Search) {
  put("proj/budget.md", "# Plan\nthe Budget line\nnothing\n");
  put("a.md",
      "---\ntags: [proj/alpha]\n---\nplan done\nonly plan\n  " + std::string(300, 'x') + "\n");
  put("b.md", "---\ntags: [PROJ]\n---\nbudget here\n");
  put("c.md", "#project budget\n");
  put("daily/d.md", "a:b\n");
  scan();
  // Tags come from the index: c.md's "project" is no "proj".
  struct Case {
    std::string query;
    std::vector<NoteSearchHit> hits;
  };
  // In "plan done" both words must occur in the note, yet a line with either one is a hit, so
  // "only plan" is listed as well. Snippets keep the case of the file, as in "the Budget line".
  const std::vector<Case> cases = {
      {"", {}},
      {"   ", {}},
      {"#proj", {{"a.md", 0, ""}, {"b.md", 0, ""}}},
      {"tag:proj", {{"a.md", 0, ""}, {"b.md", 0, ""}}},
      {"Budget #proj", {{"b.md", 3, "budget here"}}},
      {"budget",
       {{"b.md", 3, "budget here"},
        {"c.md", 0, "#project budget"},
        {"proj/budget.md", 1, "the Budget line"}}},
      {"path:daily/", {{"daily/d.md", 0, ""}}},
      {"a:b", {{"daily/d.md", 0, ""}}},
      {"plan done", {{"a.md", 3, "plan done"}, {"a.md", 4, "only plan"}}},
      {"xxx tag:proj/alpha", {{"a.md", 5, std::string(160, 'x')}}},
  };
  for (const Case& c : cases) EXPECT_EQ(search_notes(v, c.query), c.hits) << c.query;
  // With nothing after the colon the wanted path is empty, which is found in all five paths.
  EXPECT_EQ(search_notes(v, "path:").size(), 5u);
  EXPECT_EQ(search_notes(v, "BUDGET"), search_notes(v, "budget"));
}

TEST_F(VaultFolder, SaveNeverWritesOverAChangeMadeElsewhere) {
  put("a/b.md", "one");
  scan();
  auto first = read_note(v, "a/b.md");
  ASSERT_TRUE(first);
  // The time from the read is what the save expects to find on disk. A successful save returns the
  // new time, to be passed to the next one.
  auto saved = save_note(v, "a/b.md", "two #t", first->time);
  ASSERT_TRUE(saved) << saved.error().full_text();
  EXPECT_EQ(get("a/b.md"), "two #t");
  EXPECT_FALSE(has("a/.b.md.tmp"));
  // The save updates the record itself; no scan ran in between.
  EXPECT_EQ(v.notes.at("a/b.md").tags, (std::vector<std::string>{"t"}));

  // Someone else writes: a save with the old time writes nothing at all.
  put("a/b.md", "theirs");
  // Moves the time well away from the saved one, so the conflict shows even if both writes fell
  // into the same tick of the file system's clock.
  touch("a/b.md", 30);
  auto conflict = save_note(v, "a/b.md", "mine", *saved);
  ASSERT_FALSE(conflict);
  EXPECT_TRUE(conflict.error().is_conflict());
  EXPECT_EQ(get("a/b.md"), "theirs");
  EXPECT_FALSE(has("a/.b.md.tmp"));

  // No expectation: written. Deleted since: written again.
  EXPECT_TRUE(save_note(v, "a/b.md", "forced", std::nullopt));
  EXPECT_EQ(get("a/b.md"), "forced");
  // A missing file is no conflict: there is nothing to overwrite, so even an outdated time lets
  // the save through and the note is made anew.
  fs::remove(fs::path(root) / "a/b.md");
  EXPECT_TRUE(save_note(v, "a/b.md", "back", *saved));
  EXPECT_EQ(get("a/b.md"), "back");
}

TEST_F(VaultFolder, CreateNotePicksFreeNamesAndRefusesBadOnes) {
  // A blank name falls back to "Untitled". A taken name gets a number counting up from 1, and the
  // new note is in the index without a scan.
  EXPECT_EQ(create_note(v, "", "  ", "").value(), "Untitled.md");
  EXPECT_EQ(create_note(v, "work", "Plan", "x").value(), "work/Plan.md");
  EXPECT_EQ(create_note(v, "work", "Plan", "x").value(), "work/Plan 1.md");
  EXPECT_EQ(create_note(v, "work", "Plan", "x").value(), "work/Plan 2.md");
  EXPECT_TRUE(v.notes.contains("work/Plan 2.md"));
  // Refused are a leading dot, which would hide the note from scans, path separators, control
  // characters such as the tab, and characters with a meaning in links, such as the brackets, "#",
  // "^" and "|".
  for (std::string bad : {".hidden", "a/b", "x:y", "[x]", "#tag", "a^b", "a|b", "a\tb", "a\\b"}) {
    auto r = create_note(v, "", bad, "");
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().full_text(), "\u201c" + bad + "\u201d cannot be a note's name");
  }
  EXPECT_TRUE(is_valid_note_name("Release 1.2"));
  // The literal is split because a hex escape takes all the hex digits that follow: the "be" of
  // "ber" would become part of it.
  EXPECT_TRUE(
      is_valid_note_name("\xc3\x9c"
                         "ber Plan"));
}

TEST_F(VaultFolder, WritesStayInsideTheVault) {
  fs::create_directories(tmp / "outside");
  // The link makes "out" look like a folder of the vault while it leads outside. Creating and
  // renaming must both refuse it, and the note to be moved has to stay in place.
  fs::create_directory_symlink(tmp / "outside", fs::path(root) / "out");
  put("n.md", "x");
  scan();
  EXPECT_FALSE(create_note(v, "out", "Leak", "x"));
  EXPECT_FALSE(rename_note(v, "n.md", "out/n.md"));
  EXPECT_TRUE(fs::is_empty(tmp / "outside"));
  EXPECT_TRUE(has("n.md"));
}

TEST_F(VaultFolder, RenameRefusesTakenNamesAndCaseTwins) {
  put("Plan.md", "mine");
  // Needs a file system that tells case apart; elsewhere this would overwrite Plan.md.
  put("plan.md", "another note");
  put("Other.md", "");
  scan();
  // Renaming a note to its own path succeeds and reports no changed notes.
  EXPECT_TRUE(rename_note(v, "Plan.md", "Plan.md").value().empty());
  EXPECT_EQ(rename_note(v, "Plan.md", "../x.md").error().full_text(), "not a path in the vault");
  EXPECT_EQ(rename_note(v, "Plan.md", "Other.md").error().full_text(),
            "\u201cOther.md\u201d is taken");
  // Two files that differ in case are two notes here: never replaced.
  EXPECT_EQ(rename_note(v, "Plan.md", "plan.md").error().full_text(),
            "\u201cplan.md\u201d is taken");
  EXPECT_EQ(get("plan.md"), "another note");
  EXPECT_EQ(get("Plan.md"), "mine");
  // A case-only rename to a free name goes ahead.
  EXPECT_TRUE(rename_note(v, "Other.md", "OTHER.md"));
  EXPECT_TRUE(has("OTHER.md"));
  // The target is normalized first, to a/Plan2.md, and the folder a is made on the way.
  EXPECT_TRUE(rename_note(v, "OTHER.md", "a/./b/../Plan2.md"));
  EXPECT_TRUE(has("a/Plan2.md"));
}

TEST_F(VaultFolder, MovesNeverReplaceWhatAppeared) {
  put("a.md", "a");
  put("b.md", "b");
  base::Fd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY));
  // The result is an errno value, with 0 for success. The target's existence is reported by the
  // move itself, so callers need no separate check that could be out of date by then.
  EXPECT_EQ(move_without_replacing(dir.get(), "a.md", dir.get(), "b.md"), EEXIST);
  EXPECT_EQ(get("b.md"), "b");
  EXPECT_EQ(move_without_replacing(dir.get(), "a.md", dir.get(), "c.md"), 0);
  EXPECT_EQ(get("c.md"), "a");
}

TEST_F(VaultFolder, RenameRewritesLinksKeepingLineEnds) {
  put("Plan.md", "# Plan\n[[Plan#Steps]]\n");
  put("x.md", "see [[Plan]] and [[Plan#Steps|the steps]]\r\n![[Plan]] [[plan]]\r\nplain\r\n");
  put("notes/day.md", "[see](../Plan.md#top) [x](../Plan.md)\n");
  put("untouched.md", "[[Other]]\n");
  put("My Plan.md", "");
  put("ref.md", "[x](My%20Plan.md) [y](My Plan.md)\n");
  scan();
  auto untouched_time = read_note(v, "untouched.md")->time;
  auto r = rename_note(v, "Plan.md", "work/Goals.md");
  ASSERT_TRUE(r) << r.error().full_text();
  // The note comes first under its new path, then the other notes whose links were rewritten;
  // untouched.md is not among them.
  EXPECT_EQ(*r, (std::vector<std::string>{"work/Goals.md", "notes/day.md", "x.md"}));
  EXPECT_EQ(get("x.md"),
            "see [[Goals]] and [[Goals#Steps|the steps]]\r\n![[Goals]] [[Goals]]\r\nplain\r\n");
  EXPECT_EQ(get("notes/day.md"), "[see](../work/Goals.md#top) [x](../work/Goals.md)\n");
  EXPECT_EQ(get("work/Goals.md"), "# Plan\n[[Goals#Steps]]\n");
  // An equal time shows that a note without links to the renamed one was not even written again
  // with the same text.
  EXPECT_EQ(read_note(v, "untouched.md")->time, untouched_time);

  auto spaced = rename_note(v, "My Plan.md", "New Plan.md");
  ASSERT_TRUE(spaced);
  // The second link had a bare space; a rewritten target is always encoded, so both come out
  // alike.
  EXPECT_EQ(get("ref.md"), "[x](New%20Plan.md) [y](New%20Plan.md)\n");

  // A name two entries share becomes a path.
  put("other/Goals.md", "");
  put("y.md", "[[work/Goals]]\n");
  scan();
  ASSERT_TRUE(rename_note(v, "work/Goals.md", "work/Goals2.md"));
  put("z.md", "[[Goals2]]\n");
  // The coming name Goals3 is now taken in another folder. A bare [[Goals3]] in z.md would be
  // ambiguous, so the rewritten link has to carry the path.
  put("elsewhere/Goals3.md", "");
  scan();
  ASSERT_TRUE(rename_note(v, "work/Goals2.md", "work/Goals3.md"));
  EXPECT_EQ(get("z.md"), "[[work/Goals3]]\n");
}

TEST_F(VaultFolder, TrashCountsUpInsteadOfReplacing) {
  for (int i = 0; i < 3; ++i) {
    put("a/Plan.md", "v" + std::to_string(i));
    // The note must be in the index again before it can be trashed, as the round before took it
    // out.
    scan();
    ASSERT_TRUE(trash_note(v, "a/Plan.md"));
  }
  EXPECT_EQ(get(".trash/Plan.md"), "v0");
  EXPECT_EQ(get(".trash/1 Plan.md"), "v1");
  EXPECT_EQ(get(".trash/2 Plan.md"), "v2");
  EXPECT_FALSE(v.notes.contains("a/Plan.md"));
  // The emptied folder a stays, and .trash is not listed since it is hidden.
  EXPECT_TRUE(v.folders == std::vector<std::string>{"a"});
}

}  // namespace
}  // namespace desktop::vault
