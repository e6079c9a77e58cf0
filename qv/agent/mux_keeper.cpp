#include "qv/agent/mux_keeper.h"

#include <mutex>
#include <utility>

#include "base/record.h"
#include "base/wire/error.h"
#include "base/wire/restore.h"
#include "qv/agent/logf.h"
#include "qv/api/wire_routes.h"
#include "qv/home/home.h"
#include "qv/mux/tmux.h"
#include "qv/orch/keyed.h"
#include "qv/orch/rebind.h"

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
  // The runs follow their panes to the ids the restore gave them, and
  // their panes get the runs' options back.
  o.restored = [tmux = o.tmux](const restore::Result&, const restore::Marker&) {
    rebindRuns(*tmux);
  };
  // The conversation each keyed pane holds goes into its run's record, for
  // the next restore and for a project saved from the run.
  o.saved = [](const restore::Snapshot& s) {
    std::map<std::string, std::string> byKey;
    for (const auto& session : s.sessions)
      for (const auto& w : session.windows)
        for (const auto& p : w.panes)
          if (!p.key.empty() && p.agent && !p.agent->id.empty()) byKey[p.key] = p.agent->id;
    (void)orch::NoteConversations(byKey);
  };
  o.log = logf;
  return o;
}

void rebindRuns(const restore::Tmux& tmux) {
  auto rebound = orch::RebindAll(
      mux::Background(), [&tmux](const base::Context& ctx, const std::vector<std::string>& args) {
        return tmux.Run(ctx, args);
      });
  if (!rebound.empty())
    logf("  orchestration: " + std::to_string(rebound.size()) + " run(s) bound to their panes");
}

namespace {

std::mutex startMu;
restore::Keeper::Resumes startResumes;

}  // namespace

restore::Keeper::Resumes takeStartResumes() {
  std::lock_guard lock(startMu);
  return std::exchange(startResumes, {});
}

void restoreAtStart(const mux::Multiplexer& m) {
  auto o = muxKeeperOptions(m);
  if (!o) return;
  auto tmux = o->tmux;
  restore::Keeper k(std::move(*o));
  k.AtStart(mux::Background());
  {
    std::lock_guard lock(startMu);
    startResumes = k.Resuming();
  }
  // A server whose panes lost the runs' options (set up again by another
  // program, or restored while no share ran) gets them back.
  if (restore::Probe(mux::Background(), *tmux).state == restore::ServerState::running)
    rebindRuns(*tmux);
}

namespace {

class KeeperRoutes : public api::Routes {
 public:
  explicit KeeperRoutes(std::shared_ptr<restore::Keeper> k) : keeper_(std::move(k)) {}

  bool ServeHTTP(api::ResponseWriter& w, api::Request& r) override {
    namespace routes = base::wire::routes;
    auto answer = [](api::ResponseWriter& w, const std::pair<int, nlohmann::ordered_json>& a) {
      api::writeOrderedJSON(w, a.first, a.second, {"cache-control", "no-store"});
    };
    auto refuse = [answer](int status, std::string_view text) {
      return [answer, status, text](api::ResponseWriter& w, auto&&...) {
        answer(w, {status, base::records::write(base::wire::ErrorAnswer{std::string(text)})});
      };
    };
    const api::ServeHow how{
        .miss = refuse(405, "method not allowed"),
        .before_ask =
            [refuse](api::ResponseWriter& w, const api::Request& r) {
              if (restore::Keeper::Reads(nlohmann::json::parse(r.body, nullptr, false)))
                return true;
              refuse(400, "bad request")(w);
              return false;
            },
        .body = [](const api::Request& r) { return nlohmann::json::parse(r.body, nullptr, false); },
    };
    // A client that goes away does not cut a restore short.
    return api::Serve(
        w, r, how,
        api::on(routes::restore,
                [&](api::ResponseWriter& w, api::Request&) {
                  answer(w, keeper_->State(mux::Background()));
                }),
        api::on_loose(routes::restore_answer, [&](api::ResponseWriter& w, api::Request&,
                                                  const base::wire::RestoreRequest& asked) {
          answer(w, keeper_->Act(mux::Background(), asked));
        }));
  }

 private:
  std::shared_ptr<restore::Keeper> keeper_;
};

}  // namespace

std::shared_ptr<api::Routes> RestoreRoutes(std::shared_ptr<restore::Keeper> keeper) {
  return std::make_shared<KeeperRoutes>(std::move(keeper));
}

}  // namespace qv::agent
