/*
 * Pins down, byte for byte, what a terminal program receives for key presses, pastes and dropped
 * files. Most key tests are tables: a row is turned into a KeyPress, encoded under the modes the
 * row names, and compared with the expected bytes, where an empty optional means the encoder
 * leaves the key to others. The tests share no state, so their order doesn't matter. A new key or
 * modifier rule usually needs just another row.
 */
#include "desktop/terminal/view/keys.h"

#include <gtest/gtest.h>

namespace desktop::terminal {
namespace {

// One row of the cursor and general key tables; press() turns the first three fields into a
// KeyPress, while app_cursor goes into the modes.
struct KeyCase {
  const char* key;
  const char* chr;   // the key's character, or null
  // Searched letter by letter, so order is free: "sac" and "cas" mean the same.
  const char* mods;  // c a s w (ctrl, alt, shift, the logo key)
  bool app_cursor;
  // An empty optional differs from an empty string: it says that no sequence is sent for the key.
  std::optional<std::string> bytes;
};

// Leaves keypad and function false, so rows built here don't reach the application keypad branch.
KeyPress press(const KeyCase& k) {
  KeyPress p;
  p.key = k.key;
  // The null check is needed because building a std::string from a null pointer is undefined; it
  // also keeps "no character" distinct from an empty one.
  if (k.chr) p.key_char = k.chr;
  std::string_view m = k.mods;
  p.ctrl = m.find('c') != std::string_view::npos;
  p.alt = m.find('a') != std::string_view::npos;
  p.shift = m.find('s') != std::string_view::npos;
  p.platform = m.find('w') != std::string_view::npos;
  return p;
}

TEST(TerminalKeys, TheXtermConventionsAsOneTable) {
  using S = std::string;
  const std::optional<std::string> none;
  // The modifier number is 1 plus 1 for Shift, 2 for Alt and 4 for Control, so "sac" gives 8 and
  // Control alone gives 5. Two spellings matter here: a NUL is built with std::string(1, '\0')
  // because a literal would end at it, and ESC followed by A is split into two literals because A
  // would otherwise be read as another hex digit.
  const KeyCase cases[] = {
      // Cursor keys: modifiers, application cursor mode.
      {"up", nullptr, "", false, S("\x1b[A")},
      {"up", nullptr, "", true, S("\x1bOA")},
      {"up", nullptr, "c", false, S("\x1b[1;5A")},
      {"up", nullptr, "c", true, S("\x1b[1;5A")},
      {"up", nullptr, "sac", false, S("\x1b[1;8A")},
      {"left", nullptr, "s", false, S("\x1b[1;2D")},
      {"right", nullptr, "a", true, S("\x1b[1;3C")},
      {"home", nullptr, "", false, S("\x1b[H")},
      {"end", nullptr, "", true, S("\x1bOF")},
      {"home", nullptr, "c", false, S("\x1b[1;5H")},
      // Function keys.
      {"f1", nullptr, "", false, S("\x1bOP")},
      {"f1", nullptr, "", true, S("\x1bOP")},
      {"f1", nullptr, "s", false, S("\x1b[1;2P")},
      {"f4", nullptr, "", false, S("\x1bOS")},
      {"f5", nullptr, "", false, S("\x1b[15~")},
      {"f6", nullptr, "", false, S("\x1b[17~")},
      {"f11", nullptr, "", false, S("\x1b[23~")},
      {"f12", nullptr, "c", false, S("\x1b[24;5~")},
      // F13 to F20 and Menu as xterm's VT220 keys; the keypad's middle key.
      {"f13", nullptr, "", false, S("\x1b[25~")},
      {"f14", nullptr, "", false, S("\x1b[26~")},
      {"f15", nullptr, "", false, S("\x1b[28~")},
      {"f16", nullptr, "", false, S("\x1b[29~")},
      {"f17", nullptr, "", false, S("\x1b[31~")},
      {"f18", nullptr, "", false, S("\x1b[32~")},
      {"f19", nullptr, "", false, S("\x1b[33~")},
      {"f20", nullptr, "s", false, S("\x1b[34;2~")},
      {"f21", nullptr, "", false, none},
      {"menu", nullptr, "", false, S("\x1b[29~")},
      {"begin", nullptr, "", false, S("\x1b[E")},
      {"begin", nullptr, "", true, S("\x1bOE")},
      {"begin", nullptr, "c", false, S("\x1b[1;5E")},
      {"insert", nullptr, "", false, S("\x1b[2~")},
      {"delete", nullptr, "s", false, S("\x1b[3;2~")},
      {"pageup", nullptr, "", false, S("\x1b[5~")},
      {"pagedown", nullptr, "a", false, S("\x1b[6;3~")},
      // Tab, enter, escape, backspace.
      {"tab", nullptr, "", false, S("\t")},
      {"tab", nullptr, "s", false, S("\x1b[Z")},
      {"tab", nullptr, "c", false, S("\t")},
      {"enter", nullptr, "", false, S("\r")},
      {"enter", nullptr, "s", false, S("\x1b\r")},
      {"enter", nullptr, "a", false, S("\x1b\r")},
      {"enter", nullptr, "c", false, S("\r")},
      {"escape", nullptr, "", false, S("\x1b")},
      {"escape", nullptr, "a", false, S("\x1b\x1b")},
      {"backspace", nullptr, "", false, S("\x7f")},
      {"backspace", nullptr, "a", false, S("\x1b\x7f")},
      {"backspace", nullptr, "c", false, S("\x08")},
      {"backspace", nullptr, "ca", false, S("\x08")},
      // Control.
      {"c", "c", "c", false, S("\x03")},
      {"a", "a", "c", false, S("\x01")},
      {"z", "z", "cs", false, S("\x1a")},
      {"space", " ", "c", false, S(std::string(1, '\0'))},
      {"c", "c", "ca", false, S("\x1b\x03")},
      {"1", "1", "c", false, none},
      {"2", "2", "c", false, S(std::string(1, '\0'))},
      {"[", "[", "c", false, S("\x1b")},
      {"\\", "\\", "c", false, S("\x1c")},
      {"/", "/", "c", false, S("\x1f")},
      {"8", "8", "c", false, S("\x7f")},
      {"\xc3\xa9", "\xc3\xa9", "c", false, none},
      // Alt as ESC.
      {"a", "A", "as", false,
       S("\x1b"
         "A")},
      {"x", "x", "a", false, S("\x1bx")},
      {"\xc3\xa9", "\xc3\xa9", "a", false, S("\x1b\xc3\xa9")},
      {"space", " ", "a", false, S("\x1b ")},
      // Hangul keys: the Latin key of the jamo.
      {"\xe3\x84\xb1", nullptr, "c", false, S("\x12")},   // ㄱ is r
      {"\xe3\x85\x8f", nullptr, "a", false, S("\x1bk")},  // ㅏ is k
      {"\xe3\x84\xb3", nullptr, "c", false, none},        // ㄳ, a compound, has no key
      {"\xe3\x84\xb3", nullptr, "a", false, S("\x1b\xe3\x84\xb3")},
      // Text, and the logo key.
      {"a", "a", "", false, none},
      {"a", "A", "s", false, none},
      {"space", " ", "", false, none},
      {"up", nullptr, "w", false, none},
      {"c", "c", "cw", false, none},
  };
  for (const auto& c : cases) {
    // The modes not named stay false, so this table covers ANSI sequences without the application
    // keypad.
    auto got = encode_key_for_terminal(press(c), KeyModes{c.app_cursor, false});
    EXPECT_EQ(got, c.bytes) << c.key << " [" << c.mods << "] app=" << c.app_cursor;
  }
}

// In VT52 mode the cursor keys are ESC A to ESC D, in either cursor mode;
// other keys and modified arrows are as ever.
TEST(TerminalKeys, TheCursorKeysInVt52Mode) {
  // Built from characters, since A to D are hex digits and would run into a "\x1b" written before
  // them.
  auto esc = [](char c) { return std::string{'\x1b', c}; };
  // Shift gives modifier 2, which takes the up arrow back to the ANSI form; home ends in H,
  // outside A to D, so it keeps its form too.
  const KeyCase cases[] = {
      {"up", nullptr, "", false, esc('A')},
      {"down", nullptr, "", true, esc('B')},
      {"right", nullptr, "", false, esc('C')},
      {"left", nullptr, "", true, esc('D')},
      {"up", nullptr, "s", false, std::string("\x1b[1;2A")},
      {"home", nullptr, "", false, std::string("\x1b[H")},
      {"f1", nullptr, "", false, std::string("\x1bOP")},
  };
  for (const auto& c : cases) {
    KeyModes modes{c.app_cursor, false};
    modes.vt52 = true;
    EXPECT_EQ(encode_key_for_terminal(press(c), modes), c.bytes) << c.key << " [" << c.mods << "]";
  }
}

TEST(TerminalKeys, TheKeypadInApplicationMode) {
  using S = std::string;
  // Has its own row type because these presses need the keypad flag and app_keypad, which KeyCase
  // doesn't carry.
  struct Case {
    const char* key;
    const char* chr;
    bool shift;  // + and * come with Shift, as their keys elsewhere
    bool app_keypad;
    std::optional<std::string> bytes;
  };
  // Enter is matched by key and the operators by the text they type, so "=" typing "+" gives k.
  // Shift doesn't stop the match or add a modifier number. Digits and the point match nothing and
  // stay text.
  const Case cases[] = {
      {"enter", "\r", false, true, S("\x1bOM")}, {"=", "+", true, true, S("\x1bOk")},
      {"-", "-", false, true, S("\x1bOm")},      {"8", "*", true, true, S("\x1bOj")},
      {"/", "/", false, true, S("\x1bOo")},      {"1", "1", false, true, std::nullopt},
      {".", ".", false, true, std::nullopt},     {"enter", "\r", false, false, S("\r")},
      {"=", "+", true, false, std::nullopt},
  };
  for (const auto& c : cases) {
    KeyPress p;
    p.key = c.key;
    // Assigned without a null check, so each row must give a character.
    p.key_char = c.chr;
    p.shift = c.shift;
    p.keypad = true;
    EXPECT_EQ(encode_key_for_terminal(p, {.app_keypad = c.app_keypad}), c.bytes)
        << c.chr << " app=" << c.app_keypad;
  }
  // The same keys off the keypad are text, whatever the mode.
  KeyPress plus;
  plus.key = "=";
  plus.key_char = "+";
  plus.shift = true;
  EXPECT_EQ(encode_key_for_terminal(plus, {.app_keypad = true}), std::nullopt);
  // In VT52 mode the application keypad's keys begin ESC ?.
  KeyPress minus;
  minus.key = "-";
  minus.key_char = "-";
  minus.keypad = true;
  EXPECT_EQ(encode_key_for_terminal(minus, {.app_keypad = true, .vt52 = true}), S("\x1b?m"));
  // Reuses the press with keypad still set; both strings change so that it is a consistent Enter.
  minus.key = "enter";
  minus.key_char = "\r";
  EXPECT_EQ(encode_key_for_terminal(minus, {.app_keypad = true, .vt52 = true}), S("\x1b?M"));
}

TEST(TerminalKeys, HangulKeysOfTheTwoSetLayout) {
  // The second entry of the letter table: a doubled consonant shares the letter of its single one.
  EXPECT_EQ(hangul_key_letter("\xe3\x84\xb2"), 'r');           // ㄲ
  EXPECT_EQ(hangul_key_letter("\xe3\x85\x8e"), 'g');           // ㅎ
  // U+3163 is the last code point accepted, so this guards the table's upper end.
  EXPECT_EQ(hangul_key_letter("\xe3\x85\xa3"), 'l');           // ㅣ
  // In range, but a compound, whose table entry is 0.
  EXPECT_EQ(hangul_key_letter("\xe3\x85\xa2"), std::nullopt);  // ㅢ
  EXPECT_EQ(hangul_key_letter("a"), std::nullopt);
  // Two jamo are refused because the first decodes to three bytes of the six given.
  EXPECT_EQ(hangul_key_letter("\xe3\x84\xb1\xe3\x84\xb1"), std::nullopt);
}

TEST(TerminalKeys, PastesWithAndWithoutBracketedPaste) {
  struct Case {
    std::string text;
    bool bracketed;
    std::string bytes;
  };
  // CR LF becomes one CR, not two, and a lone LF becomes CR. With bracketing, ESC is dropped from
  // the text, so an end marker inside it is left as plain "[201~" and can't close the paste early.
  // Without bracketing, ESC and other control bytes pass through. Empty text still gets both
  // markers.
  const Case cases[] = {
      {"a\r\nb\nc", false, "a\rb\rc"},
      {"a\r\nb\nc", true, "\x1b[200~a\rb\rc\x1b[201~"},
      {"x\ry", false, "x\ry"},
      {"evil\x1b[201~rm -rf /\n", true, "\x1b[200~evil[201~rm -rf /\r\x1b[201~"},
      {"keep\x1b[31m\x03", false, "keep\x1b[31m\x03"},
      {"", true, "\x1b[200~\x1b[201~"},
      {"tab\there", true, "\x1b[200~tab\there\x1b[201~"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(paste_bytes(c.text, {false, c.bracketed}), c.bytes) << c.text;
  // Removing single bytes can't split the two-byte é, as no byte of a multi-byte UTF-8 character
  // equals ESC.
  EXPECT_EQ(strip_escapes("a\x1b\xc3\xa9\x1b"), "a\xc3\xa9");
}

TEST(TerminalKeys, DroppedPathsAreQuoted) {
  // An apostrophe inside a path is doubled and backslashes stay as they are. Each path is followed
  // by a space, the last one included.
  EXPECT_EQ(quote_dropped_paths({"C:\\My Files\\a.txt", "C:\\it's.txt"}),
            "'C:\\My Files\\a.txt' 'C:\\it''s.txt' ");
  EXPECT_EQ(quote_dropped_paths({"/plain"}), "'/plain' ");
  EXPECT_EQ(quote_dropped_paths({}), "");
}

}  // namespace
}  // namespace desktop::terminal
