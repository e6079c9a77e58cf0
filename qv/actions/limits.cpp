// GitHub's rate limit: recognising it, and the back-off per host that keeps
// background reads from holding the limit exhausted.
#include <algorithm>

#include "base/utf8_text.h"
#include "qv/actions/access_state.h"

namespace qv::actions {

namespace {

constexpr std::chrono::seconds kFirstStep{60};
constexpr std::chrono::seconds kLongestStep{900};

std::optional<int64_t> wholeNumber(std::string_view s) {
  if (s.empty() || s.size() > 18 || !std::all_of(s.begin(), s.end(), ::isdigit)) {
    return std::nullopt;
  }
  return std::stoll(std::string(s));
}

std::string header(const std::map<std::string, std::string>& h, const char* name) {
  auto it = h.find(name);
  return it == h.end() ? std::string() : it->second;
}

}  // namespace

bool isRateLimit(std::string_view text) {
  return base::ascii_lower(text).find("rate limit") != std::string::npos;
}

RateLimit rateLimited(const std::map<std::string, std::string>& headers, std::string_view body) {
  if (auto s = wholeNumber(header(headers, "retry-after")); s && *s > 0) {
    return {true, std::chrono::seconds(*s), std::nullopt};
  }
  std::string remaining = header(headers, "x-ratelimit-remaining");
  if (!remaining.empty() && remaining[0] == '0') {
    RateLimit r{true, {}, std::nullopt};
    if (auto reset = wholeNumber(header(headers, "x-ratelimit-reset"))) {
      r.reset = std::chrono::system_clock::time_point(std::chrono::seconds(*reset));
    }
    return r;
  }
  if (isRateLimit(body)) return {true, {}, std::nullopt};
  return {};
}

std::string errLine(const Err& e) {
  if (e.kind == Err::Exit) {
    if (std::string l = firstLine(e.stderr_); !l.empty()) return l;
  }
  return firstLine(e.text());
}

void Actions::State::backOff(const std::string& host, std::chrono::seconds retryAfter,
                             std::optional<std::chrono::system_clock::time_point> reset) {
  auto& b = limited[host];
  auto now = std::chrono::system_clock::now();
  if (reset) {
    b.until = *reset;
  } else if (retryAfter.count() > 0) {
    b.until = now + retryAfter;
  } else {
    b.step = b.step.count() == 0 ? kFirstStep : std::min(b.step * 2, kLongestStep);
    b.until = now + b.step;
  }
}

std::optional<std::chrono::system_clock::time_point> Actions::State::limitedUntil(
    const std::string& host) const {
  auto it = limited.find(host);
  if (it == limited.end() || it->second.until <= std::chrono::system_clock::now()) {
    return std::nullopt;
  }
  return it->second.until;
}

void Actions::backOff(const std::string& host, std::chrono::seconds retryAfter,
                      std::optional<std::chrono::system_clock::time_point> reset) {
  std::lock_guard lock(s_->mu);
  s_->backOff(host, retryAfter, reset);
}

std::optional<std::chrono::system_clock::time_point> Actions::limitedUntil(
    const std::string& host) {
  std::lock_guard lock(s_->mu);
  return s_->limitedUntil(host);
}

void Actions::clearLimit(const std::string& host) {
  std::lock_guard lock(s_->mu);
  s_->limited.erase(host);
}

}  // namespace qv::actions
