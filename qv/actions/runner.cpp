// Children of the access layer: an argument vector, never a shell; prompts,
// pagers, colour and update notices off; a time limit and an output cap.
#include <algorithm>

#include "base/run.h"
#include "base/runes.h"
#include "base/utf8_text.h"
#include "qv/actions/actions.h"

namespace qv::actions {

namespace {
constexpr std::chrono::milliseconds kDefaultTimeout{20000};
}

const std::vector<std::string>& childEnv() {
  static const std::vector<std::string> env = {"GH_PROMPT_DISABLED=1",
                                               "GH_NO_UPDATE_NOTIFIER=1",
                                               "GH_SPINNER_DISABLED=1",
                                               "NO_COLOR=1",
                                               "CLICOLOR=0",
                                               "GH_PAGER=cat",
                                               "PAGER=cat",
                                               "GIT_TERMINAL_PROMPT=0",
                                               "GIT_OPTIONAL_LOCKS=0"};
  return env;
}

std::string firstLine(std::string_view s) {
  while (!s.empty()) {
    size_t nl = s.find('\n');
    std::string_view line = s.substr(0, nl);
    auto t = base::runes::trim(line);
    if (!t.empty()) return std::string(t);
    if (nl == std::string_view::npos) break;
    s.remove_prefix(nl + 1);
  }
  return {};
}

std::string Err::text() const {
  switch (kind) {
    case Exit:
      return stderr_.empty() ? "exit status " + std::to_string(code) : stderr_;
    case TimedOut:
      return "timed out";
    case NoLog:
      return "no log yet";
    case InProgress:
      return "the run is still in progress";
    case Other:
      break;
  }
  return message;
}

std::string Err::line() const {
  if (kind == Exit && !stderr_.empty()) return firstLine(stderr_);
  return text();
}

namespace {

// Whether gh's complaint is GitHub's rate limit (gh says so in words only).
bool saysRateLimit(std::string t) {
  std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return std::tolower(c); });
  return t.find("rate limit") != std::string::npos;
}

bool saysNotFound(std::string_view t) {
  return base::ascii_lower(t).find("not found") != std::string::npos;
}

bool saysNoLog(std::string_view t) {
  return t.find("404") != std::string_view::npos ||
         t.find("BlobNotFound") != std::string_view::npos;
}

bool saysInProgress(std::string_view t) {
  return base::ascii_lower(t).find("in progress") != std::string::npos;
}

}  // namespace

Res<std::string> ExecRunner::Run(const base::Context& ctx, const std::string& folder,
                                 const std::string& program, size_t cap,
                                 const std::vector<std::string>& args) {
  auto own = Timeout.count() > 0 ? Timeout : kDefaultTimeout;
  if (ctx.done()) return {std::nullopt, Err{Err::TimedOut}};
  base::RunOptions o;
  o.argv.reserve(args.size() + 1);
  o.argv.push_back(program);
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.timeout = ctx.limit(own);
  if (o.timeout.count() <= 0) return {std::nullopt, Err{Err::TimedOut}};
  o.output_cap = cap;
  o.env_set = childEnv();
  o.cwd = folder;
  auto r = base::run(o);
  if (!r) return {std::nullopt, Err{Err::Other, -1, {}, r.error().text()}};
  // An interrupt reaches the child as well; whatever ended it, a caller that
  // gave up sees a time-out.
  if (r->timed_out || ctx.done()) return {std::nullopt, Err{Err::TimedOut}};
  if (r->exit_code != 0) {
    Err e{Err::Exit, r->exit_code, std::string(base::runes::trim(r->err)), {}};
    // An empty complaint reads as its exit status, which names no limit.
    e.limited = saysRateLimit(e.stderr_);
    // Its first line, as the user sees it, says whether it found nothing.
    std::string first = firstLine(e.stderr_);
    e.missing = saysNotFound(first.empty() ? e.text() : first);
    e.noLog = saysNoLog(e.stderr_);
    e.inProgress = saysInProgress(e.stderr_);
    return {std::move(r->out), std::move(e)};
  }
  return {std::move(r->out), std::nullopt};
}

}  // namespace qv::actions
