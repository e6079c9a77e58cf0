/*
 * Draws the git changes of one pane's checkout as a file list beside the selected file's diff, and
 * lets the user attach notes to diff lines. State lives in the model and in an optional open
 * editor. A fetch replaces what the model shows, clicks change the selection, the editor or the
 * notes, and each such change ends in a notify so that the view is drawn again. Diff rows are
 * built later, during layout, from copies taken in the render. Handlers reach the view through a
 * weak handle, and the notes leave as one joined text in an emitted event.
 */
#include "desktop/changes/changes_view.h"

#include <fmt/format.h>

#include "desktop/core/net/entity_task.h"
#include "desktop/settings/apply.h"
#include "desktop/theme/palette.h"
#include "desktop/ui/kit.h"
#include "desktop/ui/text_input_helpers.h"
#include "desktop/ui/uniform_list.h"
#include "desktop/ui/window.h"

namespace desktop::changes {

namespace {

using ui::div;
using ui::px;
using ui::rems;
using ui::text;

// Every diff row has one height, so the virtual list builds only the rows
// in view; the editor's input fits in it.
constexpr float kRowHeight = 26;
// The note and editor rows start under the text column: two number cells
// and the sign column.
constexpr float kTextIndent = 94;

// Wraps f as a click handler that runs inside an update of the view, with the event context for
// the window and propagation. The handler holds its own copy of f, which is const there, so f must
// be callable as const: a mutable lambda will not compile.
template <class F>
std::function<void(const ui::ClickEvent&, ui::EventContext&)> click(
    ui::WeakEntity<ChangesView> weak, F f) {
  return [weak, f](const ui::ClickEvent&, ui::EventContext& e) {
    weak.update(e.app, [&](ChangesView& v, ChangesView::Cx& c) { f(v, e, c); });
  };
}

// The counterpart of click for buttons whose action is a member taking only the context. A method
// that needs the window, such as start_note, cannot go through here.
std::function<void(ui::EventContext&)> press(ui::WeakEntity<ChangesView> weak,
                                             void (ChangesView::*f)(ChangesView::Cx&)) {
  return [weak, f](ui::EventContext& e) {
    weak.update(e.app, [&](ChangesView& v, ChangesView::Cx& c) { (v.*f)(c); });
  };
}

// Changed leaves the switch for the last return, which also gives a colour for a value outside the
// enum. With no default case, a compiler that checks switches can point out a newly added tone.
ui::Hsla tone_color(const theme::Palette& p, LetterTone t) {
  switch (t) {
    case LetterTone::Added:
      return p.success;
    case LetterTone::Deleted:
      return p.error;
    case LetterTone::Changed:
      break;
  }
  return p.warning_text;
}

// A side without the line gives empty text rather than 0: a value of 12 becomes "12", an absent
// one "".
std::string number_text(const std::optional<uint32_t>& n) {
  return n ? std::to_string(*n) : std::string();
}

// A line number's cell, as wide with a number as without, the number set
// against its right side clear of the next column.
ui::Div line_number_cell(const std::optional<uint32_t>& n, ui::Hsla color) {
  ui::Div d = div();
  // This width is part of kTextIndent: two cells of 40 and the sign column of 14 make 94. Change
  // one of them and the note and editor rows no longer start under the text.
  d.w(px(40))
      .flex_shrink_0()
      .pr(rems(0.5))
      .flex_row()
      .justify(ui::Justify::End)
      .text_align(ui::TextAlign::Right)
      .text_color(color)
      .child(text(number_text(n)));
  return d;
}

}  // namespace

ui::Entity<ChangesView> ChangesView::make(ui::App& app, std::string machine_label,
                                          ClientSource source, std::string session,
                                          uint64_t window) {
  auto e = app.make<ChangesView>([&](Cx&) {
    ChangesView v;
    v.machine_label_ = std::move(machine_label);
    v.source_ = std::move(source);
    v.session_ = std::move(session);
    v.window_ = window;
    return v;
  });
  // The first fetch runs in an update of its own because it needs a context for an entity that
  // already exists. Until its answer is applied, the view shows the model's initial state.
  e.update(app, [](ChangesView& v, Cx& cx) { v.refresh_changes(cx); });
  return e;
}

// Passes on the pane the model already holds, so a later refresh asks about the same pane even if
// another has become active. If that pane is gone, the answer is a failure and not a different
// checkout. On the first call the pane is still empty, and the session and window are what there
// is to find one by.
void ChangesView::refresh_changes(Cx& cx) {
  std::string pane = model_.pane, session = session_;
  ClientSource source = source_;
  uint64_t window = window_;
  // The fetching lambda works only on its copies and never touches the view; the result comes back
  // through the second lambda, which gets the view again. A task that ends without a result is
  // turned into a failure, so the apply step has just one kind of input.
  core::run_entity_task(
      cx, [pane, session, source, window] { return fetch_changes(pane, session, source, window); },
      [](ChangesView& v, std::optional<ChangesFetch> r, Cx& c) {
        v.apply_changes_fetch(r ? std::move(*r) : base::fail("stopped"), c);
      });
}

void ChangesView::apply_changes_fetch(ChangesFetch fetch, Cx& cx) {
  // The namespace must be written out: inside the class the bare name finds the member function
  // and hides the free one.
  changes::apply_changes_fetch(model_, std::move(fetch));
  cx.notify();
}

// Side and path together name a file, since one path can have both staged and unstaged changes.
// Notes and an open editor are left as they are.
void ChangesView::select_changed_file(bool staged, std::string path, Cx& cx) {
  model_.selection = Selection{staged, std::move(path)};
  cx.notify();
}

// Opens the editor for one line, filled with the note stored under that line's key or empty if
// there is none. An editor already open on another line is replaced, and its text is not stored.
// Nothing is written to the notes until keep_note runs.
void ChangesView::start_note(ui::Window& window, bool staged, std::string path,
                             records::DiffLine line, Cx& cx) {
  NoteKey key = line_key(path, staged, line);
  const LineNote* stored = find_note(model_.notes, key);
  auto input = ui::TextInput::make(window, cx.app(),
                                   "Note for the agent \u00b7 Enter keeps it, empty removes it");
  ui::fill_and_focus_input(input, window, cx.app(), stored ? stored->text : std::string());
  // Drops the subscription to the previous input first, so that only Enter in the current one can
  // keep a note.
  editor_subscription_.clear();
  editor_subscription_.push_back(
      cx.subscribe<ui::InputEvent>(input, [](ChangesView& v, const ui::InputEvent& ev, Cx& c) {
        if (ev.kind == ui::InputEvent::Kind::Enter) v.keep_note(c);
      }));
  editor_ = NoteEditor{std::move(key), input};
  cx.notify();
}

// Reached from Enter, from the Keep button and from sending, and does nothing when no editor is
// open.
void ChangesView::keep_note(Cx& cx) {
  if (!editor_) return;
  // The editor is moved out and closed before its text is stored. The key is the one taken when
  // the editor opened, so the note lands on the line that was clicked even if another file has
  // been selected since.
  NoteEditor ed = std::move(*editor_);
  editor_.reset();
  editor_subscription_.clear();
  keep_note_text(model_.notes, ed.key, ed.input.read(cx.app()).text());
  cx.notify();
}

// The typed text goes away with the editor. A note that was stored before stays as it was, because
// editing never touches it until it is kept.
void ChangesView::cancel_note(Cx& cx) {
  editor_.reset();
  editor_subscription_.clear();
  cx.notify();
}

// Matches by value, so the caller needs no index that could have gone stale. The argument must not
// refer to an element of the list itself, because erasing shifts the elements while it still
// compares with it; the handler in render_diff passes its own copy.
void ChangesView::remove_note(const LineNote& note, Cx& cx) {
  std::erase(model_.notes, note);
  cx.notify();
}

void ChangesView::send_notes_to_compose(Cx& cx) {
  // Text still in an open editor is kept first and goes along. With two notes stored and a third
  // only typed, three lines are sent.
  if (editor_) keep_note(cx);
  std::string joined = notes_text(model_.notes);
  if (joined.empty()) return;
  model_.notes.clear();
  cx.emit(NotesToCompose{std::move(joined)});
  cx.notify();
}

// Builds the scrolling file column. Clicking a row only changes the selection; the diff beside it
// follows on the next render.
ui::AnyElement ChangesView::render_files(const Loaded& loaded, Cx& cx) {
  theme::Palette p = theme::app_palette(cx.app());
  auto weak = cx.weak_entity();
  ui::Div list = std::move(div()
                               .id("changes-files")
                               .track_scroll(files_scroll_)
                               .flex_col()
                               .w(px(300))
                               .flex_shrink_0()
                               .h_full()
                               .overflow_y_scroll()
                               .border_r(1)
                               .border_color(p.border)
                               .py(rems(0.5)));
  // Appends one heading and its rows to the list. The staged flag goes into the row ids, the
  // selection test, the note count and the click, which keeps the two sides apart when a path
  // appears in both.
  auto section = [&](const records::GitDiff& diff, bool staged) {
    list.child(div()
                   .px_(rems(0.75))
                   .pt(rems(0.5))
                   .pb(rems(0.25))
                   .text_size(rems(0.75))
                   .text_color(p.muted_text)
                   .child(text(staged ? "STAGED" : "UNSTAGED")));
    if (diff.files.empty())
      list.child(div()
                     .px_(rems(0.75))
                     .text_size(rems(0.875))
                     .text_color(p.faint_text)
                     .child(text("Nothing")));
    for (const auto& f : diff.files) {
      StatusLetter letter = status_letter(f, loaded.status);
      auto [name, folder] = split_path(f.path);
      // Both parts must match, or a partly staged file would be highlighted in both sections.
      bool selected = model_.selection.staged == staged && model_.selection.path == f.path;
      size_t notes = notes_on(model_.notes, f.path, staged);
      std::string path = f.path;
      ui::Div row = std::move(
          div()
              .id(fmt::format("chg-{}-{}", staged ? 1 : 0, f.path))
              .flex_row()
              .items_center()
              .gap(rems(0.375))
              .px_(rems(0.75))
              .py(rems(0.25))
              .text_size(rems(0.8125))
              .cursor(ui::Cursor::Pointer)
              .on_click(click(weak, [staged, path](ChangesView& v, ui::EventContext&, Cx& c) {
                v.select_changed_file(staged, path, c);
              })));
      if (selected)
        row.bg(p.selection);
      else
        row.hover(ui::StyleRefinement{.background = p.hover});
      row.child(div()
                    .w(px(12))
                    .flex_shrink_0()
                    .text_color(tone_color(p, letter.tone))
                    .child(text(letter.letter)))
          .child(div().flex_shrink_0().text_color(p.text).child(text(name)));
      // The folder takes the width left over and is cut when too long; the zero minimum width lets
      // it shrink below its text. Without a folder an empty filler takes that room, so the counts
      // stay at the right edge.
      if (!folder.empty())
        row.child(
            div().flex_1().min_w(px(0)).truncate().text_color(p.muted_text).child(text(folder)));
      else
        row.child(div().flex_1());
      if (notes != 0)
        row.child(div().text_color(p.accent).child(text(fmt::format("\u270e{}", notes))));
      row.child(div()
                    .flex_shrink_0()
                    .text_size(rems(0.75))
                    .text_color(p.muted_text)
                    .child(text(fmt::format("+{} \u2212{}", f.additions, f.deletions))));
      list.child(std::move(row));
    }
  };
  // The staged heading appears only when something is staged, while the unstaged one is always
  // there. With only a.txt staged, the list shows it under STAGED and then UNSTAGED with
  // "Nothing".
  if (!loaded.staged.files.empty()) section(loaded.staged, true);
  section(loaded.unstaged, false);
  // One cut list out of the three is enough for the notice.
  if (loaded.status.truncated || loaded.unstaged.truncated || loaded.staged.truncated)
    list.child(div()
                   .px_(rems(0.75))
                   .pt(rems(0.5))
                   .text_size(rems(0.75))
                   .text_color(p.muted_text)
                   .child(text("More changes than qv lists")));
  return list;
}

// The file must be the selected one, because the side used for note keys comes from the model's
// selection and not from the file.
ui::AnyElement ChangesView::render_diff(ui::Window& window, const records::DiffFile& file, Cx& cx) {
  theme::Palette p = theme::app_palette(cx.app());
  auto weak = cx.weak_entity();
  bool staged = model_.selection.staged;
  ui::Div col = std::move(
      div().id("changes-diff").flex_col().flex_1().min_w(px(0)).h_full().overflow_hidden());
  ui::Div head = std::move(div()
                               .flex_row()
                               .items_center()
                               .gap(rems(0.5))
                               .px_(rems(0.75))
                               .py(rems(0.5))
                               .text_size(rems(0.8125))
                               .child(div().text_color(p.text).child(text(file.path))));
  if (!file.from.empty())
    head.child(div().text_color(p.muted_text).child(text("from " + file.from)));
  head.child(div()
                 .text_color(p.muted_text)
                 .child(text(fmt::format("{} \u00b7 +{} \u2212{}", file.status, file.additions,
                                         file.deletions))));
  col.child(std::move(head));

  // A file whose body is not shown gets the reason in place of the rows.
  if (auto why = hidden_body_text(file)) {
    col.child(div()
                  .id("changes-body-note")
                  .px_(rems(0.75))
                  .text_size(rems(0.875))
                  .text_color(p.muted_text)
                  .child(text(*why)));
  } else {
    std::optional<NoteKey> editing = editor_ ? std::optional<NoteKey>(editor_->key) : std::nullopt;
    auto rows =
        std::make_shared<std::vector<DiffRow>>(diff_rows(file, staged, model_.notes, editing));
    // Read here and copied into the row builder, so that all rows of one render use the same font.
    std::string font = settings::settings(cx.app()).font_family;
    // The list builds its rows during layout, after this render: it keeps
    // copies of what they show, and the editor's input drawn now.
    auto f = std::make_shared<const records::DiffFile>(file);
    auto notes = std::make_shared<const std::vector<LineNote>>(model_.notes);
    // Shared and optional because the row builder is a const lambda: through the pointer it can
    // still move the drawn input out and empty the slot.
    auto input = std::make_shared<std::optional<ui::AnyElement>>();
    if (editor_) *input = window.render_view(editor_->input);
    // Held as a plain pointer, so the row builder must not be used after the app is gone.
    ui::App* app = &cx.app();
    auto render_range = [rows, f, notes, staged, p, weak, font, input, app](size_t first,
                                                                            size_t last) {
      std::vector<ui::AnyElement> out;
      // The range is half open, and the second test keeps an end past the last row from reading
      // beyond the vector.
      for (size_t i = first; i < last && i < rows->size(); ++i) {
        const DiffRow& r = (*rows)[i];
        // The indexes in a row are valid for this copy of the file because both were made in the
        // same render. Pairing the rows with a newer file would break that.
        const records::GitHunk& hunk = f->hunks[r.hunk];
        size_t h = r.hunk, l = r.line;
        ui::Div row = std::move(div().flex_row().items_center().h(px(kRowHeight)).w_full());
        if (r.kind == DiffRow::Kind::Hunk) {
          row.px_(rems(0.5))
              .bg(p.accent.alpha(0.06))
              .text_color(p.muted_text)
              .font_family(font)
              .text_size(rems(0.75))
              .whitespace_nowrap()
              .child(text(hunk.header));
        } else if (r.kind == DiffRow::Kind::Line) {
          const records::DiffLine& line = hunk.lines[l];
          // The click handler owns its path and line, since it can run after a refresh has
          // replaced the model's diff.
          std::string path = f->path;
          records::DiffLine copy = line;
          ui::Hsla color = line.kind == "add" ? p.success : line.kind == "del" ? p.error : p.text;
          // The id uses the hunk and line indexes, not the row's place in the list, so note and
          // editor rows inserted above do not change it: "ln-0-1" stays the second line of the
          // first hunk.
          row.id(fmt::format("ln-{}-{}", h, l))
              .font_family(font)
              .text_size(rems(0.75))
              .whitespace_nowrap()
              .cursor(ui::Cursor::Pointer)
              .hover(ui::StyleRefinement{.background = p.hover})
              .on_click(click(weak,
                              [staged, path, copy](ChangesView& v, ui::EventContext& e, Cx& c) {
                                v.start_note(e.window, staged, path, copy, c);
                              }))
              .child(line_number_cell(line.old, p.muted_text))
              .child(line_number_cell(line.new_, p.muted_text))
              .child(div().w(px(14)).flex_shrink_0().text_color(color).child(
                  text(line.kind == "add"   ? "+"
                       : line.kind == "del" ? "\u2212"
                                            : " ")))
              .child(div().text_color(color).child(text(line.text.empty() ? " " : line.text)));
          // Kinds other than add and del get no tint. The low alpha lets the view's background
          // show through.
          if (line.kind == "add") row.bg(p.success.alpha(0.08));
          if (line.kind == "del") row.bg(p.error.alpha(0.08));
        } else if (r.kind == DiffRow::Kind::Editor && *input) {
          // An element can be placed only once, so it is moved into the row and the slot is
          // emptied, which makes the test above fail from then on.
          ui::AnyElement field = std::move(**input);
          input->reset();
          row.pl(px(kTextIndent))
              .gap(rems(0.5))
              .pr(rems(0.5))
              .child(div().flex_1().child(std::move(field)))
              .child(ui::kit::small_button(*app, "note-keep", "Keep", ui::kit::ButtonStyle::Primary,
                                           false, press(weak, &ChangesView::keep_note)))
              .child(ui::kit::small_button(*app, "note-drop", "Cancel", ui::kit::ButtonStyle::Ghost,
                                           false, press(weak, &ChangesView::cancel_note)));
        } else if (r.kind == DiffRow::Kind::Note) {
          const records::DiffLine& line = hunk.lines[l];
          const LineNote* note = find_note(*notes, line_key(f->path, staged, line));
          if (!note) continue;
          // Copied out of the snapshot for the remove handler, which needs the whole note to match
          // it by value.
          LineNote kept = *note;
          std::string path = f->path;
          records::DiffLine copy = line;
          // The box is 4 less than the row, 22 in 26, and centred, which leaves 2 above and below
          // between neighbouring notes.
          row.pl(px(kTextIndent))
              .pr(rems(0.5))
              .child(div()
                         .id(fmt::format("note-{}-{}", h, l))
                         .flex_row()
                         .items_center()
                         .flex_1()
                         .gap(rems(0.5))
                         .px_(rems(0.5))
                         .h(px(kRowHeight - 4))
                         .rounded(4)
                         .border(1)
                         .border_color(p.accent.alpha(0.5))
                         .bg(p.accent.alpha(0.08))
                         .text_size(rems(0.8125))
                         .cursor(ui::Cursor::Pointer)
                         .on_click(click(
                             weak,
                             [staged, path, copy](ChangesView& v, ui::EventContext& e, Cx& c) {
                               // The same path, side and line give the key the note was stored
                               // under, so the editor opens with the note's text.
                               v.start_note(e.window, staged, path, copy, c);
                             }))
                         .child(div().flex_1().min_w(px(0)).truncate().text_color(p.text).child(
                             text(kept.text)))
                         .child(div()
                                    .id(fmt::format("note-x-{}-{}", h, l))
                                    .cursor(ui::Cursor::Pointer)
                                    .text_color(p.muted_text)
                                    .on_click(
                                        [weak, kept](const ui::ClickEvent&, ui::EventContext& e) {
                                          // The note row under it must not open the editor.
                                          e.stop_propagation();
                                          weak.update(e.app, [&](ChangesView& v, Cx& c) {
                                            v.remove_note(kept, c);
                                          });
                                        })
                                    .child(text("\u2715"))));
        }
        out.push_back(std::move(row));
      }
      return out;
    };
    // The height given here must equal the one set on each row, since the list relies on it for
    // rows it has not built.
    col.child(ui::uniform_list("changes-lines", rows->size(), render_range)
                  .item_height(kRowHeight)
                  .track_scroll(diff_scroll_)
                  .flex_grow(1));
    if (file.truncated)
      col.child(div()
                    .px_(rems(0.75))
                    .py(rems(0.25))
                    .text_size(rems(0.75))
                    .text_color(p.muted_text)
                    .child(text("Diff cut at 3000 lines")));
  }
  // Shown only while there are no notes on any file, not just on this one.
  if (model_.notes.empty())
    col.child(div()
                  .id("changes-hint")
                  .px_(rems(0.75))
                  .py(rems(0.5))
                  .text_size(rems(0.75))
                  .text_color(p.muted_text)
                  .child(text("Click a line to leave a note for the agent.")));
  return col;
}

// Draws the header and, below it, either a message or the two columns, depending on the model's
// state. Stored notes are independent of that state, so their button can show even after a failed
// refresh.
ui::AnyElement ChangesView::render(ui::Window& window, Cx& cx) {
  theme::Palette p = theme::app_palette(cx.app());
  ui::App& app = cx.app();
  auto weak = cx.weak_entity();
  ui::Div header =
      std::move(div()
                    .id("changes-header")
                    .flex_row()
                    .items_center()
                    .gap(rems(0.75))
                    .px_(rems(1))
                    .py(rems(0.625))
                    .border_b(1)
                    .border_color(p.border)
                    .child(div()
                               .id("changes-title")
                               .text_size(rems(1.0625))
                               .text_color(p.text)
                               .child(text("Changes \u00b7 " + session_)))
                    .child(div()
                               .id("changes-where")
                               .text_size(rems(0.75))
                               .text_color(p.muted_text)
                               .child(text(model_.pane.empty()
                                               ? machine_label_
                                               : machine_label_ + " \u00b7 " + model_.pane))));
  // Only a loaded state carries a git status, so the other states have no branch to show.
  if (const auto* loaded = std::get_if<Loaded>(&model_.state))
    header.child(div()
                     .id("changes-branch")
                     .text_size(rems(0.75))
                     .text_color(p.text)
                     .child(text(branch_line(loaded->status))));
  // An empty filler that pushes the buttons after it to the right.
  header.child(div().flex_1());
  if (!model_.notes.empty()) {
    std::string tip =
        "Puts the notes in this pane's Compose draft, one line each. Nothing is sent until you "
        "send the draft.";
    // The count covers stored notes only. Text in an open editor is not in it, though pressing the
    // button keeps and sends that text too.
    header.child(
        ui::kit::small_button(
            app, "notes-send", fmt::format("Add notes to Compose ({})", model_.notes.size()),
            ui::kit::ButtonStyle::Primary, false, press(weak, &ChangesView::send_notes_to_compose))
            .tooltip([tip](ui::Window&, ui::App& a) { return ui::kit::tooltip_text(a, tip); }));
  }
  header.child(ui::kit::small_button(app, "changes-refresh", "Refresh",
                                     ui::kit::ButtonStyle::Default, false,
                                     press(weak, &ChangesView::refresh_changes)));

  auto message = [&](std::string t, ui::Hsla color) -> ui::AnyElement {
    return div()
        .id("changes-message")
        .p(rems(1))
        .text_size(rems(0.875))
        .text_color(color)
        .child(text(std::move(t)));
  };
  // The last branch takes Loaded without naming it. A state type added to the variant needs a
  // branch of its own before it, or it would be treated as loaded.
  ui::AnyElement body = std::visit(
      [&](const auto& s) -> ui::AnyElement {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, Loading>) {
          return message("Reading\u2026", p.muted_text);
        } else if constexpr (std::is_same_v<T, Unsupported>) {
          return message("This qv does not read checkouts: qv upgrade on that machine.",
                         p.muted_text);
        } else if constexpr (std::is_same_v<T, NotACheckout>) {
          return message(
              s.folder.empty() ? "Not a git checkout" : "Not a git checkout: " + s.folder,
              p.muted_text);
        } else if constexpr (std::is_same_v<T, Failed>) {
          return message(s.text, p.error_text);
        } else {
          if (s.staged.files.empty() && s.unstaged.files.empty())
            return message("No changes", p.muted_text);
          // The zero minimum height lets the row shrink to the space under the header, so the
          // columns scroll inside it instead of growing past the window.
          ui::Div row =
              std::move(div().flex_row().flex_1().min_h(px(0)).child(render_files(s, cx)));
          // With no selected file the list stands alone.
          if (const records::DiffFile* f = selected_file(model_))
            row.child(render_diff(window, *f, cx));
          return row;
        }
      },
      model_.state);
  return div()
      .id("changes")
      .track_focus(focus_)
      .flex_col()
      .size_full()
      .bg(p.background)
      .text_color(p.text)
      .child(std::move(header))
      .child(std::move(body));
}

}  // namespace desktop::changes
