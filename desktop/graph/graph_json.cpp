/*
 * Keeps the hand-placed cards of the graph tabs in one JSON file. Reading takes what it can and
 * skips the rest value by value; saving reads the whole file back, replaces one tab's entry and
 * writes everything again. Nothing is held in memory between calls.
 */
#include "desktop/graph/graph_json.h"

#include <fmt/format.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "base/fs.h"
#include "desktop/core/local/home.h"

namespace desktop::graph {

std::string graph_tab_key(std::string_view machine, std::string_view session) {
  return fmt::format("{} \u203a {}", machine, session.empty() ? std::string_view("*") : session);
}

std::string graph_json_path() {
  return base::join(core::desktop_dir(), "graph.json");
}

GraphFile read_graph_json(const std::string& path) {
  GraphFile out;
  auto text = base::read_file(path);
  if (!text) return out;
  // With exceptions turned off, text that does not parse yields a discarded value, which is not an
  // object and so gives the empty result.
  auto doc = nlohmann::json::parse(*text, nullptr, false);
  if (!doc.is_object()) return out;
  for (const auto& [key, tab] : doc.items()) {
    if (!tab.is_object()) continue;
    Positions p;
    for (const auto& [id, xy] : tab.items()) {
      if (!xy.is_array() || xy.size() != 2 || !xy[0].is_number() || !xy[1].is_number()) continue;
      float x = xy[0].get<float>(), y = xy[1].get<float>();
      // A number such as 1e300 is valid JSON but too large for a float.
      if (!std::isfinite(x) || !std::isfinite(y)) continue;
      p.emplace(id, ui::Point{x, y});
    }
    // A tab with no usable position gets no key, so a save of another tab leaves it out.
    if (!p.empty()) out.emplace(key, std::move(p));
  }
  return out;
}

void save_graph_json(const std::string& path, const std::string& key, const Positions& positions) {
  GraphFile file = read_graph_json(path);
  if (positions.empty())
    file.erase(key);
  else
    file[key] = positions;
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  for (const auto& [k, tab] : file) {
    nlohmann::ordered_json t = nlohmann::ordered_json::object();
    for (const auto& [id, pt] : tab) {
      // A non-finite number is written as null, which reads back as no position.
      auto num = [](float v) {
        return std::isfinite(v) ? nlohmann::ordered_json(v) : nlohmann::ordered_json(nullptr);
      };
      t[id] = nlohmann::ordered_json::array({num(pt.x), num(pt.y)});
    }
    doc[k] = std::move(t);
  }
  (void)base::make_dirs(base::dirname(path), 0700);
  (void)base::write_file_atomic(path, doc.dump(2) + "\n", 0600);
}

}  // namespace desktop::graph
