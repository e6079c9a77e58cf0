/*
 * Arranges notes into a tree for one of the named views. View sorts the notes newest first, works
 * out for each the path of node names it belongs under, and lets place create the nodes on the way
 * and add the id at the end. Only then does settle run, once from the root, to total the counts
 * and order the children. Ids within a node keep the order in which they were placed.
 */
#include "qv/docs/tree.h"

#include <re2/re2.h>

#include <algorithm>
#include <ctime>
#include <limits>

#include "base/runes.h"
#include "qv/docs/records.h"

namespace qv::docs {

namespace {

// The pointer is good only until the next push_back into the same Children, which may move the
// nodes. place stays within that, as it goes straight down and adds to the level below.
Node* child(Node& n, const std::string& name) {
  for (auto& c : n.Children)
    if (c.Name == name) return &c;
  n.Children.push_back(Node{name, {}, {}, 0});
  return &n.Children.back();
}

void place(Node& root, const std::vector<std::string>& names, const std::string& id) {
  Node* at = &root;
  for (auto& name : names) at = child(*at, name);
  at->Docs.push_back(id);
}

std::string day(int64_t ms, const Zone& zone) {
  // Division rounds toward zero, so a time before 1970 with a remainder needs one second less: -1
  // ms is second -1, which falls on 1969-12-31 in UTC.
  int64_t secs = ms / 1000 - (ms % 1000 < 0 ? 1 : 0);
  std::tm tm{};
  if (zone) {
    // With the offset added, the UTC calendar fields read as the date in that zone.
    std::time_t t = static_cast<std::time_t>(secs + *zone);
    gmtime_r(&t, &tm);
  } else {
    std::time_t t = static_cast<std::time_t>(secs);
    localtime_r(&t, &tm);
  }
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

}  // namespace

nlohmann::ordered_json toJSON(const Node& n) {
  return base::records::write(n);
}

std::pair<int64_t, size_t> leadingInt(std::string_view s) {
  size_t n = 0;
  int64_t v = 0;
  bool over = false;
  while (n < s.size() && s[n] >= '0' && s[n] <= '9') {
    int d = s[n] - '0';
    // Tests before multiplying, since signed overflow is undefined. Once over, the value stays at
    // the maximum, but digits are still counted.
    if (!over && v > (std::numeric_limits<int64_t>::max() - d) / 10) over = true;
    if (!over) v = v * 10 + d;
    ++n;
  }
  if (over) v = std::numeric_limits<int64_t>::max();
  return {v, n};
}

bool naturalLess(std::string_view a, std::string_view b) {
  auto [va, na] = leadingInt(a);
  auto [vb, nb] = leadingInt(b);
  // "9 logs" comes before "10 build" by number. Equal numbers, as in "1" and "01", fall back to
  // comparing the text.
  if (na > 0 && nb > 0 && va != vb) return va < vb;
  return a < b;
}

// Count covers the node's own ids and those of all below it. It counts placements, so a note sent
// to two workers adds two.
int64_t Node::settle(bool byDate) {
  Count = static_cast<int64_t>(Docs.size());
  for (auto& c : Children) Count += c.settle(byDate);
  if (byDate)
    std::stable_sort(Children.begin(), Children.end(),
                     [](const Node& x, const Node& y) { return x.Name > y.Name; });
  else
    std::stable_sort(Children.begin(), Children.end(),
                     [](const Node& x, const Node& y) { return naturalLess(x.Name, y.Name); });
  return Count;
}

std::string AgentNode(std::string_view agentSession, std::string_view cwd) {
  std::string name(base::runes::prefix(agentSession, 8));
  // The last element of the folder; a root ("/", "\" or ".") has none.
  std::string_view folder = cwd;
  // Stops at one character so that "/" survives and is recognised as a root below.
  while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\'))
    folder.remove_suffix(1);
  size_t cut = folder.find_last_of("/\\");
  std::string_view last =
      cut == std::string_view::npos || folder.size() == 1 ? folder : folder.substr(cut + 1);
  if (cwd.empty() || last.empty() || last == "." || last == "/" || last == "\\") return name;
  return std::string(last) + " · " + name;
}

// Stops at the first level the note lacks, so an agent appears only below a window. The window's
// number leads its name, which lets naturalLess put window 2 before 10.
std::vector<std::string> wherePath(const Meta& m) {
  std::vector<std::string> out;
  if (m.Session.empty()) return out;
  out.push_back(m.Session);
  if (!m.Window) return out;
  std::string w = std::to_string(*m.Window);
  if (!m.WindowName.empty()) w += " " + m.WindowName;
  out.push_back(w);
  if (!m.AgentSession.empty()) out.push_back(AgentNode(m.AgentSession, m.AgentCwd));
  return out;
}

std::optional<Node> View(std::string_view view, const std::vector<Meta>& docs, const Sends& sends,
                         Zone zone) {
  if (std::find(std::begin(kViews), std::end(kViews), view) == std::end(kViews))
    return std::nullopt;
  std::vector<const Meta*> sorted;
  for (auto& m : docs) sorted.push_back(&m);
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Meta* a, const Meta* b) { return a->CreatedAt > b->CreatedAt; });
  // Matches a whole folder segment only: "plans/r-0a1b2c3d/out" gives "r-0a1b2c3d", "xr-0a1b2c3d"
  // nothing.
  static const RE2 runRE(R"((?:^|/)(r-[0-9a-f]{8})(?:/|$))");
  Node root;
  for (const Meta* m : sorted) {
    if (view == "run") {
      // Recorded sends take precedence over the folder, and each one places the note again under
      // its own run and worker.
      if (auto it = sends.find(m->ID); it != sends.end() && !it->second.empty()) {
        for (auto& s : it->second) place(root, {s.Run, s.Worker}, m->ID);
        continue;
      }
      std::string run;
      if (RE2::PartialMatch(m->Folder.str(), runRE, &run))
        place(root, {run}, m->ID);
      else
        place(root, {}, m->ID);
    } else if (view == "date") {
      place(root, {day(m->CreatedAt, zone)}, m->ID);
    } else {
      place(root, wherePath(*m), m->ID);
    }
  }
  root.settle(view == "date");
  return root;
}

}  // namespace qv::docs
