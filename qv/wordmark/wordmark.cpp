#include "qv/wordmark/wordmark.h"

#include <array>
#include <map>
#include <string_view>

namespace qv::wordmark {

namespace {

constexpr std::string_view kWord = "quorvel";
constexpr std::string_view kChevronColour = "\033[38;5;117m";
constexpr std::string_view kReset = "\033[0m";
constexpr int kRows = 9;

// Each glyph is drawn on 18 pixel rows ('#' dark), two pixel rows to a text
// row; the x-height spans pixel rows 6-15, "l" rises from 2, "q" drops to 17.
using Pixels = std::array<std::string_view, 2 * kRows>;

const std::map<char, Pixels>& pixels() {
  static const std::map<char, Pixels> table = {
      {'q',
       {"......", "......", "......", "......", "......", "......", ".#####", "##..##", "##..##",
        "##..##", "##..##", "##..##", "##..##", "##..##", ".#####", "....##", "....##", "....##"}},
      {'u',
       {"......", "......", "......", "......", "......", "......", "##..##", "##..##", "##..##",
        "##..##", "##..##", "##..##", "##..##", "##..##", "##..##", ".#####", "......", "......"}},
      {'o',
       {"......", "......", "......", "......", "......", "......", ".####.", "##..##", "##..##",
        "##..##", "##..##", "##..##", "##..##", "##..##", "##..##", ".####.", "......", "......"}},
      {'r',
       {"......", "......", "......", "......", "......", "......", "##.###", "####..", "###...",
        "##....", "##....", "##....", "##....", "##....", "##....", "##....", "......", "......"}},
      {'v',
       {"......", "......", "......", "......", "......", "......", "##..##", "##..##", "##..##",
        "##..##", "##..##", "##..##", ".#..#.", ".####.", "..##..", "..##..", "......", "......"}},
      {'e',
       {"......", "......", "......", "......", "......", "......", ".####.", "##..##", "##..##",
        "######", "######", "##....", "##....", "##....", "##..##", ".####.", "......", "......"}},
      {'l',
       {"......", "......", ".###..", "..##..", "..##..", "..##..", "..##..", "..##..", "..##..",
        "..##..", "..##..", "..##..", "..##..", "..##..", "..##..", "..###.", "......", "......"}},
      {'>',
       {"......", "......", "......", "......", "......", "......", "##....", ".##...", "..##..",
        "...##.", "....##", "....##", "...##.", "..##..", ".##...", "##....", "......", "......"}},
  };
  return table;
}

using Glyph = std::array<std::string, kRows>;

// Two pixel rows become one text row of half blocks.
Glyph draw(const Pixels& p) {
  Glyph g;
  for (int i = 0; i < kRows; ++i) {
    std::string_view up = p[2 * i], down = p[2 * i + 1];
    for (size_t c = 0; c < up.size(); ++c) {
      bool u = up[c] == '#', d = down[c] == '#';
      g[i] += u && d ? "\u2588" : u ? "\u2580" : d ? "\u2584" : " ";
    }
  }
  return g;
}

const std::map<char, Glyph>& glyphs() {
  static const std::map<char, Glyph> table = [] {
    std::map<char, Glyph> t;
    for (auto& [c, p] : pixels()) t[c] = draw(p);
    return t;
  }();
  return table;
}

}  // namespace

std::vector<std::string> Lines(bool colour) {
  const auto& g = glyphs();
  std::vector<std::string> rows;
  for (int i = 0; i < kRows; ++i) {
    std::string row = "  ";
    bool ink = false;
    for (size_t k = 0; k < kWord.size(); ++k) {
      if (k > 0) row += ' ';
      const std::string& part = g.at(kWord[k])[i];
      ink = ink || part.find_first_not_of(' ') != std::string::npos;
      row += part;
    }
    const std::string& chevron = g.at('>')[i];
    ink = ink || chevron.find_first_not_of(' ') != std::string::npos;
    row += ' ';
    if (colour) row += kChevronColour;
    row += chevron;
    if (colour) row += kReset;
    rows.push_back(ink ? row : std::string());
  }
  return rows;
}

}  // namespace qv::wordmark
