/*
 * Runs a Sender against a fake HTTP control plane and reads back the JSON it posted, then checks
 * the shortening functions directly. Sending holds the server, the kept log lines and the loop's
 * thread, and ends the loop before the rest is torn down. Most tests queue their reports before
 * start(), because nothing is taken until the loop runs and the events then share requests in a
 * predictable way. Sealed bodies are checked by opening them with fake devices.
 */
#include "qv/watch/sender.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/encoding.h"
#include "base/http_request.h"
#include "base/testing/eventually.h"
#include "tests/fakes/device.h"
#include "tests/fakes/fake_http.h"

namespace qv::watch {
namespace {

using namespace std::chrono_literals;
using base::testing::eventually;
using nlohmann::json;
using qvtest::Answer;

// A sender posting to a fake control plane, its loop on a thread, its lines kept.
struct Sending {
  // The default answers: no device keys, and 204 for anything else. Tests replace them through
  // script() and always().
  qvtest::FakeHttpServer cp{[](const qvtest::Recorded& r) {
    if (r.path == "/api/devices/keys") return Answer::json(200, json::array());
    return Answer::empty(204);
  }};
  std::mutex mu;
  std::vector<std::string> lines;
  std::unique_ptr<Sender> sender;
  // Declared last and so destroyed first: the thread uses the sender, whose callbacks use the
  // members above.
  std::jthread loop;

  explicit Sending(SenderOptions o = {}) {
    // Captures the port by value, so the callback does not depend on where the Sending object
    // lives.
    o.Call = [port = cp.port()](const base::Context& ctx, const std::string& method,
                                const std::string& path,
                                const std::string* body) -> base::Result<CallAnswer> {
      auto r = base::http_request({.method = method,
                                   .port = port,
                                   .target = path,
                                   .headers = {{"content-type", "application/json"}},
                                   .body = body ? *body : std::string(),
                                   .limit = ctx.limit(10s)});
      // A transport failure is passed on as an error, which send() treats as status 0 and retries.
      if (!r) return base::fail(r.error());
      return CallAnswer{r->status, r->body};
    };
    o.Machine = [] { return std::pair<std::string, std::string>{"box", "0123abcd"}; };
    // Only the session "work" has a device attached, so tests can tell a looked-up list from an
    // empty one.
    o.Attached = [](const std::string& s) {
      return s == "work" ? std::vector<std::string>{"phone1"} : std::vector<std::string>{};
    };
    // Called on the loop's thread while the test reads lines, hence the mutex here and in
    // logged().
    o.Logf = [this](const std::string& line) {
      std::lock_guard lock(mu);
      lines.push_back(line);
    };
    // Three short waits keep the count of four attempts but bring the pauses down to 60 ms in all.
    // StateEvery, KeysEvery and QuietFor keep their defaults unless a test passes its own.
    o.RetryWaits = {10ms, 20ms, 30ms};
    sender = std::make_unique<Sender>(std::move(o));
  }
  // Separate from the constructor so that a test can fill the queue first.
  void start() {
    loop = std::jthread([s = sender.get()](std::stop_token stop) { s->Run(stop); });
  }
  ~Sending() {
    // Wakes the loop from its wait, which may otherwise last an hour, before joining it. A test
    // that never called start() has nothing to join.
    loop.request_stop();
    if (loop.joinable()) loop.join();
  }
  // Flattens the events of all recorded posts in order of arrival. A retried batch would show up
  // once per attempt, so tests that count events rely on the first answer being a success.
  std::vector<json> events() {
    std::vector<json> out;
    for (const auto& r : cp.requests("POST", "/api/events")) {
      json body = r.json();
      for (const auto& e : body["events"]) out.push_back(e);
    }
    return out;
  }
  std::vector<std::string> logged() {
    std::lock_guard lock(mu);
    return lines;
  }
};

Pane pane(const std::string& id, const std::string& session, const std::string& state = "working",
          const std::string& title = "fixing the tests") {
  Pane p;
  p.id = id;
  p.session = session;
  p.agent = "claude";
  p.state = state;
  p.title = title;
  return p;
}

TEST(Sender, TheControlPlanesAnswers) {
  struct Case {
    std::string name;
    std::vector<Answer> events;  // the answers to POST /api/events, in order
    Answer keys;
    // Attempts, not events: 4 for the 503 case, which is the first try and one more for each of
    // the three waits.
    size_t posts;  // POSTs of the first event
    std::string line;
    bool secondSent;  // a second event a moment later goes out
  };
  const std::string none = "";
  // The cases cover the ways send() can end: success, a missing route that starts the quiet time,
  // a refusal that is not retried, and retries that run out. The last one turns to the keys route,
  // where 404 means an empty key list and must not stop the event.
  for (const Case& c : std::vector<Case>{
           {"accepted", {Answer::empty(204)}, Answer::json(200, json::array()), 1, none, true},
           {"no events route yet",
            {Answer::empty(405)},
            Answer::json(200, json::array()),
            1,
            "  agent watch: the control plane has no /api/events yet; notifications wait for it",
            false},
           {"too many",
            {Answer::empty(429)},
            Answer::json(200, json::array()),
            1,
            "  agent watch: the control plane refused events (HTTP 429)",
            true},
           {"unavailable",
            {Answer::empty(503), Answer::empty(503), Answer::empty(503), Answer::empty(503)},
            Answer::json(200, json::array()),
            4,
            "  agent watch: could not send events to the control plane: an unexpected answer "
            "(HTTP 503)",
            true},
           {"no keys for this user", {Answer::empty(204)}, Answer::empty(404), 1, none, true},
       }) {
    SCOPED_TRACE(c.name);
    Sending s;
    s.cp.script("POST", "/api/events", c.events);
    s.cp.always("GET", "/api/devices/keys", c.keys);
    s.start();
    s.sender->TurnDone(pane("%1", "work"), 1200, "ok", {2, 1});
    // Waits for the count to be reached, so the retries of the 503 case are over before the second
    // event is queued.
    ASSERT_TRUE(
        eventually([&] { return s.cp.requests("POST", "/api/events").size() >= c.posts; }, 10s));
    auto first = s.cp.requests("POST", "/api/events");
    json e = first[0].json()["events"][0];
    EXPECT_EQ(e["type"], "turn-done");
    // Both an empty list and a 404 leave no keys, and the field is still there, as an empty
    // object.
    EXPECT_EQ(e["sealed"], json::object()) << "no device keys";
    // A second one, once the first is settled.
    ASSERT_TRUE(eventually([&] { return c.line.empty() || s.logged().size() == 1; }, 10s));
    // In the 405 case this one falls into the quiet time of ten minutes, so flush() takes it and
    // drops it. After a 429 or a run of 503s there is no quiet time, and it goes out in one more
    // post.
    s.sender->TurnDone(pane("%1", "work"), 900, "ok", {});
    // A post that must not happen cannot be waited for, so the other branch gives it 300 ms to
    // show up before the count is checked.
    if (c.secondSent)
      EXPECT_TRUE(eventually(
          [&] { return s.cp.requests("POST", "/api/events").size() == c.posts + 1; }, 10s));
    else
      std::this_thread::sleep_for(300ms);
    EXPECT_EQ(s.cp.requests("POST", "/api/events").size(), c.posts + (c.secondSent ? 1 : 0));
    auto lines = s.logged();
    if (c.line.empty()) {
      EXPECT_TRUE(lines.empty());
    } else {
      // The log line comes from the first event; the second must not add another.
      ASSERT_EQ(lines.size(), 1u) << "logged once";
      EXPECT_EQ(lines[0], c.line);
    }
  }
}

TEST(Sender, EventsCarryTheirFieldsAndTheirBodiesSealedToEachDevice) {
  Sending s;
  qvtest::Device phone, tablet;
  // Two usable keys in two forms: a raw point in base64 and an SPKI in base64url. The other two
  // entries, one with a key that does not parse and one without an id, must be skipped without
  // spoiling the list, which is why each sealed object below has exactly two members.
  s.cp.always(
      "GET", "/api/devices/keys",
      Answer::json(200, json::array({
                            {{"deviceId", "phone1"},
                             {"platform", "ios"},
                             {"publicKey", base::base64_encode(phone.point())},
                             {"keyId", "k1"}},
                            {{"deviceId", "tablet1"},
                             {"platform", "android"},
                             {"publicKey", base::base64url_encode(tablet.spki())},
                             {"keyId", "k2"}},
                            {{"deviceId", "broken"}, {"publicKey", "AAAA"}},
                            {{"deviceId", ""}, {"publicKey", base::base64_encode(phone.point())}},
                        })));
  // The option's "keys" is there to be lost: the sealed prompt has no such field. The tool name is
  // what makes gate true.
  ojson prompt = {
      {"id", "p1"},         {"kind", "choice"},
      {"title", "Run it?"}, {"question", "Run the <tests> & deploy?"},
      {"detail", ""},       {"options", ojson::array({{{"label", "Yes"}, {"keys", "1"}}})},
      {"allowText", false}, {"createdAt", 1700},
      {"agent", "claude"},  {"tool", "qv gate"}};
  // Everything is queued before the loop starts, so it all goes out in one request, in this order.
  s.sender->PromptOpened(pane("%3", "work", "waiting"), prompt);
  s.sender->PromptCleared(pane("%3", "work"), "p1", "answered");
  s.sender->TurnDelegated(pane("%3", "work"), 2, 5000);
  s.sender->DocReady("d1", "Plan", 120, "%3", "work", "claude");
  UsageHighInfo u{.Agent = "claude", .Level = 90, .UsedPercent = 91, .AgentName = "Claude"};
  s.sender->UsageHigh(u);
  // NaN is not finite, so UsageHigh() returns before queueing; five events are expected from six
  // reports.
  u.UsedPercent = std::nan("");
  s.sender->UsageHigh(u);  // left out
  s.start();
  ASSERT_TRUE(eventually([&] { return s.events().size() == 5; }, 10s)) << s.events().size();
  auto raw = s.cp.requests("POST", "/api/events")[0];
  EXPECT_EQ(raw.body.find('<'), std::string::npos) << "written as \\u003c";
  json body = raw.json();
  EXPECT_EQ(body["machine"], "box");
  EXPECT_EQ(body["id"], "0123abcd");
  auto ev = s.events();
  std::vector<std::string> types;
  for (auto& e : ev) types.push_back(e["type"]);
  EXPECT_EQ(types, (std::vector<std::string>{"prompt-opened", "prompt-cleared", "turn-delegated",
                                             "doc-ready", "usage-high"}));
  EXPECT_EQ(ev[0]["promptId"], "p1");
  EXPECT_EQ(ev[0]["gate"], true);
  EXPECT_EQ(ev[0]["attached"], json::array({"phone1"}));
  // 12 random bytes written as hex make 24 characters.
  EXPECT_EQ(ev[0]["eventId"].get<std::string>().size(), 24u);
  // A cleared prompt has no sealed field at all, unlike an event that has no device to seal for.
  EXPECT_FALSE(ev[1].contains("sealed"));
  EXPECT_EQ(ev[2]["turnMs"], 5000);
  EXPECT_EQ(ev[2]["running"], 2);
  // The session is "work", which has a device attached, yet a ready document is never given the
  // list.
  EXPECT_EQ(ev[3]["attached"], json::array());
  // A usage report belongs to no pane, so its session is written empty.
  EXPECT_EQ(ev[4]["session"], "");
  EXPECT_EQ(ev[4]["level"], 90);
  // Every sealed body opens for both devices, and only for them.
  for (size_t i : {0u, 2u, 3u, 4u}) {
    ASSERT_EQ(ev[i]["sealed"].size(), 2u) << ev[i];
    auto mine = phone.open(ev[i]["sealed"]["phone1"]);
    auto theirs = tablet.open(ev[i]["sealed"]["tablet1"]);
    ASSERT_TRUE(mine && theirs) << ev[i];
    EXPECT_EQ(*mine, *theirs);
    // Each device gets its own sealed copy of the same text; the tablet's copy must not open on
    // the phone.
    EXPECT_FALSE(phone.open(ev[i]["sealed"]["tablet1"]));
    json plain = json::parse(*mine);
    EXPECT_EQ(plain["v"], 1);
    EXPECT_EQ(plain["type"], ev[i]["type"]);
    EXPECT_EQ(plain["machine"], "box");
  }
  json opened = json::parse(*phone.open(ev[0]["sealed"]["phone1"]));
  EXPECT_EQ(opened["title"], "Run it?");
  EXPECT_EQ(opened["body"], "Run the <tests> & deploy?");
  // Neither "keys" nor the empty description comes through.
  EXPECT_EQ(opened["prompt"]["options"], json::array({{{"label", "Yes"}}}));
  json doc = json::parse(*phone.open(ev[3]["sealed"]["phone1"]));
  EXPECT_EQ(doc["title"], "\U0001F4C4 Plan");
  EXPECT_EQ(doc["body"], "from work \u00b7 claude");
}

// The keys of an object as they were written.
std::vector<std::string> keysOf(const ojson& j) {
  // Takes ojson because it keeps the order of the text. Plain json would sort the keys on parsing,
  // and the order checks could not fail.
  std::vector<std::string> out;
  for (const auto& [k, v] : j.items()) out.push_back(k);
  return out;
}

TEST(Sender, TheBodiesKeysAreWrittenInByteOrder) {
  Sending s;
  ojson prompt = {{"id", "p1"},         {"kind", "choice"},  {"title", "Run it?"},
                  {"question", "Run?"}, {"detail", ""},      {"options", ojson::array()},
                  {"allowText", false}, {"createdAt", 1700}, {"agent", "claude"}};
  s.sender->PromptOpened(pane("%3", "work", "waiting"), prompt);
  s.sender->PromptCleared(pane("%3", "work"), "p1", "answered");
  s.sender->TurnDelegated(pane("%3", "work"), 2, 5000);
  s.sender->DocReady("d1", "Plan", 120, "%3", "work", "claude");
  s.start();
  ASSERT_TRUE(eventually([&] { return s.events().size() == 4; }, 10s)) << s.events().size();
  ojson body = ojson::parse(s.cp.requests("POST", "/api/events")[0].body);
  EXPECT_EQ(keysOf(body), (std::vector<std::string>{"events", "id", "machine"}));
  using Keys = std::vector<std::string>;
  // One list per queued report, in the same order. The second has no "sealed", and fields of other
  // kinds must be absent, not null.
  const Keys want[] = {
      {"agent", "at", "attached", "eventId", "gate", "kind", "paneId", "promptId", "sealed",
       "session", "type"},
      {"at", "attached", "eventId", "paneId", "promptId", "reason", "session", "type"},
      {"agent", "at", "attached", "eventId", "paneId", "running", "sealed", "session", "turnMs",
       "type"},
      {"agent", "at", "attached", "docId", "eventId", "paneId", "sealed", "session", "size",
       "type"},
  };
  ASSERT_EQ(body["events"].size(), std::size(want));
  for (size_t i = 0; i < std::size(want); ++i)
    EXPECT_EQ(keysOf(body["events"][i]), want[i]) << body["events"][i].dump();

  // The sealed bodies: their top keys in byte order, the prompt's in its own.
  json common = {{"v", 1},
                 {"type", "prompt-opened"},
                 {"machine", "box"},
                 {"session", "work"},
                 {"paneId", "%3"}};
  // Called directly, since the order inside a sealed body can be seen without devices.
  ojson sealed = ojson::parse(promptSealed(common, prompt));
  EXPECT_EQ(keysOf(sealed),
            (Keys{"body", "machine", "paneId", "prompt", "session", "title", "type", "v"}));
  // The nested prompt keeps the order of its field declaration. With no questions in the record,
  // steps and multi are omitted.
  EXPECT_EQ(keysOf(sealed["prompt"]), (Keys{"id", "kind", "title", "question", "detail", "options",
                                            "allowText", "createdAt"}));
  ojson doc = ojson::parse(docSealed(common, {"d1", "Plan", 120}, "work", "claude"));
  EXPECT_EQ(keysOf(doc), (Keys{"body", "docId", "docTitle", "machine", "paneId", "session", "title",
                               "type", "v"}));
}

TEST(Sender, StateChangesCoalesceAndTheQueueIsBounded) {
  Sending s;
  // The queue takes durations 0 to 499 and drops the last 100, so the final event sent shows which
  // end gave way.
  for (int i = 0; i < 600; ++i) s.sender->TurnDone(pane("%1", "work"), i, "ok", {});
  std::vector<SessionSummary> sums(3);
  // Ranks 2, 3 and 4: the machine's state must come from the last entry, "working".
  sums[0].state = "idle";
  sums[1].state = "done";
  sums[2].state = "working";
  // Ten state changes use one slot, each replacing the one before, so pane %9 is left. They fit
  // although the queue is full.
  for (int i = 0; i < 10; ++i) s.sender->StateChanged(sums, pane("%" + std::to_string(i), "work"));
  s.start();
  // The first 500 in ten requests of 50; the state change, due at once,
  // rides after the first 50.
  ASSERT_TRUE(eventually([&] { return s.events().size() == 501; }, 20s)) << s.events().size();
  auto posts = s.cp.requests("POST", "/api/events");
  ASSERT_EQ(posts.size(), 10u);
  json first = posts[0].json();
  // 50 queued events and the state change that take() adds after them.
  ASSERT_EQ(first["events"].size(), 51u);
  json state = first["events"][50];
  EXPECT_EQ(state["type"], "state-changed");
  EXPECT_EQ(state["paneId"], "%9") << "the last one";
  EXPECT_EQ(state["machineState"], "working");
  EXPECT_EQ(state["sessions"].size(), 3u);
  // The newest reports are the ones dropped, not the oldest.
  EXPECT_EQ(s.events().back()["durationMs"], 499);
  auto firstState = posts[0].at;

  // Ten more within a second: one, no sooner than 2 s after the first was
  // sent (the fake control plane notes when each arrives: the first may
  // have come late on a busy machine, so the margin is wide).
  for (int i = 0; i < 10; ++i) {
    // These ten are spread over half a second and wake the loop each time, but the slot is not
    // taken before its interval is over.
    s.sender->StateChanged({}, pane("%" + std::to_string(i), "work"));
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(eventually([&] { return s.events().size() == 502; }, 10s));
  EXPECT_GE(s.cp.requests("POST", "/api/events").back().at - firstState, 1500ms);
  json next = s.events().back();
  EXPECT_EQ(next["paneId"], "%9");
  // With an empty list of sessions the state falls back to "unknown".
  EXPECT_EQ(next["machineState"], "unknown");
  // Longer than the interval of 2 s, so a second state change wrongly left in the slot would have
  // gone out by now.
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(s.events().size(), 502u);
}

TEST(SealedBodies, PromptsShrinkToTheirLimitAndTitlesToTheirs) {
  json common = {{"v", 1}, {"type", "prompt-opened"}, {"machine", "box"}};
  auto prompt = [](std::string detail, std::string question, std::string label,
                   std::string description) {
    return ojson{{"id", "p"},
                 {"kind", "choice"},
                 {"title", "T"},
                 {"question", question},
                 {"detail", detail},
                 {"options", ojson::array({{{"label", label}, {"description", description}},
                                           {{"label", label}, {"description", description}}})},
                 {"allowText", true},
                 {"createdAt", 1}};
  };
  // 5000 bytes: 4998 letters and one character of two bytes.
  std::string longDetail = std::string(4998, 'x') + "\u00e9";
  json cut = json::parse(promptSealed(common, prompt(longDetail, "q?", "yes", "d")));
  EXPECT_LE(promptSealed(common, prompt(longDetail, "q?", "yes", "d")).size(), 2150u);
  std::string detail = cut["prompt"]["detail"];
  EXPECT_TRUE(detail.ends_with("\u2026")) << detail;
  EXPECT_EQ(cut["body"].get<std::string>().size(), 400u) << "397 bytes and the ellipsis";
  // One round of cutting the detail brings the text under the limit, so the later steps are never
  // reached.
  EXPECT_EQ(cut["prompt"]["options"][0]["description"], "d") << "kept: the detail was enough";

  // Nothing else left to cut: the labels go to 40 bytes.
  std::string label(1500, 'L');
  // Two labels of 1500 bytes are over the limit by themselves. The detail is empty and the
  // question of 50 bytes is under its floor of 60, so the descriptions are cleared first and then
  // the labels are cut to 37 bytes and the ellipsis.
  std::string last = promptSealed(common, prompt("", std::string(50, 'q'), label, "desc"));
  json labels = json::parse(last);
  EXPECT_EQ(labels["prompt"]["options"][0]["label"], std::string(37, 'L') + "\u2026");
  EXPECT_FALSE(labels["prompt"]["options"][0].contains("description"));

  // A long question is cut to no less than 60 bytes.
  json q = json::parse(promptSealed(common, prompt("", std::string(3000, 'q'), "y", "")));
  EXPECT_GE(q["prompt"]["question"].get<std::string>().size(), 60u);
  EXPECT_TRUE(q["prompt"]["question"].get<std::string>().ends_with("\u2026"));

  EXPECT_EQ(cutBytes("a\u00e9", 2), "a") << "never inside a character";
  EXPECT_EQ(MostUrgent({}), "unknown");
}

TEST(SealedBodies, TurnTitlesKeep120Characters) {
  Sending s;
  qvtest::Device phone;
  // The entry has no platform or keyId; a missing field does not keep a key from being used.
  s.cp.always(
      "GET", "/api/devices/keys",
      Answer::json(200, json::array({{{"deviceId", "phone1"},
                                      {"publicKey", base::base64_encode(phone.point())}}})));
  std::string t120, t121;
  // 120 characters but 240 bytes, so a limit counted in bytes would cut this title and fail the
  // test.
  for (int i = 0; i < 120; ++i) t120 += "\u00e9";
  // One character too many: 119 stay and the ellipsis takes the place of the last two.
  t121 = t120 + "x";
  s.sender->TurnDone(pane("%1", "w", "done", t120), 1, "ok", {});
  s.sender->TurnDone(pane("%1", "w", "done", t121), 1, "ok", {});
  s.start();
  ASSERT_TRUE(eventually([&] { return s.events().size() == 2; }, 10s));
  auto ev = s.events();
  EXPECT_EQ(json::parse(*phone.open(ev[0]["sealed"]["phone1"]))["title"], t120);
  std::string cut;
  for (int i = 0; i < 119; ++i) cut += "\u00e9";
  EXPECT_EQ(json::parse(*phone.open(ev[1]["sealed"]["phone1"]))["title"], cut + "\u2026");
}

}  // namespace
}  // namespace qv::watch
