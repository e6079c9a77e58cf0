// graph.json in the desktop folder: the cards the user moved, per graph tab
// ("<machine> › <session>", or "<machine> › *" for all sessions), each a
// node id to [x, y] in layout units.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "desktop/ui/geometry.h"

namespace desktop::graph {

using Positions = std::map<std::string, ui::Point>;
using GraphFile = std::map<std::string, Positions>;

std::string graph_tab_key(std::string_view machine, std::string_view session);
std::string graph_json_path();
// A missing or unreadable file is empty. A position that does not read (a
// null a non-finite number became, a string, a short array) is no position
// for that node; the rest of the file stays.
GraphFile read_graph_json(const std::string& path);
// Sets the tab's positions (an empty map removes its key) and writes the
// whole file through a temporary sibling; any failure keeps the old file.
void save_graph_json(const std::string& path, const std::string& key, const Positions& positions);

}  // namespace desktop::graph
