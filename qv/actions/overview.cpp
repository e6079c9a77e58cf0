// The overview's cache of runs: one entry per checkout (or upstream), read
// in the background at most two at a time, conditional on the last answer's
// ETag, and never while GitHub's rate limit holds for the host.
#include "base/clock.h"
#include "base/runes.h"
#include "qv/actions/access_state.h"

namespace qv::actions {

namespace {

using SysClock = std::chrono::system_clock;

constexpr auto kReadLimit = std::chrono::seconds(30);
constexpr auto kForgotten = std::chrono::seconds(300);
constexpr size_t kMaxAnswer = 4 * 1024 * 1024;

std::string rfc3339(SysClock::time_point t) {
  return base::rfc3339_local(
      std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count());
}

std::optional<int> statusNumber(std::string_view s) {
  if (s.empty() || s.size() > 3) return std::nullopt;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

struct Fetched {
  std::vector<Run> runs;
  std::string etag;
  bool notModified = false, limited = false;
  std::chrono::seconds retryAfter{0};
  std::optional<SysClock::time_point> reset;
  std::optional<Err> err;
};

}  // namespace

HTTPAnswer splitHTTP(std::string_view out) {
  HTTPAnswer a;
  if (!out.starts_with("HTTP/")) {
    a.body = out;
    return a;
  }
  size_t eol = out.find('\n');
  std::string_view first = out.substr(0, eol);
  std::vector<std::string_view> fields;
  for (size_t i = 0; i < first.size();) {
    while (i < first.size() && std::isspace(static_cast<unsigned char>(first[i]))) ++i;
    size_t j = i;
    while (j < first.size() && !std::isspace(static_cast<unsigned char>(first[j]))) ++j;
    if (j > i) fields.push_back(first.substr(i, j - i));
    i = j;
  }
  if (fields.size() < 2) {
    a.body = out;
    return a;
  }
  a.status = statusNumber(fields[1]).value_or(0);
  std::string_view rest = eol == std::string_view::npos ? "" : out.substr(eol + 1);
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? "" : rest.substr(nl + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    if (line.empty()) {
      a.body = rest;
      return a;
    }
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string name(base::runes::trim(line.substr(0, colon)));
    for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
    a.headers[name] = std::string(base::runes::trim(line.substr(colon + 1)));
  }
  return a;
}

namespace {

// One conditional read of a checkout's (or upstream's) runs.
Fetched fetchGroup(Actions& a, const base::Context& ctx, const std::string& sha,
                   const std::string& etag, const Where& w) {
  std::vector<std::string> args = {"api",
                                   "--hostname",
                                   w.repo->host,
                                   "-i",
                                   "-X",
                                   "GET",
                                   "repos/" + w.repo->Slug() + "/actions/runs",
                                   "-F",
                                   "per_page=50"};
  if (!w.Branch.empty()) {
    args.insert(args.end(), {"-f", "branch=" + w.Branch});
  } else if (!sha.empty()) {
    args.insert(args.end(), {"-f", "head_sha=" + sha});
  }
  if (!etag.empty()) args.insert(args.end(), {"-H", "If-None-Match: " + etag});
  auto r = a.gho(ctx, kMaxAnswer, args, w);
  HTTPAnswer h = splitHTTP(r.value ? *r.value : std::string());
  Fetched f;
  if (h.status == 304) {
    f.notModified = true;
    return f;
  }
  if (h.status == 200 && !r.err) {
    auto j = nlohmann::json::parse(h.body, nullptr, false);
    auto it = j.is_object() ? j.find("workflow_runs") : j.end();
    if (!j.is_object() || it == j.end() || !it->is_array()) {
      f.err = Err{Err::Other, -1, {}, "gh printed something else: no workflow_runs in the answer"};
      return f;
    }
    for (const auto& e : *it) {
      if (e.is_object()) f.runs.push_back(runFromREST(e));
    }
    if (auto e = h.headers.find("etag"); e != h.headers.end()) f.etag = e->second;
    return f;
  }
  if (h.status == 403 || h.status == 429) {
    if (RateLimit l = rateLimited(h.headers, h.body); l.limited) {
      f.limited = true;
      f.retryAfter = l.retryAfter;
      f.reset = l.reset;
      return f;
    }
  } else if (h.status == 0 && r.err && isRateLimit(r.err->text())) {
    f.limited = true;
    return f;
  }
  f.err = r.err ? *r.err : Err{Err::Other, -1, {}, "HTTP " + std::to_string(h.status)};
  return f;
}

}  // namespace

SysClock::time_point Actions::ovNow() const {
  return Now ? Now() : SysClock::now();
}

std::pair<std::shared_ptr<Actions::Signal>, bool> Actions::startGroup(const Group& g) {
  std::lock_guard lock(s_->mu);
  OvEntry& e = s_->overview[g.key];
  bool hasData = e.at && !e.err;
  if (e.reading) return {e.reading, hasData};
  auto now = ovNow();
  // A clock set back counts as due, not as fresh for as long as it went back.
  bool due = !e.at || now - *e.at >= g.ttl || *e.at > now;
  if (!due || s_->limitedUntil(g.w.repo->host)) return {nullptr, hasData};
  // The entry being read is kept, whatever its age.
  std::erase_if(s_->overview, [&](const auto& kv) {
    return kv.first != g.key && !kv.second.reading && kv.second.at &&
           now - *kv.second.at > kForgotten;
  });
  auto signal = std::make_shared<Signal>();
  e.reading = signal;
  std::string etag = e.err ? "" : e.etag;
  s_->spawn([this, key = g.key, w = g.w, sha = g.h.sha, up = g.up, etag, signal] {
    base::Context ctx = base::Context::WithTimeout(kReadLimit);
    ctx.cancelled = s_->closing;
    Fetched f;
    bool slot = false;
    while (!(slot = s_->ovSem.try_acquire_for(std::chrono::milliseconds(50)))) {
      if (ctx.done()) break;
    }
    if (slot) {
      f = fetchGroup(*this, ctx, sha, etag, w);
      s_->ovSem.release();
    } else {
      f.err = Err{Err::TimedOut};
    }
    std::vector<Workflow> workflows;
    if (!up) workflows = ReadWorkflows(w.Root);

    std::lock_guard lock(s_->mu);
    OvEntry& e = s_->overview[key];
    e.reading = nullptr;
    signal->close();
    if (f.limited) {
      s_->backOff(w.repo->host, f.retryAfter, f.reset);
      return;
    }
    s_->limited.erase(w.repo->host);
    e.at = ovNow();
    if (!up) e.workflows = std::move(workflows);
    if (f.err) {
      e.err = f.err;
    } else if (f.notModified) {
      e.err.reset();
    } else {
      e.runs = std::move(f.runs);
      e.etag = f.etag;
      e.err.reset();
    }
  });
  return {signal, hasData};
}

void Actions::fillGroup(Group& g) {
  auto it = s_->overview.find(g.key);
  const OvEntry* e = it == s_->overview.end() ? nullptr : &it->second;
  auto until = s_->limitedUntil(g.w.repo->host);
  bool hasData = e && e->at && !e->err;
  if (hasData) {
    const auto& workflows = g.up ? g.w.wfs : e->workflows;
    auto now = ovNow();
    g.g.polledAt = rfc3339(*e->at);
    g.g.workflows = latestRuns(workflows, e->runs, nullptr);
    g.g.stale = now - *e->at >= g.ttl || *e->at > now || e->reading != nullptr;
  }
  if (until) {
    g.g.limitedUntil = rfc3339(*until);
    if (hasData) {
      g.g.stale = true;
    } else {
      g.g.state = "limited";
    }
  } else if (e && e->err && !e->reading) {
    g.g.state = "error";
    g.g.detail = base::runes::printable(errLine(*e->err));
  } else if (!hasData) {
    g.g.state = "loading";
  }
}

}  // namespace qv::actions
