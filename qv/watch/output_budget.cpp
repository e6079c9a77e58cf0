#include "qv/watch/output_budget.h"

namespace qv::watch {

bool OutputBudget::Take(const std::string& pane, size_t bytes, Clock::time_point now) {
  Pane& p = panes_[pane];
  if (p.paused) return false;
  if (now - p.since >= limits_.window) {
    p.since = now;
    p.bytes = 0;
    p.flood = false;
  }
  p.bytes += bytes;
  if (p.bytes <= (p.flood ? limits_.again : limits_.bytes)) return false;
  p.paused = true;
  p.since = now;
  return true;
}

void OutputBudget::Paused(const std::string& pane, Clock::time_point now) {
  Pane& p = panes_[pane];
  if (p.paused) return;
  p.paused = true;
  p.since = now;
}

std::vector<std::string> OutputBudget::Due(Clock::time_point now) {
  std::vector<std::string> due;
  for (auto it = panes_.begin(); it != panes_.end();) {
    Pane& p = it->second;
    if (p.paused && now - p.since >= limits_.pause) {
      due.push_back(it->first);
      p = Pane{.since = now, .bytes = 0, .paused = false, .flood = true};
      ++it;
    } else if (!p.paused && now - p.since >= limits_.window) {
      it = panes_.erase(it);  // quiet a whole window: nothing to keep
    } else {
      ++it;
    }
  }
  return due;
}

std::optional<OutputBudget::Clock::time_point> OutputBudget::NextDue() const {
  std::optional<Clock::time_point> next;
  for (const auto& [id, p] : panes_)
    if (p.paused && (!next || p.since + limits_.pause < *next)) next = p.since + limits_.pause;
  return next;
}

bool OutputBudget::paused(const std::string& pane) const {
  auto it = panes_.find(pane);
  return it != panes_.end() && it->second.paused;
}

}  // namespace qv::watch
