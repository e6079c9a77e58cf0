// The restore question end to end: a real share on a private tmux whose
// restore settings leave a snapshot waiting after `tmux kill-server`, and a
// real window that asks "Restore your sessions?" and goes on with what the
// share put back, or with a new session after "Start fresh". A second
// window does not ask, a share that keeps no snapshots is not asked, other
// machines' snapshots follow one at a time, and a tab on a machine that did
// not answer in time comes back.
#include <algorithm>
#include <filesystem>
#include <set>

#include "base/http_request.h"
#include "base/testing/eventually.h"
#include "desktop/workspace/machine_links.h"
#include "desktop/workspace/tab_kind.h"
#include "desktop/workspace/window_cards.h"
#include "desktop/workspace/window_fixture.h"
#include "desktop/workspace/window_share.h"
#include "desktop/workspace/workspace_testing.h"

namespace desktop::workspace::window_testing {
namespace {

using base::testing::eventually;

struct RestoreWindowTest : WindowTest {
  std::unique_ptr<qv::testing::ShareProcess> share;
  std::unique_ptr<base::testing::ScopedEnv> home;

  base::HttpAnswer call_on(qv::testing::ShareProcess& s, const std::string& method,
                           const std::string& target) {
    auto r = base::http_request({.method = method,
                                 .port = s.port,
                                 .target = target,
                                 .headers = {{"x-quorvel-token", kToken}},
                                 .limit = 30s});
    return r ? *r : base::HttpAnswer{};
  }
  base::HttpAnswer call(const std::string& method, const std::string& target) {
    return call_on(*share, method, target);
  }

  // The newest snapshot file, as JSON.
  static nlohmann::json newest_snapshot(qv::testing::ShareProcess& s) {
    std::string dir = s.data + "/snapshots";
    std::error_code ec;
    std::filesystem::path newest;
    for (const auto& f : std::filesystem::directory_iterator(dir, ec))
      if (f.path().extension() == ".json" && f.path().filename() != "restored.json" &&
          (newest.empty() || f.path().filename() > newest.filename()))
        newest = f.path();
    if (newest.empty()) return nullptr;
    return nlohmann::json::parse(base::read_file(newest).value_or(""), nullptr, false);
  }
  // Whether it holds main, and alpha with the stand-in Claude.
  static bool snapshot_complete(qv::testing::ShareProcess& s) {
    auto j = newest_snapshot(s);
    if (!j.is_object() || !j["sessions"].is_array()) return false;
    std::set<std::string> names;
    for (const auto& x : j["sessions"]) names.insert(x.value("name", ""));
    return names.count("main") && names.count("alpha") &&
           j.dump().find("\"kind\":\"claude\"") != std::string::npos;
  }

  // Sessions main and alpha (with the stand-in Claude) kept in a snapshot;
  // tmux then goes away and the snapshot waits for a client's answer.
  void keep_waiting_snapshot(qv::testing::ShareProcess& s) {
    ASSERT_TRUE(base::write_file(s.data + "/restore.json", "{\"auto\": false}\n", 0644));
    s.tmux({"new-session", "-d", "-s", "alpha", "-x", "100", "-y", "30"});
    // Its hooks tell the share.
    std::string config = s.user_home / "claude-config";
    ASSERT_TRUE(base::make_dirs(config, 0700));
    s.tmux({"new-window", "-d", "-n", "agent", "-c", s.user_home.path(), "-t", "=alpha:",
            "exec env QV_BIN=" + base::testing::program("qv-dev") +
                " QUORVEL_HOME=" + s.home.path() + " CLAUDE_CONFIG_DIR=" + config +
                " FAKE_CLAUDE_SESSION=11111111-2222-3333-4444-555555555555 " +
                base::testing::program("fakes/claude")});
    // A window closed through the share makes the keeper save at once.
    ASSERT_TRUE(eventually(
        [&] {
          std::string w = s.tmux({"new-window", "-d", "-t", "=alpha:", "-P", "-F", "#{window_id}"});
          while (!w.empty() && w.back() == '\n') w.pop_back();
          call_on(s, "DELETE", "/api/windows?session=alpha&window=" + w);
          return eventually([&] { return snapshot_complete(s); }, 5s);
        },
        90s))
        << s.log();
    s.tmux({"kill-server"});
    ASSERT_TRUE(eventually([&] {
      auto j = nlohmann::json::parse(call_on(s, "GET", "/api/restore").body, nullptr, false);
      return j.is_object() && j["pending"].is_object();
    })) << s.log();
  }
  void start_with_waiting_snapshot() {
    share = start_share();
    ASSERT_GT(share->port, 0);
    home = std::make_unique<base::testing::ScopedEnv>("QUORVEL_HOME", share->home.path());
    ASSERT_NO_FATAL_FAILURE(keep_waiting_snapshot(*share));
  }

  std::string slot_text() {
    if (const auto* l = std::get_if<ShareLooking>(&WorkspaceProbe::local_share(w())))
      return l->text;
    return "";
  }
  bool ready() { return std::holds_alternative<ShareFound>(WorkspaceProbe::local_share(w())); }
  std::set<std::string> tmux_sessions() {
    std::set<std::string> out;
    std::string ls = share->tmux({"list-sessions", "-F", "#{session_name}"});
    size_t at = 0;
    while (at < ls.size()) {
      size_t end = ls.find('\n', at);
      if (end == std::string::npos) end = ls.size();
      std::string name = ls.substr(at, end - at);
      if (!name.empty() && name.find("__") == std::string::npos) out.insert(name);
      at = end + 1;
    }
    return out;
  }
};

TEST_F(RestoreWindowTest, RestoreBringsTheSessionsBackAndOpensTheFirst) {
  ASSERT_NO_FATAL_FAILURE(start_with_waiting_snapshot());
  auto pending = nlohmann::json::parse(call("GET", "/api/restore").body)["pending"];
  ASSERT_NO_FATAL_FAILURE(open_window());
  ui::testing::SavePngOnFailure png(*h, "restore-window");
  ASSERT_TRUE(until([&] { return h->find("restore-card") != nullptr; })) << share->log();
  EXPECT_EQ(h->text_of("restore-title"), "Restore your sessions?");
  EXPECT_EQ(slot_text(), "sessions from before are waiting to be restored");
  EXPECT_EQ(WorkspaceProbe::cards(w()).restore()->info.id, pending["id"].get<std::string>());
  EXPECT_EQ(h->text_of("restore-fact-sessions"), "Sessions2");
  EXPECT_EQ(h->text_of("restore-fact-agents"), "Agents1 claude");
  EXPECT_FALSE(ready()) << "the start waits for the answer";

  // A second window meanwhile does not ask: it starts at once.
  ui::WindowOptions o;
  o.bounds = {{0, 0}, {900, 600}};
  auto second_window = ui::Window::open(app, o);
  ASSERT_TRUE(second_window.has_value());
  WorkspaceOptions opts;
  opts.poll_period = 300ms;
  opts.whats_new_wait.reset();
  auto second = Workspace::open(**second_window, opts);
  (*second_window)->set_root(second);
  ASSERT_TRUE(until([&] {
    return std::holds_alternative<ShareFound>(WorkspaceProbe::local_share(second.read(app)));
  }));
  EXPECT_FALSE(WorkspaceProbe::cards(second.read(app)).restore());

  ASSERT_TRUE(h->click("restore-go"));
  h->draw();
  // While the share restores, a second press sends nothing more.
  EXPECT_TRUE(!WorkspaceProbe::cards(w()).restore() ||
              std::holds_alternative<PromptBusy>(WorkspaceProbe::cards(w()).restore()->status));
  h->click("restore-go");
  ASSERT_TRUE(until([&] { return ready() && tab0() && !tab0()->panes.empty(); }, 60s))
      << slot_text() << "\n"
      << share->log();
  EXPECT_FALSE(h->find("restore-card"));
  EXPECT_EQ(tab0()->panes[0].session, pending["sessions"][0].get<std::string>());
  std::set<std::string> want = {"alpha", "main"};
  EXPECT_TRUE(until([&] { return tmux_sessions() == want; })) << share->tmux({"ls"});
  EXPECT_NE(share->tmux({"list-windows", "-t", "=alpha", "-F", "#{window_name}"}).find("agent"),
            std::string::npos);
  auto after = nlohmann::json::parse(call("GET", "/api/restore").body, nullptr, false);
  EXPECT_TRUE(after["pending"].is_null()) << after.dump();
  (*second_window)->close();
}

TEST_F(RestoreWindowTest, StartFreshOpensANewSession) {
  ASSERT_NO_FATAL_FAILURE(start_with_waiting_snapshot());
  ASSERT_NO_FATAL_FAILURE(open_window());
  ui::testing::SavePngOnFailure png(*h, "restore-fresh");
  // Every text the window's slot showed, in order.
  std::vector<std::string> slots;
  auto watch = app.observe(root.id(), [&] {
    std::string s = slot_text();
    if (!s.empty() && (slots.empty() || slots.back() != s)) slots.push_back(s);
  });
  ASSERT_TRUE(until([&] { return h->find("restore-fresh") != nullptr; })) << share->log();
  ASSERT_TRUE(h->click("restore-fresh"));
  ASSERT_TRUE(until([&] { return ready() && tab0() && !tab0()->panes.empty(); }, 60s))
      << slot_text() << "\n"
      << share->log();
  EXPECT_EQ(tab0()->panes[0].session, "main");
  std::vector<std::string> want = {"sessions from before are waiting to be restored",
                                   "starting fresh\u2026", "opening a new session\u2026"};
  // From the card on (the search for the share may come before it).
  auto from = std::find(slots.begin(), slots.end(), want[0]);
  EXPECT_EQ(std::vector<std::string>(from, slots.end()), want);
  EXPECT_EQ(tmux_sessions(), std::set<std::string>{"main"}) << "alpha stays in the snapshot";
  // The snapshot was declined: no window asks again.
  auto after = nlohmann::json::parse(call("GET", "/api/restore").body, nullptr, false);
  EXPECT_TRUE(after["pending"].is_null()) << after.dump();
}

TEST_F(RestoreWindowTest, AShareThatKeepsNoSnapshotsIsNotAsked) {
  // The stand-in psmux drives tmux without a keeper of its own.
  share = std::make_unique<qv::testing::ShareProcess>(
      std::vector<std::string>{"--port", "0", "--mux", "psmux", "--session", "main"},
      std::vector<std::string>{
          "QUORVEL_TOKEN=" + std::string(kToken),
          "QUORVEL_PSMUX_BIN=" + base::testing::source_dir() + "/tests/fakes/psmux"});
  ASSERT_GT(share->port, 0) << share->log();
  ASSERT_TRUE(record_share(*share));
  home = std::make_unique<base::testing::ScopedEnv>("QUORVEL_HOME", share->home.path());
  auto version = nlohmann::json::parse(call("GET", "/api/version").body, nullptr, false);
  ASSERT_EQ(version.value("restore", 0), 0) << version.dump();
  ASSERT_NO_FATAL_FAILURE(open_window());
  ASSERT_TRUE(until([&] { return ready(); })) << share->log();
  EXPECT_FALSE(WorkspaceProbe::cards(w()).restore());
  EXPECT_FALSE(h->find("restore-card"));
  // Nobody asked yet: a later window on a share that keeps snapshots would.
  EXPECT_FALSE(exchange_restore_asked(app));
}

// Saved tabs on two machines of the account whose share (one here, reached
// under both names) keeps a snapshot: their questions come one at a time,
// each answered through that share, and this machine's start is not held.
TEST_F(RestoreWindowTest, OtherMachinesSnapshotsFollowOneAtATime) {
  share = start_share();
  ASSERT_GT(share->port, 0);
  home = std::make_unique<base::testing::ScopedEnv>("QUORVEL_HOME", share->home.path());
  auto far = start_share();
  ASSERT_GT(far->port, 0);
  ASSERT_NO_FATAL_FAILURE(keep_waiting_snapshot(*far));
  const RemoteTarget kBox{"box", "Box"}, kCrate{"crate", "Crate"};
  SavedTabs saved;
  saved.tabs = {SavedTermTab{SavedNode{SavedLeaf{kBox, "main", true}}},
                SavedTermTab{SavedNode{SavedLeaf{kCrate, "alpha", true}}}};
  write_tabs_file(saved);
  int port = far->port;
  tune = [port](WorkspaceOptions& o) {
    auto links = std::make_shared<MachineLinks>();
    o.connector_for = [port, links](const SavedTarget& t) -> terminal::Connector {
      if (std::holds_alternative<RemoteTarget>(t))
        return [port](bool) -> boost::asio::awaitable<base::Result<core::ShareClient>> {
          co_return core::ShareClient{
              {core::ShareAuth::Kind::Token, kToken},
              *core::parse_url("http://127.0.0.1:" + std::to_string(port) + "/")};
        };
      return machine_connector(links, t);
    };
  };
  ASSERT_NO_FATAL_FAILURE(open_window());
  ui::testing::SavePngOnFailure png(*h, "restore-remote");
  ASSERT_TRUE(until([&] { return h->find("restore-card") != nullptr; }))
      << "this machine's share " << (ready() ? "found" : "not found: " + slot_text())
      << "\nthe other share's restore now: " << call_on(*far, "GET", "/api/restore").body << "\n"
      << far->log();
  EXPECT_TRUE(ready()) << "this machine's start went on";
  // The checks answer in no fixed order: either machine may come first.
  std::string first = h->text_of("restore-title");
  std::string second =
      first == "Restore Box's sessions?" ? "Restore Crate's sessions?" : "Restore Box's sessions?";
  EXPECT_TRUE(first == "Restore Box's sessions?" || first == "Restore Crate's sessions?") << first;
  EXPECT_EQ(WorkspaceProbe::cards(w()).restores_waiting(), 1u);
  EXPECT_EQ(WorkspaceProbe::tabs(w()).size(), 2u)
      << "the saved tabs came back, the snapshot's sessions counted";

  ASSERT_TRUE(h->click("restore-go"));
  ASSERT_TRUE(until([&] { return h->text_of("restore-title") == second; }, 60s)) << far->log();
  EXPECT_TRUE(ready()) << "another machine's answer leaves this machine's slot";
  EXPECT_TRUE((WorkspaceProbe::cards(w()).restores_waiting() == 0));
  auto listed = far->tmux({"list-sessions", "-F", "#{session_name}"});
  EXPECT_NE(listed.find("alpha"), std::string::npos) << listed;

  // The same snapshot was restored under the first name: the second
  // answer finds none waiting, and the card goes.
  ASSERT_TRUE(h->click("restore-fresh"));
  ASSERT_TRUE(until([&] { return !WorkspaceProbe::cards(w()).restore(); }, 30s));
  EXPECT_FALSE(h->find("restore-card"));
  EXPECT_TRUE(ready());
}

// Saved tabs on a machine whose check does not answer in time come back as
// they were; a session of this machine that ended does not.
TEST_F(RestoreWindowTest, ATabOnAMachineThatTimedOutComesBack) {
  share = start_share();
  ASSERT_GT(share->port, 0);
  home = std::make_unique<base::testing::ScopedEnv>("QUORVEL_HOME", share->home.path());
  int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&a), &n), 0);
  ASSERT_EQ(::listen(silent, 8), 0);
  int port = ntohs(a.sin_port);
  const RemoteTarget kFar{"far", "Far"};
  SavedTabs saved;
  saved.tabs = {SavedTermTab{SavedNode{SavedLeaf{LocalTarget{}, "ended", true}}},
                SavedTermTab{SavedNode{SavedLeaf{kFar, "work", true}}},
                SavedTermTab{SavedNode{SavedLeaf{LocalTarget{}, "main", true}}}};
  write_tabs_file(saved);
  tune = [port, kFar](WorkspaceOptions& o) {
    o.restore_check_limit = 1500ms;
    auto links = std::make_shared<MachineLinks>();
    o.connector_for = [port, links](const SavedTarget& t) -> terminal::Connector {
      if (std::holds_alternative<RemoteTarget>(t))
        return [port](bool) -> boost::asio::awaitable<base::Result<core::ShareClient>> {
          core::ShareClient c;
          c.auth = {core::ShareAuth::Kind::Token, "never-answered"};
          c.base = *core::parse_url("http://127.0.0.1:" + std::to_string(port) + "/");
          co_return c;
        };
      return machine_connector(links, t);
    };
  };
  ASSERT_NO_FATAL_FAILURE(open_window());
  ASSERT_TRUE(until([&] { return WorkspaceProbe::tabs(w()).size() >= 2; })) << share->log();
  std::vector<std::string> sessions;
  for (const auto& t : WorkspaceProbe::tabs(w()))
    for (const auto& p : t.panes) sessions.push_back(fmt_tab_target(p.target) + "/" + p.session);
  std::vector<std::string> want = {fmt_tab_target(kFar) + "/work",
                                   fmt_tab_target(LocalTarget{}) + "/main"};
  EXPECT_EQ(sessions, want);
  EXPECT_FALSE(WorkspaceProbe::cards(w()).restore()) << "nothing waits on either machine";
  ::close(silent);
}

}  // namespace
}  // namespace desktop::workspace::window_testing
