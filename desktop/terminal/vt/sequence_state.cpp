#include "desktop/terminal/vt/sequence_state.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <optional>

#include "desktop/terminal/vt/cell.h"

namespace desktop::terminal {

namespace {

// SGR 4's sub-parameter (4:0 to 4:5); any other is a plain underline.
uint16_t underline_style(uint32_t style) {
  constexpr uint16_t kStyles[] = {0,
                                  flag::kUnderline,
                                  flag::kDoubleUnderline,
                                  flag::kUndercurl,
                                  flag::kDottedUnderline,
                                  flag::kDashedUnderline};
  return style < std::size(kStyles) ? kStyles[style] : flag::kUnderline;
}

// The colour of SGR 38, 48 or 58 at `i`, its parameters up to `end` in
// the ':' form (5:n, 2:r:g:b, or 2 with ITU's colour space before r:g:b)
// or, when `end` is i + 1, the ';' form after it; none: a form not read.
std::optional<Color> sgr_color(const EscSequence& seq, int i, int end) {
  const bool subs = end > i + 1;
  const uint32_t mode = seq.arg(i + 1, 0);
  if (mode == 5) {
    if (i + 2 >= seq.count) return std::nullopt;
    return Color::indexed(uint8_t(std::min<uint32_t>(seq.arg(i + 2, 0), 255)));
  }
  if (mode != 2) return std::nullopt;
  const int first = subs && end - i >= 6 ? i + 3 : i + 2;
  if (first + 2 >= seq.count) return std::nullopt;
  auto part = [&](int k) { return uint8_t(std::min<uint32_t>(seq.arg(k, 0), 255)); };
  return Color::direct({part(first), part(first + 1), part(first + 2)});
}

}  // namespace

bool SequenceState::wanted(const EscSequence& seq) {
  if (seq.kind == EscSequence::Kind::Esc) {
    if (!seq.intermediate) return std::strchr("78cnoNOH=>", seq.final) != nullptr && seq.final != 0;
    return std::strchr("()*+", seq.intermediate) != nullptr;
  }
  if (seq.leader == '?') {
    if (seq.intermediate == '$') return seq.final == 'p';  // DECRQM
    return !seq.intermediate && std::strchr("hln", seq.final) != nullptr && seq.final != 0;
  }
  if (seq.leader) return false;
  if (!seq.intermediate) return std::strchr("mhlsurgnc", seq.final) != nullptr && seq.final != 0;
  return (seq.intermediate == ' ' && seq.final == 'q') ||
         (seq.intermediate == '!' && seq.final == 'p');
}

SequenceState::Effect SequenceState::apply(const EscSequence& seq) {
  if (seq.kind == EscSequence::Kind::Esc) return apply_esc(seq);
  if (seq.leader == '?') {
    if (seq.final == 'h' || seq.final == 'l') apply_private_modes(seq);
    return Effect::None;
  }
  switch (seq.final) {
    case 'm':
      apply_sgr(seq);
      break;
    case 'h':
    case 'l':
      for (int i = 0; i < seq.count; ++i) {
        if (seq.arg(i) == 4) insert_mode_ = seq.final == 'h';
        if (seq.arg(i) == 20) newline_mode_ = seq.final == 'h';
      }
      break;
    case 'g':  // TBC
      tabs_default_ = false;
      break;
    case 'r':
      region_top_ = seq.arg(0, 0) > 0 ? int(seq.arg(0)) - 1 : -1;
      region_bottom_ = seq.arg(1, 0) > 0 ? int(seq.arg(1)) - 1 : -1;
      break;
    case 's':
      if (seq.count == 0) saved_extras_ = extras_;
      break;
    case 'u':
      if (seq.count == 0) extras_ = saved_extras_;
      break;
    case 'q': {  // DECSCUSR
      uint32_t ps = seq.arg(0, 0);
      if (ps == 0) {
        program_shape_.reset();
      } else if (ps <= 2) {
        program_shape_ = CursorShape::Block;
      } else if (ps <= 4) {
        program_shape_ = CursorShape::Underline;
      } else if (ps <= 6) {
        program_shape_ = CursorShape::Beam;
      }
      return Effect::CursorShape;
    }
    case 'p':  // soft reset
      extras_ = PenExtras{};
      modes_.app_cursor = modes_.app_keypad = false;
      program_shape_.reset();
      break;  // libvterm 0.1.4 keeps its modes, margins and tab stops
  }
  return Effect::None;
}

SequenceState::Effect SequenceState::apply_esc(const EscSequence& seq) {
  if (seq.intermediate) {  // a character set designated into G0 to G3
    int set = seq.intermediate == '('   ? 0
              : seq.intermediate == ')' ? 1
              : seq.intermediate == '*' ? 2
                                        : 3;
    charset_ascii_[set] = seq.final == 'B';
    return Effect::None;
  }
  switch (seq.final) {
    case 'n':
      gl_ = 2;
      break;
    case 'o':
      gl_ = 3;
      break;
    case 'N':
    case 'O':
      force_slow_ = true;
      break;   // a single shift: the next character is libvterm's
    case 'H':  // HTS
      tabs_default_ = false;
      break;
    case '=':
      modes_.app_keypad = true;
      break;
    case '>':
      modes_.app_keypad = false;
      break;
    case '7':
      saved_extras_ = extras_;
      break;
    case '8':
      extras_ = saved_extras_;
      break;
    case 'c':
      full_reset();
      return Effect::FullReset;
  }
  return Effect::None;
}

void SequenceState::full_reset() {
  extras_ = saved_extras_ = PenExtras{};
  modes_ = TermModes{};
  program_shape_.reset();
  insert_mode_ = newline_mode_ = origin_mode_ = lr_margins_ = false;
  autowrap_ = true;
  region_top_ = region_bottom_ = -1;
  for (bool& a : charset_ascii_) a = true;
  gl_ = 0;
  tabs_default_ = true;
}

void SequenceState::apply_private_modes(const EscSequence& seq) {
  static constexpr MouseEncoding kEncodings[] = {MouseEncoding::Utf8, MouseEncoding::Sgr,
                                                 MouseEncoding::Urxvt};
  bool on = seq.final == 'h';
  for (int i = 0; i < seq.count; ++i) {
    switch (seq.arg(i)) {
      case 1:
        modes_.app_cursor = on;
        break;
      case 9:
        modes_.x10_mouse = on;
        break;
      case 1005:
      case 1006:
      case 1015: {
        // One encoding at a time: the last one set, X10's once it is reset.
        MouseEncoding e = kEncodings[seq.arg(i) == 1005 ? 0 : seq.arg(i) == 1006 ? 1 : 2];
        if (on) {
          modes_.mouse_encoding = e;
        } else if (modes_.mouse_encoding == e) {
          modes_.mouse_encoding = MouseEncoding::X10;
        }
        modes_.sgr_mouse = modes_.mouse_encoding == MouseEncoding::Sgr;
        break;
      }
      case 1007:
        modes_.alternate_scroll = on;
        break;
      case 2004:
        modes_.bracketed_paste = on;
        break;
      case 3:  // DECCOLM resets the margins (term.cpp)
        region_top_ = region_bottom_ = -1;
        break;
      case 6:
        origin_mode_ = on;
        break;
      case 7:
        autowrap_ = on;
        break;
      case 69:
        lr_margins_ = on;
        break;
      case 1048:
      case 1049:
        if (on) {
          saved_extras_alt_ = extras_;
        } else {
          extras_ = saved_extras_alt_;
        }
        break;
    }
  }
}

void SequenceState::apply_sgr(const EscSequence& seq) {
  if (seq.count == 0) {
    extras_ = PenExtras{};
    return;
  }
  int i = 0;
  while (i < seq.count) {
    uint32_t v = seq.arg(i, 0);
    int j = i + 1;
    while (j < seq.count && seq.params[j].sub) ++j;
    bool has_sub = j > i + 1;
    int next = j;
    switch (v) {
      case 0:
        extras_ = PenExtras{};
        break;
      case 2:
        extras_.dim = true;
        break;
      case 8:
        extras_.hidden = true;
        break;
      case 22:
        extras_.dim = false;
        break;
      case 28:
        extras_.hidden = false;
        break;
      case 4:
        extras_.underline = has_sub ? underline_style(seq.arg(i + 1, 1)) : flag::kUnderline;
        break;
      case 21:
        extras_.underline = flag::kDoubleUnderline;
        break;
      case 24:
        extras_.underline = 0;
        break;
      case 39:
        extras_.fg_named = true;
        break;
      case 38:
      case 48:
      case 58:
        if (v == 38) extras_.fg_named = false;
        if (v == 58)
          if (auto c = sgr_color(seq, i, j)) extras_.underline_color = *c;
        if (!has_sub) {
          uint32_t mode = seq.arg(i + 1, 0);
          next = i + 2 + (mode == 5 ? 1 : mode == 2 ? 3 : 0);
        }
        break;
      case 59:
        extras_.underline_color = Color::named(kForeground);
        break;
      default:
        if ((v >= 30 && v <= 37) || (v >= 90 && v <= 97)) extras_.fg_named = true;
        break;
    }
    i = std::max(next, i + 1);
  }
}

}  // namespace desktop::terminal
