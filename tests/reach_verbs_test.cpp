// `qv relay` and `qv route` as the real program, with no share and with one,
// and the share's /api/relay and /api/route: what they print, their exit
// status, what they save, and the tunnel child they cycle.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/fs.h"
#include "base/http_request.h"
#include "base/run.h"
#include "base/testing/eventually.h"
#include "base/testing/testing.h"
#include "qv/route/route.h"
#include "tests/fakes/fake_relay.h"
#include "tests/share_fixture.h"

namespace {

using base::testing::eventually;
using base::testing::program;
using base::testing::TempDir;
using namespace std::chrono_literals;

// The share gets this value as QUORVEL_TOKEN, agent.json records it, and call() sends it as a
// header; the three have to agree, or the requests would not count as the owner's.
const std::string kToken = "reach-verbs-token";
// Piped, the verbs print their text without colours: the dim and reset
// marks of a terminal are empty here.
const std::string D, R;
// Compared whole with standard output, so spacing and the last newline count. The second and third
// literals join into one printed line.
const std::string kRelayUsage =
    "qv relay                          which way this machine is reached\n"
    "qv relay set <relay>              through a relay (the token comes from QV_RELAY_TOKEN, "
    "or is asked for)\n"
    "qv relay reset                    back to the default: a Cloudflare quick tunnel\n";

// The directory goes in front of the present PATH, so the fake is found before an installed
// cloudflared while sh, tmux and the rest are still found behind it.
std::string fakeCloudflaredPath() {
  return "PATH=" + base::dirname(program("fakes/cloudflared")) + ":" + std::getenv("PATH");
}

// A home for the verbs, and the program run in it.
struct Home {
  // Separate directories for QUORVEL_HOME, HOME and TMUX_TMPDIR, so that a run neither reads the
  // settings of whoever runs the tests nor meets their tmux server.
  TempDir dir, user, tmux;
  // qv with its standard input a pipe that is closed at once, or (`devNull`)
  // /dev/null, a character device that is no terminal.
  base::RunResult qv(std::vector<std::string> args, std::vector<std::string> env = {},
                     bool devNull = false) {
    std::vector<std::string> argv = {program("qv")};
    // sh takes the first word after the script as $0 and the rest as "$@", so the arguments
    // appended below reach qv unchanged. With exec, qv replaces the shell and the exit status is
    // its own.
    if (devNull) argv = {"sh", "-c", "exec \"$0\" \"$@\" </dev/null", program("qv")};
    argv.insert(argv.end(), args.begin(), args.end());
    env.insert(env.begin(),
               {"QUORVEL_HOME=" + dir.path(), "HOME=" + user.path(), "TMUX_TMPDIR=" + tmux.path()});
    // The variables are unset so that a token or tmux session in the tester's shell cannot change
    // a result: the case with no token at all depends on it. Cases that pass QV_RELAY_TOKEN have
    // it in both lists and rely on the set value winning.
    auto r = base::run({.argv = argv,
                        .timeout = 60s,
                        .input = std::string(),
                        .env_set = env,
                        .env_unset = {"TMUX", "TMUX_PANE", "QUORVEL_TOKEN", "QV_RELAY_TOKEN"}});
    EXPECT_TRUE(r) << r.error().text();
    // A gtest ASSERT returns void and cannot stand in a function with a result, so a run that
    // could not start is recorded as a failure above and an empty result is handed on.
    return r ? *r : base::RunResult{};
  }
  std::string file(const std::string& name) const {
    return base::read_file(dir / name).value_or("<none>");
  }
};

TEST(RelayVerbs, WithoutAShare) {
  qvtest::FakeRelay relay({});
  const std::string server = relay.server();
  // The record in the form the program reads, made with the token that the fake relay accepts;
  // "wrong" and an empty token are the ones it turns down.
  const std::string complete = nlohmann::json{{"server", server}, {"token", "relay-token"}}.dump();
  // In `err` and the two `After` fields a leading "@" asks for text contained somewhere, and
  // without it the match is exact. An empty `err` therefore demands silence on standard error,
  // while an empty `After` field skips the check. Fields left off the end of a case are empty.
  struct Case {
    const char* name;
    std::vector<std::string> args, env;
    std::optional<std::string> relayFile, routeFile;  // before
    int status;
    std::string out, err;
    std::string relayAfter, routeAfter;  // "" : not checked, "<none>": absent
  };
  // The trailing newline tells who wrote route.json last: the program ends the file with one, the
  // cases' own text has none. "reset keeps another route" expects the text without it, so the file
  // must be left untouched and not merely rewritten with the same mode.
  const Case cases[] = {
      {"status, nothing set",
       {"relay"},
       {},
       {},
       {},
       0,
       "  " + D + "via" + R + "      a Cloudflare quick tunnel (the default)\n",
       ""},
      {"status with a relay; --token alone shows it",
       {"relay", "--token", "x"},
       {},
       complete,
       {},
       0,
       "  " + D + "via" + R + "      your relay, " + server + "\n",
       ""},
      {"a broken record", {"relay", "status"}, {}, "{", {}, 1, "", "@  @/relay.json: "},
      {"set without an address", {"relay", "set"}, {}, {}, {}, 1, kRelayUsage, ""},
      {"another sub-verb", {"relay", "sideways"}, {}, {}, {}, 1, kRelayUsage, ""},
      {"set, the token from the environment",
       {"relay", "set", server},
       {"QV_RELAY_TOKEN=relay-token"},
       {},
       R"({"mode":"tailscale"})",
       0,
       "  saved; this machine is reached through " + server + " from its next start (qv restart)\n",
       "",
       "@\"token\": \"relay-token\"",
       "{\"mode\":\"relay\"}\n"},
      {"set, a token the relay does not know",
       {"relay", "set", server},
       {"QV_RELAY_TOKEN=wrong"},
       {},
       {},
       1,
       "",
       "  the relay at " + server + " does not know this token\n",
       "<none>",
       "<none>"},
      {"set with --token: warned, and saved",
       {"relay", "set", server, "--token", "relay-token"},
       {},
       {},
       {},
       0,
       "  saved; this machine is reached through " + server + " from its next start (qv restart)\n",
       "@--token leaves the token where every user of this machine can read it",
       "@\"server\"",
       "{\"mode\":\"relay\"}\n"},
      {"set with no token at all (not a terminal)",
       {"relay", "set", server},
       {},
       {},
       {},
       1,
       "",
       "  the relay at " + server + " does not know this token\n",
       "<none>",
       "<none>"},
      {"reset turns the relay route back to cloudflare",
       {"relay", "reset"},
       {},
       complete,
       R"({"mode":"relay"})",
       0,
       "  back to a Cloudflare quick tunnel from the next start\n",
       "",
       "<none>",
       "{\"mode\":\"cloudflare\"}\n"},
      {"reset keeps another route",
       {"relay", "reset"},
       {},
       complete,
       R"({"mode":"tailscale"})",
       0,
       "  back to a Cloudflare quick tunnel from the next start\n",
       "",
       "<none>",
       R"({"mode":"tailscale"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh home for each case, so nothing saved by one is seen by the next and the order of the
    // table does not matter.
    Home h;
    if (c.relayFile) {
      ASSERT_TRUE(base::write_file(h.dir / "relay.json", *c.relayFile, 0600));
    }
    if (c.routeFile) {
      ASSERT_TRUE(base::write_file(h.dir / "route.json", *c.routeFile, 0600));
    }
    auto r = h.qv(c.args, c.env);
    EXPECT_EQ(r.exit_code, c.status) << r.out << r.err;
    EXPECT_EQ(r.out, c.out);
    // `want` is taken by value because it is edited. The table is built before any case has its
    // home, so it writes "@/" where the home's path belongs and the path is filled in here.
    auto matches = [&](const std::string& got, std::string want) {
      if (!want.starts_with("@")) return got == want;
      // For "@  @/relay.json: " the search finds index 3, as the leading "@" is followed by a
      // space. That one character becomes the directory, giving "@  <dir>/relay.json: ", and the
      // first "@" is then cut off before the search in `got`.
      for (size_t at; (at = want.find("@/")) != std::string::npos;)
        want.replace(at, 1, h.dir.path());
      return got.find(want.substr(1)) != std::string::npos;
    };
    EXPECT_TRUE(matches(r.err, c.err)) << r.err;
    if (!c.relayAfter.empty()) {
      EXPECT_TRUE(matches(h.file("relay.json"), c.relayAfter));
    }
    if (!c.routeAfter.empty()) {
      EXPECT_TRUE(matches(h.file("route.json"), c.routeAfter));
    }
  }
  // /dev/null is a character device but no terminal: no prompt for the
  // token, which could only read nothing.
  Home h;
  // The same outcome as the table's case with no token, reached with the other kind of standard
  // input; a prompt would show up in the output compared here.
  auto r = h.qv({"relay", "set", server}, {}, true);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "  the relay at " + server + " does not know this token\n");
}

TEST(RouteVerbs, WithoutAShare) {
  // The usage text is taken from the program itself, so only its opening is fixed here. The cases
  // then check that "-h" and an unknown route print the very same text.
  const std::string usage = [] {
    Home h;
    return h.qv({"route", "help"}).out;
  }();
  // Stops the test if the help came back empty or different, since the cases below would otherwise
  // compare against a meaningless text.
  ASSERT_TRUE(usage.starts_with("qv route                       which way")) << usage;
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::optional<std::string> routeFile;
    int status;
    std::string out, err, routeAfter;
  };
  // Route names are matched with their case, so "Tailscale" is refused and quoted back as typed.
  // Nothing here puts a fake tailscale on PATH, so these cases need a machine that is itself off
  // the tailnet. The cloud text comes from the program's own constant and follows its wording.
  const Case cases[] = {
      {"help", {"route", "-h"}, {}, 0, usage, "", "<none>"},
      {"capitals",
       {"route", "Tailscale"},
       {},
       1,
       usage,
       "  no route \"Tailscale\": tailscale, cloudflare, relay or cloud\n\n",
       "<none>"},
      {"cloud",
       {"route", "cloud"},
       {},
       1,
       "",
       "  " + std::string(qv::route::kCloudNote) + "\n",
       "<none>"},
      {"relay without a record",
       {"route", "relay"},
       {},
       1,
       "",
       "  no relay set yet: qv relay set <host>\n",
       "<none>"},
      {"tailscale off the tailnet",
       {"route", "tailscale"},
       {},
       1,
       "",
       "  this machine is not on a tailnet\n",
       "<none>"},
      {"cloudflare",
       {"route", "cloudflare"},
       R"({"mode":"tailscale"})",
       0,
       "  saved; a Cloudflare quick tunnel from the next start (qv restart)\n",
       "",
       "{\"mode\":\"cloudflare\"}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Home h;
    if (c.routeFile) {
      ASSERT_TRUE(base::write_file(h.dir / "route.json", *c.routeFile, 0600));
    }
    auto r = h.qv(c.args);
    EXPECT_EQ(r.exit_code, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(h.file("route.json"), c.routeAfter);
  }

  // The status: the mode in force marked, the others ticked or dotted.
  Home h;
  // "cloud" is saved but is not what runs: the expected text below marks cloudflare with the
  // filled dot, and gives the cloud note twice, once under "via" and once in cloud's own row.
  ASSERT_TRUE(base::write_file(h.dir / "route.json", R"({"mode":"cloud"})", 0600));
  auto r = h.qv({"route"});
  EXPECT_EQ(r.exit_code, 0);
  const std::string want =
      "  " + D + "via" + R + "      a Cloudflare quick tunnel\n" + "  " + qv::route::kCloudNote +
      R + "\n\n" + "  " + D + "·" + R + " tailscale   " + D + "this machine is not on a tailnet" +
      R + "\n" + "  ●" + R + " cloudflare  " + D +
      "a new address each start; Cloudflare's free test service, no uptime promise" + R + "\n" +
      "  " + D + "·" + R + " relay       " + D + "no relay set yet" + R + "\n" + "  " + D + "·" +
      R + " cloud       " + D + qv::route::kCloudNote + R + "\n\n  " + D +
      "qv route <tailscale|cloudflare|relay> to change" + R + "\n";
  EXPECT_EQ(r.out, want);
}

// The token goes with each request, so the refusals tested below come from the endpoints' own
// checks and not from a missing key. A failed request is recorded and gives a default answer,
// which the caller's status check then fails too.
base::HttpAnswer call(int port, const std::string& method, const std::string& path,
                      const std::string& body = "") {
  auto r = base::http_request({.method = method,
                               .port = port,
                               .target = path,
                               .headers = {{"x-quorvel-token", kToken}},
                               .body = body,
                               .limit = 30s});
  EXPECT_TRUE(r) << r.error().text();
  return r.value_or(base::HttpAnswer{});
}

// With exceptions turned off, a body that is not JSON parses to a discarded value. Callers use
// value() on the result, which nlohmann allows on objects only and otherwise throws.
nlohmann::json json(const base::HttpAnswer& a) {
  return nlohmann::json::parse(a.body, nullptr, false);
}

// The name must match exactly, and callers ask in lower case. An absent header gives "", which is
// how the refusal table says that no Allow is expected.
std::string header(const base::HttpAnswer& a, const std::string& name) {
  for (auto& [k, v] : a.headers)
    if (k == name) return v;
  return "";
}

struct TunnelledShare {
  TempDir scratch;
  Home home;
  // Declared after `home` because members are built in that order and the share is started with
  // the home's path. Destruction runs backwards, so the share goes before the directory it writes
  // to.
  qv::testing::ShareProcess share;
  explicit TunnelledShare(bool tunnel)
      : share(tunnel ? std::vector<std::string>{"--port", "0", "--mux", "tmux", "--tunnel"}
                     : std::vector<std::string>{"--port", "0", "--mux", "tmux"},
              {fakeCloudflaredPath(), "FAKE_CLOUDFLARED=serve", "QUORVEL_TOKEN=" + kToken,
               "QUORVEL_HOME=" + home.dir.path()}) {
    // Written only now because the pid and port are known once the share has started. With this
    // record the verbs run in the same home speak to the share; without one, as in the
    // WithoutAShare tests, they only save for the next start.
    nlohmann::json rec = {{"pid", share.pid}, {"port", share.port}, {"token", kToken}};
    EXPECT_TRUE(base::write_file(home.dir / "agent.json", rec.dump(), 0600));
  }
  nlohmann::json tunnel() { return json(call(share.port, "GET", "/api/tunnel")); }
  // The tunnel's child once it is up and is not `old`.
  int cycledFrom(int old) {
    // Holds what the latest poll saw: the child's pid while the state is "up", 0 in any other
    // state. An `old` of 0 accepts whichever child is up first.
    int pid = 0;
    eventually([&] {
      auto t = tunnel();
      pid = t.value("state", "") == "up" ? t.value("pid", 0) : 0;
      return pid != 0 && pid != old;
    });
    return pid;
  }
};

TEST(ReachAPI, ChangesAreSavedAnsweredAndCycleTheChild) {
  qvtest::FakeRelay relay({});
  TunnelledShare s(true);
  ASSERT_GT(s.share.port, 0);
  int port = s.share.port;
  // Waits for the first child before changing anything; its pid is what the first change below is
  // measured against.
  int pid = s.cycledFrom(0);
  ASSERT_GT(pid, 0) << s.share.log();

  auto get = json(call(port, "GET", "/api/relay"));
  EXPECT_EQ(get["mode"], "cloudflare");
  EXPECT_FALSE(get.contains("server"));

  struct Refusal {
    const char* method;
    const char* path;
    std::string body;
    int status;
    std::string error, allow;
  };
  // Wrong methods get 405 with an Allow header. A token that is an array is a malformed body, but
  // a null "relay" counts as none sent and gets the same answer as leaving it out. "cloud" is a
  // known mode refused with 402, unlike "sideways", which is no mode at all.
  const Refusal refusals[] = {
      {"POST", "/api/relay", "", 405, "GET, PUT or DELETE", "GET, PUT, DELETE"},
      {"POST", "/api/route", "", 405, "GET or PUT", "GET, PUT"},
      {"PUT", "/api/relay", "[1]", 400, R"(want {"server": ..., "token": ...})", ""},
      {"PUT", "/api/relay", R"({"server":5,"token":"t"})", 400,
       R"(want {"server": ..., "token": ...})", ""},
      {"PUT", "/api/relay", R"({"server":")" + relay.server() + R"(","token":"no"})", 400,
       "the relay at " + relay.server() + " does not know this token", ""},
      {"PUT", "/api/route", "{}", 400,
       R"(want {"mode": "tailscale" | "cloudflare" | "relay" | "cloud"})", ""},
      {"PUT", "/api/route", R"({"mode":"relay","relay":{"token":[]}})", 400,
       R"(want {"mode": "tailscale" | "cloudflare" | "relay" | "cloud"})", ""},
      {"PUT", "/api/route", R"({"mode":null})", 400,
       R"(want {"mode": "tailscale" | "cloudflare" | "relay" | "cloud"})", ""},
      {"PUT", "/api/route", R"({"mode":"relay","relay":null})", 400,
       R"(no relay set yet -- send {"mode": "relay", "relay": {"server", "token"}})", ""},
      {"PUT", "/api/route", R"({"mode":"sideways"})", 400,
       "no route \"sideways\": tailscale, cloudflare, relay or cloud", ""},
      {"PUT", "/api/route", R"({"mode":"cloud"})", 402, qv::route::kCloudNote, ""},
      {"PUT", "/api/route", R"({"mode":"relay"})", 400,
       R"(no relay set yet -- send {"mode": "relay", "relay": {"server", "token"}})", ""},
      {"PUT", "/api/route", R"({"mode":"tailscale"})", 400, "this machine is not on a tailnet", ""},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path + " " + c.body);
    auto a = call(port, c.method, c.path, c.body);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(json(a).value("error", ""), c.error);
    EXPECT_EQ(header(a, "allow"), c.allow);
  }
  // Checked after the whole table: no refusal, not even the one for a well-formed record with a
  // wrong token, may leave a file behind.
  EXPECT_EQ(s.home.file("route.json"), "<none>");
  EXPECT_EQ(s.home.file("relay.json"), "<none>");

  // Each change answers "connecting" alone and cycles the child after it.
  struct Change {
    const char* method;
    const char* path;
    std::string body, mode, route;
  };
  // The order matters, as each change starts from the route the one before it left: relay,
  // cloudflare, relay, cloudflare. Each step thus really switches, and the third brings its relay
  // record along in the same request.
  const Change changes[] = {
      {"PUT", "/api/relay", R"({"server":")" + relay.server() + R"(","token":"relay-token"})",
       "relay", "{\"mode\":\"relay\"}\n"},
      {"DELETE", "/api/relay", "", "cloudflare", "{\"mode\":\"cloudflare\"}\n"},
      {"PUT", "/api/route",
       R"({"mode":"relay","relay":{"server":")" + relay.server() + R"(","token":"relay-token"}})",
       "relay", "{\"mode\":\"relay\"}\n"},
      {"PUT", "/api/route", R"({"mode":"cloudflare"})", "cloudflare",
       "{\"mode\":\"cloudflare\"}\n"},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path + " " + c.body);
    auto a = call(port, c.method, c.path, c.body);
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(header(a, "cache-control"), "no-store");
    auto j = json(a);
    EXPECT_EQ(j["mode"], c.mode);
    // Compared as a whole object, so the answer may not carry the address or pid of the child that
    // is about to be replaced.
    EXPECT_EQ(j["tunnel"], nlohmann::json({{"state", "connecting"}}));
    EXPECT_EQ(s.home.file("route.json"), c.route);
    // The clock starts once the answer has arrived. A new child seen up 100ms later would fail the
    // 400ms check, as the old one was replaced too soon after the reply.
    auto asked = std::chrono::steady_clock::now();
    int next = s.cycledFrom(pid);
    ASSERT_GT(next, 0) << s.share.log();
    EXPECT_GE(std::chrono::steady_clock::now() - asked, 400ms) << "cycled before its time";
    // The next change has to produce a child different from this one, not merely from the first.
    pid = next;
    if (c.mode == "relay") {
      // Only the relay's address is known beforehand, so the url is compared for that mode alone.
      EXPECT_EQ(s.tunnel().value("url", ""), relay.publicURL()) << s.share.log();
    }
  }
  auto route = json(call(port, "GET", "/api/route"));
  // An ASSERT, because the lines below index into the array; the order of the options is part of
  // what is checked.
  ASSERT_EQ(route["options"].size(), 4u);
  EXPECT_EQ(route["options"][0]["mode"], "tailscale");
  EXPECT_EQ(route["options"][3]["plan"], "paid");
  EXPECT_EQ(route["chosen"], "cloudflare");

  // The verbs go through the share.
  const std::string relayEnv = "QV_RELAY_TOKEN=relay-token";
  auto cloud = s.home.qv({"route", "cloud"});
  EXPECT_EQ(cloud.exit_code, 1);
  EXPECT_EQ(cloud.err, "  " + std::string(qv::route::kCloudNote) + "\n");
  // The token has to be passed again for each run, since Home::qv removes it from the inherited
  // environment. The wording is "now" here, against "from its next start" without a share.
  auto set = s.home.qv({"relay", "set", relay.server()}, {relayEnv});
  EXPECT_EQ(set.exit_code, 0) << set.err;
  EXPECT_EQ(set.out, "  this machine is reached through " + relay.server() +
                         " now; the share reconnects in a moment\n");
  // The share's status: the relay and the tunnel's address or state.
  auto status = s.home.qv({"relay"});
  // Only the beginning is compared: the set just before has the tunnel reconnecting, so what
  // follows "address" depends on the moment.
  EXPECT_TRUE(status.out.starts_with("  " + D + "via" + R + "      your relay, " + relay.server() +
                                     "\n  " + D + "address" + R + "  "))
      << status.out;
  auto back = s.home.qv({"route", "cloudflare"});
  EXPECT_EQ(back.out, "  a Cloudflare quick tunnel now; the share reconnects in a moment\n");
  // Cloudflare is already the route at this point, yet reset still reports the reconnection, and
  // the relay's record must be gone afterwards.
  auto reset = s.home.qv({"relay", "reset"});
  EXPECT_EQ(reset.out, "  back to a Cloudflare quick tunnel; the share reconnects in a moment\n");
  EXPECT_EQ(s.home.file("relay.json"), "<none>");
}

TEST(ReachAPI, AShareWithoutATunnelRefuses) {
  TunnelledShare s(false);
  ASSERT_GT(s.share.port, 0);
  // std::pair deduces both literals as const char*, which gives the three entries one type despite
  // their different lengths. The body is a valid change of route, so the 409 is owed to the
  // missing tunnel alone, and even a GET gets it.
  for (auto [method, path] : {std::pair{"GET", "/api/relay"}, std::pair{"PUT", "/api/route"},
                              std::pair{"DELETE", "/api/relay"}}) {
    auto a = call(s.share.port, method, path, R"({"mode":"cloudflare"})");
    EXPECT_EQ(a.status, 409) << method << " " << path;
    EXPECT_EQ(json(a).value("error", ""), "this share runs without a tunnel");
  }
  // The expected error is the share's refusal and not a complaint about the relay's address, and
  // the verb must not fall back to saving the record itself.
  auto set = s.home.qv({"relay", "set", "http://127.0.0.1:1"}, {"QV_RELAY_TOKEN=t"});
  EXPECT_EQ(set.exit_code, 1);
  EXPECT_EQ(set.err, "  this share runs without a tunnel\n");
  EXPECT_EQ(s.home.file("relay.json"), "<none>");
}

}  // namespace
