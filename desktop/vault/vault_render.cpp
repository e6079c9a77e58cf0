// The vault view's elements: the left panel, the note pane with the reading
// view, the right panel and the switcher. Built anew from the state on every
// render; every listener holds a weak handle of the view. Note text shows as
// text; Markdown chunks go through the one Markdown element.
#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_set>

#include "desktop/sidebar/sidebar_model.h"
#include "desktop/theme/actions.h"
#include "desktop/theme/palette.h"
#include "desktop/ui/clipboard.h"
#include "desktop/ui/file_image.h"
#include "desktop/ui/markdown.h"
#include "desktop/ui/window.h"
#include "desktop/vault/md/front_matter.h"
#include "desktop/vault/md/note_text.h"
#include "desktop/vault/md/text_rules.h"
#include "desktop/vault/reading_parts.h"
#include "desktop/vault/store/files.h"
#include "desktop/vault/vault_view.h"

namespace desktop::vault {

using ui::AnyElement;
using ui::Div;
using ui::div;
using ui::Hsla;
using ui::px;
using ui::rems;
using ui::text;
namespace va = theme::vault_view;

using Weak = ui::WeakEntity<VaultView>;
using Cx = VaultView::Cx;

namespace {

// Turns a function on the view into a click listener. The click is stopped first, so a control
// inside a clickable parent does not set off the parent too. Ctrl or the platform key, as held at
// the press, makes the click secondary. The listener runs long after the render that built it, so
// f must hold copies of what it needs, not references to that render's locals.
template <class F>
ui::EventListener<ui::ClickEvent> on_view(Weak weak, F f) {
  return [weak, f](const ui::ClickEvent& e, ui::EventContext& ecx) {
    ecx.stop_propagation();
    bool secondary = e.down.modifiers.ctrl || e.down.modifiers.platform;
    weak.update(ecx.app, [&](VaultView& v, Cx& c) { f(v, secondary, c); });
  };
}

// The look shared by the small text buttons. It comes back without a click listener; the caller
// adds one.
Div pane_button(const theme::Palette& p, std::string id, std::string label) {
  Div d = div();
  d.id(std::move(id))
      .px_(rems(0.5f))
      .py(rems(0.125f))
      .rounded(4)
      .text_size(rems(0.75f))
      .text_color(p.muted_text)
      .cursor(ui::Cursor::Pointer)
      .hover(ui::StyleRefinement{.background = p.hover, .text_color = p.text})
      .child(text(std::move(label)));
  return d;
}

// The label of a key that reaches a vault action here ("Ctrl+Shift+N"),
// none when no key does.
std::optional<std::string> vault_key(ui::App& app, const ui::Action& action) {
  // The context asked for must be the one the root element sets in VaultView::render, or the hints
  // would name keys that do not reach the vault's actions.
  auto k = app.keymap().reachable_keystroke(action, {ui::KeyContext::parse("Vault")});
  if (!k) return std::nullopt;
  return k->label();
}

// The base of the rows in both side panels and the switcher. What does not fit is cut at the row's
// edge; callers add the indent, the text and the click. The picked background marks the active
// note in the file list and the current pick in the switcher.
Div row_base(const theme::Palette& p, std::string id, bool picked) {
  Div d = div();
  d.id(std::move(id))
      .flex_row()
      .items_center()
      .gap(rems(0.375f))
      .px_(rems(0.5f))
      .py(rems(0.125f))
      .rounded(4)
      .text_size(rems(0.8125f))
      .cursor(ui::Cursor::Pointer)
      .overflow_hidden()
      .hover(ui::StyleRefinement{.background = p.hover});
  if (picked) d.bg(p.selection);
  return d;
}

// An embed of one of these shows the picture.
bool is_picture_path(std::string_view path) {
  // Only the text after the last dot counts, in lower case: "img/Photo.v2.JPG" gives "jpg" and is
  // a picture.
  size_t dot = path.rfind('.');
  std::string ext = lower(dot == std::string_view::npos ? path : path.substr(dot + 1));
  for (const char* p : {"png", "jpg", "jpeg", "gif", "webp", "bmp", "svg"})
    if (ext == p) return true;
  return false;
}

// What the reading view needs besides the blocks.
struct Reader {
  const theme::Palette& p;
  Weak weak;
  // Null when no vault is open. Then no wiki link is faded, and an embed shows its "No note or
  // file" line.
  const Vault* vault;
  // The note whose text is being drawn. Links are resolved from here, so the reader of an embed
  // carries the embedded note's path, not the outer one's.
  std::string path;
  // Ids of the callouts turned from the fold they are written with. Null inside an embed, where
  // callouts show as written.
  const std::unordered_set<std::string>* toggled;
  // 0 for the open note, 1 for a note embedded in it; render_block goes no deeper.
  int depth = 0;
  ui::App& app;
  // The vault's index of names, made once a link asks for it, shared with
  // the embedded notes' readers.
  std::shared_ptr<std::optional<LinkResolver>> resolver =
      std::make_shared<std::optional<LinkResolver>>();

  // Whether the link leads to no note or file of the vault (none open: no).
  bool missing(const NoteLink& link) const {
    if (!vault) return false;
    // Built at the first link asked about and kept for the rest of this render, so a note without
    // wiki links never pays for it. The method can be const because only what the pointer leads to
    // changes. The resolver is made from the vault as it is now, so a Reader must not be kept from
    // one render to the next.
    if (!*resolver) resolver->emplace(*vault);
    return !(*resolver)->resolve(link, path);
  }
};

// A Markdown link to a note ("x.md", "a%20b.md#Some%20part"): the note and
// the heading after its "#" (its "%20" read as spaces when it is looked
// for); none for a link to anything else.
std::optional<NoteLink> markdown_note_link(std::string_view url) {
  size_t hash = url.find('#');
  // With no "#" the position is npos, and the cut takes the whole address. "a%20b.md#Some%20part"
  // gives the path "a%20b.md", which passes the ending test and becomes "a b.md" in the link, and
  // the heading "Some%20part", left as written.
  std::string path(url.substr(0, hash));
  if (!lower(path).ends_with(".md")) return std::nullopt;
  std::string heading = hash == std::string_view::npos ? "" : std::string(url.substr(hash + 1));
  return NoteLink{url_spaces(std::move(path)), std::move(heading), {}, 0, false};
}

// Follows a Markdown link to a note of the vault from note `from`; false
// for a link to anything else.
bool follow_markdown_link(Weak weak, const std::string& from, std::string_view url, bool secondary,
                          ui::EventContext& ecx) {
  // True says only that the address has the form of a note link. Whether there is such a note is
  // left to follow_note_link, so a caller must not take true to mean that a note was opened.
  auto link = markdown_note_link(url);
  if (!link) return false;
  weak.update(ecx.app, [&](VaultView& v, Cx& c) { v.follow_note_link(from, *link, secondary, c); });
  return true;
}

// A line of running text, its links and tags acting on the vault; a wiki
// link to no note of the vault is faded.
AnyElement inline_line(const Reader& r, const std::string& s, const std::vector<MdSpan>& spans,
                       std::string id, float size) {
  // Copied out of the reader for the click handler, which runs after the Reader, a local of the
  // render, is gone.
  std::string from = r.path;
  Weak weak = r.weak;
  return vault::inline_line(
      r.p, s, spans, std::move(id), size,
      [weak, from](const MdSpanKind& k, bool secondary, ui::EventContext& ecx) {
        // An address the system can open goes to it; any other is tried as a note of the vault,
        // and one that is neither does nothing. This branch returns before the view is updated, as
        // follow_markdown_link does its own update.
        if (k.kind == MdSpanKind::UrlLink) {
          if (system_url(k.url))
            ui::open_url(k.url);
          else
            follow_markdown_link(weak, from, k.url, secondary, ecx);
          return;
        }
        weak.update(ecx.app, [&](VaultView& v, Cx& c) {
          if (k.kind == MdSpanKind::WikiLink) {
            // The last value of the link says whether it is an embed: false for links in the text,
            // true where render_block resolves or follows an embed.
            v.follow_note_link(from, {k.target, k.heading, k.alias, 0, false}, secondary, c);
          } else if (k.kind == MdSpanKind::Tag) {
            // A tag named "work" puts "tag:work" in the search box, the same query a click on that
            // tag in either side panel sets. The panel is switched first, so the box is in view
            // when its text changes.
            v.set_panel(LeftPanel::Search, c);
            v.search_input().update(c.app(),
                                    [&](ui::TextInput& in, ui::Context<ui::TextInput>& icx) {
                                      in.set_text("tag:" + k.name, icx);
                                    });
          }
        });
      },
      [&r](const MdSpanKind& k) {
        // Holds the reader by reference, unlike the click handler above, so it may be asked only
        // while the line is being built.
        return r.missing({k.target, k.heading, k.alias, 0, false});
      });
}

// Declared ahead because the two call each other: a callout's body and an embedded note are lists
// of blocks themselves.
void render_blocks(const Reader& r, const std::vector<MdBlock>& blocks, const std::string& prefix,
                   Div& into);

// Draws one block by the kind its variant holds. The id is made from the block's place: the fourth
// block is "b3" and the first one inside it "b3-b0". Callout folds are remembered under these ids,
// so a change to the scheme loses the folds a reader has set, and two blocks with one id would
// fold together.
AnyElement render_block(const Reader& r, const MdBlock& b, const std::string& id) {
  const theme::Palette& p = r.p;
  auto line = [&r](const std::string& t, const std::vector<MdSpan>& spans, std::string lid,
                   float size) { return inline_line(r, t, spans, std::move(lid), size); };
  if (auto* m = std::get_if<MdMarkdown>(&b.v))
    return markdown_chunk(
        p, *m, id,
        [weak = r.weak, from = r.path](std::string_view url, const ui::ClickEvent& e,
                                       ui::EventContext& ecx) {
          bool secondary = e.up.modifiers.ctrl || e.up.modifiers.platform;
          return follow_markdown_link(weak, from, url, secondary, ecx);
        });
  if (auto* h = std::get_if<MdHeading>(&b.v)) return heading_block(*h, id, line);
  if (auto* rows = std::get_if<MdRows>(&b.v)) return rows_block(p, *rows, id, line);
  if (auto* c = std::get_if<MdCallout>(&b.v)) {
    // A '-' starts closed and anything else open. A ' ' marks a callout that does not fold, so a
    // remembered toggle is ignored for it. With '-' and the id in toggled, open goes from false to
    // true.
    bool open = c->fold != '-';
    if (c->fold != ' ' && r.toggled && r.toggled->contains(id)) open = !open;
    Weak weak = r.weak;
    Div box = callout_frame(p, *c, id, open, [weak, id](ui::EventContext& ecx) {
      weak.update(ecx.app, [&](VaultView& v, Cx& cx) { v.toggle_callout(id, cx); });
    });
    // A closed callout's body is not built at all. Once open, its blocks take the callout's id as
    // prefix, which keeps the folds of callouts nested in it apart from those outside.
    if (open) {
      Div body = div();
      body.id(id + "-body").flex_col().gap(rems(0.5f));
      render_blocks(r, c->body, id + "-", body);
      box.child(std::move(body));
    }
    return box;
  }
  // What is left must be an embed: std::get throws for a block kind that has no branch above, so a
  // new kind needs its branch before this line.
  const auto& e = std::get<MdEmbed>(b.v);
  Div box = div();
  box.id(id).flex_col().gap(rems(0.25f)).p(rems(0.5f)).rounded(6).border(1).border_color(p.border);
  std::optional<std::string> to =
      r.vault ? resolve_link(*r.vault, {e.target, e.heading, e.alias, 0, true}, r.path)
              : std::nullopt;
  std::string shown = link_display_text(e.target, e.heading, e.alias);
  auto note_line = [&p](std::string t) {
    Div d = div();
    d.text_color(p.muted_text).text_size(rems(0.875f)).child(text(std::move(t)));
    return d;
  };
  if (!to) {
    // The box stays with a line naming the target, so a broken embed can be seen and mended in the
    // text.
    box.child(note_line("No note or file \u201c" + e.target + "\u201d."));
    return box;
  }
  std::string target = *to;
  if (is_picture_path(target)) {
    // The picture alone, at most as wide as the box.
    auto picture = ui::file_images(r.app).get(note_abs_path(*r.vault, target));
    if (!picture) {
      box.child(note_line(picture.error().text()));
      return box;
    }
    ui::ImageElement image = ui::img(*picture);
    image.id(id + "-picture");
    image.style.max_width = ui::full();
    box.child(div().flex_row().child(std::move(image)));
    return box;
  }
  std::string from = r.path;
  // A note is titled by the link's own text and unfolds below; any other file shows its path in
  // the vault and ends with this title line.
  bool note = lower(target).ends_with(".md");
  Div title = div();
  title.id(id + "-open")
      .text_size(note ? rems(0.75f) : rems(0.875f))
      .text_color(p.muted_text)
      .hover(ui::StyleRefinement{.text_color = p.accent})
      .cursor(ui::Cursor::Pointer)
      .child(text("\u21b3 " + (note ? shown : target)));
  // Passes on the link as written rather than the path found above, so its heading goes along. The
  // link is resolved again at the click, from the note that holds the embed.
  title.on_click(on_view(r.weak, [target, from, e](VaultView& v, bool secondary, Cx& c) {
    v.follow_note_link(from, {e.target, e.heading, e.alias, 0, true}, secondary, c);
  }));
  box.child(std::move(title));
  if (!note) return box;
  // One level deep: an embed inside an embed shows as its link only.
  if (r.depth >= 1) return box;
  auto got = read_note(*r.vault, target);
  if (!got) {
    box.child(note_line(got.error().full_text()));
    return box;
  }
  // The front matter is left out, so the properties of an embedded note never show as text. A
  // heading in the link then narrows the body to that one section.
  std::string body(parse_front_matter(got->text).body);
  if (!e.heading.empty()) {
    auto section = heading_section(body, e.heading);
    if (!section) {
      box.child(note_line("No heading \u201c" + e.heading + "\u201d in it."));
      return box;
    }
    body = std::move(*section);
  }
  // The copy shares the resolver pointer, so links in the embedded note use the names already
  // gathered. The path must change before its blocks are drawn, or their links would be resolved
  // from the outer note.
  Reader inner = r;
  inner.depth = r.depth + 1;
  inner.path = target;
  inner.toggled = nullptr;
  Div content = div();
  content.flex_col().gap(rems(0.5f));
  render_blocks(inner, parse_markdown(body), id + "-", content);
  box.child(std::move(content));
  return box;
}

void render_blocks(const Reader& r, const std::vector<MdBlock>& blocks, const std::string& prefix,
                   Div& into) {
  // Draws every block given. Only reading_view leaves out blocks far from the view, so a long
  // callout or embed is always built whole once its own block is drawn.
  for (size_t i = 0; i < blocks.size(); ++i)
    into.child(render_block(r, blocks[i], prefix + "b" + std::to_string(i)));
}

}  // namespace

// Raises the limit that reading_view applies. The max comes first because a tab's count may still
// be below kBlocksShown while that many are already on screen; from 0 the count goes to twice
// kBlocksShown, so the first click does show more. With no active tab there is nothing to do.
void VaultView::show_more_blocks(Cx& cx) {
  if (active_ >= tabs_.size()) return;
  NoteTab& t = tabs_[active_];
  t.shown_blocks = std::max(t.shown_blocks, kBlocksShown) + kBlocksShown;
  cx.notify();
}

void VaultView::toggle_callout(const std::string& key, Cx& cx) {
  if (active_ >= tabs_.size()) return;
  auto& t = tabs_[active_].toggled;
  // erase gives 0 when the key was not there, and only then is it put in. The set thus holds
  // callouts turned away from their written fold, and a second click brings one back to it.
  if (!t.erase(key)) t.insert(key);
  cx.notify();
}

// Builds the parts that VaultView::render puts together. Drawing is not free of side effects:
// these functions also refill the view's caches (the file tree, the backlinks, the measured rooms
// of blocks and rows), and each relies on its caller for the state it needs.
struct VaultRender {
  // Draws the graph in two layers: one canvas for all edges, and over it an element for each note
  // so that it can be clicked. The size of the area is known only once it has been painted, so
  // this takes two frames. While the stored width is 0 only the canvas is returned; its painting
  // stores the size and asks for another render, which places the nodes.
  static AnyElement graph_area(VaultView& v, Cx& cx, const theme::Palette& p) {
    Weak weak = cx.weak_entity();
    Div area = div();
    area.id("graph").relative_pos().flex_1().min_h(px(0)).overflow_hidden();
    const GraphLayout* g = v.graph_layout(cx);
    // No layout yet: say so while a vault is open, and show an empty area when there is none.
    if (!g) {
      area.flex_row()
          .items_center()
          .justify_center()
          .text_color(p.muted_text)
          .child(text(v.vault_ ? "Laying out the graph\u2026" : ""));
      return area;
    }
    ui::Size size = *v.graph_size_;
    // One point for each node, in the order of g->nodes. That order ties nodes, degrees and points
    // together by index in the loop below.
    std::vector<ui::Point> screen = fit_graph(*g, size);
    // Shared so that the paint callback, which runs after this function has returned, still has
    // them. They are relative to the area's corner; painting adds the origin.
    auto segments = std::make_shared<std::vector<std::pair<ui::Point, ui::Point>>>(
        graph_edge_segments(g->edges, screen));
    ui::Hsla line = p.muted_text.alpha(p.muted_text.a * 0.35f);
    // The same object the view holds, not a copy: what painting writes here is what the next
    // graph_area reads as its size.
    std::shared_ptr<ui::Size> cell = v.graph_size_;
    std::shared_ptr<core::Foreground> fg = cx.app().foreground();
    ui::App* app = &cx.app();
    // The posted task keeps a plain pointer to the app. This token tells it whether the app is
    // still there, and it must be tested before the pointer is used.
    std::weak_ptr<bool> alive = cx.app().alive_token();
    auto edges = ui::canvas([segments, line, cell, weak, fg, app, alive](const ui::Bounds& b,
                                                                         ui::PaintContext& pc) {
      // Only a changed size asks for a new frame. Without the test every paint would post a
      // render, which paints again, and the window would never come to rest.
      if (cell->width != b.size.width || cell->height != b.size.height) {
        *cell = b.size;
        // Measured now: the nodes are placed in the next frame, never drawn
        // from inside this one.
        fg->post([weak, app, alive] {
          if (alive.expired()) return;
          app->update([&](ui::App& a) { weak.update(a, [](VaultView&, Cx& c) { c.notify(); }); });
        });
      }
      ui::Path path;
      for (auto& [a, c] : *segments) {
        path.move_to({b.origin.x + a.x, b.origin.y + a.y});
        path.line_to({b.origin.x + c.x, b.origin.y + c.y});
      }
      pc.stroke_path(path, 1, line);
    });
    edges.id("graph-edges");
    Div canvas_box = div();
    canvas_box.absolute().inset(px(0)).child(std::move(edges).size(ui::full(), ui::full()));
    area.child(std::move(canvas_box));
    if (size.width <= 0) return area;
    std::unordered_set<std::string> open;
    for (const NoteTab& t : v.tabs_) open.insert(t.path);
    // With more than 300 notes the names would cover one another, so only notes with at least 4
    // links keep theirs. The dots are drawn for all of them and can still be clicked.
    bool many = g->nodes.size() > 300;
    for (size_t i = 0; i < g->nodes.size(); ++i) {
      // The radius grows with the root of the number of links, so well linked notes stand out
      // without filling the area: 0 links give 4, 4 links give 8 and 100 links give 24.
      float r = std::sqrt(static_cast<float>(g->degrees[i])) * 2 + 4;
      std::string path = g->nodes[i];
      // A box 140 wide centred on the point, with the dot as its first child and the name below.
      // For a point at (200, 100) and radius 8 the box starts at (130, 92), and the dot, 16
      // across, has its middle at (200, 100). A change of the width needs the same change in the
      // offset of 70.
      Div node = div();
      node.id("gn-" + std::to_string(i))
          .absolute()
          .left(px(screen[i].x - 70))
          .top(px(screen[i].y - r))
          .w(px(140))
          .flex_col()
          .items_center()
          .cursor(ui::Cursor::Pointer)
          .child(div().w(px(2 * r)).h(px(2 * r)).rounded(9999).bg(
              open.contains(path) ? p.accent : p.muted_text))
          .on_click(on_view(weak, [path](VaultView& self, bool secondary, Cx& c) {
            self.open_note(path, secondary, c);
          }));
      if (!many || g->degrees[i] >= 4) {
        node.child(div()
                       .text_size(rems(0.75f))
                       .text_color(p.muted_text)
                       .w_full()
                       .overflow_hidden()
                       .truncate()
                       .text_align(ui::TextAlign::Center)
                       .child(text(note_name_from_path(path))));
      }
      area.child(std::move(node));
    }
    return area;
  }

  // Draws the note from what the last frame measured. The layout that follows this call fills
  // tab.rooms.seen with the boxes of the column's children, and the next call reads them to tell
  // which blocks are near the view. The steps depend on their order: drop rooms that no longer
  // hold, widen the view by the scroll since then, allow for a jump, then walk the blocks from the
  // top. There must be an active tab that is a note; note_pane sees to that.
  static AnyElement reading_view(VaultView& v, ui::Window& window, Cx& cx,
                                 const theme::Palette& p) {
    NoteTab& tab = v.tabs_[v.active_];
    const ParsedNote& fm = parsed_note(tab);
    Reader r{p, cx.weak_entity(), v.vault_ ? &*v.vault_ : nullptr, tab.path, &tab.toggled,
             0, cx.app()};
    Div col = div();
    col.id("reading")
        .flex_col()
        .gap(rems(0.75f))
        .w_full()
        .max_w(px(820))
        .h_full()
        .px_(rems(1.5f))
        .py(rems(0.75f))
        .overflow_y_scroll()
        .track_scroll(tab.scroll);
    // The properties box is there only when the front matter has entries, and it shifts the index
    // of every block in the column by one. The lead below accounts for it.
    if (!fm.entries.empty()) {
      Div props = div();
      props.id("props")
          .flex_col()
          .gap(px(2))
          .p(rems(0.5f))
          .rounded(6)
          .bg(p.panel)
          .text_size(px(12));
      for (size_t i = 0; i < fm.entries.size(); ++i) {
        std::string values;
        for (const std::string& s : fm.entries[i].values)
          values += (values.empty() ? "" : ", ") + s;
        props.child(
            div()
                .id("prop-" + std::to_string(i))
                .flex_row()
                .gap(rems(0.75f))
                .child(div().w(px(120)).text_color(p.muted_text).child(text(fm.entries[i].key)))
                .child(div().flex_1().text_color(p.text).child(text(values))));
      }
      col.child(std::move(props));
    }
    // The same floor as in show_more_blocks, so a tab whose count is still low shows a full first
    // portion. A shorter note is shown whole.
    size_t shown = std::min(fm.blocks.size(), std::max(tab.shown_blocks, kBlocksShown));
    // Blocks far from the view draw as the room they took when last laid
    // out. Blocks are laid out whole in order from the top, so all above
    // the view have their own room; one past those is taken as a line until
    // it comes near. A jump to a block lays out all before it.
    ReadingRooms& rooms = tab.rooms;
    // Still the boxes of the previous layout at this point; nothing in this function changes them.
    const ui::BoundsRecord& seen = *rooms.seen;
    size_t lead = col.children.size();  // the properties box comes first
    // Rooms hold for the blocks they were taken for, at the width and size
    // of their text.
    if (rooms.of != tab.parsed || rooms.rem != window.rem_size() ||
        (rooms.width > 0 && rooms.width != seen.bounds.size.width)) {
      // With laid_out at 0 every block counts as unknown, and blocks are measured again from the
      // top. A stored width of 0 means nothing was measured yet and is not taken as a change.
      rooms.of = tab.parsed;
      rooms.rem = window.rem_size();
      rooms.laid_out = 0;
    }
    rooms.width = seen.bounds.size.width;
    // Never counts more blocks as known than there are boxes for, since the loop below reads
    // seen.children by index. The inner min keeps the unsigned difference from wrapping: no boxes
    // and a lead of 1 give 0 - 0, while 5 boxes and a lead of 1 give 4.
    rooms.laid_out =
        std::min(rooms.laid_out, seen.children.size() - std::min(seen.children.size(), lead));
    ui::Bounds view = seen.bounds;
    // Before the first layout there is no box, and the whole window stands in for the view.
    if (view.size.height <= 0) view = {{0, 0}, window.viewport()};
    // The boxes seen are from before the last scroll: the view reaches as
    // much further each way.
    float moved = std::abs(tab.scroll->offset.y - rooms.offset);
    // Stored for the next call, after the difference was taken. If the offset went from 100 to
    // 400, moved is 300, and a view 600 high is treated as 1200 high, 300 more on each side.
    rooms.offset = tab.scroll->offset.y;
    view = {{view.left(), view.top() - moved}, {view.size.width, view.size.height + 2 * moved}};
    // The gap must match the one set on the column above, as places are reckoned with it. The line
    // is the height assumed for a block that has never been laid out.
    float gap = window.rem_size() * 0.75f, line = window.rem_size() * 1.5f;
    // A jump to a block (from the outline) is made by the layout after this:
    // the view will lie around that block. One laid out before is known by
    // its box; for one not yet, all blocks up to it are laid out, and as
    // many after it as a view could show (each block a gap apart at least).
    size_t must = 0;
    std::optional<ui::Bounds> jump;
    // The scroll target counts all children of the column, so the lead is taken off to get a
    // block. A target before the lead is the properties box, which is always drawn and needs
    // nothing here.
    if (tab.scroll->scroll_to_child && *tab.scroll->scroll_to_child >= lead) {
      size_t to = *tab.scroll->scroll_to_child - lead;
      if (to < rooms.laid_out) {
        const ui::Bounds& b = seen.children[lead + to];
        // One view's height above the block and one below it, so the blocks around it are drawn
        // whichever edge of the view it comes to rest at.
        jump = ui::Bounds{{view.left(), b.top() - view.size.height},
                          {view.size.width, b.size.height + 2 * view.size.height}};
      } else {
        // For block 10, a view 600 high and a gap of 12 this is 10 + 1 + 100 = 111: blocks 0 to
        // 110 are laid out. Those before the target give it its true place, and those after it
        // fill the view.
        must = to + 1 + static_cast<size_t>(std::ceil(2 * view.size.height / gap));
      }
    }
    auto near_jump = [&](const ui::Bounds& b) {
      return jump && !sidebar::far_out_of_view(b, *jump);
    };
    // Where the next block is taken to start. It is first reckoned from the view and the scroll,
    // then from the bottom of the properties box when that has been measured, and the loop moves
    // it on block by block.
    float next_top = view.top() - tab.scroll->offset.y;
    if (lead && !seen.children.empty()) next_top = seen.children[0].bottom() + gap;
    bool beyond = false;  // a block past those laid out lies far below the view
    for (size_t i = 0; i < shown; ++i) {
      // A known block is judged by its own box, an unknown one by a single line at next_top.
      bool known = i < rooms.laid_out;
      ui::Bounds at = known ? seen.children[lead + i]
                            : ui::Bounds{{view.left(), next_top}, {view.size.width, line}};
      // Once one unknown block is far below, all unknown ones after it are left out too. That
      // keeps the laid out blocks an unbroken run from the top; were a later one drawn past a
      // skipped one, laid_out would count the skipped one as known, with a single line for its
      // height.
      bool far = known ? sidebar::far_out_of_view(at, view) && !near_jump(at)
                       : beyond || (i >= must && at.top() > view.bottom() + view.size.height &&
                                    !near_jump(at));
      if (far) {
        beyond = beyond || !known;
        // An empty box stands in for the block, so the column keeps one child per block and
        // indexes into seen.children and for jumps stay right. It must not shrink: the column has
        // a fixed height, and squeezed rooms would shift the text and alter the scroll length. Its
        // measured height is the height given, so the room carries over from frame to frame.
        Div room = div();
        room.h(px(at.size.height)).flex_shrink_0();
        col.child(std::move(room));
      } else {
        col.child(render_block(r, fm.blocks[i], "b" + std::to_string(i)));
        // The max matters when a known block near the top is drawn again: it must not lower the
        // count.
        rooms.laid_out = std::max(rooms.laid_out, i + 1);
      }
      next_top = at.bottom() + gap;
    }
    // Hands the record to the column, so that the coming layout writes the boxes the next call
    // reads.
    col.track_bounds(rooms.seen);
    if (shown < fm.blocks.size()) {
      Weak weak = cx.weak_entity();
      // Added after the last block, so it does not disturb the indexes of the blocks before it.
      col.child(pane_button(p, "reading-more",
                            "Show " + std::to_string(fm.blocks.size() - shown) + " more blocks")
                    .on_click(on_view(
                        weak, [](VaultView& self, bool, Cx& c) { self.show_more_blocks(c); })));
    }
    return col;
  }

  // The tab strip and, under it, one of three things: hints when no tab is active, the graph for
  // the graph's tab, or a note with its header, a bar when the disk has another version, and its
  // text. The early returns are what let the later parts count on an active note.
  static AnyElement note_pane(VaultView& v, ui::Window& window, Cx& cx, const theme::Palette& p) {
    Weak weak = cx.weak_entity();
    Div pane = div();
    pane.id("note-pane").flex_col().flex_1().min_w(px(0)).h_full().bg(p.background);
    Div strip = div();
    strip.id("tab-strip")
        .flex_row()
        .items(ui::Align::End)
        .h(px(34))
        .px_(rems(0.25f))
        .gap(rems(0.125f))
        .border_b(1)
        .border_color(p.border)
        .bg(p.panel);
    // The listeners carry the tab's index as of this render, not the tab. Any change to tabs_ must
    // therefore be followed by a new render, or a click would act on another tab.
    for (size_t i = 0; i < v.tabs_.size(); ++i) {
      const NoteTab& t = v.tabs_[i];
      bool on = i == v.active_;
      std::string title = t.path == kGraphPath ? "Graph" : note_name_from_path(t.path);
      Div tab = div();
      tab.id("tab-" + std::to_string(i))
          .flex_row()
          .items_center()
          .gap(rems(0.375f))
          .max_w(px(200))
          .px_(rems(0.75f))
          .py(rems(0.25f))
          .text_size(rems(0.875f))
          .cursor(ui::Cursor::Pointer)
          .text_color(on ? p.text : p.muted_text)
          .on_click(on_view(weak, [i](VaultView& self, bool, Cx& c) { self.activate(i, c); }));
      if (on) tab.bg(p.background);
      // The closing mark lies inside the tab's own click area. Because on_view stops the click
      // there, closing tab i does not go on to activate index i, which may be another tab by then.
      tab.child(div()
                    .id("tab-title-" + std::to_string(i))
                    .overflow_hidden()
                    .truncate()
                    .child(text(title)))
          .child(div()
                     .id("tab-dirty-" + std::to_string(i))
                     .text_size(rems(0.75f))
                     .child(text(t.dirty ? "\u25cf" : "")))
          .child(div()
                     .id("tab-x-" + std::to_string(i))
                     .text_size(rems(0.75f))
                     .hover(ui::StyleRefinement{.text_color = p.text})
                     .child(text("\u00d7"))
                     .on_click(on_view(
                         weak, [i](VaultView& self, bool, Cx& c) { self.close_tab_at(i, c); })));
      strip.child(std::move(tab));
    }
    pane.child(std::move(strip));
    // An index past the end stands for no active tab, and covers an empty list as well.
    if (v.active_ >= v.tabs_.size()) {
      Div empty = div();
      // A wrapping line, centred in the pane while it fits on one.
      empty.id("empty").flex_row().flex_wrap().min_w(px(0)).items_center();
      if (!v.vault_) {
        empty.child(text("Open a folder as a vault: File \u203a Open Vault\u2026"));
      } else {
        // The keys named are the ones that reach the vault here; quick open
        // has none of its own, so the hint opens it.
        Weak weak = cx.weak_entity();
        std::string open = "Open a note";
        if (auto k = vault_key(cx.app(), va::QuickOpen{})) open += " (" + *k + ")";
        empty.child(div()
                        .id("empty-open")
                        .whitespace_nowrap()
                        .text_color(p.accent)
                        .cursor(ui::Cursor::Pointer)
                        .hover(ui::StyleRefinement{.text_color = p.text})
                        .child(text(std::move(open)))
                        .on_click(on_view(
                            weak, [](VaultView& self, bool, Cx& c) { self.open_switcher(c); })));
        // Each part whole on its line when the pane is narrow.
        auto part = [&](std::string t) {
          empty.child(div().whitespace_nowrap().child(text("\u00a0\u00b7 " + std::move(t))));
        };
        // Without a key the hint names "+", the button in the left panel that makes a new note in
        // the same way.
        part(vault_key(cx.app(), va::NewNote{}).value_or("+") + " for a new one");
        if (auto k = vault_key(cx.app(), va::ShowGraph{})) part(*k + " for the graph");
      }
      pane.child(div()
                     .flex_1()
                     .flex_row()
                     .items_center()
                     .justify_center()
                     .px_(rems(1))
                     .text_size(rems(0.875f))
                     .text_color(p.muted_text)
                     .child(std::move(empty)));
      return pane;
    }
    NoteTab& tab = v.tabs_[v.active_];
    if (tab.path == kGraphPath) {
      pane.child(graph_area(v, cx, p));
      return pane;
    }
    std::string folder = folder_of(tab.path);
    if (tab.path.find('/') == 0) folder.clear();
    Div header = div();
    header.id("note-header")
        .flex_row()
        .items_center()
        .gap(rems(0.5f))
        .px_(rems(1))
        .py(rems(0.5f))
        .text_size(rems(0.875f));
    if (!folder.empty())
      header.child(div().id("folder").text_color(p.muted_text).child(text(folder + " /")));
    // The edit belongs to one path. While another note is active its plain title shows, so what is
    // typed cannot seem to rename the wrong note.
    if (v.title_edit_ && v.title_edit_->path == tab.path) {
      header.child(div()
                       .id("title-edit")
                       .key_context("Title")
                       .w(px(320))
                       .child(window.render_view(v.title_edit_->input)));
    } else {
      // Copied for the listener, as tab refers into tabs_, which can change before the click.
      std::string path = tab.path;
      header.child(div()
                       .id("title")
                       .font_weight(600)
                       .cursor(ui::Cursor::Text)
                       .child(text(note_name_from_path(tab.path)))
                       .on_click(on_view(weak, [path](VaultView& self, bool, Cx& c) {
                         self.begin_title_edit(path, c);
                       })));
    }
    header.child(div().flex_1());
    // The button names the mode it leads to, not the present one.
    header.child(
        pane_button(p, "mode", tab.editing ? "\u25c9 Read" : "\u270e Edit")
            .on_click(on_view(weak, [](VaultView& self, bool, Cx& c) { self.toggle_mode(c); })));
    header.child(
        pane_button(p, "delete", "Delete").on_click(on_view(weak, [](VaultView& self, bool, Cx& c) {
          self.confirm_delete_note(c);
        })));
    pane.child(std::move(header));
    // Both versions are kept until one is chosen: "Keep mine" holds on to the text in the tab,
    // "Use the disk's" reads the file again. The note stays on show below the bar meanwhile.
    if (tab.conflict) {
      pane.child(div()
                     .id("conflict")
                     .flex_row()
                     .items_center()
                     .gap(rems(0.5f))
                     .mx(rems(1))
                     .px_(rems(0.75f))
                     .py(rems(0.375f))
                     .rounded(6)
                     .text_size(rems(0.875f))
                     .bg(p.error.alpha(p.error.a * 0.12f))
                     .child(div().flex_1().child(
                         text("This note changed on disk while you were writing it.")))
                     .child(pane_button(p, "mine", "Keep mine")
                                .on_click(on_view(weak, [](VaultView& self, bool,
                                                           Cx& c) { self.keep_my_version(c); })))
                     .child(pane_button(p, "theirs", "Use the disk's")
                                .on_click(on_view(weak, [](VaultView& self, bool, Cx& c) {
                                  // Takes the tab that is active at the click, which is the one
                                  // whose bar is showing.
                                  self.reload_tab_from_disk(self.active_, c);
                                }))));
    }
    Div body = div();
    body.id("note-body").flex_1().min_h(px(0)).flex_row().justify_center();
    if (tab.editing) {
      v.ensure_note_editor(v.active_, cx);
      // Looked up anew after ensure_note_editor, which works on the view itself, instead of
      // relying on the older reference. When no editor could be had the body stays empty.
      NoteTab& t = v.tabs_[v.active_];
      if (t.editor) {
        body.child(div()
                       .id("editor")
                       .w_full()
                       .h_full()
                       .max_w(px(820))
                       .px_(rems(1.5f))
                       .py(rems(0.75f))
                       .child(window.render_view(*t.editor)));
      }
    } else {
      body.child(reading_view(v, window, cx, p));
    }
    pane.child(std::move(body));
    return pane;
  }

  // The mode buttons, the list for the chosen mode and the vault's name at the foot. Only the
  // chosen list is built. With no vault open the list is empty, but the name can still be clicked
  // to open one.
  static AnyElement left_panel(VaultView& v, ui::Window& window, Cx& cx, const theme::Palette& p) {
    Weak weak = cx.weak_entity();
    Div panel = div();
    panel.id("left-panel")
        .flex_col()
        .w(px(240))
        .flex_shrink_0()
        .h_full()
        .bg(p.panel)
        .border_r(1)
        .border_color(p.border);
    Div modes = div();
    modes.flex_row().items_center().gap(rems(0.25f)).p(rems(0.5f));
    auto mode = [&](std::string id, std::string label, LeftPanel which) {
      Div b = pane_button(p, std::move(id), std::move(label));
      if (v.panel_ == which) b.bg(p.hover);
      b.on_click(
          on_view(weak, [which](VaultView& self, bool, Cx& c) { self.set_panel(which, c); }));
      modes.child(std::move(b));
    };
    mode("panel-files", "Files", LeftPanel::Files);
    mode("panel-search", "Search", LeftPanel::Search);
    mode("panel-tags", "Tags", LeftPanel::Tags);
    modes.child(div().flex_1());
    if (v.vault_)
      modes.child(div()
                      .id("new-note")
                      .px_(rems(0.375f))
                      .text_color(p.muted_text)
                      .hover(ui::StyleRefinement{.text_color = p.text})
                      .cursor(ui::Cursor::Pointer)
                      .child(text("+"))
                      .on_click(on_view(weak, [](VaultView& self, bool, Cx& c) {
                        // The new note's title goes straight into editing, so it can be named at
                        // once; the NewNote action does the same. When no note was made there is
                        // no path and nothing to edit.
                        if (auto made = self.new_note("", c)) self.begin_title_edit(*made, c);
                      })));
    panel.child(std::move(modes));
    Div list = div();
    list.id("panel-body")
        .flex_col()
        .flex_1()
        .min_h(px(0))
        .overflow_y_scroll()
        .px_(rems(0.25f))
        .gap(px(1));
    if (v.vault_) {
      const Vault& vault = *v.vault_;
      if (v.panel_ == LeftPanel::Files) {
        // The tree is built again only when the revision differs. Whatever changes the vault's
        // notes or folders must therefore change revision_ too, or the panel goes on showing the
        // old tree.
        if (!v.tree_ || v.tree_->revision != v.revision_) {
          TreeCache t{v.revision_, note_list(vault), {}};
          std::vector<TreeItem> items;
          // One item for each entry, in the same order: the tree refers to notes by index, and the
          // walk below looks those up in entries. Skipping or sorting here alone would pair rows
          // with the wrong notes.
          for (const NoteEntry& e : t.entries) items.push_back({e.title, e.folder, e.modified});
          t.root = build_file_tree(items, vault.folders);
          v.tree_ = std::move(t);
        }
        const std::vector<NoteEntry>& entries = v.tree_->entries;
        const FileTreeNode& root = v.tree_->root;
        // Counts folders and files together in the order drawn, so the row ids are unique in the
        // list. Opening a folder shifts the numbers of the rows after it.
        size_t n = 0;
        std::string active_path = v.active_ < v.tabs_.size() ? v.tabs_[v.active_].path : "";
        // A std::function because the walk calls itself. Each level lists its folders first, then
        // its notes, and a closed folder is not entered, so its contents cost nothing. The indent
        // is 0.5 rem plus 0.75 for each level: 2 rem at depth 2.
        std::function<void(const FileTreeNode&, int)> walk = [&](const FileTreeNode& node,
                                                                 int depth) {
          for (const FileTreeNode& child : node.children) {
            bool open = v.open_folders_.contains(child.path);
            std::string path = child.path;
            list.child(row_base(p, "folder-" + std::to_string(n++), false)
                           .pl(rems(0.5f + 0.75f * static_cast<float>(depth)))
                           .text_color(p.muted_text)
                           .child(text(std::string(open ? "\u25be " : "\u25b8 ") + child.name))
                           .on_click(on_view(weak, [path](VaultView& self, bool, Cx& c) {
                             self.toggle_folder(path, c);
                           })));
            if (open) walk(child, depth + 1);
          }
          for (size_t i : node.items) {
            std::string path = entries[i].path;
            list.child(row_base(p, "file-" + std::to_string(n++), path == active_path)
                           .pl(rems(0.5f + 0.75f * static_cast<float>(depth)))
                           .text_color(p.text)
                           .child(text(entries[i].title))
                           .on_click(on_view(weak, [path](VaultView& self, bool secondary, Cx& c) {
                             self.open_note(path, secondary, c);
                           })));
          }
        };
        walk(root, 0);
        if (entries.empty()) {
          std::string key = vault_key(cx.app(), va::NewNote{}).value_or("+");
          list.child(div()
                         .id("no-notes")
                         .px_(rems(0.75f))
                         .py(rems(0.5f))
                         .text_size(rems(0.75f))
                         .text_color(p.muted_text)
                         .child(text("No notes yet. " + key + " makes one.")));
        }
      } else if (v.panel_ == LeftPanel::Search) {
        list.child(div().id("search").p(rems(0.25f)).child(window.render_view(v.search_input_)));
        if (!v.search_hits_.empty()) {
          // Counts notes, not hits: three hits in two notes read "2 notes". All hits are counted,
          // including those past the kSearchRows that get a row. The views point into
          // search_hits_, which stays as it is during the render.
          std::unordered_set<std::string_view> notes;
          for (const NoteSearchHit& h : v.search_hits_) notes.insert(h.path);
          list.child(div()
                         .id("search-count")
                         .pt(rems(0.25f))
                         .px_(rems(0.25f))
                         .text_size(rems(0.75f))
                         .text_color(p.muted_text)
                         .child(text(std::to_string(notes.size()) +
                                     (notes.size() == 1 ? " note" : " notes"))));
        }
        for (size_t i = 0; i < v.search_hits_.size() && i < kSearchRows; ++i) {
          const NoteSearchHit& h = v.search_hits_[i];
          std::string path = h.path;
          Div row = row_base(p, "hit-" + std::to_string(i), false);
          row.flex_col()
              .items(ui::Align::Start)
              .child(div().text_color(p.text).child(text(note_name_from_path(h.path))));
          if (!h.snippet.empty())
            row.child(div().text_size(rems(0.75f)).text_color(p.muted_text).child(text(h.snippet)));
          row.on_click(on_view(weak, [path](VaultView& self, bool secondary, Cx& c) {
            self.open_note(path, secondary, c);
          }));
          list.child(std::move(row));
        }
      } else {
        size_t i = 0;
        auto tags = tag_index(vault);
        if (tags.empty())
          list.child(div()
                         .id("no-tags")
                         .px_(rems(0.75f))
                         .py(rems(0.5f))
                         .text_size(rems(0.75f))
                         .text_color(p.muted_text)
                         .child(text("No tags. Write #tag in a note.")));
        for (const auto& [tag, notes] : tags) {
          std::string q = "tag:" + tag;
          // A nested tag sits under its parent, by its last part.
          auto depth = static_cast<float>(std::count(tag.begin(), tag.end(), '/'));
          // For "work/plan/q1" the label is "#q1" with two slashes before it, so the indent is 12
          // + 28 = 40. The query keeps the whole tag, as the last part alone could belong to
          // several parents.
          size_t slash = tag.rfind('/');
          std::string label = "#" + (slash == std::string::npos ? tag : tag.substr(slash + 1));
          list.child(
              row_base(p, "tag-" + std::to_string(i++), false)
                  .pl(px(12 + 14 * depth))
                  .child(div().flex_1().text_color(p.accent).child(text(std::move(label))))
                  .child(div().text_color(p.muted_text).child(text(std::to_string(notes.size()))))
                  .on_click(on_view(weak, [q](VaultView& self, bool, Cx& c) {
                    self.set_panel(LeftPanel::Search, c);
                    self.search_input().update(
                        c.app(), [&](ui::TextInput& in, ui::Context<ui::TextInput>& icx) {
                          in.set_text(q, icx);
                        });
                  })));
        }
      }
    }
    panel.child(std::move(list));
    panel.child(div()
                    .id("vault-name")
                    .px_(rems(0.75f))
                    .py(rems(0.5f))
                    .border_t(1)
                    .border_color(p.border)
                    .text_size(rems(0.75f))
                    .text_color(p.muted_text)
                    .cursor(ui::Cursor::Pointer)
                    .hover(ui::StyleRefinement{.background = p.hover})
                    .child(text("\u2302 " + path_display_name(v.folder_)))
                    .on_click([](const ui::ClickEvent&, ui::EventContext& ecx) {
                      // Goes to the window as an action and not to the view, since opening a vault
                      // is the workspace's matter. It works with no vault open too.
                      ecx.window.dispatch_action(theme::workspace::OpenVault{});
                    }));
    return panel;
  }

  // Outline, backlinks, outgoing links and tags of the active note. Long lists are cut into parts
  // of kPanelPart rows, and parts far from the view are drawn as empty boxes of the right height.
  // The boxes measured for each part live in v.panel_parts_ from one render to the next; those
  // still in use are gathered in kept, which replaces the old map at the end.
  static AnyElement right_panel(VaultView& v, ui::Window& window, Cx& cx, const theme::Palette& p) {
    Weak weak = cx.weak_entity();
    PanelParts& parts = v.panel_parts_;
    Div panel = div();
    panel.id("right-panel")
        .flex_col()
        .w(px(240))
        .flex_shrink_0()
        .h_full()
        .bg(p.panel)
        .border_l(1)
        .border_color(p.border)
        .overflow_y_scroll()
        .track_scroll(parts.scroll)
        .track_bounds(parts.panel)
        .p(rems(0.5f))
        .gap(px(2));
    // With no note there are no rows, and the remembered parts are dropped. The panel itself is
    // still returned, so the layout keeps its width.
    if (!v.vault_ || v.active_ >= v.tabs_.size() || v.tabs_[v.active_].path == kGraphPath) {
      parts.parts.clear();
      return panel;
    }
    NoteTab* tab = &v.tabs_[v.active_];
    auto heading = [&](std::string t) {
      Div d = div();
      d.pt(rems(0.5f))
          .pb(rems(0.25f))
          .text_size(rems(0.6875f))
          .text_color(p.muted_text)
          .child(text(std::move(t)));
      return d;
    };
    // Parts far from the view draw as their room: a part laid out before
    // keeps the room it took, one never laid out takes a line a row until it
    // comes near (the panel not laid out yet is taken as the window's
    // height). A row's line, from the parts seen, or a guess under it.
    ui::Bounds view = parts.panel->bounds;
    if (view.size.height <= 0) view = {{0, 0}, window.viewport()};
    // The boxes seen are from before the last scroll: the view reaches as
    // much further each way.
    float moved = std::abs(parts.scroll->offset.y - parts.offset);
    parts.offset = parts.scroll->offset.y;
    view = {{view.left(), view.top() - moved}, {view.size.width, view.size.height + 2 * moved}};
    float line = window.rem_size() * 1.2f;
    // Works a row's height back from a measured part: 10 rows that took 218 give (218 + 2) / 10 -
    // 2 = 20, as there is a gap of 2 between rows. The smallest is kept: a low guess puts unseen
    // parts nearer than they are, so they are drawn early rather than left blank. The test of rows
    // keeps the division from 0.
    for (const auto& [key, part] : parts.parts) {
      size_t rows = std::min(kPanelPart, part.rows);
      if (part.laid_out && rows > 0 && part.seen->bounds.size.height > 0)
        line = std::min(line, (part.seen->bounds.size.height + 2) / static_cast<float>(rows) - 2);
    }
    float next_top = view.top() - parts.scroll->offset.y;
    std::map<std::string, PanelParts::Part> kept;
    // Adds one section's rows part by part. shows(i) gives a hash of what row i displays and
    // row(i) builds it. Both are called before this returns, so they may refer to the locals of
    // the render; the click listeners inside the rows may not.
    auto add_rows = [&](std::string_view section, size_t count, auto&& shows, auto&& row) {
      for (size_t first = 0; first < count; first += kPanelPart) {
        size_t last = std::min(count, first + kPanelPart);
        size_t h = std::hash<std::string_view>{}(section);
        // Multiplying before each xor makes the order count, so the same rows in another order
        // give another part. Anything that changes a row's look or height must go into shows, or
        // the part would keep a room that no longer fits.
        for (size_t i = first; i < last; ++i) h = h * 1099511628211u ^ shows(i);
        // What the rows show and the size of their text name the part.
        std::string key = std::string(section) + "-" + std::to_string(first / kPanelPart) + "-" +
                          std::to_string(h) + "-" + std::to_string(window.rem_size());
        // A part with a known key goes on with its record of the box. A new key starts one that
        // has not been laid out, and its place is then guessed from next_top and the row height:
        // 10 rows of 20 take 10 * 22 - 2 = 218.
        PanelParts::Part part;
        if (auto it = parts.parts.find(key); it != parts.parts.end()) part = it->second;
        part.rows = last - first;
        float n = static_cast<float>(last - first);
        ui::Bounds at = part.laid_out ? part.seen->bounds
                                      : ui::Bounds{{view.left(), next_top},
                                                   {view.size.width, n * (line + 2) - 2}};
        Div box = div();
        box.flex_col().gap(px(2)).flex_shrink_0().track_bounds(part.seen);
        // Only the height is set, and laid_out is left as it was. A part that has only ever had a
        // guessed height thus keeps counting as unmeasured and does not feed the row height worked
        // out above.
        if (sidebar::far_out_of_view(at, view)) {
          box.h(px(at.size.height));
        } else {
          for (size_t i = first; i < last; ++i) box.child(row(i));
          part.laid_out = true;
        }
        // The 2 is the panel's gap between its children. The section headings are not reckoned in,
        // so for parts not yet laid out this is an estimate.
        next_top = at.origin.y + at.size.height + 2;
        kept[key] = part;
        panel.child(std::move(box));
      }
    };
    auto text_hash = [](std::string_view t) { return std::hash<std::string_view>{}(t); };
    panel.child(heading("Outline"));
    // While the note is being typed, the outline waits for the save: a large
    // note is not read again on every keystroke.
    const ParsedNote& parsed = tab->dirty && tab->parsed ? *tab->parsed : parsed_note(*tab);
    auto outline = heading_outline(parsed.blocks);
    if (outline.empty())
      panel.child(div()
                      .id("no-headings")
                      .text_size(rems(0.75f))
                      .text_color(p.muted_text)
                      .child(text("No headings.")));
    add_rows(
        "outline", outline.size(),
        [&](size_t i) {
          return text_hash(outline[i].text) ^ static_cast<size_t>(outline[i].level);
        },
        [&](size_t i) {
          // The heading's block index within the note. scroll_to_block takes it, and reading_view
          // then sees that the blocks around the target are laid out.
          size_t block = outline[i].block;
          // The chained calls give a reference to the temporary row. Moving from it makes the
          // lambda return a row of its own, not a copy and not a reference to something already
          // gone.
          return std::move(row_base(p, "outline-" + std::to_string(i), false)
                               .pl(rems(0.5f + 0.5f * static_cast<float>(outline[i].level - 1)))
                               .text_color(p.text)
                               .child(text(outline[i].text))
                               .on_click(on_view(weak, [block](VaultView& self, bool, Cx& c) {
                                 self.scroll_to_block(block, c);
                                 c.notify();
                               })));
        });
    // Kept for one note at one revision. Switching tabs or a change in the vault builds the list
    // again; other renders, such as those while scrolling, use it as it is.
    if (!v.backlinks_ || v.backlinks_->path != tab->path || v.backlinks_->revision != v.revision_) {
      v.backlinks_ =
          BacklinksCache{tab->path, v.revision_, backlinks_with_context(*v.vault_, tab->path)};
    }
    const std::vector<NoteBacklink>& backlinks = v.backlinks_->list;
    panel.child(heading("Backlinks \u00b7 " + std::to_string(backlinks.size())));
    add_rows(
        "backlinks", backlinks.size(),
        [&](size_t i) { return text_hash(backlinks[i].path) ^ text_hash(backlinks[i].text) * 31; },
        [&](size_t i) {
          const NoteBacklink& b = backlinks[i];
          std::string path = b.path;
          return std::move(
              row_base(p, "backlink-" + std::to_string(i), false)
                  .flex_col()
                  .items(ui::Align::Stretch)
                  .child(div().text_color(p.text).child(text(note_name_from_path(b.path))))
                  // The linking line, on one line cut with an ellipsis.
                  .child(div()
                             .id("backlink-" + std::to_string(i) + "-line")
                             .min_w(px(0))
                             .truncate()
                             .text_size(rems(0.75f))
                             .text_color(p.muted_text)
                             .child(text(b.text)))
                  .on_click(on_view(weak, [path](VaultView& self, bool secondary, Cx& c) {
                    self.open_note(path, secondary, c);
                  })));
        });
    // The vault's own entry for the note. It can be missing, and then the outgoing count is 0 and
    // neither links nor tags are listed.
    auto record = v.vault_->notes.find(tab->path);
    bool recorded = record != v.vault_->notes.end();
    // Each place the note links to once, in the order it first links there;
    // whether each leads to a note or file of the vault.
    std::vector<NoteLink> links;
    // Runs beside links: found[i] belongs to links[i], so both must be pushed together.
    std::vector<bool> found;
    std::string from = tab->path;
    if (recorded) {
      std::unordered_set<std::string> seen;
      LinkResolver resolver(*v.vault_);
      for (const NoteLink& link : record->second.links) {
        auto to = resolver.resolve(link, from);
        // Names the place a link leads to, so that two spellings of one target count once while
        // different headings of one note stay apart. A link to nothing is named by its target in
        // lower case after a line break, which keeps it from matching the path of a note that was
        // found.
        std::string place =
            (to ? *to : "\n" + lower(trim(link.target))) + "#" + lower(trim(link.heading));
        if (!seen.insert(std::move(place)).second) continue;
        links.push_back(link);
        found.push_back(to.has_value());
      }
    }
    panel.child(heading("Outgoing \u00b7 " + std::to_string(links.size())));
    if (recorded) {
      add_rows(
          "outgoing", links.size(),
          [&](size_t i) {
            // found goes into the hash because the row changes with it: once the missing note is
            // made, " (new)" goes away and the part is measured again.
            return text_hash(links[i].target) ^ text_hash(links[i].heading) * 31 ^
                   text_hash(links[i].alias) * 961 ^ static_cast<size_t>(found[i]);
          },
          [&](size_t i) {
            const NoteLink& link = links[i];
            std::string label = link_display_text(link.target, link.heading, link.alias);
            // A link to a note not written yet: clicking it makes the note.
            if (!found[i]) label += " (new)";
            return std::move(
                row_base(p, "outgoing-" + std::to_string(i), false)
                    .text_color(found[i] ? p.text : p.muted_text)
                    .hover(ui::StyleRefinement{.background = p.hover, .text_color = p.accent})
                    .child(text(std::move(label)))
                    .on_click(on_view(weak, [from, link](VaultView& self, bool secondary, Cx& c) {
                      self.follow_note_link(from, link, secondary, c);
                    })));
          });
    }
    // recorded is tested first, as record is the map's end when there is no entry and must not be
    // read.
    if (recorded && !record->second.tags.empty()) {
      panel.child(heading("Tags"));
      Div chips = div();
      chips.id("note-tags").flex_row().flex_wrap().gap(rems(0.25f));
      size_t k = 0;
      for (const std::string& tag : record->second.tags) {
        std::string q = "tag:" + tag;
        chips.child(div()
                        .id("note-tag-" + std::to_string(k++))
                        .px_(rems(0.375f))
                        .rounded(4)
                        .text_size(rems(0.75f))
                        .text_color(p.accent)
                        .bg(p.accent.alpha(p.accent.a * 0.14f))
                        .cursor(ui::Cursor::Pointer)
                        .child(text("#" + tag))
                        .on_click(on_view(weak, [q](VaultView& self, bool, Cx& c) {
                          self.set_panel(LeftPanel::Search, c);
                          self.search_input().update(
                              c.app(), [&](ui::TextInput& in, ui::Context<ui::TextInput>& icx) {
                                in.set_text(q, icx);
                              });
                        })));
      }
      panel.child(std::move(chips));
    }
    // Last, since every add_rows call above still looks its parts up in the old map. Parts that
    // were not drawn this time are forgotten here, so edits do not make the map grow without end.
    parts.parts = std::move(kept);
    return panel;
  }

  // The quick open dialog over a dimmed background. The vault must be open, as it is read without
  // a test; VaultView::render checks that. The list is worked out anew on each render from what is
  // typed.
  static AnyElement switcher(VaultView& v, ui::Window& window, Cx& cx, const theme::Palette& p) {
    Weak weak = cx.weak_entity();
    std::vector<NoteEntry> items = v.switcher_.items(*v.vault_, cx.app());
    std::string query = v.switcher_.query(cx.app());
    // Clicks inside the dialog are stopped at its edge. Otherwise they would reach the background,
    // whose click closes the switcher, and a click in the text field would shut it.
    Div dialog = div();
    dialog.id("switcher")
        .key_context("Switcher")
        .flex_col()
        .w(px(560))
        .max_h(px(460))
        .p(rems(0.5f))
        .rounded(8)
        .border(1)
        .border_color(p.border)
        .bg(p.panel)
        .shadow({ui::rgba(0x0000001a), {0, 10}, 15, -3})
        .on_click([](const ui::ClickEvent&, ui::EventContext& e) { e.stop_propagation(); })
        .on_action<va::PickUp>([weak](const va::PickUp&, ui::EventContext& e) {
          weak.update(e.app, [](VaultView& self, Cx& c) { self.move_switcher_pick(-1, c); });
        })
        .on_action<va::PickDown>([weak](const va::PickDown&, ui::EventContext& e) {
          weak.update(e.app, [](VaultView& self, Cx& c) { self.move_switcher_pick(1, c); });
        })
        .child(window.render_view(*v.switcher_.input()));
    Div list = div();
    list.flex_col().py(rems(0.25f));
    for (size_t i = 0; i < items.size(); ++i) {
      // Copied for the listener: items is a local list and is gone by the time of the click.
      std::string path = items[i].path;
      list.child(row_base(p, "pick-" + std::to_string(i), i == v.switcher_.pick())
                     .child(div().text_color(p.text).child(text(items[i].title)))
                     .child(div()
                                .text_size(rems(0.75f))
                                .text_color(p.muted_text)
                                .child(text(items[i].folder)))
                     .on_click(on_view(weak, [path](VaultView& self, bool secondary, Cx& c) {
                       // The overlay is closed before the note opens. The path is the listener's
                       // own copy, so clearing the switcher does not touch it.
                       self.dismiss_overlays(c);
                       self.open_note(path, secondary, c);
                     })));
    }
    // Offered only when something is typed and nothing matches; an empty query in a vault without
    // notes leaves the list blank.
    if (items.empty() && !query.empty()) {
      list.child(div()
                     .id("switcher-create")
                     .px_(rems(0.75f))
                     .py(rems(0.25f))
                     .text_color(p.muted_text)
                     .child(text("Enter to create \u201c" + query + "\u201d")));
    }
    dialog.child(std::move(list));
    // Fills the whole vault view, whose root is the positioned parent, and centres the dialog 90
    // below the top.
    Div bg = div();
    bg.id("switcher-bg")
        .absolute()
        .inset(px(0))
        .flex_row()
        .justify_center()
        .items(ui::Align::Start)
        .pt(px(90))
        .bg(ui::rgba(0x00000040))
        .on_click(on_view(weak, [](VaultView& self, bool, Cx& c) { self.dismiss_overlays(c); }))
        .child(std::move(dialog));
    return bg;
  }
};

AnyElement VaultView::render(ui::Window& window, Cx& cx) {
  theme::Palette p = theme::app_palette(cx.app());
  Weak weak = cx.weak_entity();
  // Makes an action listener for the view. The tag is passed only for its type, and f tells
  // whether the view took the action. If it did not, the action goes on to outer elements, so
  // returning true without doing anything would swallow the key.
  auto act = [&](auto tag, auto f) {
    using A = decltype(tag);
    return [weak, f](const A&, ui::EventContext& e) {
      // Starts as false, so the action also goes on when the function was never run.
      bool handled = false;
      weak.update(e.app, [&](VaultView& self, Cx& c) { handled = f(self, c); });
      if (!handled) e.propagate();
    };
  };
  Div root = div();
  root.id("vault")
      .key_context("Vault")
      .track_focus(focus_)
      .relative_pos()
      .flex_row()
      .size_full()
      .bg(p.background)
      .text_color(p.text)
      .on_action<va::NewNote>(act(va::NewNote{},
                                  [](VaultView& s, Cx& c) {
                                    if (!s.vault_) return false;
                                    if (auto made = s.new_note("", c)) s.begin_title_edit(*made, c);
                                    return true;
                                  }))
      .on_action<va::QuickOpen>(act(va::QuickOpen{},
                                    [](VaultView& s, Cx& c) {
                                      if (!s.vault_) return false;
                                      s.open_switcher(c);
                                      return true;
                                    }))
      .on_action<va::CloseTab>(act(va::CloseTab{},
                                   [](VaultView& s, Cx& c) {
                                     // With no note tab left the action is passed on, and whatever
                                     // holds the vault view can answer it.
                                     if (s.active_ >= s.tabs_.size()) return false;
                                     s.close_tab_at(s.active_, c);
                                     return true;
                                   }))
      .on_action<va::ToggleMode>(act(va::ToggleMode{},
                                     [](VaultView& s, Cx& c) {
                                       s.toggle_mode(c);
                                       return true;
                                     }))
      .on_action<va::SearchVault>(act(va::SearchVault{},
                                      [](VaultView& s, Cx& c) {
                                        s.set_panel(LeftPanel::Search, c);
                                        return true;
                                      }))
      .on_action<va::GoBack>(act(va::GoBack{},
                                 [](VaultView& s, Cx& c) {
                                   s.go_back(c);
                                   return true;
                                 }))
      .on_action<va::GoForward>(act(va::GoForward{},
                                    [](VaultView& s, Cx& c) {
                                      s.go_forward(c);
                                      return true;
                                    }))
      .on_action<va::SaveNow>(act(va::SaveNow{},
                                  [](VaultView& s, Cx& c) {
                                    // Guards the index in the line after, which must not be used
                                    // when no tab is active.
                                    if (s.active_ >= s.tabs_.size()) return false;
                                    s.save_vault_note(s.tabs_[s.active_].path, c);
                                    return true;
                                  }))
      .on_action<va::Dismiss>(act(va::Dismiss{},
                                  [](VaultView& s, Cx& c) {
                                    s.dismiss_overlays(c);
                                    return true;
                                  }))
      .on_action<va::ShowGraph>(act(va::ShowGraph{},
                                    [](VaultView& s, Cx& c) {
                                      if (!s.vault_) return false;
                                      // The graph is opened like a note, under its reserved path.
                                      // The true is what a click with Ctrl held passes to
                                      // open_note.
                                      s.open_note(std::string(kGraphPath), true, c);
                                      return true;
                                    }))
      .on_action<va::DailyNote>(act(va::DailyNote{}, [](VaultView& s, Cx& c) {
        s.open_daily_note(c);
        return true;
      }));
  // The three panels share the row in this order: the side panels have fixed widths and the note
  // pane takes the rest. The notice and the switcher are placed absolutely, so they take no room
  // in the row, and they come later so as to lie on top.
  root.child(VaultRender::left_panel(*this, window, cx, p));
  root.child(VaultRender::note_pane(*this, window, cx, p));
  root.child(VaultRender::right_panel(*this, window, cx, p));
  // Placed 260 from the left, just clear of the left panel's 240, and stays until it is clicked or
  // the view clears it.
  if (notice_) {
    root.child(div()
                   .id("notice")
                   .absolute()
                   .bottom(rems(1))
                   .left(px(260))
                   .max_w(px(560))
                   .px_(rems(0.75f))
                   .py(rems(0.5f))
                   .rounded(6)
                   .bg(p.panel)
                   .border(1)
                   .border_color(p.border)
                   .text_size(rems(0.8125f))
                   .cursor(ui::Cursor::Pointer)
                   .child(text(*notice_))
                   .on_click(on_view(
                       weak, [](VaultView& s, bool, Cx& c) { s.set_notice(std::nullopt, c); })));
  }
  // The vault is tested as well, because the switcher reads its notes without a check of its own.
  if (switcher_.is_open() && vault_) root.child(VaultRender::switcher(*this, window, cx, p));
  return root;
}

}  // namespace desktop::vault
