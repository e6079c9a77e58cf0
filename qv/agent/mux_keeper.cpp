#include "qv/agent/mux_keeper.h"

#include "qv/agent/logf.h"
#include "qv/home/home.h"
#include "qv/mux/tmux.h"
#include "qv/orch/keyed.h"

namespace qv::agent {

std::optional<restore::KeeperOptions> muxKeeperOptions(const mux::Multiplexer& m) {
  auto* t = dynamic_cast<const mux::Tmux*>(&m);
  if (!t || m.ID() != "tmux" || m.Command().empty()) return std::nullopt;
  restore::KeeperOptions o;
  o.tmux = std::make_shared<restore::Exec>(t->Command(), t->Server());
  o.store = restore::Store(restore::SnapshotDir(), 0);
  o.home = home::Dir();
  o.keyed = [] {
    orch::KeyTables t = orch::Keyed();
    restore::Keys keys;
    for (const auto& [key, conv] : t.convs) keys[key] = restore::Agent{conv.Kind, conv.Conv};
    return std::pair{std::move(keys), std::move(t.runs)};
  };
  o.skip = [](const std::string& name, const std::string& group,
              const std::vector<std::string>& members) {
    return mux::IsInternalView(name, group, members);
  };
  o.log = logf;
  return o;
}

void restoreAtStart(const mux::Multiplexer& m) {
  auto o = muxKeeperOptions(m);
  if (!o) return;
  restore::Keeper(std::move(*o)).AtStart(mux::Background());
}

namespace {

class KeeperRoutes : public api::Routes {
 public:
  explicit KeeperRoutes(std::shared_ptr<restore::Keeper> k) : keeper_(std::move(k)) {}

  bool ServeHTTP(api::ResponseWriter& w, api::Request& r) override {
    if (r.path != "/api/restore") return false;
    // A client that goes away does not cut a restore short.
    auto [status, answer] = keeper_->Serve(mux::Background(), r.method, r.body);
    api::writeOrderedJSON(w, status, answer, {"cache-control", "no-store"});
    return true;
  }

 private:
  std::shared_ptr<restore::Keeper> keeper_;
};

}  // namespace

std::shared_ptr<api::Routes> RestoreRoutes(std::shared_ptr<restore::Keeper> keeper) {
  return std::make_shared<KeeperRoutes>(std::move(keeper));
}

}  // namespace qv::agent
