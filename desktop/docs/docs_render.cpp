// The documents view's elements: the notice bar, the side column (toolbar,
// filter, tree or lists, folder bar), the panes and their splits, the
// rendered blocks and the info column. Built anew from the view on every
// render; every listener holds a weak handle. Document text shows as text;
// Markdown chunks go through the one Markdown element.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <tuple>

#include "base/clock.h"
#include "base/utf8_text.h"
#include "desktop/core/net/entity_task.h"
#include "desktop/core/share/doc_calls.h"
#include "desktop/docs/docs_view.h"
#include "desktop/settings/apply.h"
#include "desktop/theme/actions.h"
#include "desktop/theme/palette.h"
#include "desktop/ui/clipboard.h"
#include "desktop/ui/kit.h"
#include "desktop/ui/markdown.h"
#include "desktop/ui/text_system.h"
#include "desktop/ui/uniform_list.h"
#include "desktop/ui/vector_icon.h"
#include "desktop/ui/window.h"
#include "desktop/vault/md/text_rules.h"
#include "desktop/vault/reading_parts.h"

namespace desktop::docs {

using ui::AnyElement;
using ui::Div;
using ui::div;
using ui::Hsla;
using ui::px;
using ui::rems;
using ui::text;
using Weak = ui::WeakEntity<DocsView>;
using Cx = DocsView::Cx;
using ButtonStyle = ui::kit::ButtonStyle;

namespace {

// A click that acts on the view while it lives; `split` is a mouse click
// with Control held.
template <class F>
ui::EventListener<ui::ClickEvent> on_view(Weak weak, F f) {
  // The click stops here so that an element inside another clickable one acts alone: a tag in a
  // block of Live mode filters by the tag without also opening the block's editor.
  return [weak, f](const ui::ClickEvent& e, ui::EventContext& ecx) {
    ecx.stop_propagation();
    // A click made by the keyboard has no mouse release to read modifiers from, so it counts as a
    // plain one. The platform key works the same as Control.
    bool split = !e.keyboard && (e.up.modifiers.ctrl || e.up.modifiers.platform);
    weak.update(ecx.app, [&](DocsView& v, Cx& c) { f(v, split, c); });
  };
}

template <class F>
Div button(ui::App& app, Weak weak, std::string id, std::string label, ButtonStyle style, F f) {
  // The callback gets no click event, so `f` is told nothing of a held Control key; a control that
  // should open beside on Ctrl-click uses `on_view` instead. The label may be empty, as for the
  // split buttons, which add an icon as a child.
  return ui::kit::small_button(app, std::move(id), std::move(label), style, false,
                               [weak, f](ui::EventContext& ecx) {
                                 weak.update(ecx.app, [&](DocsView& v, Cx& c) { f(v, c); });
                               });
}

Hsla group_surface(const theme::Palette& p) {
  // One colour for the lines between the parts of the panes area: the heads' borders, the
  // properties box and the dividers.
  return p.sidebar;
}

}  // namespace

// With 250 headings the column shows 200 rows and then "50 more headings".
inline constexpr size_t kOutlineShown = 200;

// Where a block is drawn: its document, its path among the blocks, its pane.
struct BlockPlace {
  // Links are looked up in this document's list. Inside an embed it is the embedded document's id,
  // not that of the document the pane shows.
  std::string doc_id;
  // "3" is the fourth block of the document, "3.0" the first block inside the callout there, and
  // "e3.1" the second block of an embed there. The path makes element ids and is also the key
  // under which a callout's fold is kept.
  std::string block_path;
  uint64_t pane = 0;
  // 0 in the document itself and 1 inside an embed. `render_embed` draws no embed at 1, which also
  // ends the round of two documents that embed each other.
  int embed_depth = 0;
};

// The side column's rows, from the view as it is: drawn by the render, and
// by the tree's virtual list as it lays out the rows in sight.
struct RowParts {
  // The view and the palette are held by reference, so a `RowParts` is good just while it builds
  // rows. Listeners made here capture `weak` and copies of ids, paths and names.
  const DocsView& v;
  const theme::Palette& p;
  Weak weak;

  // `left` is the indent in pixels. The virtual list lays its rows out at a fixed height of 26, so
  // the minimum height here and its `item_height` have to change together.
  Div row_base(std::string id, float left) const {
    Div d = div();
    d.id(std::move(id))
        .flex_row()
        .items_center()
        .gap(rems(0.375f))
        .min_h(px(26))
        .pl(px(left))
        .pr(rems(0.5f))
        .text_size(rems(0.875f))
        .cursor(ui::Cursor::Pointer)
        .overflow_hidden();
    return d;
  }

  // `index` must lie within `listed_docs`; nothing here checks it. `flat` is for the found and
  // filtered lists, where no folder rows stand above a document and its folder has to be written
  // beside the title.
  AnyElement render_doc_row(size_t index, int depth, bool flat) const {
    const DocMeta& d = v.listed_docs[index];
    bool current = false;
    // The highlighted row follows the active pane. With no such pane, or a pane without a
    // document, no row is marked.
    if (auto* a = v.panes.find(v.panes.active())) current = a->doc_id == d.id;
    // A document starts 14 px further in than a folder of the same depth, past the place of the
    // folder's arrow. At depth 1 that is 36 px, under a top-level folder at 8.
    Div row = row_base("dv-d-" + d.id, 22 + 14 * static_cast<float>(depth));
    if (current)
      row.bg(p.selection).text_color(p.text);
    else
      row.text_color(p.text).hover(ui::StyleRefinement{.background = p.hover});
    row.child(div().flex_shrink(1).min_w(px(0)).truncate().child(text(d.title)));
    if (flat && !d.folder.empty())
      row.child(div()
                    .text_size(rems(0.75f))
                    .text_color(p.faint_text)
                    .whitespace_nowrap()
                    .child(text(d.folder)));
    // The text is made now, so the age it names is the one at this render, not at the moment the
    // tooltip opens.
    std::string tip = doc_row_tooltip(d, base::now_ms());
    row.tooltip([tip](ui::Window&, ui::App& a) { return ui::kit::tooltip_text(a, tip); });
    // The id is copied because `d` refers into `listed_docs`, which may have been replaced by the
    // time of the click.
    std::string id = d.id;
    row.on_click(
        on_view(weak, [id](DocsView& dv, bool split, Cx& c) { dv.doc_row_click(id, split, c); }));
    if (v.folders_supported()) {
      std::string t = d.title;
      row.on_drag(DraggedDoc{d.title, d.id}, [t](ui::Window&, ui::App& a) -> AnyElement {
        return ui::kit::tooltip_text(a, t);
      });
    }
    return row;
  }

  // A row that takes dropped documents and folders into `path`; while
  // either is dragged over it, it shows as the drop target (the list
  // itself only by its background).
  void accept_drops(Div& d, const std::string& path, bool row) const {
    // Stopping the drop here matters for rows: the list around them takes drops too, with the
    // empty path, and would move the same thing to the top level.
    d.on_drop<DraggedDoc>([w = weak, path](const DraggedDoc& doc, ui::EventContext& ecx) {
      ecx.stop_propagation();
      w.update(ecx.app, [&](DocsView& dv, Cx& c) { dv.doc_drop_on_row(doc, path, c); });
    });
    // Documents and folders are separate drag types, so each needs its own drop listener; the
    // style below is likewise set once for each.
    d.on_drop<DraggedFolder>([w = weak, path](const DraggedFolder& f, ui::EventContext& ecx) {
      ecx.stop_propagation();
      w.update(ecx.app, [&](DocsView& dv, Cx& c) { dv.folder_drop_on_row(f, path, c); });
    });
    ui::StyleRefinement target{.background = p.selection};
    if (row) {
      // The border is always there, so the target's outline moves nothing.
      d.border(1).border_color(Hsla{0, 0, 0, 0});
      target.border_color = p.accent;
    }
    d.drag_over_style<DraggedDoc>(target).drag_over_style<DraggedFolder>(target);
  }

  // `depth` counts from 0 at the top level, and `open` decides the arrow alone. The caller adds
  // the rows of the contents.
  Div folder_row(const std::string& path, const std::string& name, int depth, bool open) const {
    Div row = row_base("dv-f-" + path, 8 + 14 * static_cast<float>(depth));
    row.hover(ui::StyleRefinement{.background = p.hover});
    if (path == v.selected_folder) row.bg(p.hover);
    // A fixed width for the arrow keeps the names in line whether a folder is open or closed.
    row.child(div()
                  .w(px(10))
                  .flex_shrink_0()
                  .text_size(rems(0.75f))
                  .text_color(p.faint_text)
                  .child(text(open ? "\u25be" : "\u25b8")));
    row.child(div().flex_shrink(1).min_w(px(0)).truncate().text_color(p.text).child(text(name)));
    row.on_click(
        on_view(weak, [path](DocsView& dv, bool, Cx& c) { dv.folder_row_click(path, c); }));
    // A folder can be dragged and also be dropped on. Dropping it onto itself or into its own
    // subfolder is not ruled out here, since the listener passes whatever was dropped on to the
    // view.
    if (v.folders_supported()) {
      std::string n = name;
      row.on_drag(DraggedFolder{name, path}, [n](ui::Window&, ui::App& a) -> AnyElement {
        return ui::kit::tooltip_text(a, n);
      });
      accept_drops(row, path, true);
    }
    return row;
  }
};

// One row of the folder tree as it is open: a folder or a document.
struct TreeRow {
  bool folder = false;
  std::string path, name;  // a folder's
  bool open = false;
  // An index into the list as it was when the rows were made. The list may be shorter when a row
  // is drawn, so the virtual list checks it first.
  size_t doc = 0;  // a document's index in listed_docs
  // A folder's own documents have the same depth as its subfolders, one more than the folder
  // itself.
  int depth = 0;
};

// Made on the stack by `DocsView::render` and gone when that returns. What acts later, such as
// click listeners and the embed's read, therefore captures `weak` and copied values.
struct DocsRender {
  DocsView& v;
  ui::Window& window;
  Cx& cx;
  theme::Palette p;
  Weak weak;

  // The state of a wiki link in the document it stands in.
  enum class LinkState { Resolved, Missing, Unlisted };
  // The document a listed link goes to, when the share found one.
  std::optional<DocMeta> linked_doc(const std::string& doc, const std::string& target,
                                    const std::string& heading) const {
    // None stands for several cases: the document is not loaded, its links have not come, the link
    // is not listed, or it is listed without a target. `link_state` tells missing from the rest,
    // so `render_embed` asks that first.
    auto it = v.loaded_docs.find(doc);
    if (it == v.loaded_docs.end() || !it->second.links) return std::nullopt;
    for (const auto& l : it->second.links->links)
      if (base::ascii_lower(l.target) == base::ascii_lower(target) && l.heading == heading)
        return l.to;
    return std::nullopt;
  }
  LinkState link_state(const std::string& doc, const std::string& target,
                       const std::string& heading) const {
    // A link that cannot be judged yet is `Unlisted`, not `Missing`. So nothing is faded or called
    // absent before the document's list of links has arrived.
    auto it = v.loaded_docs.find(doc);
    if (it == v.loaded_docs.end() || !it->second.links) return LinkState::Unlisted;
    // The target matches with ASCII case ignored, the heading exactly, as in `linked_doc`. The two
    // have to use the same rule, or an embed could be resolved here and find no document there.
    for (const auto& l : it->second.links->links)
      if (base::ascii_lower(l.target) == base::ascii_lower(target) && l.heading == heading)
        return l.to ? LinkState::Resolved : LinkState::Missing;
    return LinkState::Unlisted;
  }

  // A line of running text, its links and tags acting on this view; a
  // wiki link the share lists as missing is faded.
  AnyElement inline_line(const BlockPlace& at, const std::string& s,
                         const std::vector<vault::MdSpan>& spans, std::string id, float size) {
    // The click handler runs after this render, so it takes the handle and the place by value.
    Weak w = weak;
    return vault::inline_line(
        p, s, spans, std::move(id), size,
        [w, at](const vault::MdSpanKind& k, bool split, ui::EventContext& ecx) {
          w.update(ecx.app, [&](DocsView& dv, Cx& c) {
            // The kinds are told apart in this order because a wiki link and a tag act inside the
            // view. Anything else is treated as a web link and opens outside it if `system_url`
            // accepts the address; otherwise the click does nothing.
            if (k.kind == vault::MdSpanKind::WikiLink) {
              dv.follow_link(at.pane, at.doc_id, k.target, k.heading, split, c);
            } else if (k.kind == vault::MdSpanKind::Tag) {
              dv.filter_by_tag(k.name, c);
            } else if (vault::system_url(k.url)) {
              ui::open_url(k.url);
            }
          });
        },
        [this, &at](const vault::MdSpanKind& k) {
          return link_state(at.doc_id, k.target, k.heading) == LinkState::Missing;
        },
        vault::InlineLooks{.code_color = p.warning_text,
                           .tag_alpha = 0.16f,
                           .faded_alpha = 0.6f,
                           .faded_underline_alpha = 0.25f,
                           .faded_wavy = true});
  }

  AnyElement render_block(const BlockPlace& at, const vault::MdBlock& b) {
    // The pane is part of the id because the same document may be open in two panes, where the
    // block paths are equal.
    std::string id = fmt::format("dv-b-{}-{}", at.pane, at.block_path);
    // The block builders take this to draw their own text, so links in headings, rows and callouts
    // behave as they do in a paragraph.
    auto line = [this, &at](const std::string& t, const std::vector<vault::MdSpan>& spans,
                            std::string lid,
                            float size) { return inline_line(at, t, spans, std::move(lid), size); };
    if (auto* m = std::get_if<vault::MdMarkdown>(&b.v)) return vault::markdown_chunk(p, *m, id);
    if (auto* h = std::get_if<vault::MdHeading>(&b.v))
      return vault::heading_block(*h, id, line, {{24, 20, 17, 15, 15, 15}, 8, 4});
    if (auto* rows = std::get_if<vault::MdRows>(&b.v)) return vault::rows_block(p, *rows, id, line);
    if (auto* c = std::get_if<vault::MdCallout>(&b.v)) {
      // A fold mark of '-' starts closed and any other starts open; ' ' means that the callout
      // does not fold. `folded` records that the reader has toggled the block, not that it is
      // closed: with the key in the set a '-' callout is open and a '+' one closed.
      bool open = c->fold != '-';
      std::string fold_key = at.block_path;
      auto* pane = v.panes.find(at.pane);
      if (c->fold != ' ' && pane && pane->folded.contains(fold_key)) open = !open;
      uint64_t pane_id = at.pane;
      Weak w = weak;
      Div box =
          vault::callout_frame(p, *c, id, open, [w, pane_id, fold_key](ui::EventContext& ecx) {
            w.update(ecx.app, [&](DocsView& dv, Cx& cc) {
              // The pane is looked up again by its id, since it may have been closed between this
              // render and the click.
              auto* q = dv.panes.find(pane_id);
              if (!q) return;
              // `erase` returns 0 when the key was not there, and then it is inserted, so each
              // click flips the state.
              if (!q->folded.erase(fold_key)) q->folded.insert(fold_key);
              cc.notify();
            });
          });
      // The body is built just for an open callout, so an embed inside a closed one starts no
      // read.
      if (open) {
        Div body = div();
        body.id(id + "-body").flex_col().gap(rems(0.5f));
        for (size_t i = 0; i < c->body.size(); ++i) {
          // The copy keeps the document, the pane and the embed depth and changes the path alone.
          // A callout inside an embed therefore still counts as inside it.
          BlockPlace inner = at;
          inner.block_path = at.block_path + "." + std::to_string(i);
          body.child(render_block(inner, c->body[i]));
        }
        box.child(std::move(body));
      }
      return box;
    }
    // The last kind left. `std::get` throws on anything else, so a new kind of block needs its own
    // branch above.
    return render_embed(at, std::get<vault::MdEmbed>(b.v), id);
  }

  // The frame and its head link are built first, whatever follows. Then come either one line that
  // says why there is no text, or the target's blocks. The checks run from those that need no data
  // to those that need the target read.
  AnyElement render_embed(const BlockPlace& at, const vault::MdEmbed& e, const std::string& id) {
    Div box = div();
    box.id(id)
        .flex_col()
        .gap(rems(0.25f))
        .pl(rems(0.75f))
        .py(rems(0.25f))
        .border_l(3)
        .border_color(p.selection);
    std::string shown = vault::link_display_text(e.target, e.heading, e.alias);
    Div head = div();
    head.id(fmt::format("dv-em-{}-{}-{}", at.pane, at.doc_id, at.block_path))
        .text_size(rems(0.75f))
        .text_color(p.muted_text)
        .hover(ui::StyleRefinement{.text_color = p.accent})
        .cursor(ui::Cursor::Pointer)
        .child(text("\u21b3 " + shown));
    head.on_click(on_view(weak, [at, e](DocsView& dv, bool split, Cx& c) {
      dv.follow_link(at.pane, at.doc_id, e.target, e.heading, split, c);
    }));
    box.child(std::move(head));
    // The note moves the whole box out, so a call has to be returned at once: the box holds
    // nothing more for the lines after it.
    auto note = [&](std::string t) -> AnyElement {
      box.child(div().text_size(rems(0.875f)).text_color(p.muted_text).child(text(std::move(t))));
      return std::move(box);
    };
    // Pictures are told by the ending of the target with case ignored, so "Plan.PNG" counts. This
    // comes before the link lookup and therefore answers without any read.
    std::string lowered = base::ascii_lower(e.target);
    for (const char* ext : {".png", ".jpg", ".jpeg", ".gif", ".webp", ".svg", ".bmp", ".heic"})
      if (lowered.ends_with(ext)) return note("A picture: qv doc keeps text only.");
    if (at.embed_depth != 0) return note("An embed inside an embed is shown as a link.");
    LinkState state = link_state(at.doc_id, e.target, e.heading);
    if (state == LinkState::Missing) return note("No document \u201c" + e.target + "\u201d.");
    std::optional<DocMeta> to = linked_doc(at.doc_id, e.target, e.heading);
    // Until the links are known the embed says that it is reading, and a later render with the
    // list goes on from here.
    if (state == LinkState::Unlisted || !to) return note("Reading\u2026");
    auto target = v.loaded_docs.find(to->id);
    // An unread target is asked for during the render itself; the finished read calls for a new
    // one, which then finds it in `loaded_docs`.
    if (target == v.loaded_docs.end()) {
      fetch_embed(to->id);
      return note("Reading\u2026");
    }
    // The target's front matter is left out, so an embed shows its text without its properties.
    std::string body(vault::parse_front_matter(target->second.doc.content).body);
    // With a heading named, that section replaces the whole text; a heading that is not there
    // gives a note instead of the full document.
    if (!e.heading.empty()) {
      auto section = vault::heading_section(body, e.heading);
      if (!section) return note("No heading \u201c" + e.heading + "\u201d in it.");
      body = std::move(*section);
    }
    std::vector<vault::MdBlock> blocks = vault::parse_markdown(body);
    for (size_t i = 0; i < blocks.size(); ++i) {
      // The document switches to the target, so the links in its text are looked up in its own
      // list. For an embed at block 4 the target's second block gets the path "e4.1".
      BlockPlace inner{to->id, fmt::format("e{}.{}", at.block_path, i), at.pane, 1};
      box.child(render_block(inner, blocks[i]));
    }
    return box;
  }

  // One read per embedded target at a time; a failed one waits for a later
  // open of the document, not the next frame.
  void fetch_embed(const std::string& id) {
    // This is reached on every render while the embed has no text, so without the two sets each
    // frame would send another request.
    if (v.embeds_in_flight.contains(id) || v.embeds_failed.contains(id)) return;
    v.embeds_in_flight.insert(id);
    core::run_entity_task(
        cx,
        [p = v.client_provider, id]() {
          return share_request<Doc>(
              p, [id](core::ShareClient c) { return core::get_doc(std::move(c), id); });
        },
        [id](DocsView& dv, std::optional<base::Result<Doc>> r, Cx& c) {
          // The mark goes first, for success and failure alike; left standing, it would block
          // later reads of this document.
          dv.embeds_in_flight.erase(id);
          if (!r || !*r) {
            dv.embeds_failed.insert(id);
            return;
          }
          // The document may have been loaded in another way while this read ran. That copy stays,
          // since it can hold text typed since then.
          if (!dv.loaded_docs.contains(id))
            dv.loaded_docs.emplace(id, LoadedDoc::of(std::move(**r)));
          c.notify();
        });
  }

  // `first` and `end` are lines of the whole text with the front matter counted, `end` being one
  // past the last. They go unchanged to `begin_block_edit`, and `editing` compares them later.
  Div editable_block(uint64_t pane, const std::string& key, size_t first, size_t end,
                     AnyElement child) {
    // A column, so that the block takes the reading width as it does in
    // Reading (a row would give rows whose text has no width of its own
    // none at all).
    Div d = div();
    // The negative margin takes back the side padding (0.25 rem is 4 px at 16 px per rem), so the
    // text stands where it does in Reading while the hover surface reaches a little past it.
    d.id(fmt::format("dv-ed-{}-{}-{}", pane, first, end))
        .flex_col()
        .px_(rems(0.25f))
        .mx(px(-4))
        .rounded(6)
        .cursor(ui::Cursor::Text)
        .hover(ui::StyleRefinement{.background = p.hover.alpha(p.hover.a * 0.5f)})
        .child(std::move(child));
    d.on_click(on_view(weak, [pane, key, first, end](DocsView& dv, bool, Cx& c) {
      dv.begin_block_edit(pane, key, first, end, c);
    }));
    return d;
  }

  AnyElement properties(const ParsedDoc& parsed) {
    Div box = div();
    box.id("dv-props")
        .flex_col()
        .gap(rems(0.25f))
        .py(rems(0.5f))
        .px_(rems(0.625f))
        .border(1)
        .border_color(group_surface(p))
        .rounded(8)
        .text_size(rems(0.875f));
    for (const auto& entry : parsed.front_matter) {
      Div row = div();
      row.flex_row().gap(rems(0.5f));
      row.child(div().w(px(120)).flex_shrink_0().text_color(p.muted_text).child(text(entry.key)));
      Div values = div();
      values.flex_row().flex_wrap().gap(rems(0.5f));
      for (const std::string& val : entry.values) {
        // Both spellings of the key give tags that can be clicked. Leading "#" signs are dropped,
        // so "#proj" and "proj" give the same chip, and a value of nothing but "#" gives none.
        if (entry.key == "tag" || entry.key == "tags") {
          std::string tag = val;
          while (!tag.empty() && tag.front() == '#') tag.erase(0, 1);
          if (tag.empty()) continue;
          Div chip = div();
          chip.id("dv-ptag-" + tag)
              .px_(rems(0.375f))
              .rounded(999)
              .text_size(rems(0.75f))
              .text_color(p.accent)
              .bg(p.accent.alpha(0.16f))
              .cursor(ui::Cursor::Pointer)
              .child(text("#" + tag));
          chip.on_click(
              on_view(weak, [tag](DocsView& dv, bool, Cx& c) { dv.filter_by_tag(tag, c); }));
          values.child(std::move(chip));
        } else if (entry.is_list) {
          // Values of any other list get a chip each, to keep their limits visible; a single value
          // is plain text.
          values.child(
              div().px_(rems(0.375f)).rounded(4).bg(p.hover).text_color(p.text).child(text(val)));
        } else {
          values.child(div().text_color(p.text).child(text(val)));
        }
      }
      row.child(std::move(values));
      box.child(std::move(row));
    }
    return box;
  }

  float measure(std::string_view t) {
    // Size and family have to be those the title is drawn with, or the folder is cut too early or
    // too late. A text that cannot be shaped measures 0.
    float size = 0.875f * window.rem_size();
    ui::Font font;
    font.family = ui::kit::theme(cx.app()).font_family;
    auto line = ui::TextSystem::get().shape_line(t, size, {ui::FontRun{t.size(), font, p.text}});
    return line ? line->width() : 0;
  }

  // A pane of the documents: its head, the band of a save that failed or
  // met another, and the document as the pane's mode shows it.
  AnyElement render_doc_pane(uint64_t pane_id) {
    // `pane_id` comes from the layout tree, and an id without a pane draws an empty box.
    auto* pit = v.panes.find(pane_id);
    if (!pit) return div();
    DocPane& pane = *pit;
    // The close button and the accent under the active head appear from two panes on; a single
    // pane needs neither.
    size_t pane_count = v.panes.layout().pane_ids().size();
    Div root = div();
    root.id(fmt::format("dv-pane-{}", pane_id)).flex_col().size_full().min_w(px(0)).min_h(px(0));
    // A press anywhere in the pane makes it the active one. It is not stopped here, so the button
    // or text under it still gets the event, and a redraw is asked for just when `activate`
    // reports a change.
    root.on_mouse_down(ui::MouseButton::Left,
                       [w = weak, pane_id](const ui::MouseDownEvent&, ui::EventContext& ecx) {
                         w.update(ecx.app, [&](DocsView& dv, Cx& c) {
                           if (dv.panes.activate(pane_id)) c.notify();
                         });
                       });
    auto loaded = pane.doc_id ? v.loaded_docs.find(*pane.doc_id) : v.loaded_docs.end();
    // A document that is named but not loaded is drawn like an empty pane, since everything below
    // needs its text and save state.
    if (!pane.doc_id || loaded == v.loaded_docs.end()) {
      root.child(empty_pane_head(pane_id, pane_count));
      root.child(pick_document_note());
      return root;
    }
    const std::string key = *pane.doc_id;
    LoadedDoc& doc = loaded->second;
    bool local = is_local_key(key);
    root.child(pane_head(pane_id, pane, doc, key, local, pane_count));
    root.child(save_state_band(pane_id, doc, key));
    // A local file is read only, so a pane in Source mode still draws it as a document rather than
    // opening an editor on it.
    if (pane.mode == PaneMode::Source && !local) {
      root.child(source_pane(pane_id, pane));
      return root;
    }
    root.child(doc_body(pane_id, pane, doc, key, local));
    return root;
  }

  // The head of a pane without a document: its close button alone.
  Div empty_pane_head(uint64_t pane_id, size_t pane_count) {
    Div head = div();
    // The same 30 px as the least height of a full head, so a pane's content does not jump when a
    // document arrives.
    head.h(px(30))
        .flex_row()
        .items_center()
        .px_(rems(0.75f))
        .border_b(1)
        .border_color(group_surface(p));
    // Takes up the free width and so pushes the close button to the right edge.
    head.child(div().flex_1());
    if (pane_count >= 2)
      head.child(button(cx.app(), weak, fmt::format("dv-close-{}", pane_id), "\u00d7",
                        ButtonStyle::Ghost,
                        [pane_id](DocsView& dv, Cx& c) { dv.close_doc_pane(pane_id, c); }));
    return head;
  }

  AnyElement pick_document_note() {
    // An empty list means "No documents." just after the share has answered; before that it says
    // nothing about what is there.
    bool none = v.list_answered && v.listed_docs.empty();
    return div()
        .flex_1()
        .flex()
        .items_center()
        .justify_center()
        .text_size(rems(0.875f))
        .text_color(p.muted_text)
        .child(text(none ? "No documents." : "Pick a document."));
  }

  // The title: a share document's title and folder; a local file's name
  // and its folder, shortened from the left to the room the head leaves.
  std::pair<std::string, std::string> title_parts(DocPane& pane, const LoadedDoc& doc, bool local) {
    std::string name = doc.doc.meta.title;
    std::string folder = doc.doc.meta.folder;
    // A local file's title comes from its path, split at the last "/", instead of from the
    // document's title and folder.
    if (local) {
      auto split = split_local_path(doc.doc.meta.path);
      folder = split.first;
      name = split.second;
      if (!folder.empty()) {
        // The room comes from the last layout, recorded by the head's probe, whose first child is
        // the title. Before the first layout it is 0 and the folder stays whole.
        float w = pane.head_probe->children.empty() ? 0 : pane.head_probe->children[0].size.width;
        // A changed width is remembered and one more frame is asked for, because this one still
        // worked with the old layout. The half-pixel tolerance keeps rounding from asking for
        // frames without end.
        if (std::abs(w - pane.title_width) > 0.5f) {
          pane.title_width = w;
          window.invalidate();
        }
        // With a title 200 wide, a name of 80 and " /" of 10, the folder gets 200 - 80 - 10 - 8 =
        // 102; the 8 is spare. `shorten_folder` cuts at least one part, hence the test that the
        // folder is too wide before it is called.
        float room = w - measure(name) - measure(" /") - 8;
        if (w > 0 && measure(folder) > room)
          folder = shorten_folder(folder, room, [this](std::string_view t) { return measure(t); });
      }
    }
    return {name, folder};
  }

  // The head of a pane with a document: the title, then the state and the
  // buttons.
  Div pane_head(uint64_t pane_id, DocPane& pane, const LoadedDoc& doc, const std::string& key,
                bool local, size_t pane_count) {
    auto [name, folder] = title_parts(pane, doc, local);
    // The accent marks where the next document opens, which needs telling just when there are
    // several panes.
    bool active_head = pane_count >= 2 && v.panes.active() == pane_id;
    Div head = div();
    head.id(fmt::format("dv-head-{}", pane_id))
        .min_h(px(30))
        .py(px(4))
        .flex_row()
        .items_center()
        .gap(rems(0.25f))
        .px_(rems(0.75f))
        .border_b(1)
        .border_color(active_head ? p.accent : group_surface(p))
        .track_bounds(pane.head_probe);
    // The title has to stay the first child, since `title_parts` reads the width of child 0 from
    // the probe.
    head.child(pane_title(pane_id, doc, key, local, name, folder));
    Div tools = pane_tools(pane_id, pane, doc, key, local, pane_count);
    // The tips go on before the tools move into the head. Afterwards `tools` would be empty and
    // the buttons one level deeper than the search looks.
    add_head_tips(pane_id, head, tools);
    head.child(std::move(tools));
    return head;
  }

  Div pane_title(uint64_t pane_id, const LoadedDoc& doc, const std::string& key, bool local,
                 const std::string& name, const std::string& folder) {
    Div title = div();
    // From its words' width; in a narrow pane the buttons wrap first (the
    // title gives way a tenth as much).
    title.id(fmt::format("dv-title-{}", pane_id))
        .flex_grow()
        .flex_shrink(0.1f)
        .min_w(px(0))
        .flex_row()
        .overflow_hidden()
        .whitespace_nowrap()
        .text_size(rems(0.875f));
    if (!folder.empty())
      title.child(div().flex_shrink_0().text_color(p.faint_text).child(text(folder + " /")));
    title.child(div().flex_shrink_0().ml(rems(0.25f)).text_color(p.text).child(text(name)));
    // The folder shown may be cut, so the tooltip gives the whole path.
    if (local) {
      std::string whole = doc.doc.meta.path;
      title.tooltip([whole](ui::Window&, ui::App& a) { return ui::kit::tooltip_text(a, whole); });
    }
    // `on_view` does not pass the click count on, so the title listens for itself. Single clicks
    // and clicks from the keyboard do nothing here.
    title.on_click([w = weak, key](const ui::ClickEvent& e, ui::EventContext& ecx) {
      if (e.keyboard || e.up.click_count != 2) return;
      w.update(ecx.app, [&](DocsView& dv, Cx& c) { dv.title_double_click(key, c); });
    });
    return title;
  }

  Div pane_tools(uint64_t pane_id, const DocPane& pane, const LoadedDoc& doc,
                 const std::string& key, bool local, size_t pane_count) {
    // The state and the buttons wrap onto more lines of the head when the
    // pane is narrow, rather than running over the next column.
    Div tools = div();
    tools.id(fmt::format("dv-tools-{}", pane_id))
        .flex_row()
        .flex_wrap()
        .items_center()
        .gap(rems(0.25f));
    // A clean document has no label, so nothing is added. Conflict and failure get their own
    // colours, the same ones their band uses.
    if (auto label = save_state_label(doc.save_state)) {
      Hsla color = p.faint_text;
      if (doc.save_state.kind == SaveState::Kind::Conflict) color = p.warning_text;
      if (doc.save_state.kind == SaveState::Kind::Failed) color = p.error;
      tools.child(div()
                      .id(fmt::format("dv-state-{}", pane_id))
                      .text_size(rems(0.75f))
                      .whitespace_nowrap()
                      .text_color(color)
                      .child(text(std::string(*label))));
    }
    // A local file offers to be added to the documents in place of the three modes, as there is
    // nothing to write in it here.
    if (local) {
      tools.child(div()
                      .text_size(rems(0.75f))
                      .whitespace_nowrap()
                      .text_color(p.muted_text)
                      .child(text("file \u00b7 read only")));
      tools.child(button(cx.app(), weak, fmt::format("dv-add-file-{}", pane_id), "Add to Documents",
                         ButtonStyle::Primary, [pane_id, key](DocsView& dv, Cx& c) {
                           dv.add_local_doc(pane_id, key, c);
                         }));
    } else {
      for (PaneMode m : {PaneMode::Reading, PaneMode::Live, PaneMode::Source}) {
        // The label is also the end of the button's id, as in "dv-mode-3-Live". `add_head_tips`
        // looks the buttons up by exactly that, so a changed label needs its tip changed too.
        std::string label(pane_mode_label(m));
        tools.child(button(cx.app(), weak, fmt::format("dv-mode-{}-{}", pane_id, label), label,
                           pane.mode == m ? ButtonStyle::Primary : ButtonStyle::Ghost,
                           [pane_id, m](DocsView& dv, Cx& c) { dv.set_pane_mode(pane_id, m, c); }));
      }
    }
    // One loop makes both split buttons; "r" and "d" keep their ids apart and are repeated in the
    // tips.
    for (auto [dir, suffix, icon] : {std::tuple{SplitDirection::Right, "r", "split-right"},
                                     std::tuple{SplitDirection::Down, "d", "split-down"}}) {
      // The new pane's place is decided by the direction alone, and `pane_id` names the pane that
      // is split even when another one is active.
      Div b = button(cx.app(), weak, fmt::format("dv-split-{}-{}", suffix, pane_id), "",
                     ButtonStyle::Ghost,
                     [pane_id, dir](DocsView& dv, Cx& c) { dv.split_doc_pane(pane_id, dir, c); });
      b.child(ui::svg_icon(fmt::format("control/{}.svg", icon))
                  .id(fmt::format("dv-split-{}-{}-icon", suffix, pane_id))
                  .size(px(14))
                  .color(p.text));
      tools.child(std::move(b));
    }
    tools.child(button(cx.app(), weak, fmt::format("dv-copy-{}", pane_id), "copy",
                       ButtonStyle::Ghost,
                       [key](DocsView& dv, Cx& c) { dv.copy_doc_text(key, c.app()); }));
    tools.child(button(cx.app(), weak, fmt::format("dv-save-as-{}", pane_id), "save as\u2026",
                       ButtonStyle::Ghost,
                       [key](DocsView& dv, Cx& c) { dv.save_doc_copy(key, c); }));
    // Delete is for the share's documents; a local file gets no such button, as the view does not
    // own it.
    if (!local)
      tools.child(button(cx.app(), weak, fmt::format("dv-del-{}", pane_id), "delete",
                         ButtonStyle::Ghost,
                         [key](DocsView& dv, Cx& c) { dv.confirm_delete_doc(key, c); }));
    if (pane_count >= 2)
      tools.child(button(cx.app(), weak, fmt::format("dv-close-{}", pane_id), "\u00d7",
                         ButtonStyle::Ghost,
                         [pane_id](DocsView& dv, Cx& c) { dv.close_doc_pane(pane_id, c); }));
    return tools;
  }

  void add_head_tips(uint64_t pane_id, Div& head, Div& tools) {
    // The head's tooltips, by the buttons' ids; the keys named are the ones
    // that reach the view here.
    auto key_of = [&](const ui::Action& a, std::string_view what) -> std::string {
      // The key is the one that works in the "Docs" context, which the root element sets. `what`
      // goes inside the brackets after the key, and with no key bound the whole bracket is left
      // out.
      auto k = cx.app().keymap().reachable_keystroke(a, {ui::KeyContext::parse("Docs")});
      return k ? fmt::format(" ({}{})", k->label(), what) : std::string();
    };
    // A tip whose button is not there, such as the modes of a local file or the close button of a
    // single pane, matches nothing and is passed over.
    const std::pair<std::string, std::string> tips[] = {
        {fmt::format("dv-add-file-{}", pane_id),
         "A copy in this machine's Documents, to edit and link; the file stays as it is"},
        {fmt::format("dv-mode-{}-Reading", pane_id),
         "Read it" + key_of(theme::docs::ToggleDocMode{}, " between reading and writing")},
        {fmt::format("dv-mode-{}-Live", pane_id),
         "Live preview: click a block to write it, Esc draws it again"},
        {fmt::format("dv-mode-{}-Source", pane_id), "The markdown"},
        {fmt::format("dv-split-r-{}", pane_id),
         "Split right" + key_of(theme::docs::DocSplitRight{}, "")},
        {fmt::format("dv-split-d-{}", pane_id),
         "Split down" + key_of(theme::docs::DocSplitDown{}, "")},
        {fmt::format("dv-copy-{}", pane_id), "Copy all of it"},
        {fmt::format("dv-close-{}", pane_id), "Close the pane"},
    };
    // Just the direct children of the head and of the tools are searched, so a button wrapped in
    // another element would get no tip.
    for (auto* row : {&head.children, &tools.children})
      for (AnyElement& child : *row)
        for (const auto& tp : tips) {
          if (child->id != tp.first) continue;
          std::string t = tp.second;
          child->interact().tooltip = [t](ui::Window&, ui::App& a) {
            return ui::kit::tooltip_text(a, t);
          };
        }
  }

  // A save that met another or failed: its band under the head.
  AnyElement save_state_band(uint64_t pane_id, const LoadedDoc& doc, const std::string& key) {
    // The save state belongs to the document, so each pane that shows it has this band, and the
    // buttons act by `key` and not by pane.
    if (doc.save_state.kind == SaveState::Kind::Conflict) {
      // The version is 0 when the state holds no metadata of the share's copy.
      uint64_t theirs = doc.save_state.theirs ? doc.save_state.theirs->version : 0;
      Div band = div();
      band.id(fmt::format("dv-conflict-{}", pane_id))
          .flex_row()
          .items_center()
          .gap(rems(0.25f))
          .py(rems(0.25f))
          .px_(rems(0.75f))
          .bg(p.warning_text.alpha(0.12f))
          .text_size(rems(0.75f))
          .text_color(p.text);
      band.child(div().flex_1().child(
          text(fmt::format("Saved on the computer after you began (version {}).", theirs))));
      band.child(button(cx.app(), weak, fmt::format("dv-over-{}", pane_id), "Overwrite",
                        ButtonStyle::Ghost,
                        [key](DocsView& dv, Cx& c) { dv.overwrite_doc(key, c); }));
      band.child(button(cx.app(), weak, fmt::format("dv-both-{}", pane_id), "Keep both",
                        ButtonStyle::Ghost, [key](DocsView& dv, Cx& c) { dv.keep_both(key, c); }));
      band.child(button(cx.app(), weak, fmt::format("dv-theirs-{}", pane_id), "Take theirs",
                        ButtonStyle::Ghost,
                        [key](DocsView& dv, Cx& c) { dv.take_theirs(key, c); }));
      return band;
    } else if (doc.save_state.kind == SaveState::Kind::Failed) {
      return div()
          .id(fmt::format("dv-failed-{}", pane_id))
          .px_(rems(0.75f))
          .py(rems(0.25f))
          .text_size(rems(0.75f))
          .text_color(p.error)
          .child(text("Not saved: " + doc.save_state.message));
    }
    // In every other state the band is an empty element, and the head's small label is all there
    // is.
    return AnyElement();
  }

  // The markdown in the pane's editor, the editor made on the first draw.
  AnyElement source_pane(uint64_t pane_id, DocPane& pane) {
    // Making the editor goes through the view, so the pane is found again by its id before it is
    // used; if no editor came of it, an empty box is drawn for this frame.
    if (!pane.source_editor) v.load_doc_into_editor(pane_id, cx);
    auto* again = v.panes.find(pane_id);
    if (!again || !again->source_editor) return div();
    std::string family = settings::settings(cx.app()).font_family;
    return div()
        .id(fmt::format("dv-source-{}", pane_id))
        .flex_1()
        .min_h(px(0))
        .py(rems(0.75f))
        .px_(rems(0.75f))
        .font_family(family)
        .child(AnyElement(window.render_view(*again->source_editor)));
  }

  // The document drawn: its properties and blocks, the next share of
  // blocks once scrolled to the end of those drawn.
  Div doc_body(uint64_t pane_id, DocPane& pane, LoadedDoc& doc, const std::string& key,
               bool local) {
    // The parsed form is shared and made again just for changed text, so drawing while scrolling
    // does not parse the document each time.
    auto parsed = doc.parsed_form();
    Div body = div();
    body.id(fmt::format("dv-body-{}", pane_id))
        .flex_col()
        .flex_1()
        .min_h(px(0))
        .gap(rems(0.75f))
        .py(rems(1))
        .px_(rems(1.5f))
        .overflow_y_scroll()
        .track_scroll(pane.body_scroll)
        .selectable_text();
    // Live mode has no effect on a local file: its blocks are drawn without the click that would
    // open an editor.
    bool live = pane.mode == PaneMode::Live && !local;
    // Blocks count their lines from the start of the body, while edits need lines of the whole
    // text. This offset is added to each range below.
    size_t fm = parsed->front_matter_lines;
    if (!parsed->front_matter.empty()) {
      if (live && editing(pane_id, key, 0, fm)) {
        body.child(block_editor());
      } else {
        AnyElement props = properties(*parsed);
        body.child(live ? AnyElement(editable_block(pane_id, key, 0, fm, std::move(props)))
                        : std::move(props));
      }
    }
    size_t total = parsed->blocks.size();
    // At least the first share is drawn, even for a pane whose own count is still smaller, and no
    // more than there are.
    size_t shown = std::min(total, std::max(pane.shown_blocks, kBlocksShown));
    // Scrolled to the end of what is drawn: the next share of blocks.
    const ui::ScrollState& sc = *pane.body_scroll;
    // The test already holds one viewport's height before the end: with a largest offset of 5000
    // and a viewport of 800 it does from 4200 on. Without the check for a positive largest offset
    // it would hold before anything is laid out, and each frame would add another share.
    if (shown < total && sc.max_offset.y > 0 &&
        sc.offset.y >= sc.max_offset.y - sc.viewport.size.height) {
      pane.shown_blocks = shown + kBlocksShown;
      shown = std::min(total, pane.shown_blocks);
      // The scroll extent read above is that of the last layout, so another frame is needed to
      // work with the longer one.
      window.invalidate();
    }
    for (size_t j = 0; j < shown; ++j) {
      const auto& [block, range] = parsed->blocks[j];
      // With 4 lines of front matter, a heading on the body's first line has the range 0 to 1 and
      // becomes 4 to 5.
      size_t first = fm + range.start, end = fm + range.end;
      if (live && editing(pane_id, key, first, end)) {
        // The editor takes the place of the block it edits; the blocks around it stay drawn.
        body.child(block_editor());
        continue;
      }
      // The block's index is its path, so a callout's fold belongs to its position: blocks added
      // above it shift the key.
      AnyElement el = render_block(BlockPlace{key, std::to_string(j), pane_id, 0}, block);
      body.child(live ? AnyElement(editable_block(pane_id, key, first, end, std::move(el)))
                      : std::move(el));
    }
    if (shown < total) {
      uint64_t more = total - shown;
      // This gives the next share where scrolling cannot, as when the blocks drawn so far fit the
      // viewport and there is nothing to scroll.
      body.child(button(cx.app(), weak, fmt::format("dv-more-{}", pane_id),
                        fmt::format("Show {} more blocks", more), ButtonStyle::Ghost,
                        [pane_id, shown](DocsView& dv, Cx& c) {
                          auto* q = dv.panes.find(pane_id);
                          if (!q) return;
                          q->shown_blocks = shown + kBlocksShown;
                          c.notify();
                        }));
    }
    // Free space after the last block; it must not shrink, or the column would take it back.
    body.child(div().h(px(40)).flex_shrink_0());
    return body;
  }

  bool editing(uint64_t pane, const std::string& key, size_t first, size_t end) const {
    // All four have to agree. The pane is among them so that a document open twice shows the
    // editor in one place, and once the text has changed so that no block has these lines, the
    // block is drawn as usual.
    return v.block_edit && v.block_edit->pane == pane && v.block_edit->doc_id == key &&
           v.block_edit->start_line == first && v.block_edit->end_line == end;
  }

  AnyElement block_editor() {
    std::string family = settings::settings(cx.app()).font_family;
    Div d = div();
    // Reads `block_edit` without a test, so call it just after `editing` said yes. The "DocBlock"
    // context is what lets a key be bound to committing the block while its editor has the focus.
    d.id("dv-block")
        .key_context("DocBlock")
        .border(1)
        .border_color(p.accent)
        .rounded(6)
        .font_family(family)
        .child(AnyElement(window.render_view(v.block_edit->input)));
    d.on_action<theme::docs::CommitBlock>(
        [w = weak](const theme::docs::CommitBlock&, ui::EventContext& ecx) {
          w.update(ecx.app, [&](DocsView& dv, Cx& c) { dv.commit_block(c); });
        });
    return d;
  }

  AnyElement render_pane_layout(const PaneNode& node) {
    // The layout is drawn by recursion: a leaf is a pane, and a split is a box with its first
    // child, a divider and its second child.
    if (node.leaf) return render_doc_pane(node.pane);
    // Taken by reference, so the record made here stays with the panes under the split's id and
    // later renders track into the same one.
    auto& cell = v.panes.split_bounds(node.split);
    if (!cell) cell = std::make_shared<ui::BoundsRecord>();
    bool right = node.direction == SplitDirection::Right;
    Div box = div();
    box.id(fmt::format("dv-split-{}", node.split)).flex().size_full().track_bounds(cell);
    if (right)
      box.flex_row();
    else
      box.flex_col();
    // A share is a part of the split's box, not of the window, so nested splits each divide what
    // they were given. The zero minimums let a pane get smaller than its content.
    auto wrap = [&](const PaneNode& kid, float share) {
      Div w = div();
      w.overflow_hidden().min_w(px(0)).min_h(px(0)).flex_shrink_0();
      if (right)
        w.w(ui::relative(share)).h_full();
      else
        w.h(ui::relative(share)).w_full();
      w.child(render_pane_layout(kid));
      return w;
    };
    // A split has two children by the tree's rule; their number is not checked here.
    box.child(wrap(node.kids[0], node.ratio));
    Div divider = div();
    uint64_t split_id = node.split;
    divider.id(fmt::format("dv-div-{}", split_id))
        .flex_shrink_0()
        .bg(group_surface(p))
        .hover(ui::StyleRefinement{.background = p.accent})
        .cursor(right ? ui::Cursor::ResizeColumn : ui::Cursor::ResizeRow);
    if (right)
      divider.w(px(3)).h_full();
    else
      divider.h(px(3)).w_full();
    // The press just starts the drag. Moves and the release are handled at the root, because the
    // pointer soon leaves a strip 3 px wide. Stopping the event keeps it from anything around the
    // divider.
    divider.on_mouse_down(ui::MouseButton::Left, [w = weak, split_id](const ui::MouseDownEvent&,
                                                                      ui::EventContext& ecx) {
      ecx.stop_propagation();
      w.update(ecx.app, [&](DocsView& dv, Cx&) { dv.panes.start_drag(split_id); });
    });
    box.child(std::move(divider));
    // The second share less the divider, so the two never push each other.
    Div second = wrap(node.kids[1], 1 - node.ratio);
    // At a width of 1000 and a ratio of 0.5 the parts ask for 500 + 3 + 500 = 1003, so the second
    // gives way to 497 while the first keeps its exact share.
    second.flex_shrink(1);
    box.child(std::move(second));
    return box;
  }

  RowParts rows() const { return RowParts{v, p, weak}; }
  AnyElement render_doc_row(size_t index, int depth, bool flat) const {
    return rows().render_doc_row(index, depth, flat);
  }
  void accept_drops(Div& d, const std::string& path, bool row) const {
    rows().accept_drops(d, path, row);
  }

  // One editor serves new folders and renames, and its row is indented like a document's. Without
  // an editor the row is an empty element.
  AnyElement name_editor_row(int depth) {
    if (!v.name_editor) return AnyElement();
    Div d = div();
    d.id("dv-name")
        .pl(px(22 + 14 * static_cast<float>(depth)))
        .pr(rems(0.5f))
        .py(rems(0.125f))
        .child(AnyElement(window.render_view(v.name_editor->input)));
    return d;
  }

  // The tree's rows as they show: folders, then the contents of the open
  // ones, then the folder's own documents.
  void flatten(const FolderNode& node, int depth, std::vector<TreeRow>& out) const {
    // The order has to stay that of `render_folder_children`, which draws the same tree while a
    // name is edited; otherwise the rows would jump when the editor opens.
    for (const FolderNode& kid : node.children) {
      bool open = v.is_folder_open(cx.app(), kid.path);
      out.push_back({true, kid.path, kid.name, open, 0, depth});
      // A closed folder adds its own row and nothing below it, so the size of the list is the
      // number of rows in sight when scrolled through.
      if (open) flatten(kid, depth + 1, out);
    }
    // The items are indexes into `listed_docs`, the list the tree was built from.
    for (size_t i : node.items) out.push_back({false, {}, {}, false, i, depth});
  }

  void render_folder_children(const FolderNode& node, int depth, Div& into) {
    // For a new folder the editor's key is the folder it goes into, and the row stands first among
    // that folder's contents. For the renames below, the key is the folder or document being
    // renamed.
    if (v.name_editor && v.name_editor->kind == NameEditor::Kind::NewFolder &&
        v.name_editor->key == node.path)
      into.child(name_editor_row(depth));
    for (const FolderNode& kid : node.children) {
      bool open = v.is_folder_open(cx.app(), kid.path);
      if (v.name_editor && v.name_editor->kind == NameEditor::Kind::RenameFolder &&
          v.name_editor->key == kid.path) {
        // The editor replaces the folder's row, but its contents are still drawn beneath if it is
        // open.
        into.child(name_editor_row(depth));
      } else {
        Div row = rows().folder_row(kid.path, kid.name, depth, open);
        into.child(std::move(row));
      }
      if (open) render_folder_children(kid, depth + 1, into);
    }
    for (size_t i : node.items) {
      const DocMeta& d = v.listed_docs[i];
      if (v.name_editor && v.name_editor->kind == NameEditor::Kind::RenameDoc &&
          v.name_editor->key == d.id) {
        into.child(name_editor_row(depth));
        continue;
      }
      into.child(render_doc_row(i, depth, false));
    }
  }

  AnyElement side_column() {
    Div col = div();
    col.id("dv-column")
        .flex_col()
        .w(px(240))
        .flex_shrink_0()
        .h_full()
        .border_r(1)
        .border_color(p.border);
    Div bar = div();
    bar.flex_row().flex_wrap().gap(rems(0.25f)).pt(rems(0.5f)).px_(rems(0.5f)).pb(rems(0.375f));
    // Copied at this render for the button; the active pane, by contrast, is asked for at the
    // click.
    std::string folder = v.selected_folder;
    bar.child(button(
        cx.app(), weak, "dv-new", "new", ButtonStyle::Default,
        [folder](DocsView& dv, Cx& c) { dv.new_doc(dv.panes.active(), "Untitled", folder, c); }));
    if (v.folders_supported())
      bar.child(button(cx.app(), weak, "dv-folder", "folder", ButtonStyle::Default,
                       [](DocsView& dv, Cx& c) { dv.new_folder_click(c); }));
    bar.child(button(cx.app(), weak, "dv-upload", "upload", ButtonStyle::Default,
                     [](DocsView& dv, Cx& c) { dv.upload_docs(c); }));
    Div refresh = button(cx.app(), weak, "dv-refresh", "\u21bb", ButtonStyle::Default,
                         [](DocsView& dv, Cx& c) { dv.reload_list(c); });
    refresh.tooltip([](ui::Window&, ui::App& a) {
      return ui::kit::tooltip_text(a, "Read the documents again");
    });
    bar.child(std::move(refresh));
    col.child(std::move(bar));
    col.child(div()
                  .id("dv-filter")
                  .px_(rems(0.5f))
                  .pb(rems(0.375f))
                  .child(AnyElement(window.render_view(v.filter_input))));

    Div list = div();
    list.id("dv-list").flex_col().flex_1().min_h(px(0)).pb(rems(0.5f));
    // The tree's virtual list scrolls itself; the other lists scroll here.
    bool virtual_tree = !v.found && v.filter_input.read(cx.app()).text().empty() && !v.name_editor;
    if (virtual_tree)
      list.overflow_hidden();
    else
      list.overflow_y_scroll();
    // The free part of the list takes drops to the top level, the empty path. Rows stop their own
    // drops, so those do not arrive here as well.
    if (v.folders_supported()) accept_drops(list, "", false);
    std::string filter = v.filter_input.read(cx.app()).text();
    // The found list comes before the filter, and the filter before the tree: while a search
    // result is shown, text in the filter does not change the rows.
    if (v.found) {
      Div head = div();
      head.flex_row().items_center().gap(rems(0.25f)).px_(rems(0.5f)).py(rems(0.25f));
      head.child(button(cx.app(), weak, "dv-found-back", "\u2039", ButtonStyle::Ghost,
                        [](DocsView& dv, Cx& c) { dv.close_found_list(c); }));
      head.child(div()
                     .id("dv-found-head")
                     .text_size(rems(0.75f))
                     .text_color(p.faint_text)
                     .child(text(fmt::format("documents with {} \u00b7 {}", v.found->query,
                                             v.found->ids.size()))));
      list.child(std::move(head));
      // The rows keep the order in which the documents were found. An id that is not in the list
      // gives no row, though the count in the head includes it.
      for (const std::string& id : v.found->ids)
        for (size_t i = 0; i < v.listed_docs.size(); ++i)
          if (v.listed_docs[i].id == id) {
            list.child(render_doc_row(i, 0, true));
            break;
          }
    } else if (!filter.empty()) {
      // Lowered once for all rows, since `docs_filter_matches` expects a lowered text.
      std::string lowered = vault::lower(filter);
      for (size_t i = 0; i < v.listed_docs.size(); ++i)
        if (docs_filter_matches(v.listed_docs[i], lowered)) list.child(render_doc_row(i, 0, true));
    } else {
      // Shown just when the share has answered with an empty list and no notice stands, so the
      // hint does not appear while reading or beside an error.
      if (v.list_answered && v.listed_docs.empty() && !v.notice)
        list.child(
            div()
                .id("dv-empty")
                .px_(rems(0.75f))
                .py(rems(0.375f))
                .text_size(rems(0.75f))
                .text_color(p.faint_text)
                .child(text("No documents yet. `qv doc <file>` on this machine sends one here.")));
      FolderNode root = build_doc_tree(v.listed_docs, v.folders);
      if (v.name_editor) {
        // The inline editor is an input of its own: the tree drawn whole.
        render_folder_children(root, 0, list);
      } else {
        // Long lists lay out only the rows in sight.
        auto tree = std::make_shared<std::vector<TreeRow>>();
        flatten(root, 0, *tree);
        ui::App* app = &cx.app();
        theme::Palette pal = p;
        Weak w = weak;
        list.child(
            ui::uniform_list("dv-tree", tree->size(),
                             [tree, app, pal, w](size_t first, size_t last) {
                               std::vector<AnyElement> out;
                               auto view = w.upgrade();
                               // If the view is gone by then there is nothing to read the rows
                               // from, and none are returned.
                               if (!view) return out;
                               // This reads the view as it is at layout, while the rows come from
                               // the render. A document index past the end of the present list
                               // becomes an empty row of the same height, so the rows below keep
                               // their places.
                               RowParts parts{view->read(*app), pal, w};
                               for (size_t i = first; i < last && i < tree->size(); ++i) {
                                 const TreeRow& r = (*tree)[i];
                                 if (r.folder)
                                   out.push_back(parts.folder_row(r.path, r.name, r.depth, r.open));
                                 else if (r.doc < parts.v.listed_docs.size())
                                   out.push_back(parts.render_doc_row(r.doc, r.depth, false));
                                 else
                                   out.push_back(div().h(px(26)));
                               }
                               return out;
                             })
                .item_height(26)
                .track_scroll(v.list_scroll)
                .flex_grow());
      }
    }
    col.child(std::move(list));
    if (v.vault_pending)
      col.child(div()
                    .id("dv-vault-hint")
                    .px_(rems(0.75f))
                    .py(rems(0.5f))
                    .border_t(1)
                    .border_color(p.border)
                    .text_size(rems(0.75f))
                    .text_color(p.faint_text)
                    .child(text(docs_vault_hint(v.machine_label))));
    if (v.folders_supported() && !v.selected_folder.empty()) {
      // Both buttons act on the folder named in this bar, even if the selection changes before the
      // click is handled.
      std::string path = v.selected_folder;
      Div fbar = div();
      fbar.id("dv-folder-bar")
          .flex_row()
          .items_center()
          .gap(rems(0.25f))
          .px_(rems(0.5f))
          .py(rems(0.375f))
          .border_t(1)
          .border_color(p.border);
      fbar.child(div()
                     .flex_1()
                     .min_w(px(0))
                     .truncate()
                     .text_size(rems(0.75f))
                     .text_color(p.muted_text)
                     .child(text(path)));
      fbar.child(button(cx.app(), weak, "dv-rename-folder", "rename", ButtonStyle::Ghost,
                        [path](DocsView& dv, Cx& c) { dv.rename_folder_click(path, c); }));
      fbar.child(button(cx.app(), weak, "dv-delete-folder", "delete", ButtonStyle::Ghost,
                        [path](DocsView& dv, Cx& c) { dv.delete_folder_click(path, c); }));
      col.child(std::move(fbar));
    }
    return col;
  }

  Div info_heading(std::string t) {
    Div d = div();
    d.mt(rems(0.5f)).mb(rems(0.25f)).font_weight(600).text_color(p.text).child(text(std::move(t)));
    return d;
  }

  AnyElement info_column() {
    Div col = div();
    col.id("dv-side")
        .flex_col()
        .w(px(230))
        .flex_shrink_0()
        .h_full()
        .border_l(1)
        .border_color(p.border)
        .gap(rems(0.25f))
        .px_(rems(0.75f))
        .py(rems(0.625f))
        .text_size(rems(0.75f))
        .overflow_y_scroll();
    auto* a = v.panes.find(v.panes.active());
    // The empty column is still returned, so its width stays taken and the panes do not change
    // size when a document opens.
    if (!a || !a->doc_id) return col;
    std::string key = *a->doc_id;
    // While its pane types in Source, the last parse stands: a 1 MB text
    // is not read again on every keystroke (the pause reads it again).
    auto loaded_now = v.loaded_docs.find(key);
    std::shared_ptr<const ParsedDoc> parsed;
    // The old parse can stand in just when there is one. A document opened straight into Source
    // has none yet and is parsed here once.
    if (loaded_now != v.loaded_docs.end() && a->mode == PaneMode::Source &&
        loaded_now->second.parsed)
      parsed = loaded_now->second.parsed;
    else
      parsed = v.parsed_doc(key);
    if (!parsed) return col;
    // Taken now, so a click in this column acts on the pane it was drawn for and not on the one
    // active later.
    uint64_t pane = v.panes.active();
    if (!parsed->outline.empty()) {
      col.child(info_heading("Outline"));
      // A long document's outline shows its first headings: thousands of
      // rows laid out on every keystroke would cost more than the frame.
      size_t rows = std::min(parsed->outline.size(), kOutlineShown);
      for (size_t i = 0; i < rows; ++i) {
        const auto& h = parsed->outline[i];
        std::string heading = h.text;
        Div row = div();
        // The id uses the position because headings may repeat. The click goes by the heading's
        // text instead.
        row.id(fmt::format("dv-out-{}", i))
            .pl(px(10.0f * static_cast<float>(h.level - 1)))
            .py(rems(0.125f))
            .text_color(p.muted_text)
            .hover(ui::StyleRefinement{.text_color = p.accent})
            .cursor(ui::Cursor::Pointer)
            .truncate()
            .child(text(h.text));
        row.on_click(on_view(weak, [pane, heading](DocsView& dv, bool, Cx& c) {
          dv.scroll_to_heading(pane, heading);
          c.notify();
        }));
        col.child(std::move(row));
      }
      if (rows < parsed->outline.size())
        col.child(div()
                      .id("dv-out-more")
                      .text_color(p.faint_text)
                      .child(text(fmt::format("{} more headings", parsed->outline.size() - rows))));
    }
    if (!parsed->tags.empty()) {
      col.child(info_heading("Tags"));
      Div chips = div();
      chips.flex_row().flex_wrap().gap(rems(0.25f));
      for (const std::string& t : parsed->tags) {
        Div chip = div();
        chip.id("dv-tag-" + t)
            .px_(rems(0.375f))
            .rounded(999)
            .text_color(p.accent)
            .bg(p.accent.alpha(0.16f))
            .cursor(ui::Cursor::Pointer)
            .child(text("#" + t));
        chip.on_click(on_view(weak, [t](DocsView& dv, bool, Cx& c) { dv.filter_by_tag(t, c); }));
        chips.child(std::move(chip));
      }
      col.child(std::move(chips));
    }
    auto loaded = v.loaded_docs.find(key);
    // The outline and the tags come from the text itself. Mentions and links need the share's
    // answer, so the column ends here until it is there.
    if (loaded == v.loaded_docs.end() || !loaded->second.links) return col;
    const DocLinks& links = *loaded->second.links;
    col.child(info_heading(fmt::format("Linked mentions \u00b7 {}", links.backlinks.size())));
    if (links.backlinks.empty())
      col.child(div().text_color(p.faint_text).child(text("No document links here.")));
    for (const auto& b : links.backlinks) {
      std::string id = b.meta.id;
      Div row = div();
      row.id("dv-bl-" + id)
          .flex_col()
          .py(rems(0.375f))
          .border_b(1)
          .border_color(p.border)
          .cursor(ui::Cursor::Pointer);
      row.child(div().text_color(p.text).child(text(b.meta.title)));
      row.child(div().mt(rems(0.125f)).text_color(p.faint_text).child(text(b.line)));
      if (!b.meta.folder.empty())
        row.child(div().text_color(p.faint_text).child(text(b.meta.folder)));
      // With Control held a new pane is split off to the right and the document opens in that one;
      // otherwise it replaces the one in this pane.
      row.on_click(on_view(weak, [pane, id](DocsView& dv, bool split, Cx& c) {
        uint64_t target = split ? dv.split_doc_pane(pane, SplitDirection::Right, c) : pane;
        dv.open_doc(target, id, std::nullopt, c);
      }));
      col.child(std::move(row));
    }
    std::vector<const records::DocLink*> unique;
    std::set<std::string> seen;
    for (const auto& l : links.links) {
      if (l.target.empty()) continue;
      // Links to the same document are listed once, however they are spelled: "Plan" and "plan"
      // with one target share its id. Missing ones go by their text, and the "?" keeps such a text
      // apart from an id.
      std::string k = l.to ? l.to->id : "?" + l.target;
      // The pointers lead into the document's list of links, which stays unchanged while this
      // column is built. The first link to a target is the one kept, and its heading is where a
      // click leads.
      if (seen.insert(k).second) unique.push_back(&l);
    }
    if (!unique.empty()) {
      col.child(info_heading("Links from here"));
      for (size_t i = 0; i < unique.size(); ++i) {
        const records::DocLink& l = *unique[i];
        std::string target = l.target, heading = l.heading;
        Div row = div();
        row.id(fmt::format("dv-ol-{}", i))
            .py(rems(0.125f))
            .text_color(p.muted_text)
            .hover(ui::StyleRefinement{.text_color = p.accent})
            .cursor(ui::Cursor::Pointer)
            .truncate()
            .child(text(l.to ? l.to->title : l.target));
        // A missing target is fainter but can still be clicked, and `follow_link` gets its name as
        // written.
        if (!l.to) row.opacity(0.55f);
        row.on_click(on_view(weak, [pane, key, target, heading](DocsView& dv, bool split, Cx& c) {
          dv.follow_link(pane, key, target, heading, split, c);
        }));
        col.child(std::move(row));
      }
    }
    return col;
  }

  AnyElement render() {
    Div root = div();
    // The context and the focus handle go together: keys reach the actions below while the focus
    // is in this element or inside it.
    root.id("dv-root")
        .key_context("Docs")
        .track_focus(v.focus_handle)
        .flex_col()
        .size_full()
        .bg(p.background)
        .text_color(p.text);
    root.on_action<theme::docs::ToggleDocMode>(
        [w = weak](const theme::docs::ToggleDocMode&, ui::EventContext& ecx) {
          w.update(ecx.app, [&](DocsView& dv, Cx& c) { dv.toggle_doc_mode(c); });
        });
    root.on_action<theme::docs::DocSplitRight>(
        [w = weak](const theme::docs::DocSplitRight&, ui::EventContext& ecx) {
          w.update(ecx.app, [&](DocsView& dv, Cx& c) {
            dv.split_doc_pane(dv.panes.active(), SplitDirection::Right, c);
          });
        });
    root.on_action<theme::docs::DocSplitDown>(
        [w = weak](const theme::docs::DocSplitDown&, ui::EventContext& ecx) {
          w.update(ecx.app, [&](DocsView& dv, Cx& c) {
            dv.split_doc_pane(dv.panes.active(), SplitDirection::Down, c);
          });
        });
    // Listening anywhere lets a divider follow the pointer beyond its own strip. Each move in the
    // window comes through here, so a redraw is asked for just when `drag_to` reports a change.
    root.on_mouse_move_anywhere([w = weak](const ui::MouseMoveEvent& e, ui::EventContext& ecx) {
      w.update(ecx.app, [&](DocsView& dv, Cx& c) {
        if (dv.panes.drag_to(e.position)) c.notify();
      });
    });
    // The release may happen far from the divider, and heard there alone it would leave the drag
    // running. Other buttons do not end it.
    root.on_mouse_up_anywhere([w = weak](const ui::MouseUpEvent& e, ui::EventContext& ecx) {
      if (e.button != ui::MouseButton::Left) return;
      w.update(ecx.app, [&](DocsView& dv, Cx& c) {
        if (dv.panes.end_drag()) c.notify();
      });
    });
    // The notice stands above the columns and takes its height from them, so it covers no content.
    if (v.notice) {
      Div bar = div();
      bar.id("dv-notice")
          .flex_row()
          .items_center()
          .px_(rems(0.75f))
          .py(rems(0.25f))
          .text_size(rems(0.75f))
          .text_color(p.muted_text)
          .bg(p.panel)
          .border_b(1)
          .border_color(p.border);
      bar.child(div().id("dv-note").flex_1().min_w(px(0)).child(text(*v.notice)));
      bar.child(button(cx.app(), weak, "dv-note-x", "\u00d7", ButtonStyle::Ghost,
                       [](DocsView& dv, Cx& c) { dv.dismiss_notice(c); }));
      root.child(std::move(bar));
    }
    Div row = div();
    row.flex_row().flex_1().min_h(px(0)).w_full();
    row.child(side_column());
    row.child(div()
                  .id("dv-panes")
                  .flex_1()
                  .min_w(px(0))
                  .h_full()
                  .child(render_pane_layout(v.panes.layout())));
    // The side columns take 240 and 230 px, so at 1100 the panes still get 630. In a narrower
    // window the info column is left out and they have its width as well.
    if (window.viewport().width >= 1100) row.child(info_column());
    root.child(std::move(row));
    return root;
  }
};

ui::AnyElement DocsView::render(ui::Window& window, Cx& cx) {
  // The palette is read anew for each render, so a changed theme shows with the next one.
  DocsRender r{*this, window, cx, theme::app_palette(cx.app()), cx.weak_entity()};
  return r.render();
}

}  // namespace desktop::docs
