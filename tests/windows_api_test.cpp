// The sessions, windows and panes routes of a real share, on a private tmux
// server: each route's answer, its refusals, and what tmux itself then
// reports.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/fs.h"
#include "base/http_request.h"
#include "base/run.h"
#include "qv/pack/pack.h"
#include "share_fixture.h"
#include "ws_terminal.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using qv::testing::ShareProcess;

// The token has two ends: the fixtures pass it to the share as QUORVEL_TOKEN, and HTTP calls and
// terminal sockets send it back in x-quorvel-token. Both ends read this one constant, so a changed
// value stays in step.
constexpr const char* kToken = "windows-test-token";

// What a test reads from one reply. A request that got no reply leaves the defaults, and status 0
// equals none of the expected codes, so the check that follows fails as well.
struct Answer {
  int status = 0;
  std::string body;
  std::string cacheControl;
  // Parsing runs with exceptions off, so a body that is no JSON, such as the plain text "method
  // not allowed", gives a discarded value instead of throwing in the middle of a test.
  json value() const { return json::parse(body, nullptr, false); }
  // Gives "" both for an answer without an error key and for a body that is no JSON object, so
  // check the status as well: an empty error alone does not prove success.
  std::string error() const {
    auto v = value();
    return v.is_object() && v.contains("error") ? v["error"].get<std::string>() : "";
  }
};

class Api {
 public:
  explicit Api(int port) : port_(port) {}
  // A value-returning function cannot use ASSERT_, which returns void. A failed request is
  // therefore recorded with EXPECT_TRUE and the empty Answer goes back to the caller, which runs
  // on.
  Answer call(const std::string& method, const std::string& target,
              const std::string& body = "") const {
    auto r = base::http_request(
        {.method = method,
         .port = port_,
         .target = target,
         .headers = {{"x-quorvel-token", kToken}, {"content-type", "application/json"}},
         .body = body,
         .limit = 30s});
    EXPECT_TRUE(r) << r.error().text();
    if (!r) return {};
    Answer a{r->status, r->body, ""};
    // Of the reply's headers only cache-control is kept, and it stays "" when absent. The test of
    // content codings needs other headers and so sends its own requests.
    for (auto& [k, v] : r->headers)
      if (k == "cache-control") a.cacheControl = v;
    return a;
  }
  Answer get(const std::string& target) const { return call("GET", target); }
  // Takes a JSON value, so what it sends is always well-formed. Rows that need broken or oversized
  // text pass the raw body to call() instead.
  Answer post(const std::string& target, const json& body) const {
    return call("POST", target, body.dump());
  }

 private:
  int port_;
};

// The private tmux server of a share.
class Tmux {
 public:
  explicit Tmux(const std::string& dir) : dir_(dir) {}
  // TMUX_TMPDIR makes tmux look for its socket in the share's folder, so these commands reach the
  // share's server. TMUX has to go from the environment: when the tests are started inside tmux it
  // names the surrounding server, which would be used instead. A run that yields no result turns
  // into a default RunResult.
  base::RunResult run(std::vector<std::string> args) const {
    args.insert(args.begin(), "tmux");
    return base::run({.argv = args,
                      .timeout = 10s,
                      .env_set = {"TMUX_TMPDIR=" + dir_},
                      .env_unset = {"TMUX"}})
        .value_or(base::RunResult{});
  }
  std::string out(std::vector<std::string> args) const { return run(std::move(args)).out; }
  // The "=" asks tmux for the exact name. Without it tmux also accepts a prefix, so "main" could
  // be answered by a session like "main__phone".
  bool has(const std::string& session) const {
    return run({"has-session", "-t", "=" + session}).exit_code == 0;
  }
  // Splits the output at newlines and drops empty lines: "a\n\nb" gives "a" and "b". A last line
  // without a newline is kept, because a missing newline is read as one at the end of the text. No
  // output gives an empty vector.
  std::vector<std::string> lines(std::vector<std::string> args) const {
    std::vector<std::string> v;
    std::string o = out(std::move(args));
    size_t at = 0;
    while (at < o.size()) {
      size_t nl = o.find('\n', at);
      if (nl == std::string::npos) nl = o.size();
      if (nl > at) v.push_back(o.substr(at, nl - at));
      at = nl + 1;
    }
    return v;
  }
  std::vector<std::string> sessions() const {
    return lines({"list-sessions", "-F", "#{session_name}"});
  }
  // The colon ends the session part of the target, so the text before it is read as a session and
  // not as a window. The name comes last in the format since it may hold spaces, while the id and
  // index cannot.
  std::vector<std::string> windows(const std::string& s) const {
    return lines(
        {"list-windows", "-t", "=" + s + ":", "-F", "#{window_id} #{window_index} #{window_name}"});
  }
  // Prints the visible part of the pane. -J joins lines that tmux wrapped at the pane's edge;
  // without it a searched text could be broken by a newline and not be found.
  std::string screen(const std::string& pane) const {
    return out({"capture-pane", "-p", "-J", "-t", pane});
  }

 private:
  std::string dir_;
};

// Polls until the condition holds; false after the deadline.
template <class F>
bool eventually(F ok, std::chrono::seconds limit = 20s) {
  // The condition is tried before the clock is looked at, so it runs at least once. The limit is
  // not checked while the condition runs: a slow request inside it can carry the wait past the
  // deadline. The steady clock keeps changes of the system time out of it.
  auto until = std::chrono::steady_clock::now() + limit;
  while (!ok()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

// The search moves on by one character, so overlapping matches count: "aa" is found twice in
// "aaa". The needle must not be empty, as that matches at each position.
size_t occurrences(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// A share on tmux whose PATH also holds a stand-in "claude": it takes the
// terminal out of line mode as agents do and writes back every line typed to
// it, so a typed prompt shows twice on its screen (echoed, then written).
class WindowsApi : public ::testing::Test {
 public:
  static std::string fakeBin(const base::testing::TempDir& dir) {
    // On its first pass the script runs itself again under the name claude, so that tmux reports
    // that name as the pane's command instead of the shell's. STANDIN_NAMED marks the second pass;
    // without it the script would restart itself forever. The mode has to include the execute bit
    // for the shell to start it.
    base::write_file(dir / "claude",
                     "#!/bin/bash\n"
                     "if [ -z \"$STANDIN_NAMED\" ]; then export STANDIN_NAMED=1; exec -a claude "
                     "/bin/bash \"$0\"; fi\n"
                     "stty -icanon\n"
                     "while IFS= read -r line; do printf '%s\\n' \"$line\"; done\n",
                     0755)
        .value();
    return dir.path();
  }

 protected:
  // Pane shells are login shells, which set PATH again: the stand-in's
  // folder goes in through the profile of a home of their own.
  static std::string profileHome(const base::testing::TempDir& dir, const std::string& bin) {
    base::write_file(dir / ".profile", "PATH=" + bin + ":$PATH; export PATH\n", 0644).value();
    return dir.path();
  }
  // The order of these members matters. They are built from top to bottom: the folders first, then
  // path, which writes the script, then the share, which needs both, and last the two helpers that
  // read its port and folder. They are destroyed in reverse, so the share goes before the folders
  // it uses.
  base::testing::TempDir bin, userHome;
  std::string path = fakeBin(bin) + ":" + std::getenv("PATH");
  // Port 0 lets the system pick a free port, so tests can run side by side; the real number is
  // read from share.port afterwards. The session "main" named here is the one the tests find at
  // their start.
  ShareProcess share{{"--port", "0", "--mux", "tmux", "--session", "main"},
                     {"QUORVEL_TOKEN=" + std::string(kToken), "PATH=" + path,
                      "HOME=" + profileHome(userHome, bin.path())}};
  Api api{share.port};
  Tmux tmux{share.tmux_dir.path()};
};

// Each TEST_F builds the fixture anew, with a share and a tmux server of its own. That is why the
// tests can count from one session with one window and reuse names.
TEST_F(WindowsApi, SessionsAreListedMadeAndKilled) {
  auto list = api.get("/api/sessions");
  ASSERT_EQ(list.status, 200) << list.body;
  ASSERT_TRUE(list.value().is_array());
  ASSERT_EQ(list.value().size(), 1u);
  EXPECT_EQ(list.value()[0]["name"], "main");
  EXPECT_EQ(list.value()[0]["windows"], 1);

  auto made = api.post("/api/sessions", {{"name", "work"}});
  EXPECT_EQ(made.status, 200) << made.body;
  EXPECT_EQ(made.value(), (json{{"ok", true}, {"name", "work"}}));
  EXPECT_TRUE(tmux.has("work"));

  // "shell" without a prompt is a plain session too.
  auto shell = api.post("/api/sessions", {{"name", "plain"}, {"agent", "shell"}});
  EXPECT_EQ(shell.status, 200) << shell.body;
  EXPECT_TRUE(tmux.has("plain"));

  list = api.get("/api/sessions");
  std::vector<std::string> names;
  for (auto& s : list.value()) names.push_back(s["name"]);
  // The list is ordered by name and not by age: "work" was made before "plain" but comes after it.
  EXPECT_EQ(names, (std::vector<std::string>{"main", "plain", "work"}));

  auto killed = api.call("DELETE", "/api/sessions/work");
  EXPECT_EQ(killed.status, 200) << killed.body;
  EXPECT_EQ(killed.value(), (json{{"ok", true}}));
  EXPECT_FALSE(tmux.has("work"));
  EXPECT_TRUE(tmux.has("main"));

  // A session that is not there is no failure.
  EXPECT_EQ(api.call("DELETE", "/api/sessions/never").status, 200);
  // Other methods on the collection.
  auto put = api.call("PUT", "/api/sessions", "{}");
  EXPECT_EQ(put.status, 405);
  // This refusal is plain text and not a JSON object, so the body is compared directly; error()
  // would give "".
  EXPECT_EQ(put.body, "method not allowed");
}

TEST_F(WindowsApi, SessionWithAnAgentTypesItsCommandAndPrompt) {
  auto made = api.post("/api/sessions",
                       {{"name", "agents"}, {"agent", "claude"}, {"prompt", "  hello there\r\n"}});
  // Fatal on purpose: the fields read below would throw on an answer that lacks them.
  ASSERT_EQ(made.status, 200) << made.body;
  auto v = made.value();
  EXPECT_EQ(v["name"], "agents");
  EXPECT_EQ(v["agent"], "claude");
  std::string pane = v["pane"];
  EXPECT_EQ(tmux.out({"display-message", "-p", "-t", "=agents:", "#{pane_id}"}), pane + "\n");
  // The command line reaches the shell, the agent starts, and only then the
  // cleaned prompt is typed to it (the stand-in echoes it back).
  EXPECT_TRUE(eventually([&] { return occurrences(tmux.screen(pane), "hello there") >= 2; }, 60s))
      << tmux.screen(pane);
  EXPECT_EQ(tmux.out({"display-message", "-p", "-t", pane, "#{pane_current_command}"}), "claude\n");

  // The session exists now: another agent launch into it is refused.
  auto again = api.post("/api/sessions", {{"name", "agents"}, {"agent", "claude"}});
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.error(), "session exists");
}

// Rows are sent as raw text so that they can hold broken JSON. Each one checks the status and the
// message together, since several refusals share the status 400 and differ only in the text.
TEST_F(WindowsApi, SessionRefusals) {
  struct Case {
    std::string body;
    int status;
    std::string error;
  };
  // The name of 65 letters is one over the pattern's 64. The codex row differs from the vim row in
  // that codex is an agent the share knows, but it is not found. The fixture adds only claude, so
  // this row needs a machine whose own PATH has no codex.
  const std::vector<Case> cases = {
      {R"({"name":"a.b"})", 400, "name must match [A-Za-z0-9_-]{1,64}"},
      {R"({"name":")" + std::string(65, 'x') + R"("})", 400, "name must match [A-Za-z0-9_-]{1,64}"},
      {R"({"name":""})", 400, "name must match [A-Za-z0-9_-]{1,64}"},
      {R"({})", 400, "name must match [A-Za-z0-9_-]{1,64}"},
      {"not json", 400, "name must match [A-Za-z0-9_-]{1,64}"},
      {R"({"name":"x; kill-server"})", 400, "name must match [A-Za-z0-9_-]{1,64}"},
      {R"({"name":"p","prompt":"hi"})", 400, "a prompt needs an agent"},
      {R"({"name":"p","agent":"shell","prompt":"hi"})", 400, "a prompt needs an agent"},
      {R"({"name":"p","agent":"vim"})", 400, "unknown agent"},
      {R"({"name":"p","agent":"codex"})", 409, "not installed"},
      // Over the 64 KiB bound the body is refused while it is read.
      {R"({"name":"big","prompt":")" + std::string(70000, 'a') + R"("})", 413, "request too large"},
  };
  for (const auto& c : cases) {
    auto a = api.call("POST", "/api/sessions", c.body);
    // The failure message shows the first 80 characters of the body, enough to tell the rows apart
    // without printing the 70000 letters of the last one.
    EXPECT_EQ(a.status, c.status) << c.body.substr(0, 80);
    EXPECT_EQ(a.error(), c.error) << c.body.substr(0, 80);
  }
  auto bad = api.call("DELETE", "/api/sessions/a.b");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.error(), "bad name");
  // Whether it is read as a space or left as %20, the name holds a character outside the pattern.
  EXPECT_EQ(api.call("DELETE", "/api/sessions/a%20b").error(), "bad name");
  // No refused request left a session behind, and the server still runs, so the "kill-server" in
  // one of the names did not reach tmux as a command.
  EXPECT_EQ(tmux.sessions(), (std::vector<std::string>{"main"}));
}

TEST_F(WindowsApi, WindowsAreListedOpenedAndClosed) {
  auto list = api.get("/api/windows?session=main");
  ASSERT_EQ(list.status, 200) << list.body;
  ASSERT_EQ(list.value().size(), 1u);

  // client null and client missing behave alike.
  auto a = api.post("/api/windows", {{"session", "main"}, {"client", nullptr}});
  ASSERT_EQ(a.status, 200) << a.body;
  auto b = api.post("/api/windows", {{"session", "main"}});
  ASSERT_EQ(b.status, 200) << b.body;
  EXPECT_EQ(a.value()["ok"], true);
  EXPECT_FALSE(a.value().contains("agent"));
  // The session's first window and the two just opened.
  EXPECT_EQ(tmux.windows("main").size(), 3u);
  std::string pane = b.value()["pane"];
  int index = b.value()["window"];
  // The pane and the index in the answer must belong to the same window, so tmux is asked for the
  // index of that pane. Its output keeps the newline, hence the "\n" on the expected side.
  EXPECT_EQ(tmux.out({"display-message", "-p", "-t", pane, "#{window_index}"}),
            std::to_string(index) + "\n");

  list = api.get("/api/windows?session=main");
  EXPECT_EQ(list.value().size(), 3u);

  // Close one window by id; the session stays.
  std::string id = tmux.out({"display-message", "-p", "-t", pane, "#{window_id}"});
  // Takes off the newline tmux prints after the id, which would otherwise end up in the request
  // target.
  id.pop_back();
  auto closed = api.call("DELETE", "/api/windows?session=main&window=" + id);
  EXPECT_EQ(closed.status, 200) << closed.body;
  EXPECT_EQ(closed.value(), (json{{"ok", true}, {"sessionClosed", false}}));
  EXPECT_EQ(tmux.windows("main").size(), 2u);
  // Closing the same window twice is a 404, unlike deleting a session that is not there, which
  // answers 200.
  auto again = api.call("DELETE", "/api/windows?session=main&window=" + id);
  EXPECT_EQ(again.status, 404);
  EXPECT_EQ(again.error(), "no such window");

  // Closing the last window of a session ends it.
  ASSERT_EQ(api.post("/api/sessions", {{"name", "solo"}}).status, 200);
  // The share's DELETE wants the window's id, and the answer to a new session is not relied on for
  // it, so tmux is asked.
  auto solo = tmux.lines({"list-windows", "-t", "=solo:", "-F", "#{window_id}"});
  ASSERT_EQ(solo.size(), 1u);
  auto last = api.call("DELETE", "/api/windows?session=solo&window=" + solo[0]);
  EXPECT_EQ(last.value(), (json{{"ok", true}, {"sessionClosed", true}}));
  EXPECT_FALSE(tmux.has("solo"));
}

TEST_F(WindowsApi, NewWindowWithAnAgent) {
  auto made =
      api.post("/api/windows", {{"session", "main"}, {"agent", "claude"}, {"prompt", "build it"}});
  ASSERT_EQ(made.status, 200) << made.body;
  EXPECT_EQ(made.value()["agent"], "claude");
  std::string pane = made.value()["pane"];
  EXPECT_TRUE(eventually([&] { return occurrences(tmux.screen(pane), "build it") >= 2; }, 60s))
      << tmux.screen(pane);

  auto missing = api.post("/api/windows", {{"session", "gone"}});
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.error(), "no such session");
}

TEST_F(WindowsApi, WindowRefusals) {
  struct Case {
    std::string method, target, body;
    int status;
    std::string error;
  };
  // 70000 letters are more than 64 KiB (65536 bytes), so the body is too large whatever its other
  // fields hold.
  const std::string big(70000, 'a');
  // An empty client is refused, in the query and in the body, although a missing or null client is
  // accepted. The 17 letters are lower case like the accepted "phone", so it is their number that
  // is refused. The rows with ";kill-server" and "a:b" hold characters that have a meaning in tmux
  // commands and targets.
  const std::vector<Case> cases = {
      {"GET", "/api/windows?session=a.b", "", 400, "bad session"},
      {"GET", "/api/windows?session=main&client=", "", 400, "bad client id"},
      {"GET", "/api/windows?session=main&client=ABC", "", 400, "bad client id"},
      {"GET", "/api/windows?session=main&client=" + std::string(17, 'a'), "", 400, "bad client id"},
      {"POST", "/api/windows", "not json", 400, "bad request"},
      {"POST", "/api/windows", R"({"session":5})", 400, "bad request"},
      {"POST", "/api/windows", R"({"session":"main","prompt":")" + big + R"("})", 413,
       "request too large"},
      {"POST", "/api/windows", R"({"session":"-t x"})", 400, "bad session"},
      {"POST", "/api/windows", R"({"session":"main","client":""})", 400, "bad client id"},
      {"POST", "/api/windows", R"({"session":"main","client":"a-b"})", 400, "bad client id"},
      {"POST", "/api/windows", R"({"session":"main","prompt":"hi"})", 400,
       "a prompt needs an agent"},
      {"POST", "/api/windows", R"({"session":"main","agent":"emacs"})", 400, "unknown agent"},
      {"POST", "/api/windows", R"({"session":"main","agent":"gemini"})", 409, "not installed"},
      {"DELETE", "/api/windows?session=main&window=w3", "", 400, "bad session or window id"},
      {"DELETE", "/api/windows?session=main", "", 400, "bad session or window id"},
      {"DELETE", "/api/windows?session=main&window=@1;kill-server", "", 400,
       "bad session or window id"},
      {"DELETE", "/api/windows?session=a:b&window=@1", "", 400, "bad session or window id"},
      // "3" passes the pattern; tmux closes windows by id only.
      {"DELETE", "/api/windows?session=main&window=3", "", 404, "no such window"},
      {"DELETE", "/api/windows?session=main&window=@999", "", 404, "no such window"},
  };
  for (const auto& c : cases) {
    auto a = api.call(c.method, c.target, c.body);
    EXPECT_EQ(a.status, c.status) << c.method << " " << c.target << " " << c.body.substr(0, 60);
    EXPECT_EQ(a.error(), c.error) << c.method << " " << c.target << " " << c.body.substr(0, 60);
  }
  // The refusals changed nothing: there is still one session with its one window, and the server
  // was not killed by any of the rows.
  EXPECT_EQ(tmux.sessions(), (std::vector<std::string>{"main"}));
  EXPECT_EQ(tmux.windows("main").size(), 1u);
}

TEST_F(WindowsApi, ClosePreviewNamesTheRunningPrograms) {
  auto opened = api.post("/api/windows", {{"session", "main"}});
  ASSERT_EQ(opened.status, 200);
  std::string pane = opened.value()["pane"];
  // With exec the shell is replaced, so sleep is the pane's own process and not a child of it. 300
  // seconds is longer than the waits of this test add up to; if sleep ended, the pane and its
  // window would go too.
  tmux.run({"send-keys", "-t", pane, "exec sleep 300", "Enter"});
  // Keys are only queued by send-keys. Without this wait the preview could be taken while the
  // shell is still the running command.
  ASSERT_TRUE(eventually([&] {
    return tmux.out({"display-message", "-p", "-t", pane, "#{pane_current_command}"}) == "sleep\n";
  }));
  std::string id = tmux.out({"display-message", "-p", "-t", pane, "#{window_id}"});
  id.pop_back();

  auto preview = api.get("/api/close?session=main");
  ASSERT_EQ(preview.status, 200) << preview.body;
  EXPECT_EQ(preview.cacheControl, "no-store");
  auto v = preview.value();
  EXPECT_EQ(v["session"], "main");
  // No terminal socket has been opened yet; the count is tested again below, once there are some.
  EXPECT_EQ(v["clients"], 0);
  ASSERT_EQ(v["windows"].size(), 2u);
  // The first window has an idle shell and so nothing to name. v is not const, so reading a
  // missing "running" gives null, and both an absent and an empty list pass.
  EXPECT_TRUE(v["windows"][0]["running"].empty() || v["windows"][0]["running"].is_null())
      << v.dump();

  // With a window in the query the preview holds that window alone, so the sleeping pane has to be
  // at the first place.
  auto one = api.get("/api/close?session=main&window=" + id).value();
  ASSERT_EQ(one["windows"].size(), 1u);
  EXPECT_EQ(one["windows"][0]["id"], id);
  ASSERT_EQ(one["windows"][0]["running"].size(), 1u) << one.dump();
  EXPECT_EQ(one["windows"][0]["running"][0]["pane"], pane);
  EXPECT_EQ(one["windows"][0]["running"][0]["command"], "sleep");

  struct Case {
    std::string target;
    int status;
    std::string error;
  };
  for (const Case& c :
       std::vector<Case>{{"/api/close?session=main&window=@999", 404, "no such window"},
                         {"/api/close?session=main&window=w1", 400, "bad window id"},
                         {"/api/close?session=a.b", 400, "bad session"},
                         {"/api/close?session=nothere", 404, "no such session"}}) {
    auto a = api.get(c.target);
    EXPECT_EQ(a.status, c.status) << c.target;
    EXPECT_EQ(a.error(), c.error) << c.target;
  }
  // Refusals carry no-store as well, so a cached "no such session" cannot outlive the session's
  // return.
  EXPECT_EQ(api.get("/api/close?session=nothere").cacheControl, "no-store");

  // Terminal sockets count on their own session only.
  ASSERT_EQ(api.post("/api/sessions", {{"name", "other"}}).status, 200);
  // The two sockets have different sessions and different clients. They must stay in scope to the
  // end of the test, because the counts below are of open terminals.
  qv::testing::Terminal on_main(share.port, "session=main&client=a1",
                                {{"x-quorvel-token", kToken}});
  qv::testing::Terminal on_other(share.port, "session=other&client=b1",
                                 {{"x-quorvel-token", kToken}});
  ASSERT_TRUE(on_main.open()) << on_main.error();
  ASSERT_TRUE(on_other.open()) << on_other.error();
  // (each socket's client is counted once its relay has attached)
  EXPECT_TRUE(
      eventually([&] { return api.get("/api/close?session=main").value()["clients"] == 1; }));
  EXPECT_TRUE(
      eventually([&] { return api.get("/api/close?session=other").value()["clients"] == 1; }));
  // Asked once more after the other session's client has been counted: a count over all sessions
  // would give 2 here.
  EXPECT_EQ(api.get("/api/close?session=main").value()["clients"], 1);
}

TEST_F(WindowsApi, PanesAndTheirScrollback) {
  auto opened = api.post("/api/windows", {{"session", "main"}});
  ASSERT_EQ(opened.status, 200);
  int window = opened.value()["window"];
  std::string pane = opened.value()["pane"];

  auto all = api.get("/api/panes?session=main");
  ASSERT_EQ(all.status, 200) << all.body;
  EXPECT_EQ(all.cacheControl, "no-store");
  // Without a window the list covers the whole session: two windows with one pane each.
  EXPECT_EQ(all.value().size(), 2u);
  auto one = api.get("/api/panes?session=main&window=" + std::to_string(window)).value();
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0]["id"], pane);
  // A window index that is not there gives an empty list and no error, unlike /api/close, which
  // answers 404 for an unknown window.
  EXPECT_EQ(api.get("/api/panes?session=main&window=99").body, "[]\n");

  // Lines written in the pane come back in its history.
  tmux.run({"send-keys", "-t", pane, "for i in 1 2 3 4 5; do echo marker-$i; done", "Enter"});
  // The typed command line shows "marker-$i", so "marker-5" can only come from the loop's output.
  // Finding it means the command has run, not merely been typed.
  ASSERT_TRUE(eventually([&] { return tmux.screen(pane).find("marker-5") != std::string::npos; }));
  // A pane id starts with "%", which has to be escaped in a query: pane "%3" is sent as "%253".
  // The answer names it in its plain form again.
  auto history =
      api.get("/api/panes/history?session=main&pane=" + std::string("%25") + pane.substr(1));
  ASSERT_EQ(history.status, 200) << history.body;
  EXPECT_EQ(history.cacheControl, "no-store");
  auto h = history.value();
  EXPECT_EQ(h["pane"], pane);
  EXPECT_NE(h["text"].get<std::string>().find("marker-5"), std::string::npos);
  EXPECT_GT(h["width"].get<int>(), 0);

  struct Case {
    std::string target;
    int status;
    std::string error;
  };
  // After unescaping, "%251" is pane "%1" and "%250%3B" is "%0;". The second must be refused as a
  // whole: if the semicolon were passed on, tmux would take it as the end of a command. The rows
  // with a bad line count are answered 400 before it matters whether pane "%1" exists.
  const std::vector<Case> cases = {
      {"/api/panes?session=main&window=-1", 400, "bad window"},
      {"/api/panes?session=main&window=x", 400, "bad window"},
      {"/api/panes?session=a.b", 400, "bad session"},
      {"/api/panes/history?session=main&pane=%251&lines=0", 400, "bad lines"},
      {"/api/panes/history?session=main&pane=%251&lines=-5", 400, "bad lines"},
      {"/api/panes/history?session=main&pane=%251&lines=ten", 400, "bad lines"},
      {"/api/panes/history?session=a.b&pane=%251", 400, "bad session"},
      {"/api/panes/history?session=main&pane=%25999", 404, "no such pane"},
      {"/api/panes/history?session=main&pane=;kill-server", 404, "no such pane"},
      {"/api/panes/history?session=main&pane=%250%3Bkill-server", 404, "no such pane"},
      {"/api/panes/history?session=main&pane=%250%3B", 404, "no such pane"},
      {"/api/panes/history?session=main&pane=", 404, "no such pane"},
  };
  for (const auto& c : cases) {
    auto a = api.get(c.target);
    EXPECT_EQ(a.status, c.status) << c.target;
    EXPECT_EQ(a.error(), c.error) << c.target;
  }
  EXPECT_TRUE(tmux.has("main"));
  // A large line count is cut, not refused.
  EXPECT_EQ(
      api.get("/api/panes/history?session=main&pane=%25" + pane.substr(1) + "&lines=50000").status,
      200);
}

// The listings grow with the windows: past 1 KB each goes out in the coding
// the client takes (zstd first, then gzip), the same JSON once unpacked, and
// as it is to a client that takes none.
TEST_F(WindowsApi, LargeListingsGoOutInTheCodingTheClientTakes) {
  // Windows are added for the window and pane listings, sessions for the session listing, enough
  // to bring each body over 1 KB. -d keeps the current window current.
  for (int i = 0; i < 20; ++i)
    ASSERT_EQ(tmux.run({"new-window", "-d", "-t", "=main:", "-n", "listed-" + std::to_string(i)})
                  .exit_code,
              0);
  for (int i = 0; i < 12; ++i)
    ASSERT_EQ(tmux.run({"new-session", "-d", "-s", "more-" + std::to_string(i)}).exit_code, 0);
  // Sends its own requests since Api::call sets no accept-encoding and hands back no
  // content-encoding. An empty accept leaves the header out altogether, which is the case of a
  // client that takes no coding.
  auto get = [&](const std::string& target, const std::string& accept) {
    std::vector<std::pair<std::string, std::string>> headers = {{"x-quorvel-token", kToken}};
    if (!accept.empty()) headers.emplace_back("accept-encoding", accept);
    auto r = base::http_request(
        {.port = share.port, .target = target, .headers = headers, .limit = 30s});
    EXPECT_TRUE(r) << r.error().text();
    return r ? *r : base::HttpAnswer{};
  };
  // Gives "" for a header that is absent, so comparing with "" checks that it was not sent.
  auto header = [](const base::HttpAnswer& a, const std::string& name) {
    for (const auto& [k, v] : a.headers)
      if (k == name) return v;
    return std::string();
  };
  for (const std::string target :
       {"/api/panes?session=main", "/api/windows?session=main", "/api/sessions"}) {
    // Waits for the last item made, as the share may answer from an earlier state for a moment.
    // One condition serves all three targets: "listed-19" is the last window and "more-11" the
    // last session.
    ASSERT_TRUE(eventually([&] {
      return get(target, "").body.find("listed-19") != std::string::npos ||
             get(target, "").body.find("more-11") != std::string::npos;
    })) << target;
    auto plain = get(target, "");
    ASSERT_EQ(plain.status, 200) << target;
    // Guards the checks below: a body under 1 KB would be sent as it is, and they would then fail
    // for lack of data and not because of the coding.
    ASSERT_GE(plain.body.size(), 1024u) << target;
    EXPECT_EQ(header(plain, "content-encoding"), "") << target;
    struct Case {
      const char* accept;
      const char* coding;
    };
    // The first client names gzip before zstd and still gets zstd, so the share's own preference
    // decides and not the order in the header.
    for (auto c : {Case{"gzip, deflate, br, zstd", "zstd"}, Case{"gzip, deflate", "gzip"}}) {
      auto packed = get(target, c.accept);
      ASSERT_EQ(packed.status, 200) << target;
      EXPECT_EQ(header(packed, "content-encoding"), c.coding) << target << " " << c.accept;
      // Vary tells caches that the body depends on Accept-Encoding, so that a packed copy is not
      // handed to a client that cannot unpack it.
      EXPECT_EQ(header(packed, "vary"), "Accept-Encoding") << target;
      EXPECT_LT(packed.body.size(), plain.body.size() / 2) << target << " " << c.accept;
      if (std::string(c.coding) == "zstd") {
        // Compared as parsed JSON. If unpacking fails, value_or gives "", which parses to a
        // discarded value and so cannot equal the plain listing.
        EXPECT_EQ(json::parse(qv::pack::Decompress(packed.body).value_or(""), nullptr, false),
                  json::parse(plain.body))
            << target;
      } else {
        // For gzip only the two bytes that open a gzip member are checked; the content is not
        // unpacked.
        EXPECT_TRUE(packed.body.starts_with("\x1f\x8b")) << target << ": a gzip member";
      }
    }
  }
}

TEST_F(WindowsApi, ViewSwitchesAClientsLook) {
  // A view can only be switched once the client has one. Until then the request is well formed but
  // comes too early, hence 409 and not 400.
  auto none = api.post("/api/view", {{"session", "main"}, {"client", "phone"}, {"ui", true}});
  EXPECT_EQ(none.status, 409);
  EXPECT_EQ(none.error(), "no view yet");

  // A client's view session, as its terminal attach makes it.
  tmux.run({"new-session", "-d", "-s", "main__phone", "-t", "main"});
  auto on = api.post("/api/view", {{"session", "main"}, {"client", "phone"}, {"ui", true}});
  EXPECT_EQ(on.status, 200) << on.body;
  EXPECT_EQ(on.value(), (json{{"ok", true}}));
  // ui true means the client draws its own interface, and tmux's status line is turned off for its
  // view.
  EXPECT_EQ(tmux.out({"show-options", "-v", "-t", "main__phone", "status"}), "off\n");
  EXPECT_EQ(api.post("/api/view", {{"session", "main"}, {"client", "phone"}, {"ui", false}}).status,
            200);
  // Only "off" is ruled out, because the option may be set to on or be unset again; for an unset
  // option tmux prints nothing.
  EXPECT_NE(tmux.out({"show-options", "-v", "-t", "main__phone", "status"}), "off\n");

  struct Case {
    std::string body;
    int status;
    std::string error;
  };
  // This route has a tighter limit: 5000 letters of padding already give "bad body" with 400,
  // where the session, window and action routes are tried with 70000 and answer 413. The string
  // "yes" is no boolean and is refused as well.
  const std::vector<Case> cases = {
      {"not json", 400, "bad body"},
      {R"({"session":"main","client":"phone","ui":"yes"})", 400, "bad body"},
      {R"({"session":"main","client":"phone","pad":")" + std::string(5000, 'a') + R"("})", 400,
       "bad body"},
      {R"({"session":"main"})", 400, "bad client id"},
      {R"({"session":"main","client":"PHONE"})", 400, "bad client id"},
      {R"({"session":"m.n","client":"phone"})", 400, "bad session"},
  };
  for (const auto& c : cases) {
    auto a = api.call("POST", "/api/view", c.body);
    EXPECT_EQ(a.status, c.status) << c.body.substr(0, 60);
    EXPECT_EQ(a.error(), c.error) << c.body.substr(0, 60);
  }
}

TEST_F(WindowsApi, ActionsRunOnTheSessionAndOnOnePane) {
  // rename-window trims its name and tmux shows it.
  auto renamed = api.post("/api/action",
                          {{"session", "main"}, {"action", "rename-window"}, {"arg", "  build  "}});
  EXPECT_EQ(renamed.status, 200) << renamed.body;
  EXPECT_EQ(tmux.out({"display-message", "-p", "-t", "=main:", "#{window_name}"}), "build\n");

  // A split, then a pane selected by target.
  auto split = api.post("/api/action", {{"session", "main"}, {"action", "split-right"}});
  ASSERT_EQ(split.status, 200) << split.body;
  auto panes = tmux.lines({"list-panes", "-t", "=main:", "-F", "#{pane_id}"});
  ASSERT_EQ(panes.size(), 2u);
  // tmux makes the new pane of a split the active one by default, so the older pane is selected
  // here: selecting it is a change that tmux can confirm.
  auto selected = api.post("/api/action",
                           {{"session", "main"}, {"action", "select-pane"}, {"target", panes[0]}});
  ASSERT_EQ(selected.status, 200) << selected.body;
  EXPECT_EQ(selected.value()["ok"], true);
  EXPECT_EQ(selected.value()["id"], panes[0]);
  EXPECT_EQ(tmux.out({"display-message", "-p", "-t", "=main:", "#{pane_id}"}), panes[0] + "\n");
  // tmux zooms only in a window with more than one pane, so this step depends on the split above.
  auto zoomed =
      api.post("/api/action", {{"session", "main"}, {"action", "zoom-pane"}, {"target", panes[1]}});
  ASSERT_EQ(zoomed.status, 200) << zoomed.body;
  EXPECT_EQ(zoomed.value()["zoomed"], true);
  EXPECT_EQ(tmux.out({"display-message", "-p", "-t", "=main:", "#{window_zoomed_flag}"}), "1\n");

  // An action on a missing pane is a 409, while the history route answers 404 for the same text
  // "no such pane".
  auto gone =
      api.post("/api/action", {{"session", "main"}, {"action", "select-pane"}, {"target", "%999"}});
  EXPECT_EQ(gone.status, 409);
  EXPECT_EQ(gone.error(), "no such pane");

  struct Case {
    std::string body;
    int status;
    std::string error;
  };
  // These are raw strings, so "a\tb" reaches the share as a JSON escape and becomes a real tab
  // there. "1e400" looks like a number but is too large for a double, and "NaN" is no finite
  // number; both are refused like a list or an object. A target on next-window is refused even
  // though "%1" is a well-formed pane id.
  const std::vector<Case> cases = {
      {"not json", 400, "unsupported action"},
      {R"({"session":"main"})", 400, "unsupported action"},
      {R"({"session":"main","action":"kill-server"})", 400, "unsupported action"},
      {R"({"session":"a.b","action":"next-window"})", 400, "bad session"},
      {R"({"session":"main","action":"next-window","client":""})", 400, "bad client id"},
      {R"({"session":"main","action":"next-window","target":"%1"})", 400, "unsupported target"},
      {R"({"session":"main","action":"select-pane","target":"%"})", 400, "bad target"},
      {R"({"session":"main","action":"select-pane","target":"main:%1;x"})", 400, "bad target"},
      {R"({"session":"main","action":"select-pane","target":"%0;kill-server"})", 400, "bad target"},
      {R"({"session":"main","action":"select-pane","target":"%0;"})", 400, "bad target"},
      {R"({"session":"main","action":"rename-window","arg":"-x"})", 400, "bad window name"},
      {R"({"session":"main","action":"rename-window","arg":""})", 400, "bad window name"},
      {R"({"session":"main","action":"rename-window","arg":"a\tb"})", 400, "bad window name"},
      {R"({"session":"main","action":"rename-window","arg":7})", 400, "bad window name"},
      {R"({"session":"main","action":"rename-window","arg":")" + std::string(65, 'n') + R"("})",
       400, "bad window name"},
      {R"({"session":"main","action":"next-window","arg":[1]})", 400, "arg must be a number"},
      {R"({"session":"main","action":"next-window","arg":"1e400"})", 400, "arg must be a number"},
      {R"({"session":"main","action":"next-window","arg":"NaN"})", 400, "arg must be a number"},
      {R"({"session":"main","action":"next-window","arg":{"a":1}})", 400, "arg must be a number"},
      {R"({"session":"main","action":"next-window","pad":")" + std::string(70000, 'a') + R"("})",
       413, "request too large"},
  };
  for (const auto& c : cases) {
    auto a = api.call("POST", "/api/action", c.body);
    EXPECT_EQ(a.status, c.status) << c.body.substr(0, 60);
    EXPECT_EQ(a.error(), c.error) << c.body.substr(0, 60);
  }
  // The window still has the name from the first step, so no refused rename took effect, and the
  // next-window rows opened no window.
  EXPECT_EQ(tmux.out({"display-message", "-p", "-t", "=main:", "#{window_name}"}), "build\n");
  EXPECT_EQ(tmux.windows("main").size(), 1u);
}

TEST_F(WindowsApi, RenamedWindowsKeepTheirWholeName) {
  // Names that tmux would cut at its command separator or expand as a
  // format. tmux lists a renamed window's backslashes escaped ("\\").
  const std::pair<std::string, std::string> cases[] = {
      {"abc;", "abc;"},    {R"(abc\;)", R"(abc\\;)"},
      {"abc ;", "abc ;"},  {";", ";"},
      {R"(\;)", R"(\\;)"}, {"x;;", "x;;"},
      {"a;b", "a;b"},      {"#{pane_id};", "#{pane_id};"},
      {"ci #1", "ci #1"},  {"plain name", "plain name"},
  };
  // The same single window is renamed again and again, so each name also has to replace the one
  // before it.
  for (const auto& [name, listed] : cases) {
    auto renamed =
        api.post("/api/action", {{"session", "main"}, {"action", "rename-window"}, {"arg", name}});
    EXPECT_EQ(renamed.status, 200) << name << ": " << renamed.body;
    EXPECT_EQ(tmux.out({"display-message", "-p", "-t", "=main:", "#{window_name}"}), listed + "\n");
    auto list = api.get("/api/windows?session=main");
    ASSERT_EQ(list.status, 200) << list.body;
    // Still one window: nothing after a semicolon was run as a command of its own.
    ASSERT_EQ(list.value().size(), 1u) << list.body;
    EXPECT_EQ(list.value()[0]["name"], listed) << list.body;
  }
}

// While its control-mode clients hear of no change the share answers its
// listings from what tmux last told it; a change made by plain tmux
// commands, never through the share (a window opened, renamed, closed or
// made the current one; a session made, renamed and killed; the server
// killed and started again), shows within the desktop's poll.
TEST_F(WindowsApi, ChangesByPlainTmuxShowInTheNextAnswer) {
  // Gives each field as JSON text, so strings keep their quotes ("\"fresh\"") and booleans read
  // "true" or "false"; one helper can then serve names and flags. A missing key reads "null". An
  // answer that is no list gives an empty vector, so a poll goes on instead of throwing.
  auto field = [](const json& list, const char* key) {
    std::vector<std::string> v;
    if (list.is_array())
      for (const auto& e : list) v.push_back(e.value(key, json()).dump());
    return v;
  };
  auto windows = [&] { return field(api.get("/api/windows?session=main").value(), "name"); };
  auto active = [&] { return field(api.get("/api/windows?session=main").value(), "active"); };
  auto sessions = [&] { return field(api.get("/api/sessions").value(), "name"); };
  // ask is called anew on each try and must give exactly the wanted list, order included. The 3
  // seconds are the time in which a change has to show, so a longer limit would weaken the test.
  auto shows = [&](auto ask, std::vector<std::string> want) {
    return eventually([&] { return ask() == want; }, 3s);
  };
  // Asked again and again, as the desktop does.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(windows().size(), 1u);
  // The first window's name depends on the shell, so it is read and not assumed. It already has
  // its JSON quotes and can be put into the wanted lists as it is.
  const std::string first = windows()[0];

  tmux.run({"new-window", "-d", "-t", "=main:", "-n", "fresh"});
  EXPECT_TRUE(shows(windows, {first, "\"fresh\""})) << json(windows()).dump();
  // The session's first window has index 0 here, so the window just made is number 1 and can be
  // named by it in the next steps.
  tmux.run({"rename-window", "-t", "=main:1", "renamed"});
  EXPECT_TRUE(shows(windows, {first, "\"renamed\""})) << json(windows()).dump();
  tmux.run({"select-window", "-t", "=main:1"});
  EXPECT_TRUE(shows(active, {"false", "true"})) << json(active()).dump();
  tmux.run({"kill-window", "-t", "=main:1"});
  EXPECT_TRUE(shows(windows, {first})) << json(windows()).dump();

  tmux.run({"new-session", "-d", "-s", "outside"});
  EXPECT_TRUE(shows(sessions, {"\"main\"", "\"outside\""})) << json(sessions()).dump();
  tmux.run({"rename-session", "-t", "=outside", "elsewhere"});
  // The order follows the new name: "outside" stood after "main", "elsewhere" stands before it.
  EXPECT_TRUE(shows(sessions, {"\"elsewhere\"", "\"main\""})) << json(sessions()).dump();
  tmux.run({"kill-session", "-t", "=elsewhere"});
  EXPECT_TRUE(shows(sessions, {"\"main\""})) << json(sessions()).dump();

  // The server goes and another starts on its socket (the share may set
  // its session up again first): the answers are of the new server's.
  tmux.run({"kill-server"});
  // Takes the text after the last space of "@1 1 two", which is "two", and dumps it so that it
  // compares with windows(). This works only for names without spaces, which holds for those in
  // this test.
  auto names_in_tmux = [&] {
    std::vector<std::string> v;
    for (const auto& line : tmux.windows("main"))
      v.push_back(json(line.substr(line.rfind(' ') + 1)).dump());
    return v;
  };
  // Tried repeatedly because the old server may still be going down. If the share has already made
  // "main" again, new-session fails on the name and has() still ends the wait. "-f /dev/null"
  // keeps the user's tmux settings out of a server started here.
  ASSERT_TRUE(eventually([&] {
    tmux.run({"-f", "/dev/null", "new-session", "-d", "-s", "main"});
    return tmux.has("main");
  }));
  tmux.run({"new-window", "-d", "-t", "=main:", "-n", "two"});
  // Both sides are read anew on each try: whether the share or this test made "main" is open, and
  // so is its first window's name. The share's log is printed on failure to show how it took the
  // change of server.
  EXPECT_TRUE(eventually([&] { return windows() == names_in_tmux(); }, 10s))
      << json(windows()).dump() << " against " << json(names_in_tmux()).dump() << share.log();
  // And the share follows the new server as it did the first.
  tmux.run({"new-window", "-d", "-t", "=main:", "-n", "three"});
  // Read once, after the window was made, so the share is held to a fixed list. The check of the
  // last name makes sure that this list does include the new window; otherwise an old answer could
  // pass.
  auto want = names_in_tmux();
  ASSERT_EQ(want.back(), "\"three\"");
  EXPECT_TRUE(shows(windows, want)) << json(windows()).dump();
}

TEST_F(WindowsApi, StateChangesFromAnotherSiteAreRefused) {
  // The request carries the right token and a valid body, so the foreign origin is all there is to
  // refuse. Api::call sends no origin, which is why the request is built here.
  auto r = base::http_request(
      {.method = "POST",
       .port = share.port,
       .target = "/api/sessions",
       .headers = {{"x-quorvel-token", kToken}, {"origin", "https://evil.example"}},
       .body = R"({"name":"evil"})"});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 403);
  EXPECT_FALSE(tmux.has("evil"));
}

// zellij: no window maker, no pane list, no history, no views.
class ZellijWindowsApi : public ::testing::Test {
 protected:
  // As in the tmux fixture the order counts: the folders, the script and the prepared state have
  // to be there before the share is started further down.
  base::testing::TempDir state, logs, bin;
  std::string path = WindowsApi::fakeBin(bin) + ":" + std::getenv("PATH");
  // Lays out one session as the fake zellij keeps it: a folder by the session's name, a "tabs"
  // file with an index, a tab character and a name on each line, and "current" with the index of
  // the current tab.
  static std::string prepare(const base::testing::TempDir& s) {
    std::filesystem::create_directories(s.path() + "/sessions/main");
    base::write_file(s.path() + "/sessions/main/tabs", "0\tTab #1\n", 0644).value();
    base::write_file(s.path() + "/sessions/main/current", "0\n", 0644).value();
    return s.path();
  }
  std::string statePath = prepare(state);
  // The share is pointed at the fake program, and the other two variables tell the fake where its
  // state and log are. The tests can so read and change what the multiplexer holds without asking
  // the share.
  ShareProcess share{{"--port", "0", "--mux", "zellij", "--session", "main"},
                     {"QUORVEL_TOKEN=" + std::string(kToken),
                      "QUORVEL_ZELLIJ_BIN=" + base::testing::source_dir() + "/tests/fakes/zellij",
                      "QV_FAKE_ZELLIJ_STATE=" + statePath, "QV_FAKE_ZELLIJ_LOG=" + (logs / "log"),
                      "PATH=" + path}};
  Api api{share.port};
  // Reads the fake's file directly, so the share's answers are checked against a second source. A
  // missing file gives "".
  std::string tabs() const {
    return base::read_file(state.path() + "/sessions/main/tabs").value_or("");
  }
};

TEST_F(ZellijWindowsApi, WindowsThroughTabs) {
  auto opened = api.post("/api/windows", {{"session", "main"}});
  EXPECT_EQ(opened.status, 200) << opened.body;
  // With tabs the answer is just ok: there is no pane or window number in it as there is with
  // tmux.
  EXPECT_EQ(opened.value(), (json{{"ok", true}}));
  EXPECT_EQ(tabs(), "0\tTab #1\n1\tTab #2\n");

  auto list = api.get("/api/windows?session=main");
  ASSERT_EQ(list.status, 200);
  EXPECT_EQ(list.value().size(), 2u) << list.body;

  // Here the window is the plain tab index, where tmux needs an id such as "@1".
  auto preview = api.get("/api/close?session=main&window=1");
  EXPECT_EQ(preview.status, 200) << preview.body;
  EXPECT_EQ(preview.value()["windows"].size(), 1u);

  auto closed = api.call("DELETE", "/api/windows?session=main&window=1");
  EXPECT_EQ(closed.status, 200) << closed.body;
  EXPECT_EQ(tabs(), "0\tTab #1\n");
  EXPECT_EQ(api.call("DELETE", "/api/windows?session=main&window=7").error(), "no such window");

  // A session is killed and deleted.
  std::filesystem::create_directories(state.path() + "/sessions/extra");
  base::write_file(state.path() + "/sessions/extra/tabs", "0\tTab #1\n", 0644).value();
  EXPECT_EQ(api.call("DELETE", "/api/sessions/extra").status, 200);
  EXPECT_FALSE(std::filesystem::exists(state.path() + "/sessions/extra"));

  // A new-tab that fails is no window made.
  base::write_file(state / "refuse", "new-tab\n", 0644).value();
  auto refused = api.post("/api/windows", {{"session", "main"}});
  EXPECT_EQ(refused.status, 500);
  // The wording of the failure is left open; it must only not be empty. The tab list below shows
  // that nothing was added.
  EXPECT_NE(refused.error(), "");
  EXPECT_EQ(tabs(), "0\tTab #1\n");
}

TEST_F(ZellijWindowsApi, CapabilitiesItLacks) {
  struct Case {
    std::string method, target, body;
    int status;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"GET", "/api/panes?session=main", "", 404, "this multiplexer has no panes to list"},
      {"GET", "/api/panes/history?session=main&pane=%251", "", 404,
       "this multiplexer keeps no pane history"},
      {"POST", "/api/view", R"({"session":"main","client":"phone","ui":true})", 404,
       "this multiplexer has no view per client"},
      {"POST", "/api/action", R"({"session":"main","action":"select-pane","target":"%1"})", 400,
       "unsupported action"},
      {"POST", "/api/action", R"({"session":"main","action":"next-window","target":"%1"})", 400,
       "unsupported target"},
      {"POST", "/api/windows", R"({"session":"main","agent":"codex"})", 409, "not installed"},
      {"POST", "/api/windows", R"({"session":"main","agent":"claude"})", 400,
       "this multiplexer cannot start an agent"},
      {"POST", "/api/sessions", R"({"name":"more","agent":"claude"})", 400,
       "this multiplexer cannot start an agent"},
  };
  for (const auto& c : cases) {
    auto a = api.call(c.method, c.target, c.body);
    EXPECT_EQ(a.status, c.status) << c.target;
    EXPECT_EQ(a.error(), c.error) << c.target;
  }
}

}  // namespace
