// The Ghosts tab against a loopback stand-in of GET /api/ptys and POST
// /api/ptys/clean: the list by folder, rows, the dry run, the confirmation
// and what each outcome and failure shows.
#include "desktop/status/ghosts_view.h"

#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>

#include "base/testing/testing.h"
#include "desktop/core/net/url.h"
#include "desktop/settings/apply.h"
#include "desktop/ui/kit.h"
#include "desktop/ui/testing/harness.h"
#include "desktop/ui/window.h"
#include "tests/fakes/fake_http.h"

namespace desktop::status {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using qvtest::Answer;

// `procs` is taken from the pids, so the two agree; a shell without pids has 0 processes. Ages
// come from `ageSec` alone here, as `startedAt` is a fixed 0.
json shell(std::string tty, std::string cwd, int64_t age, std::vector<int64_t> pids,
           std::string argv = "-bash") {
  return {{"tty", tty}, {"procs", pids.size()}, {"startedAt", 0}, {"ageSec", age},
          {"cwd", cwd}, {"argv", argv},         {"pids", pids}};
}

// `count` goes out as `shells` and is not derived from the entries. The callers pass the sum of
// the pids, so three shells with 3, 1 and 0 pids go with 4. The pty figures are fixed, and the
// status line and the event checks below rely on 180 of 256.
json list(std::vector<json> shells, uint32_t count) {
  return {{"supported", true},
          {"ptys", {{"max", 256}, {"used", 180}, {"approx", true}, {"level", "warn"}}},
          {"ghosts", {{"scannedAt", 1}, {"ttys", shells}, {"shells", count}}}};
}

// Holds an answer back so that a test can look at the view, or click in it, while the request is
// still out.
Answer later(Answer a, std::chrono::milliseconds d) {
  a.delay = d;
  return a;
}

// The order of the members matters: `env` needs the path of `home`, and `port` starts from the
// running `share`. Destruction runs the other way, so the subscription, the harness and the view
// go before the app, and the app before the server.
struct GhostsTab : ::testing::Test {
  base::testing::TempDir home;
  base::testing::ScopedEnv env{"QUORVEL_HOME", home.path()};
  qvtest::FakeHttpServer share{[](const qvtest::Recorded&) { return Answer::empty(404); }};
  std::atomic<int> port{share.port()};
  ui::App app;
  ui::Window* window = nullptr;
  ui::Entity<GhostsView> view;
  std::unique_ptr<ui::testing::Harness> h;
  std::vector<GhostsPtys> events;
  ui::Subscription sub;

  // Builds the client afresh on every call, so a new value in `port` takes effect at the next
  // request without a new view. It captures the fixture by `this`, which therefore has to outlive
  // the view.
  core::ClientSource client() {
    return [this](bool) -> boost::asio::awaitable<base::Result<core::ShareClient>> {
      core::ShareClient c;
      c.auth.text = "tok";
      c.base = *core::parse_url("http://127.0.0.1:" + std::to_string(port.load()));
      co_return c;
    };
  }
  // Settings have to be installed before `make`, which reads and counts ghost_intro_seen. The
  // default of 5 is past the three views that open the explanation, so it stays closed unless a
  // test passes less than 3. A failed ASSERT in here ends this helper but not the calling test.
  void open(uint32_t intro_seen = 5) {
    ui::kit::init(app);
    core::Settings s;
    s.ghost_intro_seen = intro_seen;
    settings::install_settings(app, s);
    window = ui::testing::open_window(app, {1000, 700});
    ASSERT_NE(window, nullptr);
    GhostsViewOptions o;
    // Short enough for a test to wait the notice out, yet longer than the few frames it takes to
    // read it.
    o.notice_life = 300ms;
    view = GhostsView::make(*window, app, "ana", client(), o);
    window->set_root(view);
    sub = app.subscribe(view.id(), std::type_index(typeid(GhostsPtys)), [this](const void* e) {
      events.push_back(*static_cast<const GhostsPtys*>(e));
    });
    h = std::make_unique<ui::testing::Harness>(*window);
    h->draw();
  }
  const GhostsView& v() { return view.read(app); }
  // Draws before every check, so when it returns true the drawn elements match the state that
  // `done` saw, and text can be read without another draw. It gives up after ten seconds, hence
  // the ASSERT_TRUE around its calls.
  bool until(const std::function<bool()>& done) {
    return h->run_until(
        [&] {
          h->draw();
          return done();
        },
        10s);
  }
  // Holds dry runs and real clean-ups alike, in order of arrival; the `run` field of the body
  // tells them apart.
  std::vector<qvtest::Recorded> cleans() { return share.requests("POST", "/api/ptys/clean"); }
};

// A reply of `supported: false` is still an answer and not a load error, so the wait on `answer()`
// ends; what is missing is the list, and with it the time and the clean-up button.
TEST_F(GhostsTab, AShareThatCannotListShowsSo) {
  share.always("GET", "/api/ptys", Answer::json(200, {{"supported", false}}));
  open();
  EXPECT_EQ(h->text_of("ghost-looking"), "Looking\u2026");
  ASSERT_TRUE(until([&] { return v().answer().has_value(); }));
  EXPECT_EQ(h->text_of("ghost-status-text"), "Couldn't check for ghost shells.");
  EXPECT_FALSE(h->find("ghost-checked")) << "no time without a list";
  EXPECT_FALSE(h->find("ghost-clean-all"));
}

TEST_F(GhostsTab, ScanFailuresKeepTheOldAnswer) {
  // One answer per scan, in this order: the list for the first scan, then a failure for every
  // click. The two 404s differ in their body alone: a bare one is read as a qv without this route,
  // one with an `error` text is shown as that text and its status.
  share.script("GET", "/api/ptys",
               {Answer::json(200, list({shell("pts/1", "/w", 60, {1})}, 1)), Answer::empty(403),
                Answer::empty(404), Answer::json(404, {{"error", "no such route"}})});
  open();
  ASSERT_TRUE(until([&] { return v().answer().has_value(); }));
  const char* texts[] = {"Only the machine's owner can see its ghost shells.",
                         "This machine's qv does not list ghost shells. `qv upgrade` there.",
                         "Couldn't reach ana: no such route (404)"};
  for (const char* t : texts) {
    ASSERT_TRUE(h->click("ghost-again"));
    // This wait works because the click has already set `checking`; if the scan began later, the
    // wait would pass at once and the old error would be compared.
    ASSERT_TRUE(until([&] { return !v().checking(); }));
    EXPECT_EQ(v().load_error(), t);
    EXPECT_TRUE(v().answer()) << "the old answer stays";
    EXPECT_EQ(h->text_of("ghost-load-error"), t);
  }
}

TEST_F(GhostsTab, GroupsRowsAndTheStatusLine) {
  // The numbers behind the texts below: 3 + 1 + 0 pids give 4 processes; 120 s and 90000 s give
  // the range 2m to 1d; three pids show as one and "+2". pts/3 has the root as its folder, which
  // counts as no folder.
  share.always("GET", "/api/ptys",
               Answer::json(200, list({shell("pts/1", "/home/ana/p", 90000, {11, 12, 13}),
                                       shell("pts/2", "/home/ana/p", 120, {21}),
                                       shell("pts/3", "/", 59, {})},
                                      4)));
  open(0);
  ASSERT_TRUE(until([&] { return v().answer().has_value(); }));
  EXPECT_TRUE(v().explain_open()) << "the first views open the explanation";
  EXPECT_NE(h->text_of("ghost-explain").find("this computer's 256 terminals"), std::string::npos);
  EXPECT_EQ(h->text_of("ghost-status-text"), "3 ghost shells · 4 processes");
  EXPECT_EQ(h->text_of("ghost-ptys"), "· PTY about 180 of 256");
  EXPECT_EQ(h->text_of("ghost-clean-all"), "Clean up all 3");
  // Compares the eight characters of the word and its space, since the time that follows changes
  // with every run.
  EXPECT_EQ(h->text_of("ghost-checked").substr(0, 8), "Checked ");
  // The folder group is open, the no-folder group folded.
  EXPECT_NE(h->text_of("ghost-group-/home/ana/p").find("2 · 2m\u20131d"), std::string::npos)
      << h->text_of("ghost-group-/home/ana/p");
  EXPECT_TRUE(h->find("ghost-row-pts/1"));
  EXPECT_FALSE(h->find("ghost-row-pts/3"));
  // The folded mark is one character but three bytes in UTF-8, hence the 3.
  EXPECT_EQ(h->text_of("ghost-group-/").substr(0, 3), "\u203a");
  ASSERT_TRUE(h->click("ghost-group-/"));
  h->draw();
  EXPECT_TRUE(h->find("ghost-row-pts/3"));
  // A row opens to its details.
  EXPECT_NE(h->text_of("ghost-row-pts/1").find("+2"), std::string::npos);
  ASSERT_TRUE(h->click("ghost-row-pts/1"));
  h->draw();
  EXPECT_NE(h->text_of("ghost-details-pts/1").find("pids 11 12 13"), std::string::npos);
  EXPECT_TRUE(h->find("ghost-copy-pts/1"));
  // A shell without a folder still opens to its details, but is told as "No folder" and has no
  // copy control.
  ASSERT_TRUE(h->click("ghost-row-pts/3"));
  h->draw();
  EXPECT_NE(h->text_of("ghost-details-pts/3").find("No folder (/)"), std::string::npos);
  EXPECT_FALSE(h->find("ghost-copy-pts/3"));
  // The choices outlive a scan.
  ASSERT_TRUE(h->click("ghost-again"));
  ASSERT_TRUE(until([&] { return !v().checking(); }));
  EXPECT_TRUE(h->find("ghost-details-pts/1"));
  EXPECT_TRUE(h->find("ghost-row-pts/3"));
}

TEST_F(GhostsTab, TheIntroOpensThreeTimesThenTheLink) {
  share.always("GET", "/api/ptys", Answer::json(200, {{"supported", false}}));
  // 3 is the first count at which the explanation stays closed. The view is counted all the same,
  // so the setting goes from 3 to 4.
  open(3);
  EXPECT_FALSE(v().explain_open());
  EXPECT_EQ(settings::settings(app).ghost_intro_seen, 4u) << "each view counts";
  ASSERT_TRUE(h->click("ghost-what"));
  h->draw();
  EXPECT_TRUE(v().explain_open());
  // Without a list there is no maximum to name, so the text says "limited" where the list's 256
  // would stand.
  EXPECT_NE(h->text_of("ghost-explain").find("this computer's limited terminals"),
            std::string::npos);
}

TEST_F(GhostsTab, ACleanUpSendsOnlyWhatTheDryRunFoundAfterTheConfirmation) {
  share.always(
      "GET", "/api/ptys",
      Answer::json(200, list({shell("pts/1", "/w", 600, {11}), shell("pts/2", "/w", 600, {21, 22}),
                              shell("pts/3", "/v", 600, {31})},
                             4)));
  // Of the three shells asked about, two can be cleaned. pts/3 changed in the meantime, so it must
  // drop out of the confirmation and of the request that follows.
  json dry = {{"dryRun", true},
              {"ttys",
               {{{"tty", "pts/1"}, {"state", "would-clean"}, {"pids", {11}}},
                {{"tty", "pts/2"}, {"state", "would-clean"}, {"pids", {21, 22}}},
                {{"tty", "pts/3"}, {"state", "changed"}}}}};
  // A partial success: pts/1 ends, while pts/2 is left with pid 22 still running. `after` carries
  // the new list along with the outcome.
  json done = {{"freed", 1},
               {"ttys",
                {{{"tty", "pts/1"}, {"state", "cleaned"}},
                 {{"tty", "pts/2"}, {"state", "left"}, {"left", {22}}}}},
               {"after", list({shell("pts/2", "/w", 600, {22})}, 1)}};
  // The delay keeps the dry run out long enough for the button's busy text and the second click to
  // be tested.
  share.script("POST", "/api/ptys/clean", {later(Answer::json(200, dry), 300ms)});
  open();
  ASSERT_TRUE(until([&] { return v().answer().has_value(); }));
  ASSERT_TRUE(h->click("ghost-clean-all"));
  h->draw();
  EXPECT_EQ(h->text_of("ghost-clean-all"), "Cleaning up\u2026");
  // Another control while the dry run is out does nothing.
  ASSERT_TRUE(h->click("ghost-clean-group-/v"));
  ASSERT_TRUE(until([&] { return v().confirm().has_value(); }));
  // One request shows that the click on the group's button was dropped while the dry run was out,
  // and not queued behind it.
  ASSERT_EQ(cleans().size(), 1u);
  EXPECT_EQ(cleans()[0].json()["run"], false);
  EXPECT_EQ(cleans()[0].json()["ttys"], json({"pts/1", "pts/2", "pts/3"}));
  // "all 2" counts the shells the dry run would clean, not the three in the list.
  EXPECT_EQ(h->text_of("ghost-confirm-title"), "Clean up all 2 ghost shells?");
  EXPECT_NE(h->text_of("ghost-confirm-detail").find("1 changed since the list was read"),
            std::string::npos);
  EXPECT_EQ(h->text_of("ghost-run"), "Clean up all 2");

  // A press inside the card keeps it; Escape closes it without a request.
  ASSERT_TRUE(h->click("ghost-confirm-title"));
  h->draw();
  EXPECT_TRUE(v().confirm());
  ASSERT_TRUE(h->key("escape"));
  h->draw();
  EXPECT_FALSE(v().confirm());
  // Still the dry run alone: cancelling sent nothing to the machine.
  EXPECT_EQ(cleans().size(), 1u);

  // Again, and this time run it.
  share.script("POST", "/api/ptys/clean", {Answer::json(200, dry), Answer::json(200, done)});
  ASSERT_TRUE(h->click("ghost-clean-all"));
  ASSERT_TRUE(until([&] { return v().confirm().has_value(); }));
  ASSERT_TRUE(h->click("ghost-run"));
  ASSERT_TRUE(until([&] { return v().notice().has_value(); }));
  // Two dry runs, the cancelled one and this one, and then the real clean-up, which is why index 2
  // is looked at next.
  ASSERT_EQ(cleans().size(), 3u);
  EXPECT_EQ(cleans()[2].json()["run"], true);
  EXPECT_EQ(cleans()[2].json()["ttys"], json({"pts/1", "pts/2"})) << "only the would-clean";
  EXPECT_EQ(v().notice()->text, "Cleaned up 1 of 2. 1 is still running.");
  EXPECT_TRUE(v().notice()->warning);
  EXPECT_EQ(v().stuck_ttys(), (std::set<std::string>{"pts/2"}));
  h->draw();
  EXPECT_NE(h->text_of("ghost-row-pts/2").find("Didn't stop"), std::string::npos);
  EXPECT_EQ(h->text_of("ghost-clean-pts/2"), "Try again");
  // The first scan and both dry runs have been answered by now, so a single event means that it
  // came from the clean-up, with the pty figures of its `after`.
  ASSERT_EQ(events.size(), 1u);
  ASSERT_TRUE(events[0].ptys);
  EXPECT_EQ(events[0].ptys->used, 180u);
  // A warning stays past the notice's life; the stuck mark past a scan.
  h->run_for(500ms);
  EXPECT_TRUE(v().notice());
  ASSERT_TRUE(h->click("ghost-again"));
  ASSERT_TRUE(until([&] { return !v().checking(); }));
  // The scan's answer still lists pts/2, so its mark has to survive the new list.
  EXPECT_EQ(v().stuck_ttys(), (std::set<std::string>{"pts/2"}));
}

TEST_F(GhostsTab, APlainResultGoesAfterAWhile) {
  share.always("GET", "/api/ptys", Answer::json(200, list({shell("pts/1", "/w", 600, {11})}, 1)));
  // Neither answer has an `after`. With the second one the view learns that the shell is gone, but
  // gets no new list from it.
  share.script(
      "POST", "/api/ptys/clean",
      {Answer::json(200, {{"ttys", {{{"tty", "pts/1"}, {"state", "would-clean"}}}}}),
       Answer::json(200, {{"freed", 1}, {"ttys", {{{"tty", "pts/1"}, {"state", "cleaned"}}}}})});
  open();
  ASSERT_TRUE(until([&] { return v().answer().has_value(); }));
  ASSERT_TRUE(h->click("ghost-row-pts/1"));
  h->draw();
  ASSERT_TRUE(h->click("ghost-clean-pts/1"));
  ASSERT_TRUE(until([&] { return v().confirm().has_value(); }));
  EXPECT_EQ(v().confirm()->title, "Clean up this ghost shell?");
  EXPECT_EQ(v().confirm()->key, "row:pts/1");
  // Taken just before the run, so that the first scan is not mistaken for the one the clean-up
  // starts.
  size_t scans = share.requests("GET", "/api/ptys").size();
  ASSERT_TRUE(h->click("ghost-run"));
  ASSERT_TRUE(until([&] { return v().notice().has_value(); }));
  EXPECT_EQ(v().notice()->text, "Cleaned up 1 · 1 terminal freed");
  EXPECT_FALSE(v().notice()->warning);
  // No warning here, so the 300 ms set in `open` apply; this wait also gives the new scan time to
  // reach the server before it is counted.
  ASSERT_TRUE(until([&] { return !v().notice().has_value(); })) << "the notice goes";
  EXPECT_GT(share.requests("GET", "/api/ptys").size(), scans) << "no `after`: a scan";
}

TEST_F(GhostsTab, NothingLeftToCleanRescans) {
  share.always("GET", "/api/ptys", Answer::json(200, list({shell("pts/1", "/w", 600, {11})}, 1)));
  // The one shell is no longer a ghost, so there is nothing to confirm: no card opens, and a
  // notice and a new scan take its place.
  share.script("POST", "/api/ptys/clean",
               {Answer::json(200, {{"ttys", {{{"tty", "pts/1"}, {"state", "not-a-ghost"}}}}})});
  open();
  ASSERT_TRUE(until([&] { return v().answer().has_value(); }));
  size_t scans = share.requests("GET", "/api/ptys").size();
  ASSERT_TRUE(h->click("ghost-clean-all"));
  ASSERT_TRUE(until([&] { return v().notice().has_value(); }));
  EXPECT_EQ(v().notice()->text, "Nothing to clean up: these changed since the list was read.");
  EXPECT_FALSE(v().confirm());
  ASSERT_TRUE(until([&] { return share.requests("GET", "/api/ptys").size() > scans; }));
}

TEST_F(GhostsTab, ADroppedConnectionBeforeAndAfterTheRequestTellTwoStories) {
  share.always("GET", "/api/ptys", Answer::json(200, list({shell("pts/1", "/w", 600, {11})}, 1)));
  json dry = {{"ttys", {{{"tty", "pts/1"}, {"state", "would-clean"}}}}};
  // The second answer drops the connection after the request has arrived, so the view can't know
  // whether the clean-up ran, and must say so.
  share.script("POST", "/api/ptys/clean", {Answer::json(200, dry), Answer::dropped()});
  open();
  ASSERT_TRUE(until([&] { return v().answer().has_value(); }));
  ASSERT_TRUE(h->click("ghost-clean-all"));
  ASSERT_TRUE(until([&] { return v().confirm().has_value(); }));
  size_t scans = share.requests("GET", "/api/ptys").size();
  ASSERT_TRUE(h->click("ghost-run"));
  ASSERT_TRUE(until([&] { return v().notice().has_value(); }));
  EXPECT_EQ(v().notice()->text,
            "ana didn't answer. Some may have been cleaned up; the list refreshes when it does.");
  EXPECT_TRUE(v().notice()->warning);
  ASSERT_TRUE(until([&] { return share.requests("GET", "/api/ptys").size() > scans; }));
  // `stale` marks the list as doubtful after the lost answer; a fresh scan settles what is still
  // there.
  ASSERT_TRUE(until([&] { return !v().stale(); })) << "the scan's answer ends the doubt";

  // Now the machine is gone before the request: nothing can have ended.
  share.script("POST", "/api/ptys/clean", {Answer::json(200, dry)});
  ASSERT_TRUE(h->click("ghost-clean-all"));
  ASSERT_TRUE(until([&] { return v().confirm().has_value(); }));
  // Changed after the dry run's answer, so that run goes through and just the clean-up fails to
  // connect. As the request never left, the notice can say for certain that nothing was cleaned
  // up.
  port = 1;
  ASSERT_TRUE(h->click("ghost-run"));
  // Waits for the end of the clean-up and not for a notice, because the earlier warning doesn't
  // expire by itself and could satisfy such a wait.
  ASSERT_TRUE(until([&] { return !v().busy_key().has_value(); }));
  ASSERT_TRUE(v().notice());
  EXPECT_EQ(v().notice()->text, "Couldn't reach ana. Nothing was cleaned up.");
  EXPECT_FALSE(v().stale());

  // A bare refusal.
  port = share.port();
  // The port has to be back before this dry run. The 500 has no body, so the notice falls back to
  // the bare status "HTTP 500".
  share.script("POST", "/api/ptys/clean", {Answer::json(200, dry), Answer::empty(500)});
  ASSERT_TRUE(h->click("ghost-clean-all"));
  ASSERT_TRUE(until([&] { return v().confirm().has_value(); }));
  ASSERT_TRUE(h->click("ghost-run"));
  ASSERT_TRUE(until([&] { return !v().busy_key().has_value() && v().notice(); }));
  EXPECT_EQ(v().notice()->text, "ana cleaned up nothing: HTTP 500");
}

TEST_F(GhostsTab, TheScrimClosesTheCardAndAFailedDryRunSaysWhy) {
  share.always("GET", "/api/ptys", Answer::json(200, list({shell("pts/1", "/w", 600, {11})}, 1)));
  share.script("POST", "/api/ptys/clean",
               {Answer::json(200, {{"ttys", {{{"tty", "pts/1"}, {"state", "would-clean"}}}}}),
                Answer::json(409, {{"error", "busy"}})});
  open();
  ASSERT_TRUE(until([&] { return v().answer().has_value(); }));
  ASSERT_TRUE(h->click("ghost-clean-all"));
  ASSERT_TRUE(until([&] { return v().confirm().has_value(); }));
  auto card = *h->bounds_of("ghost-confirm");
  // 20 pixels up and left of the card's corner lies outside the card but inside the 1000 by 700
  // window, so the press lands on the dimmed area.
  h->click_at({card.origin.x - 20, card.origin.y - 20});
  h->draw();
  EXPECT_FALSE(v().confirm()) << "a press on the dimmed area cancels";
  ASSERT_TRUE(h->click("ghost-clean-all"));
  ASSERT_TRUE(until([&] { return v().notice().has_value(); }));
  EXPECT_EQ(v().notice()->text, "Couldn't ask ana what it would clean up: busy (409)");
  EXPECT_TRUE(v().notice()->warning);
  EXPECT_FALSE(v().confirm());
}

TEST_F(GhostsTab, OneScanAtATime) {
  // The 400 ms leave room for the extra clicks below to fall inside a running scan.
  share.always("GET", "/api/ptys",
               later(Answer::json(200, list({shell("pts/1", "/w", 60, {1})}, 1)), 400ms));
  open();
  ASSERT_TRUE(v().checking()) << "the first scan starts with the view";
  ASSERT_TRUE(until([&] { return v().answer().has_value(); }));
  ASSERT_TRUE(h->click("ghost-again"));
  h->draw();
  EXPECT_EQ(h->text_of("ghost-again"), "Checking\u2026");
  ASSERT_TRUE(h->click("ghost-again"));
  ASSERT_TRUE(h->click("ghost-again"));
  ASSERT_TRUE(until([&] { return !v().checking(); }));
  // Two requests: the scan that `make` started and the first click's.
  EXPECT_EQ(share.requests("GET", "/api/ptys").size(), 2u) << "the clicks while checking send none";
  EXPECT_EQ(h->text_of("ghost-again"), "Check again");
}

// The share's texts are drawn as they came: markup stays characters.
TEST_F(GhostsTab, CommandLinesAndFoldersAreText) {
  // The closing tag holds a slash, so the path splits inside the markup. The command line has an
  // entity that must not be decoded either.
  share.always(
      "GET", "/api/ptys",
      Answer::json(200,
                   list({shell("pts/1", "/w/<i>x</i>", 60, {1}, "<b>vim</b> &amp; notes")}, 1)));
  open();
  ASSERT_TRUE(until([&] { return v().answer().has_value(); }));
  // Its last segment ("i>") as the title, the rest under it.
  EXPECT_NE(h->text_of("ghost-group-/w/<i>x</i>").find("i>/w/<i>x<"), std::string::npos)
      << h->text_of("ghost-group-/w/<i>x</i>");
  ASSERT_TRUE(h->click("ghost-row-pts/1"));
  h->draw();
  std::string details = h->text_of("ghost-details-pts/1");
  EXPECT_NE(details.find("<b>vim</b> &amp; notes"), std::string::npos) << details;
  EXPECT_NE(details.find("/w/<i>x</i>"), std::string::npos) << details;
}

// A blank page the window shows once the tab is gone.
struct Blank {
  ui::AnyElement render(ui::Window&, ui::Context<Blank>&) { return ui::div(); }
};

TEST_F(GhostsTab, AClosedTabDropsTheCleanUpsAnswer) {
  share.always("GET", "/api/ptys", Answer::json(200, list({shell("pts/1", "/w", 600, {11})}, 1)));
  json dry = {{"ttys", {{{"tty", "pts/1"}, {"state", "would-clean"}}}}};
  json done = {
      {"freed", 1}, {"ttys", {{{"tty", "pts/1"}, {"state", "cleaned"}}}}, {"after", list({}, 0)}};
  // The clean-up's answer takes 1500 ms, which leaves time to close the tab before it arrives.
  share.script("POST", "/api/ptys/clean",
               {Answer::json(200, dry), later(Answer::json(200, done), 1500ms)});
  open();
  ASSERT_TRUE(until([&] { return v().answer().has_value(); }));
  ASSERT_TRUE(h->click("ghost-clean-all"));
  ASSERT_TRUE(until([&] { return v().confirm().has_value(); }));
  ASSERT_TRUE(h->click("ghost-run"));
  // Makes sure the clean-up has reached the server; closing sooner might test a request that was
  // never sent.
  ASSERT_TRUE(until([&] { return cleans().size() == 2; }));
  // The tab closes while the clean-up is out: nothing holds the view.
  auto weak = view.downgrade();
  // The window's root and the fixture's `view` are the two owners known here, and both have to let
  // go before the weak handle can report the view released.
  window->set_root(app.make_value(Blank{}));
  view = {};
  ASSERT_TRUE(until([&] { return weak.released(); })) << "no task keeps the view";
  // Past the answer's time: it found no view and told nobody.
  h->run_for(2500ms);
  // The answer carries an `after`, which would have sent an event to the still living subscription
  // had the view handled it.
  EXPECT_TRUE(events.empty());
}

}  // namespace
}  // namespace desktop::status
