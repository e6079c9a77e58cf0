#include "desktop/terminal/session/session.h"

#include <algorithm>

#include "base/log.h"
#include "desktop/terminal/scheme/scheme.h"

namespace desktop::terminal {

bool InputQueue::push(SessionInput item) {
  std::function<void()> wake;
  {
    std::lock_guard lock(mu_);
    if (consumer_gone_) return false;
    items_.push_back(std::move(item));
    wake = waker_;
  }
  if (wake) wake();
  return true;
}

std::optional<SessionInput> InputQueue::try_pop() {
  std::lock_guard lock(mu_);
  if (items_.empty()) return std::nullopt;
  SessionInput item = std::move(items_.front());
  items_.pop_front();
  return item;
}

bool InputQueue::empty() const {
  std::lock_guard lock(mu_);
  return items_.empty();
}

void InputQueue::set_waker(std::function<void()> waker) {
  std::lock_guard lock(mu_);
  waker_ = std::move(waker);
}

void InputQueue::consumer_gone() {
  std::lock_guard lock(mu_);
  consumer_gone_ = true;
  items_.clear();
  waker_ = nullptr;
}

void Signal::raise() {
  std::function<void()> wake;
  {
    std::lock_guard lock(mu_);
    raised_ = true;
    wake = waker_;
  }
  if (wake) wake();
}

bool Signal::take() {
  std::lock_guard lock(mu_);
  bool r = raised_;
  raised_ = false;
  return r;
}

void Signal::set_waker(std::function<void()> waker) {
  std::lock_guard lock(mu_);
  waker_ = std::move(waker);
}

std::string SessionShared::title() const {
  std::lock_guard lock(mu_);
  return title_;
}

void SessionShared::set_title(std::string title) {
  {
    std::lock_guard lock(mu_);
    title_ = std::move(title);
  }
  mark_dirty();
}

std::string SessionShared::share_session() const {
  std::lock_guard lock(mu_);
  return share_session_;
}

void SessionShared::set_share_session(std::string name) {
  std::lock_guard lock(mu_);
  share_session_ = std::move(name);
}

SessionStatus SessionShared::status() const {
  std::lock_guard lock(mu_);
  return status_;
}

void SessionShared::set_status(SessionStatus status) {
  {
    std::lock_guard lock(mu_);
    if (status_ == status) return;
    status_ = std::move(status);
  }
  dirty_ = true;
  notify_();
}

std::optional<std::string> SessionShared::take_clipboard() {
  std::lock_guard lock(mu_);
  auto c = std::move(clipboard_);
  clipboard_.reset();
  return c;
}

std::optional<std::string> SessionShared::take_exit_message() {
  std::lock_guard lock(mu_);
  auto m = std::move(exit_message_);
  exit_message_.reset();
  return m;
}

void SessionShared::clear_exit_message() {
  std::lock_guard lock(mu_);
  exit_message_.reset();
}

SessionSize SessionShared::size() const {
  std::lock_guard lock(mu_);
  return size_;
}

std::pair<bool, bool> SessionShared::store_size(SessionSize size) {
  std::lock_guard lock(mu_);
  if (size == size_) return {false, false};
  bool cells = size.columns != size_.columns || size.rows != size_.rows;
  size_ = size;
  return {true, cells};
}

void SessionShared::on_event(TermEvent event) {
  std::visit(
      [this](auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, event::Wakeup> ||
                      std::is_same_v<E, event::MouseCursorDirty> ||
                      std::is_same_v<E, event::CursorBlinkingChange>) {
          mark_dirty();
        } else if constexpr (std::is_same_v<E, event::Title>) {
          set_title(std::move(e.text));
        } else if constexpr (std::is_same_v<E, event::ResetTitle>) {
          set_title("");
        } else if constexpr (std::is_same_v<E, event::ClipboardStore>) {
          {
            std::lock_guard lock(mu_);
            clipboard_ = std::move(e.text);
          }
          mark_dirty();
        } else if constexpr (std::is_same_v<E, event::ClipboardLoad>) {
          // The program in the terminal never reads the clipboard.
        } else if constexpr (std::is_same_v<E, event::ColorRequest>) {
          Rgb c = palette_rgb(current_scheme(), e.index);
          input_->push(input::Bytes{e.format(c)});
        } else if constexpr (std::is_same_v<E, event::PtyWrite>) {
          input_->push(input::Bytes{std::move(e.text)});
        } else if constexpr (std::is_same_v<E, event::TextAreaSizeRequest>) {
          SessionSize s = size();
          input_->push(input::Bytes{e.format(
              {s.columns, s.rows, s.cell_width, s.cell_height, s.area_width, s.area_height})});
        } else if constexpr (std::is_same_v<E, event::Bell>) {
          bell_ = true;
          mark_dirty();
        } else if constexpr (std::is_same_v<E, event::Exit>) {
          exit_requested_.raise();
        } else if constexpr (std::is_same_v<E, event::ChildExit>) {
          std::lock_guard lock(mu_);
          exit_message_ = e.code == 0 ? std::string("the shell exited")
                                      : "the shell exited (" + std::to_string(e.code) + ")";
        } else {
          // A new terminal event fails here until the session answers it.
          static_assert(!sizeof(E*), "a terminal event the session does not answer");
        }
      },
      event);
}

TerminalSession& TerminalSession::operator=(TerminalSession&& o) noexcept {
  if (this != &o) {
    close();
    term_ = std::move(o.term_);
    shared_ = std::move(o.shared_);
  }
  return *this;
}

TerminalSession::~TerminalSession() {
  close();
}

void TerminalSession::close() {
  if (shared_) shared_->input().push(input::Close{});
  shared_.reset();
  term_.reset();
}

TermConfig session_config(size_t scrollback, CursorShape shape) {
  TermConfig c;
  c.word_separators = U",\u2502`|:\"' ()[]{}<>\t";
  c.scrollback = scrollback;
  c.cursor_shape = shape;
  return c;
}

TerminalSession make_session(std::function<void()> notify, size_t scrollback, CursorShape shape) {
  auto shared = std::make_shared<SessionShared>(std::move(notify), std::make_shared<InputQueue>());
  // The terminal keeps its listener alive.
  auto term = std::shared_ptr<SharedTerm>(
      new SharedTerm(session_config(scrollback, shape), 100, 30, shared.get()),
      [keep = shared](SharedTerm* t) { delete t; });
  return TerminalSession(std::move(term), std::move(shared));
}

SessionStatus session_status(const TerminalSession& s) {
  return s.shared()->status();
}

std::string terminal_title(const TerminalSession& s) {
  return s.shared()->title();
}

void set_session_status(SessionShared& shared, SessionStatus status) {
  shared.set_status(std::move(status));
}

void resize_session(const TerminalSession& s, int columns, int rows, float cell_width,
                    float cell_height) {
  auto pixels = [](double v) { return uint16_t(std::clamp(std::lround(v), 0L, 65535L)); };
  SessionSize size{uint16_t(std::clamp(columns, 2, 65535)), uint16_t(std::clamp(rows, 1, 65535)),
                   pixels(cell_width), pixels(cell_height)};
  size.area_width = pixels(double(size.columns) * cell_width);
  size.area_height = pixels(double(size.rows) * cell_height);
  auto [changed, cells] = s.shared()->store_size(size);
  if (!changed || !cells) return;
  base::log::debug("qv_core::session", "grid {}x{} (cell {}x{})", size.columns, size.rows,
                   size.cell_width, size.cell_height);
  {
    auto term = s.term()->lock();
    term->resize(size.columns, size.rows);
  }
  s.shared()->input().push(input::Resize{size.columns, size.rows});
}

void apply_terminal_options(const TerminalSession& s, size_t scrollback, CursorShape shape) {
  {
    auto term = s.term()->lock();
    term->set_options(session_config(scrollback, shape));
  }
  s.shared()->dirty() = true;
}

bool push_session_input(SessionShared& shared, SessionInput item) {
  return shared.input().push(std::move(item));
}

std::unique_ptr<Term> history_term(const records::PaneHistory& history, size_t scrollback) {
  static NullListener discard;
  int columns = std::max<int>(history.width, 2);
  int rows = std::max<int>(history.height, 1);
  size_t lines = std::max<size_t>(scrollback, size_t(history.historySize) + history.height);
  auto term =
      std::make_unique<Term>(session_config(lines, CursorShape::Block), columns, rows, &discard);
  std::string_view text = history.text;
  if (text.ends_with('\n')) text.remove_suffix(1);
  std::string joined;
  joined.reserve(text.size() + text.size() / 16);
  size_t start = 0;
  for (;;) {
    size_t nl = text.find('\n', start);
    joined.append(text.substr(start, nl == std::string_view::npos ? nl : nl - start));
    if (nl == std::string_view::npos) break;
    joined.append("\x1b[0m\r\n");
    start = nl + 1;
  }
  term->feed(joined);
  return term;
}

CursorShape cursor_shape_of(std::string_view setting) {
  if (setting == "beam") return CursorShape::Beam;
  if (setting == "underline") return CursorShape::Underline;
  return CursorShape::Block;
}

}  // namespace desktop::terminal
