// qv restore over a fixture store: listing, the waiting snapshot, declining,
// restoring and its dry run (into a scripted or a private tmux), and the
// one-time notice.
#include "qv/cli/sessions/restore.h"

#include <gtest/gtest.h>
#include <time.h>

#include "base/fs.h"
#include "base/testing/testing.h"
#include "qv/mux/test_server.h"
#include "qv/restore/testing_tmux.h"

namespace qv::cli {
namespace {

using restore::Agent;
using restore::Pane;
using restore::Session;
using restore::Snapshot;
using restore::Window;

// The clock for the fixture's runs, in Unix ms. Most expected times are computed from it through
// when(), but the JSON in TheWaitingSnapshot holds two derived literals: 1749999970000 is kNow -
// 30'000 and 1749999940000 is kNow - 60'000. Changing this value means changing those as well.
constexpr int64_t kNow = 1'750'000'000'000;

// Returns everything written to a stream that was opened for both writing and reading. The flush
// and rewind must come between the last write and the first read, since C does not allow switching
// directly from one to the other. The stream stays open; closing it is up to the caller.
std::string slurp(std::FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  return out;
}

// Every snapshot gets the same made-up server identity {1, 1}, so tests tell snapshots apart by
// id, times and sessions alone. Both times are Unix ms, with first at or before taken.
Snapshot snap(const std::string& id, int64_t first, int64_t taken, std::vector<Session> sessions) {
  Snapshot s;
  s.id = id;
  s.first = first;
  s.taken = taken;
  s.server = {1, 1};
  s.sessions = std::move(sessions);
  return s;
}

// Puts all panes into one window with index 0, so in the expected texts the window count equals
// the session count: two sessions are reported as "2 sessions, 2 windows" however many panes they
// hold.
Session session(const std::string& name, std::vector<Pane> panes, const std::string& window = "w") {
  return Session{name, 1, "", {Window{0, window, "", true, std::move(panes), ""}}};
}

// Gives each test its own home folder, snapshot store and scripted tmux. A test writes snapshots
// with save(), sets tmuxHere and keys as needed, calls run(), and then checks the exit code, out,
// err and the marker left in the store.
class RestoreVerb : public ::testing::Test {
 protected:
  // Must stay declared before store: members are initialised in declaration order, and the store's
  // path is built from this folder.
  base::testing::TempDir home;
  restore::Store store{home / "snapshots"};
  std::shared_ptr<restore::testing::FakeTmux> fake = std::make_shared<restore::testing::FakeTmux>();
  // Looked up when the verb asks for its tmux, not when the environment is built. While false, the
  // verb gets a null runner, which stands for a machine without tmux.
  bool tmuxHere = false;
  orch::KeyTables keys;
  std::string out, err;

  void SetUp() override {
    // Makes the fake answer as if no tmux server were running. With no live session to find, the
    // dry run reports "would create" for the snapshot's session.
    fake->fails({"list-sessions", "-F", "#{pid}|&|#{start_time}"},
                "list-sessions -F: no server running");
  }
  // The file name is taken from the id, which is also what --from is given. A failed ASSERT here
  // returns only from save(), so the calling test still runs on.
  void save(const Snapshot& s) {
    ASSERT_TRUE(restore::writeAtomic(store.Dir + "/" + s.id + ".json", restore::encode(s), 0600));
  }
  // The lambdas capture the fixture by pointer, so changes a test makes to tmuxHere or keys reach
  // an environment built earlier, and the environment must not outlive the fixture. rebind stays
  // empty.
  RestoreEnv restoreEnv() {
    RestoreEnv env;
    // A copy, but over the same folder on disk: a marker the verb writes through it is what the
    // tests read back with the fixture's own store.
    env.store = store;
    env.home = home.path();
    env.now = [] { return kNow; };
    env.tmux = [this](const Snapshot*) -> std::shared_ptr<const restore::Tmux> {
      return tmuxHere ? fake : nullptr;
    };
    env.keyed = [this] { return keys; };
    // Coloured as on a terminal, so that the colours' places are checked.
    env.look = &kColours;
    return env;
  }
  // Runs the verb as the command line would, with args given without the leading "restore", which
  // is added here. out and err are replaced on each call, so checks have to come before the next
  // run().
  int run(std::vector<std::string> args) {
    std::FILE* o = std::tmpfile();
    std::FILE* e = std::tmpfile();
    RestoreEnv env = restoreEnv();
    env.out = o;
    env.err = e;
    args.insert(args.begin(), "restore");
    int rc = restoreVerb(args, env);
    out = slurp(o);
    err = slurp(e);
    // Closing a tmpfile() stream deletes the file, so both texts are read before this point.
    std::fclose(o);
    std::fclose(e);
    return rc;
  }
};

const std::string kNoTmux =
    "  restore is for tmux, and there is no tmux here. zellij keeps its own sessions: zellij "
    "attach\n";

// Shows which requests need tmux. Restoring and its dry run fail with 1, while --pending and
// --decline succeed and find nothing waiting, even though snapshot 100 was taken a second before
// kNow.
TEST_F(RestoreVerb, WithoutTmux) {
  save(snap("100", kNow - 5000, kNow - 1000, {session("main", {Pane{.command = "bash"}})}));
  struct Case {
    std::vector<std::string> args;
    int rc;
    std::string out, err;
  };
  // An unknown --from id is reported ahead of the missing tmux, so those cases expect the "no
  // snapshot" text. The id is printed quoted and escaped: the argument a\b comes out with its
  // backslash doubled.
  const std::vector<Case> cases = {
      {{}, 1, "", kNoTmux},
      {{"--dry-run"}, 1, "", kNoTmux},
      {{"-n", "--no-resume-agents"}, 1, "", kNoTmux},
      {{"--pending", "--json"}, 0, "{\n  \"pending\": null\n}\n", ""},
      {{"--pending"}, 0, "\033[2m  no snapshot is waiting to be restored\033[0m\n", ""},
      {{"--decline"}, 0, "\033[2m  no snapshot is waiting to be restored\033[0m\n", ""},
      {{"--pending", "--decline"},
       0,
       "\033[2m  no snapshot is waiting to be restored\033[0m\n",
       ""},
      {{"--from", "a/b"}, 1, "", "  no snapshot \"a/b\" — qv restore --list shows what there is\n"},
      {{"--from", "a\\b", "--dry-run"},
       1,
       "",
       "  no snapshot \"a\\\\b\" — qv restore --list shows what there is\n"},
      {{"--from", "999"}, 1, "", "  no snapshot \"999\" — qv restore --list shows what there is\n"},
      {{"--from"}, 1, "", kNoTmux},  // a --from in last place is ignored
  };
  for (const auto& c : cases) {
    std::string what;
    for (const auto& a : c.args) what += a + " ";
    EXPECT_EQ(run(c.args), c.rc) << what;
    EXPECT_EQ(out, c.out) << what;
    EXPECT_EQ(err, c.err) << what;
  }
  EXPECT_FALSE(store.GetMarker());  // nothing declined
}

// An empty store is no error, and it is noticed before tmux is asked for: tmuxHere is false here,
// yet a bare restore returns 0, where WithoutTmux, with a snapshot saved, gets 1.
TEST_F(RestoreVerb, AnEmptyFolder) {
  EXPECT_EQ(run({}), 0);
  EXPECT_EQ(out, "\033[2m  no snapshots yet — qv keeps them while a share runs on tmux\033[0m\n");
  EXPECT_EQ(run({"--list"}), 0);
  EXPECT_EQ(out, "\033[2m  no snapshots yet\033[0m\n");
}

// Declining by id needs no tmux. It records the choice in the marker, stamped with the
// environment's clock, and can be repeated without error.
TEST_F(RestoreVerb, DecliningNamedSnapshots) {
  save(snap("100", kNow - 5000, kNow - 1000, {session("main", {Pane{.command = "bash"}})}));
  EXPECT_EQ(run({"--decline", "--from", "100"}), 0);
  EXPECT_EQ(out,
            "  snapshot 100 left as it is — qv takes records of what runs now\033[0m\n"
            "\033[2m  qv restore --from 100 still brings it back\033[0m\n");
  auto m = store.GetMarker();
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->declined);
  EXPECT_EQ(m->at, kNow);
  EXPECT_EQ(run({"--decline", "--from", "100"}), 0);  // again: fine
  // Replaces the declined marker with one for the same snapshot that is not declined. That reads
  // as a finished restore, so --decline now refuses with 1.
  restore::Marker restored;
  restored.from = "100";
  restored.sessions = {"main"};
  ASSERT_TRUE(store.SetMarker(restored));
  EXPECT_EQ(run({"--decline", "--from", "100"}), 1);
  EXPECT_EQ(err, "  snapshot 100 was restored already\n");
  EXPECT_EQ(run({"--decline", "--from", "x/y"}), 1);
  EXPECT_EQ(err, "  no snapshot \"x/y\"\n");
  // --list with --decline lists and declines nothing.
  EXPECT_EQ(run({"--list", "--decline", "--from", "100"}), 0);
  EXPECT_FALSE(store.GetMarker()->declined);
}

// The newer snapshot is listed first. The marker names 100, so only that row carries a note, and
// the note's wording depends on the marker's flags: declined and closed, declined alone, or
// neither, which means restored.
TEST_F(RestoreVerb, Listing) {
  save(snap("200", kNow - 60'000, kNow - 30'000,
            {session("main", {Pane{.command = "bash"}, Pane{.command = "vim"}}),
             session("work", {Pane{}})}));
  save(snap("100", kNow - 3 * 86'400'000LL, kNow - 2 * 86'400'000LL, {session("old", {Pane{}})}));
  restore::Marker m;
  m.from = "100";
  m.at = kNow - 10'000;
  m.declined = true;
  m.closed = true;
  ASSERT_TRUE(store.SetMarker(m));
  EXPECT_EQ(run({"--list"}), 0);
  // Built with when() itself, so this checks the layout of the rows; the time formats have their
  // own test below. The 3 panes of snapshot 200 are two in main and one in work.
  std::string want =
      "  200  " + when(kNow - 60'000, kNow) + " → " + when(kNow - 30'000, kNow) +
      "  2 sessions, 2 windows, 3 panes  \033[2mmain work\033[0m\n" + "  100  " +
      when(kNow - 3 * 86'400'000LL, kNow) + " → " + when(kNow - 2 * 86'400'000LL, kNow) +
      "  1 session, 1 window, 1 pane  \033[2mold\033[0m  (closed " + when(kNow - 10'000, kNow) +
      ", not restored by itself)\n" + "\033[2m  qv restore --from <id> [--dry-run]\033[0m\n";
  EXPECT_EQ(out, want);
  m.closed = false;
  ASSERT_TRUE(store.SetMarker(m));
  run({"--list"});
  EXPECT_NE(out.find("(not restored: started fresh " + when(kNow - 10'000, kNow) + ")"),
            std::string::npos);
  m.declined = false;
  ASSERT_TRUE(store.SetMarker(m));
  run({"--list"});
  EXPECT_NE(out.find("(restored " + when(kNow - 10'000, kNow) + ")"), std::string::npos);
  // A marker that is not valid JSON counts as no marker: the row loses its "(restored" note.
  ASSERT_TRUE(base::write_file(store.markerPath(), "{", 0600));
  run({"--list"});
  EXPECT_EQ(out.find("(restored"), std::string::npos);
}

// Pins the border between the two formats: 23 h 59 min ago still gives the time alone, exactly 24
// h ago gives the date. A moment five days ahead also gives only the time. Expected texts go
// through localtime_r, so the test holds in any time zone.
TEST(When, TwentyFourHours) {
  int64_t now = kNow;
  auto local = [](int64_t ms, const char* f) {
    time_t s = static_cast<time_t>(ms / 1000);
    struct tm tm {};
    ::localtime_r(&s, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, f, &tm);
    return std::string(buf);
  };
  int64_t almost = now - (23 * 3600 + 59 * 60) * 1000LL;
  int64_t day = now - 24 * 3600 * 1000LL;
  EXPECT_EQ(when(almost, now), local(almost, "%H:%M:%S"));
  EXPECT_EQ(when(day, now), local(day, "%Y-%m-%d %H:%M"));
  EXPECT_EQ(when(now + 5 * 86'400'000LL, now), local(now + 5 * 86'400'000LL, "%H:%M:%S"));
  EXPECT_EQ(when(almost, now).size(), 8u);
  EXPECT_EQ(when(day, now).size(), 16u);
}

// Follows one waiting snapshot through --pending, its JSON form, the offer printed at a start, and
// a decline. None of the three agents has a conversation id, so the counts are 0 to resume and 3
// to type; the empty pane in work counts as a pane but not as an agent.
TEST_F(RestoreVerb, TheWaitingSnapshot) {
  tmuxHere = true;
  save(snap("300", kNow - 60'000, kNow - 30'000,
            {session("main", {Pane{.command = "claude", .agent = Agent{"claude", ""}},
                              Pane{.command = "codex", .agent = Agent{"codex", ""}, .key = "k-1"},
                              Pane{.command = "claude", .agent = Agent{"claude", ""}}}),
             session("work", {Pane{}})}));
  // Tied to the codex pane through its key k-1. The ids are given in descending order on purpose:
  // both outputs must list r-0000000a first.
  keys.runs = {{"k-1", {"r-0000000b", "r-0000000a"}}};
  EXPECT_EQ(run({"--pending"}), 0);
  EXPECT_EQ(out,
            "  snapshot 300, last seen " + when(kNow - 30'000, kNow) +
                ": 2 sessions, 2 windows (main, work)\n"
                "  agents: 1 codex, 2 claudes; 0 would resume, 3 would only be typed\n"
                "  orchestration runs: r-0000000a, r-0000000b\n"
                "\033[2m  qv restore brings it back; qv restore --decline starts fresh\033[0m\n");
  EXPECT_EQ(run({"--pending", "--json"}), 0);
  auto j = nlohmann::json::parse(out);
  EXPECT_EQ(j["pending"]["id"], "300");
  EXPECT_EQ(j["pending"]["typed"], 3);
  // Compared as text as well as parsed, because parsing would not notice a change in key order or
  // indentation.
  EXPECT_EQ(out, R"({
  "pending": {
    "id": "300",
    "taken": 1749999970000,
    "first": 1749999940000,
    "sessions": [
      "main",
      "work"
    ],
    "windows": 2,
    "panes": 4,
    "agents": {
      "claude": 2,
      "codex": 1
    },
    "resumes": 0,
    "typed": 3,
    "runs": [
      "r-0000000a",
      "r-0000000b"
    ]
  }
}
)");
  // The fixture sets a coloured palette, yet JSON must come out without escape codes or other
  // programs could not read it.
  EXPECT_EQ(out.find('\033'), std::string::npos);
  // A start offers it.
  time_t taken = static_cast<time_t>((kNow - 30'000) / 1000);
  struct tm tm {};
  ::localtime_r(&taken, &tm);
  // Five characters and the terminating NUL fit. The time comes from the snapshot's taken, the
  // last moment the old server was seen, and not from kNow.
  char hm[8];
  std::strftime(hm, sizeof hm, "%H:%M", &tm);
  EXPECT_EQ(restoreOfferFrom(restoreEnv()),
            std::string("\033[33m  tmux stopped after ") + hm +
                "; snapshot 300 waits (2 sessions: main, work)\033[0m\n\033[2m  qv restore sets "
                "it up again; qv restore --decline starts fresh\033[0m\n");
  // A bare --decline takes the waiting one.
  EXPECT_EQ(run({"--decline"}), 0);
  EXPECT_TRUE(store.GetMarker()->declined);
  // The marker set by the decline silences both --pending and the offer, though the snapshot file
  // is still there.
  EXPECT_EQ(run({"--pending"}), 0);
  EXPECT_EQ(out, "\033[2m  no snapshot is waiting to be restored\033[0m\n");
  EXPECT_EQ(restoreOfferFrom(restoreEnv()), "");
}

// The override points the search for Claude conversations at a temporary folder, so the result
// does not depend on the records of the machine running the test. The file conv-1.jsonl is what
// lets the first pane resume.
TEST_F(RestoreVerb, ADryRunChangesNothing) {
  tmuxHere = true;
  base::testing::TempDir records;
  base::testing::ScopedEnv config("CLAUDE_CONFIG_DIR", records.path());
  ASSERT_TRUE(base::make_dirs(records / "projects/p", 0700));
  ASSERT_TRUE(base::write_file(records / "projects/p/conv-1.jsonl", "{}\n", 0600));
  // One pane for each outcome. The claude pane has an id and a record, so it would run, keeping
  // --model and reporting --odd as left out; codex has no id, so its command is only typed; sleep
  // is shown but not started; bash gets no line. Hence the summary's 1, 1 and 1.
  save(snap("400", kNow - 60'000, kNow - 30'000,
            {session("main",
                     {Pane{.command = "claude",
                           .args = "claude --model opus --odd",
                           .agent = Agent{"claude", "conv-1"}},
                      Pane{.command = "codex", .agent = Agent{"codex", ""}},
                      Pane{.command = "sleep", .args = "sleep 600"}, Pane{.command = "bash"}},
                     "code")}));
  EXPECT_EQ(run({"--dry-run"}), 0) << err;
  EXPECT_EQ(
      out,
      "  snapshot 400, taken " + when(kNow - 30'000, kNow) +
          "\n"
          "  main                 would create \033[2m(1 window, 4 panes)\033[0m\n"
          "    \033[2mmain:code\033[0m  would run: claude --resume conv-1 --model 'opus'\n"
          "\033[2m      left out: --odd\033[0m\n"
          "\033[2m    main:code  typed, not run: codex resume --last — no conversation id in the "
          "snapshot\033[0m\n"
          "\033[2m    main:code  was running \"sleep 600\" — shown, not started\033[0m\n"
          "  of the whole snapshot: would resume 1 agent; would only type 1; 1 other program left "
          "for "
          "you to start again\n"
          "\033[2m  nothing was changed (--dry-run)\033[0m\n");
  // Asking which sessions exist is the one tmux command a dry run may send here; anything that
  // creates or types would show up in this list.
  for (const auto& c : fake->calls()) EXPECT_EQ(c[0], "list-sessions");
  EXPECT_FALSE(store.GetMarker());
}

// A word the verb does not know ("lst" for --list) restores nothing: it is
// refused with the words the verb takes.
TEST_F(RestoreVerb, AWordItDoesNotKnowRestoresNothing) {
  tmuxHere = true;
  save(snap("500", kNow - 60'000, kNow - 30'000,
            {session("main", {Pane{.command = "bash"}}, "code")}));
  const std::string knows =
      "  it knows --list, --from <id>, --dry-run (-n), --no-resume-agents, --pending, --decline "
      "(qv restore --help)\n";
  // The hint appears only where the word resembles an option, as "lst" or "pending" without its
  // dashes do. In the third case 500 is taken as the value of --from, so only "now" is refused.
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"lst"}, "  qv restore takes no word \"lst\"; did you mean --list?\n" + knows},
      {{"--dry-run", "pending"},
       "  qv restore takes no word \"pending\"; did you mean --pending?\n" + knows},
      {{"--from", "500", "now"}, "  qv restore takes no word \"now\"\n" + knows},
      {{"everything"}, "  qv restore takes no word \"everything\"\n" + knows},
  };
  for (auto& c : cases) {
    EXPECT_EQ(run(c.args), 1) << c.args[0];
    EXPECT_EQ(out, "") << c.args[0];
    EXPECT_EQ(err, c.err) << c.args[0];
  }
  // The words are refused before tmux is asked anything. This has to stand ahead of the dry run
  // below, which does query the fake.
  EXPECT_TRUE(fake->calls().empty());
  EXPECT_FALSE(store.GetMarker());
  // The value of --from is no stray word.
  EXPECT_EQ(run({"--from", "500", "--dry-run"}), 0) << err;
}

// The resumed count is printed even at 0, while the other parts vanish when they are 0. The third
// argument is a share of the second, not an addition: 2, 3, 1, 2 gives 3 typed, 1 of them without
// a record. The last argument switches between "would resume" and "resumed".
TEST(ResumeSummary, Parts) {
  EXPECT_EQ(resumeSummary(0, 0, 0, 0, true), "would resume 0 agents");
  EXPECT_EQ(resumeSummary(2, 3, 1, 2, false),
            "resumed 2 agents; typed at their prompt 3 (1 with no record of their conversation "
            "here); 2 other "
            "programs left for you to start again");
  EXPECT_EQ(resumeSummary(1, 1, 0, 0, true), "would resume 1 agent; would only type 1");
}

TEST(RestoreNotice, OnceAndOnlyForTheSharesOwnRestores) {
  base::testing::TempDir d;
  restore::Store store(d / "snapshots");
  EXPECT_EQ(restoreNoticeFrom(store), "");
  restore::Marker m;
  m.from = "1";
  m.stoppedAt = kNow;
  m.sessions = {"main", "work"};
  m.autoRestore = false;
  ASSERT_TRUE(store.SetMarker(m));
  EXPECT_EQ(restoreNoticeFrom(store), "");  // a restore somebody asked for
  time_t s = static_cast<time_t>(kNow / 1000);
  struct tm tm {};
  ::localtime_r(&s, &tm);
  char hm[8];
  std::strftime(hm, sizeof hm, "%H:%M", &tm);
  // Each row is resumed, waiting, agents and the expected tail. With some resumed, the tail counts
  // the resumed and then the waiting ones; with none resumed, it gives the agents count, so 0, 1,
  // 2 reads "2 agents waiting".
  const std::tuple<int, int, int, std::string> cases[] = {
      {2, 3, 5, "; 2 agents resumed, 3 more at its prompt"},
      {1, 0, 1, "; 1 agent resumed"},
      {0, 1, 2, "; 2 agents waiting at its prompt to resume"},
      {0, 0, 0, ""},
  };
  for (const auto& [resumed, waiting, agents, tail] : cases) {
    m.autoRestore = true;
    // Needed in every round, because the notice of the round before left the stored marker shown.
    m.shown = false;
    m.resumed = resumed;
    m.waiting = waiting;
    m.agents = agents;
    ASSERT_TRUE(store.SetMarker(m));
    EXPECT_EQ(restoreNoticeFrom(store, 0, kColours),
              std::string("\033[33m  tmux stopped after ") + hm +
                  " — qv restored 2 sessions (main, work)" + tail +
                  "\033[0m\n\033[2m  other programs were not started again; qv "
                  "restore --list shows the snapshots\033[0m\n");
    EXPECT_EQ(restoreNoticeFrom(store), "");
    EXPECT_TRUE(store.GetMarker()->shown);
  }
  // A start tells only of a restore made since it began: one of an
  // earlier share is not its news.
  m.shown = false;
  m.at = kNow;
  ASSERT_TRUE(store.SetMarker(m));
  // The marker's time is kNow, so a start one millisecond later gets nothing and, just as
  // important, does not use up the notice. The bound is inclusive: since equal to kNow still tells
  // it.
  EXPECT_EQ(restoreNoticeFrom(store, kNow + 1), "");
  EXPECT_FALSE(store.GetMarker()->shown);
  EXPECT_NE(restoreNoticeFrom(store, kNow), "");
  m.shown = false;
  // A restore that brought back no session is not worth a notice, even when it is unshown and
  // automatic.
  m.sessions.clear();
  ASSERT_TRUE(store.SetMarker(m));
  EXPECT_EQ(restoreNoticeFrom(store), "");
}

// The conversations carry over with their agent name and id, including an empty agent name, and
// the runs pass through unchanged.
TEST(RunKeys, FromTheOrchestrationTables) {
  orch::KeyTables t;
  t.convs = {{"k-1", {"", "c"}}, {"k-2", {"codex", "x"}}};
  t.runs = {{"k-1", {"r-00000001"}}};
  auto [keys, runs] = runKeys(t);
  EXPECT_EQ(keys, (restore::Keys{{"k-1", {"", "c"}}, {"k-2", {"codex", "x"}}}));
  EXPECT_EQ(runs, t.runs);
}

// Into a private tmux: the sessions are made, the marker written, and a
// second restore finds them there.
TEST(RestoreVerbTmux, RestoresAndMarks) {
  mux::testing::TmuxServer srv;
  base::testing::TempDir home;
  restore::Store store(home / "snapshots");
  // The second pane's folder does not exist, and the restore must still create the pane. Its top
  // is the "1 other program" in the summary; the bash panes are not counted there.
  Snapshot s = snap("500", kNow - 60'000, kNow - 30'000,
                    {session("one", {Pane{.cwd = home.path(), .command = "bash"},
                                     Pane{.cwd = home / "gone", .command = "top"}}),
                     session("two", {Pane{.cwd = home.path(), .command = "bash"}})});
  ASSERT_TRUE(restore::writeAtomic(store.Dir + "/500.json", restore::encode(s), 0600));
  // Bound to the private server, so sessions on the tmux of whoever runs the test are not touched.
  auto tmux = std::make_shared<restore::Exec>("tmux", srv.server());
  auto run = [&](std::string& out, std::string& err) {
    std::FILE* o = std::tmpfile();
    std::FILE* e = std::tmpfile();
    // now, rebind and look are left unset, so this also checks that a restore works without them.
    RestoreEnv env;
    env.store = store;
    env.home = home.path();
    env.tmux = [tmux](const Snapshot*) { return tmux; };
    env.keyed = [] { return orch::KeyTables{}; };
    env.out = o;
    env.err = e;
    int rc = restoreVerb({"restore"}, env);
    out = slurp(o);
    err = slurp(e);
    std::fclose(o);
    std::fclose(e);
    return rc;
  };
  std::string out, err;
  EXPECT_EQ(run(out, err), 0) << err;
  // Into a file: the text alone.
  EXPECT_NE(out.find("  one                  created (1 window, 2 panes)\n"), std::string::npos)
      << out;
  EXPECT_NE(out.find("  restored 2 sessions — `qv attach <name>` to go in\n"), std::string::npos)
      << out;
  EXPECT_NE(out.find("  resumed 0 agents; 1 other program left for you to start again\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(srv.out({"list-sessions", "-F", "#{session_name}"}), "one\ntwo");
  auto m = store.GetMarker();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->from, "500");
  EXPECT_EQ(m->sessions, (std::vector<std::string>{"one", "two"}));
  // A restore somebody asked for is stored as not automatic and already shown, so
  // restoreNoticeFrom() will not announce it later.
  EXPECT_FALSE(m->autoRestore);
  EXPECT_TRUE(m->shown);
  EXPECT_EQ(m->panes, 3);
  // The marker records the server the sessions went into, here the private one's own pid, not the
  // pid in the snapshot.
  EXPECT_EQ(m->into.pid, std::stoll(srv.out({"display-message", "-p", "#{pid}"})));
  // Repeating a restore is not a failure: with both sessions present it returns 0 and says there
  // is nothing to do.
  EXPECT_EQ(run(out, err), 0);
  EXPECT_NE(out.find("nothing to restore: every session in it is already there"), std::string::npos)
      << out;
}

}  // namespace
}  // namespace qv::cli
