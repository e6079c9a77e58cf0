// Helpers of the core's tests: a listener that records events, and the
// text of a line.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "desktop/terminal/vt/term.h"

namespace desktop::terminal::testing {

class RecordingListener final : public EventListener {
 public:
  void on_event(TermEvent e) override {
    std::lock_guard lock(mu);
    events.push_back(std::move(e));
  }
  template <class E>
  std::vector<E> all() {
    std::lock_guard lock(mu);
    std::vector<E> out;
    for (auto& e : events)
      if (auto* x = std::get_if<E>(&e)) out.push_back(*x);
    return out;
  }
  void clear() {
    std::lock_guard lock(mu);
    events.clear();
  }
  std::mutex mu;
  std::vector<TermEvent> events;
};

// The text of one row (trailing blanks dropped).
inline std::string line_text(const Term& t, int line) {
  std::string s = t.text_between({line, 0}, {line, uint32_t(t.columns() - 1)});
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

}  // namespace desktop::terminal::testing
