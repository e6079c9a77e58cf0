#include "qv/watch/psmux.h"

#include <gtest/gtest.h>

#include "base/testing/eventually.h"
#include "base/testing/testing.h"
#include "qv/cmdicon/cmdicon.h"
#include "qv/mux/test_server.h"

namespace qv::watch {
namespace {

using Args = std::vector<std::string>;

TEST(PsmuxArgs, Table) {
  struct Case {
    Args in, want;
  } cases[] = {
      {{}, {}},
      {{"send-keys", "-t", "main:%3", "-l", "--", "-l", "hi"},
       {"send-keys", "-t", "main:.%3", "-l", "-", "l", "hi"}},
      {{"send", "-N", "3", "x"}, {"send", "-N", "3", "x"}},
      {{"list-panes", "-t", "work:%12", "-F", "#{pane_id}"},
       {"list-panes", "-t", "work:.%12", "-F", "#{pane_id}"}},
      {{"capture-pane", "-p", "-t"}, {"capture-pane", "-p", "-t"}},
      {{"send-keys", "-t"}, {"send-keys", "-t"}},
      // Typed text after "--" that begins with "-" is never an option.
      {{"send-keys", "-t", "main:%3", "-l", "--", "-t%5"},
       {"send-keys", "-t", "main:.%3", "-l", "-", "t", "%", "5"}},
      {{"send-keys", "-t", "main:%3", "-l", "--", "-N9"},
       {"send-keys", "-t", "main:.%3", "-l", "-", "N", "9"}},
      {{"send-keys", "-l", "--", "- é"}, {"send-keys", "-l", "-", " ", "é"}},
      {{"send-keys", "-t", "%3", "--", "-t", "main:%4"},
       {"send-keys", "-t", "%3", "-", "t", "main:%4"}},
      {{"send-keys", "-t", "a:%1", "Enter"}, {"send-keys", "-t", "a:.%1", "Enter"}},
  };
  for (const auto& c : cases) {
    std::string name;
    for (const auto& a : c.in) name += a + " ";
    EXPECT_EQ(PsmuxArgs(c.in), c.want) << name;
  }
}

std::string fields(std::vector<std::string> f) {
  std::string s;
  for (auto& x : f) {
    if (!s.empty()) s += kFieldSep;
    s += x;
  }
  return s;
}

TEST(PsmuxListing, PanesPerServerQualifiedBySession) {
  std::string text = "4242|~|" +
                     fields({"%1", "main", "grp", "0", "0", R"("C:\tools\claude.exe" --x)", "w",
                             "/dev/pts/1", "", "t"}) +
                     "\r\n5151|~|" +
                     fields({"%1", "other", "", "1", "0", "pwsh -NoLogo", "w", "", "", "t"}) +
                     "\nno separator\n|~|" + fields({"%2", "x", "", "0", "0", "sh", "w", "t"});
  auto [rows, servers] = parsePsmuxPanes(text);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].id, "main:%1");
  EXPECT_EQ(rows[0].command, "claude");
  EXPECT_EQ(rows[0].tty, "");
  EXPECT_EQ(rows[0].group, "");
  EXPECT_EQ(rows[1].id, "other:%1");
  EXPECT_EQ(rows[1].command, "pwsh");
  EXPECT_EQ(rows[1].window, 1);
  EXPECT_EQ(servers, (std::map<std::string, std::string>{{"4242", "main"}, {"5151", "other"}}));
}

TEST(PsmuxListing, CommandsAndServers) {
  for (const auto& [in, want] : std::vector<std::pair<std::string, std::string>>{
           {R"("C:\Program Files\Claude\claude.exe" --resume x)", "claude"},
           {"pwsh -NoLogo", "pwsh"},
           {"C:/tools/node.EXE app.js", "node"},
           {"", ""},
           {"  codex  ", "codex"},
           {"/usr/bin/claude", "claude"}})
    EXPECT_EQ(psmuxCommand(in), want) << in;
  for (const auto& [in, want] : std::vector<std::pair<std::string, std::string>>{
           {"C:/Users/a/AppData/Local/Temp/psmux-4242/default", "4242"},
           {"/tmp/psmux-4242", "4242"},
           {"/tmp/psmux-abc/default", ""},
           {"/tmp/tmux-1000/default", ""},
           {"", ""}})
    EXPECT_EQ(psmuxServer(in), want) << in;
}

// A psmux server as psmux numbers its panes: per session from %1, so a bare
// id names a pane in every session that has one (tmux cannot do this).
class PsmuxServer : public Tmux {
 public:
  struct PaneAt {
    std::string server, session, id, command;
  };
  std::vector<PaneAt> panes;
  bool fail = false;
  std::vector<Args> ran;
  std::mutex mu;

  base::Result<std::string> Run(const mux::Context&, const Args& args) override {
    std::lock_guard l(mu);
    ran.push_back(args);
    if (fail || args.empty() || args[0] != "list-panes") return base::fail("no server");
    const std::string& format = args.back();
    std::string out;
    for (const auto& p : panes) {
      if (format.starts_with(psmuxPaneFormat().substr(0, 15)) &&
          format.find("#{pane_id}") != std::string::npos)
        out += p.server + std::string(kPsmuxSep) +
               fields({p.id, p.session, "", "0", p.id.substr(1), p.command, "w", "", "", "t"}) +
               "\n";
      else
        out += p.server + std::string(kPsmuxSep) + p.session + "\n";
    }
    return out;
  }
};

class PsmuxWatcher : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(cmdicon::Load()); }
  std::shared_ptr<PsmuxServer> server = std::make_shared<PsmuxServer>();
  std::unique_ptr<Watcher> w;
  void SetUp() override {
    server->panes = {{"4242", "main", "%1", "claude"},
                     {"4242", "main", "%2", "pwsh"},
                     {"5151", "other", "%1", "codex"}};
    Options o;
    o.tmux = server;
    o.Psmux = true;
    o.Args = [](const std::string&) { return std::vector<std::string>(); };
    o.Procs = [](const std::string&) { return std::vector<Proc>(); };
    w = std::make_unique<Watcher>(std::move(o));
  }
  hookclient::Event ev(std::string pane, std::string socket) {
    hookclient::Event e;
    e.Kind = "claude";
    e.Pane = std::move(pane);
    e.Socket = std::move(socket);
    e.Event = "UserPromptSubmit";
    e.At = 1;
    return e;
  }
  std::string stateOf(const std::string& id) {
    for (auto& p : w->Panes())
      if (p.id == id) return p.state;
    return "(not listed)";
  }
};

TEST_F(PsmuxWatcher, PanesAreListedPerSessionAndHooksFindTheirServer) {
  w->loop().poll(mux::Background());
  std::set<std::string> ids;
  for (auto& p : w->Panes()) ids.insert(p.id);
  EXPECT_EQ(ids, (std::set<std::string>{"main:%1", "other:%1"}));

  // The listing told which session each server holds: no further command.
  size_t before = server->ran.size();
  w->Hook(ev("%1", "C:/Temp/psmux-5151/default"));
  EXPECT_EQ(stateOf("other:%1"), "working");
  EXPECT_EQ(stateOf("main:%1"), "idle");
  EXPECT_EQ(server->ran.size(), before);
}

TEST_F(PsmuxWatcher, AServerNotYetListedIsLookedUpOnce) {
  w->Hook(ev("%1", "/tmp/psmux-4242/default"));
  EXPECT_EQ(stateOf("main:%1"), "working");
  ASSERT_FALSE(server->ran.empty());
  EXPECT_EQ(server->ran.back(),
            (Args{"list-panes", "-a", "-F", "#{server_pid}|~|#{session_name}"}));
}

TEST_F(PsmuxWatcher, HooksThatNameNoServerAreDropped) {
  // A failed look-up, a server that no longer runs, a socket without a server.
  server->fail = true;
  w->Hook(ev("%2", "/tmp/psmux-4242/default"));
  server->fail = false;
  w->Hook(ev("%1", "/tmp/psmux-9999/default"));
  w->Hook(ev("%1", "/tmp/tmux-1000/default"));
  EXPECT_TRUE(w->Panes().empty());
}

// The runner over the stand-in psmux (which runs tmux): a listing in
// psmux's format and typed lines that begin with "-" arrive as typed.
TEST(ExecPsmux, ListsAndTypesThroughTheStandIn) {
  mux::testing::TmuxServer srv;
  ASSERT_EQ(srv.run({"new-session", "-d", "-s", "s", "-x", "80", "-y", "20", "cat"}).exit_code, 0);
  ExecPsmux psmux(base::testing::source_dir() + "/tests/fakes/psmux", srv.server());
  auto listing = psmux.Run(mux::Background(), {"list-panes", "-a", "-F", psmuxPaneFormat()});
  ASSERT_TRUE(listing) << listing.error().text();
  auto [rows, servers] = parsePsmuxPanes(*listing);
  ASSERT_EQ(rows.size(), 1u) << *listing;
  const std::string pane = rows[0].id;
  EXPECT_TRUE(pane.starts_with("s:%")) << pane;
  ASSERT_EQ(servers.size(), 1u);
  EXPECT_EQ(servers.begin()->first, srv.out({"display-message", "-p", "#{pid}"}));

  // Each line is typed, echoed by the terminal and written back by cat.
  for (const std::string text : {"-t%5", "-N9", "- a list item", "-l"}) {
    ASSERT_TRUE(psmux.Run(mux::Background(), {"send-keys", "-t", pane, "-l", "--", text}));
    ASSERT_TRUE(psmux.Run(mux::Background(), {"send-keys", "-t", pane, "Enter"}));
    std::string screen;
    EXPECT_TRUE(base::testing::eventually([&] {
      auto got = psmux.Run(mux::Background(), {"capture-pane", "-p", "-t", pane});
      screen = got ? *got : "";
      return screen.find(text + "\n" + text + "\n") != std::string::npos;
    })) << text
        << ":\n"
        << screen;
  }
}

}  // namespace
}  // namespace qv::watch
