// The terminal: libvterm's parser and state machine over our own grid. The
// state layer tells us where glyphs go and how the screen scrolls; we keep
// the cells (with hyperlinks and zero-width characters), the scrollback and
// the alternate screen, the display offset, the selection, the colours a
// program set, and the modes the views need. Not thread-safe: every use
// goes through the session's fair lock (fair_mutex.h).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/terminal/vt/cell.h"
#include "desktop/terminal/vt/events.h"
#include "desktop/terminal/vt/grid.h"
#include "desktop/terminal/vt/marks.h"
#include "desktop/terminal/vt/osc.h"
#include "desktop/terminal/vt/scanner.h"
#include "desktop/terminal/vt/sequence_state.h"
#include "desktop/terminal/vt/soft_wraps.h"
#include "desktop/terminal/vt/vt52.h"

struct VTerm;
struct VTermState;

namespace desktop::terminal {

struct TermConfig {
  // Characters that end a word for semantic selection.
  std::u32string word_separators = U",\u2502`|:\"' ()[]{}<>\t";
  size_t scrollback = 2000;
  CursorShape cursor_shape = CursorShape::Block;
};

// A point of the grid: line 0 is the top screen line, negative lines are
// in the scrollback.
struct Point {
  int32_t line = 0;
  uint32_t column = 0;
  friend bool operator==(const Point&, const Point&) = default;
  friend auto operator<=>(const Point& a, const Point& b) {
    if (a.line != b.line) return a.line <=> b.line;
    return a.column <=> b.column;
  }
};

enum class Side { Left, Right };
enum class SelectionKind { Simple, Semantic, Lines };

// Inclusive cell range of a selection, in reading order.
struct SelectionRange {
  Point start, end;
  bool contains(Point p) const { return start <= p && p <= end; }
};

// How many bytes at the end begin a UTF-8 character that more bytes would
// complete (0 to 3).
size_t incomplete_utf8_tail(std::string_view bytes);

class Term;

// A terminal's selection: anchored to lines that keep their identity while
// the screen scrolls (selection.cpp), read back as a cell range and as
// text; one made on one screen shows only there. A part of its Term.
class TermSelection {
 public:
  explicit TermSelection(const Term& term) : term_(term) {}
  void start(SelectionKind kind, Point point, Side side);
  void update(Point point, Side side);
  void clear() { selection_.reset(); }
  bool active() const { return selection_.has_value(); }
  std::optional<SelectionRange> range() const;
  // The selected text, soft-wrapped lines joined; none without a selection.
  std::optional<std::string> text() const;

 private:
  struct Anchor {
    int64_t line;  // absolute line (the grid's pushed lines + line)
    uint32_t column;
    Side side;
  };
  struct Selection {
    SelectionKind kind;
    bool alt;  // made on the alternate screen
    Anchor start, end;
  };
  Point anchor_point(int64_t absolute, uint32_t column) const;
  Point clamp_point(Point p) const;
  Point semantic_start(Point p) const;
  Point semantic_end(Point p) const;
  bool is_separator(const Cell& c) const;

  const Term& term_;
  std::optional<Selection> selection_;
};

class Term {
 public:
  Term(const TermConfig& config, int columns, int rows, EventListener* listener);
  ~Term();
  Term(const Term&) = delete;
  Term& operator=(const Term&) = delete;

  // Output of the program.
  void feed(std::string_view bytes);
  // Plain text skips libvterm where it can (on by default); off, all of it
  // goes through libvterm, the road the other is checked against.
  void use_fast_path(bool on) { fast_path_ = on; }
  // New size in cells; the primary screen reflows.
  void resize(int columns, int rows);
  // New options; the title is announced again (or reset).
  void set_options(const TermConfig& config);
  const TermConfig& config() const { return config_; }

  int columns() const { return grid().columns(); }
  int screen_lines() const { return grid().rows(); }
  // Saved lines in use above the screen (none on the alternate screen).
  int history_size() const { return grid().history(); }
  int topmost_line() const { return -history_size(); }
  int bottommost_line() const { return screen_lines() - 1; }
  // Saved lines keep only their cells up to their last written one: every
  // cell past a row's end reads as Cell{}.
  const Row& row(int line) const { return grid().at(line); }
  const Cell& cell(Point p) const {
    static const Cell blank{};
    const Row& r = row(p.line);
    return p.column < r.cells.size() ? r.cells[p.column] : blank;
  }
  const std::u32string* zerowidth(const Cell& c) const { return marks_.at(c.zerowidth); }
  const Hyperlink* hyperlink(const Cell& c) const { return osc_.hyperlink(c.link); }
  // A colour the program set (OSC 4, 10, 11, 12), or none.
  std::optional<Rgb> color(uint16_t index) const { return osc_.color(index); }
  TermModes modes() const;
  const std::string& title() const { return osc_.title(); }

  // The cursor: its point (on the screen) and shape as the program left it
  // (Hidden when it hid the cursor).
  Point cursor_point() const;
  CursorShape cursor_shape() const;

  // The view's position in the scrollback: lines scrolled back from the
  // bottom (0 shows the live screen).
  int display_offset() const { return display_offset_; }
  // Scrolls by `lines` (positive toward older lines), within the scrollback.
  void scroll_display(int lines);
  void scroll_to_bottom() { scroll_display(-display_offset_); }

  // Selection.
  TermSelection& selection() { return selection_; }
  const TermSelection& selection() const { return selection_; }
  // The text of a cell range (inclusive), as selections read it.
  std::string text_between(Point start, Point end) const;

  // Clears the screen and the scrollback; the cursor stays.
  void clear_screen_and_history();
  // Puts `row` as the top screen line and the cursor on it at `column`.
  void restore_top_row(const Row& row, uint32_t column);

  // Whether the row of `line` goes on into the next (a soft wrap).
  bool wraps(int line) const { return row(line).wrapped; }
  // The first and last lines of the logical line holding `line`.
  int line_start(int line) const;
  int line_end(int line) const;

  // Callbacks of the state layer (term.cpp).
  struct Callbacks;

 private:
  // Output in ANSI form, up to the sequence that enters VT52 mode (the
  // bytes taken); the rest is VT52's.
  size_t feed_ansi(std::string_view bytes);
  friend struct Callbacks;
  friend class TermSelection;
  Grid& grid() { return alt_screen_ ? alt_ : primary_; }
  const Grid& grid() const { return alt_screen_ ? alt_ : primary_; }
  void emit(TermEvent e) { listener_->on_event(std::move(e)); }
  void write_vterm(const char* bytes, size_t len);
  void apply_sequence(const EscSequence& seq);
  // What libvterm gets in place of a sequence it would get wrong (empty
  // when the terminal answered it itself), or none: the sequence as it is.
  std::optional<std::string> own_form(const EscSequence& seq);
  // DECSC per screen, as xterm keeps it (libvterm keeps one for both): the
  // cursor and the pen as the bytes that put them back.
  void note_saved_cursor(int screen);
  std::string restore_cursor_bytes(int screen) const;
  bool fast_ready();
  size_t fast_text(std::string_view text);
  void mend_wide_halves(Row& r, int col, int width);
  Cell pen_cell() const;
  Cell blank_cell() const;
  int64_t absolute(int line) const { return int64_t(grid().pushed()) + line; }
  void lines_pushed(int n);

  // Handlers of the state layer and its unrecognised CSI sequences.
  void on_glyph(const uint32_t* chars, int width, int row, int col);
  void on_scroll(int top, int bottom, int left, int right, int down, int right_by);
  void on_move_rect(int dst_top, int dst_bottom, int dst_left, int dst_right, int src_top,
                    int src_left);
  void on_erase(int top, int bottom, int left, int right);
  void on_cursor(int row, int col, bool visible);
  void on_pen_attr(int attr, const void* value);
  void on_termprop(int prop, const void* value);
  void on_resize_state(int rows, int cols, int* delta_row, int* delta_col);
  bool on_csi(const char* leader, const long args[], int argcount, const char* intermediates,
              char command);

  TermConfig config_;
  EventListener* listener_;
  VTerm* vt_ = nullptr;
  VTermState* state_ = nullptr;
  Grid primary_;
  Grid alt_;
  bool alt_screen_ = false;
  EscScanner scanner_;
  std::string utf8_tail_;  // the start of a character the next read ends
  Vt52 vt52_;

  // The pen as libvterm reports it; the rest of it is the sequence state's.
  Cell pen_;
  uint16_t pen_flags_ = 0;  // bold, italic, reverse, strike from libvterm
  SequenceState seq_;
  OscState osc_{listener_};

  TermModes::Mouse mouse_ = TermModes::Mouse::None;
  bool cursor_visible_ = true;
  bool reverse_screen_ = false;
  struct SavedCursor {
    int row = 0, col = 0;
    std::string sgr;
  };
  std::optional<SavedCursor> saved_cursor_[2];  // the primary's and the alternate's
  int saved_slot_screen_ = 0;                   // whose save libvterm's one slot holds

  // The fast path for plain text.
  bool line_attrs_ = false;  // a row may be double width or height
  bool fast_path_ = true;
  bool mirroring_ = false;  // libvterm catches up with the fast path: callbacks ignored
  // libvterm's cursor as the fast path left it (`wrap`: 1 waits to wrap,
  // 0 not, -1 not known); none once anything else wrote to libvterm.
  struct FastCursor {
    int row, col, wrap;
  };
  std::optional<FastCursor> fast_cursor_;
  SoftWraps wraps_;
  MarkTable marks_;

  int display_offset_ = 0;
  TermSelection selection_{*this};
};

}  // namespace desktop::terminal
