// Markdown for the terminal: release notes and other short texts turned into
// lines wrapped to a width, with bold, italic, code and link spans drawn with
// ANSI escape sequences when colour is on and as plain text when it is off.
#pragma once

#include <string>
#include <string_view>

namespace qv::termmd {

struct Options {
  int Width = 80;      // the whole line, indent included; below 20 columns of text it is 20
  bool Color = false;  // write escape sequences
  std::string Indent;  // put in front of every output line
};

// The rendered lines joined with line ends, one after the last line ("\n" for
// an empty input). Never fails. The input's own control characters are
// dropped (a tab is a space) so that the output holds only our sequences.
std::string Render(std::string_view text, const Options& o);

// Display columns of a text: escape sequences count zero, East Asian wide
// characters and emoji two.
int Width(std::string_view text);

}  // namespace qv::termmd
