// The qv update card over the window: what the update of a machine brings,
// and its Update and Cancel (Enter and Escape).
#include <fmt/format.h>

#include <functional>
#include <string>

#include "desktop/ui/markdown.h"
#include "desktop/ui/window.h"
#include "desktop/workspace/card_panel.h"
#include "desktop/workspace/qv_updates.h"
#include "desktop/workspace/workspace.h"

namespace desktop::workspace {

using namespace ui;

namespace {

// Sizes given in pixels at 16 px to the rem, so they follow the rem size.
Length at16(float pixels) {
  // Dividing by 16 turns a pixel size into rems: at16(12) is 0.75 rem, which is 12 px at a 16 px
  // rem and 15 px at a 20 px one.
  return rems(pixels / 16);
}

// Builds the look only and leaves the click to the caller, which adds on_click to the returned
// Div. Border and text colours are separate arguments because Cancel uses two different ones,
// while Update passes the accent for both.
Div card_button(std::string id, std::string label, Hsla border, Hsla fg, const theme::Palette& p) {
  Div b = div();
  b.id(std::move(id))
      .px_(px(12))
      .py(px(5))
      .rounded(12)
      .border(1)
      .border_color(border)
      .bg(p.hover)
      .text_color(fg)
      .cursor(Cursor::Pointer)
      .whitespace_nowrap()
      .child(text(std::move(label)));
  return b;
}

using CardReach = CardRoad<QvUpgradeWindow, QvUpdates, &QvUpgradeWindow::qv_updates>;

// One release of the card's notes: version and day, title, the notes (the
// one Markdown element) with the toggle of its change list, the changes.
AnyElement render_release_entry(const records::Release& r, bool open, float notes_width,
                                const theme::Palette& p, const CardReach& to) {
  // The entry is rebuilt from its arguments on each call and keeps no state of its own; whether
  // the change list is open comes in as a flag from the card's expanded set.
  Div entry = div();
  entry.flex_col().gap(at16(6));
  entry.child(
      div()
          .flex_row()
          .items_center()
          .gap(at16(8))
          .child(div().text_size(at16(14)).font_weight(600).text_color(p.accent).child(
              text(r.version)))
          .child(
              div().text_size(at16(12)).text_color(p.faint_text).child(text(release_day(r.date)))));
  if (!r.title.empty())
    entry.child(div().text_size(at16(14)).font_weight(600).text_color(p.text).child(text(r.title)));
  // Notes decide how the changes appear. With notes, the list stays folded behind a toggle;
  // without them no toggle is drawn, so the list has to show by itself.
  bool has_notes = !r.notes.empty();
  if (has_notes) {
    MarkdownStyle style;
    style.text = p.text;
    style.muted = p.muted_text;
    style.link = p.accent;
    style.border = p.border;
    style.font_size = 14 * 1;
    // The version is part of the id, here and on the toggle below, so that the entries of several
    // releases in one card don't share an id.
    entry.child(div()
                    .id(fmt::format("upgrade-notes-{}", r.version))
                    .w(px(notes_width))
                    .text_size(at16(14))
                    .text_color(p.text)
                    .child(markdown(r.notes, style)));
    if (!r.changes.empty()) {
      entry.child(div()
                      .id(fmt::format("upgrade-changes-{}", r.version))
                      .text_size(at16(12))
                      .text_color(p.muted_text)
                      .hover(StyleRefinement{.text_color = p.text})
                      .cursor(Cursor::Pointer)
                      .on_click([to, v = r.version](const ClickEvent&, EventContext& ecx) {
                        // The handler owns a copy of the version, since the release it was drawn
                        // from may be gone by the time of the click. The inner lambda only borrows
                        // that copy, so it has to run before the handler returns.
                        to.act(ecx.app, [&](QvUpdates&, QvUpgradeWindow& win, WorkspaceCx& c) {
                          win.window_cards().toggle_release(v);
                          c.notify();
                        });
                      })
                      .child(text(changes_toggle_text(r.changes.size(), open))));
    }
  }
  // With three changes and notes, the list is drawn only when open is true; with three changes and
  // no notes it is drawn whatever open says; with no changes there is neither list nor toggle.
  if (!r.changes.empty() && (!has_notes || open)) {
    // In each row the text takes the width the bullet leaves, and its zero minimum width lets a
    // long change wrap instead of pushing the row wider.
    Div list = div();
    list.flex_col().gap(at16(4));
    // Release notes come from the download site: shown as text.
    for (const auto& change : r.changes)
      list.child(
          div()
              .flex_row()
              .gap(at16(8))
              .text_size(at16(14))
              .child(div().text_color(p.accent).child(text("\u2022")))
              .child(div().flex_1().min_w(px(0)).text_color(p.muted_text).child(text(change))));
    entry.child(std::move(list));
  }
  return entry;
}

}  // namespace

// Builds the card anew from the state in cards and changes nothing itself. The handlers capture
// neither this nor the card, only the copied reach, through which they find the live objects when
// an event arrives.
AnyElement QvUpdates::render_card(const WindowCards& cards, Window& win, WorkspaceCx& cx) const {
  theme::Palette p = theme::app_palette(cx.app());
  // The weak handle keeps the drawn handlers from holding the workspace alive.
  CardReach to{cx.weak_entity(), reach_};
  // Dereferenced without a check: call this only while cards has an upgrade card.
  const UpgradeCard& card = *cards.upgrade();
  using Press = void (*)(QvUpdates&, QvUpgradeWindow&, WorkspaceCx&);
  // Press is a plain function pointer, so only lambdas without captures fit; what they work on
  // arrives as arguments from act.
  auto on = [to](Press f) {
    return [to, f](const ClickEvent&, EventContext& ecx) { to.act(ecx.app, f); };
  };

  // This is the part that gives way when the card reaches its height limit: it may shrink to
  // nothing and scrolls, while the title, the explanation and the buttons refuse to shrink and
  // stay in view. The scroll position lives in the card's state, so a redraw doesn't lose it.
  Div notes = div();
  notes.id("upgrade-notes")
      .flex_col()
      .gap(rems(0.75f))
      .flex_shrink(1)
      .min_h(px(0))
      .overflow_y_scroll()
      .track_scroll(card.scroll);
  // Without releases the heading and the entries are left out, and the card still asks its
  // question with both buttons.
  if (!card.releases.empty()) {
    notes.child(div()
                    .text_size(rems(0.75f))
                    .font_weight(600)
                    .text_color(p.faint_text)
                    .pb(rems(0.25f))
                    .child(text("WHAT'S NEW")));
    // At most 20 entries are drawn: of 25 releases, those at index 0 to 19, in the order the card
    // holds them.
    for (size_t i = 0; i < card.releases.size() && i < 20; ++i) {
      const auto& r = card.releases[i];
      // 520 is the 560 given to card_panel less the 20 px of padding on either side; change the
      // three together.
      notes.child(render_release_entry(r, card.expanded.contains(r.version), 520, p, to));
    }
    // Gets the full count, not the capped one, and adds no line when it has no text to give.
    if (auto older = older_releases_text(card.releases.size()))
      notes.child(div()
                      .id("upgrade-older")
                      .text_size(rems(0.75f))
                      .text_color(p.faint_text)
                      .child(text(*older)));
  }

  Div box = card_panel("upgrade-card", 560, p);
  // The keys are heard through the card's own focus handle, so Enter and Escape depend on the
  // focus being in the card.
  box.track_focus(cards.upgrade_focus())
      .on_key_down([to](const KeyDownEvent& e, EventContext& ecx) {
        const std::string& key = e.keystroke.key;
        // Other keys leave before stop_propagation and travel on; Enter and Escape end here, so
        // nothing further out acts on them as well. Both then take the same confirm_card and
        // close_card paths as the buttons.
        if (key != "enter" && key != "escape") return;
        ecx.stop_propagation();
        to.act(ecx.app, [&](QvUpdates& part, QvUpgradeWindow& w, WorkspaceCx& c) {
          if (key == "enter")
            part.confirm_card(w, c);
          else
            part.close_card(w, c);
        });
      })
      .max_h(px(win.viewport().height * 0.8f))
      .p(px(20))
      .child(div()
                 .id("upgrade-title")
                 .flex_shrink_0()
                 .text_size(rems(1))
                 .text_color(p.text)
                 .child(text(fmt::format("Update qv on {} to {}?", card.machine,
                                         with_v_prefix(card.version)))))
      .child(div()
                 .flex_shrink_0()
                 .text_size(rems(0.75f))
                 .text_color(p.muted_text)
                 .child(text("The link stays the same and sessions keep running. If the new "
                             "version does not start, the current one comes back.")))
      .child(std::move(notes))
      .child(div()
                 .flex_row()
                 .flex_shrink_0()
                 .justify(Justify::End)
                 .gap(rems(0.5f))
                 .child(card_button("upgrade-cancel", "Cancel", p.border, p.text, p)
                            .on_click(on([](QvUpdates& part, QvUpgradeWindow& w, WorkspaceCx& c) {
                              part.close_card(w, c);
                            })))
                 .child(card_button("upgrade-go", "Update", p.accent, p.accent, p)
                            .on_click(on([](QvUpdates& part, QvUpgradeWindow& w, WorkspaceCx& c) {
                              part.confirm_card(w, c);
                            }))));
  // The backdrop blocks the window beneath; a press on it leaves the card.
  return div()
      .id("upgrade-backdrop")
      .absolute()
      .inset(px(0))
      .flex()
      .items_center()
      .justify_center()
      .bg(rgba(0x00000073))
      .on_mouse_down(MouseButton::Left,
                     [](const MouseDownEvent&, EventContext& c) { c.stop_propagation(); })
      .child(std::move(box));
}

}  // namespace desktop::workspace
