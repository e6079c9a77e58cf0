#include "qv/usage/poll.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>

#include "base/fs.h"
#include "base/http/http_client.h"
#include "base/url.h"
#include "base/utf8_text.h"
#include "qv/usage/accounts.h"
#include "qv/usage/outside.h"
#include "qv/usage/parse.h"

namespace qv::usage {

namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

constexpr Millis kFirstBackoff = 300s;
constexpr Millis kMaxWait = 1h;
constexpr Millis kRateLimitDefault = 15min;
constexpr size_t kMaxBody = 1 << 20;

std::string setting(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  std::string s = v ? std::string(base::trim_space(v)) : "";
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s.empty() ? fallback : s;
}

std::string statusLine(int status) {
  static const std::pair<int, const char*> kReasons[] = {
      {400, "Bad Request"},         {401, "Unauthorized"},          {403, "Forbidden"},
      {404, "Not Found"},           {500, "Internal Server Error"}, {502, "Bad Gateway"},
      {503, "Service Unavailable"}, {504, "Gateway Timeout"},
  };
  std::string out = std::to_string(status);
  for (auto [code, reason] : kReasons)
    if (code == status) return out + " " + reason;
  return out;
}

}  // namespace

std::string anthropicBase() {
  return setting("QUORVEL_ANTHROPIC_API", kAnthropicDefault);
}
std::string chatgptBase() {
  return setting("QUORVEL_CHATGPT_API", kChatGPTDefault);
}

bool safeBase(std::string_view base) {
  if (base.starts_with("https://")) return base.size() > 8;
  if (!base.starts_with("http://")) return false;
  std::string_view rest = base.substr(7);
  for (std::string_view host : {"127.0.0.1", "localhost", "[::1]"})
    if (rest.starts_with(host)) {
      std::string_view after = rest.substr(host.size());
      if (after.empty() || after.front() == ':' || after.front() == '/') return true;
    }
  return false;
}

std::optional<Login> parseClaudeLogin(std::string_view bytes) {
  json j = json::parse(std::string(base::trim_space(bytes)), nullptr, false);
  if (!j.is_object()) return std::nullopt;
  auto o = j.find("claudeAiOauth");
  if (o == j.end() || !o->is_object()) return std::nullopt;
  auto f = readFields<ClaudeOAuthFields>(*o);
  Login l;
  l.token = f.accessToken;
  if (l.token.empty()) return std::nullopt;
  if (auto e = f.expiresAt; e && std::isfinite(*e)) l.expiry = static_cast<int64_t>(*e);
  return l;
}

std::optional<Login> parseCodexLogin(std::string_view bytes) {
  json j = json::parse(bytes, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  auto tokens = j.find("tokens");
  if (tokens == j.end() || !tokens->is_object()) return std::nullopt;
  auto t = readFields<CodexTokenFields>(*tokens);
  Login l;
  l.token = t.accessToken;
  if (l.token.empty()) return std::nullopt;
  l.accountID = t.accountID;
  if (auto c = tokenClaims(l.token)) {
    auto claims = readFields<TokenClaimFields>(*c);
    if (auto exp = claims.exp; exp && *exp > 0 && std::isfinite(*exp))
      l.expiry = static_cast<int64_t>(*exp * 1000);
    if (l.accountID.empty()) l.accountID = claims.auth.accountID;
  }
  if (l.accountID.empty()) return std::nullopt;
  return l;
}

std::optional<Login> claudeLogin(const Env& env) {
  auto bytes = base::read_file(base::join(env.ClaudeDir, ".credentials.json"));
  return bytes ? parseClaudeLogin(*bytes) : std::nullopt;
}

std::optional<Login> codexLogin(const Env& env) {
  auto bytes = base::read_file(base::join(env.CodexDir, "auth.json"));
  return bytes ? parseCodexLogin(*bytes) : std::nullopt;
}

bool expired(int64_t expiry, int64_t now) {
  return expiry >= 1 && now + 60'000 >= expiry;
}

std::vector<Window> ParseClaudeUsage(std::string_view body) {
  std::string t(base::trim_space(body));
  if (t.empty() || t.front() != '{') return {};
  return ParseStatusline("{\"rate_limits\":" + t + "}");
}

std::pair<std::vector<Window>, std::string> ParseCodexUsage(std::string_view body, int64_t now) {
  std::vector<Window> out;
  json j = json::parse(body, nullptr, false);
  if (!j.is_object()) return {out, codexPlan("")};
  const std::string plan = codexPlan(readFields<CodexPlanFields>(j).planType);
  auto rl = j.find("rate_limit");
  if (rl == j.end() || !rl->is_object()) return {out, plan};
  for (auto [id, key] :
       {std::pair{"primary", "primary_window"}, {"secondary", "secondary_window"}}) {
    auto w = rl->find(key);
    if (w == rl->end() || !w->is_object()) continue;
    auto f = readFields<CodexUsageWindowFields>(*w);
    if (!f.usedPercent || !std::isfinite(*f.usedPercent)) continue;
    CodexWindow cw;
    cw.used_percent = f.usedPercent;
    if (f.limitWindowSeconds) cw.window_minutes = *f.limitWindowSeconds / 60;
    cw.resets_at = f.resetAt;
    cw.resets_in_seconds = f.resetAfterSeconds;
    out.push_back(codexWindowOut(id, cw, now));
  }
  return {out, plan};
}

bool PollOff(const Env& env) {
  auto bytes = base::read_file(base::join(usageDir(env), "poll.json"));
  if (!bytes) return false;
  json j = json::parse(*bytes, nullptr, false);
  auto off = j.is_object() ? j.find("off") : j.end();
  return j.is_object() && off != j.end() && off->is_boolean() && off->get<bool>();
}

base::Status SetPoll(bool on, const Env& env) {
  const std::string path = base::join(usageDir(env), "poll.json");
  if (on) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
      return base::fail(base::sys_error(errno, "removing " + path));
    return {};
  }
  if (auto r = base::make_dirs(usageDir(env), 0700); !r) return r;
  return writeFile(path, R"({"off":true})");
}

PollWaits nextWaits(const std::optional<PollFailure>& failure, Millis backoff, Millis jitter) {
  if (!failure) return {270s + jitter, kFirstBackoff};
  Millis doubled = std::min(backoff * 2, kMaxWait);
  Millis next = doubled;
  if (failure->after && *failure->after > doubled) next = std::min(*failure->after, kMaxWait);
  return {next, doubled};
}

std::string spanText(Millis d) {
  int64_t s = (d.count() + 500) / 1000;
  std::string out;
  if (s >= 3600) out += std::to_string(s / 3600) + "h";
  if (s >= 60) out += std::to_string(s / 60 % 60) + "m";
  return out + std::to_string(s % 60) + "s";
}

base::Result<std::string> Poller::get(const std::string& base, const std::string& path,
                                      std::vector<std::pair<std::string, std::string>> headers) {
  const std::string url = base + path;
  // The agents' logins go only to their own hosts, encrypted.
  if (!safeBase(base)) return base::fail(url + ": not an https address");
  base::http::Request r;
  r.url = url;
  r.timeout = Timeout;
  r.max_body = 64 << 20;
  r.follow_redirects = false;
  r.headers.emplace_back("Accept", "application/json");
  if (!UserAgent.empty()) r.headers.emplace_back("User-Agent", UserAgent);
  for (auto& h : headers) r.headers.push_back(std::move(h));
  r.cancelled = cancel_;
  auto answer = base::http::fetch(r);
  if (!answer) return base::fail(answer.error());
  std::string body = answer->body.substr(0, kMaxBody);
  if (answer->status == 429) {
    Millis after = kRateLimitDefault;
    std::string ra(base::trim_space(answer->header("retry-after")));
    int64_t secs = 0;
    auto [p, ec] = std::from_chars(ra.data(), ra.data() + ra.size(), secs);
    if (ec == std::errc() && p == ra.data() + ra.size() && secs > 0)
      after = std::chrono::seconds(secs);
    rateLimit_ = after;
    return base::fail("rate limited");
  }
  if (answer->status != 200) return base::fail(url + ": " + statusLine(answer->status));
  return body;
}

std::optional<PollFailure> Poller::Once() {
  const int64_t t = now(env);
  std::optional<PollFailure> first;
  auto failed = [&](const base::Error& e) {
    if (!first) first = PollFailure{e.text(), rateLimit_};
    rateLimit_.reset();
  };
  const char* dir = std::getenv("CLAUDE_CONFIG_DIR");
  const std::string configDir = dir ? dir : "";

  if (auto login = claudeLogin(env); login && !expired(login->expiry, t)) {
    auto body =
        get(ClaudeBase, "/api/oauth/usage",
            {{"Anthropic-Beta", "oauth-2025-04-20"}, {"Authorization", "Bearer " + login->token}});
    std::vector<Window> windows;
    if (!body) {
      failed(body.error());
    } else if (windows = ParseClaudeUsage(*body); windows.empty()) {
      failed(base::Error("claude: no windows in the answer"));
    } else {
      Record r;
      r.agent = "claude";
      r.configDir = configDir;
      r.observedAt = t;
      r.account = ClaudeAccount(env.Home, configDir);
      if (r.account) r.plan = r.account->plan;
      r.windows = std::move(windows);
      if (auto w = writePoll(pollFile("claude", configDir, env), r); !w) failed(w.error());
    }
  }

  if (auto login = codexLogin(env); login && !expired(login->expiry, t)) {
    auto body = get(
        CodexBase, "/backend-api/wham/usage",
        {{"Authorization", "Bearer " + login->token}, {"Chatgpt-Account-Id", login->accountID}});
    if (!body) {
      failed(body.error());
    } else if (auto [windows, plan] = ParseCodexUsage(*body, t); windows.empty()) {
      failed(base::Error("codex: no windows in the answer"));
    } else {
      Record r;
      r.agent = "codex";
      r.observedAt = t;
      r.account = CodexAccount(env.CodexDir);
      r.plan = !plan.empty() ? plan : r.account ? r.account->plan : "";
      r.windows = std::move(windows);
      if (auto w = writePoll(pollFile("codex", "", env), r); !w) failed(w.error());
    }
  }
  return first;
}

base::Status writePoll(const std::string& path, const Record& r) {
  if (auto made = base::make_dirs(base::dirname(path), 0700); !made) return made;
  return writeFile(path, toJSON(r).dump());
}

void Poller::Run(std::stop_token stop) {
  std::stop_callback cancel(stop, [c = cancel_] { c->store(true); });
  auto sleep = Sleep ? Sleep : [](Millis d, std::stop_token st) {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    return !cv.wait_for(lock, st, d, [] { return false; }) && !st.stop_requested();
  };
  auto random = Random ? Random : [](Millis below) {
    static thread_local std::mt19937_64 gen{std::random_device{}()};
    std::uniform_int_distribution<int64_t> d(0, std::max<int64_t>(below.count() - 1, 0));
    return Millis(d(gen));
  };
  Millis wait = 5s + random(10s);
  Millis backoff = kFirstBackoff;
  while (sleep(wait, stop)) {
    wait = 300s;
    if (PollOff(env)) continue;
    auto failure = Once();
    if (stop.stop_requested()) return;
    auto next = nextWaits(failure, backoff, failure ? Millis(0) : random(60s));
    wait = next.next;
    backoff = next.backoff;
    if (failure && Logf) Logf("usage poll: " + failure->text + "; next in " + spanText(wait));
  }
}

}  // namespace qv::usage
