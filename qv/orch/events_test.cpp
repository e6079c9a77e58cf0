#include "qv/orch/events.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "base/fs.h"
#include "base/testing/testing.h"
#include "qv/orch/store.h"

namespace qv::orch {
namespace {

constexpr const char* kRun = "r-0000beef";

class Events : public ::testing::Test {
 protected:
  base::testing::TempDir home;
  base::testing::ScopedEnv env{"QUORVEL_HOME", home.path()};

  void appendRaw(const std::string& bytes) {
    ASSERT_TRUE(base::make_dirs(RunDir(kRun), 0700));
    int fd = ::open(EventsFile(kRun).c_str(), O_WRONLY | O_APPEND | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    ::close(fd);
  }
  Event ev(const std::string& kind, const std::string& title = "") {
    Event e;
    e.Run = kRun;
    e.Kind = kind;
    e.Title = title;
    return e;
  }
};

TEST_F(Events, AppendStampsAndShortens) {
  Event e = ev("send", std::string(200, 't'));
  e.Text = "one\ntwo   three";
  e.Up = {"1", "2", "3", "4", "5", "6", "7", "8", "9"};
  auto got = AppendEvent(e);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->V, 1);
  EXPECT_TRUE(got->ID.starts_with("e-"));
  EXPECT_GT(got->TS, 0);
  EXPECT_EQ(got->Title, std::string(119, 't') + "…");
  EXPECT_EQ(got->Text, "one two three");
  EXPECT_EQ(got->Up.size(), 6u);

  Event own = ev("ask");
  own.ID = "e-mine";
  own.TS = 42;
  own.V = 7;
  ASSERT_TRUE(AppendEvent(own));
  auto all = ReadEvents(kRun);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1].ID, "e-mine");
  EXPECT_EQ(all[1].TS, 42);
  EXPECT_EQ(all[1].V, 1);

  Event bad = ev("send");
  bad.Run = "r-nothex!";
  EXPECT_FALSE(AppendEvent(bad));
}

// Titles, reasons and texts come from agents and browsers: what the log
// keeps moves no cursor when a verb prints it later.
TEST_F(Events, AgentsTextIsKeptWithoutControlCharacters) {
  const std::string loud =
      "done\x1b]52;c;cXY=\x07 \x1b[2J\x01\x7f\xc2\x9b"
      "2Jclean";
  Event e = ev("done", loud);
  e.Why = loud;
  e.Text = loud;
  ASSERT_TRUE(AppendEvent(e));
  auto all = ReadEvents(kRun);
  ASSERT_EQ(all.size(), 1u);
  for (const std::string* field : {&all[0].Title, &all[0].Why, &all[0].Text})
    EXPECT_EQ(*field, "done]52;c;cXY= [2J2Jclean");
  std::string raw = base::read_file(EventsFile(kRun)).value_or("");
  for (const char* escaped : {"\\u001b", "\\u0007", "\\u0001", "\x7f", "\xc2\x9b"})
    EXPECT_EQ(raw.find(escaped), std::string::npos) << escaped << " in " << raw;
}

TEST(DecodeEvent, OutsideLines) {
  struct Case {
    std::string line;
    bool event;
    std::string kind, title;
    std::vector<std::string> up;
    std::optional<bool> ok;
    int64_t ts = 0;
  } cases[] = {
      {R"({"v":1,"kind":"send","title":"t","up":["%1","%2"],"ok":false,"ts":5})",
       true,
       "send",
       "t",
       {"%1", "%2"},
       false,
       5},
      {R"({"kind":"ask","title":5,"up":["%1",3,{"x":"y"},"%2"],"extra":{"title":"no"},"ts":2.9})",
       true,
       "ask",
       "",
       {"%1", "%2"},
       std::nullopt,
       2},
      {R"({"kind":"ask","nested":[["%9"]],"up":"%1"})", true, "ask", "", {}, std::nullopt},
      {R"({"title":"no kind"})", false},
      {R"({"kind":7})", false},
      {R"(["kind","send"])", false},
      {R"("send")", false},
      {R"({"kind":"send"} trailing)", false},
      {R"({"kind":"send")", false},
  };
  for (const auto& c : cases) {
    auto e = decodeEvent(c.line);
    ASSERT_EQ(e.has_value(), c.event) << c.line;
    if (!e) continue;
    EXPECT_EQ(e->Kind, c.kind) << c.line;
    EXPECT_EQ(e->Title, c.title) << c.line;
    EXPECT_EQ(e->Up, c.up) << c.line;
    EXPECT_EQ(e->OK, c.ok) << c.line;
    EXPECT_EQ(e->TS, c.ts) << c.line;
  }
  // What is written reads back the same.
  Event full;
  full.Run = kRun;
  full.Kind = "adopt";
  full.ParentKey = "k-000000000001";
  full.Owed = true;
  full.Gen = 3;
  full.OK = true;
  auto back = decodeEvent(toJSON(full).dump());
  ASSERT_TRUE(back);
  EXPECT_EQ(toJSON(*back), toJSON(full));
}

TEST_F(Events, LongAndBadLinesAreSkippedByBothReaders) {
  ASSERT_TRUE(AppendEvent(ev("adopt", "first")));
  appendRaw(R"({"v":1,"kind":"send","title":")" + std::string(70000, 'x') + "\"}\n");
  appendRaw("not json\n{\"v\":1}\n");
  ASSERT_TRUE(AppendEvent(ev("release", "after")));
  auto whole = ReadEvents(kRun);
  ASSERT_EQ(whole.size(), 2u);
  EXPECT_EQ(whole[1].Title, "after");
  EventCache cache;
  auto cached = cache.Read(kRun);
  ASSERT_EQ(cached->size(), 2u);
  EXPECT_EQ((*cached)[1].Title, "after");
}

// Read from the newest back, the log gives what the forward read gives,
// reversed: lines across the reader's chunks, lines too long (one across a
// chunk's start), lines that are not events, and a last line that has no line
// feed yet; and it stops where its reader says.
TEST_F(Events, ReadBackIsTheLogReversedAndStopsWhenAsked) {
  for (int i = 0; i < 600; ++i) {
    ASSERT_TRUE(AppendEvent(ev("send", "mail " + std::to_string(i) + std::string(i % 300, 'm'))));
    if (i == 100)
      appendRaw(R"({"v":1,"kind":"send","title":")" + std::string(70000, 'x') + "\"}\n");
    if (i == 300)
      appendRaw(R"({"v":1,"kind":"send","title":")" + std::string(200000, 'y') + "\"}\n");
    if (i == 400) appendRaw("not json\n\n{\"v\":1}\n");
  }
  appendRaw(R"({"v":1,"kind":"done","title":"unfinished"})");
  auto forward = ReadEvents(kRun);
  ASSERT_EQ(forward.size(), 601u);
  std::vector<std::string> back;
  ReadEventsBack(kRun, [&](Event&& e) {
    back.push_back(e.Title);
    return true;
  });
  std::vector<std::string> expected;
  for (auto it = forward.rbegin(); it != forward.rend(); ++it) expected.push_back(it->Title);
  EXPECT_EQ(back, expected);

  back.clear();
  ReadEventsBack(kRun, [&](Event&& e) {
    back.push_back(e.Title);
    return back.size() < 3;
  });
  EXPECT_EQ(back, (std::vector<std::string>{expected[0], expected[1], expected[2]}));
  int none = 0;
  ReadEventsBack("r-00000000", [&](Event&&) { return ++none > 0; });
  ReadEventsBack("../x", [&](Event&&) { return ++none > 0; });
  EXPECT_EQ(none, 0);
}

TEST_F(Events, CacheWaitsForTheLineFeedAndStartsOverOnReplaceOrCut) {
  EventCache cache;
  EXPECT_TRUE(cache.Read(kRun)->empty());
  ASSERT_TRUE(AppendEvent(ev("adopt", "a")));
  std::string half =
      R"({"v":1,"id":"e-x","ts":1,"run":")" + std::string(kRun) + R"(","kind":"about")";
  appendRaw(half);
  auto first = cache.Read(kRun);
  EXPECT_EQ(first->size(), 1u);
  appendRaw(",\"title\":\"b\"}\n");
  auto second = cache.Read(kRun);
  ASSERT_EQ(second->size(), 2u);
  EXPECT_EQ((*second)[1].Title, "b");
  EXPECT_EQ(first->size(), 1u);  // an answer held keeps what it saw

  // Replaced by another file, longer than before.
  std::string other;
  for (int i = 0; i < 3; ++i)
    other += R"({"v":1,"run":")" + std::string(kRun) + R"(","kind":"send","title":"n)" +
             std::to_string(i) + "\"}\n";
  ASSERT_TRUE(base::write_file_atomic(EventsFile(kRun), other, 0600));
  auto replaced = cache.Read(kRun);
  ASSERT_EQ(replaced->size(), 3u);
  EXPECT_EQ((*replaced)[0].Title, "n0");

  // Cut to a shorter length in place.
  ASSERT_EQ(::truncate(EventsFile(kRun).c_str(), 0), 0);
  appendRaw(R"({"v":1,"kind":"stop","title":"cut"})"
            "\n");
  auto cut = cache.Read(kRun);
  ASSERT_EQ(cut->size(), 1u);
  EXPECT_EQ((*cut)[0].Title, "cut");

  cache.Keep({});
  ::unlink(EventsFile(kRun).c_str());
  EXPECT_TRUE(cache.Read(kRun)->empty());
}

TEST_F(Events, LinesFromManyWritersNeverMix) {
  constexpr int kProcs = 4, kEach = 200;
  std::vector<pid_t> kids;
  for (int p = 0; p < kProcs; ++p) {
    pid_t pid = ::fork();
    if (pid == 0) {
      for (int i = 0; i < kEach; ++i) {
        Event e;
        e.Run = kRun;
        e.Kind = "send";
        e.Text = std::string(300, static_cast<char>('a' + p));
        e.Title = std::to_string(p) + ":" + std::to_string(i);
        if (!AppendEvent(e)) ::_exit(1);
      }
      ::_exit(0);
    }
    kids.push_back(pid);
  }
  for (pid_t k : kids) {
    int status = 0;
    ::waitpid(k, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  auto all = ReadEvents(kRun);
  ASSERT_EQ(all.size(), size_t(kProcs * kEach));
  std::set<std::string> titles;
  for (const auto& e : all) {
    titles.insert(e.Title);
    EXPECT_EQ(e.Text, std::string(300, e.Title[0] - '0' + 'a'));
  }
  EXPECT_EQ(titles.size(), all.size());
}

TEST_F(Events, RecentRunsByEitherFile) {
  for (const char* id : {"r-00000001", "r-00000002", "r-00000003"}) {
    ASSERT_TRUE(base::make_dirs(RunDir(id), 0700));
  }
  ASSERT_TRUE(base::write_file(RunDir("r-00000001") + "/run.json", "{}", 0600));
  ASSERT_TRUE(base::write_file(RunDir("r-00000002") + "/events.jsonl", "", 0600));
  ASSERT_TRUE(base::write_file(RunDir("r-00000003") + "/run.json", "{}", 0600));
  // An old log beside a fresh record still counts; two old files do not.
  std::string old = RunDir("r-00000003") + "/run.json";
  struct timespec times[2] = {{1000, 0}, {1000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, old.c_str(), times, 0), 0);
  auto recent = RecentRuns(std::chrono::hours(24));
  EXPECT_EQ(recent, (std::vector<std::string>{"r-00000001", "r-00000002"}));
}

}  // namespace
}  // namespace qv::orch
