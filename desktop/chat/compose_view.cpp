/*
 * Runs the compose box of a pane: a multi-line draft, its attachments, text taken from documents
 * and files, and the event that hands the finished text on. make() fills in the saved draft and
 * asks the machine for its version; that answer decides whether uploads and the document picker
 * are offered. File and network work goes through on_net as coroutines that hold copies of what
 * they need, and their callbacks change the view's state and ask for a redraw. The view may have
 * moved on by then, so callbacks find an attachment by its id and check that the picker is still
 * open before filling it. send() and close() both settle the stored draft before they emit their
 * event.
 */
#include "desktop/chat/compose_view.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "base/fs.h"
#include "desktop/chat/chat_rows.h"
#include "desktop/core/net/entity_task.h"
#include "desktop/core/share/doc_calls.h"
#include "desktop/core/share/share_calls.h"
#include "desktop/core/views/small_texts.h"
#include "desktop/records/replies.h"
#include "desktop/records/unicode_case.h"
#include "desktop/theme/palette.h"
#include "desktop/ui/clipboard_picture.h"
#include "desktop/ui/file_chooser.h"
#include "desktop/ui/kit.h"
#include "desktop/ui/text_input_helpers.h"
#include "desktop/ui/window.h"

namespace desktop::chat {

namespace {

using boost::asio::awaitable;
using ui::div;
using ui::px;
using ui::rems;
using ui::text;

// `body` makes the awaitable, and `done` gets the view, the result and a context. The result is an
// optional around a Result: an empty optional means that the task ended without an answer, so
// callbacks must test it before they look at the Result inside.
template <class Body, class Done>
void on_net(ComposeView::Cx& cx, Body body, Done done) {
  core::run_entity_task(cx, std::move(body), std::move(done));
}

// At most `limit` bytes of a file (no link followed at its end); more
// than that is reported as `over`.
struct Read {
  std::string bytes;
  bool over = false;
};
// Reads in pieces of 64 KB and compares the size after each, so no more than one piece beyond
// `limit` is ever held. The limit is applied to the bytes really read, which also covers a file
// that grew after its size was looked up.
base::Result<Read> read_bounded(const std::string& path, uint64_t limit) {
  // O_NOFOLLOW concerns the last part of the path; links among its directories are still followed.
  // O_CLOEXEC keeps the descriptor out of programs started while the file is being read.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::unexpected(base::Error(std::strerror(errno)));
  Read out;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // close() may change errno, so the code is kept before the descriptor is closed.
      int e = errno;
      ::close(fd);
      return std::unexpected(base::Error(std::strerror(e)));
    }
    if (n == 0) break;
    out.bytes.append(buf, static_cast<size_t>(n));
    // A file of exactly `limit` bytes is not `over`: the loop goes round again and read() returns
    // 0. With a limit of 10, a file of 12 bytes gives the first 10 and sets the flag.
    if (out.bytes.size() > limit) {
      out.over = true;
      out.bytes.resize(limit);
      break;
    }
  }
  ::close(fd);
  return out;
}

// The lead byte gives the length of a character, and the bytes after it must have the form
// 10xxxxxx. 0xC3 shifted right by 5 is 6, so one more byte has to follow. A length of 0 marks a
// byte that cannot start a character, and a character broken off at the end fails the size check.
bool valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80) return false;
    i += n;
  }
  return true;
}

// The connector is taken by value, so the coroutine's frame owns a copy for as long as it is
// suspended. `renew` is passed on to it; upload() sets it after a 401.
awaitable<base::Result<core::ShareClient>> connect(ShareConnector c, bool renew) {
  auto op = c(renew);
  co_return co_await std::move(op);
}

awaitable<base::Result<records::VersionReply>> fetch_version(ShareConnector c) {
  auto op = connect(c, false);
  base::Result<core::ShareClient> client = co_await std::move(op);
  if (!client) co_return std::unexpected(client.error());
  auto v = core::get_version(*client);
  co_return co_await std::move(v);
}

// One try of an upload: the body read on the network runtime, never more
// than the share's limit.
// What an upload sends: a file read when the upload runs, or bytes in hand
// (a pasted picture).
struct UploadSource {
  std::string path;
  // When set, these bytes win and `path` is not looked at. They are shared so that copying the
  // source for a second try copies a pointer and not the picture.
  std::shared_ptr<const std::string> bytes;
};

awaitable<base::Result<std::string>> upload_once(core::ShareClient client, std::string name,
                                                 std::string type, UploadSource source,
                                                 uint64_t max) {
  // Each try builds its own body, because the body is moved into the request further down. A
  // pasted picture is copied from the shared bytes, and a file is read again from the disk.
  auto body = source.bytes ? base::Result<Read>(Read{*source.bytes, source.bytes->size() > max})
                           : read_bounded(source.path, max);
  if (!body) co_return std::unexpected(body.error());
  // Checked before the request is built, so a body over the limit is never sent, not even in its
  // shortened form.
  if (body->over)
    co_return std::unexpected(
        base::Error("too large: the machine takes up to " + core::format_kb_mb(max)));
  core::HttpRequest request =
      core::api_request(client, "POST", "/api/upload?" + core::form_encode({{"name", name}}));
  request.timeout = std::chrono::seconds(120);
  request.headers.emplace_back("content-type", type);
  request.headers.emplace_back("accept", "application/json");
  request.body = std::move(body->bytes);
  core::HttpClient http = core::http_client();
  auto op = http.send(std::move(request));
  base::Result<core::HttpResponse> answer = co_await std::move(op);
  if (!answer) co_return std::unexpected(answer.error());
  if (answer->status == 415)
    co_return std::unexpected(
        base::Error("not a type qv keeps (PNG, JPEG, GIF, WebP, HEIC, PDF or text)"));
  // The machine can refuse a size that passed the check above. The limit named in its reply is
  // then shown in place of `max`, provided that the reply parses and the number is above zero.
  if (answer->status == 413) {
    auto limit = records::parse_upload_limit_reply(answer->body);
    if (limit && limit->max > 0)
      co_return std::unexpected(
          base::Error("too large: the machine takes up to " + core::format_kb_mb(limit->max)));
    co_return std::unexpected(base::Error("too large for the machine"));
  }
  // error() may be read only from a Result that failed, so check_api_status must report a failure
  // for each status that gets here, redirects such as 302 included.
  if (answer->status < 200 || answer->status > 299)
    co_return std::unexpected(core::check_api_status(*answer).error());
  auto up = records::parse_uploaded_reply(answer->body);
  if (!up) co_return std::unexpected(up.error());
  co_return up->path;
}

// With one renewed client after a bare 401.
awaitable<base::Result<std::string>> upload(ShareConnector c, std::string name, std::string type,
                                            UploadSource path, uint64_t max) {
  auto op = connect(c, false);
  base::Result<core::ShareClient> client = co_await std::move(op);
  if (!client) co_return std::unexpected(client.error());
  auto first = upload_once(*client, name, type, path, max);
  base::Result<std::string> got = co_await std::move(first);
  // The order matters: error() is read only after `got` is known to have failed. Success, an error
  // with a cause and a status other than 401 are returned as they are; the rest go on to the
  // second try.
  if (got || got.error().cause() || core::http_status_of(got.error()) != 401) co_return got;
  auto again = connect(c, true);
  client = co_await std::move(again);
  if (!client) co_return std::unexpected(client.error());
  // Whatever this try gives is the answer, so a machine that keeps saying 401 is asked twice and
  // no more.
  auto second = upload_once(*client, name, type, path, max);
  co_return co_await std::move(second);
}

// A local text file, read on the network runtime, no more than fits: the
// room and a few bytes more, to cut at a character and tell that more was
// there.
awaitable<base::Result<Fitted>> read_text_file(std::string path, size_t room) {
  // A UTF-8 character has at most 4 bytes, so 4 more than the room is enough to see that something
  // is left over, without reading all of a large file.
  auto got = read_bounded(path, room + 4);
  if (!got) co_return std::unexpected(got.error());
  // kDraftCap - room is the size of the draft when the read was started. With a draft of 65000
  // bytes the room is 536, up to 540 bytes are read, and at most 536 are kept. `room` must not
  // exceed the cap, or the subtraction wraps.
  Fitted f = fit_in_draft(got->bytes, kDraftCap - room);
  f.cut = f.cut || got->over;
  // Checked after the cut, so only the part to be inserted has to be valid; bytes beyond it do not
  // count.
  if (!valid_utf8(f.text)) co_return std::unexpected(base::Error("it is not UTF-8 text"));
  co_return f;
}

struct Colors {
  ui::Hsla background, surface, border, text, secondary, muted, accent, warning, error, success,
      hover;
};

// render() calls this each time it draws, so a changed palette shows at the next redraw.
Colors colors(ui::App& app) {
  theme::Palette p = theme::app_palette(app);
  // The values are matched to the fields by position and have the same type. The compiler will not
  // notice two that are swapped, so keep this list in the order of the struct.
  return {p.background, p.panel,        p.border,     p.text,    p.muted_text, p.faint_text,
          p.accent,     p.warning_text, p.error_text, p.success, p.hover};
}

// Turns a call on the view into a button's handler. The handler holds the view weakly, so the
// elements drawn from it do not keep it alive.
template <class F>
std::function<void(ui::EventContext&)> on_view(ui::WeakEntity<ComposeView> weak, F f) {
  return [weak, f](ui::EventContext& e) {
    weak.update(e.app, [&](ComposeView& v, ComposeView::Cx& c) { f(v, c); });
  };
}

using ComposeWeak = ui::WeakEntity<ComposeView>;

// A chip per attachment: its name, its state, the failure, the remove mark.
ui::Div attachment_chips(const std::vector<ComposeAttachment>& attachments, const Colors& c,
                         ComposeWeak weak) {
  ui::Div chips = std::move(div().id("compose-chips").flex_row().flex_wrap().gap(rems(0.375)));
  for (const auto& a : attachments) {
    // The click handler outlives this loop and the vector can change before the click, so it gets
    // the id and not a reference to `a`.
    uint64_t id = a.id;
    bool failed = a.state == ComposeAttachment::State::Failed;
    std::string n = std::to_string(id);
    auto [mark, mark_color] = a.state == ComposeAttachment::State::Uploading
                                  ? std::pair<std::string, ui::Hsla>{"uploading\u2026", c.secondary}
                              : failed ? std::pair<std::string, ui::Hsla>{"failed", c.error}
                                       : std::pair<std::string, ui::Hsla>{"\u2713", c.success};
    ui::Div chip = div();
    chip.id("compose-chip-" + n)
        .flex_row()
        .items_center()
        .gap(rems(0.25))
        .px_(rems(0.5))
        .py(rems(0.125))
        .rounded(6)
        .border(1)
        .border_color(failed ? c.error : c.border)
        .text_size(rems(0.75))
        .text_color(c.text)
        .child(ui::text(a.name))
        .child(div().id("compose-chip-state-" + n).text_color(mark_color).child(ui::text(mark)));
    // `text` holds the failure in this state alone; once an upload is done the same field holds
    // the uploaded path.
    if (failed)
      chip.child(div()
                     .id("compose-chip-error-" + n)
                     .max_w(px(320))
                     .truncate()
                     .text_color(c.error)
                     .child(ui::text(a.text)));
    // The mark is there in each state. Removing a chip during its upload does not stop the upload;
    // upload_done() then finds no such id and drops the answer.
    chip.child(div()
                   .id("compose-chip-x-" + n)
                   .px_(rems(0.25))
                   .rounded(4)
                   .cursor(ui::Cursor::Pointer)
                   .text_color(c.muted)
                   .hover(ui::StyleRefinement{.background = c.hover, .text_color = c.text})
                   .on_click([weak, id](const ui::ClickEvent&, ui::EventContext& e) {
                     weak.update(e.app, [&](ComposeView& v, ComposeView::Cx& c2) {
                       v.remove_attachment(id, c2);
                     });
                   })
                   .child(ui::text("\u00d7")));
    chips.child(std::move(chip));
  }
  return chips;
}

// The card's title row: "Compose", where it goes, the draft's size.
ui::AnyElement compose_title(const std::string& label, const std::string& count, const Colors& c) {
  // The label takes the free width and may shrink to nothing, while the count does not shrink. A
  // long label is therefore cut short and the count stays readable.
  return div()
      .id("compose-title")
      .flex_row()
      .items_center()
      .gap(rems(0.5))
      .child(div().text_size(rems(1.125)).font_weight(600).child(ui::text("Compose")))
      .child(div()
                 .flex_1()
                 .min_w(px(0))
                 .truncate()
                 .text_size(rems(0.75))
                 .text_color(c.secondary)
                 .child(ui::text(label)))
      .child(div()
                 .id("compose-count")
                 .flex_shrink_0()
                 .text_size(rems(0.75))
                 .text_color(c.muted)
                 .child(ui::text(count)));
}

// The documents that match the filter, or why there are none to pick.
ui::Div doc_list(const std::optional<std::vector<records::DocMeta>>& docs,
                 const std::optional<std::string>& error, const std::optional<std::string>& chosen,
                 const std::string& filter, const Colors& c, ComposeWeak weak) {
  ui::Div list = std::move(
      div().id("compose-docs").flex_col().max_h(px(260)).overflow_y_scroll().text_size(rems(0.75)));
  // The error comes first because pick_doc() can set it when the list is already there; the
  // message then stands in place of the list.
  if (error) {
    list.child(div().text_color(c.error).child(ui::text(*error)));
  } else if (!docs) {
    // No value means that the reply is still awaited. An empty list is an answer of its own and
    // gets another text below.
    list.child(div().text_color(c.muted).child(ui::text("Reading the documents\u2026")));
  } else {
    // These pointers lead into `docs`, which outlives the loop but not necessarily the handlers;
    // hence the copied id.
    auto shown = matching_docs(*docs, filter);
    if (shown.empty())
      list.child(div().text_color(c.muted).child(ui::text(
          docs->empty() ? "No documents on this machine yet (qv doc adds them)." : "None match.")));
    for (const records::DocMeta* d : shown) {
      std::string id = d->id;
      std::string second = d->session;
      // An optional without a value is unequal to any id, so no row is marked until one is picked.
      // Session "work" becomes "work · reading…", and an empty session gives "reading…" without
      // the dot.
      if (chosen == id) second += (second.empty() ? "" : " \u00b7 ") + std::string("reading\u2026");
      list.child(div()
                     .id("compose-doc-" + id)
                     .flex_col()
                     .py(rems(0.25))
                     .px_(rems(0.5))
                     .rounded(4)
                     .cursor(ui::Cursor::Pointer)
                     .hover(ui::StyleRefinement{.background = c.surface})
                     .on_click([weak, id](const ui::ClickEvent&, ui::EventContext& e) {
                       weak.update(
                           e.app, [&](ComposeView& v, ComposeView::Cx& c2) { v.pick_doc(id, c2); });
                     })
                     .child(div()
                                .text_size(rems(0.875))
                                .child(ui::text(d->title.empty() ? d->fileName : d->title)))
                     .child(div().text_color(c.muted).child(ui::text(second))));
    }
  }
  return list;
}

// The documents picker: its filter and Back over the list.
ui::AnyElement doc_picker(ui::App& app, ui::AnyElement filter_input, ui::Div list,
                          ComposeWeak weak) {
  return div()
      .id("compose-picker")
      .flex_col()
      .gap(rems(0.25))
      .child(div()
                 .flex_row()
                 .items_center()
                 .gap(rems(0.5))
                 .child(div().text_size(rems(0.75)).child(ui::text("Insert from Documents")))
                 .child(div().flex_1().min_w(px(0)).flex_col().child(std::move(filter_input)))
                 .child(ui::kit::small_button(
                     app, "compose-docs-back", "Back", ui::kit::ButtonStyle::Ghost, false,
                     on_view(weak,
                             [](ComposeView& v, ComposeView::Cx& c2) { v.close_doc_picker(c2); }))))
      .child(std::move(list));
}

// The buttons under the draft: attach, insert from documents or a text
// file, cancel, type only, send.
ui::AnyElement compose_actions(ui::App& app, bool can_upload, bool has_docs, bool uploading,
                               bool blank, ComposeWeak weak) {
  using Cx = ComposeView::Cx;
  return div()
      .flex_row()
      .items_center()
      .gap(rems(0.5))
      .child(ui::kit::small_button(
          app, "compose-attach", "Attach files\u2026", ui::kit::ButtonStyle::Ghost, !can_upload,
          on_view(weak,
                  [](ComposeView&, Cx& c2) {
                    // The chooser answers later, when `c2` is no longer valid and the box may be
                    // closed. The callback therefore keeps a weak handle and the app's address,
                    // and enters the app anew through update(). The app has to outlive the
                    // chooser.
                    auto chosen = ui::choose_files(c2.app(), ui::FileChoice{true, true, "Attach"});
                    auto w = c2.weak_entity();
                    ui::App* a = &c2.app();
                    std::move(chosen).then([w, a](std::optional<ui::ChosenFiles> files) {
                      if (!files || files->empty()) return;
                      a->update([&](ui::App& app2) {
                        w.update(app2,
                                 [&](ComposeView& v2, Cx& c3) { v2.attach_files(*files, c3); });
                      });
                    });
                  })))
      .when(has_docs,
            [&](ui::Div& row) {
              // open_doc_picker() needs the window to make its filter input, and on_view does not
              // pass one, so this handler is written out.
              row.child(ui::kit::small_button(
                  app, "compose-doc", "Insert from Documents\u2026", ui::kit::ButtonStyle::Ghost,
                  false, [weak](ui::EventContext& e) {
                    weak.update(e.app,
                                [&](ComposeView& v, Cx& c2) { v.open_doc_picker(e.window, c2); });
                  }));
            })
      .child(ui::kit::small_button(
          app, "compose-text-file", "Insert text file\u2026", ui::kit::ButtonStyle::Ghost, false,
          on_view(weak,
                  [](ComposeView&, Cx& c2) {
                    // The callback uses the first chosen path only.
                    auto chosen = ui::choose_files(c2.app(), ui::FileChoice{true, false, "Insert"});
                    auto w = c2.weak_entity();
                    ui::App* a = &c2.app();
                    std::move(chosen).then([w, a](std::optional<ui::ChosenFiles> files) {
                      if (!files || files->empty()) return;
                      a->update([&](ui::App& app2) {
                        w.update(app2, [&](ComposeView& v2, Cx& c3) {
                          v2.insert_text_file(files->front(), c3);
                        });
                      });
                    });
                  })))
      .child(div().flex_1())
      .child(ui::kit::small_button(app, "compose-cancel", "Cancel", ui::kit::ButtonStyle::Default,
                                   false,
                                   on_view(weak, [](ComposeView& v, Cx& c2) { v.close(c2); })))
      .child(ui::kit::small_button(
          app, "compose-type", "Type only", ui::kit::ButtonStyle::Outlined, uploading || blank,
          on_view(weak, [](ComposeView& v, Cx& c2) { v.send(false, c2); })))
      .child(ui::kit::small_button(
          app, "compose-send", "Send Ctrl+Enter", ui::kit::ButtonStyle::Primary, uploading || blank,
          on_view(weak, [](ComposeView& v, Cx& c2) { v.send(true, c2); })));
}

}  // namespace

ui::Entity<ComposeView> ComposeView::make(ui::Window& window, ui::App& app,
                                          ShareConnector connector, std::string draft_key,
                                          std::string label, ComposeDrafts* drafts) {
  auto input = ui::TextInput::make_multiline(
      window, app, "Write here. Ctrl+Enter sends; Esc closes and keeps the draft.",
      ui::MultilineOptions{.min_rows = 10, .max_rows = 24, .enter_breaks_line = true});
  // The view keeps this pointer without owning it, so drafts passed in by the caller must outlive
  // the view.
  if (!drafts) drafts = &compose_drafts();
  // The key is used here before it is moved into the view below.
  std::string draft = drafts->load(draft_key);
  ui::fill_and_focus_input(input, window, app, draft);
  auto e = app.make<ComposeView>([&](Cx& cx) {
    ComposeView v;
    v.label_ = std::move(label);
    v.draft_key_ = std::move(draft_key);
    v.drafts_ = drafts;
    v.connector_ = std::move(connector);
    v.input_ = input;
    v.window_ = window.handle();
    // Enter alone breaks the line; with the secondary key it sends. A change of the text asks for
    // a redraw, since the count and the state of the send buttons are worked out in render().
    v.subscriptions_.push_back(
        cx.subscribe<ui::InputEvent>(input, [](ComposeView& self, const ui::InputEvent& ev, Cx& c) {
          if (ev.kind == ui::InputEvent::Kind::Enter && ev.secondary)
            self.send(true, c);
          else if (ev.kind == ui::InputEvent::Kind::Changed)
            c.notify();
        }));
    return v;
  });
  // Done once the view exists, because the task reports back to it. Until the answer comes,
  // attaching is disabled and the documents button is absent. A failed request leaves it so
  // without a message, and writing and sending still work.
  e.update(app, [&](ComposeView& v, Cx& cx) {
    ShareConnector c = v.connector_;
    on_net(
        cx, [c] { return fetch_version(c); },
        [](ComposeView& self, std::optional<base::Result<records::VersionReply>> r, Cx& c2) {
          if (r && *r) {
            self.version_ = std::move(**r);
            c2.notify();
          }
        });
  });
  return e;
}

std::string ComposeView::text(ui::App& app) const {
  return input_.read(app).text();
}

void ComposeView::send(bool submit, Cx& cx) {
  // A path enters the draft when its upload is done, so sending earlier would leave it out. The
  // buttons are disabled in that case too, but Ctrl+Enter gets here without them.
  for (const auto& a : attachments_)
    if (a.state == ComposeAttachment::State::Uploading) {
      note_ = "A file is still uploading.";
      return cx.notify();
    }
  // An input method still composing: the send waits 60 ms for it, once.
  if (pending_send_) return;
  if (ui::input_is_composing(input_, cx.app())) {
    pending_send_ = submit;
    retry_ = cx.timer(std::chrono::milliseconds(60), [](ComposeView& v, Cx& c2) {
      auto flag = v.pending_send_;
      // Cleared before send() is called again, which would otherwise return at its own check of
      // this flag.
      v.pending_send_.reset();
      if (!flag) return;
      // Ends the composition, so that the text is settled and the repeated send does not start
      // another wait.
      v.input_.update(c2.app(),
                      [](ui::TextInput& t, ui::Context<ui::TextInput>& ic) { t.unmark(ic); });
      // The whole of send() runs again, so an upload begun during the wait still holds it back.
      v.send(*flag, c2);
    });
    return;
  }
  std::string t = text(cx.app());
  if (is_blank(t)) return;
  // Saving a blank text removes the draft. It happens before the event, so a receiver that opens
  // the box again does not find text that was already sent.
  drafts_->save(draft_key_, "");
  cx.emit(ComposeEvent{ComposeEvent::Kind::Send, prepare_for_typing(t), submit});
}

void ComposeView::close(Cx& cx) {
  // The text is stored as written and not as prepared for typing, so it comes back with its
  // ordinary line breaks. A blank text removes the draft.
  drafts_->save(draft_key_, text(cx.app()));
  cx.emit(ComposeEvent{ComposeEvent::Kind::Close, {}, false});
}

void ComposeView::set_text(std::string t, size_t cursor, Cx& cx) {
  input_.update(cx.app(), [&](ui::TextInput& in, ui::Context<ui::TextInput>& c) {
    // The text goes in first, since `cursor` counts in the new text and may lie beyond the end of
    // the old one.
    in.set_text(std::move(t), c);
    in.move_to(cursor, false, c);
  });
}

// Puts the text in at the caret, which need not be the end. With 65530 bytes in the draft and 10
// ASCII letters to add, 6 go in and the note tells of the rest. When nothing fits, the input is
// left alone and the note is the whole effect.
void ComposeView::append_text(std::string_view t, Cx& cx) {
  std::string now = text(cx.app());
  Fitted f = fit_in_draft(t, now.size());
  if (f.cut) note_ = "The draft holds 64 KB; the rest was left out.";
  if (!f.text.empty())
    input_.update(cx.app(), [&](ui::TextInput& in, ui::Context<ui::TextInput>& c) {
      // The caret is held within the text, and the range from `at` to `at` is empty, so the
      // insertion overwrites nothing.
      size_t at = std::min(in.caret(), in.text().size());
      in.move_to(at, false, c);
      in.replace(ui::TextRange{at, at}, f.text, c);
    });
  cx.notify();
}

void ComposeView::attach_files(const std::vector<std::string>& paths, Cx& cx) {
  // Dropped files get here whatever the state of the Attach button, so the check is needed here as
  // well.
  if (!version_ || !version_->upload) {
    note_ = "This machine's qv takes no files (qv 0.3 and later do).";
    return cx.notify();
  }
  uint64_t max = version_->upload->max;
  for (const auto& path : paths) {
    std::string name = std::filesystem::path(path).filename().string();
    // A path that ends in a slash has an empty file name.
    if (name.empty()) name = "file";
    ComposeAttachment a;
    a.id = next_attachment_id_++;
    a.name = name;
    // Refuses what can be refused without the network. The size may still change before the upload
    // runs, so read_bounded() applies the same limit to the bytes it reads.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
      a.state = ComposeAttachment::State::Failed;
      a.text = std::strerror(errno);
    } else if (S_ISDIR(st.st_mode)) {
      a.state = ComposeAttachment::State::Failed;
      a.text = "a folder, not a file";
    } else if (static_cast<uint64_t>(st.st_size) > max) {
      a.state = ComposeAttachment::State::Failed;
      a.text = "larger than " + core::format_kb_mb(max) + ", the most the machine takes";
    }
    uint64_t id = a.id;
    // The checks above set a state only on failure, so this relies on a new attachment starting
    // out as Uploading. `id` and `go` are taken before `a` is moved away.
    bool go = a.state == ComposeAttachment::State::Uploading;
    attachments_.push_back(std::move(a));
    // A refused file keeps its chip with the reason, and the files after it are still tried.
    if (!go) continue;
    ShareConnector c = connector_;
    std::string type = content_type_for(name);
    on_net(
        cx,
        [c, name, type, path, max] {
          return upload(c, name, type, UploadSource{path, {}}, max);
        },
        [id](ComposeView& v, std::optional<base::Result<std::string>> r, Cx& c2) {
          v.upload_done(id, std::move(r), c2);
        });
  }
  cx.notify();
}

// The result tells the paste handler in render() whether the paste was used up. With false the
// paste goes on to the input: no picture, a machine that takes no uploads or whose version is not
// known yet, or a format that picture_kind() does not know.
bool ComposeView::paste_picture(Cx& cx) {
  auto picture = ui::read_clipboard_picture();
  if (!picture || !version_ || !version_->upload) return false;
  auto kind = picture_kind(picture->format);
  if (!kind) return false;
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  ComposeAttachment a;
  a.id = next_attachment_id_++;
  a.name = pasted_name(tm.tm_hour, tm.tm_min, tm.tm_sec, kind->extension);
  uint64_t max = version_->upload->max;
  uint64_t id = a.id;
  std::string name = a.name;
  // A picture that is too large still counts as taken: its chip gives the reason, and the paste
  // does not go on to the input.
  if (picture->bytes.size() > max) {
    a.state = ComposeAttachment::State::Failed;
    a.text = "larger than " + core::format_kb_mb(max) + ", the most the machine takes";
    attachments_.push_back(std::move(a));
  } else {
    // The chip is stored before the upload starts, so upload_done() has an entry to find. `id` and
    // `name` were copied above because `a` is moved here.
    attachments_.push_back(std::move(a));
    auto bytes = std::make_shared<const std::string>(std::move(picture->bytes));
    ShareConnector c = connector_;
    std::string type = kind->content_type;
    on_net(
        cx,
        [c, name, type, bytes, max] {
          return upload(c, name, type, UploadSource{{}, bytes}, max);
        },
        [id](ComposeView& v, std::optional<base::Result<std::string>> r, Cx& c2) {
          v.upload_done(id, std::move(r), c2);
        });
  }
  cx.notify();
  return true;
}

void ComposeView::open_doc_picker(ui::Window& window, Cx& cx) {
  auto filter = ui::TextInput::make(window, cx.app(), "Filter by title or session");
  ui::focus_text_input(filter, window, cx.app());
  DocsPicker p;
  p.filter = filter;
  // The subscription is kept beside the filter it listens to, so both go when picker_ is reset.
  // Each change in the filter redraws the box, and render() works out the matches afresh.
  p.subscription = cx.subscribe<ui::InputEvent>(
      filter, [](ComposeView&, const ui::InputEvent&, Cx& c2) { c2.notify(); });
  picker_ = std::move(p);
  ShareConnector c = connector_;
  on_net(
      cx,
      [c]() -> awaitable<base::Result<records::DocList>> {
        // The coroutine takes the connector as a parameter, which is copied into its frame. A
        // captured value would live in the lambda object, and that may be gone when the coroutine
        // resumes after its first wait.
        return [](ShareConnector c2) -> awaitable<base::Result<records::DocList>> {
          auto op = connect(c2, false);
          base::Result<core::ShareClient> client = co_await std::move(op);
          if (!client) co_return std::unexpected(client.error());
          auto list = core::list_docs(*client);
          co_return co_await std::move(list);
        }(c);
      },
      [](ComposeView& v, std::optional<base::Result<records::DocList>> r, Cx& c2) {
        if (!v.picker_) return;  // closed meanwhile
        // An empty `r` has no error to show, so the message ends in "stopped".
        if (!r || !*r)
          v.picker_->error =
              "Could not read the documents: " + (r ? r->error().text() : std::string("stopped"));
        else
          v.picker_->docs = std::move((*r)->docs);
        c2.notify();
      });
  cx.notify();
}

void ComposeView::pick_doc(std::string id, Cx& cx) {
  if (!picker_) return;
  // Marks the row as "reading…" until the answer comes.
  picker_->chosen = id;
  ShareConnector c = connector_;
  on_net(
      cx,
      [c, id]() -> awaitable<base::Result<records::Doc>> {
        // Connector and id are parameters and not captures, for the same reason as in
        // open_doc_picker().
        return [](ShareConnector c2, std::string id2) -> awaitable<base::Result<records::Doc>> {
          auto op = connect(c2, false);
          base::Result<core::ShareClient> client = co_await std::move(op);
          if (!client) co_return std::unexpected(client.error());
          auto doc = core::get_doc(*client, std::move(id2));
          co_return co_await std::move(doc);
        }(c, id);
      },
      [](ComposeView& v, std::optional<base::Result<records::Doc>> r, Cx& c2) {
        if (r && *r) {
          // The picker closes before the text goes in; append_text() asks for the redraw, so none
          // is needed here.
          v.picker_.reset();
          v.append_text((*r)->content, c2);
          return;
        }
        // The error is shown inside the picker, so there is no place for it once that is closed.
        if (!v.picker_) return;
        v.picker_->chosen.reset();
        v.picker_->error = "Could not read it: " + (r ? r->error().text() : std::string("stopped"));
        c2.notify();
      });
  cx.notify();
}

void ComposeView::close_doc_picker(Cx& cx) {
  picker_.reset();
  cx.notify();
}

void ComposeView::upload_done(uint64_t id, std::optional<base::Result<std::string>> answer,
                              Cx& cx) {
  auto it =
      std::find_if(attachments_.begin(), attachments_.end(), [&](auto& a) { return a.id == id; });
  if (it == attachments_.end()) return;  // removed meanwhile
  if (!answer) {
    it->state = ComposeAttachment::State::Failed;
    it->text = "stopped";
  } else if (!*answer) {
    it->state = ComposeAttachment::State::Failed;
    it->text = answer->error().text();
  } else {
    it->state = ComposeAttachment::State::Done;
    it->text = **answer;
    // The caret is read now and not when the file was attached, so with several uploads the paths
    // go in in the order they finish. With "see" and the caret at 3, the path /u/a.png gives "see
    // /u/a.png " and the caret at 13.
    const ui::TextInput& in = input_.read(cx.app());
    if (auto put = insert_path(in.text(), in.caret(), it->text))
      set_text(put->text, put->cursor, cx);
    else
      note_ = "The draft holds 64 KB; the path did not fit.";
  }
  cx.notify();
}

void ComposeView::remove_attachment(uint64_t id, Cx& cx) {
  auto it =
      std::find_if(attachments_.begin(), attachments_.end(), [&](auto& a) { return a.id == id; });
  if (it == attachments_.end()) return;
  // Moved out before the erase, which ends the iterator, because the path is still needed below.
  ComposeAttachment gone = std::move(*it);
  attachments_.erase(it);
  // The other states have put no path in the draft. If the path was edited there since,
  // remove_path() does not find it and the text stays as it is. The caret goes to the end either
  // way.
  if (gone.state == ComposeAttachment::State::Done) {
    std::string t = remove_path(text(cx.app()), gone.text);
    set_text(t, t.size(), cx);
  }
  cx.notify();
}

void ComposeView::insert_text_file(const std::string& path, Cx& cx) {
  size_t now = text(cx.app()).size();
  // A draft at or over the cap gives 0; the plain subtraction would wrap to a huge number.
  size_t room = now >= kDraftCap ? 0 : kDraftCap - now;
  std::string name = std::filesystem::path(path).filename().string();
  on_net(
      cx, [path, room] { return read_text_file(path, room); },
      [name](ComposeView& v, std::optional<base::Result<Fitted>> r, Cx& c2) {
        if (!r) return;
        if (!*r) {
          v.note_ = "Could not insert " + name + ": " + r->error().text();
          return c2.notify();
        }
        // append_text() measures the draft again, as it may have grown while the file was read,
        // and cuts further if it must.
        v.append_text((*r)->text, c2);
        // The cut made by read_text_file() has to be told here: append_text() got the shortened
        // text and may have seen nothing left out.
        if ((*r)->cut) v.note_ = "The draft holds 64 KB; the rest was left out.";
        c2.notify();
      });
}

ui::AnyElement ComposeView::render(ui::Window& window, Cx& cx) {
  Colors c = colors(cx.app());
  auto weak = cx.weak_entity();
  ui::App& app = cx.app();
  bool uploading = std::any_of(attachments_.begin(), attachments_.end(), [](auto& a) {
    return a.state == ComposeAttachment::State::Uploading;
  });
  bool blank = is_blank(text(app));
  ui::Div chips = attachment_chips(attachments_, c, weak);
  bool can_upload = version_ && version_->upload;
  ui::Div card = std::move(
      div()
          .id("compose")
          .key_context("Compose")
          .flex_col()
          .gap(rems(0.5))
          .p(rems(1))
          .w(px(720))
          .max_w(ui::relative(1))
          .rounded(8)
          .border(1)
          .border_color(c.border)
          .bg(c.background)
          .text_color(c.text)
          .files_over(ui::StyleRefinement{.border_color = c.accent})
          .on_drop_paths([weak](const std::vector<std::string>& paths, ui::EventContext& e) {
            weak.update(e.app, [&](ComposeView& v, Cx& c2) { v.attach_files(paths, c2); });
          })
          .capture_action<ui::input::Paste>([weak](const ui::input::Paste&, ui::EventContext& e) {
            // The paste is caught on its way down, before the input acts on it. It stops here
            // unless it is passed on, and `taken` starts as false so that a view already gone
            // passes it on too.
            bool taken = false;
            weak.update(e.app, [&](ComposeView& v, Cx& c2) { taken = v.paste_picture(c2); });
            // Anything but a picture goes on to the input's paste.
            if (!taken) e.propagate();
          })
          .on_action<ui::input::Escape>([weak](const ui::input::Escape&, ui::EventContext& e) {
            weak.update(e.app, [&](ComposeView& v, Cx& c2) {
              // Escape closes one layer at a time: the picker first, and the box with its draft
              // saved at the next press.
              if (v.picker_)
                v.close_doc_picker(c2);
              else
                v.close(c2);
            });
          })
          .child(compose_title(label_, count_text(text(app)), c))
          .child(div().id("compose-input").flex_col().child(window.render_view(input_)))
          .child(std::move(chips)));
  if (picker_) {
    // matching_docs() expects a filter in lower case. Trimming makes a filter of mere spaces
    // empty, and so it shows the whole list.
    std::string filter = records::unicode_lower(trim_unicode(picker_->filter.read(app).text()));
    ui::Div list = doc_list(picker_->docs, picker_->error, picker_->chosen, filter, c, weak);
    card.child(doc_picker(app, window.render_view(picker_->filter), std::move(list), weak));
  }
  // A note stays until it is clicked or another one replaces it.
  if (note_)
    card.child(div()
                   .id("compose-note")
                   .text_size(rems(0.75))
                   .text_color(c.warning)
                   .cursor(ui::Cursor::Pointer)
                   .on_click([weak](const ui::ClickEvent&, ui::EventContext& e) {
                     weak.update(e.app, [&](ComposeView& v, Cx& c2) {
                       v.note_.reset();
                       c2.notify();
                     });
                   })
                   .child(ui::text(*note_)));
  // The documents button is left out while the version is unknown or its count of documents is 0,
  // whereas the Attach button stays in view and is disabled.
  card.child(
      compose_actions(app, can_upload, version_ && version_->docs > 0, uploading, blank, weak));
  return card;
}

}  // namespace desktop::chat
