// What the scanner follows beside libvterm (scanner.h): the modes libvterm
// 0.1.4 does not report, the SGR attributes it does not know with their
// saves, the program's cursor shape, and what the fast path for plain text
// must know of libvterm's own state. A part of its Term, which hands it
// each wanted sequence where the program put it.
#pragma once

#include <cstdint>
#include <optional>

#include "desktop/terminal/vt/cell.h"
#include "desktop/terminal/vt/scanner.h"

namespace desktop::terminal {

enum class CursorShape { Block, Underline, Beam, HollowBlock, Hidden };

// How mouse reports are written: X10's bytes (the default), UTF-8
// coordinates (DECSET 1005), SGR's decimal form (1006) or urxvt's (1015).
enum class MouseEncoding : uint8_t { X10, Utf8, Sgr, Urxvt };

// The modes a view reads.
struct TermModes {
  bool app_cursor = false;        // DECSET 1
  bool app_keypad = false;        // DECKPAM (ESC =), DECKPNM (ESC >) resets it
  bool bracketed_paste = false;   // DECSET 2004
  bool sgr_mouse = false;         // DECSET 1006
  bool alternate_scroll = false;  // DECSET 1007
  bool alt_screen = false;
  bool show_cursor = true;
  bool reverse_screen = false;  // DECSCNM: the default colours swapped
  bool vt52 = false;            // DECANM reset: VT52's sequences and keys
  MouseEncoding mouse_encoding = MouseEncoding::X10;
  bool x10_mouse = false;  // DECSET 9: presses only, without modifiers
  enum class Mouse { None, Click, Drag, Motion } mouse = Mouse::None;
  // X10's compatibility mode alone (no 1000 to 1003): reports of presses only.
  bool presses_only() const { return x10_mouse && mouse == Mouse::Click; }
  bool mouse_tracking() const { return mouse != Mouse::None; }
  bool mouse_motion() const { return mouse == Mouse::Drag || mouse == Mouse::Motion; }
};

// The pen's attributes that libvterm does not know.
struct PenExtras {
  bool dim = false;
  bool hidden = false;
  uint16_t underline = 0;  // one of the underline flags, or 0
  bool fg_named = true;    // the foreground came from SGR 30-37 or 90-97 (or is the default)
  Color underline_color = Color::named(kForeground);  // SGR 58; the default: the text's
};

class SequenceState {
 public:
  // Whether a sequence changes this state (the rest is libvterm's alone).
  static bool wanted(const EscSequence& seq);
  // What the terminal does beside: on a full reset it resets its other
  // parts; a new cursor shape is announced.
  enum class Effect { None, FullReset, CursorShape };
  Effect apply(const EscSequence& seq);

  const PenExtras& extras() const { return extras_; }
  // The modes of the scanner's (the screen, the mouse and the cursor's
  // visibility are libvterm's).
  const TermModes& modes() const { return modes_; }
  // DECSCUSR's shape; none: the configured one.
  std::optional<CursorShape> program_shape() const { return program_shape_; }

  // Whether plain text may skip libvterm in a screen of `rows`: no insert
  // or newline mode, autowrap on, no origin mode, no margins, whole-screen
  // scrolling, ASCII in GL and no single shift waiting.
  bool plain_text(int rows) const {
    if (force_slow_ || insert_mode_ || newline_mode_ || !autowrap_ || origin_mode_ || lr_margins_ ||
        !charset_ascii_[gl_])
      return false;
    return region_top_ <= 0 && (region_bottom_ < 0 || region_bottom_ >= rows - 1);
  }
  bool ascii_in_gl() const { return charset_ascii_[gl_]; }
  // DECLRMM: CSI s sets the left and right margins, not saves the cursor.
  bool lr_margins() const { return lr_margins_; }
  // The top margin when origin mode counts from it (0-based), else 0.
  int origin_row() const { return origin_mode_ && region_top_ > 0 ? region_top_ : 0; }
  // No HTS or TBC since the last reset: the tab stops are every 8 columns.
  bool tabs_default() const { return tabs_default_; }
  // SO (true) or SI (false) was the last of them written to libvterm.
  void shifted_out(bool out) { gl_ = out ? 1 : 0; }
  // The text after a single shift has gone to libvterm.
  void text_done() { force_slow_ = false; }

 private:
  Effect apply_esc(const EscSequence& seq);
  void apply_private_modes(const EscSequence& seq);
  void apply_sgr(const EscSequence& seq);
  void full_reset();

  PenExtras extras_, saved_extras_, saved_extras_alt_;
  TermModes modes_;
  std::optional<CursorShape> program_shape_;
  bool insert_mode_ = false;                  // IRM
  bool newline_mode_ = false;                 // LNM
  bool autowrap_ = true;                      // DECAWM
  bool origin_mode_ = false;                  // DECOM
  bool lr_margins_ = false;                   // DECLRMM
  int region_top_ = -1, region_bottom_ = -1;  // DECSTBM, 0-based, -1: unset
  bool charset_ascii_[4] = {true, true, true, true};
  int gl_ = 0;  // the set invoked into GL
  bool force_slow_ = false;
  bool tabs_default_ = true;
};

}  // namespace desktop::terminal
