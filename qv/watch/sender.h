// The event sender: what the watcher sees, reported to the control plane for
// the user's other devices. A prompt waiting for an answer, a finished or
// delegated turn, a ready document and a plan limit running high each travel
// with a body sealed to every registered device key (seal.h); state changes
// are coalesced to at most one report every 2 s. The watcher's calls only
// queue (at most 500 events); the loop does all network work on its own
// thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "qv/watch/seal.h"
#include "qv/watch/watcher.h"

namespace qv::watch {

// One answer of the control plane.
struct CallAnswer {
  int status = 0;
  std::string body;
};

// One request to the control plane as the signed-in user: the body (JSON
// text) is sent as JSON when given.
using Caller =
    std::function<base::Result<CallAnswer>(const base::Context& ctx, const std::string& method,
                                           const std::string& path, const std::string* body)>;

struct DocReadyInfo {
  std::string ID, Title;
  int64_t Size = 0;
};

struct SenderOptions {
  Caller Call;
  std::function<bool()> Enabled;  // absent: always
  // This machine's name and id.
  std::function<std::pair<std::string, std::string>()> Machine;
  // The devices attached to a session now; absent: none.
  std::function<std::vector<std::string>(const std::string& session)> Attached;
  // One line; absent: standard error.
  std::function<void(const std::string& line)> Logf;

  // The clock (Unix ms) and the waits, which tests shorten.
  std::function<int64_t()> Now;
  std::vector<std::chrono::milliseconds> RetryWaits{
      std::chrono::seconds(1), std::chrono::seconds(4), std::chrono::seconds(15)};
  std::chrono::milliseconds StateEvery{2000};
  std::chrono::milliseconds KeysEvery{600000};
  std::chrono::milliseconds QuietFor{600000};
};

// One device key as the control plane lists it, with its parsed key.
struct DeviceKey {
  std::string deviceId, platform, publicKey, keyId;
  PublicKey key;
};

class Sender : public Sink {
 public:
  explicit Sender(SenderOptions o);

  // The watcher's reports: each only queues.
  void PromptCleared(const Pane& pane, const std::string& promptID,
                     const std::string& reason) override;
  void PromptOpened(const Pane& pane, const ojson& prompt) override;
  void StateChanged(const std::vector<SessionSummary>& sessions, const Pane& pane) override;
  void TurnDelegated(const Pane& pane, int running, int64_t turnMs) override;
  void TurnDone(const Pane& pane, int64_t durMs, const std::string& result,
                TurnSubagents sub) override;
  // The share's own reports.
  void DocReady(const std::string& id, const std::string& title, int64_t size,
                const std::string& paneID, const std::string& session, const std::string& agent);
  // Leaves out a report whose percentage is not a finite number.
  void UsageHigh(const UsageHighInfo& u);

  // Sends what is queued and waits for more, until the stop token is set.
  void Run(std::stop_token stop);

  // The device keys the loop holds now.
  std::vector<DeviceKey> keys();

 private:
  struct Pending {
    std::string typ;
    Pane pane;
    ojson prompt;
    std::string id, reason;
    int64_t durMs = 0;
    std::string result;
    TurnSubagents sub;
    int running = 0;
    DocReadyInfo doc;
    UsageHighInfo usage;
    int64_t at = 0;
    std::vector<SessionSummary> sessions;  // of a state change
  };

  int64_t now() const;
  void push(Pending p);
  void poke();
  std::vector<Pending> take();
  void flush(std::stop_token stop);
  void send(std::stop_token stop, const std::string& body);
  void refreshKeys();
  std::string build(const std::vector<Pending>& batch);
  ojson seal(const std::string& body);
  std::optional<std::string> sealedBody(const std::string& machine, const Pending& p);
  void logOnce(const std::string& key, const std::string& line);

  SenderOptions o_;
  std::mutex mu_;
  std::condition_variable_any wake_;
  bool poked_ = false;
  std::deque<Pending> queue_;
  std::optional<Pending> state_;
  int64_t lastState_ = 0;
  bool stateTaken_ = false;
  std::set<std::string> logged_;

  // The loop's own.
  std::vector<DeviceKey> keys_;
  std::optional<int64_t> keysAt_;
  int64_t quietUntil_ = 0;
  std::mutex keysMu_;
};

// The state of the most urgent summary (waiting, error, working, done, idle,
// unknown), "unknown" when none.
std::string MostUrgent(const std::vector<SessionSummary>& sessions);

// The first `max` bytes of the text, cut back to the start of a character.
std::string cutBytes(std::string_view text, size_t max);

// The plain body of a ready document: a title with its icon, where it came
// from, its id and its title.
std::string docSealed(nlohmann::json common, const DocReadyInfo& doc, const std::string& session,
                      const std::string& agent);

// The sealed body of a prompt: within 2150 bytes, shortened step by step.
std::string promptSealed(nlohmann::json common, const ojson& prompt);

}  // namespace qv::watch
