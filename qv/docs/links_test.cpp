/*
 * Checks how wiki links are found in markdown, split into parts, resolved to documents and listed
 * by the store. The first tests feed text to ParseLink and Links, which need no documents. The
 * next ones build Meta records with doc and compare what Resolve and Resolver reach, including a
 * chain of resolvers patched one from another and held against fresh ones. The last test goes
 * through a Store in a temporary folder and looks at outgoing links and backlinks.
 */
#include "qv/docs/links.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "base/testing/testing.h"

namespace qv::docs {
namespace {

// The first "|" ends the part that is searched for "#", so "a|b#c" has the alias "b#c" and no
// heading. Within that part the first "#" splits, so "x#h1#h2" has the heading "h1#h2".
TEST(Links, ParseTargetHeadingAlias) {
  struct Case {
    const char *inner, *target, *heading, *alias;
  } cases[] = {
      {"Plan#Goals|the plan", "Plan", "Goals", "the plan"},
      {"a|b#c", "a", "", "b#c"},
      {"  spaced  ", "spaced", "", ""},
      {"#Only heading", "", "Only heading", ""},
      {"x#h1#h2", "x", "h1#h2", ""},
  };
  for (auto& c : cases) {
    Link l = ParseLink(c.inner);
    EXPECT_EQ(l.Target, c.target) << c.inner;
    EXPECT_EQ(l.Heading, c.heading) << c.inner;
    EXPECT_EQ(l.Alias, c.alias) << c.inner;
  }
}

TEST(Links, WhatCountsInAText) {
  std::string long_line = "[[L]] " + std::string(244, 'x');  // 250 characters
  // Three backticks do not close a fence of four, backticks do not close tildes, and text after
  // the marker keeps a fence open. An inline span needs a closing run of equal length: in the
  // "[[Shut]]" case the runs of four, three and two find no partner, the first two single
  // backticks pair up and hide "Shut", and the last one stands alone.
  struct Case {
    std::string text;
    std::vector<std::string> targets;
  } cases[] = {
      {"see [[A]] and ![[B]]", {"A", "B"}},
      {"[[a[b]]", {}},
      {"[[a\nb]]", {}},
      {"[[T]]]", {"T"}},
      {"````\n```\n[[In]]\n````\n[[Out]]", {"Out"}},
      {"~~~\n```\n[[In]]\n~~~\n[[Out]]", {"Out"}},
      {"```\n[[In]]\n```  x\n[[Still]]", {}},
      {"    ```\n[[Indented fence line is no fence]]", {"Indented fence line is no fence"}},
      {"    [[Indented]]", {"Indented"}},
      {"`[[Code]]` [[Real]]", {"Real"}},
      {"`` a ` [[Code]] `` [[Real]]", {"Real"}},
      {"lone ` [[Seen]]", {"Seen"}},
      {"``x``` [[In]] ``` [[Out]]", {"Out"}},
      {"x ```` ``` `` ` [[Shut]] ` [[Open]] `", {"Open"}},
      {"```\nnever closed\n[[No]]", {}},
  };
  for (auto& c : cases) {
    std::vector<std::string> got;
    for (auto& l : Links(c.text)) got.push_back(l.Target);
    EXPECT_EQ(got, c.targets) << c.text;
  }
  auto l = Links("  ![[Plan#Goals|the plan]] and text  ");
  ASSERT_EQ(l.size(), 1u);
  EXPECT_TRUE(l[0].Embed);
  EXPECT_EQ(l[0].Line, "![[Plan#Goals|the plan]] and text");
  auto cut = Links(long_line);
  ASSERT_EQ(cut.size(), 1u);
  EXPECT_EQ(cut[0].Line, long_line.substr(0, 199) + "…");
  EXPECT_EQ(Links("`[[Code]]` [[Real]]")[0].Line, "`[[Code]]` [[Real]]");
}

// An index note: thousands of links on one line, and runs of backticks of
// every length that nothing closes. Each link still shows the line cut once.
TEST(Links, ManyLinksOnOneLine) {
  std::string line = "  ";
  for (int i = 0; i < 3000; ++i) line += "[[Note " + std::to_string(i) + "]] ";
  // The lengths 60 down to 1 occur once each, so no run finds a partner of equal length and
  // "[[Last]]" stays outside code.
  for (int n = 60; n > 0; --n) line += std::string(static_cast<size_t>(n), '`') + " x ";
  line += "[[Last]]   ";
  auto got = Links(line + "\n[[Next]]");
  ASSERT_EQ(got.size(), 3002u);
  std::string shown = line.substr(2, 199) + "…";
  for (size_t i = 0; i < 3000; ++i) {
    EXPECT_EQ(got[i].Target, "Note " + std::to_string(i));
    EXPECT_EQ(got[i].Line, shown);
  }
  EXPECT_EQ(got[3000].Target, "Last");
  EXPECT_EQ(got[3000].Line, shown);
  EXPECT_EQ(got[3001].Line, "[[Next]]");
  // A line of 200 characters is shown whole, the trailing blanks dropped.
  std::string exact = "[[A]]" + std::string(195, 'x');
  EXPECT_EQ(Links(exact + "   ")[0].Line, exact);
}

Meta doc(std::string id, std::string title, std::string folder, int64_t created,
         std::string name = "") {
  Meta m;
  m.ID = std::move(id);
  m.Title = std::move(title);
  m.Folder = std::move(folder);
  m.CreatedAt = created;
  m.Name = std::move(name);
  return m;
}

TEST(Links, ResolveByPreference) {
  std::vector<Meta> docs = {
      doc("000000000000000000000001", "Plan", "work", 10),
      doc("000000000000000000000002", "Plan", "", 20),
      doc("000000000000000000000003", "Plan", "other/deep", 30),
      doc("000000000000000000000004", "X", "work/sub", 5),
      doc("000000000000000000000005", "Notes", "a", 5, "file-stem.md"),
      doc("000000000000000000000006", "Same", "b", 5),
      doc("000000000000000000000007", "Same", "b", 6),
      doc("000000000000000000000008", "Same", "b", 6),
  };
  Meta fromWork = doc("000000000000000000000009", "Me", "work", 1);
  Meta fromElse = doc("00000000000000000000000a", "Me", "else", 1);
  Meta fromB = doc("00000000000000000000000b", "Me", "x", 1);
  // From "else" no "Plan" shares the folder, so the one in the root wins by depth although the one
  // in "other/deep" is newer. The three "Same" share folder "b": creation time 6 beats 5, then the
  // larger id, ending in 8, beats 7. "sub/x" is reached from "work" as "work/sub/x" but not from
  // "else". An empty target gives back `from` itself, though it is not in docs.
  struct Case {
    std::string target;
    const Meta& from;
    std::string id;  // empty: not found
  } cases[] = {
      {"Plan", fromWork, "000000000000000000000001"},
      {"plan.md", fromWork, "000000000000000000000001"},
      {"PLAN", fromElse, "000000000000000000000002"},
      {"sub/x", fromWork, "000000000000000000000004"},
      {"sub/x", fromElse, ""},
      {"/work/sub/X/", fromElse, "000000000000000000000004"},
      {"file-stem", fromElse, "000000000000000000000005"},
      {"a/file-stem.md", fromElse, "000000000000000000000005"},
      {"Same", fromB, "000000000000000000000008"},
      {"", fromWork, "000000000000000000000009"},
      {"Nowhere", fromWork, ""},
  };
  for (auto& c : cases) {
    auto m = Resolve(c.target, docs, c.from);
    EXPECT_EQ(m ? m->ID : "", c.id) << c.target << " from " << c.from.Folder;
  }
}

// A resolver patched for the slots whose documents changed (a title that
// leaves or joins a name three documents share, one moved, one gone, one
// come), each over the one before, reaches what a resolver made afresh
// reaches, step after step.
TEST(Links, APatchedResolverReachesWhatAFreshOneReaches) {
  std::vector<std::optional<Meta>> held = {
      doc("000000000000000000000001", "Plan", "work", 10),
      doc("000000000000000000000002", "Plan", "", 20),
      doc("000000000000000000000003", "Plan", "other/deep", 30),
      doc("000000000000000000000004", "X", "work/sub", 5),
      doc("000000000000000000000005", "Notes", "a", 5, "file-stem.md"),
      std::nullopt,
  };
  const Meta from = doc("000000000000000000000009", "Me", "work", 1);
  const std::vector<std::string> targets = {"Plan",  "work/plan", "Done",      "X",
                                            "sub/x", "Notes",     "file-stem", "a/new",
                                            "new",   "deep/plan", "a/notes",   "a/x"};
  // Each step's documents and the resolver over them, alive while the
  // next is patched from it.
  struct Gen {
    // The resolver keeps a reference to a slot list, and the slots point into docs. Declared last,
    // it is destroyed before both, and a Gen on the heap keeps its address while gens grows.
    std::vector<Meta> docs;
    Resolver::Slots slots;
    std::unique_ptr<Resolver> resolver;
  };
  auto made = [&] {
    auto g = std::make_unique<Gen>();
    // The slots keep pointers to the elements, so docs must not reallocate while it is filled.
    g->docs.reserve(held.size());
    g->slots.assign(held.size(), nullptr);
    for (size_t i = 0; i < held.size(); ++i)
      if (held[i]) {
        g->docs.push_back(*held[i]);
        g->slots[i] = &g->docs.back();
      }
    return g;
  };
  std::vector<std::unique_ptr<Gen>> gens;
  gens.push_back(made());
  gens.back()->resolver = std::make_unique<Resolver>(gens.back()->slots);
  // Documents titled "Plan" go from 3 down to 2, 1 and 0, then back to 1, 2 and 3, so the slots of
  // a name pass between the one held in place and the separate list in both directions.
  struct Step {
    size_t slot;
    std::optional<Meta> doc;  // none: the slot empties
  } steps[] = {
      {1, doc("000000000000000000000002", "Done", "", 20)},      // leaves "Plan"
      {0, doc("000000000000000000000001", "Done", "work", 10)},  // leaves it too
      {2, std::nullopt},                                         // the last "Plan" goes
      {5, doc("00000000000000000000000c", "Plan", "work", 40)},  // one comes
      {3, doc("000000000000000000000004", "X", "a", 5)},         // moved
      {4, doc("000000000000000000000005", "Notes", "a", 5, "new.md")},
      {1, doc("000000000000000000000002", "Plan", "", 20)},  // back to a shared name
      {0, doc("000000000000000000000001", "Plan", "work", 10)},
  };
  for (auto& step : steps) {
    held[step.slot] = step.doc;
    auto g = made();
    // Patched from the previous step's resolver, not from the first, so an error in one patch
    // would carry on into later steps.
    g->resolver = std::make_unique<Resolver>(g->slots, *gens.back()->resolver,
                                             std::vector<size_t>{step.slot});
    Resolver fresh(g->slots);
    for (auto& t : targets)
      EXPECT_EQ(g->resolver->Position(t, from), fresh.Position(t, from))
          << t << " after slot " << step.slot;
    for (std::string key : {"plan", "done", "x", "new"}) {
      std::vector<size_t> got, want;
      g->resolver->Named(key, got);
      fresh.Named(key, want);
      // The order of slots under a name may differ between a patched and a fresh lookup; the test
      // asks for the same set.
      std::sort(got.begin(), got.end());
      std::sort(want.begin(), want.end());
      EXPECT_EQ(got, want) << key << " after slot " << step.slot;
    }
    gens.push_back(std::move(g));
  }
}

TEST(Links, OutLinksAndBacklinksOfTheStore) {
  base::testing::TempDir tmp;
  int64_t clock = 1'000'000;
  // The clock moves on by 1000 at each reading, which gives the documents distinct times to be
  // ordered by.
  Store store(tmp / "docs", [&clock] { return clock += 1000; });
  auto add = [&](const std::string& title, const std::string& text) {
    NewDoc d;
    d.title = title;
    d.content = text;
    return store.add(false, d)->meta;
  };
  Meta target = add("Target", "# Target\nsee [[Nowhere]] and [[#Self]]\n");
  Meta twice = add("Twice", "first [[Target]]\nsecond [[target|again]]\n");
  Meta fenced = add("Fenced", "```\n[[Target]]\n```\n");
  Meta self = add("Self", "[[Self]] links itself, and [[Target]]\n");
  auto l = store.LinksOf(target.ID);
  ASSERT_TRUE(l);
  ASSERT_EQ(l->links.size(), 2u);
  // A link that reaches nothing is still listed, without a document. "[[#Self]]" has a heading and
  // no target, so it stays in the linking document and does not reach the one titled "Self".
  EXPECT_FALSE(l->links[0].to);
  ASSERT_TRUE(l->links[1].to);
  EXPECT_EQ(l->links[1].to->ID, target.ID);
  // "Twice" links on two lines but counts once, with its first line; "Fenced" has its link in a
  // code block and does not count.
  ASSERT_EQ(l->backlinks.size(), 2u);
  EXPECT_EQ(l->backlinks[0].meta.ID, self.ID);  // newest first
  EXPECT_EQ(l->backlinks[1].meta.ID, twice.ID);
  EXPECT_EQ(l->backlinks[1].line, "first [[Target]]");
  auto own = store.LinksOf(self.ID);
  EXPECT_TRUE(own->backlinks.empty());
  EXPECT_TRUE(store.LinksOf("0123456789abcdef01234567").error().is(kNoDoc));
  (void)fenced;
  EXPECT_EQ(store.ResolveFrom("twice", "")->ID, twice.ID);
}

}  // namespace
}  // namespace qv::docs
