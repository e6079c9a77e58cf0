// Signing in from the window with the device code, and out again, against
// the stand-in identity provider and control plane.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QBuffer>
#include <QImage>

#include "base/fs.h"
#include "base/testing/testing.h"
#include "desktop/core/account/auth.h"
#include "desktop/core/net/testing.h"
#include "desktop/settings/apply.h"
#include "desktop/theme/actions.h"
#include "desktop/ui/testing/harness.h"
#include "desktop/ui/testing/opened_urls.h"
#include "desktop/ui/window.h"
#include "desktop/workspace/account_window_fixture.h"
#include "desktop/workspace/machine_links.h"
#include "desktop/workspace/window_account.h"
#include "desktop/workspace/workspace.h"
#include "desktop/workspace/workspace_testing.h"
#include "tests/fakes/control_plane.h"
#include "tests/fakes/identity_provider.h"
#include "tests/fakes/test_ca.h"

namespace desktop::workspace {
namespace {

using namespace std::chrono_literals;
using base::testing::ScopedEnv;
using base::testing::TempDir;
using qvtest::Answer;
namespace ws = theme::workspace;

// Makes a 5 by 5 PNG in memory. The size matters: the first test compares the picture the window
// decoded with 5 by 5.
std::string png_bytes() {
  QImage picture(5, 5, QImage::Format_RGB32);
  picture.fill(0xff884422);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  picture.save(&buffer, "PNG");
  return bytes.toStdString();
}

// Each server needs the one before it: the certificate authority signs for `pictures`, whose
// address goes into the answers of `idp`, which `cp` is given in turn. Keep the members in this
// order, since C++ builds them as they are declared.
struct SignInWindow : testing::AccountWindowTest {
  TempDir root;
  // Where the account's picture is: only an https address is taken.
  qvtest::TestCA ca;
  // Every path gets the same picture, so only the recorded requests tell which address the window
  // asked for.
  qvtest::FakeHttpServer pictures{[](const qvtest::Recorded&) {
                                    return Answer{200, png_bytes(), {}};
                                  },
                                  ca.server()};
  // Points the program at the test authority, so the https picture server's certificate can be
  // verified.
  ScopedEnv ca_file{"QUORVEL_CA_FILE", ca.ca_file()};
  // One pending poll keeps the sign-in waiting for a while, which gives the first test time to see
  // the code before the approval goes through.
  qvtest::FakeIdentityProvider idp{{.picture = pictures.address() + "/me.png", .pending_polls = 1}};
  qvtest::FakeControlPlane cp{&idp};
  ScopedEnv home{"QUORVEL_HOME", root / "home"};
  ScopedEnv issuer{"QUORVEL_ISSUER", idp.issuer()};
  ScopedEnv control{"QUORVEL_CONTROL", cp.address()};
  ScopedEnv client{"QUORVEL_CLIENT_ID", std::nullopt};
  // No qv of the user's is asked to sign out.
  ScopedEnv path{"PATH", root.path()};
  ui::testing::OpenedUrls opened;

  // Gives false when the limit passes first, so callers wrap it in an ASSERT to stop before they
  // read state that never came.
  bool until(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    return h->run_until(done, limit);
  }
  std::string auth_file() { return root / "home/auth.json"; }
};

TEST_F(SignInWindow, TheCodeIsShownWhileTheBrowserApprovesItThenTheAccountIsRead) {
  // `open_window` has its own ASSERT, which returns only from that function. Without this wrapper
  // a failed open would carry on here with a null window and harness.
  ASSERT_NO_FATAL_FAILURE(open_window());
  ASSERT_TRUE(h->dispatch(ws::SignIn{}));
  // The dispatch returns before the device code has come over the network, so the pending sign-in
  // has to be waited for.
  ASSERT_TRUE(until([&] { return WorkspaceProbe::account(w()).pending_sign_in().has_value(); }));
  // The approval page with the code in it, when the issuer gives one.
  ASSERT_EQ(opened.urls.size(), 1u);
  EXPECT_EQ(opened.urls[0],
            WorkspaceProbe::account(w()).pending_sign_in()->verification_uri_complete);
  EXPECT_FALSE(WorkspaceProbe::account(w()).pending_sign_in()->user_code.empty());
  // The menus read the sign-in as waiting for its code.
  h->draw();
  EXPECT_EQ(account_state_snapshot(app).code,
            WorkspaceProbe::account(w()).pending_sign_in()->user_code);
  EXPECT_EQ(sign_in_state(account_state_snapshot(app)), SignInState::SigningIn);

  // Both conditions are needed: the pending sign-in also goes away on a failure, but then there is
  // no label. In that case the wait runs out and the note is printed as the reason.
  ASSERT_TRUE(until([&] {
    return !WorkspaceProbe::account(w()).pending_sign_in() && WorkspaceProbe::account(w()).label();
  })) << WorkspaceProbe::account(w()).note().value_or("");
  EXPECT_EQ(*WorkspaceProbe::account(w()).label(), "ada@example.com");
  EXPECT_FALSE(WorkspaceProbe::account(w()).note());
  // The published state is waited for on its own, as it need not change in the same step as the
  // window's label.
  ASSERT_TRUE(
      until([&] { return sign_in_state(account_state_snapshot(app)) == SignInState::SignedIn; }));
  EXPECT_EQ(account_state_snapshot(app).account->second, "ada@example.com");
  struct stat st {};
  ASSERT_EQ(::stat(auth_file().c_str(), &st), 0);
  // The mask drops the file type bits that `stat` puts in the same number. What remains must be
  // 0600, since the file holds tokens that only its owner may read.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(until([&] { return !cp.http().requests("GET", "/api/machines").empty(); }))
      << "the new sign-in lists the account's machines";
  // The account's picture comes once, and shows in place of the initial.
  ASSERT_TRUE(until([&] { return WorkspaceProbe::account(w()).account_picture() != nullptr; }));
  EXPECT_EQ(WorkspaceProbe::account(w()).account_picture()->size(), (ui::Size{5, 5}));
  h->draw();
  EXPECT_EQ(pictures.requests("GET", "/me.png").size(), 1u);
  // A second refresh of the machines gives the window a reason to ask for the picture again; the
  // count of one after it shows that it did not.
  ws_root.update(
      app, [](Workspace& x, Workspace::Cx& c) { WorkspaceProbe::account(x).refresh_machines(c); });
  h->run_for(300ms);
  EXPECT_EQ(pictures.requests("GET", "/me.png").size(), 1u)
      << "the same address is not asked again";
}

// A provider that gives no address with the code in it: the plain one
// opens, and the code shows for the user to type.
TEST_F(SignInWindow, WithoutACompleteAddressThePlainOneOpens) {
  ASSERT_NO_FATAL_FAILURE(open_window());
  // The empty `verification_uri_complete` is what makes the window fall back to the plain address.
  // The interval of 1 second leaves a gap before the first poll, in which the pending code can be
  // checked.
  idp.http().script("POST", idp.path("device"),
                    {Answer::json(200, {{"device_code", "d"},
                                        {"user_code", "WXYZ-1234"},
                                        {"verification_uri", "https://auth.example/device"},
                                        {"verification_uri_complete", ""},
                                        {"expires_in", 600},
                                        {"interval", 1}})});
  // The first poll is told that the code expired, so the sign-in ends with a note soon after the
  // interval, long before the 600 seconds of `expires_in`.
  idp.http().script("POST", idp.path("token"), {Answer::json(400, {{"error", "expired_token"}})});
  ASSERT_TRUE(h->dispatch(ws::SignIn{}));
  ASSERT_TRUE(until([&] { return !opened.urls.empty(); }));
  EXPECT_EQ(opened.urls, std::vector<std::string>{"https://auth.example/device"});
  // This must follow the opened address without a long wait: once the poll has its answer, the
  // pending sign-in is gone.
  ASSERT_TRUE(WorkspaceProbe::account(w()).pending_sign_in())
      << "the poll waits a second before it asks";
  EXPECT_EQ(WorkspaceProbe::account(w()).pending_sign_in()->user_code, "WXYZ-1234");
  ASSERT_TRUE(until([&] { return WorkspaceProbe::account(w()).note().has_value(); }));
  EXPECT_EQ(*WorkspaceProbe::account(w()).note(), "sign-in: the code expired");
  EXPECT_FALSE(base::exists(auth_file()));
}

// All cases run in one window, so each must leave it as it found it: no pending code, no account,
// no note. A failure at `device` comes before any page opens, while a failure at `token` comes
// after one has.
TEST_F(SignInWindow, FailuresAreSaidInTheAccountArea) {
  struct Case {
    const char* name;
    // The one endpoint made to fail in this case; the provider answers the other in its usual way.
    std::string endpoint;
    std::vector<Answer> answers;
    std::string note;
    bool code_shown;  // the device code came, so a page opened
  } cases[] = {
      {"no device code",
       "device",
       {Answer::json(400, {{"error", "invalid_client"}})},
       "could not start sign-in: HTTP 400",
       false},
      {"refused",
       "token",
       {Answer::json(400, {{"error", "access_denied"}})},
       "sign-in: sign-in was refused",
       true},
      {"expired",
       "token",
       {Answer::json(400, {{"error", "expired_token"}})},
       "sign-in: the code expired",
       true},
      {"a 400 that is no JSON",
       "token",
       {Answer{400, "<html>", {}}},
       "sign-in: sign-in failed: HTTP 400",
       true},
      {"another error",
       "token",
       {Answer::json(400, {{"error", "invalid_grant"}})},
       "sign-in: invalid_grant",
       true},
  };
  ASSERT_NO_FATAL_FAILURE(open_window());
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops answers an earlier case left unused, which would otherwise be given to this one.
    idp.http().clear_scripts();
    idp.http().script("POST", idp.path(c.endpoint), c.answers);
    // The count below is for one case, so addresses opened by the cases before must not add to it.
    opened.urls.clear();
    ASSERT_TRUE(h->dispatch(ws::SignIn{}));
    ASSERT_TRUE(until([&] { return WorkspaceProbe::account(w()).note().has_value(); }));
    // Known error codes become words, as `access_denied` becomes "sign-in was refused". An unknown
    // one such as `invalid_grant` is shown as it is, and a body like "<html>" with no code to read
    // leaves only the HTTP status.
    EXPECT_EQ(*WorkspaceProbe::account(w()).note(), c.note);
    EXPECT_EQ(opened.urls.size(), c.code_shown ? 1u : 0u);
    EXPECT_FALSE(WorkspaceProbe::account(w()).pending_sign_in()) << "the code leaves the window";
    EXPECT_FALSE(base::exists(auth_file()));
    EXPECT_FALSE(WorkspaceProbe::account(w()).label());
    // The wait above ends as soon as there is any note, so a note left here would end the next
    // case's wait at once with the wrong text.
    ws_root.update(app, [](Workspace& x, Workspace::Cx&) {
      WorkspaceProbe::account(x).set_note(std::nullopt);
    });
  }
}

// Goes through the prompt twice, first cancelled and then confirmed, and then signs in again to
// see that no link from before the sign-out is used.
TEST_F(SignInWindow, SignOutAsksThenForgetsTheAccountAndTheMachinesLinks) {
  auto t = idp.issue("user-1", "ada@example.com", 3600);
  ASSERT_TRUE(base::make_dirs(root / "home", 0700));
  // The account is on disk before the window opens, so the test starts signed in without going
  // through the device code.
  ASSERT_TRUE(
      base::write_file(auth_file(),
                       "{\"accessToken\": \"" + t.access + "\", \"refreshToken\": \"" + t.refresh +
                           "\", \"expiresAt\": " + std::to_string(core::wall_ms() + 3600000) +
                           ", \"subject\": \"user-1\", \"email\": \"ada@example.com\"}",
                       0600));
  ASSERT_NO_FATAL_FAILURE(open_window());
  ws_root.update(
      app, [](Workspace& x, Workspace::Cx& c) { WorkspaceProbe::account(x).refresh_machines(c); });
  ASSERT_TRUE(until([&] { return WorkspaceProbe::account(w()).label().has_value(); }));
  {
    // The map is guarded by `mu`. The lock has a block of its own so that it is released before
    // the harness runs the window again, which may need the same mutex.
    std::lock_guard lock(WorkspaceProbe::machine_links(w())->mu);
    // An empty client stands for a link made earlier. It is never connected; the test only looks
    // at whether the entry stays or goes.
    WorkspaceProbe::machine_links(w())->by_slug.emplace("box-b", core::ShareClient{});
  }

  // Cancel keeps everything.
  ASSERT_TRUE(h->dispatch(ws::SignOut{}));
  ASSERT_TRUE(until([&] { return window->shown_prompt() != nullptr; }));
  EXPECT_EQ(window->shown_prompt()->title, "Sign out?");
  // Button 1 is Cancel and button 0, used further down, confirms.
  ASSERT_TRUE(window->answer_prompt(1));
  // Gives a sign-out started by mistake time to show before the file, the label and the links are
  // checked.
  h->run_for(300ms);
  EXPECT_TRUE(base::exists(auth_file()));
  EXPECT_TRUE(WorkspaceProbe::account(w()).label());
  {
    std::lock_guard lock(WorkspaceProbe::machine_links(w())->mu);
    EXPECT_EQ(WorkspaceProbe::machine_links(w())->by_slug.size(), 1u) << "the links stay";
  }

  ASSERT_TRUE(h->dispatch(ws::SignOut{}));
  ASSERT_TRUE(until([&] { return window->shown_prompt() != nullptr; }));
  ASSERT_TRUE(window->answer_prompt(0));
  // The label going away marks the end of the sign-out in the window; the file and the links are
  // checked only after it.
  ASSERT_TRUE(until([&] { return !WorkspaceProbe::account(w()).label(); }));
  EXPECT_FALSE(base::exists(auth_file()));
  ASSERT_TRUE(
      until([&] { return sign_in_state(account_state_snapshot(app)) == SignInState::SignedOut; }));
  EXPECT_TRUE(account_state_snapshot(app).machines.empty());
  {
    std::lock_guard lock(WorkspaceProbe::machine_links(w())->mu);
    EXPECT_TRUE(WorkspaceProbe::machine_links(w())->by_slug.empty());
  }

  // Signed in again, the next link to that machine is asked of the control
  // plane, not taken from before the sign-out.
  auto again = idp.issue("user-1", "ada@example.com", 3600);
  // The directory is still there from the first write, so only the file is written again, with the
  // newly issued tokens.
  ASSERT_TRUE(base::write_file(
      auth_file(),
      "{\"accessToken\": \"" + again.access + "\", \"refreshToken\": \"" + again.refresh +
          "\", \"expiresAt\": " + std::to_string(core::wall_ms() + 3600000) +
          ", \"subject\": \"user-1\", \"email\": \"ada@example.com\"}",
      0600));
  // From here on the record holds only what opening the link asks for.
  cp.http().clear_requests();
  core::testing::QueueThread ui;
  // The shared links are taken from the window here, as the lambda is made, so the task itself
  // does not read the window.
  auto link = core::testing::run_task(ui, [links = WorkspaceProbe::machine_links(w())] {
    return open_machine_address(links, RemoteTarget{"box-b", "Box B"}, false);
  });
  // With the old `box-b` entry still in the map, the link could have been answered from it and no
  // request would be seen.
  EXPECT_EQ(cp.http().requests("POST", "/api/machines/box-b/open").size(), 1u)
      << "the control plane is asked for the machine's address";
  EXPECT_FALSE(link) << "the control plane lists no such machine, so there is no link";
}

}  // namespace
}  // namespace desktop::workspace
