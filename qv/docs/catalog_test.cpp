#include "qv/docs/catalog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include "base/fs.h"
#include "base/testing/testing.h"
#include "qv/docs/frontmatter.h"
#include "qv/docs/service.h"
#include "qv/docs/test_notes.h"
#include "qv/docs/vault.h"

namespace qv::docs {
namespace {

namespace fs = std::filesystem;

struct WatchedVault {
  base::testing::TempDir tmp;
  std::string dir = tmp / "machine";
  std::shared_ptr<std::atomic<int64_t>> clock =
      std::make_shared<std::atomic<int64_t>>(1'741'097'100'000);
  std::shared_ptr<Store> store;

  WatchedVault() {
    EXPECT_TRUE(freshIndex().save(dir));
    store = std::make_shared<Store>(dir, [c = clock] { return c->load(); });
  }
  Meta add(const std::string& title, const std::string& text) { return addIn(title, "", text); }
  // The same filed in a folder (none: the session's).
  Meta addIn(const std::string& title, const std::string& folder, const std::string& text) {
    auto a = store->add(false, cliNote(title, text, folder));
    EXPECT_TRUE(a) << (a ? "" : a.error().text());
    clock->fetch_add(3000);
    return a ? a->meta : Meta{};
  }
  std::string rel(const std::string& id) const {
    store->flush();
    return readIndex(dir).value().Docs.at(id);
  }
  // Writes a note as an editor would, behind the store's back.
  void edit(const std::string& rel, const std::string& bytes) {
    fs::create_directories(fs::path(dir + "/" + rel).parent_path());
    ASSERT_TRUE(base::write_file(dir + "/" + rel, bytes, 0644));
  }
  // A document's note with its body replaced, its frontmatter kept.
  void rewrite(const Meta& m, const std::string& text) {
    std::string now = base::read_file(dir + "/" + rel(m.ID)).value();
    std::string head = now.substr(0, now.size() - stripFrontmatter(now).first.size());
    edit(rel(m.ID), head + text);
  }
  std::vector<std::string> backlinks(const Meta& m) {
    std::vector<std::string> out;
    auto l = store->LinksOf(m.ID);
    EXPECT_TRUE(l);
    if (l)
      for (auto& b : l->backlinks) out.push_back(b.meta.Title + ": " + b.line);
    return out;
  }
};

TEST(VaultCatalog, LooksAgainOnlyAfterAChangeAndReadsOnlyWhatChanged) {
  WatchedVault v;
  v.edit("a/one.md", "# One\n\n[[Two]]\n");
  v.edit("a/two.md", "# Two\n");
  Catalog c(v.dir);
  // The first look watches each folder before it lists it: nothing changed
  // since, so the next one is the same look, no walk.
  auto first = c.now();
  ASSERT_EQ(first->files.size(), 3u);  // a, a/one.md, a/two.md
  EXPECT_EQ(c.now()->generation, first->generation);
  EXPECT_EQ(c.now(), first);
  v.edit("a/one.md", "# One\n\n[[Three]] and [[Two]]\n");
  auto second = c.now();
  ASSERT_NE(second, first);
  auto one = second->byDisk.at("a/one.md");
  ASSERT_EQ(one->links.size(), 2u);
  EXPECT_EQ(one->links[0].Target, "Three");
  EXPECT_EQ(one->sha256, sha("# One\n\n[[Three]] and [[Two]]\n"));
  // The note that did not change is the one read before, not read again.
  EXPECT_EQ(second->byDisk.at("a/two.md"), first->byDisk.at("a/two.md"));
  // A folder made and filled at once, then filled again: both seen, though
  // the first note came before the folder was watched.
  v.edit("b/new.md", "new\n");
  EXPECT_TRUE(c.now()->byDisk.contains("b/new.md"));
  v.edit("b/later.md", "later\n");
  EXPECT_TRUE(c.now()->byDisk.contains("b/later.md"));
  fs::remove_all(v.dir + "/b");
  auto gone = c.now();
  EXPECT_FALSE(gone->byDisk.contains("b/new.md"));
  EXPECT_FALSE(gone->byDisk.contains("b"));
  // A name that is not UTF-8 is shown otherwise and found by its own bytes.
  v.edit("a/odd\xff.md", "# Odd\n\n[[One]]\n");
  auto odd = c.now()->byDisk.find("a/odd\xff.md");
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->disk(), "a/odd\xff.md");
  EXPECT_EQ(odd->entry.path, "a/odd%FF.md");
  ASSERT_EQ(odd->links.size(), 1u);
  EXPECT_EQ(odd->links[0].Target, "One");
  EXPECT_EQ(c.now()->byDisk.at("a/one.md")->disk(), "a/one.md");
}

TEST(VaultCatalog, EditsBehindTheStoresBackReachLinksBacklinksAndTheList) {
  WatchedVault v;
  Meta alpha = v.add("Alpha", "Alpha links [[Beta]].\n");
  Meta beta = v.add("Beta", "Nothing here.\n");
  Meta gamma = v.add("Gamma", "Not yet.\n");
  EXPECT_EQ(v.backlinks(beta), (std::vector<std::string>{"Alpha: Alpha links [[Beta]]."}));
  struct Step {
    const char* what;
    std::function<void()> change;
    std::vector<std::string> backlinks;  // of Beta, newest first
    size_t listed;
  } steps[] = {
      {"a link added in the editor",
       [&] { v.rewrite(gamma, "Gamma now links [[beta]].\n"); },
       {"Gamma: Gamma now links [[beta]].", "Alpha: Alpha links [[Beta]]."},
       3},
      {"a link taken out in the editor",
       [&] { v.rewrite(alpha, "No link.\n"); },
       {"Gamma: Gamma now links [[beta]]."},
       3},
      {"a note moved by hand (found again by its qv-id)",
       [&] {
         fs::create_directories(v.dir + "/elsewhere");
         fs::rename(v.dir + "/" + v.rel(gamma.ID), v.dir + "/elsewhere/moved.md");
       },
       {"Gamma: Gamma now links [[beta]]."},
       3},
      {"a note of the user's put in (adopted)",
       [&] {
         v.edit("mine.md", "Mine links [[Beta|the beta]].\n");
         v.clock->fetch_add(3000);
         v.store->List();
       },
       {"mine: Mine links [[Beta|the beta]].", "Gamma: Gamma now links [[beta]]."},
       4},
      {"a note removed by hand",
       [&] { fs::remove(v.dir + "/elsewhere/moved.md"); },
       {"mine: Mine links [[Beta|the beta]]."},
       4},
      {"a record removed by hand",
       [&] { fs::remove(v.dir + "/.qv/" + gamma.ID + ".json"); },
       {"mine: Mine links [[Beta|the beta]]."},
       3},
  };
  for (auto& s : steps) {
    s.change();
    EXPECT_EQ(v.backlinks(beta), s.backlinks) << s.what;
    EXPECT_EQ(v.store->List().size(), s.listed) << s.what;
  }
  EXPECT_EQ(v.rel(gamma.ID), "elsewhere/moved.md");
  // The links a note makes and what a target resolves to follow as well.
  v.rewrite(alpha, "Now [[Beta]] and [[Nowhere]].\n");
  auto links = v.store->LinksOf(alpha.ID);
  ASSERT_TRUE(links);
  ASSERT_EQ(links->links.size(), 2u);
  ASSERT_TRUE(links->links[0].to);
  EXPECT_EQ(links->links[0].to->ID, beta.ID);
  EXPECT_FALSE(links->links[1].to);
  EXPECT_FALSE(v.store->ResolveFrom("Gamma", ""));
  auto to = v.store->ResolveFrom("beta", alpha.ID);
  ASSERT_TRUE(to);
  EXPECT_EQ(to->ID, beta.ID);
  EXPECT_FALSE(v.store->LinksOf(gamma.ID));
}

// Everything the reads answer: the list, and each document's links and
// backlinks and what a few targets resolve to from it.
std::vector<std::string> answers(Store& store) {
  std::vector<std::string> out;
  auto docs = store.List();
  for (auto& m : docs) out.push_back("doc " + toJSON(m).dump());
  for (auto& m : docs) {
    auto l = store.LinksOf(m.ID);
    if (!l) {
      out.push_back(m.Title + " no links");
      continue;
    }
    for (auto& o : l->links)
      out.push_back(m.Title + " -> " + o.link.Target + " = " + (o.to ? o.to->ID : "none"));
    for (auto& b : l->backlinks) out.push_back(m.Title + " <- " + b.meta.ID + ": " + b.line);
    for (const char* target : {"Plan", "Budget", "Renamed", "b/Plan", "Nowhere"}) {
      auto to = store.ResolveFrom(target, m.ID);
      out.push_back(m.Title + " resolves " + target + " = " + (to ? to->ID : "none"));
    }
  }
  return out;
}

struct Step {
  const char* what;
  std::function<void()> change;
};

// After each change, the store (which worked out every read before it)
// answers as a store opened afresh on the vault.
template <size_t N>
void answerAsAFreshStore(WatchedVault& v, Step (&steps)[N]) {
  for (auto& s : steps) {
    (void)answers(*v.store);
    s.change();
    Store fresh(v.dir, [c = v.clock] { return c->load(); });
    EXPECT_EQ(answers(*v.store), answers(fresh)) << s.what;
  }
}

TEST(VaultCatalog, AfterASaveTheReadsAreAFreshStoresAnswers) {
  WatchedVault v;
  // Two notes titled alike in two folders, so that which one a link reaches
  // turns on the folders.
  auto made = [&](const char* title, const char* folder, const char* text) {
    return v.addIn(title, folder, text);
  };
  Meta planA = made("Plan", "a", "The plan links [[Budget]].\n");
  Meta planB = made("Plan", "b", "Another plan, see [[Budget#cost]].\n");
  Meta budget = made("Budget", "a", "The budget links [[Plan]] and [[b/Plan]].\n");
  Meta notes = made("Notes", "b", "Notes link [[Plan]], [[Budget]] and [[Nowhere]].\n");
  Meta other = made("Other", "", "Nothing.\n");
  auto saved = [&](const Meta& m, const char* title, const char* text) {
    auto got = v.store->Get(m.ID);
    ASSERT_TRUE(got);
    ASSERT_TRUE(v.store->Update(m.ID, title, text, got->meta.Version));
  };
  // A record changed by hand: the folder it is listed in.
  auto refiled = [&](const Meta& m, const char* folder) {
    std::string path = v.dir + "/.qv/" + m.ID + ".json";
    auto j = nlohmann::json::parse(base::read_file(path).value());
    j["folder"] = folder;
    ASSERT_TRUE(base::write_file(path, j.dump(2), 0600));
  };
  Step steps[] = {
      {"a link added", [&] { saved(other, "", "Now [[Plan]] and [[Notes]].\n"); }},
      {"a link taken out", [&] { saved(notes, "", "Notes link [[Budget]] only.\n"); }},
      {"a link turned to another note", [&] { saved(planA, "", "The plan links [[Notes]].\n"); }},
      {"a title changed", [&] { saved(planB, "Renamed", "Another plan, see [[Budget]].\n"); }},
      {"a title changed back", [&] { saved(planB, "Plan", "Back, see [[Plan]].\n"); }},
      {"a folder changed in the record", [&] { refiled(budget, "b"); }},
      {"a note moved to another folder", [&] { ASSERT_TRUE(v.store->Move(other.ID, "b", "")); }},
      {"a link added in the editor", [&] { v.rewrite(notes, "Notes link [[Other]].\n"); }},
      {"the same text saved again", [&] { saved(notes, "", "Notes link [[Other]].\n"); }},
  };
  answerAsAFreshStore(v, steps);
}

// A document that comes or goes changes only the links that could name
// it; the reads after it are still a fresh store's, whichever links it
// takes over, leaves or makes reach something.
TEST(VaultCatalog, AfterACreateOrADeleteTheReadsAreAFreshStoresAnswers) {
  WatchedVault v;
  auto made = [&](const char* title, const char* folder, const char* text) {
    return v.addIn(title, folder, text);
  };
  Meta plan = made("Plan", "a", "The plan links [[Budget]] and [[Nowhere]].\n");
  Meta budget = made("Budget", "b", "The budget links [[Plan]], [[b/Plan]] and [[Renamed]].\n");
  Meta notes = made("Notes", "b", "Notes link [[Plan|the plan]], [[Budget#cost]], [[Later.md]].\n");
  Meta wander = made("Wander", "b", "Wanders to [[Plan]] and [[Gone]].\n");
  for (int i = 0; i < 40; ++i)
    made(("Filler " + std::to_string(i)).c_str(), i % 2 ? "a" : "b",
         ("Links [[Filler " + std::to_string((i + 1) % 40) + "]] and [[Plan]].\n").c_str());
  Meta planB, later, planTop, nowhere;
  Step steps[] = {
      {"a note that a link reached nothing by",
       [&] { nowhere = made("Nowhere", "", "Here now.\n"); }},
      {"a second note of a title, nearer some links",
       [&] { planB = made("Plan", "b", "Another plan, see [[Budget]].\n"); }},
      {"a note named by a link with its extension", [&] { later = made("Later", "c", "x\n"); }},
      {"a note of a title no link names", [&] { made("Unnamed", "", "[[Plan]] again.\n"); }},
      {"a note linking by folder and name",
       [&] { made("Paths", "d", "[[c/Later]], [[A/plan]], [[d/Soon#x|soon]] and [[Soon]].\n"); }},
      {"a note a folder and name reach", [&] { made("Soon", "d", "[[Paths]]\n"); }},
      {"the nearer note of two deleted", [&] { ASSERT_TRUE(v.store->Delete(planB.ID)); }},
      {"a linked note deleted", [&] { ASSERT_TRUE(v.store->Delete(budget.ID)); }},
      {"a note removed behind the store's back",
       [&] { fs::remove(v.dir + "/" + v.rel(later.ID)); }},
      {"a title changed to one a link names",
       [&] {
         auto got = v.store->Get(notes.ID);
         ASSERT_TRUE(got);
         ASSERT_TRUE(v.store->Update(notes.ID, "Renamed", "Now [[Plan]].\n", got->meta.Version));
       }},
      {"a note made again under a deleted title", [&] { made("Budget", "a", "[[Notes]]\n"); }},
      {"a third note of a title, at the top",
       [&] { planTop = made("Plan", "", "The top plan, see [[Nowhere]].\n"); }},
      {"the one note a link reached by deleted, the link dangling again",
       [&] { ASSERT_TRUE(v.store->Delete(nowhere.ID)); }},
      {"a note moved nearer the links that name its title",
       [&] { ASSERT_TRUE(v.store->Move(planTop.ID, "b", "")); }},
      {"a note moved behind the store's back (found by its qv-id)",
       [&] {
         fs::create_directories(v.dir + "/moved");
         fs::rename(v.dir + "/" + v.rel(plan.ID), v.dir + "/moved/plan.md");
       }},
      {"that note edited where it went (the folder that came watched since)",
       [&] { v.rewrite(plan, "The moved plan links [[Wander]] and [[Gone]].\n"); }},
      {"a delete and a create before any read",
       [&] {
         ASSERT_TRUE(v.store->Delete(planTop.ID));
         made("Nowhere", "b", "Back, with [[Plan]] and [[Budget]].\n");
       }},
      {"two creates, the second linking the first, before any read",
       [&] {
         made("First", "e", "[[Second]]\n");
         made("Second", "e", "[[First]] and [[Plan]]\n");
       }},
      {"a note moved in and out of critic more times than the index tells one by one",
       [&] {
         for (int i = 0; i < 45; ++i) {
           ASSERT_TRUE(v.store->Move(wander.ID, "critic", ""));
           ASSERT_TRUE(v.store->Move(wander.ID, "b", ""));
         }
         ASSERT_TRUE(v.store->Move(wander.ID, "critic", ""));
       }},
      {"a note's record removed by hand",
       [&] { fs::remove(v.dir + "/.qv/" + notes.ID + ".json"); }},
  };
  answerAsAFreshStore(v, steps);
}

// The same past the first thousand slots, where the link tables by slot
// are kept in more than one piece.
TEST(VaultCatalog, PastAThousandDocumentsTheReadsAreAFreshStoresAnswers) {
  WatchedVault v;
  std::vector<Meta> made;
  for (int i = 0; i < 1030; ++i)
    made.push_back(
        v.addIn("Note " + std::to_string(i), i % 2 ? "a" : "b",
                "Links [[Note " + std::to_string((i * 7) % 1030) + "]] and [[Plan]].\n"));
  Meta late;
  Step steps[] = {
      {"a note the early and late notes name",
       [&] { late = v.addIn("Plan", "a", "[[Note 3]]\n"); }},
      {"an early note deleted, named by a late one",
       [&] { ASSERT_TRUE(v.store->Delete(made[1029 * 7 % 1030].ID)); }},
      {"a late note deleted", [&] { ASSERT_TRUE(v.store->Delete(made[1025].ID)); }},
      {"the deleted title made again, into the slot set free",
       [&] { v.addIn("Note " + std::to_string(1029 * 7 % 1030), "b", "Back, see [[Plan]].\n"); }},
      {"the note every note names deleted", [&] { ASSERT_TRUE(v.store->Delete(late.ID)); }},
      {"a note deleted and an older one saved before any read",
       [&] {
         ASSERT_TRUE(v.store->Delete(made[1020].ID));
         auto got = v.store->Get(made[5].ID);
         ASSERT_TRUE(got);
         ASSERT_TRUE(
             v.store->Update(made[5].ID, "", "Saved, see [[Note 9]].\n", got->meta.Version));
       }},
  };
  answerAsAFreshStore(v, steps);
}

// A read of the service: its body; `owner` marks the request the owner's.
std::string readOf(Service& service, const char* path, bool owner) {
  api::Request r;
  r.method = "GET";
  r.path = r.escaped_path = path;
  api::Request req = owner ? api::WithToken(r) : r;
  api::BufferedWriter w;
  service.ServeHTTP(w, req);
  EXPECT_EQ(w.status(), 200);
  return w.body();
}

// A service over the store, with the options given.
std::unique_ptr<Service> serviceOver(std::shared_ptr<Store> store, ServiceOptions o = {}) {
  o.store = std::move(store);
  o.Logf = [](const std::string&) {};
  return std::make_unique<Service>(std::move(o));
}

// The list's folders are kept chunk by chunk from one list to the next;
// after each change that brings, empties or moves a folder, in a vault of
// more than two chunks of documents, the list is a fresh service's on a
// fresh store.
TEST(VaultCatalog, TheListsFoldersAfterEachChangeAreAFreshServicesOnes) {
  WatchedVault v;
  auto listed = [](Service& s) { return readOf(s, "/api/docs", true); };
  auto service = serviceOver(v.store);
  std::vector<Meta> made;
  for (int i = 0; i < 1100; ++i)
    made.push_back(v.addIn("Note " + std::to_string(i), "f" + std::to_string(i % 7),
                           "Note " + std::to_string(i) + ".\n"));
  Meta alone, early;
  Step steps[] = {
      {"nothing changed", [] {}},
      {"a note in a folder of its own, nested",
       [&] { alone = v.addIn("Alone", "deep/er/est", "Alone.\n"); }},
      {"that note moved to another new folder",
       [&] { ASSERT_TRUE(v.store->Move(alone.ID, "other", "")); }},
      {"that note deleted, its folder gone with it",
       [&] { ASSERT_TRUE(v.store->Delete(alone.ID)); }},
      {"an early note moved to a folder of its own",
       [&] { ASSERT_TRUE(v.store->Move(made[3].ID, "early", "")); }},
      {"a folder made empty", [&] { ASSERT_TRUE(v.store->MakeFolder("made/empty")); }},
      {"the early note moved back", [&] { ASSERT_TRUE(v.store->Move(made[3].ID, "f3", "")); }},
      {"every note of one folder deleted",
       [&] {
         for (size_t i = 5; i < made.size(); i += 7) ASSERT_TRUE(v.store->Delete(made[i].ID));
       }},
      {"a note made in that folder again", [&] { early = v.addIn("Again", "f5", "Again.\n"); }},
      {"a note moved behind the store's back",
       [&] {
         fs::create_directories(v.dir + "/moved/here");
         fs::rename(v.dir + "/" + v.rel(made[8].ID), v.dir + "/moved/here/note.md");
       }},
  };
  for (auto& s : steps) {
    (void)listed(*service);
    s.change();
    auto fresh = serviceOver(std::make_shared<Store>(v.dir, [c = v.clock] { return c->load(); }));
    const std::string now = listed(*service);
    EXPECT_EQ(now, listed(*fresh)) << s.what;
    auto folders = nlohmann::json::parse(now, nullptr, false)["folders"];
    EXPECT_EQ(folders, nlohmann::json(v.store->Folders())) << s.what;
  }
}

// The whole vault's snapshot, as the service answers it.
nlohmann::json snapshotOf(Service& service) {
  return nlohmann::json::parse(readOf(service, "/api/docs/vault/snapshot", false));
}

TEST(VaultCatalog, TheSnapshotsDigestsFollowTheEditor) {
  WatchedVault v;
  Meta plan = v.add("Plan", "First.\n");
  ServiceOptions o;
  o.store = v.store;
  o.Logf = [](const std::string&) {};
  Service service(std::move(o));
  auto digestOf = [&](const std::string& rel) {
    auto answer = snapshotOf(service);
    for (auto& e : answer["entries"])
      if (e["path"].get<std::string>() == rel) return e.value("sha256", std::string("(none)"));
    return std::string("(missing)");
  };
  std::string rel = v.rel(plan.ID);
  EXPECT_EQ(digestOf(rel), sha(base::read_file(v.dir + "/" + rel).value()));
  v.rewrite(plan, "Second.\n");
  EXPECT_EQ(digestOf(rel), sha(base::read_file(v.dir + "/" + rel).value()));
  v.edit("fresh/new.md", "new\n");
  EXPECT_EQ(digestOf("fresh/new.md"), sha("new\n"));
}

// What the catalog keeps of a note's links is what parsing gave: every
// link with its target, heading, alias and embed, in order, and each line
// read back from the note's bytes as parsing showed it (the store's keys of
// the front matter, which parsing leaves out, moving the lines after them).
TEST(VaultCatalog, KeepsEachNotesLinksAsTheyWereParsed) {
  const std::string longLine = "   " + std::string(300, 'w') + " [[far]]  ";
  const std::string texts[] = {
      "no links\n",
      "# One\n\n[[Two]]\n",
      "See [[A|the a]] and ![[B#Part]] and [[A]].\n\nthen [[C#H|c]]",
      "```\n[[not a link]]\n```\n`[[nor this]]` but [[this]]\n",
      "[[x]] [[y]]\n[[x]] [[y]]\n",
      "---\nqv-id: 0123456789abcdef01234567\nqv-title: T\n---\n[[after keys]]\n",
      "---\nrelated: \"[[in head]]\"\nqv-id: 0123456789abcdef01234567\n---\nbody [[b]]\r\n",
      "  indented [[one]]\t\n" + longLine + "\n",
      "[[" + std::string(300, 't') + "#" + std::string(200, 'h') + "|" + std::string(150, 'a') +
          "]] and [[" + std::string(127, 'x') + "|" + std::string(128, 'y') + "]]\n",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    auto parsed = Links(stripFrontmatter(text).first);
    NoteLinks kept(text);
    ASSERT_EQ(kept.size(), parsed.size());
    EXPECT_EQ(kept.empty(), parsed.empty());
    size_t i = 0;
    for (const auto l : kept) {
      const Link& want = parsed[i];
      EXPECT_EQ(l.Target, want.Target);
      EXPECT_EQ(l.Heading, want.Heading);
      EXPECT_EQ(l.Alias, want.Alias);
      EXPECT_EQ(l.Embed, want.Embed);
      EXPECT_EQ(kept.lineIn(i, text), want.Line);
      if (i > 0) {
        EXPECT_EQ(kept.sameLine(i - 1, i), parsed[i - 1].lineAt == want.lineAt);
      }
      ++i;
    }
    EXPECT_EQ(i, parsed.size());
  }
}

// A link's line is read from the note's file when it is shown: as parsed
// while the note is the same, as it stands now once the note changed since
// (moved down, edited), and none once the note no longer holds the link or
// is gone; never the line that now stands where it stood.
TEST(VaultCatalog, ALinksLineIsReadFromTheNoteAsItIsNow) {
  base::testing::TempDir tmp;
  const std::string path = tmp / "note.md";
  const std::string parsedAs = "# Note\n\nfirst [[a]] here\nthen [[b]] and [[a]]\n";
  const NoteLinks links(parsedAs);
  ASSERT_EQ(links.size(), 3u);
  struct Case {
    const char* what;
    std::string now;  // the file's bytes when the lines are read; none: no file
    std::optional<std::string> a, b, secondA;
  };
  const Case cases[] = {
      {"the same", parsedAs, "first [[a]] here", "then [[b]] and [[a]]", "then [[b]] and [[a]]"},
      {"moved down", "# Note\n\nnew line\nfirst [[a]] here\nthen [[b]] and [[a]]\n",
       "first [[a]] here", "then [[b]] and [[a]]", "then [[b]] and [[a]]"},
      {"edited", "# Note\n\nfirst [[a]] HERE\nthen [[b]] and [[a]]\n", "first [[a]] HERE",
       "then [[b]] and [[a]]", "then [[b]] and [[a]]"},
      {"same length, other line", "# Note\n\nfirst [[b]] here\nthen [[a]] and [[c]]\n",
       "then [[a]] and [[c]]", "first [[b]] here", std::nullopt},
      {"links gone", "# Note\n\nfirst here\nthen and\n", std::nullopt, std::nullopt, std::nullopt},
      {"no file", "", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(path);
    if (!c.now.empty()) {
      ASSERT_TRUE(base::write_file(path, c.now, 0644));
    }
    LinkLines lines(path, links);
    EXPECT_EQ(lines.line(0), c.a);
    EXPECT_EQ(lines.line(1), c.b);
    EXPECT_EQ(lines.line(2), c.secondA);
    EXPECT_EQ(lines.line(3), std::nullopt);
    LinkLines again(path, links);
    Link l = again.link(1);
    EXPECT_EQ(l.Target, "b");
    EXPECT_EQ(l.Line, c.b.value_or(""));
  }
}

// A first look at a vault of many notes reads them several at a time: every
// note is read, each with its own digest, links, words and tags.
TEST(VaultCatalog, AFirstLookOfManyNotesReadsEveryNote) {
  WatchedVault v;
  constexpr int kNotes = 1200;
  auto textOf = [](int i) {
    return "# Note " + std::to_string(i) + "\n\nSee [[Note " + std::to_string(i + 1) +
           "]] about word" + std::to_string(i) + "x and common words.\n#tag" + std::to_string(i) +
           "\n";
  };
  for (int i = 0; i < kNotes; ++i)
    v.edit("f" + std::to_string(i % 7) + "/n" + std::to_string(i) + ".md", textOf(i));
  Catalog c(v.dir);
  auto view = c.now();
  size_t notes = 0;
  for (int i = 0; i < kNotes; ++i) {
    SCOPED_TRACE(i);
    const CatalogFile* f =
        view->byDisk.find("f" + std::to_string(i % 7) + "/n" + std::to_string(i) + ".md");
    ASSERT_NE(f, nullptr);
    ++notes;
    EXPECT_TRUE(f->hashed);
    EXPECT_TRUE(f->text);
    EXPECT_EQ(f->sha256, sha(textOf(i)));
    ASSERT_EQ(f->links.size(), 1u);
    EXPECT_EQ(f->links[0].Target, "Note " + std::to_string(i + 1));
    EXPECT_EQ(std::vector<std::string>(f->tags.begin(), f->tags.end()),
              std::vector<std::string>{"tag" + std::to_string(i)});
    // its own word, numbered in the one table the notes share
    auto own = c.words().holding("word" + std::to_string(i) + "x");
    ASSERT_EQ(own.size(), 1u);
    EXPECT_TRUE(std::binary_search(f->words.begin(), f->words.end(), own[0]));
    auto common = c.words().holding("common");
    ASSERT_EQ(common.size(), 1u);
    EXPECT_TRUE(std::binary_search(f->words.begin(), f->words.end(), common[0]));
    EXPECT_TRUE(std::is_sorted(f->words.begin(), f->words.end()));
    EXPECT_EQ(std::adjacent_find(f->words.begin(), f->words.end()), f->words.end());
  }
  EXPECT_EQ(notes, static_cast<size_t>(kNotes));
}

// What is written while the first look walks a large vault (new notes in
// folders listed already or not yet, notes saved again, a folder made) is
// in the next look; once that is taken, nothing changed and no look walks.
TEST(VaultCatalog, WhatChangesWhileTheFirstLookWalksIsInTheNext) {
  WatchedVault v;
  constexpr int kFolders = 40, kNotes = 4000;
  auto folder = [](int i) {
    return "f" + std::to_string(i % kFolders) + "/g" + std::to_string(i % 3);
  };
  for (int i = 0; i < kNotes; ++i)
    v.edit(folder(i) + "/n" + std::to_string(i) + ".md", "# Note " + std::to_string(i) + "\n");
  Catalog c(v.dir);
  std::map<std::string, std::string> written;  // by path on disk, as last written
  std::atomic<bool> looked{false};
  std::atomic<int> during{0};
  std::jthread writer([&] {
    for (int i = 0; !looked || i < 8; ++i) {
      std::string rel = i % 2 ? folder(i * 7) + "/n" + std::to_string(i * 7 % kNotes) + ".md"
                              : folder(i) + "/new" + std::to_string(i) + ".md";
      if (i % 5 == 4) rel = "made" + std::to_string(i) + "/in.md";
      std::string text = "# Written " + std::to_string(i) + "\n";
      fs::create_directories(fs::path(v.dir + "/" + rel).parent_path());
      ASSERT_TRUE(base::write_file(v.dir + "/" + rel, text, 0644));
      written[rel] = text;
      if (!looked) ++during;
    }
  });
  c.now();
  looked = true;
  writer.join();
  EXPECT_GT(during.load(), 0);
  auto next = c.now();
  for (auto& [rel, text] : written) {
    SCOPED_TRACE(rel);
    const CatalogFile* f = next->byDisk.find(rel);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->sha256, sha(text));
  }
  // The notices of what was written are taken, and a folder made meanwhile
  // was watched before it was listed: the next look is the same.
  EXPECT_EQ(c.now()->generation, next->generation);
}

// The same for the documents' records: every one read, each its own, and
// one that names another id is none.
TEST(VaultCatalog, AFirstLookOfManyRecordsReadsEveryRecord) {
  WatchedVault v;
  constexpr int kDocs = 600;
  std::map<std::string, std::string> titles;
  for (int i = 0; i < kDocs; ++i) {
    Meta m = v.add("Doc " + std::to_string(i), "text " + std::to_string(i) + "\n");
    titles[m.ID] = m.Title;
  }
  v.store->flush();
  // a record copied under another id's name
  const std::string other = titles.begin()->first;
  std::string stray =
      std::string(other.begin(), other.end() - 1) + (other.back() == '0' ? "1" : "0");
  ASSERT_FALSE(titles.contains(stray));
  fs::copy_file(v.dir + "/.qv/" + other + ".json", v.dir + "/.qv/" + stray + ".json");
  Catalog c(v.dir);
  auto view = c.now();
  ASSERT_EQ(view->records.size(), titles.size());
  for (auto& r : view->records) {
    const std::string id(r->id());
    ASSERT_TRUE(titles.contains(id));
    EXPECT_EQ(r->meta().ID, id);
    EXPECT_EQ(r->meta().Title, titles[id]);
  }
  EXPECT_TRUE(std::is_sorted(view->records.begin(), view->records.end(),
                             [](auto& a, auto& b) { return a->id() < b->id(); }));
}

// The snapshot keeps each entry as it encoded it while the file stays the
// same; once many files went and others came, it answers with those that
// are there now, each with its own digest.
// The whole vault's snapshot keeps its entries chunk by chunk of the
// catalog's files; after each change, in a vault of several chunks, it is a
// fresh service's on a fresh store: a note edited, made or removed, a
// secret's twin come behind the vault's back (its file unchanged as the
// catalog saw it), and secrets allowed.
TEST(VaultCatalog, TheWholeSnapshotAfterEachChangeIsAFreshServicesOne) {
  WatchedVault v;
  base::testing::TempDir homes;
  const std::string userHome = homes / "user";
  fs::create_directories(userHome + "/.ssh");
  auto allowed = std::make_shared<std::atomic<bool>>(false);
  auto serviceOn = [&](std::shared_ptr<Store> store) {
    ServiceOptions o;
    o.UserHome = userHome;
    o.QvHome = homes / "qv";
    o.AllowSecrets = [allowed] { return allowed->load(); };
    return serviceOver(std::move(store), std::move(o));
  };
  auto service = serviceOn(v.store);
  for (int i = 0; i < 1300; ++i)
    v.edit("f" + std::to_string(i % 5) + "/n" + std::to_string(i) + ".md",
           "note " + std::to_string(i) + "\n");
  // a note with a second name in the vault
  fs::create_hard_link(v.dir + "/f1/n6.md", v.dir + "/f2/twin.md");
  // The answer without its time.
  auto snapshot = [](Service& s) {
    const std::string body = readOf(s, "/api/docs/vault/snapshot", false);
    return body.substr(0, body.rfind(",\"at\":"));
  };
  Step steps[] = {
      {"nothing changed", [] {}},
      {"a note edited", [&] { v.edit("f3/n8.md", "edited\n"); }},
      {"a note made in a new folder", [&] { v.edit("g/new.md", "new\n"); }},
      {"a note removed", [&] { fs::remove(v.dir + "/f0/n600.md"); }},
      {"the twin's inode given a secret's name outside the vault",
       [&] { fs::create_hard_link(v.dir + "/f1/n6.md", userHome + "/.ssh/id_rsa"); }},
      {"a note named as a secret", [&] { v.edit("f4/.env", "KEY=1\n"); }},
      {"secrets allowed", [&] { allowed->store(true); }},
      {"secrets refused again", [&] { allowed->store(false); }},
  };
  for (auto& s : steps) {
    (void)snapshot(*service);
    s.change();
    auto fresh = serviceOn(std::make_shared<Store>(v.dir, [c = v.clock] { return c->load(); }));
    const std::string now = snapshot(*service);
    EXPECT_TRUE(now == snapshot(*fresh)) << s.what;
    EXPECT_GT(now.size(), 1300u * 60) << s.what;
  }
}

TEST(VaultCatalog, TheSnapshotAfterManyFilesWentAndCame) {
  WatchedVault v;
  (void)v.add("Plan", "First.\n");
  for (int i = 0; i < 150; ++i)
    v.edit("old/n" + std::to_string(i) + ".md", "old " + std::to_string(i) + "\n");
  ServiceOptions o;
  o.store = v.store;
  o.Logf = [](const std::string&) {};
  Service service(std::move(o));
  auto entries = [&] {
    // the entries below the folders this test fills
    std::map<std::string, std::string> out;
    auto answer = snapshotOf(service);
    for (auto& e : answer["entries"])
      if (auto p = e["path"].get<std::string>(); p.starts_with("old") || p.starts_with("new"))
        out[p] = e.value("sha256", std::string());
    return out;
  };
  EXPECT_EQ(entries().size(), 151u);  // the folder and its notes
  for (int round = 0; round < 3; ++round) {
    std::string dir = "new" + std::to_string(round);
    fs::remove_all(v.dir + "/" +
                   (round == 0 ? std::string("old") : "new" + std::to_string(round - 1)));
    for (int i = 0; i < 150; ++i)
      v.edit(dir + "/n" + std::to_string(i) + ".md", dir + " " + std::to_string(i) + "\n");
    auto got = entries();
    EXPECT_EQ(got.size(), 151u);
    for (int i = 0; i < 150; ++i)
      EXPECT_EQ(got[dir + "/n" + std::to_string(i) + ".md"],
                sha(dir + " " + std::to_string(i) + "\n"));
  }
}

}  // namespace
}  // namespace qv::docs
