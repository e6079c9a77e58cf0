// The documents view's operations: making it, the list and the share's
// level, opening, editing and saving, panes, creating and deleting,
// folders and moves, links and search. Everything runs on the UI thread;
// network work goes through `request` below and comes back while the view
// lives.
#include "desktop/docs/docs_view.h"

#include <algorithm>
#include <boost/asio/awaitable.hpp>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "base/clock.h"
#include "base/crypto.h"
#include "base/fs.h"
#include "base/log.h"
#include "base/utf8_text.h"
#include "desktop/core/net/entity_task.h"
#include "desktop/core/net/spawn.h"
#include "desktop/core/settings/settings_changes.h"
#include "desktop/core/share/doc_calls.h"
#include "desktop/core/share/orch_calls.h"
#include "desktop/core/share/share_calls.h"
#include "desktop/settings/apply.h"
#include "desktop/ui/clipboard.h"
#include "desktop/ui/file_chooser.h"
#include "desktop/ui/window.h"
#include "desktop/vault/md/note_text.h"
#include "desktop/vault/md/text_rules.h"

namespace desktop::docs {

namespace {

constexpr std::string_view kLog = "docs";

// Network work of the view: `body` on the runtime, `done(view, result, cx)`
// on the UI thread while the view lives; a task that ended without a value
// is the failure "stopped". Both are held as functions, so that the task
// and its handoff are compiled once per answer type, not once per call.
template <class T>
using RequestBody = std::function<boost::asio::awaitable<base::Result<T>>()>;
template <class T>
using RequestDone = std::function<void(DocsView&, base::Result<T>, DocsView::Cx&)>;

template <class T>
void request(DocsView::Cx& cx, RequestBody<T> body, RequestDone<T> done) {
  core::run_entity_task(cx, std::move(body),
                        [done](DocsView& v, std::optional<base::Result<T>> r, DocsView::Cx& c) {
                          // An empty optional becomes an ordinary error here, so that the `done`
                          // functions have one failure path to handle.
                          if (!r) r = std::unexpected(base::Error("stopped"));
                          done(v, std::move(*r), c);
                        });
}

// Saves still on their way when the program quits: counted, so that the
// quit can wait for them a bounded time.
struct Outstanding {
  std::mutex mu;
  std::condition_variable cv;
  // Guarded by `mu`. flush_pending_saves raises it before it spawns a save, and the save's
  // coroutine lowers it on its way out.
  int count = 0;
};
Outstanding& outstanding() {
  // One instance for the whole process, shared by all views, so a quit waits on the saves of every
  // view and not only on its own.
  static Outstanding o;
  return o;
}

// The last words of a document whose save was still unanswered when the
// view went: sent on the version that save made once the share holds it,
// or on the version both began at when it never lands; a change by anyone
// else in between is left alone.
boost::asio::awaitable<base::Result<SaveOutcome>> save_after(ClientProvider p, SaveRequest first,
                                                             SaveRequest last,
                                                             std::chrono::milliseconds limit) {
  auto put = [p](SaveRequest r) {
    return share_request<SaveOutcome>(
        p, [r](core::ShareClient c) { return put_doc(std::move(c), r); });
  };
  // The limit bounds the polling, not a request already under way, since the clock is looked at
  // only between rounds. With a limit of 2 seconds and the pause of 100 ms there are at most about
  // 20 reads.
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    auto read = share_request<Doc>(
        p, [id = first.id](core::ShareClient c) { return core::get_doc(std::move(c), id); });
    base::Result<Doc> got = co_await std::move(read);
    // A failed read ends the wait with its error, and `last` is not sent.
    if (!got) co_return std::unexpected(got.error());
    // The share already holds the final text, so there is nothing left to write and this counts as
    // saved.
    if (got->content == last.content)
      co_return SaveOutcome{SaveOutcome::Kind::Saved, got->meta, {}};
    // A moved version means that some write landed, and the content tells whose. If `first` went
    // out on version 7 and the share now has version 8 with first's text, `last` is sent on 8.
    // Version 8 with other text is someone else's change, and the result is a conflict with
    // nothing written.
    if (got->meta.version != first.version) {
      if (got->content != first.content)
        co_return SaveOutcome{SaveOutcome::Kind::Conflict, got->meta, {}};
      last.version = got->meta.version;
      co_return co_await put(std::move(last));
    }
    co_await core::sleep_for(std::chrono::milliseconds(100));
  }
  // The first save was not seen to land in time. `last` goes out on the version that `first` was
  // sent on, so the if-match still lets the share refuse it should the document have moved on.
  last.version = first.version;
  co_return co_await put(std::move(last));
}

}  // namespace

// Looked up by handle on each call and not kept as a pointer. The callers here check for null and
// then skip the work that needs a window.
ui::Window* DocsView::window(ui::App& app) const {
  return app.window(window_handle_);
}

ui::Entity<DocsView> DocsView::make(ui::Window& window, ui::App& app, std::string machine_label,
                                    ClientProvider client_provider, DocsOptions options) {
  // Made before the view because it needs the window, which the builder below uses only for its
  // handle.
  auto filter = ui::TextInput::make(window, app, "filter \u00b7 Enter searches text");
  return app.make<DocsView>([&](Cx& cx) {
    DocsView v;
    v.filter_input = filter;
    v.subscriptions_.push_back(
        cx.subscribe<ui::InputEvent>(filter, [](DocsView& self, const ui::InputEvent& e, Cx& c) {
          if (e.kind == ui::InputEvent::Kind::Changed) {
            // Emptying the field drops the search result, which brings back the plain list. Other
            // typing only redraws; the search over the documents' text waits for Enter.
            if (self.filter_input.read(c.app()).text().empty()) self.found.reset();
            c.notify();
          } else if (e.kind == ui::InputEvent::Kind::Enter) {
            self.search_docs(self.filter_input.read(c.app()).text(), c);
          }
        }));
    v.machine_label = std::move(machine_label);
    v.client_provider = std::move(client_provider);
    v.options = options;
    v.window_handle_ = window.handle();
    // The last words are written when the view goes (the tab closed) and
    // when the program quits; the quit waits for them a while.
    cx.on_release([](DocsView& self, ui::App& a) { self.flush_pending_saves(a, false); });
    // The quit callback holds the view weakly, so registering it does not keep a closed view
    // alive. It passes true for `wait`, while the release handler passes false and leaves its
    // saves running without blocking the UI thread.
    v.subscriptions_.push_back(app.on_quit([weak = cx.weak_entity()](ui::App& a) {
      weak.update(a, [&](DocsView& self, Cx&) { self.flush_pending_saves(a, true); });
    }));
    // Asks what the share supports. docs_level decides later whether links are fetched and how
    // follow_link finds its target. When the request fails, both fields keep the values they had.
    request<records::VersionReply>(
        cx,
        [p = v.client_provider]() {
          return share_request<records::VersionReply>(
              p, [](core::ShareClient c) { return core::get_version(std::move(c)); });
        },
        [](DocsView& self, base::Result<records::VersionReply> r, Cx& c) {
          if (r) {
            self.docs_level = r->docs;
            // Pending means that the share has a vault but does not report it ready yet.
            self.vault_pending = r->vault != 0 && !r->vaultReady;
          }
          c.notify();
        });
    // Started without waiting for the version reply, so the two answers may arrive in either
    // order.
    v.reload_list(cx);
    return v;
  });
}

void DocsView::reload_list(Cx& cx) {
  request<records::DocList>(
      cx,
      [p = client_provider]() {
        return share_request<records::DocList>(
            p, [](core::ShareClient c) { return core::list_docs(std::move(c)); });
      },
      [](DocsView& self, base::Result<records::DocList> r, Cx& c) {
        self.apply_doc_list(std::move(r), c);
      });
}

void DocsView::apply_doc_list(base::Result<records::DocList> answer, Cx& cx) {
  // Set on failure too: it tells "no answer yet" apart from "answered", whatever the answer was.
  list_answered = true;
  if (answer) {
    listed_docs = std::move(answer->docs);
    folders = std::move(answer->folders);
    // Names and places are carried over to loaded documents, but the listed version is not. The
    // loaded text was read at its own version, and pairing it with a newer number would let a save
    // claim to be based on a text that was never loaded.
    for (const DocMeta& d : listed_docs) {
      auto it = loaded_docs.find(d.id);
      if (it == loaded_docs.end()) continue;
      it->second.doc.meta.title = d.title;
      it->second.doc.meta.folder = d.folder;
      it->second.doc.meta.path = d.path;
    }
  } else if (is_bare_status(answer.error(), 404)) {
    // A 404 without a text of its own is taken to mean that the share does not know the route at
    // all. Here as in the other failure branch, the documents and folders listed before stay in
    // place.
    notice =
        "This machine's qv has no documents (it predates qv doc). `qv upgrade` there adds them.";
  } else {
    notice = "Could not read the documents: " + answer.error().text();
  }
  cx.notify();
}

void DocsView::fail(std::string what, const base::Error& e, Cx& cx) {
  // There is a single notice, so a newer message replaces the one before it.
  notice = what + ": " + e.text();
  cx.notify();
}

void DocsView::after_change(std::string done, Cx& cx) {
  // An empty `done` leaves the current notice standing. The list is then read again from the share
  // instead of being patched here, so it shows what the share really holds.
  if (!done.empty()) notice = std::move(done);
  reload_list(cx);
  cx.notify();
}

void DocsView::dismiss_notice(Cx& cx) {
  notice.reset();
  cx.notify();
}

// Opening ------------------------------------------------------------------

void DocsView::drop_editors_of(const std::string& key) {
  // Takes the editor away from each pane that shows the document. The next load_doc_into_editor
  // then makes a new one, with its text set afresh and the caret at the top.
  for (auto& [id, p] : panes)
    if (p.doc_id == key) {
      p.source_editor.reset();
      p.editor_sub = {};
    }
}

void DocsView::cache_loaded_doc(Doc doc) {
  // Copied out because `doc` is moved from at the end, while the id is still needed there as the
  // key.
  std::string id = doc.meta.id;
  auto it = loaded_docs.find(id);
  if (it != loaded_docs.end() && it->second.save_state.kind != SaveState::Kind::Clean) {
    // Unsaved work is kept: only "Take theirs" and "Keep both" replace it.
    return;
  }
  drop_editors_of(id);
  // The whole entry is replaced, so links fetched for the older text go with it. open_doc asks for
  // them again after this call.
  loaded_docs.insert_or_assign(id, LoadedDoc::of(std::move(doc)));
}

void DocsView::open_doc(uint64_t pane, const std::string& key, std::optional<std::string> heading,
                        Cx& cx) {
  // Comes before the pane changes its document: an open block edit is written into the document it
  // belongs to while that one is still on screen.
  commit_block(cx);
  panes.activate(pane);
  // An embed that could not be read is tried again on this open.
  embeds_failed.clear();
  PaneMode mode = PaneMode::Reading;
  // The mode is remembered per document and not per pane, so a document comes back the way it was
  // last used. One without an entry opens in Reading.
  if (auto m = doc_modes.find(key); m != doc_modes.end()) mode = m->second;
  if (auto* p = panes.find(pane)) {
    p->doc_id = key;
    p->mode = mode;
    p->folded.clear();
    // A new handle, so that the scroll position of the previous document is not carried over to
    // this one.
    p->body_scroll = ui::make_scroll_handle();
    p->shown_blocks = 0;
  }
  // A loaded document is shown from memory without asking the share for its content; only its
  // links are fetched anew. This is also how a document with unsaved edits opens with those edits
  // in it.
  if (loaded_docs.contains(key)) {
    load_doc_into_editor(pane, cx);
    if (heading) scroll_to_heading(pane, *heading);
    fetch_doc_links(key, cx);
    cx.notify();
    return;
  }
  request<Doc>(
      cx,
      [p = client_provider, key]() {
        return share_request<Doc>(
            p, [key](core::ShareClient c) { return core::get_doc(std::move(c), key); });
      },
      [key, heading, pane](DocsView& v, base::Result<Doc> r, Cx& c) {
        if (!r) return v.fail("Could not open it", r.error(), c);
        v.cache_loaded_doc(std::move(*r));
        // The pane is looked up again by its id, since it may have been closed or given another
        // document while the answer was on its way.
        v.load_doc_into_editor(pane, c);
        if (heading) v.scroll_to_heading(pane, *heading);
        v.fetch_doc_links(key, c);
        c.notify();
      });
  cx.notify();
}

// Reads the share's text and puts it over the loaded one without looking at the save state, unlike
// cache_loaded_doc. take_theirs and keep_both rely on that to leave a conflict.
void DocsView::refresh_doc(const std::string& id, Cx& cx) {
  request<Doc>(
      cx,
      [p = client_provider, id]() {
        return share_request<Doc>(
            p, [id](core::ShareClient c) { return core::get_doc(std::move(c), id); });
      },
      [](DocsView& v, base::Result<Doc> r, Cx& c) {
        // A failed read changes nothing and shows nothing: the loaded text and its save state stay
        // as they were.
        if (!r) return;
        // The id is taken before the answer is moved from in the next step, because the loops over
        // the panes still need it.
        std::string id = r->meta.id;
        if (auto it = v.loaded_docs.find(id); it != v.loaded_docs.end())
          it->second.refresh_from(std::move(*r));
        // The editors are dropped first, so that the loop below builds new ones from the new text,
        // for the panes in Source mode.
        v.drop_editors_of(id);
        for (auto& [pid, p] : v.panes)
          if (p.doc_id == id) v.load_doc_into_editor(pid, c);
        c.notify();
      });
}

void DocsView::take_theirs(const std::string& key, Cx& cx) {
  auto it = loaded_docs.find(key);
  // Only a document in conflict has a "theirs" to take. In any other state, such as after a second
  // click, this does nothing and so cannot throw away plain unsaved edits.
  if (it == loaded_docs.end() || it->second.save_state.kind != SaveState::Kind::Conflict) return;
  refresh_doc(key, cx);
}

void DocsView::open_local_doc(const std::string& path, std::string text, Cx& cx) {
  // The prefix sets files apart from the share's documents. is_local_key recognises it, and
  // set_doc_text, begin_block_edit and set_pane_mode return early on it, so a document opened this
  // way can only be read.
  std::string key = std::string(kFileKey) + path;
  auto [folder, name] = split_local_path(path);
  DocMeta m;
  m.id = key;
  m.title = file_stem(name);
  m.fileName = name;
  m.source = "file";
  m.path = tilde_path(path);
  m.size = text.size();
  Doc d{std::move(text), std::move(m)};
  // Opening the same path again replaces the earlier text with the one just read.
  loaded_docs.insert_or_assign(key, LoadedDoc::of(std::move(d)));
  commit_block(cx);
  if (auto* p = panes.find(panes.active())) {
    p->doc_id = key;
    p->mode = PaneMode::Reading;
    p->folded.clear();
    p->body_scroll = ui::make_scroll_handle();
  }
  cx.notify();
}

void DocsView::open_doc_target(const std::string& id, KeptCopy copy, const std::string& sha256,
                               Cx& cx) {
  // Without an id there is no document to ask the share for, so the kept copy is shown without a
  // reason.
  if (id.empty()) return open_orch_doc(std::move(copy), std::nullopt, cx);
  request<Doc>(
      cx,
      [p = client_provider, id]() {
        return share_request<Doc>(
            p, [id](core::ShareClient c) { return core::get_doc(std::move(c), id); });
      },
      [id, copy, sha256](DocsView& v, base::Result<Doc> r, Cx& c) {
        if (!r) {
          // Only a bare 404 is read as "deleted" and falls back to the kept copy. Other failures,
          // such as a lost connection, say nothing about the document and are shown as errors.
          if (is_bare_status(r.error(), 404)) return v.open_orch_doc(copy, "deleted", c);
          return v.fail("Could not open it", r.error(), c);
        }
        // With a hash given, the share's text must be the very one that was sent; otherwise the
        // kept copy is shown with the reason. An empty hash skips the comparison and opens the
        // document as it is now.
        if (!sha256.empty() && base::sha256_hex(r->content) != sha256)
          return v.open_orch_doc(copy, "changed since it was sent", c);
        // Stored first, so that open_doc finds the document loaded and does not read it a second
        // time. If it is already loaded with unsaved work, that work is what opens.
        v.cache_loaded_doc(std::move(*r));
        v.open_doc(v.panes.active(), id, std::nullopt, c);
      });
}

void DocsView::open_orch_doc(KeptCopy copy, std::optional<std::string> reason, Cx& cx) {
  // Nothing to show: no copy was kept, or a local one has no path. The notice still gives the
  // reason why the document itself was not opened.
  if (copy.kind == KeptCopy::Kind::None ||
      (copy.kind == KeptCopy::Kind::Local && copy.path.empty())) {
    notice = kept_copy_unread_text(reason, "", "qv kept no copy of it");
    cx.notify();
    return;
  }
  if (copy.kind == KeptCopy::Kind::Local) {
    // Read off the UI thread, bounded.
    request<std::string>(
        cx,
        [path = copy.path]() -> boost::asio::awaitable<base::Result<std::string>> {
          auto read = read_markdown_file(path);
          // The reader gives a variant: index 0 is the text and index 1 the words of its failure,
          // which become the task's error.
          if (read.index() == 1) co_return std::unexpected(base::Error(std::get<1>(read)));
          co_return std::move(std::get<0>(read));
        },
        [copy, reason](DocsView& v, base::Result<std::string> r, Cx& c) {
          if (!r) {
            v.notice =
                kept_copy_unread_text(reason, tilde_path(copy.path) + ": ", r.error().text());
            c.notify();
            return;
          }
          v.open_local_doc(copy.path, std::move(*r), c);
          // Set after open_local_doc and not before, because that call commits an open block edit,
          // which can write a notice of its own.
          v.notice = kept_copy_shown_text(reason);
          c.notify();
        });
    return;
  }
  // What is left is a copy that the share keeps with a run. Its text is fetched and then shown
  // just like a local file, under its file name.
  request<std::string>(
      cx,
      [p = client_provider, run = copy.run, file = copy.file]() {
        return share_request<std::string>(p, [run, file](core::ShareClient c) {
          return core::get_orch_doc(std::move(c), run, file);
        });
      },
      [copy, reason](DocsView& v, base::Result<std::string> r, Cx& c) {
        if (!r) {
          v.notice = kept_copy_run_failed_text(reason, copy.file, r.error().text());
          c.notify();
          return;
        }
        v.open_local_doc(copy.file, std::move(*r), c);
        v.notice = kept_copy_shown_text(reason);
        c.notify();
      });
}

void DocsView::fetch_doc_links(const std::string& key, Cx& cx) {
  // Below level 3 no request is made, and a local file has no document id on the share to ask
  // about.
  if (docs_level < 3 || is_local_key(key)) return;
  request<records::DocLinks>(
      cx,
      [p = client_provider, key]() {
        return share_request<records::DocLinks>(
            p, [key](core::ShareClient c) { return get_doc_links(std::move(c), key); });
      },
      [key](DocsView& v, base::Result<records::DocLinks> r, Cx& c) {
        // Links are additional to the text, so a failure stays quiet. follow_link does not depend
        // on them: it asks the share itself when none are loaded.
        if (!r) return;
        if (auto it = v.loaded_docs.find(key); it != v.loaded_docs.end())
          it->second.links = std::move(*r);
        c.notify();
      });
}

void DocsView::load_doc_into_editor(uint64_t pane, Cx& cx) {
  auto* p = panes.find(pane);
  // Only a pane in Source mode has this editor. In the other modes the call does nothing, so
  // callers may make it after each change of document without checking.
  if (!p || p->mode != PaneMode::Source || !p->doc_id) return;
  auto d = loaded_docs.find(*p->doc_id);
  if (d == loaded_docs.end()) return;
  ui::Window* w = window(cx.app());
  if (!w) return;
  bool fresh = !p->source_editor;
  if (fresh) {
    auto editor = ui::TextInput::make_multiline(
        *w, cx.app(), "", {.min_rows = 24, .max_rows = 24, .enter_breaks_line = true});
    p->source_editor = editor;
    p->editor_sub = cx.subscribe<ui::InputEvent>(
        editor, [pane](DocsView& self, const ui::InputEvent& e, Cx& c) {
          // pushing_text is set while the view itself writes into an editor. Without the check,
          // that text would be taken for typing and start an edit and a save.
          if (e.kind != ui::InputEvent::Kind::Changed || self.pushing_text) return;
          // The pane is found by id at each event instead of through the `p` above, because panes
          // can be split or closed after the subscription was made.
          auto* q = self.panes.find(pane);
          if (!q || !q->doc_id || !q->source_editor) return;
          std::string text = q->source_editor->read(c.app()).text();
          // The pane is named as the origin, so put_text_into_editors leaves the editor being
          // typed in alone and updates only the others.
          self.set_doc_text(*q->doc_id, std::move(text), pane, c);
        });
  }
  const std::string& text = d->second.doc.content;
  // An editor that already has this text is not written to, which leaves its caret and selection
  // alone.
  if (p->source_editor->read(cx.app()).text() != text) {
    pushing_text = true;
    // A document opens at its top, the caret before its first line.
    auto put = [&](ui::TextInput& in, ui::Context<ui::TextInput>& ic) {
      in.set_text(text, ic);
      if (fresh) in.move_to(0, false, ic);
    };
    p->source_editor->update(cx.app(), put);
    pushing_text = false;
  }
}

void DocsView::scroll_to_heading(uint64_t pane, const std::string& heading) {
  auto* p = panes.find(pane);
  if (!p || !p->doc_id) return;
  auto parsed = parsed_doc(*p->doc_id);
  if (!parsed) return;
  // Headings match without regard to case and outer spaces, and the first one in the outline wins.
  // When none matches, the scroll position stays.
  std::string want = vault::lower(vault::trim(heading));
  for (const auto& h : parsed->outline) {
    if (vault::lower(vault::trim(h.text)) != want) continue;
    // Front matter takes up a row of its own above the blocks. With it, the heading in block 4 is
    // child 5; without it, child 4.
    size_t row = h.block + (parsed->front_matter.empty() ? 0 : 1);
    // Raised before scrolling so that the target block is within the number shown, with
    // kBlocksShown counted from it. The max keeps a pane that already shows more from shrinking.
    p->shown_blocks = std::max(p->shown_blocks, h.block + kBlocksShown);
    p->body_scroll->scroll_to_child = row;
    p->body_scroll->child_to_top = true;
    return;
  }
}

// Editing and saving -------------------------------------------------------

void DocsView::put_text_into_editors(const std::string& key, const std::string& text,
                                     std::optional<uint64_t> origin, Cx& cx) {
  // Held up over the whole loop, so that none of the writes below comes back through the editors'
  // change handlers as a new edit.
  pushing_text = true;
  for (auto& [id, p] : panes) {
    if (p.doc_id != key || p.mode != PaneMode::Source || !p.source_editor) continue;
    // The origin pane is where the text was typed. Without an origin, as after a block edit, every
    // Source pane on this document is brought up to date.
    if (origin && *origin == id) continue;
    if (p.source_editor->read(cx.app()).text() == text) continue;
    p.source_editor->update(cx.app(), [&](ui::TextInput& in, ui::Context<ui::TextInput>& ic) {
      in.set_text(text, ic);
    });
  }
  pushing_text = false;
}

void DocsView::set_doc_text(const std::string& key, std::string text,
                            std::optional<uint64_t> origin, Cx& cx) {
  // Both typing in Source mode and committed block edits pass through here: record the text, bring
  // the other editors in line, then start the pause before saving. Local files stop at this line.
  if (is_local_key(key)) return;
  auto it = loaded_docs.find(key);
  if (it == loaded_docs.end()) return;
  // False means that there was nothing to record, so no editor is touched and no new pause begins.
  if (!it->second.record_change(text)) return;
  put_text_into_editors(key, text, origin, cx);
  uint64_t generation = it->second.generation;
  // One pause is kept per document, and a new edit puts its own timer in place of the last. The
  // generation is read after the edit was recorded, so the callback can tell whether anything was
  // typed since.
  save_pauses_[key] = cx.timer(options.save_pause, [key, generation](DocsView& v, Cx& c) {
    auto d = v.loaded_docs.find(key);
    if (d == v.loaded_docs.end()) return;
    if (d->second.due_after_pause(generation)) v.save_doc(key, std::nullopt, c);
    // The info column's outline and tags catch up once the typing pauses.
    if (d->second.generation == generation) {
      // Called for its effect and not its result: the parsing is done now, in the pause, instead
      // of at each keystroke.
      d->second.parsed_form();
      c.notify();
    }
  });
  cx.notify();
}

void DocsView::save_doc(const std::string& key, std::optional<uint64_t> version, Cx& cx) {
  auto it = loaded_docs.find(key);
  if (it == loaded_docs.end()) return;
  // Without a version, begin_save uses the document's own; overwrite_doc passes one explicitly. An
  // empty result means that no save is to start now.
  auto r = it->second.begin_save(version);
  if (!r) return;
  start_save_request(std::move(*r), cx);
  cx.notify();
}

void DocsView::start_save_request(SaveRequest r, Cx& cx) {
  std::string key = r.id;
  uint64_t generation = r.generation;
  // Kept until the answer arrives, so that flush_pending_saves knows which text and version are
  // still on their way. The copy has to be made before `r` is moved into the request.
  sending_[key] = r;
  request<SaveOutcome>(
      cx,
      [p = client_provider, r = std::move(r)]() {
        return share_request<SaveOutcome>(
            p, [r](core::ShareClient c) { return put_doc(std::move(c), r); });
      },
      [key, generation](DocsView& v, base::Result<SaveOutcome> r, Cx& c) {
        // Erased before save_doc can run below: a follow-up save stores its own request under the
        // same key, and erasing later would remove that one.
        v.sending_.erase(key);
        auto it = v.loaded_docs.find(key);
        if (it == v.loaded_docs.end()) return;
        SaveOutcome outcome =
            r ? std::move(*r) : SaveOutcome{SaveOutcome::Kind::Failed, {}, r.error().text()};
        // True asks for another round, and save_doc then sends the text as it now stands. The
        // generation tells apply_save which edit this answer belongs to.
        if (it->second.apply_save(generation, outcome)) v.save_doc(key, std::nullopt, c);
        c.notify();
      });
}

void DocsView::overwrite_doc(const std::string& key, Cx& cx) {
  auto it = loaded_docs.find(key);
  if (it == loaded_docs.end() || it->second.save_state.kind != SaveState::Kind::Conflict) return;
  // Read before the state is replaced in the next step, which clears `theirs`. Sending their
  // version as if-match means that the overwrite covers only the change the user was told of: if
  // theirs was 8 and the share is at 9 by now, it can answer with a conflict again.
  uint64_t theirs = it->second.save_state.theirs ? it->second.save_state.theirs->version : 0;
  it->second.save_state = {SaveState::Kind::Edited};
  save_doc(key, theirs, cx);
}

void DocsView::keep_both(const std::string& key, Cx& cx) {
  auto it = loaded_docs.find(key);
  if (it == loaded_docs.end() || it->second.save_state.kind != SaveState::Kind::Conflict) return;
  std::string theirs_title = it->second.save_state.theirs ? it->second.save_state.theirs->title
                                                          : it->second.doc.meta.title;
  // Their title is the base of the name, so "Plan" gives a copy called "Plan (edited)". The user's
  // text goes into the copy, and the original keeps the share's text.
  std::string title = theirs_title + " (edited)";
  request<DocMeta>(
      cx,
      [p = client_provider, title, text = it->second.doc.content, key]() {
        return share_request<DocMeta>(
            p, [=](core::ShareClient c) { return copy_doc(std::move(c), title, text, key); });
      },
      [key](DocsView& v, base::Result<DocMeta> r, Cx& c) {
        if (!r) return v.fail("Could not save a copy", r.error(), c);
        v.notice = "Kept both: saved as \u201c" + r->title + "\u201d.";
        // Only after the copy has been made: refreshing replaces the user's text with the share's,
        // so doing it earlier, or after a failed copy, would lose that text.
        v.refresh_doc(key, c);
        v.reload_list(c);
        c.notify();
      });
}

std::shared_ptr<const ParsedDoc> DocsView::parsed_doc(const std::string& key) {
  auto it = loaded_docs.find(key);
  // Null for a document that is not loaded; scroll_to_heading checks for this before it uses the
  // outline.
  if (it == loaded_docs.end()) return nullptr;
  return it->second.parsed_form();
}

void DocsView::begin_block_edit(uint64_t pane, const std::string& key, size_t start, size_t end,
                                Cx& cx) {
  if (is_local_key(key)) return;
  // One block is edited at a time, so an earlier edit is written back before this one takes its
  // place.
  commit_block(cx);
  auto it = loaded_docs.find(key);
  if (it == loaded_docs.end()) return;
  ui::Window* w = window(cx.app());
  if (!w) return;
  std::string text = vault::line_range_text(it->second.doc.content, start, end);
  // One row more than there are newlines: a block of 3 lines with a closing newline gets 4. The
  // upper bound is at least 60 and otherwise 20 rows above the start, so 51 rows may grow to 71.
  size_t rows = static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
  auto input = ui::TextInput::make_multiline(
      *w, cx.app(), "",
      {.min_rows = rows, .max_rows = std::max<size_t>(60, rows + 20), .enter_breaks_line = true});
  input.update(cx.app(),
               [&](ui::TextInput& in, ui::Context<ui::TextInput>& ic) { in.set_text(text, ic); });
  BlockEdit edit;
  edit.doc_id = key;
  edit.input = input;
  edit.pane = pane;
  edit.start_line = start;
  edit.end_line = end;
  // The lines as they were when the edit began. commit_block compares them with the same line
  // range later to notice that the text has moved.
  edit.original = vault::line_range_text(it->second.doc.content, start, end);
  edit.sub =
      cx.subscribe<ui::InputEvent>(input, [](DocsView& self, const ui::InputEvent& e, Cx& c) {
        // Leaving the input commits the block, so no separate step is needed to keep what was
        // written.
        if (e.kind == ui::InputEvent::Kind::Blur) self.commit_block(c);
      });
  block_edit = std::move(edit);
  panes.activate(pane);
  input.update(cx.app(), [&](ui::TextInput& in, ui::Context<ui::TextInput>&) { in.focus(*w); });
  cx.notify();
}

void DocsView::commit_block(Cx& cx) {
  if (!block_edit) return;
  BlockEdit edit = std::move(*block_edit);
  // Cleared before anything else happens. The focus change at the end can blur the input, and the
  // commit_block this causes then finds no edit and returns.
  block_edit.reset();
  auto it = loaded_docs.find(edit.doc_id);
  if (it == loaded_docs.end()) return;
  std::string block = edit.input.read(cx.app()).text();
  // The closing newline keeps the block's last line from joining the line after it. An empty block
  // gets none, so clearing the input removes the lines instead of leaving a blank one.
  if (!block.empty() && block.back() != '\n') block += '\n';
  const std::string& content = it->second.doc.content;
  if (vault::line_range_text(content, edit.start_line, edit.end_line) != edit.original) {
    // The text moved under the edit (another pane, "Take theirs"): its
    // lines are no longer the block's, so the block is kept for the user
    // instead of landing on the wrong lines.
    ui::write_clipboard(block);
    notice =
        "The document changed while you wrote that block: it was not put in, and is on the "
        "clipboard.";
  } else {
    std::string text = vault::replace_line_range(content, edit.start_line, edit.end_line, block);
    // No origin pane is given, so all editors in Source mode receive the new text, and the save
    // follows after the usual pause.
    set_doc_text(edit.doc_id, std::move(text), std::nullopt, cx);
  }
  if (ui::Window* w = window(cx.app())) w->focus(focus_handle);
  cx.notify();
}

void DocsView::set_pane_mode(uint64_t pane, PaneMode mode, Cx& cx) {
  commit_block(cx);
  auto* p = panes.find(pane);
  // Looked up after the block was committed. An empty pane has no mode to change, and local files
  // stay in Reading.
  if (!p || !p->doc_id || is_local_key(*p->doc_id)) return;
  p->mode = mode;
  doc_modes[*p->doc_id] = mode;
  // Remembers the last mode other than Reading, which is the one that toggle_doc_mode goes back
  // to.
  if (mode != PaneMode::Reading) last_edit_modes[*p->doc_id] = mode;
  // Comes before the focus below, because a pane entering Source mode may not have an editor until
  // this call makes one.
  load_doc_into_editor(pane, cx);
  if (mode == PaneMode::Source && p->source_editor)
    if (ui::Window* w = window(cx.app())) w->focus(p->source_editor->read(cx.app()).focus_handle());
  cx.notify();
}

void DocsView::toggle_doc_mode(Cx& cx) {
  auto* p = panes.find(panes.active());
  if (!p || !p->doc_id) return;
  PaneMode next = PaneMode::Reading;
  if (p->mode == PaneMode::Reading) {
    auto last = last_edit_modes.find(*p->doc_id);
    // From Reading it goes to the document's last editing mode, or to Live if there was none; from
    // any other mode it goes to Reading. A document last edited in Source thus switches between
    // Reading and Source.
    next = last == last_edit_modes.end() ? PaneMode::Live : last->second;
  }
  set_pane_mode(panes.active(), next, cx);
}

void DocsView::flush_pending_saves(ui::App& app, bool wait) {
  // An open block edit is written into its document first.
  if (block_edit) {
    BlockEdit edit = std::move(*block_edit);
    block_edit.reset();
    auto it = loaded_docs.find(edit.doc_id);
    if (it != loaded_docs.end()) {
      std::string block = edit.input.read(app).text();
      if (!block.empty() && block.back() != '\n') block += '\n';
      if (vault::line_range_text(it->second.doc.content, edit.start_line, edit.end_line) ==
          edit.original)
        it->second.record_change(vault::replace_line_range(it->second.doc.content, edit.start_line,
                                                           edit.end_line, block));
    }
  }
  for (auto& [key, d] : loaded_docs) {
    // Only documents with unsent edits are of interest. One in conflict is not sent, since which
    // text wins is the user's choice.
    if (d.save_state.kind != SaveState::Kind::Edited) continue;
    // Typed after a save still unanswered: it goes after that one.
    std::optional<SaveRequest> first;
    std::optional<SaveRequest> r;
    if (d.in_flight) {
      auto s = sending_.find(key);
      if (s == sending_.end()) continue;
      first = s->second;
      // The version given here is only a start: save_after replaces it with the one the first save
      // produced, or with the first save's own if that never lands.
      r = SaveRequest{key, d.doc.content, s->second.version, d.generation};
    } else {
      r = d.begin_save();
    }
    if (!r) continue;
    {
      std::lock_guard lock(outstanding().mu);
      // Counted before the task is spawned. If the task did the counting itself, the wait below
      // could see zero before it had begun.
      ++outstanding().count;
    }
    auto rx = core::spawn_on_net_runtime(
        [p = client_provider, r = std::move(*r), first,
         limit = options.quit_wait / 2]() -> boost::asio::awaitable<int> {
          base::Result<SaveOutcome> done = SaveOutcome{};
          if (first) {
            // The polling gets half of quit_wait, which leaves the other half for the final write.
            // With a wait of 4 seconds, it polls for up to 2.
            done = co_await save_after(p, *first, r, limit);
          } else {
            auto op = share_request<SaveOutcome>(
                p, [r](core::ShareClient c) { return put_doc(std::move(c), r); });
            done = co_await std::move(op);
          }
          // Only logged, since the view may be gone and has no place left for a notice.
          if (!done || done->kind != SaveOutcome::Kind::Saved)
            base::log::warn(kLog, "a last save of {} did not go through", r.id);
          {
            // Lowered under the same mutex that the waiting side uses for its check, so the change
            // cannot fall between that check and its going to sleep, where the wake-up would be
            // missed.
            std::lock_guard lock(outstanding().mu);
            --outstanding().count;
          }
          outstanding().cv.notify_all();
          co_return 0;
        });
    (void)rx;
  }
  if (!wait) return;
  std::unique_lock lock(outstanding().mu);
  // Blocks the UI thread until no save is outstanding, but no longer than quit_wait. Saves that
  // are not done by then are not waited for.
  outstanding().cv.wait_for(lock, options.quit_wait, [] { return outstanding().count <= 0; });
}

// Panes --------------------------------------------------------------------

uint64_t DocsView::split_doc_pane(uint64_t pane, SplitDirection direction, Cx& cx) {
  auto n = panes.split(pane, direction);
  // When the pane cannot be split, its own id is returned, so callers can open their document in
  // the result either way.
  if (!n) return pane;
  load_doc_into_editor(*n, cx);
  cx.notify();
  return *n;
}

void DocsView::close_doc_pane(uint64_t pane, Cx& cx) {
  // Done while the pane still exists. A block edit in another pane is left open.
  if (block_edit && block_edit->pane == pane) commit_block(cx);
  if (panes.close(pane)) cx.notify();
}

// Creating and deleting ----------------------------------------------------

namespace {

// A create that gets its client once, without a renewed one: a 401 is its
// failure.
boost::asio::awaitable<base::Result<DocMeta>> create_once(ClientProvider p, std::string title,
                                                          std::string content, std::string folder) {
  // The arguments are taken by value, so they live in the coroutine across both waits, after the
  // caller's own variables are gone.
  auto got = p(false);
  base::Result<core::ShareClient> client = co_await std::move(got);
  if (!client) co_return std::unexpected(client.error());
  auto op = core::create_doc(std::move(*client), title, content, folder);
  base::Result<DocMeta> meta = co_await std::move(op);
  co_return meta;
}

}  // namespace

void DocsView::new_doc(uint64_t pane, std::string title, std::string folder, Cx& cx) {
  std::string content = "# " + title + "\n\n";
  request<DocMeta>(
      cx,
      [p = client_provider, title, content, folder]() {
        return create_once(p, title, content, folder);
      },
      [pane, title](DocsView& v, base::Result<DocMeta> r, Cx& c) {
        if (!r) return v.fail("Could not write \u201c" + title + "\u201d", r.error(), c);
        auto mode = v.doc_modes.find(r->id);
        // A document that holds only its title is there to be written, so it opens in Live instead
        // of Reading; a stored Live or Source stays. This has to come before open_doc, which reads
        // the mode from doc_modes.
        if (mode == v.doc_modes.end() || mode->second == PaneMode::Reading)
          v.doc_modes[r->id] = PaneMode::Live;
        v.reload_list(c);
        v.open_doc(pane, r->id, std::nullopt, c);
      });
}

void DocsView::upload_docs(Cx& cx) {
  auto chosen =
      ui::choose_files(cx.app(), {.files_only = true, .multiple = true, .confirm_label = "Upload"});
  // The folder is fixed when the chooser opens, so selecting another one before the files are
  // picked does not redirect the upload.
  std::string folder = selected_folder;
  prompts_.push_back(cx.await(
      std::move(chosen), [folder](DocsView& v, std::optional<ui::ChosenFiles> files, Cx& c) {
        if (!files) return;
        // Each file is a request of its own: one that fails does not hold back the others, and the
        // list is reloaded as each one ends.
        for (const std::string& f : *files) {
          // Read off the UI thread, bounded by the size a document holds; a
          // file that does not read as text is skipped.
          request<std::optional<DocMeta>>(
              c,
              [p = v.client_provider, f,
               folder]() -> boost::asio::awaitable<base::Result<std::optional<DocMeta>>> {
                auto read = read_markdown_file(f);
                // An unreadable file ends as a success without a document, which is why it raises
                // no notice, unlike a create that the share refused.
                if (read.index() != 0) co_return std::optional<DocMeta>();
                std::string title = file_stem(split_local_path(f).second);
                std::string text = std::move(std::get<0>(read));
                auto op = share_request<DocMeta>(p, [title, text, folder](core::ShareClient cl) {
                  return core::create_doc(std::move(cl), title, text, folder);
                });
                base::Result<DocMeta> m = co_await std::move(op);
                if (!m) co_return std::unexpected(m.error());
                co_return std::optional<DocMeta>(std::move(*m));
              },
              [](DocsView& self, base::Result<std::optional<DocMeta>> r, Cx& cc) {
                if (!r) self.notice = "Could not add it: " + r.error().text();
                self.reload_list(cc);
              });
        }
      }));
}

void DocsView::add_local_doc(uint64_t pane, const std::string& key, Cx& cx) {
  auto it = loaded_docs.find(key);
  if (it == loaded_docs.end() || !is_local_key(key)) return;
  std::string title = it->second.doc.meta.title;
  std::string content = it->second.doc.content;
  std::string folder = selected_folder;
  request<DocMeta>(
      cx,
      [p = client_provider, title, content, folder]() {
        return create_once(p, title, content, folder);
      },
      [pane, key](DocsView& v, base::Result<DocMeta> r, Cx& c) {
        if (!r) return v.fail("Could not add it", r.error(), c);
        // The local entry goes only once the share has the document; after a failure it stays open
        // as it was. The pane then moves on to the new id in open_doc.
        v.loaded_docs.erase(key);
        v.notice = "Added to Documents as " + r->title;
        v.open_doc(pane, r->id, std::nullopt, c);
        v.reload_list(c);
      });
}

void DocsView::confirm_delete_doc(const std::string& key, Cx& cx) {
  if (is_local_key(key)) return;
  ui::Window* w = window(cx.app());
  auto it = loaded_docs.find(key);
  if (!w) return;
  std::string title = it == loaded_docs.end() ? "" : it->second.doc.meta.title;
  auto answer = w->prompt(ui::PromptLevel::Critical,
                          "Delete \u201c" + title + "\u201d from " + machine_label + "?",
                          "Copies already saved or shared stay as they are.", {"Delete", "Cancel"});
  prompts_.push_back(
      cx.await(std::move(answer), [key](DocsView& v, std::optional<size_t> a, Cx& c) {
        // Index 0 is the "Delete" button. A prompt closed without a choice gives no value and
        // counts as Cancel.
        if (!a || *a != 0) return;
        request<void>(
            c,
            [p = v.client_provider, key]() {
              return share_request<void>(
                  p, [key](core::ShareClient cl) { return delete_doc(std::move(cl), key); });
            },
            [key](DocsView& self, base::Status r, Cx& cc) {
              if (!r) {
                self.fail("Could not delete", r.error(), cc);
                // After a failure too the list is read again, as it may be out of date, for
                // instance when the document is already gone.
                return self.reload_list(cc);
              }
              self.loaded_docs.erase(key);
              // Each pane on the document is emptied and loses its editor, since the id now leads
              // nowhere.
              for (auto& [id, p] : self.panes)
                if (p.doc_id == key) {
                  p.doc_id.reset();
                  p.source_editor.reset();
                  p.editor_sub = {};
                }
              self.after_change("", cc);
            });
      }));
}

// Folders and moving ---------------------------------------------------------

bool DocsView::is_folder_open(ui::App& app, const std::string& path) const {
  // The open folders are kept in the settings under a key made of machine and path, so the same
  // path on two machines opens and closes separately.
  const auto& open = settings::settings(app).open_doc_folders;
  return std::ranges::find(open, open_folder_key(machine_label, path)) != open.end();
}

void DocsView::folder_row_click(const std::string& path, Cx& cx) {
  // A click both selects the folder and opens or closes it. The selection is the target for
  // uploads and for local files that are added.
  selected_folder = path;
  std::string key = open_folder_key(machine_label, path);
  settings::update_settings(
      cx.app(), [&](core::Settings& s) { core::toggle_entry(s.open_doc_folders, key); });
  cx.notify();
}

void DocsView::doc_row_click(const std::string& id, bool split, Cx& cx) {
  uint64_t target = panes.active();
  if (split) target = split_doc_pane(target, SplitDirection::Right, cx);
  open_doc(target, id, std::nullopt, cx);
}

void DocsView::open_name_editor(NameEditor::Kind kind, std::string key, std::string text, Cx& cx) {
  ui::Window* w = window(cx.app());
  if (!w) return;
  auto input = ui::TextInput::make(*w, cx.app(), "");
  input.update(cx.app(), [&](ui::TextInput& in, ui::Context<ui::TextInput>& ic) {
    in.set_text(text, ic);
    // The present name starts out selected, so typing replaces it and Enter alone keeps it.
    in.select_all(ic);
    in.focus(*w);
  });
  NameEditor ed;
  ed.kind = kind;
  ed.key = std::move(key);
  ed.input = input;
  ed.sub = cx.subscribe<ui::InputEvent>(input, [](DocsView& self, const ui::InputEvent& e, Cx& c) {
    if (e.kind == ui::InputEvent::Kind::Enter)
      self.commit_name_editor(c);
    else if (e.kind == ui::InputEvent::Kind::Blur)
      self.cancel_name_editor(c);
  });
  name_editor = std::move(ed);
  cx.notify();
}

void DocsView::cancel_name_editor(Cx& cx) {
  // Also covers the blur that may follow Enter: commit_name_editor has cleared the editor by then,
  // so there is nothing left to cancel.
  if (!name_editor) return;
  name_editor.reset();
  cx.notify();
}

void DocsView::new_folder_click(Cx& cx) {
  if (!folders_supported()) return;
  // The folder and its parents open, so that the new row shows.
  for (const std::string& f : vault::folder_ancestors(selected_folder))
    if (!is_folder_open(cx.app(), f))
      settings::update_settings(cx.app(), [&](core::Settings& s) {
        // The entry is toggled and not set, which is why folders already open are passed over: a
        // toggle would close them.
        core::toggle_entry(s.open_doc_folders, open_folder_key(machine_label, f));
      });
  open_name_editor(NameEditor::Kind::NewFolder, selected_folder, "", cx);
}

void DocsView::rename_folder_click(const std::string& path, Cx& cx) {
  if (!folders_supported()) return;
  // Only the last part of the path is offered for editing: "work/plans" shows "plans". The full
  // path stays in the editor's key.
  size_t slash = path.rfind('/');
  open_name_editor(NameEditor::Kind::RenameFolder, path,
                   slash == std::string::npos ? path : path.substr(slash + 1), cx);
}

void DocsView::title_double_click(const std::string& key, Cx& cx) {
  if (!folders_supported() || is_local_key(key)) return;
  auto it = loaded_docs.find(key);
  if (it == loaded_docs.end()) return;
  open_name_editor(NameEditor::Kind::RenameDoc, key, it->second.doc.meta.title, cx);
}

void DocsView::commit_name_editor(Cx& cx) {
  if (!name_editor) return;
  NameEditor ed = std::move(*name_editor);
  // Taken out before the text is used, so a blur or a second Enter cannot submit the same name
  // twice.
  name_editor.reset();
  std::string typed(vault::trim(ed.input.read(cx.app()).text()));
  cx.notify();
  if (typed.empty()) return;
  if (ed.kind == NameEditor::Kind::RenameDoc) {
    request<DocMeta>(
        cx,
        [p = client_provider, id = ed.key, typed]() {
          return share_request<DocMeta>(p, [=](core::ShareClient c) {
            // An absent value leaves that property alone: here the folder is absent and only the
            // title changes. doc_drop_on_row does the reverse.
            return core::patch_doc(std::move(c), id, std::nullopt, typed);
          });
        },
        [](DocsView& v, base::Result<DocMeta> r, Cx& c) {
          if (!r) return v.fail("Could not rename it", r.error(), c);
          v.after_change("", c);
        });
    return;
  }
  if (ed.kind == NameEditor::Kind::RenameFolder) {
    auto to = folder_rename_target(ed.key, typed);
    if (!to) {
      // No target can also come from a valid name, in which case the edit simply ends. The notice
      // is only for text that is not a folder name.
      if (!vault::normalize_folder_path(typed))
        notice = "Could not rename the folder: not a folder name";
      cx.notify();
      return;
    }
    std::string from = ed.key, dest = *to;
    request<void>(
        cx,
        [p = client_provider, from, dest]() {
          return share_request<void>(
              p, [=](core::ShareClient c) { return move_folder(std::move(c), from, dest); });
        },
        [dest](DocsView& v, base::Status r, Cx& c) {
          if (!r) return v.fail("Could not rename the folder", r.error(), c);
          v.selected_folder = dest;
          v.after_change("", c);
        });
    return;
  }
  // A new folder is placed inside the one kept in the key: "work" and "plans" give "work/plans".
  // With an empty key, the typed text alone is the path.
  auto path = vault::normalize_folder_path(ed.key.empty() ? typed : ed.key + "/" + typed);
  if (!path || path->empty()) {
    notice = "Could not make the folder: not a folder name";
    cx.notify();
    return;
  }
  std::string to = *path;
  if (ed.kind == NameEditor::Kind::NewFolder) {
    request<void>(
        cx,
        [p = client_provider, to]() {
          return share_request<void>(
              p, [to](core::ShareClient c) { return make_folder(std::move(c), to); });
        },
        [to](DocsView& v, base::Status r, Cx& c) {
          if (!r) return v.fail("Could not make the folder", r.error(), c);
          v.selected_folder = to;
          v.after_change("", c);
        });
    return;
  }
}

void DocsView::delete_folder_click(const std::string& path, Cx& cx) {
  if (!folders_supported() || path.empty()) return;
  request<void>(
      cx,
      [p = client_provider, path]() {
        return share_request<void>(
            p, [path](core::ShareClient c) { return delete_folder(std::move(c), path); });
      },
      [path](DocsView& v, base::Status r, Cx& c) {
        // Checked before the general failure, because a 409 here has a cause that the user can act
        // on.
        if (!r && core::http_status_of(r.error()) == 409) {
          v.notice = "Only an empty folder can be deleted: move what is in it first.";
          c.notify();
          return;
        }
        if (!r) return v.fail("Could not delete the folder", r.error(), c);
        // The selection is cleared if it was this folder, so that nothing is later created or
        // uploaded into a folder that is gone.
        if (v.selected_folder == path) v.selected_folder.clear();
        v.after_change("", c);
      });
}

void DocsView::doc_drop_on_row(const DraggedDoc& d, const std::string& folder, Cx& cx) {
  if (!folders_supported()) return;
  for (const DocMeta& m : listed_docs)
    if (m.id == d.id && m.folder == folder) return;  // already there
  request<DocMeta>(
      cx,
      [p = client_provider, id = d.id, folder]() {
        return share_request<DocMeta>(p, [=](core::ShareClient c) {
          return core::patch_doc(std::move(c), id, folder, std::nullopt);
        });
      },
      [](DocsView& v, base::Result<DocMeta> r, Cx& c) {
        if (!r) return v.fail("Could not move it", r.error(), c);
        v.after_change("", c);
      });
}

void DocsView::folder_drop_on_row(const DraggedFolder& f, const std::string& folder, Cx& cx) {
  if (!folders_supported()) return;
  auto target = folder_move_target(f.path, folder);
  // No target means that this drop moves nothing, and it ends without a request or a notice.
  if (!target) return;
  std::string to = *target;
  request<void>(
      cx,
      [p = client_provider, from = f.path, to]() {
        return share_request<void>(
            p, [=](core::ShareClient c) { return move_folder(std::move(c), from, to); });
      },
      [to](DocsView& v, base::Status r, Cx& c) {
        if (!r) return v.fail("Could not move the folder", r.error(), c);
        v.selected_folder = to;
        v.after_change("", c);
      });
}

// Links and search -----------------------------------------------------------

void DocsView::follow_link(uint64_t pane, const std::string& from, const std::string& target,
                           const std::string& heading, bool split, Cx& cx) {
  // The split comes first, so that whatever follows, a heading, a document or a new one to write,
  // lands in the new pane and the old one keeps its place.
  if (split) pane = split_doc_pane(pane, SplitDirection::Right, cx);
  // A link without a target points to a heading in the document that the pane already shows.
  if (target.empty()) {
    if (!heading.empty()) scroll_to_heading(pane, heading);
    cx.notify();
    return;
  }
  // A link the share already resolved opens at once.
  if (auto it = loaded_docs.find(from); it != loaded_docs.end() && it->second.links) {
    for (const auto& l : it->second.links->links) {
      // The target is compared without regard to ASCII case, but the heading must be the same, so
      // two links to one document with different headings stay apart.
      if (base::ascii_lower(l.target) != base::ascii_lower(target) || l.heading != heading)
        continue;
      if (l.to) {
        open_doc(pane, l.to->id,
                 heading.empty() ? std::nullopt : std::optional<std::string>(heading), cx);
        return;
      }
      // The link is known but had no document when the links were read. The search ends here and
      // the share is asked below, since the document may have been made in the meantime.
      break;
    }
  }
  std::optional<std::string> h =
      heading.empty() ? std::nullopt : std::optional<std::string>(heading);
  // Shares up to level 2 are not asked to resolve links. The first listed document with this title
  // opens, and without one nothing happens.
  if (docs_level <= 2) {
    for (const DocMeta& d : listed_docs)
      if (base::ascii_lower(d.title) == base::ascii_lower(target))
        return open_doc(pane, d.id, h, cx);
    return;
  }
  // The share receives target and heading as one text, such as "Plan#Goals".
  std::string t = heading.empty() ? target : target + "#" + heading;
  std::string from_folder;
  if (auto it = loaded_docs.find(from); it != loaded_docs.end() && !is_local_key(from))
    from_folder = it->second.doc.meta.folder;
  request<std::optional<DocMeta>>(
      cx,
      [p = client_provider, t,
       from]() -> boost::asio::awaitable<base::Result<std::optional<DocMeta>>> {
        // Once, with the client as it is: no renewed one.
        auto got = p(false);
        base::Result<core::ShareClient> c = co_await std::move(got);
        if (!c) co_return std::unexpected(c.error());
        auto op = resolve_link(std::move(*c), t, from);
        base::Result<std::optional<DocMeta>> r = co_await std::move(op);
        co_return r;
      },
      [pane, h, target, from_folder](DocsView& v, base::Result<std::optional<DocMeta>> r, Cx& c) {
        if (!r) return v.fail("Could not follow the link", r.error(), c);
        // An answer without a document is not an error: the link is valid but nothing has that
        // name yet, so the user is offered to write it.
        if (*r) return v.open_doc(pane, (*r)->id, h, c);
        ui::Window* w = v.window(c.app());
        if (!w) return;
        // Works out title and folder from the link and from the folder of the document it stands
        // in. A local or unloaded source gives an empty folder.
        WriteItTarget where = write_it_target(target, from_folder);
        auto answer =
            w->prompt(ui::PromptLevel::Information, "No document \u201c" + where.title + "\u201d",
                      "Write it now?", {"Write it", "Cancel"});
        v.prompts_.push_back(c.await(
            std::move(answer), [pane, where](DocsView& self, std::optional<size_t> a, Cx& cc) {
              if (a && *a == 0) self.new_doc(pane, where.title, where.folder, cc);
            }));
      });
}

void DocsView::search_docs(const std::string& text, Cx& cx) {
  std::string query(vault::trim(text));
  if (query.empty()) {
    found.reset();
    cx.notify();
    return;
  }
  // Set at once with no ids, which replaces the result of an earlier search while this one is
  // still running.
  found = FoundList{query, {}};
  cx.notify();
  std::vector<std::string> ids;
  for (const DocMeta& d : listed_docs) ids.push_back(d.id);
  request<std::vector<std::string>>(
      cx, [p = client_provider, ids, query]() { return search_docs_task(p, ids, query); },
      [query](DocsView& v, base::Result<std::vector<std::string>> r, Cx& c) {
        // Only the answer to the search now shown is taken. If the user has searched for something
        // else or closed the list, a late answer is dropped. A failed search shows as an empty
        // result.
        if (v.found && v.found->query == query)
          v.found->ids = r ? std::move(*r) : std::vector<std::string>{};
        c.notify();
      });
}

void DocsView::close_found_list(Cx& cx) {
  found.reset();
  filter_input.update(
      cx.app(), [](ui::TextInput& in, ui::Context<ui::TextInput>& ic) { in.set_text("", ic); });
  cx.notify();
}

void DocsView::filter_by_tag(const std::string& tag, Cx& cx) {
  std::string text = "#" + tag;
  filter_input.update(
      cx.app(), [&](ui::TextInput& in, ui::Context<ui::TextInput>& ic) { in.set_text(text, ic); });
  // Started directly, because setting the text of the filter does not send the Enter that
  // otherwise begins a search.
  search_docs(text, cx);
}

void DocsView::save_doc_copy(const std::string& key, Cx& cx) {
  auto it = loaded_docs.find(key);
  if (it == loaded_docs.end()) return;
  std::string text = it->second.doc.content;  // edits made while it is open stay out
  auto chosen =
      ui::choose_save_path(cx.app(), {save_copy_folder(), save_copy_name(it->second.doc.meta)});
  prompts_.push_back(
      cx.await(std::move(chosen), [text](DocsView& v, std::optional<std::string> path, Cx& c) {
        // No path means that the chooser was cancelled, so nothing is written and no notice
        // appears.
        if (!path) return;
        auto written = base::write_file(*path, text, 0644);
        v.notice = written ? "Saved to " + *path : "Could not save: " + written.error().text();
        c.notify();
      }));
}

void DocsView::copy_doc_text(const std::string& key, ui::App&) {
  auto it = loaded_docs.find(key);
  // Copies the loaded text, unsaved edits included. A document that is not loaded leaves the
  // clipboard as it was.
  if (it != loaded_docs.end()) ui::write_clipboard(it->second.doc.content);
}

}  // namespace desktop::docs
