#include "qv/docs/catalog_cache.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <thread>

#include "base/fs.h"
#include "base/testing/testing.h"
#include "qv/docs/frontmatter.h"
#include "qv/docs/service.h"
#include "qv/docs/test_notes.h"
#include "qv/docs/vault.h"
#include "qv/docs/vault_api.h"

namespace qv::docs {
namespace {

namespace fs = std::filesystem;

// What a file read now and changed later may show no sign of: the files a
// test writes are kept only once they are this old.
void letSettle() {
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
}

// A vault of notes the store made, notes of the user's, a settings file.
struct KeptVault {
  base::testing::TempDir tmp;
  std::string dir = tmp / "machine";
  std::string kept = tmp / "home/vault-catalog";
  std::vector<Meta> docs;

  KeptVault() {
    EXPECT_TRUE(freshIndex().save(dir));
    fs::create_directories(tmp / "home");
    int64_t t = 1'741'097'100'000;
    Store store(dir, [&t] { return t += 1000; });
    auto add = [&](const std::string& title, const std::string& text, const std::string& folder) {
      auto a = store.add(false, cliNote(title, text, folder));
      EXPECT_TRUE(a) << (a ? "" : a.error().text());
      if (a) docs.push_back(a->meta);
    };
    add("Alpha", "Alpha links [[Beta]] and [[Gamma#Part|the third]].\n#plan #budget\n", "");
    add("Beta", "---\ntags: [work, plan]\n---\nBeta sees ![[Alpha]] twice: [[Alpha]].\n", "");
    add("Gamma", "## Part\n\nGamma names [[Nowhere]] and a budget plan.\n", "notes/deep");
    add("Delta", "```\n[[Beta]] in code\n```\nDelta's words: café, naïve, 123.\n", "notes");
    store.flush();
    edit("mine/user.md", "# Mine\n\nThe user's own note links [[Alpha]]; #tag/inner\n");
    edit(".obsidian/app.json", "{\"a\": 1}\n");
    edit("loose.txt", "not a note's links [[Alpha]]\n");
    // A first share takes the user's note in, as any start would.
    rest();
  }
  // A share's look and the store's writes after it (a note of the user's
  // taken in): the vault as the next start finds it.
  void rest();
  void edit(const std::string& rel, const std::string& bytes) {
    fs::create_directories(fs::path(dir + "/" + rel).parent_path());
    ASSERT_TRUE(base::write_file(dir + "/" + rel, bytes, 0644));
  }
  std::string rel(const Meta& m) const { return readIndex(dir).value().Docs.at(m.ID); }
};

// How a share tells its store where the parse is kept: once it is made,
// or as it is made (as the share's start does).
enum class KeptGiven { After, AtMaking };

// A share started on the vault, keeping its parse in `kept` (none: empty).
struct Started {
  std::shared_ptr<Store> store;
  std::unique_ptr<Service> service;
  Started(const std::string& dir, const std::string& kept, KeptGiven given = KeptGiven::After) {
    if (given == KeptGiven::AtMaking) {
      store = std::make_shared<Store>(dir, nullptr, kept);
    } else {
      store = std::make_shared<Store>(dir);
      if (!kept.empty()) store->keepCatalogIn(kept);
    }
    ServiceOptions o;
    o.store = store;
    o.Logf = [](const std::string&) {};
    service = std::make_unique<Service>(std::move(o));
  }
  std::string get(const std::string& path, const std::string& query = "") {
    api::Request r;
    r.method = "GET";
    r.path = r.escaped_path = path;
    r.query = api::Query::Parse(query);
    api::BufferedWriter w;
    service->ServeHTTP(w, r);
    // (less the moment the answer was made)
    static const std::regex at("\"at\":[0-9]+");
    return std::to_string(w.status()) + " " + std::regex_replace(w.body(), at, "\"at\":0");
  }
  // Every read a page or a client makes, by what was asked.
  std::map<std::string, std::string> answers(const std::vector<std::string>& ids,
                                             const std::vector<std::string>& paths) {
    std::map<std::string, std::string> out;
    out["list"] = get("/api/docs");
    for (auto& id : ids) {
      out["links " + id] = get("/api/docs/" + id + "/links");
      out["doc " + id] = get("/api/docs/" + id);
    }
    for (const char* t : {"Alpha", "beta", "Gamma", "Nowhere", "notes/Delta"})
      out[std::string("resolve ") + t] = get("/api/docs/resolve", std::string("target=") + t);
    out["snapshot"] = get("/api/docs/vault/snapshot");
    out["texts"] = get("/api/docs/vault/snapshot", "text=1");
    for (const char* q : {"q=budget", "q=budget%20plan", "q=caf%C3%A9", "q=tag:plan", "q=%23tag",
                          "q=links", "q=path:notes"})
      out[std::string("search ") + q] = get("/api/docs/vault/search", q);
    out["tags"] = get("/api/docs/vault/tags");
    for (auto& p : paths) out["backlinks " + p] = get("/api/docs/vault/backlinks", "path=" + p);
    return out;
  }
};

struct Asked {
  std::vector<std::string> ids, paths;
};

Asked askedOf(const KeptVault& v) {
  Asked a;
  for (auto& m : v.docs) {
    a.ids.push_back(m.ID);
    a.paths.push_back(v.rel(m));
  }
  a.paths.push_back("mine/user.md");
  return a;
}

void KeptVault::rest() {
  Started s(dir, "");
  auto asked = askedOf(*this);
  s.answers(asked.ids, asked.paths);
  s.store->flush();
}

// The answers of a share that started with what was kept, against those of
// one that parsed everything; and how many files the first one read.
size_t expectAsAFreshParse(KeptVault& v, const std::string& why,
                           KeptGiven given = KeptGiven::After) {
  SCOPED_TRACE(why);
  auto asked = askedOf(v);
  Started fresh(v.dir, "");
  auto want = fresh.answers(asked.ids, asked.paths);
  Started kept(v.dir, v.kept, given);
  auto got = kept.answers(asked.ids, asked.paths);
  for (auto& [what, body] : want) EXPECT_EQ(got[what], body) << what;
  EXPECT_EQ(got.size(), want.size());
  kept.store->catalog()->waitKept();
  return kept.store->catalog()->filesRead();
}

// Every file a walk parses: the notes, the settings' top files, the records.
size_t everyFile(const KeptVault& v) {
  size_t n = 0;
  for (auto& e : fs::recursive_directory_iterator(v.dir)) {
    if (!e.is_regular_file()) continue;
    std::string rel = fs::relative(e.path(), v.dir).string();
    if (rel.starts_with(".qv/"))
      n += rel.size() == 4 + 29 && rel.ends_with(".json");
    else
      n += isNote(rel) || (rel.starts_with(".obsidian/") && rel.ends_with(".json"));
  }
  return n;
}

TEST(KeptCatalog, AStartAnswersFromWhatTheLastOneParsedAsAFreshParseWould) {
  KeptVault v;
  letSettle();
  // The first start parses everything and keeps it.
  EXPECT_EQ(expectAsAFreshParse(v, "nothing kept yet"), everyFile(v));
  struct stat st {};
  ASSERT_EQ(::stat(v.kept.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The next reads nothing, and writes nothing: the file is the one it read.
  EXPECT_EQ(expectAsAFreshParse(v, "restarted"), 0u);
  struct stat again {};
  ASSERT_EQ(::stat(v.kept.c_str(), &again), 0);
  EXPECT_EQ(again.st_ino, st.st_ino);
  EXPECT_EQ(again.st_mtim.tv_nsec, st.st_mtim.tv_nsec);
  // A record gone is let go of: the file is written again without it.
  std::string lone = v.dir + "/.qv/" + v.docs[3].ID + ".json";
  std::string aside = v.tmp / "delta.json";
  fs::rename(lone, aside);
  EXPECT_EQ(expectAsAFreshParse(v, "a record gone"), 0u);
  ASSERT_EQ(::stat(v.kept.c_str(), &again), 0);
  EXPECT_NE(again.st_ino, st.st_ino);
  fs::rename(aside, lone);
  v.rest();

  // Between two starts: a note edited, one made, one removed, one moved, a
  // record changed.
  std::string alpha = v.dir + "/" + v.rel(v.docs[0]);
  std::string text = base::read_file(alpha).value();
  v.edit(v.rel(v.docs[0]), text + "Now also [[Delta]]. #later\n");
  v.edit("mine/new.md", "# New\n\n[[Gamma]] and [[Beta]]\n");
  fs::remove(v.dir + "/loose.txt");
  fs::rename(v.dir + "/mine/user.md", v.dir + "/mine/moved.md");
  std::string rec = v.dir + "/.qv/" + v.docs[2].ID + ".json";
  auto j = nlohmann::json::parse(base::read_file(rec).value());
  j["title"] = "Gamma Renamed";
  ASSERT_TRUE(base::write_file(rec, j.dump(2), 0600));
  // (the edits a share takes in on its reads: a note's version raised, the
  // user's new note taken in)
  v.rest();
  // What changed is read again, whether or not it settled.
  size_t read = expectAsAFreshParse(v, "changed between");
  EXPECT_GE(read, 4u);  // Alpha's note, the new note, the moved one, Gamma's record
  EXPECT_LT(read, everyFile(v));
  letSettle();
  EXPECT_GE(expectAsAFreshParse(v, "changed and settled"), 1u);
  EXPECT_EQ(expectAsAFreshParse(v, "restarted again"), 0u);
}

// A store told where the parse is kept as it is made reads it beside the
// index: its answers are a fresh parse's, and what changed since is read.
TEST(KeptCatalog, AStoreGivenTheKeptFileAsItIsMadeAnswersFromIt) {
  KeptVault v;
  letSettle();
  EXPECT_EQ(expectAsAFreshParse(v, "nothing kept yet", KeptGiven::AtMaking), everyFile(v));
  EXPECT_EQ(expectAsAFreshParse(v, "restarted", KeptGiven::AtMaking), 0u);
  // A note edited and a record changed between two starts.
  std::string alpha = v.dir + "/" + v.rel(v.docs[0]);
  v.edit(v.rel(v.docs[0]), base::read_file(alpha).value() + "And [[Gamma]]. #after\n");
  std::string rec = v.dir + "/.qv/" + v.docs[1].ID + ".json";
  auto j = nlohmann::json::parse(base::read_file(rec).value());
  j["title"] = "Beta Renamed";
  ASSERT_TRUE(base::write_file(rec, j.dump(2), 0600));
  v.rest();
  size_t read = expectAsAFreshParse(v, "changed between", KeptGiven::AtMaking);
  EXPECT_GE(read, 2u);
  EXPECT_LT(read, everyFile(v));
  // What changes once the store is made (while it walks, or after) is in
  // its first answers.
  letSettle();
  EXPECT_GE(expectAsAFreshParse(v, "changed and settled", KeptGiven::AtMaking), 1u);
  EXPECT_EQ(expectAsAFreshParse(v, "kept again", KeptGiven::AtMaking), 0u);
  {
    auto asked = askedOf(v);
    const std::string gammaLinks = "links " + v.docs[2].ID;
    auto prior = Started(v.dir, "").answers(asked.ids, asked.paths);
    Started early(v.dir, v.kept, KeptGiven::AtMaking);
    v.edit(v.rel(v.docs[2]), "# Gamma\n\nnow [[Alpha]] only #moved\n");
    fs::remove(v.dir + "/loose.txt");
    // (what the share takes in on its reads written, as a next start finds it)
    early.answers(asked.ids, asked.paths);
    early.store->flush();
    auto got = early.answers(asked.ids, asked.paths);
    auto want = Started(v.dir, "").answers(asked.ids, asked.paths);
    for (auto& [what, body] : want) EXPECT_EQ(got[what], body) << what;
    EXPECT_NE(got[gammaLinks], prior[gammaLinks]);
  }
  // A folder with no vault has no catalog, whatever it is told.
  std::string flat = v.tmp / "flat";
  fs::create_directories(flat);
  Store none(flat, nullptr, v.kept);
  EXPECT_FALSE(none.vault());
  EXPECT_EQ(none.catalog(), nullptr);
}

// What was read too soon after it changed may have changed again in the
// same tick of the file times: it is not kept, and parsed at the next start.
TEST(KeptCatalog, AFileReadTooSoonAfterItChangedIsParsedAgain) {
  KeptVault v;
  EXPECT_EQ(expectAsAFreshParse(v, "fresh files"), everyFile(v));
  EXPECT_EQ(expectAsAFreshParse(v, "still fresh when kept"), everyFile(v));
  letSettle();
  EXPECT_EQ(expectAsAFreshParse(v, "settled"), everyFile(v));
  EXPECT_EQ(expectAsAFreshParse(v, "kept"), 0u);
}

// A file that cannot be used is passed over whole: everything is parsed,
// the answers are a fresh parse's, and a good one is written in its place.
TEST(KeptCatalog, AKeptFileThatCannotBeUsedIsParsedAgain) {
  KeptVault v;
  letSettle();
  expectAsAFreshParse(v, "first");
  const std::string good = base::read_file(v.kept).value();
  ASSERT_GT(good.size(), 64u);
  // Another vault of the same files, kept in a file of its own.
  std::string other = v.tmp / "other";
  fs::copy(v.dir, other, fs::copy_options::recursive);
  std::string otherKept = v.tmp / "home/other-catalog";
  {
    Started s(other, otherKept);
    s.get("/api/docs");
    s.store->catalog()->waitKept();
  }
  const std::string foreign = base::read_file(otherKept).value();
  auto flipped = [&](size_t at) {
    std::string b = good;
    b[at] = static_cast<char>(b[at] ^ 0x20);
    return b;
  };
  struct Case {
    std::string name;
    std::function<void()> damage;
  };
  auto put = [&](std::string bytes) {
    return [&v, bytes] {
      fs::remove(v.kept);
      ASSERT_TRUE(base::write_file(v.kept, bytes, 0600));
    };
  };
  std::vector<Case> cases = {
      {"empty", put("")},
      {"only its magic", put(good.substr(0, 8))},
      {"cut in its header", put(good.substr(0, 20))},
      {"cut in the middle", put(good.substr(0, good.size() / 2))},
      {"cut before its trailer", put(good.substr(0, good.size() - 16))},
      {"its last byte cut", put(good.substr(0, good.size() - 1))},
      {"a byte more", put(good + "x")},
      {"a byte flipped in the middle", put(flipped(good.size() / 2))},
      {"a byte flipped near the end", put(flipped(good.size() - 40))},
      {"of another way of parsing", put(flipped(12))},
      {"of another layout", put(flipped(8))},
      {"noise", put(std::string(4096, '\x7f'))},
      {"another vault's", put(foreign)},
      {"a link to a good one",
       [&] {
         std::string aside = v.tmp / "home/aside";
         fs::remove(aside);
         ASSERT_TRUE(base::write_file(aside, good, 0600));
         fs::remove(v.kept);
         fs::create_symlink(aside, v.kept);
       }},
      {"a folder",
       [&] {
         fs::remove(v.kept);
         fs::create_directory(v.kept);
       }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.damage();
    EXPECT_EQ(expectAsAFreshParse(v, c.name), everyFile(v));
    // A link or a folder at its name is left as it is: nothing is written
    // through it or over it.
    if (c.name == "a link to a good one") {
      EXPECT_TRUE(fs::is_symlink(v.kept));
      EXPECT_EQ(base::read_file(v.tmp / "home/aside").value(), good);
      fs::remove(v.kept);
    } else if (c.name == "a folder") {
      EXPECT_TRUE(fs::is_directory(v.kept));
      fs::remove(v.kept);
    } else {
      // what was written in its place holds
      EXPECT_EQ(expectAsAFreshParse(v, c.name + ", written again"), 0u);
    }
  }
  // No temporary is left beside it.
  for (auto& e : fs::directory_iterator(v.tmp / "home"))
    EXPECT_FALSE(e.path().filename().string().starts_with(".tmp-")) << e.path();
}

// A share that ends while it writes (stopping the write) leaves the file
// whole, the last one or the new one.
// A start that took a note's parse from the kept file holds it as the parse
// did: its digest, qv-id and tags, each link's texts, and each link's line
// where it stands in the note (an answer that finds a line elsewhere parses
// the note again, so only the catalog itself shows a line misplaced).
TEST(KeptCatalog, ANoteTakenFromTheKeptFileIsHeldAsItsParse) {
  KeptVault v;
  letSettle();
  expectAsAFreshParse(v, "kept");
  Catalog parsed(v.dir);
  Catalog taken(v.dir, v.kept);
  auto want = parsed.now();
  auto got = taken.now();
  EXPECT_EQ(taken.filesRead(), 0u);
  size_t links = 0;
  for (const auto& f : want->files) {
    SCOPED_TRACE(f->disk());
    const CatalogFile* k = got->byDisk.find(f->disk());
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->hashed, f->hashed);
    EXPECT_EQ(k->text, f->text);
    EXPECT_EQ(k->sha256.hex(), f->sha256.hex());
    EXPECT_EQ(k->qvID, f->qvID);
    EXPECT_EQ(std::vector<std::string_view>(k->tags.begin(), k->tags.end()),
              std::vector<std::string_view>(f->tags.begin(), f->tags.end()));
    ASSERT_EQ(k->links.size(), f->links.size());
    if (f->links.empty()) continue;
    const std::string note = base::read_file(v.dir + "/" + f->disk()).value();
    for (size_t i = 0; i < f->links.size(); ++i) {
      auto a = k->links[i], b = f->links[i];
      EXPECT_EQ(a.Target, b.Target);
      EXPECT_EQ(a.Heading, b.Heading);
      EXPECT_EQ(a.Alias, b.Alias);
      EXPECT_EQ(a.Embed, b.Embed);
      ASSERT_TRUE(f->links.lineIn(i, note).has_value()) << i;
      EXPECT_EQ(k->links.lineIn(i, note), f->links.lineIn(i, note)) << i;
      if (i > 0) {
        EXPECT_EQ(k->links.sameLine(i - 1, i), f->links.sameLine(i - 1, i)) << i;
      }
      ++links;
    }
  }
  // (the notes' links, the user's among them; the loose file's are none)
  EXPECT_EQ(links, 6u);
}

TEST(KeptCatalog, AShareThatEndsAtOnceLeavesAWholeFile) {
  KeptVault v;
  letSettle();
  expectAsAFreshParse(v, "first");
  v.edit("mine/another.md", "# Another\n");
  v.rest();
  letSettle();
  {
    Started s(v.dir, v.kept);
    s.get("/api/docs");
  }
  // (what the ended share read, if its write was stopped)
  EXPECT_LE(expectAsAFreshParse(v, "after the stop"), 2u);
  for (auto& e : fs::directory_iterator(v.tmp / "home"))
    EXPECT_FALSE(e.path().filename().string().starts_with(".tmp-")) << e.path();
}

}  // namespace
}  // namespace qv::docs
