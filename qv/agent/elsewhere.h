// The account's other machines as this share sees them: /api/machines (the
// control plane's list, passed on), /api/machines/agents (the coding agents
// of every other online machine, read from their shares and cached briefly)
// and /api/machines/open (an address that opens another machine's share).
// The remote calls behind them also serve orchestration's workers on other
// machines (`remoteCaller`, `machineName`).
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "qv/api/http.h"

namespace base::wire {
struct MachineOpenAsk;
}  // namespace base::wire

namespace qv::agent {

// The part of the control plane's machine record the share reads. A machine
// is online when `online` is true or its `status`.`state` is "online" (the
// control plane speaks both forms); `seen` is copied unchanged.
struct ListedMachine {
  std::string slug;
  std::string name;
  bool online = false;
  int64_t seen = 0;
};
std::vector<ListedMachine> decodeListed(const nlohmann::json& list);

inline constexpr const char* kShareNotSignedIn = "not signed in";
inline constexpr const char* kShareOffline = "offline";

// GET /api/machines of the control plane.
base::Result<std::vector<ListedMachine>> listMachines(const base::Context& ctx);
// POST /api/machines/<slug>/open: the location.
base::Result<std::string> openMachine(const base::Context& ctx, const std::string& slug,
                                      const std::string& session);

// One call to another machine's share: status, raw answer, failure.
struct RemoteAnswer {
  int status = 0;
  nlohmann::json body;
  base::Status error;
};
using RemoteCall = std::function<RemoteAnswer(const base::Context&, const std::string& slug,
                                              const std::string& method, const std::string& path,
                                              const nlohmann::json* body)>;
// A call function with its own cache of clients, one per machine, each
// opened with this machine's slug (`self`) as the asker.
RemoteCall remoteCaller(std::function<std::string()> self);
// One machine's watcher panes (raw JSON), through the call function.
std::function<base::Result<nlohmann::json>(const base::Context&, const std::string&)> remoteAgents(
    RemoteCall call);
// The machine's name on the account ("" when unknown); the list is read
// again when it is older than 60 s.
std::string machineName(const std::string& slug);

class Elsewhere : public api::Routes {
 public:
  std::function<std::string()> Self;
  std::function<base::Result<std::vector<ListedMachine>>(const base::Context&)> List;
  std::function<base::Result<nlohmann::json>(const base::Context&, const std::string&)> Agents;
  std::function<base::Result<std::string>(const base::Context&, const std::string&,
                                          const std::string&)>
      Open;

  bool ServeHTTP(api::ResponseWriter& w, api::Request& r) override;
  bool Blocks(const api::Request&) const override { return true; }

  // The machines and their panes (sorted by slug), from a read at most 5 s old.
  base::Result<nlohmann::json> read(const base::Context& ctx);

 private:
  base::Result<std::vector<ListedMachine>> machines(const base::Context& ctx);
  base::Result<nlohmann::json> readNow(const base::Context& ctx);
  void serveAgents(api::ResponseWriter& w, api::Request& r);
  void serveOpen(api::ResponseWriter& w, const base::wire::MachineOpenAsk& open);

  std::mutex mu_;
  std::condition_variable cv_;
  std::chrono::steady_clock::time_point at_{}, listAt_{};
  std::optional<nlohmann::json> last_;
  bool reading_ = false;
  std::optional<std::vector<ListedMachine>> list_;
  std::map<std::string, nlohmann::json> seen_;
};

// /api/machines: GET passed on to the control plane; other methods 405.
class MachinesProxy : public api::Routes {
 public:
  MachinesProxy();
  std::function<base::Result<std::pair<int, std::string>>(const base::Context&,
                                                          const std::string& method,
                                                          const std::string& path)>
      Call;  // the control-plane call unless a test sets another
  bool ServeHTTP(api::ResponseWriter& w, api::Request& r) override;
  bool Blocks(const api::Request&) const override { return true; }
};

// Relays one control-plane answer of at most `limit` bytes.
void forwardControl(api::ResponseWriter& w, const MachinesProxy& proxy, const std::string& method,
                    const std::string& path, size_t limit);

}  // namespace qv::agent
