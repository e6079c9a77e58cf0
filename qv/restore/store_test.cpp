// The snapshot store: saves, pruning, ids, the marker, declining, the
// restore settings, the waiting snapshot and its description.
#include "qv/restore/store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "base/fs.h"
#include "base/testing/testing.h"
#include "qv/restore/testing_tmux.h"

namespace qv::restore {
namespace {

// The layout is one session with one window and one pane, so two calls with the same name, server
// and folder give the same fingerprint, and another session name gives a new one.
Snapshot layout(const std::string& session, Server server, std::string folder = "/tmp") {
  Snapshot s;
  s.server = server;
  s.sessions = {Session{session,
                        1,
                        "",
                        {Window{0,
                                "w",
                                "l",
                                true,
                                {Pane{.index = 0, .id = "%1", .cwd = folder, .command = "bash"}},
                                ""}}}};
  return s;
}

mode_t modeOf(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

TEST(Store, AnUnchangedLayoutKeepsItsFile) {
  base::testing::TempDir d;
  Store store(d / "snapshots");
  auto first = store.Save(layout("s", {10, 100}), 1000);
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->fresh);
  EXPECT_EQ(first->snapshot.id, "1000");
  // Same name and server as the first save, so Save rewrites 1000.json: id and `first` stay at
  // 1000 while `taken` moves to 2000.
  Snapshot again = layout("s", {10, 100});
  again.sessions[0].created = 99;  // not part of the layout
  auto second = store.Save(again, 2000);
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->fresh);
  auto all = store.List();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].id, "1000");
  EXPECT_EQ(all[0].first, 1000);
  EXPECT_EQ(all[0].taken, 2000);
  EXPECT_EQ(modeOf(d / "snapshots"), 0700u);
  EXPECT_EQ(modeOf(d / "snapshots/1000.json"), 0600u);
  // One space a level.
  EXPECT_NE(base::read_file(d / "snapshots/1000.json")->find("\n \"id\""), std::string::npos);

  // The same layout from a restarted server is a new snapshot.
  auto restarted = store.Save(layout("s", {11, 200}), 3000);
  // Pid and start differ from the latest server's 10 and 100, which is enough for a new id
  // although the fingerprint is equal.
  ASSERT_TRUE(restarted);
  EXPECT_TRUE(restarted->fresh);
  EXPECT_EQ(store.Latest()->id, "3000");
  EXPECT_FALSE(store.Save(Snapshot{}, 4000));
  EXPECT_EQ(store.Save(Snapshot{}, 4000).error().text(), "nothing to save");
}

// At the last save the list is 1007 down to 1001, then 100; 1000 went at the save of 1005, when it
// was the sixth of seven. 1002 falls outside the five newest and is deleted, 1001 stays for the
// marker and 100 as the newest of the other server.
TEST(Store, PruningKeepsTheNewestTheMarkersAndThePreviousServers) {
  base::testing::TempDir d;
  Store store(d / "snapshots");
  // Server A: one snapshot; server B: eight layouts.
  ASSERT_TRUE(store.Save(layout("a", {1, 1}), 100));
  ASSERT_TRUE(base::make_dirs(d / "snapshots/100", 0700));
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(store.Save(layout("b" + std::to_string(i), {2, 2}), 1000 + i));
    if (i == 0) {
      ASSERT_TRUE(base::make_dirs(d / "snapshots/1000", 0700));
      ASSERT_TRUE(base::write_file(d / "snapshots/1000/1.txt", "x", 0600));
      Marker m;
      // Names a snapshot that is saved in the next round; pruning reads the marker afresh each
      // time, so the order doesn't matter.
      m.from = "1001";
      ASSERT_TRUE(store.SetMarker(m));
    }
  }
  std::vector<std::string> ids;
  for (const auto& s : store.List()) ids.push_back(s.id);
  // Five newest, the marker's, and server A's newest.
  EXPECT_EQ(ids, (std::vector<std::string>{"1007", "1006", "1005", "1004", "1003", "1001", "100"}));
  EXPECT_FALSE(base::exists(d / "snapshots/1000"));  // its folder went with it
  EXPECT_TRUE(base::exists(d / "snapshots/100"));
  Store keepTwo(d / "snapshots", 2);
  EXPECT_EQ(keepTwo.keep(), 2);
  EXPECT_EQ(Store(d / "x", 0).keep(), 5);
}

TEST(Store, LoadRefusesBadIdsWithoutTouchingTheDisk) {
  base::testing::TempDir d;
  Store store(d / "snapshots");
  ASSERT_TRUE(base::make_dirs(d / "snapshots", 0700));
  // A valid snapshot one level above the store: if Load joined "../outside" to the folder it would
  // succeed, so the failure proves the check on the id.
  ASSERT_TRUE(base::write_file(d / "outside.json", encode(layout("s", {1, 1})), 0600));
  const std::pair<std::string, std::string> cases[] = {
      {"", R"(no snapshot "")"},
      {"../outside", R"(no snapshot "../outside")"},
      {"..\\outside", R"(no snapshot "..\\outside")"},
      {"123", R"(no snapshot "123")"},
  };
  for (const auto& [id, want] : cases) {
    auto s = store.Load(id);
    ASSERT_FALSE(s) << id;
    EXPECT_EQ(s.error().text(), want);
    EXPECT_TRUE(s.error().is(base::ErrorKind::NotFound));
  }
  // This file is read but doesn't parse, so Load fails in decode and List skips it. The hidden one
  // holds a valid snapshot and is left out for its leading dot alone.
  ASSERT_TRUE(base::write_file(d / "snapshots/broken.json", "{", 0600));
  ASSERT_TRUE(base::write_file(d / "snapshots/.hidden.json", encode(layout("h", {1, 1})), 0600));
  EXPECT_FALSE(store.Load("broken"));
  EXPECT_TRUE(store.List().empty());  // broken skipped, hidden and the marker never listed
}

TEST(Store, MarkerAndDecline) {
  base::testing::TempDir d;
  Store store(d / "snapshots");
  EXPECT_FALSE(store.GetMarker());
  ASSERT_TRUE(store.Save(layout("s", {1, 1}), 500));
  ASSERT_TRUE(store.Decline("500", 900));
  auto m = store.GetMarker();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->from, "500");
  EXPECT_EQ(m->at, 900);
  EXPECT_EQ(m->stoppedAt, 500);
  EXPECT_TRUE(m->declined);
  EXPECT_TRUE(m->shown);
  EXPECT_TRUE(store.Decline("500", 950));  // again: fine
  // The exact text pins the key order, the one-space indent and the omission of zero, empty or
  // false fields such as resumed, skipped and closed; `auto` is written even when false.
  EXPECT_EQ(
      base::read_file(store.markerPath()).value(),
      "{\n \"at\": 950,\n \"stoppedAt\": 500,\n \"from\": \"500\",\n \"into\": {\n  \"pid\": 0,\n  "
      "\"start\": 0\n },\n \"sessions\": [],\n \"windows\": 0,\n \"panes\": 0,\n \"agents\": 0,\n "
      "\"auto\": false,\n \"shown\": true,\n \"declined\": true\n}");
  // `declined` stays false here, which Decline reads as a finished restore of 500.
  Marker restored;
  restored.from = "500";
  restored.sessions = {"s"};
  ASSERT_TRUE(store.SetMarker(restored));
  auto refused = store.Decline("500", 1000);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "snapshot 500 was restored already");
  // Loading comes before the look at the marker, so an unknown id gets the load error.
  EXPECT_EQ(store.Decline("nope", 1).error().text(), R"(no snapshot "nope")");
  ASSERT_TRUE(base::write_file(store.markerPath(), "not json", 0600));
  EXPECT_FALSE(store.GetMarker());
  EXPECT_TRUE(store.Decline("500", 1000));  // a broken marker counts as none
}

// A snapshot taken at 1,000,000 is offered up to and including 1,000,000 + 259,200,000 =
// 260,200,000 ms; one millisecond later it is gone. The four fakes vary just the server's answer.
TEST(FindPending, SeventyTwoHoursToTheMillisecondAndTheServer) {
  base::testing::TempDir d;
  Store store(d / "snapshots");
  auto saved = store.Save(layout("s", {10, 100}), 1'000'000);
  ASSERT_TRUE(saved);
  // The answers stand for no server, the captured server 10/100, another one 11/200, and a
  // timeout, which must come out as unsure rather than as gone.
  testing::FakeTmux gone;
  gone.fails({"list-sessions"}, "list-sessions -F: no server running on /tmp/x");
  testing::FakeTmux same;
  same.on({"list-sessions"}, "10|&|100\n");
  testing::FakeTmux other;
  other.on({"list-sessions"}, "11|&|200\n");
  testing::FakeTmux slow;
  slow.fails({"list-sessions"}, "list-sessions -F: deadline exceeded", base::ErrorKind::TimedOut);

  int64_t edge = 1'000'000 + kPendingMs;
  auto at = FindPending(Background(), gone, store, edge);
  EXPECT_TRUE(at.sure);
  ASSERT_TRUE(at.snapshot);
  EXPECT_EQ(at.snapshot->id, "1000000");
  EXPECT_FALSE(FindPending(Background(), gone, store, edge + 1).snapshot);
  EXPECT_TRUE(FindPending(Background(), other, store, edge).snapshot);
  auto running = FindPending(Background(), same, store, edge);
  EXPECT_TRUE(running.sure);
  EXPECT_FALSE(running.snapshot);
  auto unsure = FindPending(Background(), slow, store, edge);
  EXPECT_FALSE(unsure.sure);
  EXPECT_FALSE(unsure.snapshot);

  ASSERT_TRUE(store.Decline("1000000", 2'000'000));
  EXPECT_FALSE(FindPending(Background(), gone, store, edge).snapshot);
  Store empty(d / "none");
  EXPECT_FALSE(FindPending(Background(), gone, empty, edge).snapshot);
}

// Four panes: one from layout() and three below. The k-2 pane gets its claude from `o.Keys`, which
// makes two claude and one codex. HasRecord accepts just the id "c", so one resumes and the other
// two are typed. Run r-9 is left out because no pane has the key k-9, and r-2, r-1 come out
// sorted.
TEST(Describe, CountsAgentsAndRuns) {
  Snapshot s = layout("one", {1, 1});
  s.id = "5";
  s.taken = 6;
  s.first = 5;
  s.sessions.push_back(
      Session{"two",
              1,
              "",
              {Window{0,
                      "w",
                      "",
                      true,
                      {Pane{.command = "claude", .agent = Agent{"claude", "c"}, .key = "k-1"},
                       Pane{.command = "node", .key = "k-2"},
                       Pane{.command = "codex", .agent = Agent{"codex", ""}}},
                      ""}}});
  ApplyOptions o;
  o.Resume = true;
  o.HasRecord = [](const Agent& a) { return a.id == "c"; };
  o.Keys = {{"k-2", Agent{"claude", "n"}}};
  PendingInfo p = Describe(s, {{"k-1", {"r-2", "r-1"}}, {"k-9", {"r-9"}}}, o);
  EXPECT_EQ(toJSON(p).dump(),
            R"({"id":"5","taken":6,"first":5,"sessions":["one","two"],"windows":2,"panes":4,)"
            R"("agents":{"claude":2,"codex":1},"resumes":1,"typed":2,"runs":["r-1","r-2"]})");
  PendingInfo bare = Describe(layout("x", {1, 1}), {}, {});
  EXPECT_EQ(toJSON(bare)["agents"].dump(), "{}");
  EXPECT_EQ(toJSON(bare)["runs"].dump(), "[]");
}

TEST(LoadConfig, DefaultsAndBounds) {
  base::testing::TempDir home;
  Config none = LoadConfig(home.path());
  EXPECT_TRUE(none.ResumeOn());
  EXPECT_TRUE(none.AutoOn());
  EXPECT_EQ(none.Lines(), 0);
  // 99999 passes the loader's bound of 1048576 and is cut to 2000 by Lines(); -5 is loaded as -1
  // and raised to 0. The string "no" is no boolean, so resumeAgents keeps its default, on.
  const std::tuple<const char*, bool, bool, int> cases[] = {
      {R"({"resumeAgents": false, "auto": false, "scrollbackLines": 300})", false, false, 300},
      {R"({"scrollbackLines": 99999})", true, true, 2000},
      {R"({"scrollbackLines": -5, "resumeAgents": "no"})", true, true, 0},
      {"not json", true, true, 0},
  };
  for (const auto& [text, resume, autoOn, lines] : cases) {
    ASSERT_TRUE(base::write_file(home / "restore.json", text, 0600));
    Config c = LoadConfig(home.path());
    EXPECT_EQ(c.ResumeOn(), resume) << text;
    EXPECT_EQ(c.AutoOn(), autoOn) << text;
    EXPECT_EQ(c.Lines(), lines) << text;
  }
}

TEST(WriteAtomic, LeavesNoTemporaryFile) {
  base::testing::TempDir d;
  std::string path = d / "deep/er/file.json";
  ASSERT_TRUE(writeAtomic(path, "one", 0600));
  ASSERT_TRUE(writeAtomic(path, "two", 0600));
  EXPECT_EQ(base::read_file(path).value(), "two");
  EXPECT_EQ(modeOf(d / "deep"), 0700u);
  // directory_iterator lists dot files too, so a leftover ".tmp-" file would make this 2 or more.
  int entries = 0;
  for (auto& e : std::filesystem::directory_iterator(d / "deep/er")) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1);
  // A plain file where the folder should be makes make_dirs fail, so nothing is opened.
  ASSERT_TRUE(base::write_file(d / "blocker", "", 0600));
  EXPECT_FALSE(writeAtomic(d / "blocker/file", "x", 0600));
}

TEST(Store, LockIsExclusiveBetweenHolders) {
  base::testing::TempDir d;
  Store store(d / "snapshots");
  auto first = store.Lock(Background());
  ASSERT_TRUE(first);
  // A deadline, because Lock waits for its context to end and Background would never give up while
  // `first` holds the lock.
  auto second = store.Lock(base::Context::WithTimeout(std::chrono::milliseconds(100)));
  EXPECT_FALSE(second);
  first->release();
  EXPECT_TRUE(store.Lock(base::Context::WithTimeout(std::chrono::milliseconds(100))));
}

}  // namespace
}  // namespace qv::restore
