// A stand-in for what the share hands the orchestration service: a
// multiplexer (a private tmux server, or answers the test gives), the
// agents, states and last turns the test sets, typing that it records, and
// other machines' answers.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/run.h"
#include "qv/orch/options.h"

namespace qv::orch {

class FakeHost final : public PaneHost, public AgentHost, public Machines {
 public:
  using Words = std::vector<std::string>;
  using Clock = std::chrono::system_clock;

  // The multiplexer: a tmux server of its own at `socket` when one is
  // named, else `tmux`; with neither, every call fails.
  std::string socket;
  std::function<base::Result<std::string>(const Words&)> tmux;

  std::map<std::string, std::string> agents, sources;
  std::map<std::string, std::pair<std::string, int64_t>> states;
  std::map<std::string, Clock::time_point> submitted;
  TurnEnd turn;  // every pane's last turn

  // How a typing is answered (absent: typed); each text typed is kept as
  // "pane: text", texts typed over an input line in `over`.
  std::function<std::pair<int, nlohmann::json>(const std::string& pane, const std::string& text)>
      answer;
  std::vector<std::string> typed, over;
  std::mutex typing;  // held while `typed` and `over` grow

  std::string self;  // this machine's slug
  std::function<std::tuple<int, std::string, base::Error>(
      const std::string& machine, const std::string& method, const std::string& path,
      const std::optional<nlohmann::json>& body)>
      remote;
  std::map<std::string, std::string> names;  // machine names by slug

  // The options over this host, with or without other machines.
  static AdoptOptions Options(const std::shared_ptr<FakeHost>& h, bool elsewhere = false) {
    AdoptOptions o;
    o.Panes = h;
    o.Agents = h;
    if (elsewhere) o.Elsewhere = h;
    return o;
  }

  // One command on the private server, with no start-up file.
  base::Result<std::string> onSocket(const Words& words) const {
    Words argv = {"tmux", "-f", "/dev/null", "-S", socket};
    argv.insert(argv.end(), words.begin(), words.end());
    auto r = base::run(
        {.argv = argv, .timeout = std::chrono::seconds(10), .env_unset = {"TMUX", "TMUX_PANE"}});
    if (!r) return base::fail(r.error());
    if (!r->ok()) return base::fail(r->err);
    return r->out;
  }

  base::Result<std::string> Tmux(const base::Context&, const Words& words) override {
    if (!socket.empty()) return onSocket(words);
    if (!tmux) return base::fail("no tmux");
    return tmux(words);
  }
  std::map<std::string, std::string> Agents() override { return agents; }
  std::pair<std::string, int64_t> State(const std::string& pane) override {
    auto it = states.find(pane);
    return it == states.end() ? std::make_pair(std::string(), int64_t{0}) : it->second;
  }
  std::string Source(const std::string& pane) override {
    auto it = sources.find(pane);
    return it == sources.end() ? std::string() : it->second;
  }
  Clock::time_point Submitted(const std::string& pane) override {
    auto it = submitted.find(pane);
    return it == submitted.end() ? Clock::time_point{} : it->second;
  }

  std::pair<int, nlohmann::json> Deliver(const base::Context&, const std::string& pane,
                                         const std::string& text) override {
    {
      std::lock_guard lock(typing);
      typed.push_back(pane + ": " + text);
    }
    if (answer) return answer(pane, text);
    return {200, nlohmann::json{{"delivered", true}}};
  }
  std::pair<int, nlohmann::json> DeliverOver(const base::Context&, const std::string& pane,
                                             const std::string& text, const std::string&) override {
    std::lock_guard lock(typing);
    over.push_back(pane + ": " + text);
    return {200, nlohmann::json{{"delivered", true}}};
  }
  std::string LastAsked(const std::string&) override { return {}; }
  TurnEnd LastTurn(const std::string&) override { return turn; }

  std::string Self() override { return self; }
  std::tuple<int, std::string, base::Error> Remote(
      const base::Context&, const std::string& machine, const std::string& method,
      const std::string& path, const std::optional<nlohmann::json>& body) override {
    if (!remote) return {0, "", base::Error("no such machine")};
    return remote(machine, method, path, body);
  }
  std::string MachineName(const std::string& slug) override {
    auto it = names.find(slug);
    return it == names.end() ? std::string() : it->second;
  }
};

}  // namespace qv::orch
