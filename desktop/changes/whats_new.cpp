/*
 * Draws the What's new tab from a list of releases, given to the view or, when none was given,
 * read from the changelog. Free functions split the list into new and earlier releases and work
 * out texts and widths, so they need no window. The methods that change the view's fields call
 * notify, and render builds the whole page again from those fields: a card for each new release,
 * then a limited number of earlier ones. Clicks reach the view's methods through a weak handle.
 */
#include "desktop/changes/whats_new.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/utf8_text.h"
#include "desktop/core/net/entity_task.h"
#include "desktop/core/update/changelog.h"
#include "desktop/core/update/release_notes.h"
#include "desktop/settings/apply.h"
#include "desktop/theme/app_icon.h"
#include "desktop/theme/palette.h"
#include "desktop/ui/clipboard.h"
#include "desktop/ui/markdown.h"
#include "desktop/ui/window.h"

namespace desktop::changes {

namespace {

using ui::div;
using ui::img;
using ui::px;
using ui::rems;
using ui::text;

// Strips each leading "v", so "v0.1.9" and "0.1.9" compare and print alike. The result points into
// the caller's text, which must outlive it.
std::string_view bare(std::string_view v) {
  while (!v.empty() && v.front() == 'v') v.remove_prefix(1);
  return v;
}

}  // namespace

std::vector<records::Release> new_releases(const std::vector<records::Release>& releases,
                                           const std::optional<std::string>& since,
                                           std::string_view running) {
  return core::releases_after(releases, since ? *since : std::string_view(), running);
}

std::vector<records::Release> earlier_releases(const std::vector<records::Release>& releases,
                                               const std::vector<records::Release>& fresh,
                                               std::string_view running) {
  auto current = core::parse_version(running);
  std::vector<records::Release> out;
  for (const auto& r : releases) {
    // Matches on the exact version text, so `fresh` must come from the same list. When a fresh
    // version is in the file twice, both entries are left out here.
    bool is_new = std::any_of(fresh.begin(), fresh.end(),
                              [&](const records::Release& f) { return f.version == r.version; });
    if (is_new) continue;
    auto v = core::parse_version(r.version);
    // An entry whose version can't be parsed is kept instead of vanishing, and when the running
    // version can't be parsed nothing is dropped as too new. With 0.2.0 running, 0.2.1 is dropped
    // and "banana" stays.
    if (!v || !current || *v <= *current) out.push_back(r);
  }
  return out;
}

std::string whats_new_subtitle(size_t fresh, const std::optional<std::string>& since,
                               std::string_view running) {
  // A count needs at least two releases and a version to count from: one new release since 0.1.9
  // still gives "Quorvel v0.2.0". Below, bare() keeps a `since` of "v0.1.7" from printing as
  // "vv0.1.7".
  if (fresh < 2 || !since) return fmt::format("Quorvel v{}", running);
  return fmt::format("{} releases since v{}", fresh, bare(*since));
}

float notes_width_for(float width) {
  // 760 is the column's greatest width in render, and 760 - 106 = 654, so the width doesn't jump
  // at the limit. At 16 px to the rem, 106 is what surrounds the notes on both sides: 64 for the
  // column's padding, 40 for the card's and 2 for its border.
  float w = width > 760 ? 654 : width - 106;
  return w < 200 ? 200 : w;
}

std::string release_date_text(std::string_view date) {
  // The size is tested first, as byte 10 exists only in longer text. A UTF-8 continuation byte has
  // 10 as its top two bits; one at the cut means a character would be split, so the text stays
  // whole.
  if (date.size() > 10 && (static_cast<unsigned char>(date[10]) & 0xc0) != 0x80)
    return std::string(date.substr(0, 10));
  return std::string(date);
}

std::string release_title(const records::Release& release) {
  if (!release.title.empty()) return release.title;
  if (release.changes.empty()) return "";
  std::string_view first = release.changes.front();
  // " Sidebar; rows " is cut at byte 8 and trimmed to "Sidebar". A change with neither mark is
  // taken whole, and one that starts with a mark gives an empty title, which the card leaves out.
  size_t cut = first.find_first_of(":;");
  if (cut != std::string_view::npos) first = first.substr(0, cut);
  return std::string(base::trim_space(first));
}

std::string changes_toggle_text(size_t count, bool open) {
  return fmt::format("{} {} change{}", open ? "\u25be" : "\u25b8", count, count == 1 ? "" : "s");
}

ui::Entity<WhatsNewView> WhatsNewView::make(ui::App& app,
                                            std::optional<std::vector<records::Release>> releases,
                                            std::optional<std::string> since, std::string running,
                                            std::string site) {
  // A missing list asks for a read; an empty one counts as given and starts none.
  bool read = !releases;
  auto e = app.make<WhatsNewView>([&](Cx&) {
    WhatsNewView v;
    if (releases) v.releases_ = std::move(*releases);
    v.since_ = std::move(since);
    v.running_ = std::move(running);
    v.site_ = std::move(site);
    return v;
  });
  if (read) e.update(app, [](WhatsNewView& v, Cx& cx) { v.start_changelog_read(cx); });
  return e;
}

void WhatsNewView::start_changelog_read(Cx& cx) {
  loading_ = true;
  // Clearing the old error takes the Try again link off the page while this read is under way.
  error_.reset();
  auto parsed = core::parse_version(running_);
  // A running version parsed as rc asks for rc notes whatever the setting says. Otherwise, also
  // when the version can't be parsed, `rc_updates` decides.
  bool rc = parsed && parsed->rc ? true : settings::settings(cx.app()).rc_updates;
  std::string site = site_;
  core::run_entity_task(
      cx, [rc, site] { return core::fetch_release_notes(rc, site); },
      [](WhatsNewView& v, std::optional<base::Result<std::vector<records::Release>>> r, Cx& c) {
        // A task that ends without a result becomes a failure, so `loading_` is cleared on this
        // path too and the user is offered Try again.
        v.apply_changelog_result(r ? std::move(*r) : base::fail("stopped"), c);
      });
  cx.notify();
}

// A failure leaves `releases_` as it was and sets the error that render shows; a success replaces
// the whole list. Loading ends either way, or the reading line would stay on the page.
void WhatsNewView::apply_changelog_result(base::Result<std::vector<records::Release>> result,
                                          Cx& cx) {
  loading_ = false;
  if (!result)
    error_ = "Could not read the changelog: " + result.error().text();
  else
    releases_ = std::move(*result);
  cx.notify();
}

void WhatsNewView::toggle_release_changes(const std::string& version, Cx& cx) {
  // erase returns how many it removed: 0 means the version was folded, so it goes in and the list
  // opens.
  if (!expanded_.erase(version)) expanded_.insert(version);
  cx.notify();
}

void WhatsNewView::show_more_earlier(Cx& cx) {
  // Goes from 5 to 15 to 25 and may pass the number of earlier releases, so render checks the
  // list's size as well.
  shown_earlier_ += kEarlierMore;
  cx.notify();
}

void WhatsNewView::open_all_releases() {
  // The maker's download page on its web site: the download site's own
  // address, which the build sets.
  ui::open_url(site_ + "/download");
}

ui::AnyElement WhatsNewView::render_release_card(const records::Release& r, bool fresh, Cx& cx) {
  theme::Palette p = theme::app_palette(cx.app());
  auto weak = cx.weak_entity();
  // The click handler runs after this call, when `r`, an element of a list local to render, is
  // gone, so it takes its own copy of the version.
  std::string version = r.version;
  ui::Div head = std::move(div().flex_row().items_center().gap(rems(0.5)).child(
      div()
          .id("release-version-" + version)
          .text_size(rems(0.75))
          .font_weight(600)
          .px_(rems(0.5))
          .py(rems(0.125))
          .rounded(6)
          .bg(fresh ? p.accent : theme::surface_tint(p, 2))
          .text_color(fresh ? p.background : p.muted_text)
          .child(text(version))));
  // An entry written "v0.2.0" matches a running "0.2.0" because its "v" is stripped first.
  if (fresh && bare(version) == running_)
    head.child(div()
                   .id("release-current")
                   .text_size(rems(0.75))
                   .text_color(p.accent)
                   .child(text("You're on this one")));
  head.child(div().flex_1());
  head.child(
      div().text_size(rems(0.75)).text_color(p.faint_text).child(text(release_date_text(r.date))));
  ui::Div card = std::move(div()
                               .id("release-" + version)
                               .flex_col()
                               .gap(rems(0.5))
                               .p(rems(1.25))
                               .rounded(8)
                               .border(1)
                               .border_color(fresh ? p.accent.alpha(p.accent.a * 0.5f) : p.border)
                               .child(std::move(head)));
  if (fresh) card.bg(theme::surface_tint(p, 2).alpha(0.5f));
  std::string title = release_title(r);
  if (!title.empty())
    card.child(div()
                   .font_weight(600)
                   .text_color(p.text)
                   .text_size(rems(fresh ? 1.25 : 1))
                   .child(text(title)));
  bool notes = fresh && !r.notes.empty();
  if (notes) {
    ui::MarkdownStyle style;
    style.text = p.text;
    style.muted = p.muted_text;
    style.link = p.accent;
    style.border = p.border;
    style.font_size = 14;
    card.child(div()
                   .id("notes-" + version)
                   .w(px(notes_width_))
                   .text_size(rems(0.875))
                   .child(ui::markdown(r.notes, style)));
  }
  if (!r.changes.empty()) {
    // A fresh release without notes has just its changes to show, so they are open with no toggle.
    // Every other card follows `expanded_`: a fresh one with notes and 3 changes shows "▸ 3
    // changes" until it is clicked.
    bool open = !(fresh && !notes) ? expanded_.count(version) != 0 : true;
    if (!(fresh && !notes))
      card.child(div()
                     .id("changes-" + version)
                     .text_size(rems(0.75))
                     .text_color(p.muted_text)
                     .cursor(ui::Cursor::Pointer)
                     .hover(ui::StyleRefinement{.text_color = p.text})
                     .on_click([weak, version](const ui::ClickEvent&, ui::EventContext& e) {
                       weak.update(e.app, [&](WhatsNewView& v, Cx& c) {
                         v.toggle_release_changes(version, c);
                       });
                     })
                     .child(text(changes_toggle_text(r.changes.size(), open))));
    if (open) {
      ui::Div list = std::move(div().id("change-list-" + version).flex_col().gap(rems(0.375)));
      for (const auto& c : r.changes)
        list.child(div()
                       .flex_row()
                       .gap(rems(0.5))
                       .text_size(rems(0.875))
                       .child(div().text_color(p.accent).child(text("\u2022")))
                       .child(div().flex_1().min_w(px(0)).text_color(p.muted_text).child(text(c))));
      card.child(std::move(list));
    }
  }
  return card;
}

ui::AnyElement WhatsNewView::render(ui::Window& window, Cx& cx) {
  theme::Palette p = theme::app_palette(cx.app());
  auto weak = cx.weak_entity();
  // The width comes from the page element that tracks this handle at the end of render, so it is
  // that of an earlier layout. Below 100 it isn't used and the window's width stands in.
  float w = scroll_handle_->viewport.size.width;
  if (w < 100) w = window.viewport().width;
  float nw = notes_width_for(w);
  // This test stops a loop: the redraw asked for here works out the same width and asks for no
  // other, unless the page changed size meanwhile.
  if (nw != notes_width_) {
    notes_width_ = nw;
    // Notes laid out at the old width are drawn once more.
    window.on_next_frame([weak](ui::Window&, ui::App& app) {
      weak.update(app, [](WhatsNewView&, Cx& c) { c.notify(); });
    });
  }
  auto fresh = new_releases(releases_, since_, running_);
  auto earlier = earlier_releases(releases_, fresh, running_);
  ui::Div col = std::move(
      div()
          .id("whats-new-column")
          .flex_col()
          .w_full()
          .max_w(px(760))
          .p(rems(2))
          .gap(rems(1))
          .child(
              div()
                  .flex_row()
                  .items_center()
                  .gap(rems(0.75))
                  // The icon carries its rounded corners in its own pixels.
                  .child(img(theme::app_icon_image()).id("whats-new-icon").size(px(48), px(48)))
                  .child(
                      div()
                          .flex_col()
                          .child(
                              div().text_size(rems(1.5)).font_weight(700).text_color(p.text).child(
                                  text("What's new")))
                          .child(
                              div()
                                  .id("whats-new-subtitle")
                                  .text_size(rems(0.875))
                                  .text_color(p.muted_text)
                                  .child(text(whats_new_subtitle(fresh.size(), since_, running_)))))
                  .child(div().flex_1())
                  .child(div()
                             .id("whats-new-all")
                             .text_size(rems(0.75))
                             .text_color(p.muted_text)
                             .cursor(ui::Cursor::Pointer)
                             .hover(ui::StyleRefinement{.text_color = p.accent})
                             .on_click([weak](const ui::ClickEvent&, ui::EventContext& e) {
                               weak.update(e.app,
                                           [](WhatsNewView& v, Cx&) { v.open_all_releases(); });
                             })
                             .child(text("All releases \u2197")))));
  if (loading_)
    col.child(div()
                  .id("whats-new-reading")
                  .text_size(rems(0.875))
                  .text_color(p.muted_text)
                  .child(text("Reading the changelog\u2026")));
  // Never shown together with the reading line, as starting a read clears the error and ending one
  // clears `loading_`.
  if (error_)
    col.child(div()
                  .flex_row()
                  .gap(rems(0.75))
                  .child(div()
                             .id("whats-new-error")
                             .text_size(rems(0.875))
                             .text_color(p.error_text)
                             .child(text(*error_)))
                  .child(div()
                             .id("whats-new-retry")
                             .text_size(rems(0.875))
                             .text_color(p.accent)
                             .cursor(ui::Cursor::Pointer)
                             .on_click([weak](const ui::ClickEvent&, ui::EventContext& e) {
                               weak.update(e.app, [](WhatsNewView& v, Cx& c) {
                                 v.start_changelog_read(c);
                               });
                             })
                             .child(text("Try again"))));
  for (const auto& r : fresh) col.child(render_release_card(r, true, cx));
  if (!earlier.empty()) {
    col.child(div()
                  .id("whats-new-earlier")
                  .mt(rems(1))
                  .text_size(rems(0.75))
                  .text_color(p.faint_text)
                  .child(text("EARLIER")));
    for (size_t i = 0; i < earlier.size() && i < shown_earlier_; ++i)
      col.child(render_release_card(earlier[i], false, cx));
    // The link goes once the limit reaches the list's size. With 12 earlier releases 5 are drawn
    // first; one click raises the limit to 15, which shows the other 7 and removes the link.
    if (shown_earlier_ < earlier.size())
      col.child(div()
                    .id("whats-new-more")
                    .text_size(rems(0.875))
                    .text_color(p.accent)
                    .cursor(ui::Cursor::Pointer)
                    .on_click([weak](const ui::ClickEvent&, ui::EventContext& e) {
                      weak.update(e.app, [](WhatsNewView& v, Cx& c) { v.show_more_earlier(c); });
                    })
                    .child(text("Show more")));
  }
  return div()
      .id("whats-new-page")
      .track_focus(focus_handle_)
      .track_scroll(scroll_handle_)
      .size_full()
      .overflow_y_scroll()
      .bg(p.background)
      .flex_col()
      .items_center()
      .child(std::move(col));
}

}  // namespace desktop::changes
