/*
 * Keeps questions and answers as events in a run's log and turns them into the one-line notices
 * shown in panes. Ask and Reply pass their text through keepText, which puts a long one into a
 * file that FullText later reads back. An answer is tied to its question by Ref, which is what
 * ReplyTo searches for and WaitReply waits on. AskRun and MayAnswer decide from the pane table who
 * may take part; Ask and Reply do not call them, so that check is the caller's.
 */
#include "qv/orch/questions.h"

#include <fmt/format.h>
#include <time.h>

#include "base/dir_watch.h"
#include "base/fs.h"
#include "base/runes.h"
#include "qv/orch/sent.h"
#include "qv/orch/store.h"
#include "qv/orch/text.h"

namespace qv::orch {

namespace {

// Counted in characters, not bytes, and exclusive: 300 stay in the event alone, 301 get a file.
constexpr size_t kKeptOver = 300;
constexpr size_t kLineTitle = 120;
constexpr size_t kLoggedText = 400;  // what the log keeps of a text

// Local time as 20260102-150405.123.
std::string stamp() {
  const auto now = std::chrono::system_clock::now();
  // Seconds and milliseconds both come from this one reading, so they cannot disagree at a
  // second's turn.
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  const time_t s = static_cast<time_t>(ms / 1000);
  struct tm tm {};
  ::localtime_r(&s, &tm);
  return fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}.{:03}", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms % 1000);
}

std::string sentDir(const std::string& run) {
  return SentDir(run);
}

}  // namespace

// The text comes back unchanged in every case; only the path tells whether a file holds it. A
// folder or file that cannot be written gives an empty path instead of an error, so the event is
// still logged.
std::pair<std::string, std::string> keepText(const std::string& run, const std::string& kind,
                                             const std::string& text) {
  if (base::runes::count(text) <= kKeptOver) return {text, ""};
  const std::string dir = sentDir(run);
  if (!base::make_dirs(dir, 0700)) return {text, ""};
  // Gives for example 20260102-150405.123-ask.md. The kind must hold no slash, or FullText would
  // refuse the name.
  const std::string path = base::join(dir, stamp() + "-" + kind + ".md");
  if (!base::write_file(path, text, 0600)) return {text, ""};
  return {text, path};
}

base::Result<Event> Ask(const std::string& run, const std::string& from,
                        const std::string& fromName, const std::string& to,
                        const std::string& toName, const std::string& text) {
  // The file is written before the event is appended, so a reader who sees the event finds its
  // file already there.
  auto [kept, file] = keepText(run, "ask", text);
  Event e;
  e.Run = run;
  e.Kind = "ask";
  e.From = from;
  e.FromName = fromName;
  e.To = to;
  e.ToName = toName;
  e.Up = {to};
  e.Title = FirstLine(kept);
  e.Text = kept;
  e.File = file;
  return AppendEvent(std::move(e));
}

std::string FullText(const Event& e) {
  if (e.File.empty() || e.Run.empty()) return e.Text;
  // A log may come from elsewhere (a project file): only files the run's
  // own folder keeps are read.
  const std::string dir = sentDir(e.Run) + "/";
  // What follows the folder must be a bare file name. "sent/../../../secret.txt" passes the prefix
  // test but leaves "../../../secret.txt", whose slashes send it back to the logged text.
  const std::string name = e.File.starts_with(dir) ? e.File.substr(dir.size()) : "";
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
    return e.Text;
  auto got = base::read_file(e.File);
  return got ? *got : e.Text;
}

std::optional<Event> FindEvent(const std::string& id) {
  // Without this an empty id would match an event that has none.
  if (id.empty()) return std::nullopt;
  for (const auto& run : RecentRuns(std::chrono::seconds(604800)))
    for (auto& e : ReadEvents(run))
      if (e.ID == id) return e;
  return std::nullopt;
}

std::optional<Event> ReplyTo(const Event& question) {
  // An empty id would otherwise match a reply whose Ref is empty.
  if (question.ID.empty()) return std::nullopt;
  for (auto& e : ReadEvents(question.Run))
    if (e.Kind == "reply" && e.Ref == question.ID) return e;
  return std::nullopt;
}

base::Result<Event> Reply(const Event& question, const std::string& from,
                          const std::string& fromName, const std::string& by,
                          const std::string& text) {
  auto [kept, file] = keepText(question.Run, "reply", text);
  Event a;
  a.Run = question.Run;
  a.Kind = "reply";
  a.Ref = question.ID;
  a.From = from;
  a.FromName = fromName;
  a.By = by;
  // The answer travels back: the asker becomes its receiver.
  a.To = question.From;
  a.ToName = question.FromName;
  a.Up = {question.From};
  a.Title = FirstLine(kept);
  a.Text = kept;
  a.File = file;
  auto answer = AppendEvent(std::move(a));
  // No acknowledgement without a logged answer, or the question would look settled with nothing to
  // read.
  if (!answer) return answer;
  Event ack;
  ack.Run = question.Run;
  ack.Kind = "acked";
  ack.Ref = question.ID;
  // An answer from the app has no pane, so by stands in: from "" and by "app" give "app".
  ack.From = !from.empty() ? from : by;
  (void)AppendEvent(std::move(ack));
  return answer;
}

std::optional<Event> WaitReply(const Event& question,
                               std::chrono::system_clock::time_point deadline,
                               std::chrono::milliseconds interval) {
  // The answer lands in the question's own log: a change to its folder
  // brings the next look forward.
  base::DirWatch watch;
  // Set before the first look: an answer landing between a look and a later watch would go
  // unnoticed until the interval ran out.
  watch.Watch({RunDir(question.Run)});
  for (;;) {
    // Looking before the deadline check gives an expired deadline its one look, and a last one
    // after the final wait. That wait is rounded up to whole milliseconds, so a remainder of 0.4
    // ms does not become a wait of zero.
    if (auto a = ReplyTo(question)) return a;
    const auto now = std::chrono::system_clock::now();
    if (now >= deadline) return std::nullopt;
    (void)watch.Wait(
        std::min(interval, std::chrono::ceil<std::chrono::milliseconds>(deadline - now)));
  }
}

namespace {

bool inRun(const MailPanes& t, const std::string& pane, const std::string& run) {
  auto it = t.find(pane);
  // An empty run matches no pane; otherwise two panes outside any run would seem to share one.
  return !run.empty() && it != t.end() && (it->second.InRun == run || it->second.Run == run);
}

}  // namespace

std::optional<std::string> AskRun(const MailPanes& t, const std::string& asker,
                                  const std::string& asked) {
  // Candidates in order of preference; a pane missing from the table adds none. When %3 (run r-2)
  // asks %2 (in r-1, leading r-2), r-1 comes first but %3 is not in it, so r-2 is taken.
  std::vector<std::string> runs;
  for (const auto& pane : {asked, asker})
    if (auto it = t.find(pane); it != t.end()) {
      runs.push_back(it->second.InRun);
      runs.push_back(it->second.Run);
    }
  for (const auto& run : runs)
    if (inRun(t, asker, run) && inRun(t, asked, run)) return run;
  return std::nullopt;
}

bool MayAnswer(const MailPanes& t, const Event& question, const std::string& pane) {
  // The asked pane needs no entry in the table, so it can answer even after leaving the run. The
  // empty check keeps a nameless pane from matching a question without a receiver.
  return (!pane.empty() && pane == question.To) || inRun(t, pane, question.Run);
}

std::string askLine(const Event& e) {
  const std::string who = !e.FromName.empty() ? e.FromName + " (" + e.From + ")" : e.From;
  // The line is typed into the asked pane, and the question is owed to it no
  // more (no inbox shows it again): the line carries the whole question the
  // log holds, or names the file that keeps a longer one.
  std::string what;
  if (!e.File.empty())
    what = clip(e.Title, kLineTitle) + " (all of it: " + e.File + ")";
  else if (!base::runes::trim(e.Text).empty())
    what = clip(e.Text, kLoggedText);
  else
    what = clip(e.Title, kLineTitle);
  return fmt::format("[qv] {} asks: {} -- answer: qv worker reply {} \"<answer>\"", who, what,
                     e.ID);
}

std::string replyLine(const Event& e) {
  std::string who;
  if (!e.FromName.empty())
    who = e.FromName + (e.From.empty() ? "" : " (" + e.From + ")");
  else if (!e.From.empty())
    who = e.From;
  else
    who = "the app";
  // Names the question's id from Ref, not the answer's own, because --resume takes up the
  // question.
  return fmt::format(
      "[qv] {} answered your question: {} -- qv worker question --resume {} shows all of it", who,
      clip(e.Title, kLineTitle), e.Ref);
}

}  // namespace qv::orch
