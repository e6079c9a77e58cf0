// A QR code drawn in terminal half blocks, read back: its modules, and what
// zbarimg decodes from them drawn as an image.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "base/run.h"
#include "base/testing/testing.h"

namespace base::testing {

// The modules of a QR block's lines (each after two spaces), back from its
// half blocks: true is dark. A coloured block has each row black on white.
inline std::vector<std::vector<bool>> qr_modules(const std::vector<std::string>& block,
                                                 bool coloured = true) {
  const std::string start = coloured ? "\033[47m\033[30m" : "", end = coloured ? "\033[0m" : "";
  std::vector<std::vector<bool>> grid;
  for (auto& line : block) {
    EXPECT_TRUE(line.starts_with("  " + start)) << line;
    EXPECT_TRUE(line.ends_with(end)) << line;
    if (!coloured) {
      EXPECT_EQ(line.find('\033'), std::string::npos) << line;
    }
    std::string body = line.substr(2 + start.size(), line.size() - 2 - start.size() - end.size());
    std::vector<bool> up, down;
    for (size_t i = 0; i < body.size();) {
      if (body[i] == ' ') {
        up.push_back(false), down.push_back(false), ++i;
        continue;
      }
      std::string ch = body.substr(i, 3);
      i += 3;
      if (ch == "\u2588")
        up.push_back(true), down.push_back(true);
      else if (ch == "\u2580")
        up.push_back(true), down.push_back(false);
      else if (ch == "\u2584")
        up.push_back(false), down.push_back(true);
      else
        ADD_FAILURE() << "not a half block in " << line;
    }
    grid.push_back(up);
    grid.push_back(down);
  }
  return grid;
}

// Draws the modules as a grey image, six pixels a module, with a wide light
// margin, and asks zbarimg what it reads.
inline std::string qr_decode(const std::vector<std::vector<bool>>& grid, const TempDir& dir) {
  using namespace std::chrono_literals;
  const int scale = 6, margin = 4 * scale;
  const int h = static_cast<int>(grid.size()),
            w = grid.empty() ? 0 : static_cast<int>(grid[0].size());
  if (h == 0 || w == 0) {
    ADD_FAILURE() << "no QR code to read";
    return {};
  }
  const int W = w * scale + 2 * margin, H = h * scale + 2 * margin;
  std::string pixels(static_cast<size_t>(W) * H, static_cast<char>(255));
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w && c < static_cast<int>(grid[r].size()); ++c)
      if (grid[r][c])
        for (int y = 0; y < scale; ++y)
          for (int x = 0; x < scale; ++x)
            pixels[static_cast<size_t>(margin + r * scale + y) * W + margin + c * scale + x] = 0;
  std::string path = dir / "code.pgm";
  std::ofstream out(path, std::ios::binary);
  out << "P5\n" << W << " " << H << "\n255\n" << pixels;
  out.close();
  base::RunOptions run;
  run.argv = {"zbarimg", "--raw", "-q", path};
  run.timeout = 30s;
  auto r = base::run(run);
  EXPECT_TRUE(r) << r.error().text();
  if (!r) return {};
  EXPECT_EQ(r->exit_code, 0) << r->err;
  std::string text = r->out;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

}  // namespace base::testing
