// The project card: one modal card over the window for each stage of a
// project's save, archive or open. Every text from qv (labels, folders,
// reasons) is drawn as text.
#include <fmt/format.h>

#include "desktop/core/views/project_summary.h"
#include "desktop/core/views/small_texts.h"
#include "desktop/sidebar/elements.h"
#include "desktop/theme/palette.h"
#include "desktop/ui/kit.h"
#include "desktop/ui/window.h"
#include "desktop/workspace/card_panel.h"
#include "desktop/workspace/window_projects.h"
#include "desktop/workspace/workspace.h"

namespace desktop::workspace {

using namespace ui;

namespace {

using CardHandler = void (*)(WindowProjects&, WorkspaceCx&);

// Drawn on the confirm card only while its conversations box is ticked. The saved card does not
// reuse this text: it shows the warning carried by the save's own record.
constexpr const char* kProjectConversationsWarning =
    "Conversations make the file large: hundreds of MB for a day's run. They hold everything the "
    "agents read, ran and printed, including any secrets or tokens that were pasted or shown. "
    "Share the file as you would the code itself.";

// The way from the card's handlers back to the part, held by value.
struct CardReach {
  // Weak, so a click or key closure that holds this does not keep the workspace alive.
  WeakEntity<Workspace> weak;
  PartReach<ProjectWindow> reach;
  // `f(part, cx)` in an update of the window, while it lives.
  template <class F>
  void act(App& app, F f) const {
    // `r` is copied but `f` is captured by reference, so this closure must run inside the call and
    // must not be stored. The reach turns the workspace into the project window, whose projects()
    // is the part that `f` gets.
    weak.update(app, [r = reach, &f](Workspace& w, WorkspaceCx& cx) { f(r(w).projects(), cx); });
  }
};

// What the body builders share during one render. `p` refers to a local of render_card, so a
// handler that runs later must copy `to` and never capture this struct or its palette.
struct ProjectCardCx {
  const theme::Palette& p;
  CardReach to;
};

// An empty id leaves the line without one, which suits fixed text; lines that vary or appear on a
// condition are given an id.
Div card_line(std::string id, std::string s, Hsla color, float size_rem = 0.75f) {
  Div d = div();
  if (!id.empty()) d.id(std::move(id));
  d.text_size(rems(size_rem)).text_color(color).child(text(std::move(s)));
  return d;
}

Div card_title(std::string s, const theme::Palette& p) {
  return card_line("project-title", std::move(s), p.text, 1.0f);
}

// A pill of the shared look; the card's main button in the accent colour.
Div card_button(const ProjectCardCx& c, std::string id, std::string label, bool main,
                CardHandler act) {
  // `act` is a plain function pointer, so a button's handler can carry no state of its own. An
  // action that needs a value, such as the checkbox's new setting, builds its closure in place
  // instead.
  Div b = sidebar::pill_button(std::move(id), std::move(label), c.p);
  if (main) b.border_color(c.p.accent).text_color(c.p.accent);
  // The click comes after the render that built this button, so the closure takes its own copy of
  // `to`; `c` is gone by then.
  b.on_click([to = c.to, act](const ClickEvent&, EventContext& ecx) { to.act(ecx.app, act); });
  return b;
}

// The buttons keep the order of the vector, pushed to the right edge, so the callers put the main
// button last.
Div card_buttons(std::vector<Div> items) {
  Div row = div();
  row.flex_row().justify(Justify::End).gap(rems(0.5f));
  for (auto& b : items) row.child(std::move(b));
  return row;
}

Div card_inset(const theme::Palette& p) {
  Div d = div();
  d.bg(p.background).py(rems(0.5f)).px_(rems(0.75f)).rounded(6);
  return d;
}

// This and the next three adapt a method of the part to the CardHandler signature that card_button
// takes.
void card_dismiss(WindowProjects& part, WorkspaceCx& cx) {
  part.dismiss(cx);
}
void card_go(WindowProjects& part, WorkspaceCx& cx) {
  part.prompt_save_path(cx);
}
void card_folder(WindowProjects& part, WorkspaceCx& cx) {
  part.prompt_member_folder(cx);
}
void card_reveal(WindowProjects& part, WorkspaceCx& cx) {
  part.reveal_saved(cx);
}

// `archive` and `close_after` are independent: the first changes the title, adds the archiving
// line and renames the main button, the second only adds the closing note. `app` is passed in for
// the checkbox alone.
void project_confirm_body(Div& box, const card::Confirm& c, const ProjectCardCx& cc, App& app) {
  const auto& p = cc.p;
  box.child(card_title(
      c.archive ? fmt::format("Save \u201c{}\u201d to a file and archive the run?", c.label)
                : fmt::format("Save \u201c{}\u201d as a project file", c.label),
      p));
  box.child(card_line("",
                      "The file holds the run's tree of agents, what they handed each other, their "
                      "last summaries and which conversations they had: about 140 KB for a day's "
                      "run. Open Project\u2026 opens it again, here or on another machine.",
                      p.text));
  if (c.archive)
    box.child(card_line("",
                        "Archiving retires the run after the file is written; its panes are left "
                        "as they are.",
                        p.text));
  if (c.close_after)
    box.child(card_line("project-close-note", "The session ends after, once you confirm.", p.text));
  box.child(Div(kit::check_box(app, "project-conversations", "Include agent conversations",
                               c.include_conversations,
                               [to = cc.to](bool on, EventContext& ecx) {
                                 // The new state goes to the part rather than being kept in the
                                 // box. The next render reads it back from include_conversations,
                                 // which sets both the tick and the warning below, so the two
                                 // cannot disagree.
                                 to.act(ecx.app, [on](WindowProjects& part, WorkspaceCx& cx) {
                                   part.toggle_include_conversations(on, cx);
                                 });
                               }))
                .text_size(rems(0.75f)));
  if (c.include_conversations)
    box.child(card_inset(p).child(
        card_line("project-warning", kProjectConversationsWarning, p.warning_text)));
  std::vector<Div> row;
  row.push_back(card_button(cc, "project-cancel", "Cancel", false, card_dismiss));
  // Only the label depends on `archive`. Both forms run card_go, which passes no flag, so the part
  // has to tell a save from an archive by its own state.
  row.push_back(
      card_button(cc, "project-go", c.archive ? "Archive\u2026" : "Save\u2026", true, card_go));
  box.child(card_buttons(std::move(row)));
}

// Asks for one folder at a time: the front of `missing` is the current question, and `chosen`
// lists the answers so far. With three missing, the card names the first and says "2 more after
// this one".
void project_folders_body(Div& box, const card::Folders& f, const ProjectCardCx& cc) {
  const auto& p = cc.p;
  box.child(
      card_title(fmt::format("Where are \u201c{}\u201d's folders on this machine?", f.label), p));
  if (!f.missing.empty()) {
    std::string names;
    // Joins the members that share the folder: the first gets no separator, so "a" and "b" become
    // "a, b".
    for (const auto& n : f.missing.front().members) names += (names.empty() ? "" : ", ") + n;
    box.child(
        card_line("project-missing",
                  fmt::format("{} worked in {}, which is not on this machine. Choose the folder "
                              "that holds it here.",
                              names, f.missing.front().dir),
                  p.text));
  }
  // The size check also guards the subtraction below, which is unsigned and would wrap on an empty
  // list.
  if (f.missing.size() >= 2)
    box.child(card_line("project-more",
                        fmt::format("{} more after this one. Nothing opens until each is known.",
                                    f.missing.size() - 1),
                        p.text));
  // Each line pairs the recorded folder with the one picked here, as in "/src/app → ~/app". Only
  // the right side is shortened against this machine's home.
  for (size_t i = 0; i < f.chosen.size(); ++i)
    box.child(card_line("project-chosen-" + std::to_string(i),
                        fmt::format("{} \u2192 {}", f.chosen[i].first,
                                    core::home_relative_path(f.chosen[i].second)),
                        p.muted_text));
  std::vector<Div> row;
  row.push_back(card_button(cc, "project-cancel", "Cancel", false, card_dismiss));
  row.push_back(card_button(cc, "project-folder", "Choose Folder\u2026", true, card_folder));
  box.child(card_buttons(std::move(row)));
}

void project_saved_body(Div& box, const records::ProjectSaved& s, const ProjectCardCx& cc) {
  const auto& p = cc.p;
  box.child(card_title(s.archived ? fmt::format("\u201c{}\u201d is saved and archived", s.label)
                                  : fmt::format("\u201c{}\u201d is saved", s.label),
                       p));
  std::vector<std::string> lines = core::project_file_summary(s);
  for (size_t i = 0; i < lines.size(); ++i)
    box.child(card_line("project-line-" + std::to_string(i), lines[i], p.text));
  // Both conditions count: a warning in the record is not shown for a file saved without
  // conversations.
  if (s.conversations && !s.warning.empty())
    box.child(card_line("project-warning", s.warning, p.warning_text));
  std::vector<Div> row;
  row.push_back(card_button(cc, "project-reveal", "Show in Folder", false, card_reveal));
  row.push_back(card_button(cc, "project-ok", "Done", true, card_dismiss));
  box.child(card_buttons(std::move(row)));
}

// Colours for one member's row. `badge` colours both the badge's text and its border, and `bold`
// affects the badge alone.
struct OpenedLook {
  Hsla badge, name, detail;
  bool bold = false;
};

// NotOpened and Other share the muted badge and differ in the detail text, which is muted only for
// NotOpened. There is no default case, so a compiler that checks enum switches can point out a
// kind added later; until handled, it gets the look of Other.
OpenedLook opened_look_of(core::OpenedKind kind, const theme::Palette& p) {
  switch (kind) {
    case core::OpenedKind::Resumed:
      return {p.success, p.text, p.text};
    case core::OpenedKind::NewConversation:
      return {p.warning_text, p.text, p.text, true};
    case core::OpenedKind::OpenAlready:
      return {p.text, p.text, p.text};
    case core::OpenedKind::NotOpened:
      return {p.muted_text, p.text, p.muted_text};
    case core::OpenedKind::Other:
      break;
  }
  return {p.muted_text, p.text, p.text};
}

void project_opened_body(Div& box, const records::ProjectOpened& o, const ProjectCardCx& cc,
                         const ProjectWindow& w) {
  const auto& p = cc.p;
  box.child(card_title(fmt::format("Opened \u201c{}\u201d", o.label), p));
  // Says where the run's record came from. A value other than these three adds no line, so an
  // unfamiliar answer still gives a usable card.
  if (o.record == "archive")
    box.child(card_line("project-record", "It was archived on this machine and is back.", p.text));
  else if (o.record == "file")
    box.child(card_line("project-record", "Its record came with the file.", p.text));
  else if (o.record == "here")
    box.child(card_line("project-record",
                        "Its record was on this machine already, newer than the file, and is kept.",
                        p.text));
  Div list = div();
  list.flex_col().gap(rems(0.5f));
  // Turns a machine word into the name the account's list has for it. It holds `w` by reference,
  // which is fine because it is used only within this call.
  core::MachineNameLookup names = [&w](std::string_view word) {
    return account_machine_name(w.machines().account_machines(), word);
  };
  for (size_t i = 0; i < o.members.size(); ++i) {
    const auto& m = o.members[i];
    core::OpenedLine l = core::opened_member_line(m, names);
    OpenedLook look = opened_look_of(l.kind, p);
    // Ids are numbered by position, not by member name, so two members with the same name still
    // get distinct ids.
    std::string n = std::to_string(i);
    Div badge = div();
    badge.id("project-badge-" + n)
        .text_size(px(10))
        .text_color(look.badge)
        .border(1)
        .border_color(look.badge)
        .rounded(4)
        .px_(rems(0.25f))
        .child(text(l.label));
    if (look.bold) badge.font_weight(700);
    list.child(div()
                   .id("project-member-" + n)
                   .flex_col()
                   .gap(rems(0.125f))
                   .child(div()
                              .flex_row()
                              .items_center()
                              .gap(rems(0.5f))
                              .child(card_line("project-name-" + n, m.name, look.name, 0.875f))
                              .child(std::move(badge)))
                   .child(card_line("project-detail-" + n, l.text, look.detail)));
  }
  box.child(card_inset(p).id("project-members").child(std::move(list)));
  if (auto note = core::new_conversations_note(o))
    box.child(card_line("project-note", *note, p.warning_text));
  std::vector<Div> row;
  row.push_back(card_button(cc, "project-ok", "Done", true, card_dismiss));
  box.child(card_buttons(std::move(row)));
}

}  // namespace

// Builds the card afresh from `card_` on each call and changes nothing itself; with no card there
// is no backdrop either. Changes of stage come from the handlers, which reach the part through
// `cc.to`.
std::optional<AnyElement> WindowProjects::render_card(const ProjectWindow& win,
                                                      WorkspaceCx& cx) const {
  if (!card_) return std::nullopt;
  // Has to outlive `cc` and the body builders, since `cc` keeps a reference to it.
  theme::Palette p = theme::app_palette(cx.app());
  ProjectCardCx cc{p, {cx.weak_entity(), reach_}};
  Div box = card_panel("project-card", 480, p);
  // Key events arrive through the tracked focus. A long member list scrolls inside the height
  // limit instead of growing past it.
  box.track_focus(focus_).max_h(px(560)).overflow_y_scroll().on_key_down(
      [to = cc.to](const KeyDownEvent& e, EventContext& ecx) {
        const auto& k = e.keystroke;
        // Only bare Enter and Escape belong to the card. Ctrl+Enter, for example, returns here
        // before stop_propagation and stays available to other handlers.
        if (k.modifiers != Modifiers{} || (k.key != "enter" && k.key != "escape")) return;
        ecx.stop_propagation();
        // The key is copied because the event is only borrowed for this call. What it does is left
        // to card_key.
        to.act(ecx.app,
               [key = k.key](WindowProjects& part, WorkspaceCx& c) { part.card_key(key, c); });
      });
  std::visit(
      [&](const auto& c) {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, card::Confirm>) {
          project_confirm_body(box, c, cc, cx.app());
        } else if constexpr (std::is_same_v<T, card::Folders>) {
          project_folders_body(box, c, cc);
        } else if constexpr (std::is_same_v<T, card::Busy>) {
          // The one stage without buttons: nothing here can be clicked to dismiss it, though Enter
          // and Escape still reach card_key.
          box.child(card_title(c.title, p))
              .child(card_line("project-body", c.body, p.warning_text));
        } else if constexpr (std::is_same_v<T, card::Saved>) {
          project_saved_body(box, c.saved, cc);
        } else if constexpr (std::is_same_v<T, card::Opened>) {
          project_opened_body(box, c.opened, cc, win);
        } else {
          // Takes whatever alternative is not named above, so a new card type lands here and
          // compiles only if it has a title and a body. Give it its own branch if it is not an
          // error.
          box.child(card_title(c.title, p)).child(card_line("project-body", c.body, p.error));
          std::vector<Div> row;
          row.push_back(card_button(cc, "project-ok", "OK", true, card_dismiss));
          box.child(card_buttons(std::move(row)));
        }
      },
      *card_);
  // Covers the whole window and centres the card. It has no click handler, so a click beside the
  // card does not dismiss it.
  return AnyElement(div()
                        .id("project-backdrop")
                        .absolute()
                        .inset(px(0))
                        .flex()
                        .items_center()
                        .justify_center()
                        .bg(rgba(0x00000073))
                        .child(std::move(box)));
}

}  // namespace desktop::workspace
