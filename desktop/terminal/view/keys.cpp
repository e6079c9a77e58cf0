#include "desktop/terminal/view/keys.h"

#include <cstring>

#include "base/runes.h"

namespace desktop::terminal {

namespace {

constexpr char kEsc = '\x1b';

// Control with a character: its byte by the xterm table, then letters.
std::optional<char> control_byte(char c) {
  struct Row {
    char ch;
    char byte;
  };
  static constexpr Row kTable[] = {
      {'-', 0x1f},  {'/', 0x1f}, {'2', 0x00}, {'3', 0x1b}, {'4', 0x1c}, {'5', 0x1d},
      {'6', 0x1e},  {'7', 0x1f}, {'8', 0x7f}, {'?', 0x7f}, {'@', 0x00}, {'[', 0x1b},
      {'\\', 0x1c}, {']', 0x1d}, {'^', 0x1e}, {'_', 0x1f},
  };
  for (const auto& r : kTable)
    if (r.ch == c) return r.byte;
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return char(c & 0x1f);
  return std::nullopt;
}

struct Named {
  std::string_view key;
  enum Kind { Letter, Function, Tilde } kind;
  char final;  // Letter and Function
  int n;       // Tilde
};

// The named keys of the table, but tab, enter, escape and backspace.
constexpr Named kNamed[] = {
    {"up", Named::Letter, 'A', 0},    {"down", Named::Letter, 'B', 0},
    {"right", Named::Letter, 'C', 0}, {"left", Named::Letter, 'D', 0},
    {"home", Named::Letter, 'H', 0},  {"end", Named::Letter, 'F', 0},
    {"begin", Named::Letter, 'E', 0}, {"f1", Named::Function, 'P', 0},
    {"f2", Named::Function, 'Q', 0},  {"f3", Named::Function, 'R', 0},
    {"f4", Named::Function, 'S', 0},  {"insert", Named::Tilde, 0, 2},
    {"delete", Named::Tilde, 0, 3},   {"pageup", Named::Tilde, 0, 5},
    {"pagedown", Named::Tilde, 0, 6}, {"f5", Named::Tilde, 0, 15},
    {"f6", Named::Tilde, 0, 17},      {"f7", Named::Tilde, 0, 18},
    {"f8", Named::Tilde, 0, 19},      {"f9", Named::Tilde, 0, 20},
    {"f10", Named::Tilde, 0, 21},     {"f11", Named::Tilde, 0, 23},
    {"f12", Named::Tilde, 0, 24},     {"f13", Named::Tilde, 0, 25},
    {"f14", Named::Tilde, 0, 26},     {"f15", Named::Tilde, 0, 28},
    {"f16", Named::Tilde, 0, 29},     {"f17", Named::Tilde, 0, 31},
    {"f18", Named::Tilde, 0, 32},     {"f19", Named::Tilde, 0, 33},
    {"f20", Named::Tilde, 0, 34},     {"menu", Named::Tilde, 0, 29},
};

// The keypad's keys in application mode (DECKPAM) by what they type; the
// digits and the point type themselves, as with Num Lock on.
struct KeypadKey {
  std::string_view text;
  char final;
};
constexpr KeypadKey kKeypad[] = {
    {"+", 'k'}, {"-", 'm'}, {"*", 'j'}, {"/", 'o'}, {"=", 'X'}, {",", 'l'},
};

}  // namespace

std::string encode_tilde_key(bool no_modifier, int m, int n) {
  if (no_modifier) return std::string("\x1b[") + std::to_string(n) + "~";
  return std::string("\x1b[") + std::to_string(n) + ";" + std::to_string(m) + "~";
}

std::string encode_letter_key(bool no_modifier, bool app_cursor, int m, char final) {
  if (!no_modifier) return std::string("\x1b[1;") + std::to_string(m) + final;
  return std::string(1, kEsc) + (app_cursor ? 'O' : '[') + final;
}

std::optional<char> hangul_key_letter(std::string_view key) {
  auto r = base::runes::decode(key);
  if (!r.valid || r.len != key.size() || r.cp < 0x3131 || r.cp > 0x3163) return std::nullopt;
  // U+3131 to U+3163 in order; 0 for the compound jamo.
  static constexpr char kLetters[] =
      "rr\0s\0\0ee"            // ㄱ ㄲ ㄳ ㄴ ㄵ ㄶ ㄷ ㄸ
      "f\0\0\0\0\0\0\0"        // ㄹ ㄺ ㄻ ㄼ ㄽ ㄾ ㄿ ㅀ
      "aqq\0tt"                // ㅁ ㅂ ㅃ ㅄ ㅅ ㅆ
      "dwwczxvg"               // ㅇ ㅈ ㅉ ㅊ ㅋ ㅌ ㅍ ㅎ
      "koiojpup"               // ㅏ ㅐ ㅑ ㅒ ㅓ ㅔ ㅕ ㅖ
      "h\0\0\0yn\0\0\0bm\0l";  // ㅗ ㅘ ㅙ ㅚ ㅛ ㅜ ㅝ ㅞ ㅟ ㅠ ㅡ ㅢ ㅣ
  char c = kLetters[r.cp - 0x3131];
  if (c == 0) return std::nullopt;
  return c;
}

std::optional<std::string> encode_key_for_terminal(const KeyPress& k, KeyModes modes) {
  if (k.platform) return std::nullopt;
  if (k.keypad && modes.app_keypad && !k.ctrl && !k.alt) {
    // VT52's application keypad: ESC ? where ANSI's has ESC O.
    const std::string intro = modes.vt52 ? "\x1b?" : "\x1bO";
    if (k.key == "enter") return intro + 'M';
    for (const auto& p : kKeypad)
      if (k.key_char && *k.key_char == p.text) return intro + p.final;
  }
  const int m = 1 + (k.shift ? 1 : 0) + (k.alt ? 2 : 0) + (k.ctrl ? 4 : 0);
  const bool plain = m == 1;
  for (const auto& n : kNamed) {
    if (n.key != k.key) continue;
    switch (n.kind) {
      case Named::Letter:
        if (modes.vt52 && plain && n.final >= 'A' && n.final <= 'D')
          return std::string(1, kEsc) + n.final;
        return encode_letter_key(plain, modes.app_cursor, m, n.final);
      case Named::Function:
        if (plain) return std::string("\x1bO") + n.final;
        return encode_letter_key(false, false, m, n.final);
      case Named::Tilde:
        return encode_tilde_key(plain, m, n.n);
    }
  }
  if (k.key == "tab") return k.shift ? std::string("\x1b[Z") : std::string("\t");
  if (k.key == "enter") return (k.shift || k.alt) ? std::string("\x1b\r") : std::string("\r");
  if (k.key == "escape") return k.alt ? std::string("\x1b\x1b") : std::string("\x1b");
  if (k.key == "backspace") {
    if (k.ctrl) return std::string("\x08");
    return k.alt ? std::string("\x1b\x7f") : std::string("\x7f");
  }

  auto mapped = hangul_key_letter(k.key);
  if (k.ctrl) {
    std::string name = mapped ? std::string(1, *mapped) : k.key;
    std::optional<char> byte;
    if (name.size() == 1) {
      byte = control_byte(name[0]);
    } else if (name == "space") {
      byte = '\0';
    }
    if (!byte) return std::nullopt;
    std::string out;
    if (k.alt) out.push_back(kEsc);
    out.push_back(*byte);
    return out;
  }
  if (k.alt) {
    std::string text = mapped ? std::string(1, *mapped) : k.key_char ? *k.key_char : k.key;
    if (base::runes::count(text) != 1) return std::nullopt;
    return std::string(1, kEsc) + text;
  }
  return std::nullopt;
}

std::string strip_escapes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (c != kEsc) out.push_back(c);
  return out;
}

std::string paste_bytes(std::string_view text, KeyModes modes) {
  std::string normal;
  normal.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      normal.push_back('\r');
      ++i;
    } else if (c == '\n') {
      normal.push_back('\r');
    } else {
      normal.push_back(c);
    }
  }
  if (!modes.bracketed_paste) return normal;
  return "\x1b[200~" + strip_escapes(normal) + "\x1b[201~";
}

std::string quote_dropped_paths(const std::vector<std::string>& paths) {
  std::string out;
  for (const auto& p : paths) {
    out.push_back('\'');
    for (char c : p) {
      if (c == '\'') out.push_back('\'');
      out.push_back(c);
    }
    out += "' ";
  }
  return out;
}

}  // namespace desktop::terminal
