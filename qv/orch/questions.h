// Questions between the panes of a run and their answers: "ask", "reply"
// and "acked" events of the run's log, a long text kept whole in a file of
// the run's "sent" folder beside it.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "base/error.h"
#include "qv/orch/events.h"
#include "qv/orch/inbox.h"

namespace qv::orch {

// The text and the file that keeps it whole, for a text over 300
// characters; an empty path when it is shorter or cannot be kept.
std::pair<std::string, std::string> keepText(const std::string& run, const std::string& kind,
                                             const std::string& text);
// Appends a question; the event as appended, with its id.
base::Result<Event> Ask(const std::string& run, const std::string& from,
                        const std::string& fromName, const std::string& to,
                        const std::string& toName, const std::string& text);
// The whole text of a question or answer: its kept file when that lies in
// the run's own "sent" folder and can be read, else the logged text.
std::string FullText(const Event& e);
// The event with the id among the runs touched in the last 7 days.
std::optional<Event> FindEvent(const std::string& id);
// The first answer to a question.
std::optional<Event> ReplyTo(const Event& question);
// Appends the answer and its acknowledgement; the answer as appended.
base::Result<Event> Reply(const Event& question, const std::string& from,
                          const std::string& fromName, const std::string& by,
                          const std::string& text);
// Looks for the first answer every interval until the deadline; the first
// look happens even when the deadline has passed.
std::optional<Event> WaitReply(const Event& question,
                               std::chrono::system_clock::time_point deadline,
                               std::chrono::milliseconds interval);
// Who may ask whom, and who may answer, from the mail pane table. A pane is
// in the run of its @qv-run and of its @qv-in-run.
//
// The run a question between two panes goes into: a run both are in, the
// asked pane's own first (the run it works in, then the team it leads),
// then the asker's. Nothing when they share none: a pane outside a run
// never asks into it.
std::optional<std::string> AskRun(const MailPanes& t, const std::string& asker,
                                  const std::string& asked);
// Whether the pane may answer the question: the asked pane itself, or a
// pane of the question's run. (The app answers through the share's route.)
bool MayAnswer(const MailPanes& t, const Event& question, const std::string& pane);

// The one-line notices of a question and of an answer.
std::string askLine(const Event& e);
std::string replyLine(const Event& e);

}  // namespace qv::orch
