// Mail between the panes of a run, decided from the run's event log alone:
// which mail is still owed, which pane owns it now (its addressee, or for a
// notice about a worker the nearest live pane up the worker's chain), a
// pane's inbox and its acknowledgements, and the marker of a process that
// waits for a pane's mail.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "qv/orch/events.h"

namespace qv::orch {

// One piece of owed mail: its event, how often its owner was pointed at it
// and when last, and whether its line was typed without being seen taken.
struct OwedMail {
  Event event;
  int Pointed = 0;
  int64_t PointedAt = 0;
  bool Typed = false;
};
nlohmann::ordered_json toJSON(const OwedMail& m);

// A row of the mail pane table.
struct MailPane {
  std::string ID, Run, InRun, Role, Parent, Name, Done;
  std::string Key;
  int64_t Sent = 0;
  bool Adopted = false;

  // The name notices address the pane by.
  std::string call() const;
};
using MailPanes = std::map<std::string, MailPane>;

// The listing the mail pane table is read from.
inline constexpr std::string_view kMailPaneFormat =
    "#{pane_id}\t#{@qv-run}\t#{@qv-in-run}\t#{@qv-role}\t#{@qv-parent}\t#{@qv-name}\t#{@qv-done}"
    "\t#{@qv-sent}\t#{@qv-adopted}\t#{@qv-key}";
MailPanes parseMailPanes(std::string_view listing);

// A pane's state and since when (Unix ms); an empty state: no agent known.
using StateFn = std::function<std::pair<std::string, int64_t>(const std::string& pane)>;
using OwnerFn = std::function<std::string(const Event&)>;
using ParentFn = std::function<std::pair<std::string, bool>(const std::string& pane)>;
using PaneTest = std::function<bool(const std::string& pane)>;

// "send", "ask" and "reply" are addressed to a pane.
bool toPane(const Event& e);
// The run's owed mail, in log order. A worker's turn ends are no mail once
// the worker was closed after them.
std::vector<OwedMail> owed(const std::vector<Event>& events);
// Whether the event tells of a turn end of a worker closed since (`stops`:
// the workers' panes and when they were last closed, `closedAt`).
bool quieted(const Event& e, const std::map<std::string, int64_t>& stops);
std::map<std::string, int64_t> closedAt(const std::vector<Event>& events);

struct Run;
// The event with its sender and its addressee at the panes where they are
// now: a tmux server set up again, or a project opened, numbers the panes
// anew, and an event written before names the old ones. A member is found
// in the run's record by its name (the coordinator by that word), among
// the workers started by the time the event was written, and then at the
// pane in `live` that holds its key: a restore still under way has put the
// keys back before the record follows them. Without a pane of its key, an
// event whose panes are still theirs comes back as it was.
Event Current(const Run& r, Event e, const MailPanes* live = nullptr);
// The owner of a mail: a live addressee, or for a notice the pane that
// receives it; empty when nobody here owns it. A pane is live when the
// state function gives it a state and it is in the mail's run; the share
// and the verbs use this one test.
OwnerFn mailOwner(MailPanes t, StateFn state);
OwnerFn OwnerFrom(std::string_view listing, StateFn state);
// The pane that receives a notice about a worker, walking up from `up`.
std::string Recipient(const ParentFn& parent, const PaneTest& live, const PaneTest& done,
                      const Event& e);
// The pane's ancestors, nearest first, at most 6.
std::vector<std::string> ChainUp(const ParentFn& parent, const std::string& pane);
std::vector<std::string> ChainUpFrom(std::string_view paneListing, const std::string& pane);

// The mail the pane owns among the runs of the last 7 days, oldest first,
// its panes those of the members' keys in `live` (see Current).
std::vector<OwedMail> Inbox(const std::string& pane, const OwnerFn& owner,
                            const MailPanes* live = nullptr);
// Acknowledges the mail; the ids whose acknowledgement was written.
std::vector<std::string> Ack(const std::string& pane, const std::vector<OwedMail>& mail);

// The marker of a process that waits for the pane's mail.
std::string waitFile(const std::string& pane);
// Marks this process as waiting; the function removes the marker.
std::function<void()> Waiting(const std::string& pane);
// Whether the process the marker names, that very process and not a later
// one that got its id, still runs.
bool IsWaiting(const std::string& pane);
// The inbox as soon as it is not empty, or nothing at the deadline.
std::vector<OwedMail> WaitMail(const std::string& pane, const OwnerFn& owner,
                               std::chrono::system_clock::time_point deadline,
                               std::chrono::milliseconds interval);

}  // namespace qv::orch
