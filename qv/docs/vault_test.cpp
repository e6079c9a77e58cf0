#include "qv/docs/vault.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <set>
#include <vector>

#include "base/clock.h"
#include "base/fs.h"
#include "base/record.h"
#include "base/testing/file_size_limit.h"
#include "base/testing/testing.h"
#include "base/wire/vault.h"
#include "qv/docs/frontmatter.h"

namespace qv::docs {
namespace {

namespace fs = std::filesystem;

Meta where(std::string session, std::string windowName = "", std::optional<int64_t> window = {},
           std::string source = "cli", std::string folder = "") {
  Meta m;
  m.ID = "0123456789abcdef01234567";
  m.Session = std::move(session);
  m.WindowName = std::move(windowName);
  m.Window = window;
  m.Source = std::move(source);
  m.Folder = std::move(folder);
  m.Title = "Plan";
  return m;
}

// A migrated vault (a fresh index) and a store on it with a test clock.
struct Vault {
  base::testing::TempDir tmp;
  std::string dir = tmp / "machine";
  std::shared_ptr<std::atomic<int64_t>> clock =
      std::make_shared<std::atomic<int64_t>>(1'741'097'100'000);
  std::unique_ptr<Store> store;

  Vault() {
    EXPECT_TRUE(freshIndex().save(dir));
    open();
  }
  void open() {
    store = std::make_unique<Store>(dir, [c = clock] { return c->load(); });
  }
  Meta add(NewDoc d) {
    if (d.source.empty()) d.source = "cli";
    auto a = store->add(false, d);
    EXPECT_TRUE(a) << (a ? "" : a.error().text());
    clock->fetch_add(3000);
    return a ? a->meta : Meta{};
  }
  // The files as the store's answers tell (its index written behind).
  std::string file(const std::string& rel) const {
    if (store) store->flush();
    return base::read_file(dir + "/" + rel).value_or("<none>");
  }
  void put(const std::string& rel, const std::string& text) {
    fs::create_directories(fs::path(dir + "/" + rel).parent_path());
    ASSERT_TRUE(base::write_file(dir + "/" + rel, text, 0644));
  }
  VaultIndex index() const {
    if (store) store->flush();
    return readIndex(dir).value_or(VaultIndex{});
  }
};

TEST(VaultRules, SafeNamesPlacesAndNoteNames) {
  EXPECT_EQ(SafeName("a/b\\c:d"), "a-b-c-d");
  EXPECT_EQ(SafeName(".hidden"), "-hidden");
  EXPECT_EQ(SafeName("  x*?  "), "x--");
  // A session named with bidirectional controls makes a folder without them.
  EXPECT_EQ(SafeName("bidi\u202eevil\u200f"), "bidievil");
  EXPECT_EQ(SafeName("\u2066a\u061cb\u2069.md"), "ab.md");
  std::string longName(199, 'a');
  EXPECT_EQ(SafeName(longName + "é"), longName);  // 201 bytes: the last character goes
  struct {
    const char* why;
    Meta m;
    std::string want;
  } cases[] = {
      {"session and window", where("main", "editor", 2), "main/editor"},
      {"unsafe window name: its number", where("main", "::", 3), "main/--"},
      {"empty window name: its number", where("main", "", 3), "main/3"},
      {"critic whatever its session", where("main", "editor", 2, "critic"), "critic"},
      {"critic folder", where("main", "editor", 2, "cli", "critic"), "critic"},
      {"brief", where("main", "editor", 2, "brief"), "main/editor/.briefs"},
      {"brief without session", where("", "", {}, "brief"), ".briefs"},
      {"no session", where("", "editor", 1), ""},
  };
  for (auto& c : cases) EXPECT_EQ(FolderOf("/nonexistent", c.m).first, c.want) << c.why;
  Meta m = where("main");
  m.Name = "notes.txt";
  EXPECT_EQ(noteName(m), "notes.txt.md");
  // The outbox's stamp names no note: the title does.
  m.Name = "20261230-231907-a51f3363.md";
  m.Title = "Plan: next";
  EXPECT_EQ(noteName(m), "Plan- next.md");
  m.madeFrom = "Plan.MD";
  EXPECT_EQ(noteName(m), "Plan.MD");
  EXPECT_TRUE(sameNote("Plan (2).md", "plan"));
  EXPECT_FALSE(sameNote("My plan.md", "plan.md"));
}

TEST(VaultRules, ClaimNumbersNamesIgnoringCaseAndGivesUpWhenItCannotLook) {
  VaultIndex idx = freshIndex();
  std::set<std::string> onDisk = {"main"};
  TakenTest taken = [&](const std::string& rel) -> base::Result<bool> {
    return onDisk.contains(rel);
  };
  EXPECT_EQ(idx.claim("f", "Plan.md", ".md", taken).value(), "Plan.md");
  EXPECT_EQ(idx.claim("f", "Plan.md", ".md", taken).value(), "Plan (1).md");
  EXPECT_EQ(idx.claim("f", "Plan.md", ".md", taken).value(), "Plan (2).md");
  EXPECT_EQ(idx.claim("f", "plan.md", ".md", taken).value(), "plan (3).md");
  EXPECT_EQ(idx.claim("", "main", "", taken).value(), "main (1)");
  // A folder that cannot be examined makes every name look taken: bounded.
  TakenTest broken = [](const std::string&) -> base::Result<bool> { return true; };
  auto r = idx.claim("g", "x.md", ".md", broken);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "no free name for x.md in g");
  TakenTest failing = [](const std::string&) -> base::Result<bool> {
    return base::fail(std::string("permission denied"));
  };
  EXPECT_FALSE(idx.claim("h", "x.md", ".md", failing));
}

// The index file is written by hand: its bytes are those the JSON
// library's two-space dump of the record gives, which every reader of the
// file (the desktop too) has always read.
// index.json as it has always been written: the record's two-space dump.
struct IndexNames {
  static constexpr auto layout = &VaultIndex::Layout;
  static constexpr auto docs = &VaultIndex::Docs;
  static constexpr auto dirs = &VaultIndex::Dirs;
  static constexpr auto names = &VaultIndex::Names;
};
std::string dumped(const VaultIndex& i) {
  return base::records::write_fields(base::wire::vault_index_share_fields<IndexNames>(), i)
      .dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

TEST(VaultRules, TheIndexIsWrittenAsTheRecordsDumpWritesIt) {
  VaultIndex empty;
  VaultIndex fresh = freshIndex();
  VaultIndex odd = freshIndex();
  odd.Layout = 1;
  odd.Docs["0123456789abcdef01234567"] = "main/Plan \"quoted\" \\ back.md";
  odd.Docs["0123456789abcdef01234568"] = "Caf\u00e9/\u65e5\u8a18.md";
  odd.Docs["0123456789abcdef01234569"] = std::string("bad\xff\xfe byte\ttab\x01.md");
  odd.Docs["0123456789abcdef0123456a"] = "";
  odd.Dirs[""]["main"] = "main";
  odd.Dirs["main"]["main:1"] = "w\n1";
  odd.Dirs["empty"];
  odd.Names[""]["main"] = 1;
  odd.Names["main"]["plan.md"] = 3;
  odd.Names["main"]["\x7f"] = -1;
  odd.Names["none"];
  for (const VaultIndex* i : {&empty, &fresh, &odd}) EXPECT_EQ(i->encoded(), dumped(*i));
}

// The bytes an index keeps follow every kind of change, member by member:
// each step's encoding is the dump of the fields as they are then.
TEST(VaultRules, TheKeptBytesFollowEveryChange) {
  TakenTest free = [](const std::string&) -> base::Result<bool> { return false; };
  const std::string a = "0123456789abcdef0000000a", b = "0123456789abcdef0000000b",
                    c = "0123456789abcdef0000000c";
  VaultIndex idx = freshIndex();
  IndexUndo undo;
  struct {
    const char* what;
    std::function<void()> step;
  } steps[] = {
      {"first note", [&] { idx.place(b, "b.md"); }},
      {"before it", [&] { idx.place(a, "a.md"); }},
      {"after it", [&] { idx.place(c, "c.md"); }},
      {"moved", [&] { idx.place(b, "far/away/B \"quoted\".md"); }},
      {"middle dropped", [&] { idx.dropDoc(b); }},
      {"last dropped", [&] { idx.dropDoc(c); }},
      {"first and only dropped", [&] { idx.dropDoc(a); }},
      {"dropped again", [&] { idx.dropDoc(a); }},
      {"session and window folders",
       [&] { ASSERT_TRUE(idx.folderFor(free, where("main", "editor", 1))); }},
      {"names claimed",
       [&] {
         for (const char* name : {"Plan.md", "plan.md", "Caf\u00e9.md", "bad\xff.md"})
           ASSERT_TRUE(idx.claim("main/editor", name, ".md", free));
       }},
      {"handed", [&] { idx.handed(".", "Top.md"); }},
      {"with an undo",
       [&] {
         ASSERT_TRUE(idx.folderFor(free, where("other", "", 2), &undo));
         auto name = idx.claim("other/2", "x.md", ".md", free, &undo);
         ASSERT_TRUE(name);
         idx.place(a, "other/2/" + *name, &undo);
         idx.place(c, "c.md", &undo);
       }},
      {"undone", [&] { undo.back(idx); }},
      {"names of other lengths around one undone",
       [&] {
         for (const char* name : {"a-much-longer-name-than-the-rest.md", "z.md", "b.md"})
           ASSERT_TRUE(idx.claim("main/editor", name, ".md", free));
         IndexUndo one;
         ASSERT_TRUE(idx.claim("main/editor", "middling-name.md", ".md", free, &one));
         one.back(idx);
       }},
      {"fields changed directly",
       [&] {
         idx.Docs[b] = "direct.md";
         idx.Names["direct"]["d.md"] = 2;
         idx.Dirs["empty"];
       }},
      {"then through the calls", [&] { idx.place(c, "main/editor/c.md"); }},
      {"layout", [&] { idx.Layout = 1; }},
  };
  for (auto& s : steps) {
    s.step();
    EXPECT_EQ(idx.encoded(), dumped(idx)) << s.what;
    VaultIndex copy = idx;
    EXPECT_EQ(copy.encoded(), dumped(idx)) << s.what;
  }
}

// A writer takes the changes under the lock the fields change under and
// puts the bytes together after it: they are the index as it was when
// taken, whatever changed meanwhile, and the next bytes have what did.
TEST(VaultRules, TheBytesTakenAreTheIndexAsItWasWhenTaken) {
  TakenTest free = [](const std::string&) -> base::Result<bool> { return false; };
  const std::string a = "0123456789abcdef0000000a", b = "0123456789abcdef0000000b",
                    c = "0123456789abcdef0000000c";
  VaultIndex idx = freshIndex();
  (void)idx.encoded();
  struct {
    const char* what;
    std::function<void()> step;
    bool direct = false;  // a field changed directly
  } steps[] = {
      {"notes placed",
       [&] {
         idx.place(b, "b.md");
         idx.place(c, "c.md");
       }},
      {"one before them, one dropped",
       [&] {
         idx.place(a, "a.md");
         idx.dropDoc(c);
       }},
      {"folders and names claimed",
       [&] {
         ASSERT_TRUE(idx.folderFor(free, where("main", "editor", 1)));
         ASSERT_TRUE(idx.claim("main/editor", "Plan.md", ".md", free));
         ASSERT_TRUE(idx.claim("main/editor", "plan.md", ".md", free));
       }},
      {"moved and handed",
       [&] {
         idx.place(b, "main/editor/b.md");
         idx.handed(".", "Top.md");
       }},
      {"changed directly", [&] { idx.Docs[c] = "direct.md"; }, true},
      {"dropped", [&] { idx.dropDoc(a); }},
  };
  // Each step's changes are taken, and the next step comes before their
  // bytes are put together.
  for (size_t i = 0; i < std::size(steps); i += 2) {
    steps[i].step();
    std::string want = dumped(idx);
    auto taken = idx.changes();
    if (i + 1 < std::size(steps)) steps[i + 1].step();
    auto got = std::move(taken).bytes();
    if (steps[i].direct) {
      // Not the index's: made afresh, under the lock, by the next bytes.
      EXPECT_FALSE(got) << steps[i].what;
    } else {
      ASSERT_TRUE(got) << steps[i].what;
      EXPECT_EQ(*got, want) << steps[i].what;
    }
    EXPECT_EQ(idx.encoded(), dumped(idx)) << steps[i].what;
  }
  // Changes taken and never put together (a note moved: no count tells)
  // leave the bytes to be made afresh.
  idx.place(b, "moved again.md");
  { auto dropped = idx.changes(); }
  EXPECT_EQ(idx.encoded(), dumped(idx));
  // An index replaced while its bytes are on their way leaves them whole.
  idx.place(c, "last.md");
  std::string want = dumped(idx);
  auto taken = idx.changes();
  VaultIndex other = freshIndex();
  other.place(b, "other.md");
  idx = other;
  EXPECT_EQ(std::move(taken).bytes(), want);
  EXPECT_EQ(idx.encoded(), dumped(other));
}

// Placing notes with an undo and going back leaves the index as it was, for
// names and folders claimed afresh, numbered and already held.
TEST(VaultRules, AnUndoPutsTheIndexBackAsItWas) {
  std::set<std::string> onDisk = {"main/Plan.md"};
  TakenTest taken = [&](const std::string& rel) -> base::Result<bool> {
    return onDisk.contains(rel);
  };
  VaultIndex idx = freshIndex();
  idx.Dirs[""]["s:main"] = "main";
  idx.Names[""]["main"] = 1;
  idx.Names["main"]["notes.md"] = 2;
  idx.Docs["0123456789abcdef00000000"] = "main/notes.md";
  const VaultIndex was = idx;
  auto same = [&](const VaultIndex& a) {
    return a.Layout == was.Layout && a.Docs == was.Docs && a.Dirs == was.Dirs &&
           a.Names == was.Names;
  };
  IndexUndo undo;
  Meta m = where("main", "build", 3);
  auto folder = idx.folderFor(taken, m, &undo);
  ASSERT_TRUE(folder);
  for (const char* name : {"Plan.md", "notes.md", "Plan.md", "fresh.md"}) {
    auto got = idx.claim(*folder, name, ".md", taken, &undo);
    ASSERT_TRUE(got);
    idx.place(m.ID, relJoin(*folder, *got), &undo);
    ASSERT_TRUE(idx.claim("main", name, ".md", taken, &undo));
  }
  ASSERT_FALSE(same(idx));
  undo.back(idx);
  EXPECT_TRUE(same(idx)) << idx.encoded() << "\nagainst\n" << was.encoded();
  // An undo that recorded nothing changes nothing, and one that went back
  // is empty again.
  undo.back(idx);
  EXPECT_TRUE(same(idx));
}

TEST(VaultRules, ReadIndexRefusesEntriesThatLeaveTheVault) {
  base::testing::TempDir t;
  std::string id = "0123456789abcdef01234567";
  nlohmann::json j = {
      {"layout", 2},
      {"docs",
       {{id, "main/ok.md"},
        {"aaaaaaaaaaaaaaaaaaaaaaaa", "../outside.md"},
        {"bbbbbbbbbbbbbbbbbbbbbbbb", "/etc/passwd"},
        {"cccccccccccccccccccccccc", "a//b.md"},
        {"dddddddddddddddddddddddd", std::string("a\0b.md", 6)},
        {"not-an-id", "x.md"}}},
      {"dirs", {{"", {{"main", "main"}, {"evil", ".."}, {"up", "a/b"}}}, {"../x", {{"k", "v"}}}}},
      {"names", nullptr}};
  fs::create_directories(t / ".qv");
  ASSERT_TRUE(base::write_file(t / ".qv/index.json", j.dump(), 0600));
  auto idx = readIndex(t.path());
  ASSERT_TRUE(idx);
  EXPECT_EQ(idx->Docs, (std::map<std::string, std::string>{{id, "main/ok.md"}}));
  EXPECT_EQ(idx->Dirs,
            (std::map<std::string, std::map<std::string, std::string>>{{"", {{"main", "main"}}}}));
  EXPECT_TRUE(idx->Names.empty());
  for (int layout : {0, -1}) {
    ASSERT_TRUE(
        base::write_file(t / ".qv/index.json", nlohmann::json{{"layout", layout}}.dump(), 0600));
    EXPECT_FALSE(readIndex(t.path())) << layout;
  }
}

// Each index text is read as its parsed tree tells it: a key met twice
// holds its last value, a value of the wrong kind counts as none, what the
// reader does not know is passed over at any depth, and a text that is no
// object (or not JSON to its end) is no index.
TEST(VaultRules, ReadIndexTakesWhatTheTextSaysAtTheEnd) {
  base::testing::TempDir t;
  fs::create_directories(t / ".qv");
  const std::string a = "aaaaaaaaaaaaaaaaaaaaaaaa", b = "bbbbbbbbbbbbbbbbbbbbbbbb";
  using Docs = std::map<std::string, std::string>;
  using Dirs = std::map<std::string, std::map<std::string, std::string>>;
  using Names = std::map<std::string, std::map<std::string, int64_t>>;
  struct Case {
    std::string text;
    bool read;
    int64_t layout = 0;
    Docs docs;
    Dirs dirs;
    Names names;
  };
  const std::vector<Case> cases = {
      {R"({"layout":2,"docs":{")" + a + R"(":"x.md",")" + b +
           R"(":"y/z.md"},)"
           R"("dirs":{"":{"s":"S"},"S":{"w":"W"}},"names":{"":{"critic":1},"S":{"n.md":3}}})",
       true, 2, Docs{{a, "x.md"}, {b, "y/z.md"}}, Dirs{{"", {{"s", "S"}}}, {"S", {{"w", "W"}}}},
       Names{{"", {{"critic", 1}}}, {"S", {{"n.md", 3}}}}},
      // a key met twice: the last one's value, whole
      {R"({"layout":1,"layout":3,"docs":{")" + a + R"(":"x.md"},"docs":{")" + b + R"(":"y.md"}})",
       true, 3, Docs{{b, "y.md"}}},
      {R"({"layout":2,"docs":{")" + a + R"(":"x.md",")" + a + R"(":"../out.md"}})", true, 2},
      {R"({"layout":2,"docs":{")" + a + R"(":"../out.md",")" + a + R"(":"x.md"}})", true, 2,
       Docs{{a, "x.md"}}},
      {R"({"layout":2,"dirs":{"":{"s":"S"},"":{"t":"T"}},"names":{"":{"n":1,"n":"two"}}})",
       true,
       2,
       {},
       Dirs{{"", {{"t", "T"}}}},
       Names{{"", {}}}},
      {R"({"layout":2,"docs":{")" + a + R"(":"x.md"},"docs":[]})", true, 2},
      // values of the wrong kind, and what no reader asks for, at any depth
      {R"({"layout":2,"docs":{")" + a + R"(":{"p":"x.md"},")" + b +
           R"(":["y.md"]},)"
           R"("dirs":{"":["s"],"S":{"w":{"x":"X"},"v":"V"}},"names":{"":{"n":1.5,"m":[1],"k":2}},)"
           R"("other":{"docs":{"x":"y"},"layout":9},"list":[{"layout":0}]})",
       true,
       2,
       {},
       Dirs{{"S", {{"v", "V"}}}},
       Names{{"", {{"k", 2}}}}},
      {R"({"layout":2,"dirs":{"../up":{"k":"v"},"ok":{"k":"../v"}}})",
       true,
       2,
       {},
       Dirs{{"ok", {}}}},
      // no index
      {R"({"layout":"2"})", false},
      {R"({"layout":2.0})", false},
      {R"({"layout":2,"layout":null})", false},
      {R"({"docs":{}})", false},
      {R"([{"layout":2}])", false},
      {R"("layout")", false},
      {R"({"layout":2} {})", false},
      {R"({"layout":2,"docs":{)", false},
      {"", false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_TRUE(base::write_file(t / ".qv/index.json", c.text, 0600));
    auto idx = readIndex(t.path());
    ASSERT_EQ(bool(idx), c.read);
    if (!idx) continue;
    EXPECT_EQ(idx->Layout, c.layout);
    EXPECT_EQ(idx->Docs, c.docs);
    EXPECT_EQ(idx->Dirs, c.dirs);
    EXPECT_EQ(idx->Names, c.names);
  }
}

TEST(VaultRules, ScopeFolderAndPrune) {
  VaultIndex idx = freshIndex();
  idx.Dirs[""]["main"] = "main";
  idx.Dirs["main"]["editor"] = "editor";
  struct {
    const char* note;
    const char* want;
  } cases[] = {{"main/editor/Plan.md", "main/editor"},
               {"main/editor/.briefs/x.md", "main/editor"},
               {"main/x.md", "main"},
               {"critic/x.md", ""},
               {"x.md", ""},
               {"other/editor/x.md", ""}};
  for (auto& c : cases) EXPECT_EQ(idx.scopeFolder(c.note), c.want) << c.note;
  idx.Layout = 1;
  EXPECT_EQ(idx.scopeFolder("main/editor/Plan.md"), "");

  base::testing::TempDir t;
  fs::create_directories(t / "main/editor");
  fs::create_directories(t / "critic");
  pruneDirs(t.path(), "main/editor");
  EXPECT_FALSE(fs::exists(t / "main"));
  pruneDirs(t.path(), "critic");
  EXPECT_TRUE(fs::exists(t / "critic"));
  pruneDirs(t.path(), "");
  EXPECT_TRUE(fs::exists(t.path()));
}

TEST(VaultStore, PlacesNotesInSessionAndWindowFoldersWithFrontmatter) {
  Vault v;
  ASSERT_TRUE(v.store->vault());
  NewDoc d;
  d.content = "# Plan\n\nsteps\n";
  d.name = "plan.md";
  d.session = "main";
  d.windowName = "editor";
  d.window = 1;
  d.pane = 0;
  Meta a = v.add(d);
  Meta b = v.add(d);
  EXPECT_EQ(a.Name, "plan.md");
  EXPECT_EQ(b.Name, "plan (1).md");
  EXPECT_EQ(a.VaultFolder, "main/editor");
  EXPECT_EQ(v.file("main/editor/plan.md"),
            "---\nqv-id: " + a.ID + "\nqv-session: main\nqv-window: editor\nqv-pane: 0\n---\n" +
                d.content);
  auto got = v.store->Get(b.ID);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Content, d.content);
  EXPECT_EQ(got->meta.Version, 1);
  auto idx = v.index();
  EXPECT_EQ(idx.Docs[a.ID], "main/editor/plan.md");
  EXPECT_EQ(idx.Dirs[""]["main"], "main");
  // The record keeps the name it was added with.
  auto record = nlohmann::json::parse(v.file(".qv/" + b.ID + ".json"));
  EXPECT_EQ(record["name"], "plan.md");

  // Moved by hand: found again by its qv-id.
  fs::rename(v.dir + "/main/editor/plan.md", v.dir + "/moved.md");
  got = v.store->Get(a.ID);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Content, d.content);
  EXPECT_EQ(v.index().Docs[a.ID], "moved.md");

  // Into critic and out again.
  auto m = v.store->Move(a.ID, "critic", "");
  ASSERT_TRUE(m) << m.error().text();
  EXPECT_EQ(v.index().Docs[a.ID], "critic/moved.md");
  m = v.store->Move(a.ID, "", "");
  ASSERT_TRUE(m) << m.error().text();
  EXPECT_EQ(v.index().Docs[a.ID], "main/editor/moved.md");

  ASSERT_TRUE(v.store->Delete(b.ID));
  EXPECT_FALSE(fs::exists(v.dir + "/main/editor/plan (1).md"));
  EXPECT_FALSE(v.index().Docs.contains(b.ID));
}

// index.json after each of a series of creates, edits, moves, renames and
// deletes: the record's dump of what it holds, and what the store holds.
TEST(VaultStore, TheIndexFileFollowsEveryChange) {
  Vault v;
  std::vector<std::string> ids;
  auto add = [&](const std::string& session, const std::string& name) {
    NewDoc d;
    d.content = "# " + name + "\n";
    d.name = name;
    d.session = session;
    d.windowName = session.empty() ? "" : "editor";
    ids.push_back(v.add(d).ID);
  };
  auto renamed = [&](const std::string& from, const std::string& to) {
    fs::create_directories(fs::path(v.dir + "/" + to).parent_path());
    fs::rename(v.dir + "/" + from, v.dir + "/" + to);
    v.store->moved(from, to);
  };
  struct {
    const char* what;
    std::function<void()> step;
  } steps[] = {
      {"creates",
       [&] {
         add("main", "plan.md");
         add("main", "plan.md");
         add("", "Top.md");
         add("other", "Caf\u00e9 \"q\".md");
       }},
      {"an edit", [&] { ASSERT_TRUE(v.store->Update(ids[0], "", "again\n", 0)); }},
      {"into critic", [&] { ASSERT_TRUE(v.store->Move(ids[1], "critic", "")); }},
      {"out of it", [&] { ASSERT_TRUE(v.store->Move(ids[1], "", "")); }},
      {"a file renamed", [&] { renamed("Top.md", "deep/er/Top.md"); }},
      {"a folder renamed", [&] { renamed("main", "renamed"); }},
      {"a delete", [&] { ASSERT_TRUE(v.store->Delete(ids[2])); }},
      {"a folder dropped", [&] { v.store->dropUnder("other"); }},
      {"a folder removed", [&] { v.store->removeUnder("renamed"); }},
      {"a create after", [&] { add("main", "plan.md"); }},
  };
  for (auto& s : steps) {
    s.step();
    std::string bytes = v.file(".qv/index.json");
    auto idx = readIndex(v.dir);
    ASSERT_TRUE(idx) << s.what;
    EXPECT_EQ(bytes, dumped(*idx)) << s.what;
    for (auto& id : ids) {
      auto it = idx->Docs.find(id);
      EXPECT_EQ(it == idx->Docs.end() ? "" : it->second, v.store->vaultFile(id))
          << s.what << " " << id;
    }
  }
  EXPECT_EQ(readIndex(v.dir)->Docs.size(), 1u);
}

// A create does not wait for index.json: a share stopped after the notes
// and their records were written, before the index was, finds at its next
// start the same documents at the same paths, with the same folders and
// names claimed, so the next note is placed as it would have been. A clean
// stop writes the index itself.
TEST(VaultStore, AStartFindsTheCreatesTheIndexFileMissed) {
  Vault v;
  auto doc = [](std::string session, std::string window, std::string name, std::string source = "",
                std::string folder = "") {
    NewDoc d;
    d.content = "# " + name + "\n";
    d.name = std::move(name);
    d.session = std::move(session);
    d.windowName = std::move(window);
    d.source = std::move(source);
    d.folder = std::move(folder);
    return d;
  };
  v.add(doc("main", "editor", "keep.md"));
  v.store->flush();
  std::string before = v.file(".qv/index.json");
  // A file of the user's in the way of a session's folder.
  v.put("other", "mine");
  NewDoc byNumber = doc("main", "", "numbered.md");
  byNumber.window = 3;
  NewDoc made[] = {
      doc("main", "editor", "plan.md"),
      doc("main", "editor", "plan.md"),
      doc("main", "editor", "Plan.md"),
      doc("other", "w", "x.md"),
      doc("new", "editor", "keep.md"),
      byNumber,
      doc("main", "editor", "b.md", "brief"),
      doc("main", "editor", "c.md", "critic"),
      doc("main", "editor", "f.md", "cli", "projects/x"),
  };
  for (auto& d : made) v.add(d);
  v.store.reset();
  std::string whole = v.file(".qv/index.json");
  ASSERT_NE(whole, before);
  v.open();
  auto listed = v.store->List();
  EXPECT_EQ(listed.size(), std::size(made) + 1);
  // The share stopped before any of it reached the index file.
  v.store.reset();
  ASSERT_TRUE(base::write_file(v.dir + "/.qv/index.json", before, 0600));
  v.open();
  v.store->flush();
  EXPECT_EQ(v.file(".qv/index.json"), whole);
  EXPECT_EQ(v.store->List(), listed);
  Meta next = v.add(doc("main", "editor", "plan.md"));
  EXPECT_EQ(v.store->vaultFile(next.ID), "main/editor/plan (3).md");
  Meta again = v.add(doc("other", "w", "y.md"));
  EXPECT_EQ(v.store->vaultFile(again.ID), "other (1)/w/y.md");
}

TEST(VaultStore, AnOutsideEditOfAnyNoteRaisesTheVersion) {
  Vault v;
  NewDoc d;
  d.content = "# Plan\n";
  d.session = "main";
  Meta a = v.add(d);
  std::string rel = v.index().Docs[a.ID];
  std::string edited = v.file(rel) + "added in the note app\n";
  v.put(rel, edited);
  Meta current;
  auto stale = v.store->Update(a.ID, "", "from the phone\n", 1, &current);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().text(), kChanged);
  EXPECT_EQ(current.Version, 2);
  auto got = v.store->Get(a.ID);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->meta.Version, 2);
  EXPECT_EQ(got->Content, "# Plan\nadded in the note app\n");
  EXPECT_EQ(v.store->Get(a.ID)->meta.Version, 2);  // no change, no new version
  auto ok = v.store->Update(a.ID, "", "from the phone\n", 2);
  ASSERT_TRUE(ok) << ok.error().text();
  EXPECT_EQ(ok->Version, 3);
}

TEST(VaultStore, AnIndexEntryLeadingOutOfTheVaultIsNeverUsed) {
  Vault v;
  NewDoc d;
  d.content = "# Plan\n";
  d.session = "main";
  Meta a = v.add(d);
  base::testing::TempDir outside;
  ASSERT_TRUE(base::write_file(outside / "x.md", "---\nqv-id: " + a.ID + "\n---\nsecret\n", 0644));
  // A folder of the vault replaced by a link to elsewhere.
  fs::remove_all(v.dir + "/main");
  fs::create_directory_symlink(outside.path(), v.dir + "/main");
  auto idx = v.index();
  idx.Docs[a.ID] = "main/x.md";
  ASSERT_TRUE(idx.save(v.dir));
  v.open();
  EXPECT_FALSE(v.store->Get(a.ID));
  EXPECT_FALSE(v.store->Update(a.ID, "", "over it\n", 0));
  EXPECT_EQ(base::read_file(outside / "x.md").value(), "---\nqv-id: " + a.ID + "\n---\nsecret\n");
}

TEST(Adoption, NotesDroppedRenamedAndEdited) {
  Vault v;
  auto idx = v.index();
  idx.Dirs[""]["main"] = "main";
  idx.Dirs["main"]["2"] = "two";
  idx.Dirs["main"]["editor"] = "editor";
  ASSERT_TRUE(idx.save(v.dir));
  v.open();
  v.put("Dropped.md", "# Dropped note\n\ntext\n");
  v.put("main/two/w.md", "window by number\n");
  v.put("main/editor/n.md", "window by name\n");
  auto list = v.store->List();
  ASSERT_EQ(list.size(), 3u);
  std::map<std::string, Meta> byName;
  for (auto& m : list) byName[m.Name] = m;
  Meta dropped = byName["Dropped.md"];
  EXPECT_EQ(dropped.Source, "vault");
  EXPECT_EQ(dropped.Title, "Dropped note");
  EXPECT_EQ(dropped.Version, 1);
  EXPECT_EQ(v.file("Dropped.md"), "# Dropped note\n\ntext\n");
  EXPECT_EQ(byName["w.md"].Session, "main");
  EXPECT_EQ(byName["w.md"].Window, 2);
  EXPECT_EQ(byName["n.md"].WindowName, "editor");

  // Renamed on disk: the same document.
  fs::rename(v.dir + "/Dropped.md", v.dir + "/Renamed.md");
  v.clock->fetch_add(3000);
  list = v.store->List();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(v.index().Docs[dropped.ID], "Renamed.md");
  // Edited on disk: the next read has the next version.
  v.put("Renamed.md", "# Dropped note\n\nmore\n");
  auto got = v.store->Get(dropped.ID);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->meta.Version, 2);
  EXPECT_EQ(got->Content, "# Dropped note\n\nmore\n");
}

TEST(Adoption, NotesNeverAdopted) {
  Vault v;
  const std::string id = "0123456789abcdef01234567";
  struct {
    const char* rel;
    const char* text;
  } cases[] = {
      {".obsidian/x.md", "in the app's settings\n"},
      {".trash/x.md", "thrown away\n"},
      {".other/x.md", "in a dot folder\n"},
      {"critic/x.md", "a decision\n"},
      {".dot.md", "a dot name\n"},
      {"notes.txt", "another extension\n"},
      {"empty.md", "  \n"},
  };
  for (auto& c : cases) v.put(c.rel, c.text);
  v.put("theirs.md", "---\nqv-id: " + id + "\n---\nbelongs to the store\n");
  EXPECT_TRUE(v.store->List().empty());
  EXPECT_TRUE(v.index().Docs.empty());
  v.put("Upper.MD", "taken in\n");
  v.clock->fetch_add(3000);
  EXPECT_EQ(v.store->List().size(), 1u);
}

TEST(Adoption, PassesAreThrottledAndNothingIsAdoptedAtLayoutOne) {
  Vault v;
  v.store->List();
  v.put("a.md", "a\n");
  EXPECT_TRUE(v.store->List().empty());  // within 2 s of the last pass
  v.clock->fetch_add(2000);
  EXPECT_EQ(v.store->List().size(), 1u);
  auto idx = v.index();
  idx.Layout = 1;
  ASSERT_TRUE(idx.save(v.dir));
  v.open();
  v.put("b.md", "b\n");
  v.clock->fetch_add(3000);
  EXPECT_EQ(v.store->List().size(), 1u);
}

}  // namespace
}  // namespace qv::docs

namespace qv::docs {
namespace {

TEST(VaultStore, NameClashesAndUnsafeNames) {
  Vault v;
  // A file named like a session takes that name at the top first.
  v.put("main", "a file, not a folder\n");
  struct {
    const char* name;
    const char* session;
    const char* want;
  } cases[] = {
      {"Plan.md", "main", "main (1)/Plan.md"},
      {"plan.md", "main", "main (1)/plan (1).md"},
      {"PLAN.md", "main", "main (1)/PLAN (2).md"},
      {"notes", "", "notes.md"},
      {"a:b*c?.md", "", "a-b-c-.md"},
      {"dir\\last.md", "", "last.md"},
      {".hidden.md", "", "-hidden.md"},
      {"critic.md", "", "critic.md"},
      {"x\x01y.md", "other", "other/x-y.md"},
  };
  for (auto& c : cases) {
    NewDoc d;
    d.content = "# T\n";
    d.name = c.name;
    d.session = c.session;
    Meta m = v.add(d);
    EXPECT_EQ(v.index().Docs[m.ID], c.want) << c.name;
    EXPECT_TRUE(fs::exists(v.dir + "/" + c.want)) << c.name;
  }
  EXPECT_EQ(v.file("main"), "a file, not a folder\n");
}

TEST(VaultStore, AFailedCreationLeavesTheIndexAsItWas) {
  // Files stop at the limit while a creation runs, as on a full disk: the
  // note, its record or both cannot be written.
  struct Case {
    const char* what;
    rlim_t limit;
    size_t text, cwd;  // bytes of the note's text and of the record's agentCwd
  } cases[] = {
      {"nothing can be written", 1, 10, 10},
      {"the note cannot be written", 4096, 8192, 10},
      {"the record cannot be written", 4096, 10, 8192},
  };
  for (auto& c : cases) {
    Vault v;
    NewDoc keep;
    keep.content = "# Keep\n";
    keep.name = "keep.md";
    keep.session = "main";
    Meta kept = v.add(keep);
    v.store->flush();
    std::string indexFile = v.dir + "/.qv/index.json";
    auto before = base::read_file(indexFile).value();
    struct stat was {};
    ASSERT_EQ(::stat(indexFile.c_str(), &was), 0);
    NewDoc d;
    d.content = "# Filler\n" + std::string(c.text, 'x') + "\n";
    d.name = "filler.md";
    d.session = "main";
    d.windowName = "w";
    d.agentCwd = "/" + std::string(c.cwd, 'c');
    d.source = "cli";
    {
      base::testing::FileSizeLimit full(c.limit);
      for (int i = 0; i < 3; i++) EXPECT_FALSE(v.store->add(false, d)) << c.what;
    }
    // Not even written again with the same bytes: it never listed the note.
    struct stat now {};
    ASSERT_EQ(::stat(indexFile.c_str(), &now), 0);
    EXPECT_EQ(now.st_ino, was.st_ino) << c.what;
    EXPECT_EQ(base::read_file(indexFile).value(), before) << c.what;
    EXPECT_EQ(v.store->List().size(), 1u) << c.what;
    // Nothing of it is left: no note, record, folder or temporary.
    std::vector<std::string> left;
    for (auto& e : fs::recursive_directory_iterator(v.dir))
      left.push_back(fs::relative(e.path(), v.dir).string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{".qv", ".qv/" + kept.ID + ".json", ".qv/index.json",
                                              "main", "main/keep.md"}))
        << c.what;
    // Room again: the name was never taken, and the index holds what exists.
    Meta m = v.add(d);
    auto idx = v.index();
    EXPECT_EQ(idx.Docs[m.ID], "main/w/filler.md") << c.what;
    EXPECT_EQ(idx.Docs.size(), 2u) << c.what;
    EXPECT_TRUE(idx.Docs.contains(kept.ID));
  }
}

TEST(VaultStore, SweepRemovesOnlyItsOwnOldTemporaries) {
  Vault v;
  auto stale = [&](const std::string& rel) {
    v.put(rel, "x");
    fs::last_write_time(v.dir + "/" + rel,
                        fs::file_time_type::clock::now() - std::chrono::minutes(61));
  };
  for (auto rel : {"main/.tmp-1234567890", ".obsidian/.tmp-1234567890", "main/.tmp-mine",
                   ".trash/.tmp-0987654321"})
    stale(rel);
  v.clock->store(base::now_ms());
  NewDoc d;
  d.content = "x\n";
  v.add(d);
  v.store->flush();
  EXPECT_FALSE(fs::exists(v.dir + "/main/.tmp-1234567890"));
  EXPECT_FALSE(fs::exists(v.dir + "/.trash/.tmp-0987654321"));
  EXPECT_TRUE(fs::exists(v.dir + "/.obsidian/.tmp-1234567890"));
  EXPECT_TRUE(fs::exists(v.dir + "/main/.tmp-mine"));
}

// The sweep walks below every folder but the note app's, never through a
// link, and removes only the store's own temporaries once they are an hour
// old: not a young one, a link or a folder of that name, or the user's.
TEST(VaultStore, TheSweepRemovesOldOwnTemporariesOnlyAndFollowsNoLink) {
  Vault v;
  base::testing::TempDir outside;
  auto old = [](const std::string& path) {
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::minutes(61));
  };
  ASSERT_TRUE(base::write_file(outside / ".tmp-1111111111", "x", 0600));
  old(outside / ".tmp-1111111111");
  fs::create_directory_symlink(outside.path(), v.dir + "/linked");
  fs::create_directories(v.dir + "/a/b/.tmp-2222222222");
  fs::create_symlink(outside / ".tmp-1111111111", v.dir + "/a/.tmp-3333333333");
  struct {
    const char* rel;
    int minutes;
    bool stays;
  } cases[] = {
      {"a/b/c/.tmp-4444444444", 61, false}, {".qv/.tmp-5555555555", 61, false},
      {".tmp-6666666666", 61, false},       {"a/.tmp-7777777777", 59, true},
      {"a/.tmp-77777777770", 61, true},     {"a/tmp-7777777777", 61, true},
  };
  for (auto& c : cases) {
    v.put(c.rel, "x");
    fs::last_write_time(v.dir + "/" + c.rel,
                        fs::file_time_type::clock::now() - std::chrono::minutes(c.minutes));
  }
  v.clock->store(base::now_ms());
  NewDoc d;
  d.content = "x\n";
  v.add(d);
  v.store->flush();
  for (auto& c : cases) EXPECT_EQ(fs::exists(v.dir + "/" + c.rel), c.stays) << c.rel;
  EXPECT_TRUE(fs::exists(outside / ".tmp-1111111111"));
  EXPECT_TRUE(fs::is_directory(v.dir + "/a/b/.tmp-2222222222"));
  EXPECT_TRUE(fs::is_symlink(v.dir + "/a/.tmp-3333333333"));
}

}  // namespace
}  // namespace qv::docs

namespace qv::docs {
namespace {

TEST(VaultStore, ANewNoteNeverReplacesAFileWrittenMeanwhile) {
  base::testing::TempDir t;
  ASSERT_TRUE(base::write_file(t / "Plan.md", "the note app's\n", 0644));
  auto s = writeNewFile(t / "Plan.md", "ours\n");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "Plan.md is in the way");
  EXPECT_EQ(base::read_file(t / "Plan.md").value(), "the note app's\n");
  EXPECT_TRUE(writeNewFile(t / "New.md", "ours\n"));
  EXPECT_EQ(base::read_file(t / "New.md").value(), "ours\n");
  size_t files = 0;
  for (auto& e : fs::directory_iterator(t.path())) files += e.is_regular_file();
  EXPECT_EQ(files, 2u) << "no temporary left behind";
}

}  // namespace
}  // namespace qv::docs
