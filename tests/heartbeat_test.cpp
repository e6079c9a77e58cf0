// The share keeps the account informed: a real `qv __agent --tunnel` with the
// fake cloudflared, signed in to the fake identity provider, beats to the
// fake control plane, says goodbye when it ends and signs out when the
// control plane takes the machine off the account.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/encoding.h"
#include "base/fs.h"
#include "base/http_request.h"
#include "base/run.h"
#include "base/spawn.h"
#include "base/testing/eventually.h"
#include "base/testing/testing.h"
#include "tests/agents_api.h"
#include "tests/fakes/control_plane.h"
#include "tests/fakes/device.h"
#include "tests/fakes/identity_provider.h"
#include "tests/share_fixture.h"
#include "tests/ws_terminal.h"

namespace {

using namespace std::chrono_literals;
using base::testing::eventually;
using base::testing::program;
using nlohmann::json;
using qv::testing::ShareProcess;
using qvtest::Answer;
using qvtest::Recorded;

// The same value reaches the share through QUORVEL_TOKEN and comes back in the x-quorvel-token
// header and in the agent.json records the tests write, so all of these have to agree.
const std::string kToken = "heartbeat-test-token";

// A request that gets no answer yields a default HttpAnswer instead of an empty optional, so
// callers read the status or body directly and their checks fail on its contents.
base::HttpAnswer call(int port, const std::string& method, const std::string& target,
                      const std::string& body = "") {
  auto r = base::http_request({.method = method,
                               .port = port,
                               .target = target,
                               .headers = {{"x-quorvel-token", kToken}},
                               .body = body,
                               .limit = 20s});
  return r.value_or(base::HttpAnswer{});
}

// A signed-in home, the fakes its settings name, and a share with a tunnel on it.
struct Account {
  // Declaration order matters here: cp is built with the address of idp, and home is read from
  // dir, so idp and dir have to be constructed first. Destruction runs the other way round, so cp
  // goes before the idp it points to.
  base::testing::TempDir dir, scratch;
  qvtest::FakeIdentityProvider idp;
  qvtest::FakeControlPlane cp{&idp};
  std::string home = dir.path();

  // Signs the home in before a share starts, by writing the auth.json that a login would leave.
  // The issued lifetime of 3600 s and expiresAt, now plus 3600000 ms, are the same hour in two
  // units.
  Account() {
    auto t = idp.issue("user-1", "ada@example.com", 3600);
    std::string text = "{\n  \"accessToken\": \"" + t.access + "\",\n  \"refreshToken\": \"" +
                       t.refresh +
                       "\",\n  \"expiresAt\": " + std::to_string(base::now_ms() + 3600000) +
                       ",\n  \"subject\": \"user-1\",\n  \"email\": \"ada@example.com\"\n}";
    // A constructor cannot use gtest's ASSERT macros, which return from the function, so a failed
    // write is recorded here and the test goes on.
    EXPECT_TRUE(base::write_file(base::join(home, "auth.json"), text, 0600));
  }

  // The settings shared by the agent and the qv commands run against it. The argument picks how
  // the fake cloudflared behaves: "serve" brings up an address, "silent" gives none, and "late"
  // holds it back until the test sends SIGUSR1.
  std::vector<std::string> env(const std::string& cloudflared = "serve") const {
    // The directory of the fake goes first in PATH, so a lookup of cloudflared finds it before one
    // installed on the machine.
    std::string fakes = base::dirname(program("fakes/cloudflared"));
    return {"QUORVEL_HOME=" + home,
            "QUORVEL_ISSUER=" + idp.issuer(),
            "QUORVEL_CONTROL=" + cp.address(),
            "QUORVEL_MACHINE=test-box",
            "QUORVEL_TOKEN=" + kToken,
            "PATH=" + fakes + ":" + std::getenv("PATH"),
            "FAKE_CLOUDFLARED=" + cloudflared,
            "FAKE_CLOUDFLARED_PORTS=" + scratch / "starts"};
  }

  // Port 0 lets the system choose a free port; tests read the real one from ShareProcess and
  // assert that it is above 0 before they call it. The share talks to the fakes in this Account,
  // so the Account has to outlive it.
  std::unique_ptr<ShareProcess> share(const std::string& cloudflared = "serve") const {
    return std::make_unique<ShareProcess>(
        std::vector<std::string>{"--port", "0", "--mux", "tmux", "--tunnel"}, env(cloudflared));
  }

  // A snapshot of the beats received so far. Tests note its size before an action and use that
  // number as the index of the first beat that follows.
  std::vector<Recorded> beats() { return cp.http().requests("PUT", "/api/machines"); }
  // Read from the home at each call, since the test does not write this file itself. Trailing
  // newlines are dropped so that the id compares equal to the one in beats and paths; a missing
  // file gives an empty string.
  std::string machineID() const {
    std::string id = base::read_file(base::join(home, "machine-id")).value_or("");
    while (!id.empty() && id.back() == '\n') id.pop_back();
    return id;
  }
};

// Parsing is done without exceptions, so a body that is not JSON gives a discarded value instead
// of ending the test by a throw.
json tunnel(int port) {
  return json::parse(call(port, "GET", "/api/tunnel").body, nullptr, false);
}

// Returns a pointer into the beat, so the beat has to be a named value that outlives it. The beat
// must hold "sessions", because operator[] on a const json does not add a missing key. Null means
// the session is not listed or has no windowList.
const json* windowList(const json& beat, const std::string& session) {
  for (const auto& s : beat["sessions"])
    if (s["name"] == session && s.contains("windowList")) return &s["windowList"];
  return nullptr;
}

// The steps build on each other: the address found first is what later beats are compared with,
// and each action is preceded by a fresh count of beats. The goodbye comes last because it ends
// the share.
TEST(Heartbeat, TellsTheAccountOfTheShareUntilItsGoodbye) {
  Account a;
  auto share = a.share();
  ASSERT_GT(share->port, 0) << share->log();

  // The first beat comes once the address is known, and carries it.
  json up;
  ASSERT_TRUE(eventually([&] {
    up = tunnel(share->port);
    return up.value("state", "") == "up";
  })) << share->log();
  std::string url = up["url"];
  ASSERT_TRUE(eventually([&] { return !a.beats().empty(); }, 20s)) << share->log();
  json first = a.beats().front().json();
  EXPECT_EQ(first["machine"], "test-box");
  EXPECT_EQ(first["id"], a.machineID());
  EXPECT_EQ(first["url"], url);
  EXPECT_EQ(first["tunnel"], "ok");
  EXPECT_TRUE(first["os"].is_object()) << first;
  EXPECT_EQ(first["muxName"], "tmux");
  const json* windows = windowList(first, "default");
  ASSERT_NE(windows, nullptr) << first;
  ASSERT_EQ(windows->size(), 1u) << first;
  // Checks the whole history, not just the first beat, so a beat sent with an empty or different
  // address at any point up to here would show.
  for (const auto& b : a.beats()) EXPECT_EQ(b.json()["url"], url) << "no beat without the address";
  EXPECT_TRUE(eventually([&] {
    return share->log().find("  sessions listed at " + a.cp.address() + " as test-box\n") !=
           std::string::npos;
  })) << share->log();

  // The version reply carries the slug the control plane gave.
  ASSERT_TRUE(eventually([&] {
    return json::parse(call(share->port, "GET", "/api/version").body, nullptr, false)
               .value("slug", "") == "test-box";
  })) << call(share->port, "GET", "/api/version").body;

  // A window opened through the share's API gives one more beat about 1 s later.
  size_t before = a.beats().size();
  // Taken before the request is sent, so the measured delay includes the time of the call itself.
  auto opened = std::chrono::steady_clock::now();
  auto made = call(share->port, "POST", "/api/windows", R"({"session":"default"})");
  ASSERT_EQ(made.status, 200) << made.body;
  ASSERT_TRUE(eventually([&] { return a.beats().size() > before; }, 10s));
  auto beats = a.beats();
  // With `before` beats already there, index `before` is the first new one: after 1 beat, beats[1]
  // is the second.
  auto after = beats[before].at - opened;
  // The lower bound shows that the change is held for a moment instead of being sent at once; 800
  // ms leaves 200 ms of slack under the nominal second.
  EXPECT_GE(after, 800ms);
  EXPECT_LE(after, 5s);
  json next = beats[before].json();
  const json* two = windowList(next, "default");
  ASSERT_NE(two, nullptr);
  EXPECT_EQ(two->size(), 2u) << next;

  // Killing the tunnel child gives one "down" beat; the keeper's new child
  // brings the beats back up with its address.
  int child = up["pid"];
  // Counted before the kill, so the "down" beat cannot land below the index where down() begins.
  before = a.beats().size();
  ::kill(child, SIGKILL);
  // Counts the "down" beats from index `before` on; each comparison adds 0 or 1. It fetches the
  // beats anew at each call, so it can be polled and then asked again later.
  auto down = [&] {
    int n = 0;
    auto all = a.beats();
    for (size_t i = before; i < all.size(); ++i) n += all[i].json()["tunnel"] == "down";
    return n;
  };
  ASSERT_TRUE(eventually([&] { return down() == 1; }, 20s)) << share->log();
  json again;
  // Beats from before the kill also say "ok", but with the old address. Asking for a different one
  // makes sure that this beat comes from the new child.
  ASSERT_TRUE(eventually([&] {
    auto all = a.beats();
    again = all.back().json();
    return again["tunnel"] == "ok" && again["url"] != url;
  })) << share->log();
  // Asked again after the recovery, because the earlier wait stopped at the first "down" beat and
  // could not see a second one following it.
  EXPECT_EQ(down(), 1);

  // `qv exit` leaves its reason for the share's goodbye.
  nlohmann::json record = {
      {"pid", share->pid}, {"port", share->port}, {"token", kToken}, {"session", "default"}};
  // The test started the agent directly, so it writes the record by which `qv exit` finds the
  // share's pid, port and token.
  ASSERT_TRUE(base::write_file(base::join(a.home, "agent.json"), record.dump(), 0600));
  // TMUX and TMUX_PANE are removed so that a test run from inside a tmux pane does not pass that
  // pane on to qv.
  auto stop = base::run({.argv = {program("qv-dev"), "exit"},
                         .timeout = 60s,
                         .env_set = a.env(),
                         .env_unset = {"TMUX", "TMUX_PANE"}});
  ASSERT_TRUE(stop);
  EXPECT_EQ(stop->exit_code, 0) << stop->err;
  // Read without waiting: by the time `qv exit` has returned, the goodbye must already have
  // arrived.
  auto goodbyes = a.cp.http().requests("POST", "/api/machines/*");
  ASSERT_EQ(goodbyes.size(), 1u);
  EXPECT_EQ(goodbyes[0].path, "/api/machines/" + a.machineID() + "/goodbye");
  // The detail tells who ended the share: "qv stop" here, and "stopped" in the test below, where
  // the process is stopped without the command.
  EXPECT_EQ(goodbyes[0].json(), json({{"reason", "stop"}, {"detail", "qv stop"}}));
  EXPECT_FALSE(base::exists(base::join(a.home, "goodbye.json")));
  // The goodbye was accepted, so no leave follows it. The 405 case in a later test is where the
  // DELETE is expected.
  EXPECT_TRUE(a.cp.http().requests("DELETE", "/api/machines").empty());
}

// The machine's load, health and plan figures go to the account only while
// telemetry is on; with it off the beats carry the share and its sessions alone.
TEST(Heartbeat, TelemetryOffKeepsTheMachinesFiguresHere) {
  // The run with telemetry on is the control: the same steps do produce metrics there, so their
  // absence in the other run is due to the setting.
  for (bool on : {true, false}) {
    SCOPED_TRACE(on ? "telemetry on" : "telemetry off");
    Account a;
    auto env = a.env();
    env.push_back(on ? "QUORVEL_TELEMETRY=on" : "QUORVEL_TELEMETRY=off");
    // Declared after the Account, so it is destroyed first, while the fakes it talks to still
    // exist.
    ShareProcess share{{"--port", "0", "--mux", "tmux", "--tunnel"}, env};
    ASSERT_GT(share.port, 0) << share.log();
    ASSERT_TRUE(eventually([&] { return !a.beats().empty(); }, 20s)) << share.log();
    // Once the share has a sample of the machine, a change makes one more beat.
    ASSERT_TRUE(eventually(
        [&] {
          // Without this wait a beat could lack metrics merely because nothing had been sampled
          // yet, and the "on" run would fail by timing.
          json m = json::parse(call(share.port, "GET", "/api/metrics").body, nullptr, false);
          return m.is_object() && m.contains("samples") && !m["samples"].empty();
        },
        20s));
    size_t before = a.beats().size();
    ASSERT_EQ(call(share.port, "POST", "/api/windows", R"({"session":"default"})").status, 200);
    ASSERT_TRUE(eventually([&] { return a.beats().size() > before; }, 10s));
    json last = a.beats().back().json();
    EXPECT_EQ(last.contains("metrics"), on) << last;
    if (!on) {
      // Goes through all beats, including those sent before the first sample, since one that
      // leaked a figure early would not show in the last.
      for (const auto& b : a.beats()) {
        json beat = b.json();
        for (const char* figure : {"metrics", "health", "usage"})
          EXPECT_FALSE(beat.contains(figure)) << figure << " " << beat;
      }
    }
  }
}

TEST(Heartbeat, NoBeatBeforeTheAddressAndALeaveForAnUnknownGoodbye) {
  Account a;
  // Set before the share starts. The refusal stands for a control plane that has no goodbye route,
  // which is what makes the share fall back to a leave.
  a.cp.http().always("POST", "/api/machines/*", Answer::json(405, {{"error", "no"}}));
  auto share = a.share("silent");
  ASSERT_GT(share->port, 0) << share->log();
  // A change would beat within a second if an address were known.
  ASSERT_EQ(call(share->port, "POST", "/api/windows", R"({"session":"default"})").status, 200);
  // That nothing happens cannot be polled for, so the test waits well past the one second or so in
  // which the change above would have been sent.
  std::this_thread::sleep_for(3s);
  EXPECT_TRUE(a.beats().empty());
  EXPECT_EQ(tunnel(share->port).value("state", ""), "connecting");
  // Nothing heard, nothing to say goodbye to.
  EXPECT_EQ(share->stop(), 0);
  EXPECT_TRUE(a.cp.http().requests("POST", "/api/machines/*").empty());

  // Once it has beaten, a goodbye the control plane does not know becomes a leave.
  auto beating = a.share();
  ASSERT_TRUE(eventually([&] { return !a.beats().empty(); }, 20s)) << beating->log();
  EXPECT_EQ(beating->stop(), 0);
  auto goodbye = a.cp.http().requests("POST", "/api/machines/*");
  ASSERT_EQ(goodbye.size(), 1u);
  EXPECT_EQ(goodbye[0].json(), json({{"reason", "stop"}, {"detail", "stopped"}}));
  auto leave = a.cp.http().requests("DELETE", "/api/machines");
  ASSERT_EQ(leave.size(), 1u);
  // The leave names the machine in its body, by name and id, whereas the goodbye carries the id in
  // its path.
  EXPECT_EQ(leave[0].json(), json({{"machine", "test-box"}, {"id", a.machineID()}}));
}

// The order is the point: the terminal must be open and working before the first beat is refused,
// so that its close code and reason can be seen. The "late" tunnel gives the test that control.
TEST(Heartbeat, ARevokedMachineSignsOutAndEndsTheShare) {
  Account a;
  a.cp.http().always("PUT", "/api/machines", Answer::json(403, {{"error", "revoked"}}));
  auto share = a.share("late");
  ASSERT_GT(share->port, 0) << share->log();
  qv::testing::Terminal t(share->port, "session=default&client=abc123",
                          {{"x-quorvel-token", kToken}});
  ASSERT_TRUE(t.open()) << t.error();
  // The terminal's first message has to carry this token along with its size; keystrokes follow
  // after it.
  auto secret = json::parse(call(share->port, "GET", "/token").body, nullptr, false);
  t.send_text(json{{"AuthToken", secret.value("token", "")}, {"columns", 80}, {"rows", 24}}.dump());
  // The typed text contains "still-$((1+1))" and only the shell's result contains "still-2", so a
  // match proves that the command ran and was not just echoed.
  t.send('0', "echo still-$((1+1))\r");
  ASSERT_TRUE(t.read_until("still-2")) << t.output();

  // The tunnel's address arrives: the first beat is refused.
  int pid = share->pid;
  auto connecting = tunnel(share->port);
  ASSERT_EQ(connecting.value("state", ""), "connecting") << connecting;
  ::kill(connecting.value("pid", 0), SIGUSR1);

  int status = -1;
  ASSERT_TRUE(eventually([&] { return base::try_wait_child(pid, &status); }, 30s)) << share->log();
  // The wait above has already reaped the child, so its pid no longer belongs to this test and the
  // fixture must not act on it.
  share->pid = 0;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // Codes from 4000 to 4999 are left to applications by the WebSocket standard, so a page can tell
  // this sign-out from an ordinary close.
  EXPECT_EQ(t.closed_with(), 4003);
  EXPECT_EQ(t.close_reason(), "signed out");
  std::string out = share->log();
  EXPECT_NE(out.find("this machine was taken off the account — signing out and ending the share\n"),
            std::string::npos)
      << out;
  auto goodbyes = a.cp.http().requests("POST", "/api/machines/*");
  ASSERT_EQ(goodbyes.size(), 1u) << "only the sign-out's";
  EXPECT_EQ(goodbyes[0].json()["reason"], "signed-out");
  EXPECT_EQ(a.idp.http().requests("POST", a.idp.path("logout")).size(), 1u);
  EXPECT_FALSE(base::exists(base::join(a.home, "auth.json")));
  // The credentials are gone, but this marker stays behind for the next qv, whose notice is
  // checked below.
  EXPECT_TRUE(base::exists(base::join(a.home, "signed-out")));

  // The next qv says so, once.
  ShareProcess next({"--port", "0", "--mux", "tmux"}, a.env());
  ASSERT_GT(next.port, 0) << next.log();
  nlohmann::json record = {
      {"pid", next.pid}, {"port", next.port}, {"token", kToken}, {"session", "default"}};
  ASSERT_TRUE(base::write_file(base::join(a.home, "agent.json"), record.dump(), 0600));
  // Two identical runs: the first output must hold the notice and the second must not, which shows
  // that telling it uses it up.
  std::vector<std::string> said;
  for (int i = 0; i < 2; ++i) {
    auto r = base::run({.argv = {program("qv-dev")},
                        .timeout = 60s,
                        .env_set = a.env(),
                        .env_unset = {"TMUX", "TMUX_PANE"}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->exit_code, 0) << r->err;
    said.push_back(r->out);
  }
  EXPECT_NE(said[0].find("this machine was taken off the account"), std::string::npos) << said[0];
  EXPECT_NE(said[0].find("qv login to put it back on the account."), std::string::npos);
  EXPECT_EQ(said[1].find("taken off the account"), std::string::npos) << said[1];
}

// What the control plane received at /api/events, in order.
std::vector<json> events(Account& a) {
  std::vector<json> out;
  for (const auto& r : a.cp.http().requests("POST", "/api/events")) {
    json body = r.json();
    // One request may carry several events, so they are flattened; a caller sees them in order
    // without regard to how they were grouped.
    for (const auto& e : body["events"]) out.push_back(e);
  }
  return out;
}

TEST(Events, PromptsAndTurnsReachTheDevicesSealed) {
  Account a;
  qvtest::Device phone, tablet;
  // The two devices give their keys in different forms, a bare point in base64 and an SPKI
  // structure in base64url, and the share has to seal to both.
  a.cp.set_device_keys(json::array({{{"deviceId", "phone1"},
                                     {"platform", "ios"},
                                     {"publicKey", base::base64_encode(phone.point())},
                                     {"keyId", "k1"}},
                                    {{"deviceId", "tablet1"},
                                     {"platform", "android"},
                                     {"publicKey", base::base64url_encode(tablet.spki())},
                                     {"keyId", "k2"}}}));
  auto share = a.share();
  ASSERT_GT(share->port, 0) << share->log();
  ASSERT_TRUE(eventually([&] { return !a.beats().empty(); }, 20s)) << share->log();

  // A stand-in agent (a shell named "claude") asks a question on its screen.
  base::testing::TempDir bin;
  std::filesystem::copy_file("/bin/sh", bin / "claude");
  std::filesystem::permissions(bin / "claude", std::filesystem::perms::owner_all);
  std::string source = base::testing::source_dir();
  // tmux prints the new pane's id because of -P and -F, followed by a newline that is stripped
  // below. The "=" in the target asks for an exact session name.
  std::string id =
      share->tmux({"new-window", "-d", "-P", "-F", "#{pane_id}", "-t", "=default:", bin / "claude",
                   source + "/tests/fakes/prompt-agent",
                   source + "/qv/watch/testdata/claude_permission_box.draw", bin / "keys"});
  while (!id.empty() && id.back() == '\n') id.pop_back();
  ASSERT_TRUE(id.starts_with("%")) << id;
  // A pane not listed yet gives an empty object, so the polls below can look up a key and simply
  // try again.
  auto served = [&] {
    return qv::testing::servedPane(qv::testing::jsonOf(call(share->port, "GET", "/api/agents")), id,
                                   json::object());
  };
  ASSERT_TRUE(eventually([&] { return served().value("agent", "") == "claude"; })) << served();
  // Sent only after the pane is recognised as an agent; the prompt is then awaited separately.
  share->tmux({"send-keys", "-t", id, "Enter"});
  ASSERT_TRUE(eventually([&] { return served()["prompt"].is_object(); })) << served();
  json prompt = served()["prompt"];

  // Returns the first event of that type, or a null json when there is none, which is why the
  // callers wait for is_object().
  auto find = [&](const std::string& type) {
    for (const auto& e : events(a))
      if (e["type"] == type) return e;
    return json();
  };
  ASSERT_TRUE(eventually([&] { return find("prompt-opened").is_object(); }, 20s)) << share->log();
  json opened = find("prompt-opened");
  EXPECT_EQ(opened["promptId"], prompt["id"]);
  EXPECT_EQ(opened["paneId"], id);
  EXPECT_EQ(opened["session"], "default");
  EXPECT_EQ(opened["gate"], false);
  ASSERT_EQ(opened["sealed"].size(), 2u) << opened;
  // Each device opens its own sealed copy, and both must hold the prompt that the share's API
  // served. The check after the loop shows that the copies are not interchangeable.
  for (auto [device, name] : {std::pair{&phone, "phone1"}, std::pair{&tablet, "tablet1"}}) {
    auto body = device->open(opened["sealed"][name]);
    ASSERT_TRUE(body) << name;
    json plain = json::parse(*body);
    EXPECT_EQ(plain["machine"], "test-box");
    EXPECT_EQ(plain["prompt"]["id"], prompt["id"]);
    EXPECT_EQ(plain["prompt"]["question"], prompt["question"]);
    EXPECT_EQ(plain["title"], prompt["title"]);
  }
  EXPECT_FALSE(phone.open(opened["sealed"]["tablet1"]));

  // Another stand-in takes a prompt and ends its turn, as its hooks tell.
  std::string idle = share->tmux(
      {"new-window", "-d", "-P", "-F", "#{pane_id}", "-t", "=default:", bin / "claude"});
  while (!idle.empty() && idle.back() == '\n') idle.pop_back();
  // Posts what the agent's own hook would report for the idle pane and returns the status. A turn
  // needs the pair in order, UserPromptSubmit and then Stop.
  auto hook = [&](const std::string& event) {
    json e = {{"kind", "claude"},
              {"pane", idle},
              {"event", event},
              {"at", base::now_ms()},
              {"data", json::object()}};
    return call(share->port, "POST", "/api/hook", e.dump()).status;
  };
  ASSERT_EQ(hook("UserPromptSubmit"), 200);
  ASSERT_EQ(hook("Stop"), 200);
  ASSERT_TRUE(eventually([&] { return find("turn-done").is_object(); }, 30s))
      << call(share->port, "GET", "/api/agents").body << share->log();
  json done = find("turn-done");
  EXPECT_EQ(done["agent"], "claude");
  EXPECT_EQ(done["paneId"], idle);
  // A copy that does not open becomes a json null, on which the lookups below give null, so the
  // test fails by comparison instead of a throw.
  json plain = json::parse(tablet.open(done["sealed"]["tablet1"]).value_or("null"));
  EXPECT_EQ(plain["type"], "turn-done");
  EXPECT_EQ(plain["paneId"], idle);

  // Turns in a burst: their state changes go out at most one every 2 s.
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(hook("UserPromptSubmit"), 200);
    ASSERT_EQ(hook("Stop"), 200);
  }
  std::vector<std::chrono::steady_clock::time_point> states;
  // Polled repeatedly, so the list is emptied each time; otherwise the same events would be added
  // again and spoil the gaps. Two entries are the least that give a gap to measure.
  auto stateTimes = [&] {
    states.clear();
    for (const auto& r : a.cp.http().requests("POST", "/api/events")) {
      json body = r.json();
      for (const auto& e : body["events"])
        if (e["type"] == "state-changed") states.push_back(r.at);
    }
    return states.size() >= 2;
  };
  ASSERT_TRUE(eventually(stateTimes, 15s)) << [&] {
    std::string t;
    for (auto& e : events(a)) t += e["type"].get<std::string>() + " ";
    return t;
  }();
  // Times belong to requests, so two state changes in one request would have a gap of 0 and fail
  // as well. The limit is 100 ms under the nominal 2 s to allow for jitter in arrival.
  for (size_t i = 1; i < states.size(); ++i) EXPECT_GE(states[i] - states[i - 1], 1900ms);
}

}  // namespace

namespace {

// A document the share keeps is told to the devices once: a copy it already
// keeps is not news.
TEST(Events, AKeptDocumentReachesTheDevicesOnce) {
  Account a;
  qvtest::Device phone;
  a.cp.set_device_keys(json::array({{{"deviceId", "phone1"},
                                     {"platform", "ios"},
                                     {"publicKey", base::base64_encode(phone.point())},
                                     {"keyId", "k1"}}}));
  auto share = a.share();
  ASSERT_GT(share->port, 0) << share->log();
  ASSERT_TRUE(eventually([&] { return !a.beats().empty(); }, 20s)) << share->log();
  json doc = {{"content", "# Plan\nsteps"}, {"origin", "/tmp/plan.md"}, {"source", "cli"}};
  auto first = call(share->port, "POST", "/api/docs", doc.dump());
  ASSERT_EQ(first.status, 201) << first.body;
  std::string id = json::parse(first.body)["id"];
  // Same content, origin and source as before: 200 says the document was already kept, where the
  // first post got 201.
  ASSERT_EQ(call(share->port, "POST", "/api/docs", doc.dump()).status, 200);
  auto ready = [&] {
    std::vector<json> out;
    for (const auto& e : events(a))
      if (e["type"] == "doc-ready") out.push_back(e);
    return out;
  };
  ASSERT_TRUE(eventually([&] { return !ready().empty(); }, 20s)) << share->log();
  // Later events would have gone out by now; the copy made none.
  ASSERT_EQ(
      call(share->port, "POST", "/api/docs", json{{"content", "other"}, {"source", "cli"}}.dump())
          .status,
      201);
  // The second document marks the end of the wait. An event for the copy would have come before
  // it, taking its place at index 1 or raising the count to 3.
  ASSERT_TRUE(eventually([&] { return ready().size() == 2; }, 20s)) << share->log();
  auto titles = ready();
  ASSERT_EQ(titles.size(), 2u);
  auto plain = phone.open(titles[0]["sealed"]["phone1"]);
  ASSERT_TRUE(plain);
  json body = json::parse(*plain);
  EXPECT_EQ(body["docId"], id);
  // The title comes from the heading, "# Plan" without its mark; the other document has no heading
  // and is titled by its text.
  EXPECT_EQ(body["docTitle"], "Plan");
  // The next event is the other document's, not the copy's.
  json next = json::parse(phone.open(titles[1]["sealed"]["phone1"]).value_or("{}"));
  EXPECT_EQ(next["docTitle"], "other");
}

}  // namespace
