#include "qv/orch/ids.h"

#include <chrono>

namespace qv::orch {

namespace {

bool digits(std::string_view s, size_t min, size_t max) {
  if (s.size() < min || s.size() > max) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool hex(std::string_view s, size_t n) {
  if (s.size() != n) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

bool slug(std::string_view s) {
  if (s.empty() || s.size() > 64) return false;
  for (char c : s)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

}  // namespace

bool IsPane(std::string_view s) {
  return s.starts_with('%') && digits(s.substr(1), 1, 9);
}

bool IsRun(std::string_view s) {
  return s.starts_with("r-") && hex(s.substr(2), 8);
}

bool IsKey(std::string_view s) {
  return s.starts_with("k-") && hex(s.substr(2), 12);
}

bool IsRemoteWorker(std::string_view s) {
  return remoteChild(s).ok;
}

RemoteID remoteChild(std::string_view s) {
  size_t slash = s.find('/');
  if (slash == std::string_view::npos) return {};
  std::string_view machine = s.substr(0, slash), pane = s.substr(slash + 1);
  if (!slug(machine) || !IsPane(pane)) return {};
  return {std::string(machine), std::string(pane), true};
}

bool sameMachine(std::string_view a, std::string_view b) {
  size_t x = a.find('/'), y = b.find('/');
  return x != std::string_view::npos && y != std::string_view::npos &&
         a.substr(0, x) == b.substr(0, y);
}

int64_t Now() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

int64_t NowSeconds() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace qv::orch
