/*
 * Drives the watcher's routes with hand-made requests and checks status, headers and exact JSON
 * text. The `Routes` fixture holds a watcher whose tmux commands fail, so panes come from the hook
 * events the tests send, and a `WatchRoutes` over it that tests replace when they need other
 * services. `req` builds a request, `serve` runs it into a buffer, and `NotedAnswers` notes calls
 * in place of typing them. Gate tests call `serveGates` directly, the snapshot tests compare the
 * kept body with one encoded afresh, and the stream test goes through a real server and a
 * WebSocket client.
 */
#include "qv/watch/routes.h"

#include <gtest/gtest.h>

#include "base/clock.h"
#include "base/net/websocket_client.h"
#include "qv/api/testing_server.h"
#include "qv/cmdicon/cmdicon.h"
#include "qv/watch/prompt.h"

namespace qv::watch {
namespace {

using namespace std::chrono_literals;

// Fails each command it is given, so the tests need no tmux server and nothing is typed into a
// pane.
class NoTmux : public Tmux {
 public:
  base::Result<std::string> Run(const mux::Context&, const std::vector<std::string>&) override {
    return base::fail("no tmux");
  }
};

// One call that reached `NotedAnswers`. `via` tells which method took it: "prompt", "gate" or
// "steps". `answers` holds the list for "steps" and is null for the other two.
struct Answered {
  std::string via, id;
  std::optional<int> option;
  std::optional<std::string> text;
  ojson answers;
};

// gtest builds a new fixture for each test, so panes, seq and noted calls start from nothing every
// time.
class Routes : public ::testing::Test {
 protected:
  // Runs once before the tests of this fixture.
  static void SetUpTestSuite() { ASSERT_TRUE(cmdicon::Load()); }

  std::shared_ptr<Watcher> w =
      std::make_shared<Watcher>(Options{.tmux = std::make_shared<NoTmux>()});
  // Must stay below `w`, since members are initialised in the order they are declared and this one
  // copies `w`. With no services given, the graph, gate and prompt routes decline their requests.
  WatchRoutes routes{w};
  std::vector<Answered> calls;

  // A request as the router hands it on: the owner's unless said otherwise.
  api::Request req(std::string method, std::string path, std::string body = {}, bool owner = true) {
    api::Request r;
    r.method = std::move(method);
    r.path = std::move(path);
    // Splits the target as "/api/graph?session=work" becomes path "/api/graph" and raw query
    // "session=work". The query is copied out before the path is cut at the question mark, else it
    // would be lost.
    if (auto q = r.path.find('?'); q != std::string::npos) {
      r.raw_query = r.path.substr(q + 1);
      r.query = api::Query::Parse(r.raw_query);
      r.path.resize(q);
    }
    r.body = std::move(body);
    // `WithToken` gives the request the owner's proof. Without it the request is one that `local`
    // refuses.
    return owner ? api::WithToken(r) : r;
  }

  // What one request left behind. `handled` is false when the routes passed the request on, and
  // `json` is then a discarded value, as the body is empty.
  struct Got {
    bool handled;
    int status;
    std::string body;
    ojson json;
    api::Headers headers;
  };
  Got serve(api::Request r) {
    api::BufferedWriter bw;
    bool handled = routes.ServeHTTP(bw, r);
    // The `false` turns exceptions off: a body that is not JSON gives a discarded value, so tests
    // of declined requests can go through `serve` too.
    auto j = ojson::parse(bw.body(), nullptr, false);
    return {handled, bw.status(), bw.body(), j, bw.headers()};
  }

  // Answers that are noted, not typed: a gate's id begins with "9".
  class NotedAnswers : public AnswerService {
   public:
    explicit NotedAnswers(std::vector<Answered>& calls) : calls_(calls) {}
    Reply Answer(const std::string& id, std::optional<int> option,
                 std::optional<std::string> text) override {
      return note("prompt", id, option, std::move(text));
    }
    Reply AnswerGate(const std::string& id, std::optional<int> option,
                     std::optional<std::string> text) override {
      return note("gate", id, option, std::move(text));
    }
    // `WatchRoutes::answer` asks this to choose between `Answer` and `AnswerGate`, so the first
    // digit of the id in a test's path picks the method under test.
    bool IsGate(const std::string& id) override { return id.starts_with("9"); }
    Reply AnswerSteps(const std::string& id, const std::vector<AskAnswer>& answers) override {
      ojson list = ojson::array();
      for (const auto& a : answers) list.push_back(a);
      calls_.push_back({"steps", id, std::nullopt, std::nullopt, list});
      // An unusual status and a text with angle brackets, so a test can see that the route passes
      // the status on and that the writer escapes the text.
      return {409, ojson{{"error", "<answered>"}}};
    }

   private:
    Reply note(const std::string& via, const std::string& id, std::optional<int> option,
               std::optional<std::string> text) {
      calls_.push_back({via, id, option, std::move(text), nullptr});
      return {200, ojson{{"ok", true}, {"via", via}}};
    }
    // Refers to the fixture's vector, which the test reads after the requests.
    std::vector<Answered>& calls_;
  };

  void answerFunctions() {
    // Only the answer service is given, so graph and gate paths stay declined after this call.
    routes = WatchRoutes(w, {.answers = std::make_shared<NotedAnswers>(calls)});
  }
};

// An id of the form the prompt and gate paths take: 24 hex digits in lower case. It begins with
// "0", so `NotedAnswers` takes it for a prompt and not for a gate.
const std::string kID = "0123456789abcdef01234567";

TEST_F(Routes, SnapshotIsServedInItsKeyOrder) {
  w->Hook({.Kind = "claude", .Pane = "%4", .Event = "SessionStart", .At = base::now_ms()});
  auto got = serve(req("GET", "/api/agents"));
  ASSERT_TRUE(got.handled);
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.headers.get("content-type"), "application/json;charset=utf-8");
  EXPECT_EQ(got.headers.get("cache-control"), "no-store");
  // The body ends in one line feed after the closing brace.
  ASSERT_TRUE(got.body.ends_with("}\n"));
  std::vector<std::string> keys;
  for (auto& [k, v] : got.json.items()) keys.push_back(k);
  // `hookState` and `hookSets` are optional in `Snapshot`; with neither set up in this watcher,
  // their keys are left out rather than written as null.
  EXPECT_EQ(keys, (std::vector<std::string>{"v", "seq", "at", "hooks", "sessions", "panes"}));
  ASSERT_EQ(got.json["panes"].size(), 1u);
  EXPECT_EQ(got.json["panes"][0]["id"], "%4");
  EXPECT_EQ(got.json["panes"][0]["state"], "idle");
  EXPECT_EQ(got.json["panes"][0].begin().key(), "id");
  // Serving the snapshot does not move the seq: a reader's number still fits the watcher's state
  // afterwards.
  EXPECT_EQ(got.json["seq"], w->GetSnapshot().seq);
}

// A pane that holds every key, its prompt with an option and its tags with a
// team: each object's keys in the order clients read them.
TEST(AgentsJSON, APaneWritesEveryKeyInItsOrder) {
  // Joins an object's keys with blanks in the order they stand. `ojson` keeps insertion order, so
  // one string comparison catches a key that is absent, added or moved.
  auto keysOf = [](const ojson& o) {
    std::string out;
    for (auto& [k, v] : o.items()) out += (out.empty() ? "" : " ") + k;
    return out;
  };
  Prompt prompt{.id = "p1",
                .options = {{"Yes", "go on", {"1"}, true}},
                .tool = "Bash",
                .questions = {AskQuestion{.question = "which?"}}};
  // Fills the optional parts whose inner keys are checked below. `lastTurnMs` is left unset on
  // purpose of the check: its key is expected all the same.
  Pane p{.id = "%1",
         .icon = "robot",
         .submitted = 5,
         .turn = Turn{1, 2},
         .team = Team{.name = "t"},
         .source = "hook",
         .report = Report{.State = "working"},
         .orch = Orch{.Run = "r-1",
                      .Parent = "%0",
                      .Name = "n",
                      .Task = "t",
                      .Done = true,
                      .Summary = "s",
                      .Worktree = "w",
                      .Fan = "f",
                      .InRun = "x",
                      .Team = OrchTeam{"r-1", 2},
                      .Adopted = true,
                      .About = "a",
                      .Brief = "b",
                      .BriefState = "asked",
                      .BriefAt = 7}};
  // `Pane::prompt` is plain JSON, so this assignment converts the `Prompt` at once; changing
  // `prompt` afterwards would not reach the pane.
  p.prompt = prompt;
  p.subagents =
      Subagents{.running = 1, .items = {SubagentItem{.id = "a1", .state = "done", .endedAt = 9}}};
  p.teammates = {Teammate{"ann", "idle"}};
  ojson j = p;
  EXPECT_EQ(keysOf(j),
            "id session window windowName pane agent command icon title state phase since "
            "submitted turn lastTurnMs subagents teammates team prompt source reported report "
            "orch");
  // `Pane` has no such field: the key is written beside the report and is true here, where there
  // is one.
  EXPECT_EQ(j["reported"], true);
  EXPECT_EQ(keysOf(j["report"]), "at state") << "the report's keys in name order";
  EXPECT_EQ(keysOf(j["turn"]), "startedAt durationMs");
  EXPECT_EQ(keysOf(j["prompt"]),
            "id kind title question detail options allowText createdAt agent tool questions");
  EXPECT_EQ(keysOf(j["prompt"]["options"][0]), "label description keys input");
  EXPECT_EQ(keysOf(j["orch"]),
            "run role parent name task done summary worktree fan inRun team adopted about brief "
            "briefState briefAt");
  EXPECT_EQ(keysOf(j["orch"]["team"]), "run members");
  EXPECT_EQ(keysOf(j["subagents"]), "running done lost items");
  EXPECT_EQ(keysOf(j["subagents"]["items"][0]), "id type description state startedAt endedAt");
  EXPECT_EQ(keysOf(j["teammates"][0]), "name state");
  EXPECT_EQ(keysOf(j["team"]), "name role member leadPane ended");
}

// The snapshot is encoded once per change: asked again it is the very same
// body, and with the clock alone moving its "at" and its running turns'
// times follow the clock exactly, as a snapshot made afresh has them.
TEST_F(Routes, TheSnapshotIsEncodedOncePerChange) {
  // The watcher reads this variable through the `Now` lambda, which holds it by reference. Time
  // therefore stands still until the test moves it, and two bodies can be compared exactly.
  TimePoint clock = std::chrono::system_clock::now();
  auto watcher = std::make_shared<Watcher>(Options{
      .tmux = std::make_shared<NoTmux>(),
      .Now = [&] { return clock; },
  });
  // Three panes start, then only "%4" and "%6" get a turn. The idle "%5" between them checks that
  // updating the running times leaves a pane without a turn alone.
  for (const char* pane : {"%4", "%5", "%6"})
    watcher->Hook({.Kind = "claude", .Pane = pane, .Event = "SessionStart", .At = base::now_ms()});
  for (const char* pane : {"%4", "%6"})
    watcher->Hook(
        {.Kind = "claude", .Pane = pane, .Event = "UserPromptSubmit", .At = base::now_ms()});
  // Encodes a new snapshot without the kept body, as the reference that the kept one must match
  // byte for byte.
  auto fresh = [&] { return api::EncodeJSON(ojson(watcher->GetSnapshot()), true) + "\n"; };
  auto first = watcher->SnapshotBody();
  // Compares the pointers, not the texts: an equal body encoded a second time would fail here.
  EXPECT_EQ(watcher->SnapshotBody(), first) << "nothing changed";
  clock += std::chrono::milliseconds(2345);
  auto later = watcher->SnapshotBody();
  // `first` is still held, so its memory cannot be used again for the new body and differing
  // pointers do mean another body.
  EXPECT_NE(later, first);
  EXPECT_EQ(watcher->SnapshotBody(), later);
  EXPECT_EQ(*later, fresh());
  auto j = ojson::parse(*later);
  int running = 0;
  for (const auto& p : j["panes"])
    if (!p["turn"].is_null()) {
      ++running;
      // A running turn's duration is counted to the snapshot's own "at", so the two must be
      // updated together. After the step of 2345 ms, a turn begun at T shows at least 2345 with
      // "at" at T + 2345.
      EXPECT_EQ(p["turn"]["durationMs"].get<int64_t>(),
                j["at"].get<int64_t>() - p["turn"]["startedAt"].get<int64_t>());
      EXPECT_GE(p["turn"]["durationMs"].get<int64_t>(), 2345);
    }
  EXPECT_EQ(running, 2);
  watcher->Hook({.Kind = "claude", .Pane = "%4", .Event = "Stop", .At = base::now_ms()});
  auto stopped = watcher->SnapshotBody();
  // The clock has not moved since `later`, so it is the end of the turn alone that makes the kept
  // body out of date.
  EXPECT_NE(stopped, later);
  EXPECT_EQ(*stopped, fresh());
}

// With a stamp for the hook parts, /api/agents asks them only when it moves,
// and what they say then shows on the next request.
TEST_F(Routes, TheHookPartsAreAskedWhenTheirStampMoves) {
  // The lambdas below hold `hooks`, `asked` and `stamp` by reference, so the test can change what
  // the watcher would be told apart from the stamp that announces it.
  std::map<std::string, bool> hooks = {{"claude", false}};
  int asked = 0;
  uint64_t stamp = 1;
  auto watcher = std::make_shared<Watcher>(Options{
      .tmux = std::make_shared<NoTmux>(),
      .Hooks =
          [&] {
            ++asked;
            return hooks;
          },
      .HooksStamp = [&] { return stamp; },
  });
  auto first = watcher->SnapshotBody();
  for (int i = 0; i < 5; ++i) (void)watcher->SnapshotBody();
  // Six bodies were asked for by now, the first and five more, with a single call of `Hooks`.
  EXPECT_EQ(asked, 1);
  hooks["claude"] = true;
  // `hooks` already says true, but whoever gives a stamp must move it with each change, or the old
  // value is served on.
  EXPECT_EQ(ojson::parse(*watcher->SnapshotBody())["hooks"]["claude"], false)
      << "the stamp stood still";
  ++stamp;
  EXPECT_EQ(ojson::parse(*watcher->SnapshotBody())["hooks"]["claude"], true);
  EXPECT_EQ(asked, 2);
  // A pane change makes a new body while the stamp stands, so the hook parts must come from what
  // was kept, and `asked` stays at 2.
  watcher->Hook({.Kind = "claude", .Pane = "%4", .Event = "SessionStart", .At = base::now_ms()});
  auto j = ojson::parse(*watcher->SnapshotBody());
  EXPECT_EQ(j["panes"].size(), 1u);
  EXPECT_EQ(j["hooks"]["claude"], true) << "kept while the stamp stands";
  EXPECT_EQ(asked, 2);
}

// The served snapshot is kept between requests, so every change of what it
// shows must come out on the next one: the panes, the hook parts asked of
// others, a running turn's time and "at".
TEST_F(Routes, EveryChangeOfTheSnapshotShowsOnTheNextRequest) {
  // No `HooksStamp` is given in this test, so a change of `hooks` or `sets` has no announcement
  // and must still be seen on the next request.
  std::map<std::string, bool> hooks = {{"claude", false}};
  std::optional<ojson> sets;
  TimePoint clock = std::chrono::system_clock::now();
  auto watcher = std::make_shared<Watcher>(Options{
      .tmux = std::make_shared<NoTmux>(),
      .Hooks = [&] { return hooks; },
      .HookSets = [&] { return sets.value_or(ojson()); },
      .Now = [&] { return clock; },
  });
  WatchRoutes served{watcher};
  // Goes through the route rather than `SnapshotBody`, so the headers are checked along with the
  // text. No sender is given, so the route writes the body itself.
  auto get = [&] {
    api::BufferedWriter bw;
    auto r = req("GET", "/api/agents");
    EXPECT_TRUE(served.ServeHTTP(bw, r));
    EXPECT_EQ(bw.status(), 200);
    EXPECT_EQ(bw.headers().get("cache-control"), "no-store");
    return bw.body();
  };
  // What a snapshot made afresh gives.
  auto fresh = [&] { return api::EncodeJSON(ojson(watcher->GetSnapshot()), true) + "\n"; };
  auto hook = [&](const char* pane, const char* event) {
    watcher->Hook({.Kind = "claude", .Pane = pane, .Event = event, .At = base::now_ms()});
  };
  // The steps build on each other and their order counts: a turn can start only once its pane has
  // come, and the clock moves while that turn runs, so its duration changes as well as "at".
  const std::vector<std::pair<std::string, std::function<void()>>> changes = {
      {"nothing", [] {}},
      {"a pane comes", [&] { hook("%4", "SessionStart"); }},
      {"its turn starts", [&] { hook("%4", "UserPromptSubmit"); }},
      {"the clock moves on", [&] { clock += std::chrono::milliseconds(1500); }},
      {"another pane comes", [&] { hook("%5", "SessionStart"); }},
      {"the turn ends", [&] { hook("%4", "Stop"); }},
      {"a hook is set up", [&] { hooks["claude"] = true; }},
      {"hook sets come",
       [&] {
         sets = ojson{{"claude", "user"}};
       }},
      {"the clock alone", [&] { clock += std::chrono::milliseconds(7); }},
  };
  // Starts empty, which lets the first step, where nothing changes, pass the check that the body
  // differs from the last one.
  std::string last;
  for (const auto& [name, change] : changes) {
    change();
    // The clock moves only inside `change`, so the fresh snapshot and the two served ones below
    // share the same "at".
    const std::string want = fresh();
    const std::string got = get();
    EXPECT_EQ(got, want) << name;
    EXPECT_NE(got, last) << name;
    EXPECT_EQ(get(), want) << name << ", asked again";
    last = got;
  }
  auto j = ojson::parse(last);
  EXPECT_EQ(j["panes"].size(), 2u);
  EXPECT_EQ(j["hooks"]["claude"], true);
  // The steps moved the clock by 1500 and 7 ms, and "at" shows it in whole milliseconds since the
  // epoch.
  EXPECT_EQ(
      j["at"],
      std::chrono::duration_cast<std::chrono::milliseconds>(clock.time_since_epoch()).count());
}

// Requests that are not the watcher's pass on to the router's next service.
TEST_F(Routes, OtherRequestsAreNotHandled) {
  // With an answer service in place, the prompt paths below are declined for their form: an id in
  // upper case, one of 23 digits, a wrong last part, a slash at the end.
  answerFunctions();
  for (auto [method, path] : std::vector<std::pair<std::string, std::string>>{
           {"PUT", "/api/agents"},
           {"POST", "/api/agents/stream"},
           {"GET", "/api/hook"},
           {"GET", "/api/graph"},         // no graph service given
           {"GET", "/api/gates/" + kID},  // no gate routes given
           {"POST", "/api/prompts/0123456789ABCDEF01234567/answer"},
           {"POST", "/api/prompts/0123456789abcdef0123456/answer"},
           {"POST", "/api/prompts/" + kID + "/answers"},
           {"POST", "/api/prompts/" + kID + "/answer/"},
           {"GET", "/api/agentsx"},
           {"GET", "/api/agents/"},
           {"POST", "/api/hook/"},
       }) {
    auto got = serve(req(method, path));
    EXPECT_FALSE(got.handled) << method << " " << path;
    // A declined request must leave the response untouched, since the router's next service is to
    // write it.
    EXPECT_TRUE(got.body.empty()) << method << " " << path;
  }
  // Now the path is good and the service is absent, and that too leaves the request to others
  // instead of answering an error.
  routes = WatchRoutes(w);
  EXPECT_FALSE(serve(req("POST", "/api/prompts/" + kID + "/answer", R"({"option":1})")).handled);
}

TEST_F(Routes, GraphTakesTheSessionOrListsThem) {
  struct Graphs : GraphService {
    ojson Graph(const std::string& s) override { return ojson{{"v", 1}, {"session", s}}; }
    ojson GraphList() override { return ojson{{"v", 1}, {"sessions", ojson::array()}}; }
  };
  routes = WatchRoutes(w, {.graph = std::make_shared<Graphs>()});
  EXPECT_EQ(serve(req("GET", "/api/graph?session=work")).json["session"], "work");
  // An empty session counts as none, so this gives the list and not the graph of a session named
  // "".
  EXPECT_TRUE(serve(req("GET", "/api/graph?session=")).json.contains("sessions"));
  EXPECT_TRUE(serve(req("GET", "/api/graph")).json.contains("sessions"));
}

TEST_F(Routes, GatesAreOfferedTheirPaths) {
  std::vector<std::string> offered;
  struct Gates : GateService {
    std::vector<std::string>& offered;
    explicit Gates(std::vector<std::string>& o) : offered(o) {}
    bool Serve(api::ResponseWriter& rw, api::Request& r) override {
      offered.push_back(r.path);
      // Declines after noting the path, to show that the service's false comes back out of
      // `ServeHTTP` and that the route did offer it the request.
      if (r.path.ends_with("/cancel")) return false;
      writeJSON(rw, 200, ojson{{"gate", true}});
      return true;
    }
  };
  routes = WatchRoutes(w, {.gates = std::make_shared<Gates>(offered)});
  EXPECT_TRUE(serve(req("GET", "/api/gates")).handled);
  EXPECT_FALSE(serve(req("POST", "/api/gates/" + kID + "/cancel")).handled);
  EXPECT_EQ(offered, (std::vector<std::string>{"/api/gates", "/api/gates/" + kID + "/cancel"}));
}

// A gate's path with a method it does not take is refused; what is not a
// gate's path is left to the next routes.
TEST_F(Routes, GateRoutesRefuseOtherMethodsAndLeaveOtherPaths) {
  struct Case {
    std::string method, path;
    bool handled;
  };
  // The rows marked true are known gate paths with a method they do not take. The others differ
  // from a gate path by form: upper case, 23 digits, an added slash or a further part.
  const Case cases[] = {
      {"PUT", "/api/gates", true},
      {"DELETE", "/api/gates/" + kID, true},
      {"POST", "/api/gates/" + kID, true},
      {"GET", "/api/gates/" + kID + "/cancel", true},
      {"GET", "/api/gates/", false},
      {"GET", "/api/gates/0123456789ABCDEF01234567", false},
      {"GET", "/api/gates/" + kID.substr(1), false},
      {"GET", "/api/gates/" + kID + "/", false},
      {"POST", "/api/gates/" + kID + "/cancel/x", false},
      {"GET", "/api/gatesx", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    auto r = req(c.method, c.path);
    api::BufferedWriter bw;
    ASSERT_EQ(serveGates(w->gates(), bw, r), c.handled);
    if (!c.handled) {
      EXPECT_TRUE(bw.body().empty());
      continue;
    }
    // Each request that was handled here is a refusal, so a row whose method the path does take
    // does not belong in this table.
    EXPECT_EQ(bw.status(), 405);
    EXPECT_EQ(bw.body(), "{\"error\":\"method not allowed\"}\n");
  }
}

// A gate is opened by a local request of the gate's fields with their
// types, of at most 64 KiB; what is not is refused before any gate is made.
TEST_F(Routes, AGateOpensOnlyForALocalRequestOfItsFields) {
  // Well-formed JSON with the right fields, so its size alone gets it refused: the question fills
  // 65536 bytes, exactly 64 KiB, and the text around it goes over.
  const std::string big = R"({"pane":"%1","question":")" + std::string(65536, 'q') + R"("})";
  struct Case {
    std::string name, body;
    bool owner;
    int status;
    std::string error;
  };
  const Case cases[] = {
      {"not local", R"({"pane":"%1","question":"q?"})", false, 403, "local only"},
      {"not JSON", "{pane:", true, 400, "bad gate"},
      {"not an object", R"(["%1"])", true, 400, "bad gate"},
      {"a title of another type", R"({"pane":"%1","question":"q?","title":7})", true, 400,
       "bad gate"},
      {"options not texts", R"({"pane":"%1","question":"q?","options":[1,2]})", true, 400,
       "bad gate"},
      {"over 64 KiB", big, true, 400, "bad gate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = req("POST", "/api/gates", c.body, c.owner);
    api::BufferedWriter bw;
    ASSERT_TRUE(serveGates(w->gates(), bw, r));
    EXPECT_EQ(bw.status(), c.status);
    EXPECT_EQ(ojson::parse(bw.body(), nullptr, false).value("error", ""), c.error) << bw.body();
  }
  // The list shows that none of the refused requests left a gate behind. An empty list is written
  // as null, not as [].
  auto listed = req("GET", "/api/gates");
  api::BufferedWriter bw;
  ASSERT_TRUE(serveGates(w->gates(), bw, listed));
  EXPECT_EQ(bw.status(), 200);
  EXPECT_EQ(bw.body(), "{\"gates\":null}\n");
  auto one = req("GET", "/api/gates/" + kID);
  api::BufferedWriter none;
  ASSERT_TRUE(serveGates(w->gates(), none, one));
  EXPECT_EQ(none.status(), 404);
  EXPECT_EQ(none.body(), "{\"error\":\"no such gate\"}\n");
}

// Only the snapshot, its stream and the hook intake answer on the event
// loop; every other request of the watcher's paths may block, and what is
// not the watcher's is declined at once.
TEST_F(Routes, OnlyTheSnapshotTheStreamAndHooksNeverBlock) {
  struct Case {
    std::string method, path;
    bool watched, blocks;
  };
  // A known path with a wrong method, such as PUT on "/api/agents", counts as blocking because the
  // lookup answers 405, though `ServeHTTP` then declines it. The gate rows match whatever follows
  // "/api/gates/", so "anything" blocks too, while a malformed prompt id matches no row.
  const Case cases[] = {
      {"GET", "/api/agents", true, false},
      {"GET", "/api/agents/stream", true, false},
      {"POST", "/api/hook", true, false},
      {"PUT", "/api/agents", true, true},
      {"GET", "/api/hook", true, true},
      {"GET", "/api/graph", true, true},
      {"GET", "/api/gates", true, true},
      {"POST", "/api/gates/" + kID + "/cancel", true, true},
      {"GET", "/api/gates/anything", true, true},
      {"POST", "/api/prompts/" + kID + "/answer", true, true},
      {"GET", "/api/prompts/" + kID + "/answer", true, true},
      {"POST", "/api/prompts/0123456789ABCDEF01234567/answer", false, false},
      {"GET", "/api/agentsx", false, false},
      {"GET", "/api/metrics", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    // `WatchPath` looks at the path alone and `Blocks` at the method as well, so the two can
    // differ for one request.
    EXPECT_EQ(WatchPath(c.path), c.watched);
    EXPECT_EQ(routes.Blocks(req(c.method, c.path)), c.blocks);
  }
}

TEST_F(Routes, HookIntakeTakesGoodEventsOnly) {
  const std::string good = R"({"kind":"claude","pane":"%7","event":"SessionStart","at":1})";
  struct Case {
    std::string name, body;
    bool owner;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
    std::string error;
  };
  // A valid event but for its size: 70 KiB of data, 71680 bytes, against the limit of 64 KiB.
  std::string big = R"({"kind":"claude","pane":"%7","event":"SessionStart","data":{"x":")" +
                    std::string(70 * 1024, 'a') + R"("}})";
  // Most rows change one thing in a good event, so the refusal can be laid to that. The pane must
  // be "%" and digits to the very end of the text: a semicolon, a letter or a line end after them
  // is refused, as are ten digits.
  std::vector<Case> cases = {
      {"not the owner", good, false, {}, 403, "local only"},
      {"through the tunnel", good, true, {{"cf-connecting-ip", "203.0.113.5"}}, 403, "local only"},
      {"not JSON", "{kind:", true, {}, 400, "bad event"},
      {"not an object", "[1]", true, {}, 400, "bad event"},
      {"kind a number", R"({"kind":5,"pane":"%7","event":"Stop"})", true, {}, 400, "bad event"},
      {"at a text",
       R"({"kind":"claude","pane":"%7","event":"Stop","at":"1"})",
       true,
       {},
       400,
       "bad event"},
      {"data a list",
       R"({"kind":"claude","pane":"%7","event":"Stop","data":[]})",
       true,
       {},
       400,
       "bad event"},
      {"replay a text",
       R"({"kind":"claude","pane":"%7","event":"Stop","replay":"no"})",
       true,
       {},
       400,
       "bad event"},
      {"pane without %",
       R"({"kind":"claude","pane":"12","event":"Stop"})",
       true,
       {},
       400,
       "bad event"},
      {"no pane, not background",
       R"({"kind":"claude","event":"Stop"})",
       true,
       {},
       400,
       "bad event"},
      {"pane and a command",
       R"({"kind":"claude","pane":"%0;kill-server","event":"Stop"})",
       true,
       {},
       400,
       "bad event"},
      {"pane and a separator",
       R"({"kind":"claude","pane":"%0;","event":"Stop"})",
       true,
       {},
       400,
       "bad event"},
      {"pane and a line end",
       R"({"kind":"claude","pane":"%7\n","event":"Stop"})",
       true,
       {},
       400,
       "bad event"},
      {"pane of ten digits",
       R"({"kind":"claude","pane":"%1234567890","event":"Stop"})",
       true,
       {},
       400,
       "bad event"},
      {"pane without digits",
       R"({"kind":"claude","pane":"%","event":"Stop"})",
       true,
       {},
       400,
       "bad event"},
      {"pane not a number",
       R"({"kind":"claude","pane":"%7a","event":"Stop"})",
       true,
       {},
       400,
       "bad event"},
      {"over 64 KiB", big, true, {}, 400, "bad event"},
  };
  for (const auto& c : cases) {
    auto r = req("POST", "/api/hook", c.body, c.owner);
    // Added on top of the owner's token: the tunnel's header makes even the owner's request not
    // local.
    for (const auto& [k, v] : c.headers) r.headers.add(k, v);
    auto got = serve(r);
    ASSERT_TRUE(got.handled) << c.name;
    EXPECT_EQ(got.status, c.status) << c.name;
    EXPECT_EQ(got.json, ojson({{"error", c.error}})) << c.name;
    // Nothing changed.
    EXPECT_EQ(w->paneCount(), 0u) << c.name;
    EXPECT_EQ(w->GetSnapshot().seq, 0) << c.name;
  }

  // Sent to the same watcher that refused all the rows above, which shows that the refusals did
  // not keep it from taking a good event.
  auto got = serve(req("POST", "/api/hook", good));
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body, "{\"ok\":true}\n");
  EXPECT_EQ(w->PaneState("%7").first, "idle");
  // A background session's event is taken (the watcher places it or not).
  got =
      serve(req("POST", "/api/hook",
                R"({"kind":"claude","event":"Stop","background":true,"data":{"session_id":"x"}})"));
  EXPECT_EQ(got.status, 200);
}

TEST_F(Routes, AnswersAreCheckedBeforeTheyGoOn) {
  answerFunctions();
  const std::string path = "/api/prompts/" + kID + "/answer";
  // Numbers are refused rather than cut to fit: 4294967296 would become 0 in 32 bits, 1.5 would
  // become 1, and -2147483649 is one below the smallest int. Choices in a form are bounded more
  // tightly, so 1000001 is out. {"answers":null} fails because it leaves neither option nor text.
  for (const char* bad :
       {"", "nope", "[1]", "{}", R"({"option":null})", R"({"option":"1"})", R"({"option":1.5})",
        R"({"option":4294967296})", R"({"text":5})", R"({"answers":[]})", R"({"answers":{}})",
        R"({"answers":[5]})", R"({"answers":[{"options":["a"]}]})", R"({"answers":[{"text":1}]})",
        R"({"answers":[{"options":0}]})", R"({"answers":[{"options":[1000001]}]})",
        R"({"answers":[{"options":[-1000001]}]})", R"({"answers":null})",
        R"({"option":-2147483649})"}) {
    auto got = serve(req("POST", path, bad));
    EXPECT_TRUE(got.handled) << bad;
    EXPECT_EQ(got.status, 400) << bad;
    EXPECT_EQ(got.json, ojson({{"error", "bad answer"}})) << bad;
  }
  // A body over 64 KiB is refused whatever it holds.
  const std::string big = R"({"text":")" + std::string(64 * 1024, 'a') + R"("})";
  // The text alone is exactly 64 KiB, so the key and quotes around it bring the body over the
  // limit.
  EXPECT_EQ(serve(req("POST", path, big)).json, ojson({{"error", "bad answer"}}));
  // The refusals came before the service was called: what reaches it has already been read and
  // checked.
  EXPECT_TRUE(calls.empty());

  // Unlike a wrong method on "/api/agents", this one is answered here. The route's row names no
  // method, so the request gets as far as `answerRoute`, whose `miss` writes the 405.
  EXPECT_EQ(serve(req("GET", path)).status, 405);
  EXPECT_EQ(serve(req("GET", path)).json, ojson({{"error", "method not allowed"}}));

  auto got = serve(req("POST", path, R"({"option":1,"text":null})"));
  EXPECT_EQ(got.json["via"], "prompt");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].id, kID);
  EXPECT_EQ(calls[0].option, 1);
  // A null text reads as an absent one, not as an empty answer.
  EXPECT_FALSE(calls[0].text);

  serve(req("POST", path, R"({"text":"go on","option":null})"));
  EXPECT_EQ(calls.back().text, "go on");
  EXPECT_FALSE(calls.back().option);

  // A null form is no form: the option answers.
  serve(req("POST", path, R"({"answers":null,"option":2147483647})"));
  EXPECT_EQ(calls.back().via, "prompt");
  // The largest int is still taken, which fixes the upper end of the range whose lower side is
  // tested above.
  EXPECT_EQ(calls.back().option, 2147483647);

  // Begins with "9", so `IsGate` is true and the same path and body form lead to `AnswerGate`.
  const std::string gate = "9123456789abcdef01234567";
  got = serve(req("POST", "/api/prompts/" + gate + "/answer", R"({"option":0})"));
  EXPECT_EQ(got.json["via"], "gate");
  EXPECT_EQ(calls.back().id, gate);

  // The answers of an ask-tool prompt win over option and text; their
  // status and body are passed on as they are.
  got =
      serve(req("POST", path,
                R"({"answers":[{"options":[2,0]},{"text":"soon","extra":1},null],"option":"x"})"));
  EXPECT_EQ(got.status, 409);
  // The JSON writer escapes "<" and ">", so the body differs from the service's text in bytes but
  // reads the same once parsed.
  EXPECT_EQ(got.body, "{\"error\":\"\\u003canswered\\u003e\"}\n");
  EXPECT_EQ(calls.back().via, "steps");
  // Each entry is brought to one form: the order of the choices [2,0] is kept, the unknown key
  // "extra" is dropped, and null becomes an answer with no choices. The option "x", bad by itself,
  // was not looked at.
  EXPECT_EQ(calls.back().answers,
            ojson::parse(R"([{"options":[2,0]},{"options":[],"text":"soon"},{"options":[]}])"));
  // Whatever else the body holds is not read beside a form.
  serve(req("POST", path, R"({"text":5,"answers":[{"options":[1000000,-1000000]}],"x":[]})"));
  EXPECT_EQ(calls.back().via, "steps");
  // Both ends of the range, 1000000 and -1000000, are taken; one step further was refused above.
  EXPECT_EQ(calls.back().answers, ojson::parse(R"([{"options":[1000000,-1000000]}])"));
}

TEST(LocalRequests, OnlyTheOwnersOutsideTheTunnel) {
  api::Request r;
  // A request with no proof of the owner is not local, even with no sign of a tunnel.
  EXPECT_FALSE(local(r));
  auto owner = api::WithToken(r);
  EXPECT_TRUE(local(owner));
  // Spelled in other letter case than in the hook test; the header must be found either way.
  owner.headers.add("CF-Connecting-IP", "198.51.100.1");
  EXPECT_FALSE(local(owner));
}

// The stream over a real server: the snapshot first, numbered by its seq,
// then the watcher's events as they happen.
TEST_F(Routes, StreamStartsWithTheSnapshot) {
  // Sent before the client connects, so this pane belongs to the snapshot and must not come again
  // as an event.
  w->Hook({.Kind = "claude", .Pane = "%1", .Event = "SessionStart", .At = base::now_ms()});
  api::testing::TestServer server(
      [this](api::ResponseWriter& rw, api::Request& r) { return routes.ServeHTTP(rw, r); });

  base::net::WebSocketClient ws;
  ASSERT_EQ(ws.Open({.port = server.port(), .target = "/api/agents/stream"}), 101) << ws.error();
  // Waits up to ten seconds for a message and gives null when none comes, so a silent stream fails
  // the checks instead of hanging the test.
  auto next = [&] {
    auto m = ws.Next(10s);
    return m ? ojson::parse(m->data) : ojson();
  };
  auto first = next();
  // Stops the test on a null value, since asking for its first key below would throw.
  ASSERT_TRUE(first.is_object());
  EXPECT_EQ(first.begin().key(), "data");  // the envelope's keys sorted, the data's in order
  EXPECT_EQ(first["data"].begin().key(), "v");
  EXPECT_EQ(first["event"], "snapshot");
  EXPECT_EQ(first["id"], first["data"]["seq"]);
  EXPECT_EQ(first["data"]["panes"][0]["id"], "%1");

  w->Hook({.Kind = "claude", .Pane = "%1", .Event = "UserPromptSubmit", .At = base::now_ms()});
  auto pane = next();
  EXPECT_EQ(pane["event"], "pane");
  // The first event carries the number right after the snapshot's, so a client can tell that
  // nothing was lost between the two.
  EXPECT_EQ(pane["id"], first["id"].get<int64_t>() + 1);
  EXPECT_EQ(pane["data"]["state"], "working");
  EXPECT_EQ(pane["data"].begin().key(), "id");
  // One hook event gives two stream events, the pane first and then the summary of its session, so
  // the order of these reads matters.
  auto session = next();
  EXPECT_EQ(session["event"], "session");
  EXPECT_EQ(session["data"]["working"], 1);
  ws.Close();
}

}  // namespace
}  // namespace qv::watch
