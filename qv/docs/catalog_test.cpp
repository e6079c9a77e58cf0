#include "qv/docs/catalog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>

#include "base/fs.h"
#include "base/testing/testing.h"
#include "qv/docs/frontmatter.h"
#include "qv/docs/service.h"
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
  Meta add(const std::string& title, const std::string& text) {
    NewDoc d;
    d.title = title;
    d.content = text;
    d.source = "cli";
    d.session = "main";
    auto a = store->add(false, d);
    EXPECT_TRUE(a) << (a ? "" : a.error().text());
    clock->fetch_add(3000);
    return a ? a->meta : Meta{};
  }
  std::string rel(const std::string& id) const { return readIndex(dir).value().Docs.at(id); }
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
  // The first look watches the folders it found; the next one walks once
  // more, for what came into them before they were watched.
  c.now();
  auto first = c.now();
  ASSERT_EQ(first->files.size(), 3u);  // a, a/one.md, a/two.md
  // Nothing changed: the same look, no walk.
  EXPECT_EQ(c.now(), first);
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

TEST(VaultCatalog, TheSnapshotsDigestsFollowTheEditor) {
  WatchedVault v;
  Meta plan = v.add("Plan", "First.\n");
  ServiceOptions o;
  o.store = v.store;
  o.Logf = [](const std::string&) {};
  Service service(std::move(o));
  auto digestOf = [&](const std::string& rel) {
    api::Request r;
    r.method = "GET";
    r.path = r.escaped_path = "/api/docs/vault/snapshot";
    api::BufferedWriter w;
    service.ServeHTTP(w, r);
    EXPECT_EQ(w.status(), 200);
    auto answer = nlohmann::json::parse(w.body());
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

}  // namespace
}  // namespace qv::docs
