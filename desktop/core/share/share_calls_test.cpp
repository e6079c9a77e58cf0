// The share client against a real share (`qv __agent` on a private tmux
// server and a temporary home), found through agent.json, with a dead
// proxy named in the environment: every call of the desktop reaches the
// share and reads its answer into records.
#include "desktop/core/share/share_calls.h"

#include <gtest/gtest.h>

#include "base/testing/testing.h"
#include "desktop/core/local/home.h"
#include "desktop/core/local/mux.h"
#include "desktop/core/net/testing.h"
#include "tests/share_fixture.h"

namespace desktop::core {
namespace {

using qv::testing::ShareProcess;
using testing::QueueThread;
using testing::run_task;

constexpr const char* kToken = "desktop-core-test-token";

TEST(ShareCalls, AgainstARealShare) {
  ShareProcess share({"--port", "0", "--mux", "tmux", "--session", "main"},
                     {"QUORVEL_TOKEN=" + std::string(kToken)});
  ASSERT_GT(share.port, 0);
  share.recordForHooks(kToken);
  base::testing::ScopedEnv home("QUORVEL_HOME", share.data);
  // Nothing listens on the discard port: a request sent through it fails.
  base::testing::ScopedEnv proxy("http_proxy", "http://127.0.0.1:9");
  base::testing::ScopedEnv proxy_all("ALL_PROXY", "http://127.0.0.1:9");
  QueueThread ui;

  auto record = read_agent_record();
  ASSERT_TRUE(record);
  ShareClient client = loopback_client(*record);
  std::string id = load_client_id();

  auto version = run_task(ui, [client] { return get_version(client); });
  ASSERT_TRUE(version) << version.error().text();
  EXPECT_EQ(version->mux, "tmux");
  EXPECT_FALSE(version->version.empty());
  ASSERT_FALSE(version->muxSocket.empty());

  auto sessions = run_task(ui, [client] { return get_sessions(client); });
  ASSERT_TRUE(sessions) << sessions.error().text();
  ASSERT_EQ(sessions->size(), 1u);
  EXPECT_EQ((*sessions)[0].name, "main");
  EXPECT_EQ((*sessions)[0].windows, 1u);

  auto windows = run_task(ui, [client, id] { return get_windows(client, "main", id); });
  ASSERT_TRUE(windows) << windows.error().text();
  ASSERT_EQ(windows->size(), 1u);
  const records::WindowInfo first = (*windows)[0];
  EXPECT_TRUE(first.active);
  EXPECT_TRUE(first.id.starts_with("@")) << first.id;

  auto agents = run_task(ui, [client] { return get_agents(client); });
  ASSERT_TRUE(agents) << agents.error().text();

  auto preview = run_task(ui, [client] { return get_close_preview(client, "main", std::nullopt); });
  ASSERT_TRUE(preview) << preview.error().text();
  ASSERT_EQ(preview->windows.size(), 1u);
  EXPECT_EQ(preview->windows[0].id, first.id);
  auto one = run_task(ui, [client, w = first.id] { return get_close_preview(client, "main", w); });
  ASSERT_TRUE(one) << one.error().text();
  auto none = run_task(ui, [client] { return get_close_preview(client, "main", "@999"); });
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "HTTP 404");

  auto token = run_task(ui, [client] { return get_terminal_token(client); });
  ASSERT_TRUE(token) << token.error().text();
  EXPECT_FALSE(token->empty());

  // The window's pane rows as a layout: split it, and both panes show.
  share.tmux({"split-window", "-h", "-t", "main:" + std::to_string(first.index)});
  auto rows = run_task(
      ui, [client, w = std::to_string(first.index)] { return get_pane_rows(client, "main", w); });
  ASSERT_TRUE(rows) << rows.error().text();
  PaneLayout layout = pane_layout_from_rows(*rows);
  EXPECT_FALSE(layout.zoomed);
  ASSERT_EQ(layout.panes.size(), 2u);
  EXPECT_EQ(layout.panes[0].geometry.left, 0);
  EXPECT_GT(layout.panes[1].geometry.left, layout.panes[0].geometry.left);
  EXPECT_EQ(layout.panes[0].active + layout.panes[1].active, 1);

  auto made = run_task(ui, [client] { return create_session(client, "work"); });
  ASSERT_TRUE(made) << made.error().text();
  EXPECT_EQ(share.tmux({"list-sessions", "-F", "#{session_name}"}), "main\nwork\n");
  // The share makes sure a plain session exists: asking again is no failure
  // (only a session asked for with an agent is refused once it exists).
  auto again = run_task(ui, [client] { return create_session(client, "work"); });
  EXPECT_TRUE(again) << again.error().text();
  auto bad = run_task(ui, [client] { return create_session(client, "a.b"); });
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "name must match [A-Za-z0-9_-]{1,64} (400)");

  auto renamed = run_task(ui, [client, id] {
    return post_action(client, "main", "rename-window", id, records::Json("renamed"));
  });
  ASSERT_TRUE(renamed) << renamed.error().text();
  windows = run_task(ui, [client, id] { return get_windows(client, "main", id); });
  ASSERT_TRUE(windows) << windows.error().text();
  EXPECT_EQ((*windows)[0].name, "renamed");
  auto refused = run_task(
      ui, [client, id] { return post_action(client, "main", "no-such-action", id, std::nullopt); });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "unsupported action (400)");

  // The multiplexer itself, on the socket the share names.
  MuxTarget tmux{"tmux", version->muxSocket};
  auto read = run_task(ui, [tmux, w = "main:" + std::to_string(first.index)] {
    return read_window_layout(tmux, w);
  });
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(read->id, first.id);
  EXPECT_EQ(read->panes, 2u);
  EXPECT_FALSE(read->zoomed);
  EXPECT_GT(read->width, 0);
  std::string other = layout.panes[0].active ? layout.panes[1].id : layout.panes[0].id;
  auto selected = run_task(ui, [tmux, other] { return select_pane(tmux, other); });
  ASSERT_TRUE(selected) << selected.error().text();
  EXPECT_EQ(share.tmux({"display-message", "-p", "-t", "main:" + std::to_string(first.index),
                        "#{pane_id}"}),
            other + "\n");
  auto wrong = run_task(ui, [tmux] { return select_pane(tmux, "%999"); });
  ASSERT_FALSE(wrong);
  EXPECT_NE(wrong.error().text().find("can't find pane"), std::string::npos)
      << wrong.error().text();

  // A wrong token is refused by the share.
  ShareClient stranger = client;
  stranger.auth.text = "wrong";
  auto refusedVersion = run_task(ui, [stranger] { return get_version(stranger); });
  ASSERT_FALSE(refusedVersion);
  EXPECT_TRUE(http_status_of(refusedVersion.error()).has_value()) << refusedVersion.error().text();
}

}  // namespace
}  // namespace desktop::core
