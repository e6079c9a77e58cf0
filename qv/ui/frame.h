// The frame: header (machine, usage, key hints, logo), prompt line, the boxed
// page and the footer, every line exactly the terminal's width.
#pragma once

#include <string>
#include <vector>

#include "qv/ui/app.h"

namespace qv::ui {

struct KeyLayout {
  std::vector<Hint> hints;
  int columns = 0;
  int usage = 0;  // the usage column's width
  int logoRoom = -1;
};
KeyLayout keyLayout(const App& app, int width, int rows);

Lines header(const App& app, int width, int n);
Lines body(App& app, int n);
std::string footer(const App& app);
std::string promptLine(const App& app);
Lines helpText(const App& app);
Lines logo(int room, int rows, const std::string& version, bool noColor);
const Lines& logoLines();

std::string localBack(const App& app);
std::string backHint(const App& app);
bool attaches(const View& v);

}  // namespace qv::ui
