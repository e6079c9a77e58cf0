// The restore card: its texts from a snapshot, its picture (element boxes
// and colours), and its keys and buttons by the state of the question,
// answered by a share that is not there (a refused port).
#include <gtest/gtest.h>
#include <unistd.h>

#include <QColor>
#include <QImage>

#include "base/testing/testing.h"
#include "desktop/core/local/local.h"
#include "desktop/settings/apply.h"
#include "desktop/theme/palette.h"
#include "desktop/ui/kit.h"
#include "desktop/ui/testing/harness.h"
#include "desktop/ui/window.h"
#include "desktop/workspace/tab_kind.h"
#include "desktop/workspace/window_cards.h"
#include "desktop/workspace/window_files.h"
#include "desktop/workspace/window_share.h"
#include "desktop/workspace/workspace.h"
#include "desktop/workspace/workspace_testing.h"

namespace desktop::workspace {
namespace {

using namespace std::chrono_literals;

TEST(RestoreCardTexts, FactsAndDates) {
  records::PendingInfo info;
  EXPECT_EQ(agents_text(info), "none");
  info.agents = {{"codex", 0}, {"claude", 2}, {"gemini", 1}};
  EXPECT_EQ(agents_text(info), "2 claude, 1 gemini");
  info.agents = {{"codex", 0}};
  EXPECT_EQ(agents_text(info), "none");

  struct {
    uint32_t resumes, typed;
    std::optional<std::string> want;
  } rows[] = {
      {0, 0, std::nullopt},
      {0, 3, "0 resumed, 3 typed at the prompt"},
      {2, 0, "2 resumed"},
      {4294967295u, 4294967295u, "4294967295 resumed, 4294967295 typed at the prompt"},
  };
  for (const auto& r : rows) {
    info.resumes = r.resumes;
    info.typed = r.typed;
    EXPECT_EQ(on_restore_text(info), r.want) << r.resumes << " " << r.typed;
  }

  base::testing::ScopedEnv tz("TZ", "UTC");
  tzset();
  EXPECT_EQ(snapshot_date(0), std::nullopt);
  EXPECT_EQ(snapshot_date(-5), std::nullopt);
  // 2024-03-05 14:07:59 UTC.
  EXPECT_EQ(snapshot_date(1709647679000), "Mar 5, 14:07");
  EXPECT_EQ(snapshot_date(1735689540000), "Dec 31, 23:59");
  EXPECT_EQ(snapshot_date(60000), "Jan 1, 00:01");

  EXPECT_EQ(quoted_names({"a", "b"}), "[\"a\", \"b\"]");
  EXPECT_EQ(quoted_names({}), "[]");
}

bool looks_like(QColor got, ui::Hsla want) {
  ui::Rgba w = ui::to_rgba(want);
  auto close = [](int a, float b) { return std::abs(a - int(b * 255 + 0.5f)) <= 3; };
  return close(got.red(), w.r) && close(got.green(), w.g) && close(got.blue(), w.b);
}

struct RestoreCard : ::testing::Test {
  base::testing::TempDir home;
  base::testing::ScopedEnv env{"QUORVEL_HOME", home.path()};
  ui::App app;
  ui::Window* window = nullptr;
  ui::Entity<Workspace> root;
  std::unique_ptr<ui::testing::Harness> h;

  void SetUp() override {
    ui::kit::init(app);
    settings::install_settings(app, [] {
      auto s = core::default_settings();
      s.sidebar_open = false;
      return s;
    }());
    ui::WindowOptions o;
    o.bounds = {{0, 0}, {1000, 700}};
    auto w = ui::Window::open(app, o);
    ASSERT_TRUE(w.has_value());
    window = *w;
    window->resize({1000, 700});
    WorkspaceOptions opts;
    opts.find_share = false;
    opts.whats_new_wait.reset();
    opts.poll_period = std::chrono::hours(1);
    root = Workspace::open(*window, opts);
    window->set_root(root);
    h = std::make_unique<ui::testing::Harness>(*window);
  }

  void show(RestorePrompt prompt) {
    root.update(app, [&](Workspace& w, Workspace::Cx& cx) {
      WorkspaceProbe::cards(w).show_restore_prompt(WorkspaceProbe::cards_window(w),
                                                   std::move(prompt), cx);
    });
    h->draw();
  }
  const Workspace& w() { return root.read(app); }
  // A closed tab of the machine's session "main" reopened, the machine's
  // check answering that `info` waits there.
  void reopen_tab_of(const SavedTarget& target, const records::PendingInfo& info) {
    SavedTabs saved;
    saved.tabs.push_back(SavedTermTab{SavedNode{SavedLeaf{target, "main", true}}});
    RestoreCheckResult result;
    result.asked = {{target, {"main"}}};
    RestoreCheck check;
    check.target = target;
    check.session_names = {"main"};
    check.pending.pending = info;
    result.answered.push_back(check);
    root.update(app, [&](Workspace& w, Workspace::Cx& cx) {
      WorkspaceProbe::files(w).finish_reopen_tab(WorkspaceProbe::files_window(w), std::move(result),
                                                 std::move(saved), cx);
    });
    h->draw();
  }
  // Every machine's client points at a loopback port where nothing listens.
  void machines_answer_nowhere() {
    int port = base::testing::unused_port();
    root.update(app, [&](Workspace& ws, Workspace::Cx&) {
      WorkspaceProbe::set_connector(ws, [port](const SavedTarget&) -> terminal::Connector {
        return [port](bool) -> boost::asio::awaitable<base::Result<core::ShareClient>> {
          core::ShareClient c;
          c.base = *core::parse_url("http://127.0.0.1:" + std::to_string(port) + "/");
          co_return c;
        };
      });
    });
  }
  std::string slot() {
    const auto* l = std::get_if<ShareLooking>(&WorkspaceProbe::local_share(w()));
    return l ? l->text : "";
  }
};

records::PendingInfo sample_snapshot() {
  records::PendingInfo info;
  info.id = "1700000000000";
  info.sessions = {"main", "work", "docs"};
  info.windows = 7;
  info.agents = {{"claude", 2}, {"codex", 0}, {"gemini", 1}};
  info.resumes = 0;
  info.typed = 3;
  info.runs = {"r1", "r2"};
  return info;
}

TEST_F(RestoreCard, PictureOfThisMachinesQuestion) {
  ui::testing::SavePngOnFailure png(*h, "restore-card");
  core::LocalShare share;
  share.record.port = base::testing::unused_port();
  show(RestorePrompt{sample_snapshot(), PromptLocal{share}});
  EXPECT_EQ(slot(), "sessions from before are waiting to be restored");
  EXPECT_EQ(h->text_of("restore-title"), "Restore your sessions?");
  EXPECT_EQ(h->text_of("restore-sentence"),
            "qv kept a snapshot of this machine's tmux sessions from before it stopped.");
  EXPECT_EQ(h->text_of("restore-fact-sessions"), "Sessions3");
  EXPECT_EQ(h->text_of("restore-fact-windows"), "Windows7");
  EXPECT_EQ(h->text_of("restore-fact-agents"), "Agents2 claude, 1 gemini");
  EXPECT_EQ(h->text_of("restore-fact-on-restore"), "On restore0 resumed, 3 typed at the prompt");
  EXPECT_EQ(h->text_of("restore-fact-runs"), "Orchestration runs2");
  EXPECT_EQ(h->text_of("restore-names"), "main \u00b7 work \u00b7 docs");
  EXPECT_FALSE(h->find("restore-note"));
  EXPECT_EQ(h->text_of("restore-explain"),
            "Start fresh leaves the snapshot where it is (qv restore --list) and opens a new "
            "default session.");
  EXPECT_TRUE(h->find("restore-fresh"));
  EXPECT_TRUE(h->find("restore-go"));
  EXPECT_FALSE(h->find("restore-retry"));

  QImage img;
  window->render_to(img);
  theme::Palette p = theme::app_palette(app);
  auto backdrop = h->bounds_of("restore-backdrop");
  auto card = h->bounds_of("restore-card");
  auto facts = h->bounds_of("restore-facts");
  auto go = h->bounds_of("restore-go");
  auto fresh = h->bounds_of("restore-fresh");
  ASSERT_TRUE(backdrop && card && facts && go && fresh);
  // The backdrop covers the window; the 420 px card sits in its middle.
  EXPECT_FLOAT_EQ(backdrop->size.width, 1000);
  EXPECT_FLOAT_EQ(backdrop->size.height, 700);
  EXPECT_FLOAT_EQ(card->size.width, 420);
  EXPECT_NEAR(card->origin.x + card->size.width / 2, 500, 1);
  EXPECT_NEAR(card->origin.y + card->size.height / 2, 350, 1);
  // The facts box inside the card's padding; the buttons at its end, the
  // Restore button last.
  EXPECT_NEAR(facts->origin.x, card->origin.x + 1 + 20, 1.5);
  EXPECT_LT(fresh->origin.x, go->origin.x);
  EXPECT_NEAR(go->origin.x + go->size.width, card->origin.x + card->size.width - 1 - 20, 1.5);

  // Colours: the window darkened at 45 % behind, the card's surface, the
  // facts box's panel, the Restore button's border in the accent colour.
  QColor behind = img.pixelColor(10, 300);
  theme::Rgb dark = theme::over(theme::rgb_of(p.background), ui::rgba(0x00000073));
  EXPECT_TRUE(looks_like(behind, theme::hsla_of(dark))) << behind.name().toStdString();
  QColor surface =
      img.pixelColor(int(card->origin.x + 6), int(card->origin.y + card->size.height / 2));
  EXPECT_TRUE(looks_like(surface, p.background)) << surface.name().toStdString();
  QColor panel = img.pixelColor(int(facts->origin.x + facts->size.width - 4),
                                int(facts->origin.y + facts->size.height / 2));
  EXPECT_TRUE(looks_like(panel, p.panel)) << panel.name().toStdString();
  // The 1 px border lies across a pixel row of the box's top edge: of the
  // rows about it, one carries the accent's hue, where Start fresh's edge
  // stays grey.
  auto accent_row = [&](const ui::Bounds& b) {
    ui::Rgba a = ui::to_rgba(p.accent);
    QColor want = QColor::fromRgbF(a.r, a.g, a.b);
    for (int dy = -1; dy <= 1; ++dy) {
      QColor c = img.pixelColor(int(b.origin.x + b.size.width / 2), int(b.origin.y) + dy);
      if (c.hsvSaturation() > 60 && std::abs(c.hsvHue() - want.hsvHue()) <= 12) return true;
    }
    return false;
  };
  EXPECT_TRUE(accent_row(*go));
  EXPECT_FALSE(accent_row(*fresh)) << "Start fresh keeps the kit's border";
}

TEST_F(RestoreCard, EnterRestoresOnlyWhileTheQuestionIsOpen) {
  core::LocalShare share;
  share.record.port = base::testing::unused_port();
  share.record.session = "main";
  show(RestorePrompt{sample_snapshot(), PromptLocal{share}});
  // A press on the backdrop answers nothing.
  h->click_at({8, 8});
  h->draw();
  ASSERT_TRUE(WorkspaceProbe::cards(w()).restore());
  EXPECT_TRUE(std::holds_alternative<PromptIdle>(WorkspaceProbe::cards(w()).restore()->status));

  // While an answer is out the card waits without buttons, and Enter
  // sends nothing.
  auto set_status = [&](PromptStatus st) {
    root.update(app, [&](Workspace& x, Workspace::Cx& cx) {
      WorkspaceProbe::cards(x).set_restore_status(st);
      cx.notify();
    });
    h->draw();
  };
  set_status(PromptBusy{});
  EXPECT_EQ(h->text_of("restore-title"), "Restoring sessions");
  EXPECT_EQ(h->text_of("restore-waiting"),
            "qv is making the sessions and resuming their agents. A machine with many may take a "
            "minute.");
  EXPECT_FALSE(h->find("restore-go"));
  EXPECT_FALSE(h->find("restore-fresh"));
  ASSERT_TRUE(h->key("enter"));
  EXPECT_EQ(slot(), "sessions from before are waiting to be restored") << "nothing was sent";
  set_status(PromptIdle{});

  // Every text this machine's slot shows from here on, in order.
  std::vector<std::string> slots;
  auto watch = app.observe(root.id(), [&] {
    std::string s = slot();
    if (!s.empty() && (slots.empty() || slots.back() != s)) slots.push_back(s);
  });
  auto failed = [&] {
    return h->run_until(
        [&] {
          return WorkspaceProbe::cards(w()).restore() &&
                 std::holds_alternative<PromptFailed>(WorkspaceProbe::cards(w()).restore()->status);
        },
        20s);
  };
  ASSERT_TRUE(h->key("enter"));
  // Nothing answers: the card stays with the failure and Try again.
  ASSERT_TRUE(failed());
  std::string failure = std::get<PromptFailed>(WorkspaceProbe::cards(w()).restore()->status).text;
  EXPECT_TRUE(failure.starts_with("qv did not answer the restore: ")) << failure;
  h->draw();
  EXPECT_EQ(h->text_of("restore-error"), failure);
  EXPECT_TRUE(h->find("restore-retry"));
  EXPECT_TRUE(h->find("restore-fresh"));
  std::vector<std::string> want = {"restoring sessions\u2026", "the restore did not finish"};
  EXPECT_EQ(slots, want);

  // Enter does not retry; Try again does.
  ASSERT_TRUE(h->key("enter"));
  h->run_for(100ms);
  EXPECT_EQ(slots, want);
  ASSERT_TRUE(h->click("restore-retry"));
  ASSERT_TRUE(failed());
  want.insert(want.end(), {"restoring sessions\u2026", "the restore did not finish"});
  EXPECT_EQ(slots, want);
  // A second press while one is out sends nothing more.
  root.update(app, [](Workspace& x, Workspace::Cx& cx) {
    WindowCards& part = WorkspaceProbe::cards(x);
    CardsWindow& win = WorkspaceProbe::cards_window(x);
    part.restore_sessions_now(win, cx);
    part.decline_restore(win, cx);
    part.restore_sessions_now(win, cx);
  });
  ASSERT_TRUE(failed());
  want.insert(want.end(), {"restoring sessions\u2026", "the restore did not finish"});
  EXPECT_EQ(slots, want);

  // Start fresh that fails still closes the card and goes on with a new
  // session, then with the start.
  ASSERT_TRUE(h->click("restore-fresh"));
  ASSERT_TRUE(h->run_until(
      [&] { return !std::holds_alternative<ShareLooking>(WorkspaceProbe::local_share(w())); },
      20s));
  EXPECT_FALSE(WorkspaceProbe::cards(w()).restore());
  want.insert(want.end(), {"starting fresh\u2026", "opening a new session\u2026"});
  EXPECT_EQ(slots, want);
  h->draw();
  EXPECT_FALSE(h->find("restore-card"));
}

TEST_F(RestoreCard, OtherMachinesFollowOneAtATime) {
  records::PendingInfo info = sample_snapshot();
  const RemoteTarget kB{"b", "Box"}, kC{"c", "Crate"};
  // Machines that do not answer: every decline fails, and each settles.
  machines_answer_nowhere();
  std::string slot_before = slot();
  auto queue = [&](std::vector<std::pair<SavedTarget, records::PendingInfo>> pairs) {
    root.update(app, [&](Workspace& w, Workspace::Cx& cx) {
      WorkspaceProbe::cards(w).queue_restore_prompts(
          WorkspaceProbe::cards_window(w).live_window(cx.app()), std::move(pairs), cx);
    });
    h->draw();
  };
  // The same machine twice, once.
  queue({{kB, info}, {kC, info}, {kB, info}});
  queue({{kC, info}});
  ASSERT_TRUE(WorkspaceProbe::cards(w()).restore());
  EXPECT_EQ(WorkspaceProbe::cards(w()).restores_waiting(), 1u);
  EXPECT_EQ(h->text_of("restore-title"), "Restore Box's sessions?");
  EXPECT_EQ(h->text_of("restore-sentence"),
            "Box restarted. Its qv kept a snapshot of its tmux sessions from before it stopped.");
  EXPECT_EQ(h->text_of("restore-explain"),
            "Start fresh leaves the snapshot where it is (qv restore --list on that machine). "
            "Its tabs stay, on new shells.");
  EXPECT_EQ(slot(), slot_before) << "another machine's question leaves this machine's slot";

  ASSERT_TRUE(h->click("restore-fresh"));
  EXPECT_EQ(slot(), slot_before);
  ASSERT_TRUE(h->run_until(
      [&] {
        h->draw();
        return h->text_of("restore-title") == "Restore Crate's sessions?";
      },
      20s));
  EXPECT_TRUE((WorkspaceProbe::cards(w()).restores_waiting() == 0));
  ASSERT_TRUE(h->click("restore-fresh"));
  ASSERT_TRUE(h->run_until([&] { return !WorkspaceProbe::cards(w()).restore(); }, 20s));
  EXPECT_EQ(slot(), slot_before);

  // A newer snapshot takes the shown one's place, with the note.
  queue({{kB, info}});
  records::PendingInfo newer = info;
  newer.id = "1800000000000";
  newer.sessions = {"solo"};
  root.update(app, [&](Workspace& w, Workspace::Cx& cx) {
    WorkspaceProbe::cards(w).on_restore_done(
        WorkspaceProbe::cards_window(w), records::RestoreAnswer{records::RestoreConflict{newer}},
        cx);
  });
  h->draw();
  ASSERT_TRUE(WorkspaceProbe::cards(w()).restore());
  EXPECT_EQ(WorkspaceProbe::cards(w()).restore()->info.id, "1800000000000");
  EXPECT_EQ(h->text_of("restore-note"), kNewerSnapshotNote);
  EXPECT_EQ(h->text_of("restore-fact-sessions"), "Sessions1");
  EXPECT_TRUE(h->find("restore-go"));
  // A conflict that names none closes it.
  root.update(app, [&](Workspace& w, Workspace::Cx& cx) {
    WorkspaceProbe::cards(w).on_restore_declined(
        WorkspaceProbe::cards_window(w), records::RestoreAnswer{records::RestoreConflict{}}, cx);
  });
  EXPECT_FALSE(WorkspaceProbe::cards(w()).restore());
}

// A tab reopened from the closed tabs whose machine answered its check
// with a snapshot waiting: that machine's question is put as at the start.
TEST_F(RestoreCard, AReopenedTabsMachineWithASnapshotIsAsked) {
  records::PendingInfo info = sample_snapshot();
  const RemoteTarget kB{"b", "Box"};
  reopen_tab_of(kB, info);
  ASSERT_TRUE(WorkspaceProbe::cards(w()).restore());
  EXPECT_EQ(h->text_of("restore-title"), "Restore Box's sessions?");
  EXPECT_FALSE(WorkspaceProbe::tabs(w()).empty()) << "the tab is back too";
}

// A tab of this machine reopened from the closed tabs, long after the start,
// whose share holds a snapshot waiting: this machine's question is put too,
// once, and settled without taking the start up again or touching the slot.
TEST_F(RestoreCard, AReopenedTabOfThisMachineWithASnapshotIsAsked) {
  ui::testing::SavePngOnFailure png(*h, "restore-card-here");
  records::PendingInfo info = sample_snapshot();
  machines_answer_nowhere();
  const std::string slot_before = slot();
  reopen_tab_of(LocalTarget{}, info);
  ASSERT_TRUE(WorkspaceProbe::cards(w()).restore());
  EXPECT_TRUE(std::holds_alternative<PromptHere>(WorkspaceProbe::cards(w()).restore()->machine));
  EXPECT_EQ(h->text_of("restore-title"), "Restore your sessions?");
  EXPECT_EQ(slot(), slot_before) << "the start is over: its slot stays";
  EXPECT_EQ(h->text_of("restore-explain"),
            "Start fresh leaves the snapshot where it is (qv restore --list). Its tabs stay, on "
            "new shells.");
  // Found again while it is shown: not asked twice.
  root.update(app, [&](Workspace& w, Workspace::Cx& cx) {
    WorkspaceProbe::cards(w).queue_restore_prompts(
        WorkspaceProbe::cards_window(w).live_window(cx.app()), {{LocalTarget{}, info}}, cx);
  });
  EXPECT_TRUE((WorkspaceProbe::cards(w()).restores_waiting() == 0));

  // Start fresh against a share that does not answer still settles it, as
  // another machine's would: no new session, no second start.
  ASSERT_TRUE(h->click("restore-fresh"));
  ASSERT_TRUE(h->run_until([&] { return !WorkspaceProbe::cards(w()).restore(); }, 20s));
  EXPECT_EQ(slot(), slot_before);
  h->draw();
  EXPECT_FALSE(h->find("restore-card"));
}

}  // namespace
}  // namespace desktop::workspace
