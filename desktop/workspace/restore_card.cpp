// The restore card over the whole window: what a machine's snapshot from
// before its restart holds, and the choice to restore it or start fresh.
#include <fmt/format.h>

#include "desktop/sidebar/elements.h"
#include "desktop/theme/palette.h"
#include "desktop/workspace/card_panel.h"
#include "desktop/workspace/window_cards.h"
#include "desktop/workspace/workspace.h"

namespace desktop::workspace {

namespace {

using namespace ui;

// Builds one text row at 0.75 rem. The Div comes back by value, so a caller can style it further
// before adding it, as the session names get their top padding.
Div line(std::string id, std::string s, Hsla color) {
  Div d = div();
  d.id(std::move(id)).text_size(rems(0.75f)).text_color(color).child(text(std::move(s)));
  return d;
}

// Label and value are two children pushed to opposite ends of the row. Read back through the row's
// id they join without a space: "Sessions" and "3" give "Sessions3".
Div fact(std::string id, std::string label, std::string value, const theme::Palette& p) {
  Div row = div();
  row.id(std::move(id))
      .flex_row()
      .justify_between()
      .gap(rems(0.75f))
      .text_size(rems(0.75f))
      .child(div().text_color(p.muted_text).child(text(std::move(label))))
      .child(div().text_color(p.text).child(text(std::move(value))));
  return row;
}

using CardReach = CardRoad<CardsWindow, WindowCards, &CardsWindow::window_cards>;

using Press = void (*)(WindowCards&, CardsWindow&, WorkspaceCx&);

// The press is a plain function pointer, so only a lambda without captures fits. Whatever it needs
// must come through the arguments that act passes at click time.
Div button(std::string id, std::string label, const theme::Palette& p, const CardReach& to,
           Press press) {
  Div b = sidebar::pill_button(std::move(id), std::move(label), p);
  // Both are captured by value because the click comes after render_restore has returned and its
  // locals are gone.
  b.mx(px(0)).on_click(
      [to, press](const ClickEvent&, EventContext& ecx) { to.act(ecx.app, press); });
  return b;
}

}  // namespace

// Builds the card afresh from the prompt's state and changes nothing itself; changes come from the
// handlers. An idle status asks the question, a failed one offers another try, and the remaining
// one only waits.
AnyElement WindowCards::render_restore(WorkspaceCx& cx) const {
  theme::Palette p = theme::app_palette(cx.app());
  CardReach to{cx.weak_entity(), reach_};
  // Dereferenced unchecked, so this may run only while restore() gives a prompt. The references
  // below point into that prompt, so no handler may capture them.
  const RestorePrompt& prompt = *restore();
  const records::PendingInfo& info = prompt.info;
  // Null for both PromptLocal and PromptHere, which share this machine's wording up to the
  // explanation under the question.
  const auto* remote = std::get_if<PromptRemote>(&prompt.machine);
  bool ready = std::holds_alternative<PromptIdle>(prompt.status);
  const auto* failed = std::get_if<PromptFailed>(&prompt.status);

  // Machine names come from the account: shown as text.
  std::string title = ready ? (remote ? fmt::format("Restore {}'s sessions?", remote->name)
                                      : "Restore your sessions?")
                            : (remote ? fmt::format("Restoring {}'s sessions", remote->name)
                                      : "Restoring sessions");
  // For a remote named Box with no date, the parts join as "Box restarted. Its qv kept a snapshot
  // of its tmux sessions from before it stopped."
  std::string subject = remote ? fmt::format("{} restarted. Its qv", remote->name) : "qv";
  std::string owner = remote ? "its" : "this machine's";
  // Empty for a time of zero or below, and the sentence then leaves out "last seen".
  auto date = snapshot_date(info.taken);
  std::string sentence =
      date ? fmt::format("{} kept a snapshot of {} tmux sessions, last seen {}, before it stopped.",
                         subject, owner, *date)
           : fmt::format("{} kept a snapshot of {} tmux sessions from before it stopped.", subject,
                         owner);

  Div facts = div();
  facts.id("restore-facts")
      .flex_col()
      .gap(rems(0.25f))
      .py(rems(0.5f))
      .px_(rems(0.75f))
      .rounded(6)
      .bg(p.panel)
      .child(fact("restore-fact-sessions", "Sessions", std::to_string(info.sessions.size()), p))
      .child(fact("restore-fact-windows", "Windows", std::to_string(info.windows), p))
      .child(fact("restore-fact-agents", "Agents", agents_text(info), p));
  // With nothing to resume or type there is no text and the row is left out. Counts of 0 and 3
  // still give "0 resumed, 3 typed at the prompt".
  if (auto on_restore = on_restore_text(info))
    facts.child(fact("restore-fact-on-restore", "On restore", *on_restore, p));
  if (!info.runs.empty())
    facts.child(
        fact("restore-fact-runs", "Orchestration runs", std::to_string(info.runs.size()), p));

  Div card = card_panel("restore-card", 420, p);
  card.track_focus(restore_focus_)
      .bg(p.background)
      .on_key_down([to](const KeyDownEvent& ev, EventContext& ecx) {
        const Modifiers& m = ev.keystroke.modifiers;
        // Other keys, and Enter with a modifier, return before the stop below and travel on.
        if (ev.keystroke.key != "enter" || m.ctrl || m.alt || m.shift || m.platform) return;
        // Plain Enter is consumed here whatever the status, even when it then restores nothing.
        ecx.stop_propagation();
        // Enter restores only while the question is open: it neither
        // repeats an answer under way nor retries a failed one.
        to.act(ecx.app, [](WindowCards& part, CardsWindow& win, WorkspaceCx& c) {
          // Looks the prompt up again at the key press, since it may have gone or changed status
          // after this card was drawn.
          if (const RestorePrompt* r = part.restore();
              r && std::holds_alternative<PromptIdle>(r->status))
            part.restore_sessions_now(win, c);
        });
      })
      .child(div()
                 .id("restore-title")
                 .text_size(rems(1))
                 .text_color(p.text)
                 .child(text(std::move(title))))
      .child(line("restore-sentence", std::move(sentence), p.muted_text))
      .child(std::move(facts));
  if (!info.sessions.empty()) {
    std::string names;
    for (size_t i = 0; i < info.sessions.size(); ++i) {
      if (i) names += " \u00b7 ";
      names += info.sessions[i];
    }
    Div names_line = line("restore-names", std::move(names), p.faint_text);
    names_line.pt(rems(0.25f));
    card.child(std::move(names_line));
  }
  if (prompt.note) card.child(line("restore-note", *prompt.note, p.warning_text));

  // Unlike Enter, neither press checks the status here, because both buttons must also work after
  // a failure.
  Press fresh = [](WindowCards& part, CardsWindow& win, WorkspaceCx& c) {
    part.decline_restore(win, c);
  };
  Press restore = [](WindowCards& part, CardsWindow& win, WorkspaceCx& c) {
    part.restore_sessions_now(win, c);
  };
  // Joins the card only in the idle and failed branches, so a restore under way has no buttons to
  // press.
  Div buttons = div();
  buttons.id("restore-buttons").flex_row().justify(Justify::End).gap(rems(0.5f));
  if (ready) {
    // Only the start's own question goes on to a new default session.
    const bool starting = std::holds_alternative<PromptLocal>(prompt.machine);
    // PromptHere, as for a tab reopened long after the start, falls through to the last text.
    card.child(line("restore-explain",
                    remote ? "Start fresh leaves the snapshot where it is (qv restore --list on "
                             "that machine). Its tabs stay, on new shells."
                    : starting ? "Start fresh leaves the snapshot where it is (qv restore --list) "
                                 "and opens a new default session."
                               : "Start fresh leaves the snapshot where it is (qv restore --list). "
                                 "Its tabs stay, on new shells.",
                    p.faint_text));
    Div go = button("restore-go", "Restore", p, to, restore);
    go.border_color(p.accent).text_color(p.accent);
    // Restore goes last, which puts it at the card's right edge.
    buttons.child(button("restore-fresh", "Start fresh", p, to, fresh)).child(std::move(go));
    card.child(std::move(buttons));
  } else if (failed) {
    card.child(line("restore-error", failed->text, p.error));
    buttons.child(button("restore-fresh", "Start fresh", p, to, fresh))
        .child(button("restore-retry", "Try again", p, to, restore));
    card.child(std::move(buttons));
  } else {
    card.child(line("restore-waiting",
                    "qv is making the sessions and resuming their agents. A machine with many "
                    "may take a minute.",
                    p.warning_text));
  }

  // The backdrop keeps the mouse from the window beneath; a press on it
  // answers nothing.
  return div()
      .id("restore-backdrop")
      .absolute()
      .inset(px(0))
      .flex()
      .items_center()
      .justify_center()
      .bg(rgba(0x00000073))
      .block_mouse()
      .on_mouse_down(MouseButton::Left,
                     [](const MouseDownEvent&, EventContext& c) { c.stop_propagation(); })
      .child(std::move(card));
}

}  // namespace desktop::workspace
