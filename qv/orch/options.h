// What the share hands the orchestration service (`AdoptOptions`), and the
// forms every part of it answers in: who acts, a refusal, the JSON answer.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "qv/api/http.h"
#include "qv/orch/stops.h"

namespace qv::orch {

// The caller's hold on an operation, and who acts (a pane id, a machine's
// slug, another name, or empty): what the request's context carries.
struct Ctx {
  base::Context ctx;
  std::string by;
};

struct AdoptOptions {
  std::function<bool(const api::Request&)> IsOwner;
  std::function<base::Result<std::string>(const base::Context&, const std::vector<std::string>&)>
      Tmux;
  std::function<std::map<std::string, std::string>()> Agents;
  // Types a text into a pane's agent: the status (200 when typed) and the answer.
  std::function<std::pair<int, nlohmann::json>(const base::Context&, const std::string& pane,
                                               const std::string& text)>
      Deliver;
  std::function<std::pair<int, nlohmann::json>(const base::Context&, const std::string& pane,
                                               const std::string& text, const std::string& typed)>
      DeliverOver;
  std::function<std::pair<std::string, int64_t>(const std::string& pane)> State;
  std::function<std::string(const std::string& pane)> Source;
  std::function<std::string()> Self;
  std::function<std::tuple<int, std::string, base::Error>(
      const base::Context&, const std::string& machine, const std::string& method,
      const std::string& path, const std::optional<nlohmann::json>& body)>
      Remote;
  std::function<std::string(const std::string& machine)> MachineName;
  std::function<std::string(const std::string& pane)> LastAsked;
  // How the pane's agent ended its last turn, from its transcript.
  std::function<TurnEnd(const std::string& pane)> LastTurn;
  std::function<std::chrono::system_clock::time_point(const std::string& pane)> Submitted;
  // Registers a wake told whenever a pane's state, agent or place changes
  // (it must only wake); gives back the function that ends it. Absent: the
  // mail loop keeps its pace while any run is recent.
  std::function<std::function<void()>(std::function<void()> wake)> OnPaneChange;
  // The documents service's rules, for a document sent to a worker hosted
  // here: its check of a text, and the title it gives a text without one.
  // Absent: such documents are refused.
  std::function<base::Status(std::string_view text)> CheckDoc;
  std::function<std::string(std::string_view text)> DocTitle;
};

// A refusal: the status to answer, a reason word a client can test, and the
// sentence for the user.
struct AdoptError {
  int Status = 0;
  std::string Reason, Msg;
};

template <class T>
using Outcome = std::expected<T, AdoptError>;

inline std::unexpected<AdoptError> refuse(int status, std::string reason, std::string msg) {
  return std::unexpected<AdoptError>(AdoptError{status, std::move(reason), std::move(msg)});
}

// The JSON answer of every orchestration route: no caching.
void writeJSON(api::ResponseWriter& w, int status, const nlohmann::ordered_json& value);
// The error object: {"error"} and, for a refusal, {"reason"}.
void writeRefusal(api::ResponseWriter& w, const AdoptError& e);
// {"error"}, and {"reason"} when there is one.
void writeFail(api::ResponseWriter& w, int status, const std::string& error,
               const std::string& reason = {});

}  // namespace qv::orch
