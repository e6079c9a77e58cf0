// The share's orchestration service: one `Adopter`, built over what the
// share hands it (`AdoptOptions`), that adopts running agents as workers
// and lets them go, keeps their about lines, asks them for briefs, and
// answers the /api/orch/ routes. Its one lock `mu` orders every operation
// that changes runs or panes; run records change only through `Update`.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/lock_file.h"
#include "qv/api/http.h"
#include "qv/orch/briefs.h"
#include "qv/orch/events.h"
#include "qv/orch/frame.h"
#include "qv/orch/hosting.h"
#include "qv/orch/inbox.h"
#include "qv/orch/keys.h"
#include "qv/orch/mail.h"
#include "qv/orch/options.h"
#include "qv/orch/panes.h"
#include "qv/orch/stops.h"
#include "qv/orch/store.h"
#include "qv/orch/tree_routes.h"

namespace base::wire {
struct OrchAdoptBody;
}  // namespace base::wire

namespace qv::orch {

struct RemoteStartRequest;
struct RemoteWorker;
struct RemoteAdoptRequest;

struct AdoptResult {
  std::string Run, Parent, Child, Name;
  std::optional<std::map<std::string, std::string>> Told;
  std::string Team;
  std::vector<std::string> Members;
  std::string State;
  int64_t Since = 0;
  std::string LastAsked, Cwd, Branch, About, BriefState, Key, Was;

  nlohmann::ordered_json reply() const;
};

// A rename: the worker, its new name and the name it had (empty: none).
struct RenameResult {
  std::string ID, Name, Was;

  nlohmann::ordered_json json() const;
};

// 409 "too-deep".
AdoptError tooDeep();

// The answer of adoption and release: the refusal, or 200 and the reply.
void writeAdopt(api::ResponseWriter& w, const Outcome<AdoptResult>& res);

// Whether the machine that asks (X-Qv-From; none: this one) is the machine
// of the pane's parent.
bool askedByParent(const api::Request& r, const Pane& row);

// "machine name (slug)", or the bare slug when no better name is known.
std::string machineLabel(const AdoptOptions& o, const std::string& slug);

class Adopter : public api::Routes, private MailHost {
 public:
  explicit Adopter(AdoptOptions o) : o_(std::move(o)) {}

  // ---- routes ----
  bool ServeHTTP(api::ResponseWriter& w, api::Request& r) override;

  // ---- adoption and release ----
  Outcome<AdoptResult> Adopt(const Ctx& c, const std::string& parent, const std::string& child,
                             bool tell, const std::string& about, bool noBrief);
  Outcome<AdoptResult> Release(const Ctx& c, const std::string& pane, bool tell);

  // ---- adoption across machines (remote_adopt.cpp) ----
  // Here, for a local parent: takes a pane of another machine ("slug/%N")
  // as its worker, lets it go, or puts it under another local pane.
  Outcome<AdoptResult> AdoptRemote(const Ctx& c, const std::string& parent,
                                   const std::string& child, bool tell, const std::string& about,
                                   bool noBrief);
  Outcome<AdoptResult> ReleaseRemote(const Ctx& c, const std::string& child, bool tell);
  Outcome<void> Reparent(const base::Context& ctx, const std::string& run, const std::string& child,
                         const std::string& parent);
  // There, for a parent on another machine: the adopt route's work.
  Outcome<AdoptResult> adoptFor(const Ctx& c, const std::string& child,
                                const RemoteAdoptRequest& q);
  // Whether the machine still tags its pane as the worker of a pane here
  // that no longer holds it.
  bool staleHere(const base::Context& ctx, const std::string& machine, const std::string& pane,
                 const std::string& self);

  // ---- about lines and briefs ----
  Outcome<std::string> SetAbout(const Ctx& c, const std::string& pane, const std::string& about);
  // The brief task, for the life of the share (see `Briefs::Run`).
  void RunBriefs(std::stop_token stop) { briefs_.Run(stop); }

  // ---- names ----
  // Renames a worker here, or asks its machine to; the lock is held from
  // the check that the name is free to the last record.
  Outcome<RenameResult> SetName(const Ctx& c, const std::string& w, const std::string& proposed);
  // Whether a worker on another machine is still there under its name.
  bool remoteAlive(const base::Context& ctx, const Worker& r);

  // ---- mail ----
  // The share's mail loop, for the life of the share (see `Mail::Run`).
  void RunMail(std::stop_token stop) { mail_.Run(stop); }
  Mail& mail() { return mail_; }

  // ---- stop reasons ----
  // Why the pane's agent stopped: its last turn, what last set its state
  // and the bottom of its screen when the turn left no answer.
  Stop stopOf(const base::Context& ctx, const std::string& pane, const std::string& state) override;

  // A new run that `coordinator` coordinates, saved; the pane is tagged as its
  // coordinator when it has no role yet.
  Outcome<Run> newRun(const base::Context& ctx, const std::string& coordinator, const Pane& row);

  // ---- the frame and the pane keys ----
  Frame& frame() { return frame_; }
  PaneKeys& keys() { return keys_; }
  // Moves a worker on another machine to the pane its key is at now, under
  // the service's lock.
  void moveRemote(const std::string& run, const std::string& oldID,
                  const std::string& newID) override;

  // Whether a pane of this machine is there, by its row (rebind.cpp).
  bool serveParent(api::ResponseWriter& w, api::Request& r);
  void answerParent(api::ResponseWriter& w, const api::Request& r, const std::string& pane);

  // ---- workers hosted for other machines (hosting.cpp) ----
  RemoteHosting& hosting() { return hosting_; }

  EventCache& events() { return events_; }

 private:
  friend class Briefs;
  friend class RemoteHosting;
  friend class TreeRoutes;

  base::Status markWorker(const base::Context& ctx, const std::string& child,
                          const std::string& run, const std::string& parent,
                          const std::string& name, const std::string& team,
                          const std::string& about, bool noBrief);
  void settle(const base::Context& ctx, const std::string& parent, const std::string& child,
              const Run& run);
  std::string tellChild(const base::Context& ctx, const std::string& pane,
                        const std::string& message);
  void facts(const base::Context& ctx, const PaneTable& t, AdoptResult& res);
  Outcome<AdoptResult> aboutOnly(const Ctx& c, const PaneTable& t, const std::string& parent,
                                 const std::string& child, const std::string& about);

  void serveAdopt(api::ResponseWriter& w, const base::wire::OrchAdoptBody& body, bool release);
  // The owner test of the history, document and mail routes.
  void ownerOnly(api::ResponseWriter& w, api::Request& r);
  // A worker's about line, its name, its adoption and its release, handed
  // their bodies read.
  bool serveRows(api::ResponseWriter& w, api::Request& r);

  bool serveWorkers(api::ResponseWriter& w, api::Request& r) { return hosting_.Serve(w, r); }
  bool serveTrees(api::ResponseWriter& w, api::Request& r) { return trees_.Serve(w, r); }

  AdoptOptions o_;
  std::mutex mu_;
  EventCache events_;
  Briefs briefs_{*this};
  Frame frame_{o_, briefs_};
  PaneKeys keys_{o_, frame_};
  Mail mail_{o_, events_, frame_, keys_, *this};
  // Last: their threads stop and end before the members they use go.
  RemoteHosting hosting_{*this};
  TreeRoutes trees_{*this};
};

// (name, earlier name) of a pane that is adopted.
std::pair<std::string, std::string> adoptName(const std::string& child, const Pane& row);

// The pane options that mark the brief wanted or not, and those to unset.
struct BriefOptions {
  std::vector<std::string> set, unset;
};
BriefOptions briefOptions(const std::string& about, bool asked);

// The current branch of a folder's checkout, empty on any failure.
std::string gitBranch(const base::Context& ctx, const std::string& folder);

// The title a tree event gets when it brings none.
std::string treeTitle(const Event& e);
// Appends a tree event with its title.
void AppendTreeEvent(Event e);
// Appends a tree event of the run it names, from who acts: a pane (named
// from the table), else the app or the machine that asked.
void treeEvent(const Ctx& c, const PaneTable& t, Event e);

}  // namespace qv::orch
