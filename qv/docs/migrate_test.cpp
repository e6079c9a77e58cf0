#include "qv/docs/migrate.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>

#include "base/fs.h"
#include "base/testing/file_size_limit.h"
#include "base/testing/testing.h"
#include "qv/docs/store.h"
#include "qv/docs/vault.h"

namespace qv::docs {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kNow = 1'741'097'100'000;

// Every regular file below a folder, by relative path, with its bytes.
std::map<std::string, std::string> snapshot(const std::string& dir) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto& e : fs::recursive_directory_iterator(dir, ec))
    if (e.is_regular_file())
      out[fs::relative(e.path(), dir).string()] = base::read_file(e.path()).value_or("");
  return out;
}

struct Home {
  base::testing::TempDir tmp;
  std::string flat = tmp / "docs";
  std::string vault = tmp / "vault/machine";
  int64_t clock = kNow;

  Meta add(const std::string& text, const std::string& name, const std::string& session,
           const std::string& window, const std::string& source = "cli",
           const std::string& folder = "") {
    Store s(flat, [this] { return clock; });
    NewDoc d;
    d.content = text;
    d.name = name;
    d.session = session;
    d.windowName = window;
    d.window = 1;
    d.source = source;
    d.folder = folder;
    auto a = s.add(false, d);
    EXPECT_TRUE(a);
    clock += 1000;
    return a ? a->meta : Meta{};
  }
};

// A folder the user filed a document in is where its note goes, whatever
// pane it came from; the index names that path.
TEST(Migration, ADocumentKeepsItsFolder) {
  Home h;
  Meta plain = h.add("# Notes\n", "Notes.md", "", "", "cli", "plans");
  Meta deep = h.add("# Deep\n", "Deep.md", "main", "editor", "cli", "plans/2025 q1");
  MigrateReport r;
  auto s = Migrate(h.flat, h.vault, kNow, r);
  ASSERT_TRUE(s) << s.error().text();
  auto idx = readIndex(h.vault);
  ASSERT_TRUE(idx);
  EXPECT_EQ(idx->Docs[plain.ID], "plans/Notes.md");
  EXPECT_EQ(idx->Docs[deep.ID], "plans/2025 q1/Deep.md");
  EXPECT_TRUE(fs::exists(h.vault + "/plans/Notes.md"));
  EXPECT_TRUE(fs::exists(h.vault + "/plans/2025 q1/Deep.md"));
  EXPECT_EQ(FolderOf(h.vault, plain).first, "plans");
  Store v(h.vault);
  EXPECT_EQ(v.Get(deep.ID)->meta.Folder, "plans/2025 q1");
  // Nothing made a decisions' folder that holds no decision.
  EXPECT_FALSE(fs::exists(h.vault + "/critic"));
}

TEST(Migration, IntoTheVaultAndBackByteForByte) {
  Home h;
  Meta older = h.add("# Plan\n\nfirst\n", "plan.md", "main", "editor");
  Meta newer = h.add("---\ntags: [x]\n---\n# Plan\nsecond\n", "plan.md", "main", "editor");
  Meta review = h.add("# Review\n", "", "critic", "0");
  Meta gate = h.add("# Decision\n", "2025-03-04 140500 Decision.md", "", "", "critic", "critic");
  Store(h.flat).MakeFolder("kept");
  auto before = snapshot(h.flat);

  MigrateReport r;
  auto s = Migrate(h.flat, h.vault, kNow, r);
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ(r.Moved, 4);
  EXPECT_EQ(r.Numbered, 2);  // plan (1).md and the session's folder critic (1)
  EXPECT_EQ(r.Dirs, 5);      // main, main/editor, critic (1), critic (1)/0, critic
  EXPECT_TRUE(r.Record.starts_with(h.vault + "/.qv/migration-")) << r.Record;
  auto idx = readIndex(h.vault);
  ASSERT_TRUE(idx);
  EXPECT_EQ(idx->Layout, 2);
  EXPECT_EQ(idx->Docs[older.ID], "main/editor/plan.md");
  EXPECT_EQ(idx->Docs[newer.ID], "main/editor/plan (1).md");
  EXPECT_EQ(idx->Docs[gate.ID], "critic/2025-03-04 140500 Decision.md");
  // A session named critic is not the decisions' folder.
  EXPECT_EQ(idx->Docs[review.ID], "critic (1)/0/Review.md");
  EXPECT_EQ(base::read_file(h.vault + "/main/editor/plan (1).md").value(),
            "---\nqv-id: " + newer.ID +
                "\nqv-session: main\nqv-window: editor\ntags: [x]\n---\n# Plan\nsecond\n");
  EXPECT_TRUE(fs::exists(h.vault + "/.qv/folders.json"));
  EXPECT_TRUE(snapshot(h.flat).empty());

  // The vault store reads them (and records the notes' digests).
  {
    Store v(h.vault);
    ASSERT_TRUE(v.vault());
    EXPECT_EQ(v.Get(newer.ID)->Content, "---\ntags: [x]\n---\n# Plan\nsecond\n");
    EXPECT_EQ(v.Get(older.ID)->meta.Version, 1);
  }
  MigrateReport again;
  ASSERT_TRUE(Relayout(h.vault, kNow, again));
  EXPECT_EQ(again.Moved, 0);
  EXPECT_TRUE(again.Record.empty());

  MigrateReport back;
  s = Undo(h.flat, h.vault, back);
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ(back.Moved, 4);
  EXPECT_EQ(snapshot(h.flat), before);
  EXPECT_FALSE(readIndex(h.vault));
  EXPECT_TRUE(fs::exists(r.Record.substr(0, r.Record.size() - 5) + ".undone.json"));
  MigrateReport none;
  s = Undo(h.flat, h.vault, none);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), kNotMigrated);
}

// The decisions' folder comes with the first decision, as in a flat home.
TEST(Migration, NothingToMoveLeavesAnIndexAndNoEmptyFolder) {
  Home h;
  MigrateReport r;
  ASSERT_TRUE(Migrate(h.flat, h.vault, kNow, r));
  EXPECT_EQ(r.Moved, 0);
  EXPECT_TRUE(r.Record.empty());
  EXPECT_TRUE(readIndex(h.vault));
  EXPECT_FALSE(fs::exists(h.vault + "/critic"));
}

TEST(Migration, AMissingTextStopsItBeforeAnythingMoves) {
  Home h;
  Meta a = h.add("a\n", "a.md", "main", "w");
  Meta b = h.add("b\n", "b.md", "main", "w");
  fs::remove(h.flat + "/" + b.ID + ".md");
  MigrateReport r;
  EXPECT_FALSE(Migrate(h.flat, h.vault, kNow, r));
  EXPECT_EQ(r.Moved, 0);
  EXPECT_TRUE(fs::exists(h.flat + "/" + a.ID + ".md"));
  EXPECT_FALSE(readIndex(h.vault));
}

// A migration stopped by one document moves nothing: every document stays
// listed where it was, and the error names the one that stopped it.
TEST(Migration, AFailurePartWayPutsEverythingBack) {
  enum How { TextIsALink, RecordInTheWay, DiskFullAtTheLast };
  for (How how : {TextIsALink, RecordInTheWay, DiskFullAtTheLast}) {
    Home h;
    Meta a = h.add("a\n", "a.md", "main", "w", "cli", "work");
    Meta c = h.add("c\n", "c.md", "other", "w");
    // The last to be moved: the others are in the vault when it stops.
    Meta b =
        h.add("b\n" + std::string(how == DiskFullAtTheLast ? 8192 : 0, 'b'), "b.md", "main", "w");
    ASSERT_TRUE(Store(h.flat).MakeFolder("empty"));
    if (how == TextIsALink) {
      ASSERT_TRUE(base::write_file(h.tmp / "elsewhere.md", "b\n", 0600));
      fs::remove(h.flat + "/" + b.ID + ".md");
      fs::create_symlink(h.tmp / "elsewhere.md", h.flat + "/" + b.ID + ".md");
    } else if (how == RecordInTheWay) {
      fs::create_directories(h.vault + "/.qv/" + b.ID + ".json");
    }
    auto flatBefore = snapshot(h.flat);
    MigrateReport r;
    base::Status s;
    {
      std::optional<base::testing::FileSizeLimit> full;
      if (how == DiskFullAtTheLast) full.emplace(4096);
      s = Migrate(h.flat, h.vault, kNow, r);
    }
    ASSERT_FALSE(s) << how;
    EXPECT_NE(s.error().text().find("document " + b.ID), std::string::npos) << s.error().text();
    if (how != TextIsALink) {
      EXPECT_TRUE(s.error().text().starts_with("nothing was moved: ")) << s.error().text();
    }
    EXPECT_EQ(r.Moved, 0);
    EXPECT_EQ(r.Record, "");
    EXPECT_EQ(snapshot(h.flat), flatBefore) << how;
    EXPECT_FALSE(readIndex(h.vault));
    Store flat(h.flat);
    EXPECT_EQ(flat.List().size(), 3u) << how;
    // Nothing of theirs is left in the vault: no note, no record, no
    // temporary, and no migration record to undo.
    for (auto& [rel, bytes] : snapshot(h.vault)) {
      EXPECT_EQ(rel.find(".md"), std::string::npos) << rel;
      EXPECT_FALSE(rel.starts_with(".qv/migration-")) << rel;
      EXPECT_EQ(rel.find(".tmp-"), std::string::npos) << rel;
    }
    for (auto& m : {a, c}) EXPECT_FALSE(fs::exists(h.vault + "/.qv/" + m.ID + ".json"));
    EXPECT_EQ(fs::exists(h.vault + "/.qv/" + b.ID + ".json"), how == RecordInTheWay);
    // Once what stopped it is gone, all of them move.
    if (how == TextIsALink) {
      fs::remove(h.flat + "/" + b.ID + ".md");
      ASSERT_TRUE(base::write_file(h.flat + "/" + b.ID + ".md", "b\n", 0600));
    } else if (how == RecordInTheWay) {
      fs::remove(h.vault + "/.qv/" + b.ID + ".json");
    }
    MigrateReport again;
    ASSERT_TRUE(Migrate(h.flat, h.vault, kNow + 1000, again)) << how;
    EXPECT_EQ(again.Moved, 3) << how;
    EXPECT_EQ(readIndex(h.vault)->Docs.size(), 3u) << how;
    EXPECT_EQ(Store(h.vault).List().size(), 3u) << how;
    EXPECT_TRUE(Store(h.flat).List().empty()) << how;
  }
}

// The last step removes the flat files once the index is saved; a run
// stopped before it had removed them all leaves documents in both places,
// and the next run only finishes the removal.
TEST(Migration, ARunAfterOneStoppedAtTheLastStepMovesNothingTwice) {
  Home h;
  Meta a = h.add("a\n", "a.md", "main", "w");
  Meta b = h.add("b\n", "b.md", "main", "w");
  auto flatBefore = snapshot(h.flat);
  MigrateReport r;
  ASSERT_TRUE(Migrate(h.flat, h.vault, kNow, r));
  auto vaultAfter = snapshot(h.vault);
  // As if the flat files had not been removed yet.
  for (auto& [rel, bytes] : flatBefore)
    ASSERT_TRUE(base::write_file(h.flat + "/" + rel, bytes, 0600));
  MigrateReport again;
  ASSERT_TRUE(Migrate(h.flat, h.vault, kNow + 1000, again));
  EXPECT_EQ(again.Moved, 0);
  EXPECT_EQ(snapshot(h.vault), vaultAfter);
  EXPECT_TRUE(Store(h.flat).List().empty());
  EXPECT_FALSE(fs::exists(h.flat + "/" + a.ID + ".md"));
  EXPECT_FALSE(fs::exists(h.flat + "/" + b.ID + ".json"));
}

TEST(Migration, UndoWritesOnlyIntoTheFlatFolder) {
  Home h;
  Meta a = h.add("a\n", "a.md", "main", "w");
  MigrateReport r;
  ASSERT_TRUE(Migrate(h.flat, h.vault, kNow, r));
  // A record naming a path elsewhere (another home, or planted).
  base::testing::TempDir elsewhere;
  nlohmann::json planted = {
      {"at", 1},
      {"from", "x"},
      {"to", h.vault},
      {"moves", {{{"id", a.ID}, {"from", elsewhere / (a.ID + ".md")}, {"to", "x"}}}}};
  ASSERT_TRUE(
      base::write_file(h.vault + "/.qv/migration-99999999-999999.999.json", planted.dump(), 0600));
  MigrateReport back;
  ASSERT_TRUE(Undo(h.flat, h.vault, back));
  EXPECT_EQ(base::read_file(h.flat + "/" + a.ID + ".md").value_or(""), "a\n");
  EXPECT_FALSE(fs::exists(elsewhere / (a.ID + ".md")));
}

// A vault of the earlier layout, made by hand: notes in pane folders.
struct OldVault {
  base::testing::TempDir tmp;
  std::string vault = tmp / "machine";
  VaultIndex idx;
  std::string idA = "0000000000000000000000aa", idB = "0000000000000000000000bb";

  OldVault() {
    idx.Layout = 1;
    idx.Dirs[""]["main"] = "main";
    note(idA, "main/%1/Plan (2).md", "plan.md", 1);
    note(idB, "main/%1/My own name.md", "notes.md", 2);
    EXPECT_TRUE(idx.save(vault));
  }
  void note(const std::string& id, const std::string& rel, const std::string& name, int64_t at) {
    Meta m;
    m.ID = id;
    m.Title = "T";
    m.Session = "main";
    m.WindowName = "editor";
    m.Source = "cli";
    m.Name = name;
    m.CreatedAt = at;
    m.Version = 1;
    fs::create_directories(fs::path(vault + "/" + rel).parent_path());
    EXPECT_TRUE(base::write_file(vault + "/" + rel, "---\nqv-id: " + id + "\n---\nx\n", 0600));
    fs::create_directories(vault + "/.qv");
    EXPECT_TRUE(base::write_file(vault + "/.qv/" + id + ".json", toJSON(m).dump(2), 0600));
    idx.Docs[id] = rel;
  }
};

TEST(Migration, RelayoutMovesNotesKeepingNamesTheUserGave) {
  OldVault o;
  MigrateReport r;
  auto s = Relayout(o.vault, kNow, r);
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ(r.Moved, 2);
  auto idx = readIndex(o.vault);
  ASSERT_TRUE(idx);
  EXPECT_EQ(idx->Layout, 2);
  EXPECT_EQ(idx->Docs[o.idA], "main/editor/plan.md");
  EXPECT_EQ(idx->Docs[o.idB], "main/editor/My own name.md");
  EXPECT_FALSE(fs::exists(o.vault + "/main/%1"));
  // The way back: a copy made before anything moved.
  ASSERT_FALSE(r.Copy.empty());
  EXPECT_TRUE(fs::exists(r.Copy + "/main/%1/Plan (2).md"));
  auto record = nlohmann::json::parse(base::read_file(r.Record).value());
  EXPECT_EQ(record["moves"].size(), 2u);
}

TEST(Migration, AFileInTheWayIsNeverReplacedAndAFailedMoveStopsAtLayoutOne) {
  OldVault o;
  fs::create_directories(o.vault + "/main/editor");
  // Written by the note app before the relayout: the note is numbered.
  ASSERT_TRUE(base::write_file(o.vault + "/main/editor/My own name.md", "the user's\n", 0600));
  MigrateReport r;
  auto s = Relayout(o.vault, kNow, r);
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ(readIndex(o.vault)->Docs[o.idB], "main/editor/My own name (1).md");
  EXPECT_EQ(base::read_file(o.vault + "/main/editor/My own name.md").value(), "the user's\n");

  // Written between the claim and the move: the rename refuses it.
  base::testing::TempDir t;
  ASSERT_TRUE(base::write_file(t / "a", "a", 0600));
  ASSERT_TRUE(base::write_file(t / "b", "b", 0600));
  auto moved = renameNoReplace(t.path(), "a", "b");
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().text(), "b is in the way");
  EXPECT_EQ(base::read_file(t / "b").value(), "b");

  // A move that fails (here: its target lies behind a link out of the
  // vault) puts the index back at layout 1 and leaves its note, and every
  // later one, where they were.
  OldVault p;
  base::testing::TempDir outside;
  const std::string idC = "0000000000000000000000cc";
  p.note(idC, "main/%1/c.md", "c.md", 3);
  fs::create_directory_symlink(outside.path(), p.vault + "/lnk");
  p.idx.Dirs[""]["other"] = "lnk";
  auto record = nlohmann::json::parse(base::read_file(p.vault + "/.qv/" + idC + ".json").value());
  record["session"] = "other";
  ASSERT_TRUE(base::write_file(p.vault + "/.qv/" + idC + ".json", record.dump(2), 0600));
  ASSERT_TRUE(p.idx.save(p.vault));
  MigrateReport r2;
  s = Relayout(p.vault, kNow, r2);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "lnk/editor/c.md leaves the vault");
  auto idx = readIndex(p.vault);
  EXPECT_EQ(idx->Layout, 1);
  EXPECT_EQ(idx->Docs[p.idA], "main/editor/plan.md");
  EXPECT_EQ(idx->Docs[idC], "main/%1/c.md");
  EXPECT_TRUE(fs::exists(p.vault + "/main/%1/c.md"));
  EXPECT_EQ(r2.Moved, 2);
  EXPECT_TRUE(fs::is_empty(outside.path()));
}

}  // namespace
}  // namespace qv::docs
