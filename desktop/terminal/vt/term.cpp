#include "desktop/terminal/vt/term.h"

#include <vterm.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace desktop::terminal {

// The state layer's callbacks, forwarded to the terminal.
struct Term::Callbacks {
  static Term& self(void* user) { return *static_cast<Term*>(user); }

  static int putglyph(VTermGlyphInfo* info, VTermPos pos, void* user) {
    self(user).on_glyph(info->chars, info->width, pos.row, pos.col);
    return 1;
  }
  static int movecursor(VTermPos pos, VTermPos, int visible, void* user) {
    self(user).on_cursor(pos.row, pos.col, visible != 0);
    return 1;
  }
  static int scrollrect(VTermRect r, int down, int right, void* user) {
    self(user).on_scroll(r.start_row, r.end_row, r.start_col, r.end_col, down, right);
    return 1;
  }
  static int moverect(VTermRect dst, VTermRect src, void* user) {
    self(user).on_move_rect(dst.start_row, dst.end_row, dst.start_col, dst.end_col, src.start_row,
                            src.start_col);
    return 1;
  }
  static int erase(VTermRect r, int, void* user) {
    self(user).on_erase(r.start_row, r.end_row, r.start_col, r.end_col);
    return 1;
  }
  static int initpen(void* user) {
    Term& t = self(user);
    t.pen_ = Cell{};
    t.pen_flags_ = 0;
    return 1;
  }
  static int setpenattr(VTermAttr attr, VTermValue* val, void* user) {
    self(user).on_pen_attr(int(attr), val);
    return 1;
  }
  static int settermprop(VTermProp prop, VTermValue* val, void* user) {
    self(user).on_termprop(int(prop), val);
    return 1;
  }
  static int bell(void* user) {
    self(user).emit(event::Bell{});
    return 1;
  }
  static int setlineinfo(int row, const VTermLineInfo* info, const VTermLineInfo*, void* user) {
    Term& t = self(user);
    if (info->doublewidth || info->doubleheight) t.line_attrs_ = true;
    if (row >= 0 && row < t.grid().rows())
      t.grid().at(row).size = info->doubleheight == 1   ? LineSize::DoubleTop
                              : info->doubleheight == 2 ? LineSize::DoubleBottom
                              : info->doublewidth       ? LineSize::DoubleWidth
                                                        : LineSize::Normal;
    return 1;
  }
  static int resize(int rows, int cols, VTermPos* delta, void* user) {
    self(user).on_resize_state(rows, cols, &delta->row, &delta->col);
    return 1;
  }
  static int osc(const char* command, size_t len, void* user) {
    return self(user).osc_.handle(std::string_view(command, len)) ? 1 : 0;
  }
  static int csi(const char* leader, const long args[], int argcount, const char* intermed,
                 char command, void* user) {
    return self(user).on_csi(leader, args, argcount, intermed, command) ? 1 : 0;
  }
  static void output(const char* s, size_t len, void* user) {
    self(user).emit(event::PtyWrite{std::string(s, len)});
  }
};

namespace {

const VTermStateCallbacks kStateCallbacks = {
    .putglyph = &Term::Callbacks::putglyph,
    .movecursor = &Term::Callbacks::movecursor,
    .scrollrect = &Term::Callbacks::scrollrect,
    .moverect = &Term::Callbacks::moverect,
    .erase = &Term::Callbacks::erase,
    .initpen = &Term::Callbacks::initpen,
    .setpenattr = &Term::Callbacks::setpenattr,
    .settermprop = &Term::Callbacks::settermprop,
    .bell = &Term::Callbacks::bell,
    .resize = &Term::Callbacks::resize,
    .setlineinfo = &Term::Callbacks::setlineinfo,
};

const VTermParserCallbacks kFallbacks = {
    .text = nullptr,
    .control = nullptr,
    .escape = nullptr,
    .csi = &Term::Callbacks::csi,
    .osc = &Term::Callbacks::osc,
    .dcs = nullptr,
    .resize = nullptr,
};

Color color_of(const VTermColor& c) {
  if (VTERM_COLOR_IS_DEFAULT_FG(&c)) return Color::named(kForeground);
  if (VTERM_COLOR_IS_DEFAULT_BG(&c)) return Color::named(kBackground);
  if (VTERM_COLOR_IS_INDEXED(&c)) return Color::indexed(c.indexed.idx);
  return Color::direct({c.rgb.red, c.rgb.green, c.rgb.blue});
}

}  // namespace

Term::Term(const TermConfig& config, int columns, int rows, EventListener* listener)
    : config_(config),
      listener_(listener),
      primary_(std::max(columns, 1), std::max(rows, 1), config.scrollback),
      alt_(std::max(columns, 1), std::max(rows, 1), 0) {
  columns = std::max(columns, 1);
  rows = std::max(rows, 1);
  vt_ = vterm_new(rows, columns);
  vterm_set_utf8(vt_, 1);
  vterm_output_set_callback(vt_, &Callbacks::output, this);
  state_ = vterm_obtain_state(vt_);
  vterm_state_set_callbacks(state_, &kStateCallbacks, this);
  vterm_state_set_unrecognised_fallbacks(state_, &kFallbacks, this);
  vterm_state_set_bold_highbright(state_, 0);
  vterm_state_reset(state_, 1);
}

Term::~Term() {
  vterm_free(vt_);
}

void Term::write_vterm(const char* bytes, size_t len) {
  if (len == 0) return;
  fast_cursor_.reset();
  // SO and SI switch the character set in GL: the last one counts.
  const void* so = ::memrchr(bytes, 0x0e, len);
  const void* si = ::memrchr(bytes, 0x0f, len);
  if (so || si) seq_.shifted_out(so > si);
  // libvterm decodes a text run into an array on its stack: large writes go
  // in pieces.
  constexpr size_t kPiece = 4096;
  while (len > 0) {
    size_t n = std::min(len, kPiece);
    vterm_input_write(vt_, bytes, n);
    bytes += n;
    len -= n;
  }
}

size_t incomplete_utf8_tail(std::string_view bytes) {
  const size_t n = bytes.size();
  for (size_t k = 1; k <= std::min<size_t>(3, n); ++k) {
    unsigned char c = static_cast<unsigned char>(bytes[n - k]);
    if ((c & 0xc0) == 0x80) continue;  // a continuation byte
    size_t need = c >= 0xf0 && c < 0xf8 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 1;
    return need > k ? k : 0;
  }
  return 0;
}

void Term::feed(std::string_view input) {
  // libvterm drops a character cut by the end of a write when its text run
  // began with ASCII: the cut one waits for the next read.
  std::string joined;
  if (!utf8_tail_.empty()) {
    joined = utf8_tail_;
    joined += input;
    utf8_tail_.clear();
    input = joined;
  }
  size_t tail = incomplete_utf8_tail(input);
  utf8_tail_.assign(input.substr(input.size() - tail));
  std::string_view bytes = input.substr(0, input.size() - tail);
  if (bytes.empty()) return;
  while (!bytes.empty()) {
    if (!vt52_.on()) {
      bytes.remove_prefix(feed_ansi(bytes));
      continue;
    }
    size_t used = 0;
    std::string answer;
    std::string ansi = vt52_.translate(bytes, used, answer);
    if (!ansi.empty()) feed_ansi(ansi);
    if (!answer.empty()) emit(event::PtyWrite{std::move(answer)});
    bytes.remove_prefix(used);
  }
  emit(event::Wakeup{});
}

size_t Term::feed_ansi(std::string_view bytes) {
  const bool vt52 = vt52_.on();  // VT52's sequences in their ANSI form
  size_t done = 0;               // bytes before this have gone to libvterm or the fast path
  size_t pos = 0;                // where the scanner goes on
  const bool ground = scanner_.ground();
  EscSequence seq;
  bool first = true;  // only the first sequence of a read can have begun in an earlier one
  for (;;) {
    size_t start = 0;
    size_t end = scanner_.next(bytes, pos, seq, &start);
    size_t text_end = end == EscScanner::npos ? bytes.size() : start;
    // Plain text between sequences takes the fast path where it can.
    if ((pos > 0 || ground) && text_end > pos) {
      // libvterm first takes the sequences before it (the row's width
      // among what they may change).
      write_vterm(bytes.data() + done, pos - done);
      done = pos;
      if (fast_ready()) done = pos + fast_text(bytes.substr(pos, text_end - pos));
      seq_.text_done();
    }
    if (end == EscScanner::npos) break;
    const bool carried = first && !ground;
    first = false;
    pos = end;
    if (!SequenceState::wanted(seq)) continue;
    write_vterm(bytes.data() + done, start - done);
    if (auto own = own_form(seq)) {
      // libvterm may hold the start of this sequence from the read before:
      // CAN drops it.
      if (carried) write_vterm("\x18", 1);
      write_vterm(own->data(), own->size());
    } else {
      write_vterm(bytes.data() + start, end - start);
    }
    done = end;
    apply_sequence(seq);
    // What follows is VT52's.
    if (!vt52 && vt52_.on()) return end;
  }
  write_vterm(bytes.data() + done, bytes.size() - done);
  return bytes.size();
}

Cell Term::pen_cell() const {
  const PenExtras& extras = seq_.extras();
  Cell c;
  c.fg = pen_.fg.kind() == Color::Kind::Indexed && pen_.fg.index() < 16 && extras.fg_named
             ? Color::named(pen_.fg.index())
             : pen_.fg;
  c.bg = pen_.bg.kind() == Color::Kind::Indexed && pen_.bg.index() < 16
             ? Color::named(pen_.bg.index())
             : pen_.bg;
  c.flags = pen_flags_ | extras.underline;
  if (extras.dim) c.flags |= flag::kDim;
  if (extras.hidden) c.flags |= flag::kHidden;
  // Only an underlined cell keeps the underline's colour: the others stay
  // equal to blank cells.
  if (c.flags & flag::kAnyUnderline) c.underline = extras.underline_color;
  c.link = osc_.active_link();
  return c;
}

void Term::apply_sequence(const EscSequence& seq) {
  const int screen = alt_screen_ ? 1 : 0;
  if (seq.kind == EscSequence::Kind::Esc && !seq.intermediate && seq.final == '7') {
    note_saved_cursor(screen);
  } else if (seq.kind == EscSequence::Kind::Csi && !seq.intermediate) {
    if (!seq.leader && seq.final == 's' && seq.count == 0 && !seq_.lr_margins())
      note_saved_cursor(screen);
    // DECANM reset: VT52 mode.
    if (seq.leader == '?' && seq.final == 'l')
      for (int i = 0; i < seq.count; ++i)
        if (seq.arg(i) == 2) vt52_.enter();
    if (seq.leader == '?' && seq.final == 'h')
      for (int i = 0; i < seq.count; ++i) {
        if (seq.arg(i) == 1048) note_saved_cursor(screen);
        if (seq.arg(i) == 1049) note_saved_cursor(0);  // saved before the switch
      }
  }
  switch (seq_.apply(seq)) {
    case SequenceState::Effect::FullReset:
      osc_.reset();
      saved_cursor_[0].reset();
      saved_cursor_[1].reset();
      saved_slot_screen_ = 0;
      break;
    case SequenceState::Effect::CursorShape:
      emit(event::CursorBlinkingChange{});
      break;
    case SequenceState::Effect::None:
      break;
  }
}

namespace {

// SGR for libvterm 0.1.4, which reads colours only in the ';' form and
// takes SGR 58's parameters for attributes of their own: the ':' forms of
// 38 and 48 (with or without ITU's colour space) become the ';' forms, and
// the underline colour (58, 59) is left out. None: the sequence as it is.
std::optional<std::string> sgr_for_libvterm(const EscSequence& seq) {
  // Most SGR has neither: a look before anything is built.
  bool maybe = false;
  for (int k = 0; k < seq.count && !maybe; ++k)
    maybe = seq.params[k].sub || seq.arg(k) == 58 || seq.arg(k) == 59;
  if (!maybe) return std::nullopt;
  std::string out = "\x1b[";
  bool changed = false;
  int i = 0;
  while (i < seq.count) {
    int j = i + 1;
    while (j < seq.count && seq.params[j].sub) ++j;
    const uint32_t v = seq.arg(i, 0);
    const bool colour = v == 38 || v == 48 || v == 58;
    int next = j;
    if (colour && j == i + 1) {  // the ';' form: its values follow
      uint32_t mode = seq.arg(i + 1, 0);
      next = std::min(seq.count, i + 2 + (mode == 5 ? 1 : mode == 2 ? 3 : 0));
    }
    std::string group;
    if (v == 58 || v == 59) {
      changed = true;  // libvterm does not draw it
    } else if (colour && j > i + 1) {
      changed = true;
      uint32_t mode = seq.arg(i + 1, 0);
      group = std::to_string(v);
      if (mode == 5) {
        group += ";5;" + std::to_string(seq.arg(i + 2, 0));
      } else if (mode == 2) {
        int first = j - i >= 6 ? i + 3 : i + 2;  // past the colour space
        group += ";2";
        for (int k = first; k < first + 3; ++k) group += ";" + std::to_string(seq.arg(k, 0));
      }
    } else {
      for (int k = i; k < next; ++k) {
        if (k > i) group += seq.params[k].sub ? ":" : ";";
        if (!seq.params[k].missing) {
          group += std::to_string(seq.params[k].value);
        } else if (k == i) {
          group += '0';  // SGR's missing parameter
        }
      }
    }
    if (!group.empty()) {
      if (out.size() > 2) out += ';';
      out += group;
    }
    i = std::max(next, i + 1);
  }
  if (!changed) return std::nullopt;
  // Nothing left would be SGR 0: a sequence of only an underline colour
  // goes nowhere.
  if (out.size() == 2) return std::string();
  return out + "m";
}

}  // namespace

namespace {

void put_sgr_color(std::string& out, Color c, bool fg, bool named_ok) {
  if (c.kind() == Color::Kind::Direct) {
    Rgb rgb = c.rgb();
    out += fg ? ";38;2;" : ";48;2;";
    out += std::to_string(rgb.r) + ";" + std::to_string(rgb.g) + ";" + std::to_string(rgb.b);
  } else if (c.index() < 16 && (named_ok || c.kind() == Color::Kind::Named)) {
    int base = c.index() < 8 ? (fg ? 30 : 40) : (fg ? 82 : 92);
    out += ";" + std::to_string(base + c.index());
  } else if (c.index() < 256) {
    out += (fg ? ";38;5;" : ";48;5;") + std::to_string(c.index());
  }  // the default colours: SGR 0 gave them
}

}  // namespace

void Term::note_saved_cursor(int screen) {
  VTermPos pos;
  vterm_state_get_cursorpos(state_, &pos);
  const PenExtras& x = seq_.extras();
  std::string sgr = "\x1b[0";
  if (pen_flags_ & flag::kBold) sgr += ";1";
  if (x.dim) sgr += ";2";
  if (pen_flags_ & flag::kItalic) sgr += ";3";
  if (x.underline & flag::kUnderline) sgr += ";4";
  if (x.underline & flag::kDoubleUnderline) sgr += ";21";
  if (x.underline & flag::kUndercurl) sgr += ";4:3";
  if (x.underline & flag::kDottedUnderline) sgr += ";4:4";
  if (x.underline & flag::kDashedUnderline) sgr += ";4:5";
  if (pen_flags_ & flag::kInverse) sgr += ";7";
  if (x.hidden) sgr += ";8";
  if (pen_flags_ & flag::kStrikeout) sgr += ";9";
  put_sgr_color(sgr, pen_.fg, true, x.fg_named);
  put_sgr_color(sgr, pen_.bg, false, true);
  if (Color u = x.underline_color; u != Color::named(kForeground)) {
    if (u.kind() == Color::Kind::Direct)
      sgr += ";58;2;" + std::to_string(u.rgb().r) + ";" + std::to_string(u.rgb().g) + ";" +
             std::to_string(u.rgb().b);
    else
      sgr += ";58;5;" + std::to_string(u.index());
  }
  saved_cursor_[screen] = SavedCursor{pos.row, pos.col, sgr + "m"};
  saved_slot_screen_ = screen;
}

std::string Term::restore_cursor_bytes(int screen) const {
  const SavedCursor& s = *saved_cursor_[screen];
  return "\x1b[" + std::to_string(s.row - seq_.origin_row() + 1) + ";" + std::to_string(s.col + 1) +
         "H" + s.sgr;
}

std::optional<std::string> Term::own_form(const EscSequence& seq) {
  const int screen = alt_screen_ ? 1 : 0;
  if (seq.kind == EscSequence::Kind::Esc) {
    // DECRC on a screen whose save is not the one libvterm holds: its own.
    if (!seq.intermediate && seq.final == '8' && saved_slot_screen_ != screen &&
        saved_cursor_[screen])
      return restore_cursor_bytes(screen);
    return std::nullopt;
  }
  if (seq.leader && seq.leader != '?') return std::nullopt;
  const bool dec = seq.leader == '?';
  // SCOSC and SCORC (CSI s, CSI u), which libvterm 0.1.4 does not know, as
  // DECSC and DECRC.
  if (!dec && !seq.intermediate && seq.count == 0 && seq.final == 's' && !seq_.lr_margins())
    return std::string(
        "\x1b"
        "7");
  if (!dec && !seq.intermediate && seq.count == 0 && seq.final == 'u') {
    if (saved_slot_screen_ != screen && saved_cursor_[screen]) return restore_cursor_bytes(screen);
    return std::string(
        "\x1b"
        "8");
  }
  if (!seq.intermediate && (seq.final == 'h' || seq.final == 'l')) {
    // libvterm 0.1.4 applies only the first mode of a set or reset, knows
    // the alternate screen as 1047, not 47, and ignores DECCOLM: each mode
    // goes on its own, in a form it knows.
    auto own_mode = [&](uint32_t mode) { return dec && (mode == 47 || mode == 3); };
    // A restore of the cursor (1048, and 1049 back on the primary screen)
    // from a save libvterm no longer holds: the screen's own, after it.
    std::string restore;
    if (dec && seq.final == 'l')
      for (int i = 0; i < seq.count; ++i) {
        int target = seq.arg(i) == 1049 ? 0 : seq.arg(i) == 1048 ? screen : -1;
        if (target >= 0 && saved_slot_screen_ != target && saved_cursor_[target])
          restore = restore_cursor_bytes(target);
      }
    if (seq.count <= 1 && !own_mode(seq.arg(0)) && restore.empty()) return std::nullopt;
    std::string out;
    for (int i = 0; i < seq.count; ++i) {
      if (seq.params[i].missing || seq.params[i].sub) continue;
      uint32_t mode = seq.arg(i);
      if (dec && mode == 3) {
        // The column mode: the size stays the pane's, and the screen is
        // cleared, its margins reset and the cursor homed, as on a VT100.
        out += "\x1b[r\x1b[H\x1b[2J";
        continue;
      }
      out += dec ? "\x1b[?" : "\x1b[";
      out += std::to_string(dec && mode == 47 ? 1047 : mode);
      out += seq.final;
    }
    return out + restore;
  }
  if (!dec && !seq.intermediate && seq.final == 'm') return sgr_for_libvterm(seq);
  if (!seq.intermediate && seq.final == 'n' && seq.arg(0) == 6) {
    // The cursor report counts from the top margin in origin mode.
    VTermPos pos;
    vterm_state_get_cursorpos(state_, &pos);
    emit(event::PtyWrite{std::string(dec ? "\x1b[?" : "\x1b[") +
                         std::to_string(pos.row - seq_.origin_row() + 1) + ";" +
                         std::to_string(pos.col + 1) + "R"});
    return std::string();
  }
  if (dec && seq.intermediate == '$' && seq.final == 'p') {
    // DECRQM of the modes libvterm does not answer: the alternate screens
    // and X10's mouse.
    uint32_t mode = seq.arg(0);
    if (mode != 47 && mode != 1049 && mode != 9) return std::nullopt;
    bool set = mode == 9 ? seq_.modes().x10_mouse : alt_screen_;
    emit(event::PtyWrite{"\x1b[?" + std::to_string(mode) + ";" + (set ? "1" : "2") + "$y"});
    return std::string();
  }
  if (!dec && !seq.intermediate && seq.final == 'c' && seq.arg(0) == 0) {
    // Primary DA: a VT220 with ANSI colour (libvterm says a VT100), so that
    // programs expect function keys.
    emit(event::PtyWrite{"\x1b[?62;22c"});
    return std::string();
  }
  return std::nullopt;
}

Cell Term::blank_cell() const {
  Cell c;
  c.bg = pen_.bg.kind() == Color::Kind::Indexed && pen_.bg.index() < 16
             ? Color::named(pen_.bg.index())
             : pen_.bg;
  return c;
}

void Term::on_glyph(const uint32_t* chars, int width, int row, int col) {
  if (mirroring_) return;
  Grid& g = grid();
  const int cols = g.columns();
  if (row < 0 || row >= g.rows() || col < 0 || col >= cols) return;

  if (col == 0 && wraps_.wraps_into(g, row, width)) {
    // The row may be in the scrollback already, cut after its last cell.
    Row& prev = g.at(wraps_.row());
    prev.cells.resize(size_t(cols));
    Cell lead;
    lead.flags = flag::kLeadingWideCharSpacer;
    prev.cells[size_t(cols - 1)] = lead;
    prev.touch(size_t(cols));
  }

  Row& r = g.at(row);
  Cell& target = r.cells[size_t(col)];
  mend_wide_halves(r, col, width);

  Cell c = pen_cell();
  c.ch = char32_t(chars[0]);
  int count = 1;
  while (count < VTERM_MAX_CHARS_PER_CELL && chars[count]) ++count;
  if (count > 1) c.zerowidth = marks_.intern(chars + 1, count - 1);
  if (width >= 2 && col + 1 < cols) {
    c.flags |= flag::kWideChar;
    Cell spacer = c;
    spacer.ch = U' ';
    spacer.zerowidth = 0;
    spacer.flags = uint16_t((c.flags & ~flag::kWideChar) | flag::kWideCharSpacer);
    Cell& next = r.cells[size_t(col + 1)];
    if ((next.flags & flag::kWideChar) && col + 2 < cols) r.cells[size_t(col + 2)] = blank_cell();
    next = spacer;
  }
  target = c;
  r.touch(size_t(col + 3));
  if (col + width >= cols) r.wrapped = false;

  wraps_.placed(row, col + width, cols);
}

void Term::on_cursor(int row, int col, bool) {
  if (!mirroring_) wraps_.cursor_moved({row, col});
}

void Term::lines_pushed(int n) {
  if (display_offset_ > 0) display_offset_ = std::min(display_offset_ + n, primary_.history());
}

void Term::on_scroll(int top, int bottom, int left, int right, int down, int rightward) {
  Grid& g = grid();
  const int cols = g.columns();
  if (left <= 0 && right >= cols && rightward == 0) {
    Cell blank = blank_cell();
    if (down > 0) {
      bool to_history = !alt_screen_ && top == 0 && bottom == g.rows();
      uint64_t before = g.pushed();
      g.scroll_up(top, bottom, down, blank, to_history);
      if (to_history) lines_pushed(int(g.pushed() - before));
      wraps_.scrolled_up(top, bottom, down, to_history);
    } else if (down < 0) {
      g.scroll_down(top, bottom, -down, blank);
      wraps_.forget();
    }
    return;
  }
  // Part of the width: move the cells and blank what they leave.
  wraps_.forget();
  top = std::clamp(top, 0, g.rows());
  bottom = std::clamp(bottom, top, g.rows());
  left = std::clamp(left, 0, cols);
  right = std::clamp(right, left, cols);
  std::vector<std::vector<Cell>> copy;
  copy.reserve(size_t(bottom - top));
  for (int r = top; r < bottom; ++r)
    copy.emplace_back(g.at(r).cells.begin() + left, g.at(r).cells.begin() + right);
  Cell blank = blank_cell();
  for (int r = top; r < bottom; ++r) {
    g.at(r).touch(size_t(right));
    for (int c = left; c < right; ++c) {
      int sr = r + down, sc = c + rightward;
      g.at(r).cells[size_t(c)] = (sr >= top && sr < bottom && sc >= left && sc < right)
                                     ? copy[size_t(sr - top)][size_t(sc - left)]
                                     : blank;
    }
  }
}

void Term::on_move_rect(int dst_top, int dst_bottom, int dst_left, int dst_right, int src_top,
                        int src_left) {
  Grid& g = grid();
  std::vector<std::vector<Cell>> copy;
  int h = dst_bottom - dst_top, w = dst_right - dst_left;
  if (h <= 0 || w <= 0) return;
  for (int r = 0; r < h; ++r) {
    const Row& src = g.at(src_top + r);
    copy.emplace_back(src.cells.begin() + src_left, src.cells.begin() + src_left + w);
  }
  for (int r = 0; r < h; ++r) {
    Row& dst = g.at(dst_top + r);
    std::copy(copy[size_t(r)].begin(), copy[size_t(r)].end(), dst.cells.begin() + dst_left);
    dst.touch(size_t(dst_right));
  }
}

void Term::on_erase(int top, int bottom, int left, int right) {
  Grid& g = grid();
  const int cols = g.columns();
  top = std::clamp(top, 0, g.rows());
  bottom = std::clamp(bottom, top, g.rows());
  left = std::clamp(left, 0, cols);
  right = std::clamp(right, left, cols);
  Cell blank = blank_cell();
  for (int r = top; r < bottom; ++r) {
    Row& row = g.at(r);
    if (left > 0 && (row.cells[size_t(left)].flags & flag::kWideCharSpacer))
      row.cells[size_t(left - 1)] = blank;
    if (right < cols && (row.cells[size_t(right)].flags & flag::kWideCharSpacer))
      row.cells[size_t(right)] = blank;
    std::fill(row.cells.begin() + left, row.cells.begin() + right, blank);
    if (!(blank == Cell{})) row.touch(size_t(right + 1));
    if (right >= cols) row.wrapped = false;
  }
}

void Term::on_pen_attr(int attr, const void* value) {
  const auto* v = static_cast<const VTermValue*>(value);
  auto set = [&](uint16_t f, bool on) { pen_flags_ = on ? (pen_flags_ | f) : (pen_flags_ & ~f); };
  switch (VTermAttr(attr)) {
    case VTERM_ATTR_BOLD:
      set(flag::kBold, v->boolean);
      break;
    case VTERM_ATTR_ITALIC:
      set(flag::kItalic, v->boolean);
      break;
    case VTERM_ATTR_REVERSE:
      set(flag::kInverse, v->boolean);
      break;
    case VTERM_ATTR_STRIKE:
      set(flag::kStrikeout, v->boolean);
      break;
    case VTERM_ATTR_FOREGROUND:
      pen_.fg = color_of(v->color);
      break;
    case VTERM_ATTR_BACKGROUND:
      pen_.bg = color_of(v->color);
      break;
    default:
      break;  // underline is followed by the scanner; blink and fonts are not shown
  }
}

void Term::on_termprop(int prop, const void* value) {
  const auto* v = static_cast<const VTermValue*>(value);
  switch (VTermProp(prop)) {
    case VTERM_PROP_CURSORVISIBLE:
      cursor_visible_ = v->boolean;
      break;
    case VTERM_PROP_CURSORBLINK:
      emit(event::CursorBlinkingChange{});
      break;
    case VTERM_PROP_ALTSCREEN:
      if (alt_screen_ != bool(v->boolean)) {
        alt_screen_ = v->boolean;
        selection_.clear();
        display_offset_ = 0;
        wraps_.forget();
      }
      break;
    case VTERM_PROP_REVERSE:
      reverse_screen_ = v->boolean;
      break;
    case VTERM_PROP_TITLE:
      osc_.set_title(v->string ? v->string : "");
      break;
    case VTERM_PROP_MOUSE:
      switch (v->number) {
        case VTERM_PROP_MOUSE_CLICK:
          mouse_ = TermModes::Mouse::Click;
          break;
        case VTERM_PROP_MOUSE_DRAG:
          mouse_ = TermModes::Mouse::Drag;
          break;
        case VTERM_PROP_MOUSE_MOVE:
          mouse_ = TermModes::Mouse::Motion;
          break;
        default:
          mouse_ = TermModes::Mouse::None;
          break;
      }
      emit(event::MouseCursorDirty{});
      break;
    default:
      break;  // the shape comes from DECSCUSR itself (the scanner)
  }
}

void Term::on_resize_state(int rows, int cols, int* delta_row, int* delta_col) {
  VTermPos pos;
  vterm_state_get_cursorpos(state_, &pos);
  GridPos cursor{pos.row, pos.col};
  GridPos p =
      primary_.resize(cols, rows, alt_screen_ ? GridPos{primary_.rows() - 1, 0} : cursor, true);
  GridPos a = alt_.resize(cols, rows, alt_screen_ ? cursor : GridPos{0, 0}, false);
  GridPos now = alt_screen_ ? a : p;
  *delta_row = now.row - pos.row;
  *delta_col = now.col - pos.col;
  display_offset_ = std::min(display_offset_, grid().history());
  selection_.clear();
  wraps_.forget();
}

void Term::resize(int columns, int rows) {
  columns = std::max(columns, 1);
  rows = std::max(rows, 1);
  if (columns == this->columns() && rows == screen_lines()) return;
  fast_cursor_.reset();
  vterm_set_size(vt_, rows, columns);
  emit(event::Wakeup{});
}

void Term::set_options(const TermConfig& config) {
  config_ = config;
  primary_.set_max_history(config.scrollback);
  display_offset_ = std::min(display_offset_, grid().history());
  osc_.announce_title();
}

TermModes Term::modes() const {
  TermModes m = seq_.modes();
  m.mouse = mouse_;
  // libvterm does not know X10's mode: its presses are the program's too.
  if (m.mouse == TermModes::Mouse::None && m.x10_mouse) {
    m.mouse = TermModes::Mouse::Click;
  } else {
    m.x10_mouse = false;  // 1000 and the others, set after or before, take over
  }
  m.alt_screen = alt_screen_;
  m.show_cursor = cursor_visible_;
  m.reverse_screen = reverse_screen_;
  m.vt52 = vt52_.on();
  return m;
}

Point Term::cursor_point() const {
  VTermPos pos;
  vterm_state_get_cursorpos(state_, &pos);
  return {pos.row, uint32_t(std::max(pos.col, 0))};
}

CursorShape Term::cursor_shape() const {
  if (!cursor_visible_) return CursorShape::Hidden;
  return seq_.program_shape().value_or(config_.cursor_shape);
}

void Term::scroll_display(int lines) {
  display_offset_ = std::clamp(display_offset_ + lines, 0, grid().history());
}

void Term::clear_screen_and_history() {
  Grid& g = grid();
  Cell blank;
  for (int r = 0; r < g.rows(); ++r) {
    g.at(r).cells.assign(size_t(g.columns()), blank);
    g.at(r).wrapped = false;
    g.at(r).size = LineSize::Normal;
    g.at(r).occ = 0;
  }
  g.clear_history();
  display_offset_ = 0;
  selection_.clear();
  wraps_.forget();
}

void Term::restore_top_row(const Row& row, uint32_t column) {
  Row& top = grid().at(0);
  top = row;
  top.cells.resize(size_t(columns()), Cell{});
  top.wrapped = false;
  top.occ = uint32_t(columns());
  std::string cup = "\x1b[1;" + std::to_string(column + 1) + "H";
  write_vterm(cup.data(), cup.size());
  wraps_.forget();
}

int Term::line_start(int line) const {
  while (line > topmost_line() && row(line - 1).wrapped) --line;
  return line;
}

int Term::line_end(int line) const {
  while (line < bottommost_line() && row(line).wrapped) ++line;
  return line;
}

bool Term::on_csi(const char* leader, const long args[], int argcount, const char* intermediates,
                  char command) {
  // XTWINOPS' size reports (CSI 14 t, 16 t, 18 t): libvterm leaves them to us.
  if (command != 't' || (leader && *leader) || (intermediates && *intermediates) || argcount < 1)
    return false;
  long op = args[0] & 0x7fffffff;
  if (op == 14) {
    emit(event::TextAreaSizeRequest{[](WindowSize s) {
      return "\x1b[4;" + std::to_string(s.height_px()) + ";" + std::to_string(s.width_px()) + "t";
    }});
    return true;
  }
  if (op == 16) {
    emit(event::TextAreaSizeRequest{[](WindowSize s) {
      return "\x1b[6;" + std::to_string(s.cell_height) + ";" + std::to_string(s.cell_width) + "t";
    }});
    return true;
  }
  if (op == 18) {
    emit(event::PtyWrite{"\x1b[8;" + std::to_string(screen_lines()) + ";" +
                         std::to_string(columns()) + "t"});
    return true;
  }
  return false;
}

}  // namespace desktop::terminal
