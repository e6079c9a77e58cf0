// The share's orchestration service: one `Adopter`, built from the functions
// the share hands it (`AdoptOptions`), that adopts running agents as workers
// and lets them go, keeps their about lines, asks them for briefs, and
// answers the /api/orch/ routes. Its one lock `mu` orders every operation
// that changes runs or panes; run records change only through `Update`.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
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
#include "qv/orch/events.h"
#include "qv/orch/inbox.h"
#include "qv/orch/panes.h"
#include "qv/orch/stops.h"
#include "qv/orch/store.h"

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
  // The documents service's rules, for a document sent to a worker hosted
  // here: its check of a text, and the title it gives a text without one.
  // Absent: such documents are refused.
  std::function<base::Status(std::string_view text)> CheckDoc;
  std::function<std::string(std::string_view text)> DocTitle;
};

// A line typed into a pane whose arrival was not seen yet.
struct pendingMail {
  std::string to, line;
  std::chrono::system_clock::time_point at;  // when the first typing into `to` began
  int typed = 0;
};

// What the mail loop remembers between its ticks; touched by its thread
// alone, so it needs no lock.
struct mailState {
  bool set = false;
  std::chrono::system_clock::time_point started, pulled;
  // When something was last typed for a key: a mail's id, or "point:" and a pane.
  std::map<std::string, std::chrono::system_clock::time_point> tried;
  std::map<std::string, int64_t> turnSeen;  // pane to the turn end last handled
  std::map<std::string, pendingMail> pending;
};

struct AskResult;
struct RemoteStartRequest;
struct RemoteWorker;
struct remoteAdoptRequest;

struct PaneAnchor {
  std::string Key, Run, InRun;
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

// The JSON answer of every orchestration route: no caching.
void writeJSON(api::ResponseWriter& w, int status, const nlohmann::ordered_json& value);
// The error object: {"error"} and, for a refusal, {"reason"}.
void writeRefusal(api::ResponseWriter& w, const AdoptError& e);

// The answer of adoption and release: the refusal, or 200 and the reply.
void writeAdopt(api::ResponseWriter& w, const Outcome<AdoptResult>& res);

// Whether the machine that asks (X-Qv-From; none: this one) is the machine
// of the pane's parent.
bool askedByParent(const api::Request& r, const pane& row);

// "machine name (slug)", or the bare slug when no better name is known.
std::string machineLabel(const AdoptOptions& o, const std::string& slug);

class Adopter : public api::Routes {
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
                                const remoteAdoptRequest& q);
  // Whether the machine still tags its pane as the worker of a pane here
  // that no longer holds it.
  bool staleHere(const base::Context& ctx, const std::string& machine, const std::string& pane,
                 const std::string& self);

  // ---- about lines and briefs ----
  Outcome<std::string> SetAbout(const Ctx& c, const std::string& pane, const std::string& about);
  // One pass of the brief task.
  void AskBriefs(const base::Context& ctx);
  // The brief task: a pass every 3 s, the first 3 s after the start, each
  // bounded to 60 s, until the stop token is set.
  void RunBriefs(std::stop_token stop);

  // ---- names ----
  // Renames a worker here, or asks its machine to; the lock is held from
  // the check that the name is free to the last record.
  Outcome<RenameResult> SetName(const Ctx& c, const std::string& w, const std::string& proposed);
  // Whether a worker on another machine is still there under its name.
  bool remoteAlive(const base::Context& ctx, const Worker& r);

  // ---- mail ----
  // The mail pane table, read with one listing.
  base::Result<MailPanes> mailPanes(const base::Context& ctx);
  OwnerFn owner(const MailPanes& t);

  // The mail loop (mail_loop.cpp): a tick every 2 s while this process
  // holds the mail lock, tried again on every tick so that another share on
  // the same home takes the loop over when the holder ends; returns when
  // the stop token is set, or at once without `Deliver` and `State`.
  void RunMail(std::stop_token stop);
  // One tick: turn ends made notices, workers elsewhere asked, notices and
  // questions carried, pointers typed.
  void MailTick(const base::Context& ctx);
  // Whether this process holds the mail lock, taking it when it is free.
  bool mailLock();
  void carry(const base::Context& ctx, const MailPanes& t, const OwnerFn& own, const Event& e);
  void point(const base::Context& ctx, const MailPanes& t, const OwnerFn& own,
             const std::vector<std::string>& runs);
  bool submittedSince(const std::string& pane, std::chrono::system_clock::time_point at);
  // Turn ends of local workers as "idle" events (turn_ends.cpp).
  void noticeTurnEnds(const base::Context& ctx, const MailPanes& t);
  // "done" and "idle" events of workers on other machines, asked of them.
  void askElsewhere(const base::Context& ctx, const MailPanes& t);

  // ---- stop reasons ----
  // Why the pane's agent stopped: its last turn, what last set its state
  // and the bottom of its screen when the turn left no answer.
  Stop stopOf(const base::Context& ctx, const std::string& pane, const std::string& state);

  // A new run that `coordinator` coordinates, saved; the pane is tagged as its
  // coordinator when it has no role yet.
  Outcome<Run> newRun(const base::Context& ctx, const std::string& coordinator, const pane& row);

  // ---- keys ----
  std::string ensureKey(const base::Context& ctx, const std::string& pane);
  std::map<std::string, PaneAnchor> anchors(const base::Context& ctx);
  std::string keyPane(const base::Context& ctx, const std::string& key);
  // GET /api/orch/workers/by-key/<key>, given the rest of the path after "by-key/".
  void serveByKey(api::ResponseWriter& w, api::Request& r, const std::string& rest);
  void moveRemote(const std::string& run, const std::string& oldID, const std::string& newID);
  std::string follow(const base::Context& ctx, const std::string& machine, const std::string& key);

  // ---- the frame ----
  // Types up to two texts at once, each within 45 s; how each went by pane.
  std::map<std::string, std::string> tellBoth(const base::Context& ctx, const std::string& a,
                                              const std::string& textA, const std::string& b,
                                              const std::string& textB);
  std::string tmuxOpt(const base::Context& ctx, const std::string& pane, const std::string& option);
  Outcome<PaneTable> panesOrRefuse(const base::Context& ctx);
  base::Result<PaneTable> panes(const base::Context& ctx);
  // Writes option and value pairs in order; the first failure stops it.
  base::Status set(const base::Context& ctx, const std::string& pane,
                   const std::vector<std::string>& pairs);
  // Unsets options one command each; failures are ignored.
  void clear(const base::Context& ctx, const std::string& pane,
             const std::vector<std::string>& options);
  // The pane's row when it is a worker for a parent on another machine.
  base::Result<pane> remotePane(const base::Context& ctx, const std::string& id);
  Outcome<nlohmann::json> remoteCall(const base::Context& ctx, const std::string& machine,
                                     const std::string& method, const std::string& path,
                                     const std::optional<nlohmann::json>& body);

  // ---- worktrees (trees.cpp, pick.cpp) ----
  // The pane of the reading agent open on a worktree, or empty.
  std::string askerOf(const base::Context& ctx, const std::string& tree);
  // Puts a question about a worktree to its reading agent, opening one when
  // none is open; the typing goes on in a task of its own.
  Outcome<AskResult> Ask(const base::Context& ctx, const std::string& tree,
                         const std::string& question, const std::string& agent,
                         const std::string& session);
  // Stage and error of the last question typed into the pane.
  std::pair<std::string, std::string> AskStage(const std::string& pane);
  bool serveTrees(api::ResponseWriter& w, api::Request& r);
  // GET /api/orch/diff and POST /api/orch/pick.
  bool ServeDiff(api::ResponseWriter& w, api::Request& r);

  // GET /api/orch/parents/<pane> (rebind.cpp).
  bool serveParent(api::ResponseWriter& w, api::Request& r);

  // ---- workers hosted for other machines (hosting.cpp) ----
  // Opens a window for a worker of a coordinator elsewhere and types its
  // task in the background: the worker, the status and the error.
  std::tuple<RemoteWorker, int, std::optional<base::Error>> StartRemote(
      const base::Context& ctx, const RemoteStartRequest& q);
  base::Result<RemoteWorker> RemoteWorkerOf(const base::Context& ctx, const std::string& id);
  // The routes under /api/orch/workers.
  bool serveRemote(api::ResponseWriter& w, api::Request& r);

  // ---- tree events ----
  void treeEvent(const Ctx& c, const PaneTable& t, Event e);

  EventCache& events() { return events_; }

 private:
  base::Result<std::string> tmux(const base::Context& ctx, const std::vector<std::string>& words);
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

  void serveAdopt(api::ResponseWriter& w, api::Request& r);
  // history.cpp
  void serveHistory(api::ResponseWriter& w, api::Request& r);
  void serveDoc(api::ResponseWriter& w, api::Request& r);
  // The owner test of the history, document and mail routes.
  void ownerOnly(api::ResponseWriter& w, api::Request& r);
  void serveAbout(api::ResponseWriter& w, api::Request& r);
  void serveName(api::ResponseWriter& w, api::Request& r);
  void serveInbox(api::ResponseWriter& w, api::Request& r);
  void serveReply(api::ResponseWriter& w, api::Request& r);

  void deliverTask(std::stop_token stop, const std::string& pane, const std::string& taskPath);
  void deliverAsk(std::stop_token stop, const std::string& pane, const std::string& text);
  // Runs work on a thread this service owns; stopped and joined with it.
  void startTask(std::function<void(std::stop_token)> fn);

  AdoptOptions o_;
  std::mutex mu_;
  std::mutex replyMu_;  // one answer from the app a question
  EventCache events_;
  mailState mail_;
  base::LockFile mailLock_;  // held from the first tick that takes it to the end
  // The stage of the last question typed into each reading pane.
  struct remoteStart {
    std::string stage, err;
  };
  std::map<std::string, remoteStart> asking_;
  // How far each start of a worker for another machine has come.
  std::map<std::string, remoteStart> starting_;
  // Last: its threads stop and end before the members they use go.
  struct OwnedTask {
    std::shared_ptr<std::atomic<bool>> done;
    std::jthread thread;
  };
  std::mutex tasksMu_;
  std::vector<OwnedTask> tasks_;
};

// The body cut at 4096 bytes, as one JSON object whose listed keys have
// their types (true: a flag, false: a text); nothing otherwise.
std::optional<nlohmann::json> decodeSmall(const api::Request& r,
                                          std::initializer_list<std::pair<const char*, bool>> keys);

// (name, earlier name) of a pane that is adopted.
std::pair<std::string, std::string> adoptName(const std::string& child, const pane& row);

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

// "k-" and 12 random hexadecimal digits.
std::string NewKey();

std::map<std::string, PaneAnchor> ParseAnchors(std::string_view output);

// The pane that is the worker's parent in the run now, and whether it is in
// the run.
std::pair<std::string, bool> ParentHere(const Run& r, const Worker& w,
                                        const std::map<std::string, PaneAnchor>& anchors);

}  // namespace qv::orch
