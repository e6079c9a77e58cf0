// The plan-limit poller: while telemetry is on, the share asks Claude Code's
// and Codex's own usage endpoints, with the logins they keep here, about
// every five minutes, and keeps each answer as a poll record. The user's
// switch (<home>/usage/poll.json) turns it off.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "qv/usage/records.h"

namespace qv::usage {

using Millis = std::chrono::milliseconds;

// The endpoints' hosts are settings: QUORVEL_ANTHROPIC_API and
// QUORVEL_CHATGPT_API name a base address ("https://host[:port]").
inline constexpr const char* kAnthropicDefault = "https://api.anthropic.com";
inline constexpr const char* kChatGPTDefault = "https://chatgpt.com";
std::string anthropicBase();
std::string chatgptBase();

// Whether a login may be sent to that base: HTTPS, or plain HTTP to this
// machine's loopback address only.
bool safeBase(std::string_view base);

// A pass's failure; `after` is set for a 429 ("rate limited").
struct PollFailure {
  std::string text;
  std::optional<Millis> after;
};

struct Login {
  std::string token;
  std::string accountID;  // Codex only
  int64_t expiry = 0;     // Unix ms; 0 when not given
};
std::optional<Login> parseClaudeLogin(std::string_view bytes);
std::optional<Login> parseCodexLogin(std::string_view bytes);
std::optional<Login> claudeLogin(const Env& env);
std::optional<Login> codexLogin(const Env& env);
// Yes when it is given and now plus a minute reaches it.
bool expired(int64_t expiry, int64_t now);

std::vector<Window> ParseClaudeUsage(std::string_view body);
std::pair<std::vector<Window>, std::string> ParseCodexUsage(std::string_view body, int64_t now);

// Writes a poll record whole (its folder made 0700).
base::Status writePoll(const std::string& path, const Record& r);

bool PollOff(const Env& env);
base::Status SetPoll(bool on, const Env& env);

// The wait after a pass, and the back-off it leaves.
struct PollWaits {
  Millis next;
  Millis backoff;
};
PollWaits nextWaits(const std::optional<PollFailure>& failure, Millis backoff, Millis jitter);
// "10m0s", "1h0m0s", "45s".
std::string spanText(Millis d);

class Poller {
 public:
  Env env;
  std::string UserAgent;
  std::function<void(const std::string& line)> Logf;  // one line, no line end
  std::string ClaudeBase = anthropicBase();
  std::string CodexBase = chatgptBase();
  Millis Timeout{20000};
  // Waits the span unless the stop token is set first; false when stopped.
  std::function<bool(Millis, std::stop_token)> Sleep;
  // A uniformly random span below the limit.
  std::function<Millis(Millis)> Random;

  // The polling loop, until the stop token is set.
  void Run(std::stop_token stop);
  // One pass over both agents; the first failure.
  std::optional<PollFailure> Once();

 private:
  std::shared_ptr<std::atomic<bool>> cancel_ = std::make_shared<std::atomic<bool>>(false);
  std::optional<Millis> rateLimit_;  // of the last answer, a 429's wait
  base::Result<std::string> get(const std::string& base, const std::string& path,
                                std::vector<std::pair<std::string, std::string>> headers);
};

}  // namespace qv::usage
