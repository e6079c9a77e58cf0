// One pane's terminal session: the terminal (grid, modes, selection) under
// its fair lock, and the small record the view and the session's I/O task
// share: status, title, a pending clipboard write, the size, the dirty and
// bell flags, and the unbounded queue of input from the view to the task.
// A change the view must show sets `dirty`; only the step from clean to
// dirty wakes the view.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "desktop/records/panes.h"
#include "desktop/terminal/vt/events.h"
#include "desktop/terminal/vt/pty.h"
#include "desktop/terminal/vt/term.h"

namespace desktop::terminal {

struct SessionSize {
  uint16_t columns = 100;
  uint16_t rows = 30;
  uint16_t cell_width = 8;
  uint16_t cell_height = 16;
  // The cells' area in pixels (a cell is rarely a whole number of them);
  // 0: the cells' count times the cell.
  uint16_t area_width = 0;
  uint16_t area_height = 0;
  friend bool operator==(const SessionSize&, const SessionSize&) = default;
};

struct SessionStatus {
  enum class Kind { Connecting, Connected, Retrying, Ended, Failed, NoFreePty };
  Kind kind = Kind::Connecting;
  std::string message;   // Retrying, Ended, Failed
  uint32_t attempt = 0;  // Retrying: 1 to 8

  static SessionStatus connecting() { return {}; }
  static SessionStatus connected() { return {Kind::Connected, {}, 0}; }
  static SessionStatus retrying(std::string m, uint32_t attempt) {
    return {Kind::Retrying, std::move(m), attempt};
  }
  static SessionStatus ended(std::string m) { return {Kind::Ended, std::move(m), 0}; }
  static SessionStatus failed(std::string m) { return {Kind::Failed, std::move(m), 0}; }
  static SessionStatus no_free_pty() { return {Kind::NoFreePty, {}, 0}; }
  friend bool operator==(const SessionStatus&, const SessionStatus&) = default;
};

namespace input {
struct Bytes {
  std::string bytes;
};
struct Resize {
  uint16_t columns = 0, rows = 0;
};
struct Restart {};
struct Close {};
}  // namespace input
using SessionInput = std::variant<input::Bytes, input::Resize, input::Restart, input::Close>;

// The session's input: many producers, one consumer (the I/O task), never
// blocking a producer. The consumer names a waker that is called after each
// push; once the consumer has gone, pushes are dropped.
class InputQueue {
 public:
  // False when the consumer has gone (the item is dropped).
  bool push(SessionInput item);
  std::optional<SessionInput> try_pop();
  bool empty() const;
  void set_waker(std::function<void()> waker);
  void consumer_gone();

 private:
  mutable std::mutex mu_;
  std::deque<SessionInput> items_;
  std::function<void()> waker_;
  bool consumer_gone_ = false;
};

// A one-shot notification: a raise with nobody waiting is kept for the next
// waiter.
class Signal {
 public:
  void raise();
  // True (and clears it) when it was raised.
  bool take();
  void set_waker(std::function<void()> waker);

 private:
  std::mutex mu_;
  bool raised_ = false;
  std::function<void()> waker_;
};

// The record the view and the I/O task share; the terminal's listener.
class SessionShared final : public EventListener {
 public:
  SessionShared(std::function<void()> notify, std::shared_ptr<InputQueue> input)
      : notify_(std::move(notify)), input_(std::move(input)) {}

  // Sets `dirty` and wakes the view when it was clean.
  void mark_dirty() {
    if (!dirty_.exchange(true)) notify_();
  }
  // Output from the program reached the terminal. How many times it did:
  // a multiplexer behind it that redraws nothing changed nothing it shows,
  // so what was read of it still holds.
  void note_output() { outputs_.fetch_add(1, std::memory_order_relaxed); }
  uint64_t outputs() const { return outputs_.load(std::memory_order_relaxed); }
  void notify() { notify_(); }
  InputQueue& input() { return *input_; }
  const std::shared_ptr<InputQueue>& input_queue() const { return input_; }

  std::string title() const;
  void set_title(std::string title);
  // The share session the I/O task opens at its next connection: the pane
  // follows its session when it is renamed.
  std::string share_session() const;
  void set_share_session(std::string name);
  SessionStatus status() const;
  // Stores a different status, marks the view dirty and wakes it; an equal
  // one changes nothing.
  void set_status(SessionStatus status);
  std::optional<std::string> take_clipboard();
  Signal& exit_requested() { return exit_requested_; }
  std::optional<std::string> take_exit_message();
  void clear_exit_message();
  SessionSize size() const;
  // Stores the size; answers whether anything changed and whether the grid did.
  std::pair<bool, bool> store_size(SessionSize size);
  std::atomic<uint32_t> shell_pid{0};
  // The shell's start time (clock ticks after boot, /proc/<pid>/stat), set
  // before `shell_pid`: whoever reads the pid later checks it is still
  // that shell, as a reaped shell's pid may name another process.
  std::atomic<uint64_t> shell_start{0};
  std::atomic<bool>& dirty() { return dirty_; }
  std::atomic<bool>& bell() { return bell_; }

  // The terminal's events (raised under the terminal's lock).
  void on_event(TermEvent event) override;

 private:
  std::function<void()> notify_;
  std::shared_ptr<InputQueue> input_;
  mutable std::mutex mu_;
  std::string title_;
  std::string share_session_;
  SessionStatus status_;
  std::optional<std::string> clipboard_;
  std::optional<std::string> exit_message_;
  SessionSize size_;
  Signal exit_requested_;
  std::atomic<bool> dirty_{true};
  std::atomic<bool> bell_{false};
  std::atomic<uint64_t> outputs_{0};
};

// The view's handle: dropping it tells the I/O task (Close) that the pane
// is gone.
class TerminalSession {
 public:
  TerminalSession() = default;
  TerminalSession(std::shared_ptr<SharedTerm> term, std::shared_ptr<SessionShared> shared)
      : term_(std::move(term)), shared_(std::move(shared)) {}
  TerminalSession(TerminalSession&&) noexcept = default;
  TerminalSession& operator=(TerminalSession&& o) noexcept;
  ~TerminalSession();

  const std::shared_ptr<SharedTerm>& term() const { return term_; }
  const std::shared_ptr<SessionShared>& shared() const { return shared_; }
  explicit operator bool() const { return static_cast<bool>(shared_); }

 private:
  void close();
  std::shared_ptr<SharedTerm> term_;
  std::shared_ptr<SessionShared> shared_;
};

// The terminal configuration of a session.
TermConfig session_config(size_t scrollback, CursorShape shape);

// A session: the shared record with `notify` and a new input queue, and a
// terminal of 100 x 30 cells whose events go to that record.
TerminalSession make_session(std::function<void()> notify, size_t scrollback, CursorShape shape);

SessionStatus session_status(const TerminalSession& s);
std::string terminal_title(const TerminalSession& s);
void set_session_status(SessionShared& shared, SessionStatus status);
// The grid element lays the terminal out: clamps, stores, resizes the grid
// and tells the I/O task when the cells changed.
void resize_session(const TerminalSession& s, int columns, int rows, float cell_width,
                    float cell_height);
void apply_terminal_options(const TerminalSession& s, size_t scrollback, CursorShape shape);
bool push_session_input(SessionShared& shared, SessionInput item);

// A stand-alone terminal built from a pane's captured history.
std::unique_ptr<Term> history_term(const records::PaneHistory& history, size_t scrollback);

// "block", "beam", "underline" (else block).
CursorShape cursor_shape_of(std::string_view setting);

}  // namespace desktop::terminal
