// The sidebar's picture at 219, 299 and 300 px, checked by element boxes
// (indents and the window column's margin) and by the OS icons' colours,
// and its rows' clicks reaching the window's calls.
#include "desktop/sidebar/sidebar_view.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <map>
#include <unordered_map>

#include "desktop/sidebar/elements.h"
#include "desktop/sidebar/row_budget.h"
#include "desktop/sidebar/view_parts.h"
#include "desktop/theme/icons.h"
#include "desktop/theme/tooltips.h"
#include "desktop/ui/kit.h"
#include "desktop/ui/testing/harness.h"
#include "desktop/ui/window.h"

namespace desktop::sidebar {
namespace {

using namespace ui;
using ui::testing::paints;

// Records what the rows asked for.
struct Recorder final : SidebarActions {
  std::vector<std::string> calls;
  void log(std::string s) { calls.push_back(std::move(s)); }
  void toggle_machine_fold(const MachineData& m, EventContext&) override { log("fold " + m.key); }
  void open_machine_menu(const MachineTarget& m, EventContext&) override {
    log("machine-menu " + machine_id_part(m));
  }
  void close_menus(EventContext&) override { log("close-menus"); }
  void show_qr(const MachineTarget& m, EventContext&) override { log("qr " + machine_id_part(m)); }
  void rename_machine(const MachineData& m, EventContext&) override { log("rename " + m.key); }
  void start_qv_upgrade(const MachineTarget& m, EventContext&) override {
    log("upgrade " + machine_id_part(m));
  }
  void dismiss_qv_upgrade(const MachineTarget& m, EventContext&) override {
    log("dismiss " + machine_id_part(m));
  }
  void start_qv(EventContext&) override { log("start"); }
  void new_session(const MachineTarget& m, EventContext&) override {
    log("new " + machine_id_part(m));
  }
  void new_shell(EventContext&) override { log("shell"); }
  void open_agents(const MachineTarget& m, EventContext&) override {
    log("agents " + machine_id_part(m));
  }
  void open_metrics(const MachineTarget& m, EventContext&) override {
    log("metrics " + machine_id_part(m));
  }
  void open_documents(const MachineTarget& m, EventContext&) override {
    log("docs " + machine_id_part(m));
  }
  void open_doc(const MachineTarget& m, EventContext&) override {
    log("doc " + machine_id_part(m));
  }
  void session_click(const SessionKey& r, SessionClick how, EventContext&) override {
    log("session " + r.session + " " + std::to_string(int(how)));
  }
  void toggle_session_fold(const SessionKey& r, EventContext&) override {
    log("session-fold " + r.session);
  }
  void close_session(const SessionKey& r, EventContext&) override { log("kill " + r.session); }
  void hover_session(const SessionKey&, bool, EventContext&) override {}
  void window_click(const WindowKey& r, const std::string& name, WindowClick how,
                    EventContext&) override {
    log("window " + std::to_string(r.window) + " " + name + " " + std::to_string(int(how)));
  }
  void open_window_menu(const WindowKey& r, EventContext&) override {
    log("window-menu " + std::to_string(r.window));
  }
  void hover_window(const WindowKey&, bool, EventContext&) override {}
  void sign_in(EventContext&) override { log("sign-in"); }
  void toggle_account_menu(EventContext&) override { log("account"); }
  void open_settings(EventContext&) override { log("settings"); }
  void check_for_updates(EventContext&) override { log("updates"); }
  void sign_out(EventContext&) override { log("sign-out"); }
  void start_resize(EventContext&) override { log("resize"); }
  void toggle_group(const std::string& key, bool fallback, EventContext&) override {
    log("group " + key + (fallback ? " open" : " folded"));
  }
  void goto_window(const WindowKey& r, EventContext&) override {
    log("goto " + r.session + " " + std::to_string(r.window));
  }
  void release_worker(const MachineTarget& m, const std::string& pane, const std::string& name,
                      const MachineTarget& second, EventContext&) override {
    log("release " + machine_id_part(m) + " " + pane + " " + name + " " + machine_id_part(second));
  }
  void begin_role_edit(const WindowKey& r, EventContext&) override {
    log("role " + r.session + " " + std::to_string(r.window));
  }
  void open_subagent(const WindowKey& r, const std::string& pane, const std::string& sub,
                     const std::string& type, EventContext&) override {
    log("subagent " + r.session + " " + std::to_string(r.window) + " " + pane + " " + sub + " " +
        type);
  }
  void adopt_drag_over(const SessionDrag& d, const WindowKey& r, bool left,
                       EventContext&) override {
    log("adopt-over " + d.agent_pane.value_or("-") + " " + std::to_string(r.window) +
        (left ? " left" : ""));
  }
  void adopt_drop(const SessionDrag& d, const WindowKey& r, EventContext&) override {
    log("adopt " + d.agent_pane.value_or("-") + " " + std::to_string(r.window));
  }
  std::optional<std::pair<std::string, bool>> adopt_tip(App&) override { return tip; }
  void dismiss_skills_card(EventContext&) override { log("skills-dismiss"); }
  void install_skills(EventContext&) override { log("skills-install"); }
  void open_session_documents(const std::string& folder, EventContext&) override {
    log("documents " + folder);
  }
  std::optional<std::pair<std::string, bool>> tip;
};

struct View {
  SidebarModel* model;
  std::shared_ptr<Recorder> rec;
  theme::Palette p;
  AnyElement render(Window&, Context<View>&) {
    return div()
        .id("root")
        .size_full()
        .flex_row()
        .rem_size(model->font_size / 0.875f)
        .text_size(rems(0.875f))
        .child(render_sidebar(*model, rec, p));
  }
};

SidebarModel sample(const theme::Palette& p, float width) {
  SidebarModel m;
  m.width = width;
  m.share = ShareState::Running;
  m.share_line = "qv 1.2.3 \u00b7 tmux \u00b7 local only";
  m.local.target = MachineTarget::this_machine();
  m.local.key = "local";
  m.local.name = "desk";
  m.local.online = true;
  m.local.os = MachineOs{.family = "linux", .id = "ubuntu"};
  m.local.color = p.machine_colors[2];
  SessionRowData main{.name = "main", .command = "vim", .attached = 1, .current = true};
  main.windows = {{0, "edit", "vim", "vim", true}, {1, "logs", "", "tail", false}};
  m.local.sessions = {main, SessionRowData{.name = "web", .folded = true}};
  m.account = "ann@example.com";
  MachineData box;
  box.target = MachineTarget::remote("box", "Box");
  box.key = "box";
  box.name = "Box";
  box.online = false;
  box.state_label = "offline";
  box.can_rename = true;
  box.os = MachineOs{.family = "linux", .id = "debian"};
  box.color = p.machine_colors[4];
  m.others = {box};
  return m;
}

// Every test here draws into one window over a fresh app in the theme's
// palette, some with the icon assets installed.
enum class Icons { None, Installed };

class SidebarView : public ::testing::Test {
 protected:
  void open(Size size, Icons icons = Icons::None) {
    kit::init(app);
    if (icons == Icons::Installed) theme::install_icon_assets(app);
    p = theme::app_palette(app);
    w = testing::open_window(app, size);
  }
  // The whole sidebar of the model as the window's root.
  void show(SidebarModel& model) { w->set_root(app.make_value(View{&model, rec, p})); }
  // A long list's blocks record their bounds in `seen` by id.
  void record_blocks(SidebarModel& model) {
    model.list_bounds = std::make_shared<BoundsRecord>();
    model.scroll = make_scroll_handle();
    model.block_bounds = [this](const std::string& id) {
      auto& h = seen[id];
      if (!h) h = std::make_shared<BoundsRecord>();
      return h;
    };
  }
  // Draws n frames, each of the whole window.
  void redraw(testing::Harness& h, int n) {
    for (int i = 0; i < n; ++i) {
      w->invalidate();
      h.draw();
    }
  }

  App app;
  theme::Palette p;
  Window* w = nullptr;
  std::shared_ptr<Recorder> rec = std::make_shared<Recorder>();
  std::map<std::string, BoundsHandle> seen;
};

TEST_F(SidebarView, BoxesAndIconColoursAtThreeWidths) {
  open({700, 700}, Icons::Installed);
  ASSERT_NE(w, nullptr);
  SidebarModel model;
  show(model);
  testing::Harness h(*w);
  struct Case {
    float width, indent, margin;
  } cases[] = {{219, 8, 5}, {299, 12, 7}, {300, 16, 9}};
  // A window of "main" waits for an answer: the session row and the
  // window row show the "?".
  QuestionMap questions{{{"main", 1}, "Deploy?"}};
  for (const auto& c : cases) {
    model = sample(p, c.width);
    model.agents.questions = &questions;
    w->invalidate();
    h.draw();
    testing::SavePngOnFailure png(h, "sidebar-" + std::to_string(int(c.width)));
    auto side = h.bounds_of("sidebar");
    ASSERT_TRUE(side);
    EXPECT_EQ(side->size.width, c.width);
    auto machine = h.bounds_of("this-machine");
    auto body = h.bounds_of("body-local");
    ASSERT_TRUE(machine && body);
    EXPECT_FLOAT_EQ(body->origin.x - machine->origin.x, c.indent) << c.width;
    auto session = h.bounds_of("session-local-main");
    auto column = h.bounds_of("wincol-local-main");
    ASSERT_TRUE(session && column);
    EXPECT_FLOAT_EQ(column->origin.x - session->origin.x, c.margin) << c.width;
    // The folded session shows no windows; the other machine, offline,
    // has no body.
    EXPECT_FALSE(h.find("wincol-local-web"));
    EXPECT_FALSE(h.find("body-box"));
    EXPECT_EQ(h.text_of("machine-state-box"), "offline");
    // The current window has no "active elsewhere" mark; no pencil
    // without the pointer.
    EXPECT_FALSE(h.find("winactive-local-main-0"));
    EXPECT_FALSE(h.find("winrename-local-main-0"));

    QImage img;
    w->render_to(img);
    auto local_os = h.bounds_of("os-side-local");
    auto box_os = h.bounds_of("os-side-box");
    ASSERT_TRUE(local_os && box_os);
    EXPECT_EQ(local_os->size.width, 14);
    // This machine's icon in its colour; the offline machine's muted.
    EXPECT_TRUE(paints(img, *local_os, p.machine_colors[2])) << c.width;
    EXPECT_FALSE(paints(img, *local_os, p.machine_colors[4], 10)) << c.width;
    EXPECT_TRUE(paints(img, *box_os, p.muted_text)) << c.width;
    EXPECT_FALSE(paints(img, *box_os, p.machine_colors[4], 10)) << c.width;
    // The "?" badges: 14 px discs in the question colour, the mark in the
    // one of white and black that stands out on it, not the other.
    Hsla mark = question_mark_color(p.warning_text);
    Hsla other = mark == white() ? black() : white();
    for (const char* id : {"ask-session-main", "ask-main-1"}) {
      auto badge = h.bounds_of(id);
      ASSERT_TRUE(badge) << id;
      EXPECT_NEAR(badge->size.width, 14, 0.01) << id;
      EXPECT_NEAR(badge->size.height, 14, 0.01) << id;
      EXPECT_TRUE(paints(img, *badge, p.warning_text, 6)) << id << " " << c.width;
      EXPECT_TRUE(paints(img, *badge, mark, 60)) << id << " " << c.width;
      EXPECT_FALSE(paints(img, *badge, other, 30)) << id << " " << c.width;
    }
  }
}

TEST_F(SidebarView, TheSkillsCardOffersShowsTheInstallAndItsResult) {
  open({700, 900});
  ASSERT_NE(w, nullptr);
  SidebarModel model = sample(p, 440);
  show(model);
  testing::Harness h(*w);
  h.draw();
  EXPECT_FALSE(h.find("skills-card")) << "no state, no card";

  model.skills_card = SkillsCardData{SkillsCardData::Kind::Offer, {}, false};
  w->invalidate();
  h.draw();
  ASSERT_TRUE(h.find("skills-card"));
  EXPECT_NE(h.text_of("skills-card").find("Skills for your coding agents"), std::string::npos);
  EXPECT_EQ(h.text_of("skills-card-install"), "Install");
  EXPECT_EQ(h.text_of("skills-card-later"), "Not now");
  ASSERT_TRUE(h.click("skills-card-install"));
  EXPECT_EQ(rec->calls.back(), "skills-install");
  ASSERT_TRUE(h.click("skills-card-later"));
  EXPECT_EQ(rec->calls.back(), "skills-dismiss");
  ASSERT_TRUE(h.click("skills-card-x"));
  EXPECT_EQ(rec->calls.back(), "skills-dismiss");

  struct Case {
    SkillsCardData card;
    std::string text;
    bool again;
  };
  for (const Case& c : std::vector<Case>{
           {{SkillsCardData::Kind::Installing, {}, false}, "Installing\u2026", false},
           {{SkillsCardData::Kind::Result, "Installed.", true}, "Installed.", false},
           {{SkillsCardData::Kind::Result, "<b>qv said no</b>", false}, "<b>qv said no</b>", true},
       }) {
    model.skills_card = c.card;
    w->invalidate();
    h.draw();
    EXPECT_EQ(h.text_of("skills-card-text"), c.text);
    EXPECT_FALSE(h.find("skills-card-install"));
    EXPECT_EQ(h.text_of("skills-card-again"),
              c.again ? "Settings \u203a Orchestration skills tries again." : "");
  }
}

// The mode buttons stay whole in a narrow sidebar: a row that does not
// fit wraps.
TEST_F(SidebarView, TheModeButtonsFitEveryWidth) {
  open({700, 700});
  ASSERT_NE(w, nullptr);
  SidebarModel model;
  show(model);
  testing::Harness h(*w);
  for (float width : {180.f, 219.f, 257.f, 300.f, 440.f}) {
    SCOPED_TRACE(width);
    model = sample(p, width);
    w->invalidate();
    h.draw();
    auto side = h.bounds_of("sidebar");
    ASSERT_TRUE(side);
    for (const char* id : {"docs-local", "metrics-local", "agents-local"}) {
      auto b = h.bounds_of(id);
      ASSERT_TRUE(b) << id;
      EXPECT_LE(b->origin.x + b->size.width, side->origin.x + side->size.width - 1) << id;
    }
  }
}

// In a short window the sign-in and skills cards fold to a line each and
// keep their one step; the list keeps the room they gave.
TEST_F(SidebarView, ShortWindowsFoldTheCardsBeforeTheList) {
  open({700, 400});
  ASSERT_NE(w, nullptr);
  SidebarModel model = sample(p, 440);
  model.account.reset();
  model.skills_card = SkillsCardData{SkillsCardData::Kind::Offer, {}, false};
  show(model);
  testing::Harness h(*w);
  h.draw();
  auto list_height = [&] { return h.bounds_of("sidebar-list")->size.height; };
  ASSERT_TRUE(h.find("signed-out"));
  float tall = h.bounds_of("skills-card")->size.height;
  float list_before = list_height();
  model.short_cards = true;
  w->invalidate();
  h.draw();
  EXPECT_FALSE(h.find("signed-out"));
  EXPECT_EQ(h.tooltip_of("sign-in"), "Sign in to see your other machines.");
  auto card = h.bounds_of("skills-card");
  ASSERT_TRUE(card);
  EXPECT_LT(card->size.height, tall);
  EXPECT_LE(card->size.height, 40);
  EXPECT_GT(list_height(), list_before + 40);
  ASSERT_TRUE(h.click("skills-card-install"));
  EXPECT_EQ(rec->calls.back(), "skills-install");
  ASSERT_TRUE(h.click("skills-card-x"));
  EXPECT_EQ(rec->calls.back(), "skills-dismiss");
  ASSERT_TRUE(h.click("sign-in"));
}

// The lower-section switch draws the machine's selected mode as chosen
// and the other two as buttons.
TEST_F(SidebarView, TheModeSwitchShowsTheSelectedMode) {
  open({700, 700});
  ASSERT_NE(w, nullptr);
  SidebarModel model = sample(p, 440);
  show(model);
  testing::Harness h(*w);
  struct Case {
    SidebarMode mode;
    bool vault_page;
    const char* selected;
  } cases[] = {
      {SidebarMode::Agents, false, "agents-local"},
      {SidebarMode::Metrics, false, "metrics-local"},
      {SidebarMode::Documents, false, "docs-local"},
      {SidebarMode::Documents, true, "vault-local"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.selected);
    model.local.mode = c.mode;
    model.local.vault_page = c.vault_page;
    w->invalidate();
    h.draw();
    for (const char* id :
         {"agents-local", "metrics-local", c.vault_page ? "vault-local" : "docs-local"}) {
      SCOPED_TRACE(id);
      Element* e = h.find(id);
      ASSERT_TRUE(e);
      bool selected = std::string_view(id) == c.selected;
      EXPECT_EQ(e->style.background, selected ? std::optional<Hsla>(p.selection) : std::nullopt);
    }
  }
}

TEST_F(SidebarView, RowsReachTheWindowsCalls) {
  open({700, 700});
  ASSERT_NE(w, nullptr);
  SidebarModel model = sample(p, 440);
  show(model);
  testing::Harness h(*w);
  h.draw();
  auto last = [&] { return rec->calls.empty() ? std::string() : rec->calls.back(); };

  ASSERT_TRUE(h.click("row-local-main"));
  EXPECT_EQ(last(), "session main " + std::to_string(int(SessionClick::Fold)));
  ASSERT_TRUE(h.click("row-local-main", MouseButton::Left, Modifiers{.alt = true}));
  EXPECT_EQ(last(), "session main " + std::to_string(int(SessionClick::SplitRight)));
  ASSERT_TRUE(h.click("row-local-web"));
  EXPECT_EQ(last(), "session web " + std::to_string(int(SessionClick::Open)));
  // The fold glyph folds without the row's click.
  rec->calls.clear();
  ASSERT_TRUE(h.click("fold-local-web"));
  EXPECT_EQ(rec->calls, std::vector<std::string>{"session-fold web"});
  ASSERT_TRUE(h.double_click("winrow-local-main-1"));
  EXPECT_EQ(last(), "window 1 logs " + std::to_string(int(WindowClick::Rename)));
  ASSERT_TRUE(h.click("winrow-local-main-1"));
  EXPECT_EQ(last(), "window 1 logs " + std::to_string(int(WindowClick::Goto)));
  ASSERT_TRUE(h.click("winrow-local-main-1", MouseButton::Right));
  EXPECT_EQ(last(), "window-menu 1");
  rec->calls.clear();
  ASSERT_TRUE(h.click("qr"));
  EXPECT_EQ(rec->calls, std::vector<std::string>{"qr local"}) << "QR does not fold the row";
  ASSERT_TRUE(h.click("new-local"));
  EXPECT_EQ(last(), "new local");
  ASSERT_TRUE(h.click("new-shell"));
  EXPECT_EQ(last(), "shell");
  ASSERT_TRUE(h.click("agents-local"));
  EXPECT_EQ(last(), "agents local");
  EXPECT_EQ(h.text_of("agents-local"), "Agents");
  ASSERT_TRUE(h.click("metrics-local"));
  EXPECT_EQ(last(), "metrics local");
  EXPECT_EQ(h.text_of("metrics-local"), "Metrics");
  ASSERT_TRUE(h.click("docs-local"));
  EXPECT_EQ(last(), "docs local");
  EXPECT_EQ(h.text_of("docs-local"), "Documents");
  EXPECT_FALSE(h.find("vault-local"));
  // A machine that serves its vault's page has "Doc" in its place.
  model.local.vault_page = true;
  w->invalidate();
  h.draw();
  EXPECT_FALSE(h.find("docs-local"));
  EXPECT_EQ(h.text_of("vault-local"), "Doc");
  ASSERT_TRUE(h.click("vault-local"));
  EXPECT_EQ(last(), "doc local");
  model.local.vault_page = false;
  w->invalidate();
  h.draw();
  // An offline machine shows no buttons of its own.
  EXPECT_FALSE(h.find("agents-box"));
  EXPECT_FALSE(h.find("metrics-box"));
  EXPECT_FALSE(h.find("docs-box"));
  ASSERT_TRUE(h.click("machine-local"));
  EXPECT_EQ(last(), "fold local");
  ASSERT_TRUE(h.click("open-settings"));
  EXPECT_EQ(last(), "settings");
  // A machine's pencil renames it without folding its row.
  rec->calls.clear();
  ASSERT_TRUE(h.click("rename-machine-box"));
  EXPECT_EQ(rec->calls, std::vector<std::string>{"rename box"});

  // The pencil shows on the hovered window row; the menu while open.
  model.hovered_window = WindowKey{MachineTarget::this_machine(), "main", 1};
  model.window_menu = WindowKey{MachineTarget::this_machine(), "main", 1};
  w->invalidate();
  h.draw();
  ASSERT_TRUE(h.click("winrename-local-main-1"));
  EXPECT_EQ(last(), "window 1 logs " + std::to_string(int(WindowClick::Rename)));
  rec->calls.clear();
  ASSERT_TRUE(h.click("win-menu-rename"));
  EXPECT_EQ(rec->calls,
            (std::vector<std::string>{
                "close-menus", "window 1 logs " + std::to_string(int(WindowClick::Rename))}));
  // A press outside the open menu closes it.
  rec->calls.clear();
  h.click_at({650, 650});
  EXPECT_EQ(rec->calls, std::vector<std::string>{"close-menus"});

  // Stopped: "Start qv", no new session, no QR; signed out: "Sign in", no
  // other machines.
  model.share = ShareState::Stopped;
  model.share_line = "qv stopped on this machine";
  model.local.sessions.clear();
  model.account.reset();
  model.window_menu.reset();
  w->invalidate();
  h.draw();
  EXPECT_EQ(h.text_of("local-state"), "qv stopped on this machine");
  EXPECT_FALSE(h.find("new-local"));
  EXPECT_FALSE(h.find("agents-local"));
  EXPECT_FALSE(h.find("qr"));
  EXPECT_FALSE(h.find("other-machines"));
  ASSERT_TRUE(h.click("start-local"));
  EXPECT_EQ(last(), "start");
  ASSERT_TRUE(h.click("sign-in"));
  EXPECT_EQ(last(), "sign-in");
  // A failed step is said there; a sign-in under way shows its code.
  model.account_note = "sign-in: the code expired";
  w->invalidate();
  h.draw();
  EXPECT_EQ(h.text_of("account-note"), "sign-in: the code expired");
  model.device_code = "ABCD-EFGH";
  model.device_address = "https://example.com/device";
  w->invalidate();
  h.draw();
  EXPECT_EQ(h.text_of("device-code"), "ABCD-EFGH");
  EXPECT_FALSE(h.find("sign-in"));
  model.device_code.reset();
  model.account_note.reset();
  // Folded, this machine keeps "Start qv" but not its state line.
  model.local.folded = true;
  w->invalidate();
  h.draw();
  EXPECT_TRUE(h.find("start-local"));
  EXPECT_FALSE(h.find("local-state"));

  // Offline: the badge and the line, no machine bodies.
  model.account = "ann@example.com";
  model.offline = true;
  model.others[0].online = false;
  model.others[0].state_label.clear();
  w->invalidate();
  h.draw();
  EXPECT_EQ(h.text_of("machines-offline"), "No connection. These come back when it does.");
  EXPECT_TRUE(h.find("offline-badge"));
  EXPECT_FALSE(h.find("machine-state-box"));
}

}  // namespace
}  // namespace desktop::sidebar

namespace desktop::sidebar {
namespace {

TEST_F(SidebarView, TheQvBadgeAndMenuLineReachTheirCalls) {
  open({700, 700});
  ASSERT_NE(w, nullptr);
  SidebarModel model = sample(p, 440);
  using Click = MachineData::QvBadge::Click;
  model.local.qv_badge =
      MachineData::QvBadge{"\u2191 v0.4.1", "Update qv on desk to v0.4.1", p.accent, Click::Start};
  model.others[0].qv_badge =
      MachineData::QvBadge{"Update failed", "disk full", p.error, Click::Dismiss};
  show(model);
  testing::Harness h(*w);
  h.draw();
  EXPECT_EQ(h.text_of("upg-local"), "\u2191 v0.4.1");
  EXPECT_EQ(h.text_of("upg-box"), "Update failed");
  // Both sit on their machine's row, before its QR button.
  auto badge = h.bounds_of("upg-local"), row = h.bounds_of("machine-local"), qr = h.bounds_of("qr");
  ASSERT_TRUE(badge && row && qr);
  EXPECT_GE(badge->origin.y, row->origin.y);
  EXPECT_LE(badge->origin.y + badge->size.height, row->origin.y + row->size.height + 0.5f);
  EXPECT_LT(badge->origin.x, qr->origin.x);
  ASSERT_TRUE(h.click("upg-local"));
  ASSERT_TRUE(h.click("upg-box"));
  EXPECT_EQ(rec->calls, (std::vector<std::string>{"upgrade local", "dismiss box"}))
      << "the badges do not fold their rows";

  // A running update's badge does nothing on a click.
  rec->calls.clear();
  model.local.qv_badge =
      MachineData::QvBadge{"\u21bb Downloading\u2026", "0.4.1", p.accent, Click::None};
  w->invalidate();
  h.draw();
  ASSERT_TRUE(h.click("upg-local"));
  EXPECT_EQ(rec->calls, std::vector<std::string>{"fold local"});

  // The machine menu: the offer is a button, any other line a label.
  model.machine_menu = MachineTarget::this_machine();
  model.local.qv_menu_line = std::make_pair(std::string("Update qv to v0.4.1\u2026"), true);
  w->invalidate();
  h.draw();
  EXPECT_EQ(h.text_of("machine-menu-update"), "Update qv to v0.4.1\u2026");
  EXPECT_FALSE(h.find("machine-menu-none"));
  rec->calls.clear();
  ASSERT_TRUE(h.click("machine-menu-update"));
  EXPECT_EQ(rec->calls, std::vector<std::string>{"upgrade local"});
  model.local.qv_menu_line = std::make_pair(std::string("qv v0.4.1 is the newest"), false);
  w->invalidate();
  h.draw();
  EXPECT_FALSE(h.find("machine-menu-update"));
  EXPECT_EQ(h.text_of("machine-menu-version"), "qv v0.4.1 is the newest");
}

// The hover texts of the machine rows' buttons and the session folds.
// Names, commands and titles from a share are drawn through the sanitiser
// `qv ls` prints them with: a session named with bidirectional controls
// draws in its own order, not reordered ("bidilive"), and the row's calls
// keep the name as the share spells it.
TEST_F(SidebarView, NamesFromAShareAreDrawnWithoutBidirectionalControls) {
  open({700, 700});
  ASSERT_NE(w, nullptr);
  SidebarModel model = sample(p, 440);
  const std::string evil = "bidi\u202eevil\u200f";
  SessionRowData s{.name = evil, .command = "c\u2066m\u2069d"};
  s.windows = {{0, "w\u202bin\u200e", "", "top", true}, {1, "", "", "sh\x1b[2J", false}};
  model.local.sessions.push_back(s);
  show(model);
  testing::Harness h(*w);
  h.draw();
  const std::string sk = "local-" + evil;
  EXPECT_EQ(h.text_of("name-" + sk), "bidievil");
  EXPECT_EQ(h.text_of("winlabel-" + sk + "-0"), "win");
  EXPECT_EQ(h.text_of("winlabel-" + sk + "-1"), "sh[2J");
  ASSERT_TRUE(h.click("row-" + sk));
  EXPECT_EQ(rec->calls.back(), "session " + evil + " " + std::to_string(int(SessionClick::Open)));
  ASSERT_TRUE(h.click("winrow-" + sk + "-0"));
  EXPECT_EQ(rec->calls.back(),
            "window 0 w\u202bin\u200e " + std::to_string(int(WindowClick::Goto)));
}

TEST_F(SidebarView, TooltipTexts) {
  open({700, 700});
  ASSERT_NE(w, nullptr);
  SidebarModel model = sample(p, 440);
  model.others[0].online = true;
  model.others[0].qv_badge = MachineData::QvBadge{"Update failed", "disk full (click to dismiss)",
                                                  p.error, MachineData::QvBadge::Click::Dismiss};
  model.hovered_window = WindowKey{MachineTarget::this_machine(), "main", 1};
  show(model);
  testing::Harness h(*w);
  h.draw();
  std::function<std::string(const Element*)> texts = [&](const Element* e) -> std::string {
    if (!e) return "";
    if (const auto* t = dynamic_cast<const TextElement*>(e)) return t->text();
    std::string out;
    for (const auto& c : e->children) out += texts(c.get());
    return out;
  };
  auto tooltip_of = [&](const std::string& id) -> std::string {
    Element* e = h.find(id);
    if (!e || !e->interactivity || !e->interactivity->tooltip) return "";
    AnyElement t = e->interactivity->tooltip(*w, app);
    return texts(t.get());
  };
  struct Case {
    const char* id;
    const char* text;
  };
  for (Case c : {
           Case{"qr", "This machine's QR, to open it on a phone"},
           Case{"qr-box", "QR, to open it on a phone"},
           Case{"new-shell",
                "A plain shell in a new tab: ends with its tab, not seen from other devices "
                "(Ctrl+Alt+Shift+N)"},
           Case{"rename-machine-box", "Rename"},
           Case{"fold-local-main", "Hide its windows"},
           Case{"fold-local-web", "Show its windows"},
           Case{"upg-box", "disk full (click to dismiss)"},
           Case{"winrename-local-main-1", "Rename window"},
       })
    EXPECT_EQ(tooltip_of(c.id), c.text) << c.id;
  // Another machine's view buttons name that machine, not this one.
  for (std::string view : {"agents", "metrics", "docs"}) {
    rec->calls.clear();
    ASSERT_TRUE(h.click(view + "-box")) << view;
    EXPECT_EQ(rec->calls, std::vector<std::string>{view + " box"});
  }
}

TEST_F(SidebarView, ALongListBuildsWhatIsNearTheViewAndFollowsTheScroll) {
  open({700, 700});
  ASSERT_NE(w, nullptr);
  SidebarModel model = sample(p, 440);
  model.local.sessions.clear();
  for (int s = 0; s < 40; ++s) {
    SessionRowData row{.name = "s" + std::to_string(s)};
    for (int k = 0; k < 10; ++k)
      row.windows.push_back({k, "w" + std::to_string(k), "", "", k == 0});
    model.local.sessions.push_back(row);
  }
  record_blocks(model);
  show(model);
  testing::Harness h(*w);
  redraw(h, 2);
  // The first blocks are built; the last ones are rooms of their height.
  EXPECT_TRUE(h.find("row-local-s0"));
  EXPECT_FALSE(h.find("row-local-s39"));
  // (Out of the list's view an element is not visible: its recorded
  // bounds tell its room.)
  ASSERT_TRUE(h.find("session-local-s39"));
  float room = seen["session-local-s39"]->bounds.size.height;
  EXPECT_GT(room, 100);
  EXPECT_FLOAT_EQ(room, seen["session-local-s0"]->bounds.size.height)
      << "a room keeps its block's height";
  // Scrolled to the end, the last blocks are built and the first are not.
  for (int i = 0; i < 20; ++i) h.scroll("sidebar-list", -2000);
  redraw(h, 3);
  EXPECT_TRUE(h.find("row-local-s39"));
  EXPECT_FALSE(h.find("row-local-s0"));
}

// A window's agents as the tree draws them: a coordinator with an open, a
// waiting and a finished worker, subagents, a lead with its teammates, an
// orphaned worker, the session line and the question badges.
struct AgentsFixture {
  AgentMap map;
  std::vector<records::Machine> account;
  std::map<std::string, std::vector<records::WindowInfo>> windows;
  std::unordered_map<std::string, bool> folds;
  QuestionMap questions;
  std::vector<AgentNode> no_children;
  std::map<std::string, std::vector<AgentNode>> children;
  std::vector<core::AgentEntry> entries;
  AgentWorld world;

  static records::AgentPane pane(std::string id, int64_t window, std::string state) {
    records::AgentPane a;
    a.id = std::move(id);
    a.session = "main";
    a.window = window;
    a.agent = "claude";
    a.icon = "claude";
    a.state = std::move(state);
    return a;
  }
  static records::AgentPane worker(std::string id, int64_t window, std::string state,
                                   std::string parent) {
    records::AgentPane a = pane(std::move(id), window, std::move(state));
    a.orch = records::PaneOrch{};
    a.orch->role = "worker";
    a.orch->parent = std::move(parent);
    a.orch->run = "r1";
    return a;
  }

  AgentsFixture() {
    records::AgentPane lead = pane("%1", 0, "idle");
    lead.orch = records::PaneOrch{};
    lead.orch->role = "coordinator";
    lead.orch->run = "r1";
    lead.title = "lead";
    records::AgentPane w1 = worker("%2", 1, "working", "%1");
    w1.orch->about = "tests";
    records::AgentPane w2 = worker("%3", 2, "waiting", "%1");
    w2.prompt = records::Prompt{};
    w2.prompt->title = "Run it?";
    w2.title = "Run it?";
    w2.orch->adopted = true;
    records::AgentPane w3 = worker("%4", 3, "done", "%1");
    w3.orch->done = true;
    w3.since = 9;
    records::AgentPane subs = pane("%5", 4, "working");
    subs.title = "\xe2\x9c\xb3 Fix the build";
    subs.subagents = records::Subagents{1, 1, 0, {}};
    records::SubagentItem run{"s1", "Explore", "look", "running", 1000, std::nullopt};
    records::SubagentItem fin{"s2", "", "", "done", 1000, 5000};
    subs.subagents->items = {run, fin};
    records::AgentPane tl = pane("%6", 5, "idle");
    tl.team = records::PaneTeam{"t", "lead", "", "", false};
    tl.teammates = std::vector<records::Teammate>{{"ann", "working"}, {"roster", "idle"}};
    records::AgentPane mate = pane("%7", 5, "working");
    mate.team = records::PaneTeam{"t", "teammate", "ann", "%6", false};
    records::AgentPane orphan = worker("%8", 6, "idle", "box/%9");
    map.apply(MachineTarget::this_machine(), {lead, w1, w2, w3, subs, tl, mate, orphan});
    map.apply(MachineTarget::remote("box", "Box"), {});
    records::Machine box;
    box.slug = "box";
    box.name = "Box";
    account.push_back(box);
    for (int i = 0; i <= 6; ++i) {
      records::WindowInfo wi;
      wi.index = i;
      wi.name = i == 0 ? "lead" : fmt::format("w{}", i);
      windows["main"].push_back(wi);
    }
    world.map = &map;
    world.this_slug = "here";
    world.this_name = "desk";
    world.account = &account;
    world.stored_windows = [this](const MachineTarget& m,
                                  std::string_view s) -> const std::vector<records::WindowInfo>* {
      auto it = windows.find(std::string(s));
      return m.local && it != windows.end() ? &it->second : nullptr;
    };
    world.listed_windows = world.stored_windows;
    entries = worker_tree_entries(world);
    questions = open_questions(*map.agents_of(MachineTarget::this_machine()));
  }

  void fill(SidebarModel& m) {
    m.local.sessions[0].windows.clear();
    for (const auto& wi : windows["main"])
      m.local.sessions[0].windows.push_back({wi.index, wi.name, "", "", wi.index == 0});
    m.local.sessions[0].agents = 8;
    m.agents.world = &world;
    m.agents.children = [this](const MachineTarget& mt,
                               const records::AgentPane& a) -> const std::vector<AgentNode>& {
      auto [it, _] = children.try_emplace(a.id, agent_children(world, entries, mt, a));
      return it->second;
    };
    m.agents.folds = &folds;
    m.agents.questions = &questions;
    m.agents.roles_allowed = [](const MachineTarget&) { return true; };
    m.agents.orphans = orphaned_remote_workers(world);
    m.agents.now_ms = 1000 + 65'000;
  }
};

TEST_F(SidebarView, TheAgentsTreeShowsGroupsLinesAndBadges) {
  open({700, 1400});
  ASSERT_NE(w, nullptr);
  SidebarModel model = sample(p, 440);
  AgentsFixture fx;
  fx.fill(model);
  show(model);
  testing::Harness h(*w);
  h.draw();
  testing::SavePngOnFailure png(h, "agents-tree");
  auto last = [&] { return rec->calls.empty() ? std::string() : rec->calls.back(); };

  // The session line and the question badges.
  EXPECT_EQ(h.text_of("activity-local-main"),
            "1 asking\u00b73 working\u00b71 subagent\u00b7Run it?");
  ASSERT_TRUE(h.find("ask-session-main"));
  ASSERT_TRUE(h.find("ask-main-2"));
  ASSERT_TRUE(h.find("agents-local-main"));

  // The workers under their coordinator, not at the top of the session.
  EXPECT_EQ(h.text_of("headtext-here/main/%1/workers"), "Workers \u00b7 1 working, 1 done");
  EXPECT_TRUE(h.find("headtext-here/main/%1/workers-done"));
  EXPECT_EQ(h.text_of("headtext-here/main/%1/workers-done"), "Completed (1)");
  EXPECT_FALSE(h.find("winrow-local-main-3")) << "the finished worker is folded away";
  EXPECT_TRUE(h.find("winrow-local-main-1"));
  EXPECT_EQ(h.text_of("role-Local-main-1"), "tests");
  EXPECT_EQ(h.text_of("role-Local-main-2"), "No role");
  EXPECT_TRUE(h.find("orch-chip-Local-main-0")) << "the coordinator's chip at the top";
  ASSERT_TRUE(h.click("role-Local-main-2"));
  EXPECT_EQ(last(), "role main 2");
  ASSERT_TRUE(h.click("head-here/main/%1/workers"));
  EXPECT_EQ(last(), "group here/main/%1/workers open");

  // Subagents with a clock, and their finished ones folded.
  EXPECT_EQ(h.text_of("headtext-here/main/%5/subs"), "Subagents \u00b7 1 running, 1 done");
  EXPECT_EQ(h.text_of("sub-Local-%5-s1-4-time"), "1:05");
  EXPECT_FALSE(h.find("sub-Local-%5-s2-4"));
  // A subagent row opens its conversation in its agent's window.
  ASSERT_TRUE(h.click("sub-Local-%5-s1-4"));
  EXPECT_EQ(last(), "subagent main 4 %5 s1 Explore");

  // The team lead's live teammate (its own window: a full row) and its
  // roster-only one.
  EXPECT_EQ(h.text_of("headtext-here/main/%6/mates"), "Teammates \u00b7 2 active");
  EXPECT_TRUE(h.find("mate-Local-%6/tm-roster"));

  // The orphan, listed under its machine with its release.
  EXPECT_TRUE(h.text_of("orphan-Local-%8-line").find("its coordinator %9 is gone") !=
              std::string::npos);
  ASSERT_TRUE(h.click("orphan-Local-%8-release"));
  EXPECT_EQ(last(), "release local %8 w6 local");

  // The hover texts of the tree's rows.
  struct Tip {
    const char* id;
    const char* text;
  };
  for (Tip t : {
           Tip{"orphan-Local-%8-release", "Make it no one's worker"},
           Tip{"sub-Local-%5-s1-4", "Explore: look\nIn the agent's own process: opens its window"},
           Tip{"role-Local-main-1", "Role: tests\nclaude \u00b7 w1 \u00b7 window 1"},
       })
    EXPECT_EQ(h.tooltip_of(t.id), t.text) << t.id;

  // A worker's menu lets it go and sets its role.
  model.window_menu = WindowKey{MachineTarget::this_machine(), "main", 1};
  w->invalidate();
  h.draw();
  EXPECT_EQ(h.text_of("win-menu-release"), "Release from lead");
  ASSERT_TRUE(h.click("win-menu-release"));
  EXPECT_EQ(last(), "release local %2 w1 local");
  ASSERT_TRUE(h.find("win-menu-role"));

  // Folded, the Workers head marks the waiting worker.
  fx.folds["here/main/%1/workers"] = false;
  model.window_menu.reset();
  w->invalidate();
  h.draw();
  EXPECT_FALSE(h.find("winrow-local-main-1"));
  EXPECT_EQ(h.text_of("head-here/main/%1/workers").back(), '?');
}

// A long role wraps in its row's tip instead of widening it.
TEST_F(SidebarView, ALongRoleWrapsInItsTip) {
  open({1400, 1400});
  ASSERT_NE(w, nullptr);
  SidebarModel model = sample(p, 440);
  AgentsFixture fx;
  std::string role;
  for (int i = 0; i < 30; ++i) role += "review ";
  auto list = *fx.map.agents_of(MachineTarget::this_machine());
  for (auto& a : list)
    if (a.id == "%2") a.orch->about = role;
  fx.map.apply(MachineTarget::this_machine(), list);
  fx.entries = worker_tree_entries(fx.world);
  fx.fill(model);
  show(model);
  testing::Harness h(*w);
  h.draw();
  ASSERT_TRUE(h.find("role-Local-main-1"));
  h.move_to(h.bounds_of("role-Local-main-1")->center());
  ASSERT_TRUE(h.run_until([&] {
    h.draw();
    return w->shown_tooltip() != nullptr;
  }));
  EXPECT_TRUE(h.shown_tooltip().starts_with("Role: review review")) << h.shown_tooltip();
  Bounds tip = w->shown_tooltip()->bounds;
  EXPECT_LE(tip.size.width, theme::kLongTipWidth + 0.5f);
  EXPECT_GT(tip.size.width, 300) << "the long tip's width, not a short tip's";
}

// A coordinator with 80 workers: the workers far below the view are rooms
// of their height until the list scrolls to them.
TEST_F(SidebarView, ADeepTreeBuildsTheWorkersNearTheView) {
  open({700, 700});
  ASSERT_NE(w, nullptr);
  SidebarModel model = sample(p, 440);
  AgentsFixture fx;
  records::AgentPane lead = AgentsFixture::pane("%0", 0, "idle");
  lead.orch = records::PaneOrch{};
  lead.orch->role = "coordinator";
  lead.orch->run = "r1";
  std::vector<records::AgentPane> list{lead};
  fx.windows["main"].clear();
  fx.windows["main"].push_back(records::WindowInfo{.index = 0, .name = "lead"});
  for (int k = 1; k <= 80; ++k) {
    list.push_back(AgentsFixture::worker("%" + std::to_string(k), k, "idle", "%0"));
    fx.windows["main"].push_back(records::WindowInfo{.index = k, .name = fmt::format("w{}", k)});
  }
  fx.map.apply(MachineTarget::this_machine(), list);
  fx.entries = worker_tree_entries(fx.world);
  fx.questions = open_questions(*fx.map.agents_of(MachineTarget::this_machine()));
  fx.fill(model);
  record_blocks(model);
  show(model);
  testing::Harness h(*w);
  redraw(h, 2);
  EXPECT_TRUE(h.find("winrow-local-main-1"));
  EXPECT_FALSE(h.find("winrow-local-main-80"));
  ASSERT_TRUE(h.find("nodeblock-local-main-%80"));
  float room = seen["nodeblock-local-main-%80"]->bounds.size.height;
  EXPECT_GT(room, 10);
  EXPECT_FLOAT_EQ(room, seen["nodeblock-local-main-%1"]->bounds.size.height)
      << "a room keeps its block's height";
  for (int i = 0; i < 20; ++i) h.scroll("sidebar-list", -2000);
  redraw(h, 3);
  EXPECT_TRUE(h.find("winrow-local-main-80"));
  EXPECT_FALSE(h.find("winrow-local-main-1"));
}

// The orchestration lines of one window row, drawn alone at a place.
struct OrchRowView {
  SidebarModel* model;
  std::shared_ptr<Recorder> rec;
  theme::Palette p;
  int64_t window = 0;
  view::RowPlace place;
  AnyElement render(Window&, Context<OrchRowView>&) {
    view::Actions a = rec;
    view::ViewCx v{*model, a, p};
    Div row = div();
    row.id("row").flex_row().text_size(px(12));
    view::orch_rows(v, MachineTarget::this_machine(), "main", window, place, false, row);
    return row;
  }
};

TEST_F(SidebarView, OrchestrationLinesFollowWhereTheRowIsDrawn) {
  open({700, 200});
  ASSERT_NE(w, nullptr);
  SidebarModel model = sample(p, 440);
  AgentsFixture fx;
  fx.fill(model);
  std::function<std::string(const Element*)> texts = [&](const Element* e) -> std::string {
    if (!e) return "";
    if (const auto* t = dynamic_cast<const TextElement*>(e)) return t->text();
    std::string out;
    for (const auto& c : e->children) out += texts(c.get());
    return out;
  };
  struct Case {
    int64_t window;
    view::RowPlace place;
    // Element id suffix and its text ("-" for an element that must be
    // missing), then its tooltip when one is checked.
    std::vector<std::tuple<std::string, std::string, std::string>> want;
  };
  std::vector<Case> cases = {
      // The coordinator as a plain row: how many it coordinates, by name.
      {0,
       {},
       {{"orch-workers-Local-main-0", "3\u2193", "Coordinates 3 workers: w1, w2, w3"},
        {"orch-chip-Local-main-0", "-", ""}}},
      // In the tree at the top: the chip instead.
      {0,
       {.tree = true},
       {{"orch-chip-Local-main-0", "coordinator", ""}, {"orch-workers-Local-main-0", "-", ""}}},
      // A worker with its coordinator here: its parent line, unless drawn
      // under that coordinator.
      {1,
       {.tree = true},
       {{"orch-parent-Local-main-1", "\u21b3 lead", "Worker of lead. Right-click to release it."}}},
      {1, {.tree = true, .depth = 1, .nested = true}, {{"orch-parent-Local-main-1", "-", ""}}},
      // A worker whose coordinator is on another machine: the mark and the
      // machine, nested or not.
      {6,
       {.tree = true, .depth = 1, .nested = true},
       {{"orch-cross-Local-main-6", "\u25a2", "Its coordinator is on another machine"},
        {"orch-parent-Local-main-6", "\u21b3 %9 \u00b7 Box",
         "Worker of %9 on Box. Right-click to release it."}}},
      // An agent that is no one's worker and has none: no line.
      {4, {}, {{"orch-parent-Local-main-4", "-", ""}, {"orch-workers-Local-main-4", "-", ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.window);
    w->set_root(app.make_value(OrchRowView{&model, rec, p, c.window, c.place}));
    testing::Harness h(*w);
    h.draw();
    for (const auto& [id, text, tooltip] : c.want) {
      SCOPED_TRACE(id);
      Element* e = h.find(id);
      if (text == "-") {
        EXPECT_EQ(e, nullptr);
        continue;
      }
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(texts(e), text);
      if (tooltip.empty()) continue;
      ASSERT_TRUE(e->interactivity && e->interactivity->tooltip);
      AnyElement t = e->interactivity->tooltip(*w, app);
      EXPECT_EQ(texts(t.get()), tooltip);
    }
  }
}

// One window row drawn alone at a place.
struct WindowRowView {
  SidebarModel* model;
  std::shared_ptr<Recorder> rec;
  theme::Palette p;
  WindowRowData window;
  view::RowPlace place;
  AnyElement render(Window&, Context<WindowRowView>&) {
    view::Actions a = rec;
    view::ViewCx v{*model, a, p};
    return div()
        .w(px(model->width))
        .child(view::window_row(v, MachineTarget::this_machine(), "main", true, window, place));
  }
};

// A narrow row gives up its command icon before its title, and the pencil
// shows only beside 48 px of title.
TEST_F(SidebarView, AWindowRowsIconAndPencilFollowItsBudget) {
  open({700, 200}, Icons::Installed);
  ASSERT_NE(w, nullptr);
  AgentsFixture fx;
  struct Case {
    const char* what;
    float width;
    int64_t window;
    view::RowPlace place;
    bool icon, pencil;
  } cases[] = {
      {"plain row, narrowest sidebar", 180, 4, {}, true, true},
      // The coordinator's chip at depth 4 leaves 38.7 px: no icon, no pencil.
      {"coordinator deep in a narrow tree", 180, 0, {.tree = true, .depth = 4}, false, false},
      {"coordinator deep in a wide tree", 440, 0, {.tree = true, .depth = 4}, true, true},
      {"coordinator at the top", 219, 0, {.tree = true}, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SidebarModel model = sample(p, c.width);
    fx.fill(model);
    model.hovered_window = WindowKey{MachineTarget::this_machine(), "main", c.window};
    WindowRowData row{c.window, "edit", "claude", "claude", true, Image::solid(4, 4, 0xff22aa44)};
    auto rec = std::make_shared<Recorder>();
    w->set_root(app.make_value(WindowRowView{&model, rec, p, row, c.place}));
    testing::Harness h(*w);
    h.draw();
    std::string rk = "local-main-" + std::to_string(c.window);
    ASSERT_TRUE(h.find("winrow-" + rk));
    EXPECT_EQ(h.find("winrename-" + rk) != nullptr, c.pencil);
    auto dot = h.bounds_of("dot-" + rk);
    auto label = h.bounds_of("winlabel-" + rk);
    ASSERT_TRUE(dot && label);
    // The icon and the owner's picture (13 and 14 px, each with a gap) sit
    // between the state cell and the label.
    float between = label->origin.x - (dot->origin.x + dot->size.width);
    float gap = c.width < 300 ? 4 : 8;
    EXPECT_FLOAT_EQ(between, c.icon ? 13 + 14 + 3 * gap : gap);
    // The owner's picture goes with the icon.
    EXPECT_EQ(h.find("winavatar-" + rk) != nullptr, c.icon);
  }
}

// A leading worker's workers badge turns compact ("team") where its row's
// width budget gives the title too little room, and names the team's size
// where there is room.
TEST_F(SidebarView, ALeadingWorkersBadgeFollowsItsRowsBudget) {
  open({700, 200}, Icons::Installed);
  ASSERT_NE(w, nullptr);
  AgentsFixture fx;
  // %9 in window 7 works for the lead %1 and has two workers of its own.
  std::vector<records::AgentPane> agents = *fx.map.agents_of(MachineTarget::this_machine());
  agents.push_back(AgentsFixture::worker("%9", 7, "idle", "%1"));
  agents.push_back(AgentsFixture::worker("%10", 8, "idle", "%9"));
  agents.push_back(AgentsFixture::worker("%11", 9, "idle", "%9"));
  fx.map.apply(MachineTarget::this_machine(), agents);
  fx.entries = worker_tree_entries(fx.world);
  struct Case {
    const char* what;
    float width;
    view::RowPlace place;
    bool compact;
  } cases[] = {
      // B = 128: the full badge leaves 31.6 px, the compact one 54.28.
      {"deep in a narrow tree", 180, {.tree = true, .depth = 4}, true},
      {"deep in a wide tree", 440, {.tree = true, .depth = 4}, false},
      {"a plain row in the narrowest sidebar", 180, {}, false},
      {"at the top of a middle-wide tree", 220, {.tree = true}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RowBudget budget = row_width_budget(row_sizes(c.width), c.place.tree ? c.place.depth : 0, false,
                                        true, {RightItem::Workers, 2, false});
    EXPECT_EQ(budget.compact, c.compact);
    SidebarModel model = sample(p, c.width);
    fx.fill(model);
    WindowRowData row{7, "w7", "claude", "claude", false, nullptr};
    auto rec = std::make_shared<Recorder>();
    w->set_root(app.make_value(WindowRowView{&model, rec, p, row, c.place}));
    testing::Harness h(*w);
    h.draw();
    EXPECT_EQ(h.text_of("orch-team-Local-main-7"), c.compact ? "team" : "team of 2");
  }
}

// The hovered session row counts what stands at its right end: at 200 px
// a row with agents and an attached client keeps its close inline until a
// "?" badge takes the room, and the close then lies over the row's end.
TEST_F(SidebarView, TheSessionRowsRoomCountsItsQuestionBadge) {
  open({700, 700});
  ASSERT_NE(w, nullptr);
  SidebarModel model;
  show(model);
  testing::Harness h(*w);
  QuestionMap questions{{{"main", 0}, "Deploy?"}};
  SessionRowRight right{.agents = 2, .attached = 1};
  EXPECT_TRUE(session_controls_inline(200, 16, right));
  right.question = true;
  EXPECT_FALSE(session_controls_inline(200, 16, right));
  for (bool asking : {false, true}) {
    SCOPED_TRACE(asking);
    model = sample(p, 200);
    model.local.sessions[0].agents = 2;
    if (asking) model.agents.questions = &questions;
    model.hovered_session = SessionKey{MachineTarget::this_machine(), "main"};
    w->invalidate();
    h.draw();
    auto row = h.bounds_of("row-local-main");
    auto kill = h.bounds_of("controls-local-main");
    ASSERT_TRUE(row && kill);
    // Over the row's end it spans the row's height at its right edge.
    bool over = kill->size.height == row->size.height &&
                kill->origin.x + kill->size.width == row->origin.x + row->size.width;
    EXPECT_EQ(over, asking);
  }
}

// The documents buttons of this machine's session and window rows open the
// vault within the index's folder; a session or window the index lacks, a
// folder outside the vault, or another machine has none.
TEST_F(SidebarView, DocumentsButtonsOpenTheIndexsFolders) {
  open({700, 700}, Icons::Installed);
  ASSERT_NE(w, nullptr);
  SidebarModel model = sample(p, 440);
  VaultDirs dirs{{"", {{"main", "main (2)"}, {"web", "/elsewhere"}}},
                 {"main (2)", {{"edit", "edit"}}}};
  model.vault_root = "/home/a/vault/machine";
  model.vault_dirs = &dirs;
  model.local.sessions[1].folded = false;
  model.local.sessions[1].windows = {{0, "edit", "", "", true}};
  show(model);
  testing::Harness h(*w);
  h.draw();
  auto tooltip = [&](const std::string& id) -> std::string {
    Element* e = h.find(id);
    if (!e || !e->interactivity || !e->interactivity->tooltip) return "";
    AnyElement t = e->interactivity->tooltip(*w, app);
    std::function<std::string(const Element*)> texts = [&](const Element* x) -> std::string {
      if (const auto* tx = dynamic_cast<const TextElement*>(x)) return tx->text();
      std::string out;
      for (const auto& c : x->children) out += texts(c.get());
      return out;
    };
    return texts(t.get());
  };
  EXPECT_EQ(tooltip("vault-local-main"), "Doc: main's documents");
  EXPECT_EQ(tooltip("vault-local-main-0"), "Doc: main \u203a edit's documents");
  EXPECT_FALSE(h.find("vault-local-main-1")) << "logs is not in the index";
  EXPECT_FALSE(h.find("vault-local-web")) << "a folder outside the vault";
  EXPECT_FALSE(h.find("vault-local-web-0"));
  rec->calls.clear();
  ASSERT_TRUE(h.click("vault-local-main"));
  ASSERT_TRUE(h.click("vault-local-main-0"));
  EXPECT_EQ(rec->calls, (std::vector<std::string>{"documents main (2)", "documents main (2)/edit"}))
      << "the buttons act alone, without the rows' clicks";

  // Another machine's sessions have none, even where the index would list
  // a session of that name.
  model.others[0].online = true;
  model.others[0].state_label.clear();
  model.others[0].sessions = {
      SessionRowData{.name = "main", .windows = {{0, "edit", "", "", true}}}};
  w->invalidate();
  h.draw();
  EXPECT_TRUE(h.find("row-box-main"));
  EXPECT_FALSE(h.find("vault-box-main"));
  EXPECT_FALSE(h.find("vault-box-main-0"));
}

}  // namespace
}  // namespace desktop::sidebar
