#include "qv/docs/note_words.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>

namespace qv::docs {
namespace {

TEST(NoteWords, TagsComeFromTheFrontMatterThenTheBodyOutsideCode) {
  struct Case {
    std::string text;
    std::vector<std::string> tags;
  };
  const Case cases[] = {
      {"---\ntags: [plan, work/q1]\n---\nbody #idea and #plan\n", {"plan", "work/q1", "idea"}},
      {"---\ntags:\n  - \"a b\"\n  - '#c'\ntitle: x\n---\n", {"a b", "c"}},
      {"---\ntag: one two,three\n---\n", {"one", "two", "three"}},
      {"#top at the start, not#glued, #123 digits alone, #2026-goals\n", {"top", "2026-goals"}},
      {"```\n#fenced\n```\nafter `#code` #real\n~~~~\n#x\n~~~\n#still\n~~~~\n#out\n",
       {"real", "out"}},
      {"#Straße and #日本\n", {"Straße", "日本"}},
      {"no tags here\n", {}},
  };
  for (auto& c : cases) {
    EXPECT_EQ(noteTags(c.text), c.tags) << c.text;
    // as the catalog keeps them: the same tags in the same order
    NoteTags kept(noteTags(c.text));
    std::vector<std::string> back;
    for (std::string_view t : kept) back.emplace_back(t);
    EXPECT_EQ(back, c.tags) << c.text;
    EXPECT_EQ(kept.empty(), c.tags.empty()) << c.text;
  }
}

TEST(NoteWords, ANotesNumbersComeBackAsGivenInTheirHalves) {
  // runs within one upper half, across several, a half of one number, a
  // run of every lower half, and the largest numbers
  std::vector<uint32_t> full(65'536);
  for (uint32_t i = 0; i < full.size(); ++i) full[i] = 0x30000 + i;
  full.push_back(0x40000);
  const std::vector<std::vector<uint32_t>> cases = {
      {},
      {0},
      {1, 2, 3, 65'535},
      {7, 65'535, 65'536, 65'537, 200'000, 200'001, 1'000'000},
      full,
      {0, 0xfffffffeu, 0xffffffffu},
  };
  for (auto& c : cases) {
    NoteWords w(c);
    EXPECT_EQ(w.size(), c.size());
    EXPECT_EQ(w.empty(), c.empty());
    EXPECT_EQ(std::vector<uint32_t>(w.begin(), w.end()), c);
    std::vector<uint32_t> seen;
    EXPECT_FALSE(w.any([&](uint32_t n) {
      seen.push_back(n);
      return false;
    }));
    EXPECT_EQ(seen, c);
    for (uint32_t n : c) EXPECT_TRUE(w.contains(n)) << n;
    std::set<uint32_t> in(c.begin(), c.end());
    for (uint32_t n :
         {1u, 4u, 65'534u, 65'536u, 131'072u, 199'999u, 0x2ffffu, 0x40001u, 0xfffffffdu}) {
      EXPECT_EQ(w.contains(n), in.contains(n)) << n;
      // any of a sorted few: this one alone, and beside numbers around it
      EXPECT_EQ(w.containsAny({n}), in.contains(n)) << n;
      std::vector<uint32_t> few = {0x10, n, 0x3ffff};
      std::sort(few.begin(), few.end());
      few.erase(std::unique(few.begin(), few.end()), few.end());
      EXPECT_EQ(w.containsAny(few),
                std::any_of(few.begin(), few.end(), [&](uint32_t k) { return in.contains(k); }))
          << n;
    }
    EXPECT_FALSE(w.containsAny({}));
    if (!c.empty()) {
      EXPECT_TRUE(w.containsAny({c.back()}));
    }
    // a copy holds the same numbers, apart from the one it was made from
    NoteWords copy(w);
    NoteWords moved(std::move(w));
    EXPECT_EQ(std::vector<uint32_t>(copy.begin(), copy.end()), c);
    EXPECT_EQ(std::vector<uint32_t>(moved.begin(), moved.end()), c);
    copy = NoteWords({5});
    EXPECT_EQ(std::vector<uint32_t>(moved.begin(), moved.end()), c);
  }
}

TEST(NoteWords, WordsAreNumberedOnceAndFoundInsideLongerWords) {
  WordTable t;
  auto a = t.of("budget plan budget");
  auto b = t.of("plan roadmap");
  EXPECT_EQ(a.size(), 2u);
  EXPECT_EQ(t.size(), 3u) << "plan is one word for both";
  EXPECT_EQ(t.holding("an").size(), 1u) << "plan";
  EXPECT_EQ(t.holding("o").size(), 1u) << "roadmap";
  EXPECT_EQ(t.holding("zzz").size(), 0u);
  EXPECT_TRUE(wordOnly("straße"));
  EXPECT_TRUE(wordOnly("goal_12"));
  EXPECT_FALSE(wordOnly("goal-12"));
  EXPECT_FALSE(wordOnly(""));
}

// A small vault: search over it as the share does, with every text at hand.
struct WordVault {
  WordTable words;
  std::vector<std::pair<std::string, std::string>> notes;  // path, text
  std::vector<NoteWords> ids;
  std::vector<NoteTags> tags;
  std::set<std::string> held;
  mutable int reads = 0;

  explicit WordVault(std::vector<std::pair<std::string, std::string>> n) : notes(std::move(n)) {
    for (auto& [p, text] : notes) {
      std::string lower;
      for (char c : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      ids.push_back(words.of(lower));
      tags.emplace_back(noteTags(text));
    }
  }
  SearchAnswer search(std::string_view q, size_t rows = 300) const {
    std::vector<SearchNote> asked;
    for (size_t i = 0; i < notes.size(); ++i)
      asked.push_back({notes[i].first, {}, &ids[i], &tags[i]});
    return searchNotes(
        asked, q, words,
        [&](size_t i) -> std::optional<std::string> {
          ++reads;
          return notes[i].second;
        },
        [&](size_t i) { return held.contains(notes[i].first); }, rows);
  }
};

std::vector<std::string> rows(const SearchAnswer& a) {
  std::vector<std::string> out;
  for (auto& h : a.hits) out.push_back(h.path + ":" + std::to_string(h.line) + ":" + h.snippet);
  return out;
}

TEST(NoteWords, TheNotesHoldingThePhraseComeFirstThenAWordThenTheName) {
  WordVault v({
      {"a.md", "one budget and a plan\nnothing\n"},
      {"b.md", "the budget plan\n"},
      {"budget plan.md", "no words of it\n"},
      {"c.md", "only a plan\n"},
      {"d.md", "nothing at all.\n"},
  });
  auto got = v.search("Budget PLAN");
  EXPECT_EQ(got.notes, 3) << "every term in the path or the text";
  EXPECT_EQ(rows(got),
            (std::vector<std::string>{"b.md:0:the budget plan", "a.md:0:one budget and a plan",
                                      "budget plan.md:0:"}));
  // One word: every note whose text holds it, by path, then the names.
  EXPECT_EQ(rows(v.search("plan")),
            (std::vector<std::string>{"a.md:0:one budget and a plan", "b.md:0:the budget plan",
                                      "c.md:0:only a plan", "budget plan.md:0:"}));
  // Inside a longer word, and a term of other characters read in the texts.
  EXPECT_EQ(v.search("udge").notes, 3);
  EXPECT_EQ(rows(v.search("all.")), (std::vector<std::string>{"d.md:0:nothing at all."}));
  EXPECT_EQ(v.search("").hits.size(), 0u);
}

TEST(NoteWords, TagsPathsAndWithheldNotes) {
  WordVault v({
      {"work/x.md", "---\ntags: [area/one]\n---\nsecret budget\n"},
      {"work/y.md", "#area plain budget\n"},
      {"z.md", "#other\n"},
  });
  EXPECT_EQ(v.search("tag:area").notes, 2);
  EXPECT_EQ(v.search("#area/one").notes, 1);
  EXPECT_EQ(v.search("#are").notes, 0) << "a tag is named whole";
  EXPECT_EQ(v.search("path:work budget").notes, 2);
  // A note that may hold a secret: neither its words nor its tags count,
  // no line of it is read; its name still finds it.
  v.held.insert("work/x.md");
  v.reads = 0;
  EXPECT_EQ(rows(v.search("budget")), (std::vector<std::string>{"work/y.md:0:#area plain budget"}));
  EXPECT_EQ(v.search("tag:area").notes, 1);
  EXPECT_EQ(rows(v.search("x")), (std::vector<std::string>{"work/x.md:0:"}));
  EXPECT_EQ(v.reads, 1) << "only the shown note's lines were read";
}

TEST(NoteWords, RowsAreBoundedAndCountEveryNote) {
  std::vector<std::pair<std::string, std::string>> n;
  for (int i = 0; i < 50; ++i) n.push_back({"n" + std::to_string(100 + i) + ".md", "w\nw\nw\n"});
  WordVault v(n);
  auto got = v.search("w", 20);
  EXPECT_EQ(got.notes, 50);
  EXPECT_EQ(got.hits.size(), 20u);
  EXPECT_LE(v.reads, 7) << "lines read only for the rows shown";
}

}  // namespace
}  // namespace qv::docs
