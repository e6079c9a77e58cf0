// The share's sub-service for past conversations: GET /api/history lists
// them, POST /api/history/resume opens a tmux window in a conversation's
// folder and types the agent's resume command into it.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "qv/api/http.h"
#include "qv/history/history.h"

namespace base::wire {
struct HistoryResumeAsk;
}  // namespace base::wire

namespace qv::history {

struct ServiceOptions {
  std::shared_ptr<Lister> lister;
  // Runs one multiplexer command; absent: resuming is off.
  std::function<base::Result<std::string>(const base::Context&, const std::vector<std::string>&)>
      Tmux;
  std::function<std::string(const std::string& session, const std::string& client)> ViewName;
  // Unset: every name (every client id) is refused.
  std::function<bool(const std::string&)> ValidSession;
  std::function<bool(const std::string&)> ValidClient;
  // Types a line into a pane and presses Enter.
  std::function<void(const base::Context&, const std::string& pane, const std::string& line)> Type;
  std::function<bool(const api::Request&)> IsOwner;
  std::function<void()> Changed;
  std::function<std::string(const std::string& session, const std::string& pane)> PaneID;
  // The folder a window starts in when the conversation's is gone (the
  // user's home folder when empty).
  std::string Home;
};

class Service : public api::Routes {
 public:
  explicit Service(ServiceOptions o) : o_(std::move(o)) {}
  // Stops and joins the typing still under way.
  ~Service() override;

  bool Resumable() const { return static_cast<bool>(o_.Tmux); }
  bool ServeHTTP(api::ResponseWriter& w, api::Request& r) override;

 private:
  void list(api::ResponseWriter& w, api::Request& r);
  void resume(api::ResponseWriter& w, const base::wire::HistoryResumeAsk& ask);
  void typeLater(const std::string& pane, const std::string& line);

  ServiceOptions o_;
  std::mutex typingMu_;
  struct Typing {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Typing> typing_;
};

}  // namespace qv::history
