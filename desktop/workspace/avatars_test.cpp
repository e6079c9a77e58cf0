// The windows' repository owners get their pictures once per window, and
// the account's picture replaces the last one only with a picture.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

#include "base/testing/testing.h"
#include "desktop/core/local/local.h"
#include "desktop/settings/apply.h"
#include "desktop/ui/testing/harness.h"
#include "desktop/ui/window.h"
#include "desktop/workspace/account_window_fixture.h"
#include "desktop/workspace/window_account.h"
#include "desktop/workspace/window_poll.h"
#include "desktop/workspace/workspace.h"
#include "desktop/workspace/workspace_testing.h"
#include "tests/fakes/fake_http.h"

namespace desktop::workspace {
namespace {

using namespace std::chrono_literals;
using base::testing::ScopedEnv;
using base::testing::TempDir;
using qvtest::Answer;

// Runs the window's account part against a local HTTP server that has two PNGs and answers any
// other path with HTML. The tests start a fetch inside an update of the workspace, then turn the
// harness loop until a picture or a request appears, because the answers come back later. The
// server's request log shows what was asked, and the account's state shows what was kept. The
// first test also feeds a session and its windows to the poll part, so that the fetched picture
// can be checked in the drawn sidebar.
std::string png(int width, int height) {
  QImage picture(width, height, QImage::Format_RGB32);
  picture.fill(0xff22aa44);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  picture.save(&buffer, "PNG");
  return bytes.toStdString();
}

struct Pictures : testing::AccountWindowTest {
  TempDir root;
  // The sizes differ, 4x4 and 6x3, so a test can tell which picture it got. The fallback answers
  // 200 as well, so it is the body and not the status that makes it no picture.
  qvtest::FakeHttpServer host{[](const qvtest::Recorded& r) {
    if (r.path == "/acme.png") return Answer{200, png(4, 4), {}};
    if (r.path == "/me.png") return Answer{200, png(6, 3), {}};
    return Answer{200, "<html></html>", {}};
  }};
  // Members are built in this order and SetUp runs after them, so the server has its address
  // before QUORVEL_CODE_HOST is set, and the variables are in place when the window opens.
  ScopedEnv home{"QUORVEL_HOME", root / "home"};
  ScopedEnv code_host{"QUORVEL_CODE_HOST", host.address()};
  ScopedEnv control{"QUORVEL_CONTROL", "http://127.0.0.1:1"};

  void SetUp() override { ASSERT_NO_FATAL_FAILURE(open_window()); }
  void update(const std::function<void(Workspace&, Workspace::Cx&)>& f) {
    ws_root.update(app, [&](Workspace& x, Workspace::Cx& c) { f(x, c); });
  }
  static records::WindowInfo window_of(std::string repo) {
    records::WindowInfo info;
    info.repo = std::move(repo);
    return info;
  }
};

TEST_F(Pictures, EachOwnerIsAskedOnceAndOnlyALoginIsAsked) {
  // Six windows lead to two requests: "Acme" and "acme" share the key "acme", and "page" is asked
  // too. A leading hyphen, an owner of 40 characters and a name without a slash are not asked.
  std::vector<records::WindowInfo> windows = {
      window_of("Acme/tool"), window_of("acme/other"),
      window_of("-x/tool"),   window_of(std::string(40, 'a') + "/long"),
      window_of("noslash"),   window_of("page/site")};
  update([&](Workspace& x, Workspace::Cx& c) {
    WorkspaceProbe::account(x).fetch_missing_avatars(windows, c);
  });
  ASSERT_TRUE(h->run_until(
      [&] {
        auto it = WorkspaceProbe::account(w()).owner_avatars().find("acme");
        // Finding the key is not enough, since an owner that was asked can have an empty entry.
        return it != WorkspaceProbe::account(w()).owner_avatars().end() && it->second;
      },
      20s));
  EXPECT_EQ(WorkspaceProbe::account(w()).owner_avatars().at("acme")->size(), (ui::Size{4, 4}));
  // What is no picture stays asked and without one.
  ASSERT_TRUE(h->run_until([&] { return host.requests("GET", "/page.png").size() == 1; }, 20s));
  // The server logs a request before the window has handled the answer. The extra turns let the
  // HTML arrive, so the empty entry below is a result and not just an early look.
  h->run_for(200ms);
  ASSERT_TRUE(WorkspaceProbe::account(w()).owner_avatars().contains("page"));
  EXPECT_FALSE(WorkspaceProbe::account(w()).owner_avatars().at("page"));
  EXPECT_EQ(WorkspaceProbe::account(w()).owner_avatars().size(), 2u);
  EXPECT_EQ(host.requests("GET", "/acme.png").size(), 1u);
  // This count takes in all paths, so a request for one of the refused names would show up here
  // whatever its path.
  EXPECT_EQ(host.requests().size(), 2u) << "no request for a name that is no login";

  // A new list with the same owners asks nothing more.
  update([&](Workspace& x, Workspace::Cx& c) {
    WorkspaceProbe::account(x).fetch_missing_avatars(windows, c);
  });
  h->run_for(200ms);
  EXPECT_EQ(host.requests().size(), 2u);

  // The sidebar's window rows show the owner's picture beside the icon;
  // an owner without one shows none.
  update([&](Workspace& x, Workspace::Cx& c) {
    core::LocalShare share;
    share.version.mux = "tmux";
    WorkspaceProbe::set_found_share(x, share);
    // The session is stored before its windows, which are filed under its name "main".
    WorkspaceProbe::poll(x).keep_local_sessions(
        WorkspaceProbe::poll_window(x), {records::SessionInfo{.name = "main", .windows = 2}}, c);
    records::WindowInfo tool = window_of("Acme/tool");
    tool.index = 0;
    tool.name = "tool";
    tool.icon = "git";
    records::WindowInfo site = window_of("page/site");
    site.index = 1;
    site.name = "site";
    site.icon = "git";
    WorkspaceProbe::poll(x).keep_session_windows(LocalTarget{}, "main", {tool, site});
    c.notify();
  });
  h->draw();
  // The id ends in the window's index: 0 is the row of Acme/tool, 1 the row of page/site.
  auto pic = h->bounds_of("winavatar-local-main-0");
  ASSERT_TRUE(pic);
  EXPECT_NEAR(pic->size.width, 14, 0.01);
  // The colour png() fills with, written here as RGBA where QImage takes ARGB.
  EXPECT_TRUE(h->shows("winavatar-local-main-0", ui::rgba(0x22aa44ff), 8));
  EXPECT_FALSE(h->find("winavatar-local-main-1"));
}

TEST_F(Pictures, TheAccountPictureIsReplacedOnlyByAPicture) {
  update([&](Workspace& x, Workspace::Cx& c) {
    WorkspaceProbe::account(x).load_picture(host.address() + "/me.png", c);
  });
  ASSERT_TRUE(
      h->run_until([&] { return WorkspaceProbe::account(w()).account_picture() != nullptr; }, 20s));
  // Kept to compare the pointer itself at the end: even an equal picture loaded anew would fail
  // the test.
  auto first = WorkspaceProbe::account(w()).account_picture();
  EXPECT_EQ(first->size(), (ui::Size{6, 3}));
  update([&](Workspace& x, Workspace::Cx& c) {
    WorkspaceProbe::account(x).load_picture(host.address() + "/page", c);
  });
  ASSERT_TRUE(h->run_until([&] { return host.requests("GET", "/page").size() == 1; }, 20s));
  // Gives the window time to handle the HTML answer; a check made right after the request could
  // pass before anything was decided.
  h->run_for(300ms);
  EXPECT_EQ(WorkspaceProbe::account(w()).account_picture(), first);
}

}  // namespace
}  // namespace desktop::workspace
