// The share's mail: the loop that carries notices, questions and answers to
// the panes they are for and points panes at what they have not read, and
// the inbox, acknowledgement and reply routes. One `Mail` lives in the
// orchestration service, over the hosts the share handed it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/dir_watch.h"
#include "base/error.h"
#include "base/lock_file.h"
#include "base/wire/orch_events.h"
#include "qv/api/http.h"
#include "qv/orch/events.h"
#include "qv/orch/inbox.h"
#include "qv/orch/keys.h"
#include "qv/orch/options.h"
#include "qv/orch/stops.h"
#include "qv/orch/store.h"

namespace qv::orch {

class Frame;
class PaneKeys;

// What the mail asks of the service it lives in besides its frame and its
// pane keys: why an agent stopped, and a worker elsewhere moved to the pane
// its key is at now.
class MailHost {
 public:
  virtual Stop stopOf(const base::Context& ctx, const std::string& pane,
                      const std::string& state) = 0;
  virtual void moveRemote(const std::string& run, const std::string& oldID,
                          const std::string& newID) = 0;

 protected:
  ~MailHost() = default;
};

// A line typed into a pane whose arrival was not seen yet.
struct PendingMail {
  std::string to, line;
  std::chrono::system_clock::time_point at;  // when the first typing into `to` began
  int typed = 0;
};

// What the mail loop remembers between its ticks; touched by its thread
// alone, so it needs no lock.
struct MailState {
  bool set = false;
  std::chrono::system_clock::time_point started, pulled;
  // When something was last typed for a key: a mail's id, or "point:" and a pane.
  std::map<std::string, std::chrono::system_clock::time_point> tried;
  std::map<std::string, int64_t> turnSeen;  // pane to the turn end last handled
  std::map<std::string, PendingMail> pending;
  // Workers elsewhere were asked at the last pull: only asking tells of them.
  bool remote = false;
  // When a pane or a run last changed, as far as the loop was told.
  std::chrono::steady_clock::time_point stirred;
};

class Mail {
 public:
  Mail(const AdoptOptions& o, EventCache& events, Frame& frame, PaneKeys& keys, MailHost& host)
      : o_(o), events_(events), frame_(frame), keys_(keys), host_(host) {}

  // The mail loop (mail_loop.cpp): a tick every 2 s while this process
  // holds the mail lock, tried again on every tick so that another share on
  // the same home takes the loop over when the holder ends; returns when
  // the stop token is set, or at once without panes and agents to reach.
  // While no run was touched for a week it waits for a change in the runs'
  // folders, with a tick every 30 s. When the panes' host tells of changes
  // (`PaneHost::OnChange`), once nothing is under way (no mail typed and
  // unconfirmed, none to try again, no worker elsewhere, nothing changed
  // for 10 s) it waits likewise for a change in the runs' folders or in a
  // pane.
  void Run(std::stop_token stop);
  // One tick: turn ends made notices, workers elsewhere asked, notices and
  // questions carried, pointers typed.
  void Tick(const base::Context& ctx);
  // Whether this process holds the mail lock, taking it when it is free.
  bool Lock();

  // The mail pane table, read with one listing, and the owner of mail in it.
  base::Result<MailPanes> Panes(const base::Context& ctx);
  OwnerFn Owner(const MailPanes& t);

  // GET /api/orch/inbox, POST /api/orch/inbox/ack and POST /api/orch/reply
  // (mail_routes.cpp).
  void Serve(api::ResponseWriter& w, api::Request& r);

 private:
  void carry(const base::Context& ctx, const MailPanes& t, const OwnerFn& own, const Event& e);
  void point(const base::Context& ctx, const MailPanes& t, const OwnerFn& own,
             const std::vector<std::string>& runs, const std::map<std::string, orch::Run>& records);
  // Waits while no mail can be owed, or none can move until a pane or a run
  // changes (`stirred` tells of a pane, when `told`); false when the stop
  // came.
  bool rest(std::stop_token stop, base::DirWatch& watch, std::atomic<bool>& stirred, bool told);
  // Whether nothing is under way that a later tick must see to by itself.
  bool settled() const;
  bool submittedSince(const std::string& pane, std::chrono::system_clock::time_point at);
  // Turn ends of local workers as "idle" events (turn_ends.cpp).
  void noticeTurnEnds(const base::Context& ctx, const MailPanes& t);
  // "done" and "idle" events of workers on other machines, asked of them.
  void askElsewhere(const base::Context& ctx, const MailPanes& t);
  void serveReply(api::ResponseWriter& w, const base::wire::OrchReply& body);

  const AdoptOptions& o_;
  EventCache& events_;
  Frame& frame_;
  PaneKeys& keys_;
  MailHost& host_;
  MailState state_;
  base::LockFile lock_;  // held from the first tick that takes it to the end
  std::mutex replyMu_;   // one answer from the app a question
};

}  // namespace qv::orch
