// What the share hands the orchestration service (`AdoptOptions`), and the
// forms every part of it answers in: who acts, a refusal, the JSON answer.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/wait_clock.h"
#include "qv/api/http.h"
#include "qv/orch/stops.h"

namespace qv::orch {

// The caller's hold on an operation, and who acts (a pane id, a machine's
// slug, another name, or empty): what the request's context carries.
struct Ctx {
  base::Context ctx;
  std::string by;
};

// What the service reads and does in the share's panes: the multiplexer
// that keeps their options, and what the watcher sees of their agents.
class PaneHost {
 public:
  virtual base::Result<std::string> Tmux(const base::Context& ctx,
                                         const std::vector<std::string>& words) = 0;
  // The agent of each pane that runs one.
  virtual std::map<std::string, std::string> Agents() = 0;
  // The pane's agent state and since when (Unix ms); empty when unknown.
  virtual std::pair<std::string, int64_t> State(const std::string& pane) = 0;
  // What set that state last ("interrupt" for an interrupted turn).
  virtual std::string Source(const std::string& pane) = 0;
  // When input was last submitted to the pane's agent.
  virtual std::chrono::system_clock::time_point Submitted(const std::string& pane) = 0;
  // Registers a wake told whenever a pane's state, agent or place changes
  // (it must only wake); gives back the function that ends it, or nothing
  // when this host tells of no change (the mail loop then keeps its pace).
  virtual std::function<void()> OnChange(std::function<void()> wake) { return {}; }

 protected:
  ~PaneHost() = default;
};

// The agents in those panes, as the chat service knows them: texts typed
// in, their last question and how their last turn ended.
class AgentHost {
 public:
  // Types a text into a pane's agent: the status (200 when typed) and the answer.
  virtual std::pair<int, nlohmann::json> Deliver(const base::Context& ctx, const std::string& pane,
                                                 const std::string& text) = 0;
  // The same over `typed`, a text that still sits in the agent's input line.
  virtual std::pair<int, nlohmann::json> DeliverOver(const base::Context& ctx,
                                                     const std::string& pane,
                                                     const std::string& text,
                                                     const std::string& typed) = 0;
  virtual std::string LastAsked(const std::string& pane) = 0;
  // How the pane's agent ended its last turn, from its transcript.
  virtual TurnEnd LastTurn(const std::string& pane) = 0;

 protected:
  ~AgentHost() = default;
};

// The account's other machines: this machine's slug (empty: not on an
// account), one call to another machine's share, and a machine's name.
class Machines {
 public:
  virtual std::string Self() = 0;
  // The status, the body and a transport error.
  virtual std::tuple<int, std::string, base::Error> Remote(
      const base::Context& ctx, const std::string& machine, const std::string& method,
      const std::string& path, const std::optional<nlohmann::json>& body) = 0;
  virtual std::string MachineName(const std::string& slug) = 0;

 protected:
  ~Machines() = default;
};

// The documents service's rules, for a document sent to a worker hosted
// here: its check of a text, and the title it gives a text without one.
class DocRules {
 public:
  virtual base::Status CheckDoc(std::string_view text) = 0;
  virtual std::string DocTitle(std::string_view text) = 0;

 protected:
  ~DocRules() = default;
};

// What the share hands the service; an absent part turns off what needs
// it, as a share without it must.
struct AdoptOptions {
  std::shared_ptr<PaneHost> Panes;      // absent: every tmux call fails
  std::shared_ptr<AgentHost> Agents;    // absent: nothing is typed into an agent
  std::shared_ptr<Machines> Elsewhere;  // absent: no other machine is reached
  std::shared_ptr<DocRules> Docs;       // absent: documents for hosted workers are refused
  // The owner test of the history, document and mail routes, in the form
  // every service of the share takes it; absent: every request passes.
  std::function<bool(const api::Request&)> IsOwner;
  // What the mail loop paces itself and waits by.
  const base::WaitClock* Steady = &base::RealClock();

  // Every part from one object that serves them all.
  template <class Host>
  static AdoptOptions Over(const std::shared_ptr<Host>& h) {
    AdoptOptions o;
    o.Panes = h;
    o.Agents = h;
    o.Elsewhere = h;
    o.Docs = h;
    return o;
  }
};

// A refusal: the status to answer, a reason word a client can test, the
// sentence for the user, and the kind our own code tells it apart by.
struct AdoptError {
  int Status = 0;
  std::string Reason, Msg;
  base::ErrorKind Kind = base::ErrorKind::None;
  bool is(base::ErrorKind k) const { return Kind == k; }
};

template <class T>
using Outcome = std::expected<T, AdoptError>;

// The kind of a refusal by its reason word, ours or a peer's: the word is
// what goes on the wire, the kind is what code tests.
inline base::ErrorKind reasonKind(std::string_view reason) {
  static constexpr std::pair<std::string_view, base::ErrorKind> kKinds[] = {
      {"taken", base::ErrorKind::Conflict},  // the pane is another parent's worker
  };
  for (const auto& [word, kind] : kKinds)
    if (reason == word) return kind;
  return base::ErrorKind::None;
}

inline std::unexpected<AdoptError> refuse(int status, std::string reason, std::string msg) {
  const base::ErrorKind kind = reasonKind(reason);
  return std::unexpected<AdoptError>(AdoptError{status, std::move(reason), std::move(msg), kind});
}

// The JSON answer of every orchestration route: no caching.
void writeJSON(api::ResponseWriter& w, int status, const nlohmann::ordered_json& value);
// The error object: {"error"} and, for a refusal, {"reason"}.
void writeRefusal(api::ResponseWriter& w, const AdoptError& e);
// {"error"}, and {"reason"} when there is one.
void writeFail(api::ResponseWriter& w, int status, const std::string& error,
               const std::string& reason = {});

}  // namespace qv::orch
