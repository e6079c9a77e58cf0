#include "base/agents/kinds.h"

#include <string>
#include <vector>

#include "base/utf8_text.h"

namespace base::agents {

namespace {

// Three runs of digits with dots between, as "2.1.4" begins.
bool versionNumber(std::string_view s) {
  size_t i = 0;
  for (int run = 0; run < 3; ++run) {
    size_t b = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == b) return false;
    if (run < 2) {
      if (i >= s.size() || s[i] != '.') return false;
      ++i;
    }
  }
  return true;
}

}  // namespace

std::vector<std::string_view> wordsOf(std::string_view list) {
  std::vector<std::string_view> out;
  while (!list.empty()) {
    size_t end = list.find(' ');
    out.push_back(list.substr(0, end));
    if (end == std::string_view::npos) break;
    list.remove_prefix(end + 1);
  }
  return out;
}

const Kind* forCommand(std::string_view command) {
  std::string c(command);
  if (c.size() > 3 && c.ends_with(".exe")) c.resize(c.size() - 4);
  c = ascii_lower(c);
  for (const Kind* k : kKinds) {
    if (!k->followed()) continue;
    if (listed(k->commands, c) || (k->versioned && versionNumber(c)) ||
        (!k->prefix.empty() && c.starts_with(k->prefix)))
      return k;
  }
  return nullptr;
}

std::string workerWords() {
  std::vector<std::string_view> ids;
  for (const Kind* k : kKinds)
    if (k->worker) ids.push_back(k->id);
  std::string out;
  for (size_t i = 0; i < ids.size(); ++i)
    out += std::string(i == 0 ? "" : i + 1 == ids.size() ? " or " : ", ") + std::string(ids[i]);
  return out;
}

unsigned formsOf(std::string_view agent) {
  const Kind* k = followedById(agent);
  return k ? k->forms : kUnknownForms;
}

}  // namespace base::agents
