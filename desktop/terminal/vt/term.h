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
#include <unordered_map>
#include <vector>

#include "desktop/terminal/vt/cell.h"
#include "desktop/terminal/vt/events.h"
#include "desktop/terminal/vt/grid.h"
#include "desktop/terminal/vt/scanner.h"

struct VTerm;
struct VTermState;

namespace desktop::terminal {

enum class CursorShape { Block, Underline, Beam, HollowBlock, Hidden };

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

struct Hyperlink {
  std::string id;  // the program's id parameter, or empty
  std::string uri;
};

// The modes a view reads.
struct TermModes {
  bool app_cursor = false;        // DECSET 1
  bool bracketed_paste = false;   // DECSET 2004
  bool sgr_mouse = false;         // DECSET 1006
  bool alternate_scroll = false;  // DECSET 1007
  bool alt_screen = false;
  bool show_cursor = true;
  enum class Mouse { None, Click, Drag, Motion } mouse = Mouse::None;
  bool mouse_tracking() const { return mouse != Mouse::None; }
  bool mouse_motion() const { return mouse == Mouse::Drag || mouse == Mouse::Motion; }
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
  const std::u32string* zerowidth(const Cell& c) const;
  const Hyperlink* hyperlink(const Cell& c) const;
  // A colour the program set (OSC 4, 10, 11, 12), or none.
  std::optional<Rgb> color(uint16_t index) const;
  TermModes modes() const;
  const std::string& title() const { return title_; }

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

  // Callbacks of the state layer (vterm_callbacks.cpp).
  struct Callbacks;

 private:
  friend struct Callbacks;
  friend class TermSelection;
  Grid& grid() { return alt_screen_ ? alt_ : primary_; }
  const Grid& grid() const { return alt_screen_ ? alt_ : primary_; }
  void emit(TermEvent e) { listener_->on_event(std::move(e)); }
  void write_vterm(const char* bytes, size_t len);
  bool wanted(const EscSequence& seq) const;
  bool fast_ready();
  size_t fast_text(std::string_view text);
  void mend_wide_halves(Row& r, int col, int width);
  bool soft_wrap_into(int row, int width);
  Cell pen_cell() const;
  void apply_sequence(const EscSequence& seq);
  void apply_sgr(const EscSequence& seq);
  void reset_extras();
  uint32_t intern_zerowidth(const uint32_t* chars, int count);
  Cell blank_cell() const;
  int64_t absolute(int line) const { return int64_t(grid().pushed()) + line; }
  void lines_pushed(int n);

  // Handlers of the state layer and its unrecognised sequences.
  void on_glyph(const uint32_t* chars, int width, int row, int col);
  void on_scroll(int top, int bottom, int left, int right, int down, int right_by);
  void on_move_rect(int dst_top, int dst_bottom, int dst_left, int dst_right, int src_top,
                    int src_left);
  void on_erase(int top, int bottom, int left, int right);
  void on_cursor(int row, int col, bool visible);
  void cursor_moved(int row, int col) {
    cursor_ = {row, col};
    if (glyph_pending_ && !(glyph_cursor_ == GridPos{row, col})) glyph_pending_ = false;
  }
  void on_pen_attr(int attr, const void* value);
  void on_termprop(int prop, const void* value);
  void on_resize_state(int rows, int cols, int* delta_row, int* delta_col);
  bool on_osc(std::string_view command);
  bool on_csi(const char* leader, const long args[], int argcount, const char* intermediates,
              char command);
  void osc_color(std::string_view command, int base);
  void osc_hyperlink(std::string_view command);
  void osc_clipboard(std::string_view command);

  TermConfig config_;
  EventListener* listener_;
  VTerm* vt_ = nullptr;
  VTermState* state_ = nullptr;
  Grid primary_;
  Grid alt_;
  bool alt_screen_ = false;
  EscScanner scanner_;
  std::string utf8_tail_;  // the start of a character the next read ends

  // The pen as libvterm reports it, and the attributes it does not know.
  Cell pen_;
  struct Extras {
    bool dim = false;
    bool hidden = false;
    uint16_t underline = 0;  // one of the underline flags, or 0
    bool fg_named = true;    // the foreground came from SGR 30-37 or 90-97 (or is the default)
  };
  Extras extras_, saved_extras_, saved_extras_alt_;
  bool libvterm_underline_ = false;
  uint16_t pen_flags_ = 0;  // bold, italic, reverse, strike from libvterm

  // Modes and properties.
  TermModes modes_;
  std::optional<CursorShape> program_shape_;  // DECSCUSR; none: the configured shape
  bool cursor_visible_ = true;
  GridPos cursor_;
  std::string title_;

  // What the fast path for plain text must know of libvterm's state.
  bool insert_mode_ = false;                  // IRM
  bool newline_mode_ = false;                 // LNM
  bool autowrap_ = true;                      // DECAWM
  bool origin_mode_ = false;                  // DECOM
  bool lr_margins_ = false;                   // DECLRMM
  int region_top_ = -1, region_bottom_ = -1;  // DECSTBM, 0-based, -1: unset
  bool charset_ascii_[4] = {true, true, true, true};
  int gl_ = 0;  // the set invoked into GL
  bool force_slow_ = false;
  bool tabs_default_ = true;  // no HTS or TBC since the last reset
  bool line_attrs_ = false;   // a row may be double width or height
  bool fast_path_ = true;
  bool mirroring_ = false;  // libvterm catches up with the fast path: callbacks ignored
  // libvterm's cursor as the fast path left it (`wrap`: 1 waits to wrap,
  // 0 not, -1 not known); none once anything else wrote to libvterm.
  struct FastCursor {
    int row, col, wrap;
  };
  std::optional<FastCursor> fast_cursor_;
  void reset_fast_state();

  // Wrap detection: where the last glyph ended.
  bool glyph_pending_ = false;
  int glyph_row_ = 0;
  int glyph_end_ = 0;
  GridPos glyph_cursor_;

  // Tables the cells point into.
  std::vector<std::u32string> zerowidth_;
  std::unordered_map<std::u32string, uint16_t> zerowidth_index_;
  std::vector<Hyperlink> links_;
  std::unordered_map<std::string, uint32_t> link_index_;
  size_t link_bytes_ = 0;
  uint32_t active_link_ = 0;
  std::optional<Rgb> colors_[kPaletteSize];

  int display_offset_ = 0;
  TermSelection selection_{*this};
};

}  // namespace desktop::terminal
