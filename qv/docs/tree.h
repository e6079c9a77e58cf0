// Worked-out views of the flat document list: by where the documents come
// from (session, window, agent session), by day, or by the orchestration run
// and worker they were sent to. Reads nothing but what it is given.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv/docs/store.h"
#include "qv/orch/sends.h"

namespace qv::docs {

struct Node {
  std::string Name;
  std::vector<std::string> Docs;
  std::vector<Node> Children;
  int64_t Count = 0;

  // Counts every node below and orders the children (by date: newest day
  // first; else naturally). The node's count.
  int64_t settle(bool byDate);
};
nlohmann::ordered_json toJSON(const Node& n);

using Sent = orch::Sent;
using Sends = std::map<std::string, std::vector<Sent>>;

// A fixed offset from UTC in seconds; none means the local zone.
using Zone = std::optional<int64_t>;

// The view names, in the order they are offered.
inline constexpr std::string_view kViews[] = {"where", "run", "date"};

// The root of the view, or nothing for a view name that is not one of them.
std::optional<Node> View(std::string_view view, const std::vector<Meta>& docs, const Sends& sends,
                         Zone zone = std::nullopt);

std::vector<std::string> wherePath(const Meta& m);
std::string AgentNode(std::string_view agentSession, std::string_view cwd);
bool naturalLess(std::string_view a, std::string_view b);
std::pair<int64_t, size_t> leadingInt(std::string_view s);

}  // namespace qv::docs
