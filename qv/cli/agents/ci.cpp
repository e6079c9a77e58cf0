// qv ci: the GitHub Actions runs of this checkout's commit, and one job's log
// (at once, or after following its steps until it ends). Everything comes
// through a fresh access record of its own, through gh and git.
#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <thread>

#include "base/clock.h"
#include "qv/actions/actions.h"
#include "qv/actions/log.h"
#include "qv/cli/flags.h"
#include "qv/cli/help.h"
#include "qv/cli/help_texts.h"
#include "qv/cli/out.h"
#include "qv/cli/verbs.h"

namespace qv::cli {

namespace {

using actions::Actions;
using actions::Where;
using Clock = std::chrono::steady_clock;

// Styled only on a terminal: a pipe gets the text alone, the log's own
// colours included. Asked on first use: as a static it was asked on every
// start of qv, an agent's hook too.
const Palette& palette() {
  static const Palette& p = colours(stdout);
  return p;
}

// Shared ownership lets the contexts from signal() and the signal handler watch the same flag.
std::shared_ptr<std::atomic<bool>>& interrupted() {
  static auto flag = std::make_shared<std::atomic<bool>>(false);
  return flag;
}

extern "C" void onInterrupt(int) {
  interrupted()->store(true);
}

// Ctrl-C cancels the waits and the children; the hook goes when the verb ends.
struct InterruptHook {
  // Keeps the action that was in place before, so the destructor puts back exactly that one.
  struct sigaction old {};
  InterruptHook() {
    // Clears an interrupt left from an earlier use. It also creates the flag before the handler is
    // installed; otherwise the handler could be the first caller and allocate memory inside a
    // signal.
    interrupted()->store(false);
    struct sigaction sa {};
    sa.sa_handler = onInterrupt;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, &old);
  }
  ~InterruptHook() { sigaction(SIGINT, &old, nullptr); }
};

// There is no deadline: calls made with this context are ended early only by the interrupt flag.
base::Context signal() {
  return {base::Context::Clock::time_point::max(), interrupted()};
}

// Waits, waking early on the interrupt; whether it was interrupted.
bool pause(std::chrono::milliseconds d) {
  auto end = Clock::now() + d;
  // Sleeps in slices of at most 25 ms, so a pause of 2 s still notices Ctrl-C almost at once. The
  // last slice is cut to the time left.
  while (Clock::now() < end) {
    if (interrupted()->load()) return true;
    // The interrupt sets a flag and gives nothing to wait on: it is looked at.
    std::this_thread::sleep_for(
        std::min<Clock::duration>(std::chrono::milliseconds(25), end - Clock::now()));
  }
  // Catches an interrupt that came during the last slice, and answers for a pause of zero length,
  // where the loop never runs.
  return interrupted()->load();
}

void out(const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), stdout);
  std::fflush(stdout);
}

[[noreturn]] void end(const std::string& errText, int status) {
  std::fflush(stdout);
  std::fwrite(errText.data(), 1, errText.size(), stderr);
  // Throws instead of calling exit so that the stack unwinds and ~InterruptHook restores the old
  // signal action.
  throw Exit{status};
}

// Text from GitHub for standard output: its colours only where ours go.
std::string t(std::string_view s) {
  return actions::termText(s, colourOn(stdout));
}

std::string short7(const std::string& sha) {
  return sha.substr(0, 7);
}

std::string flagArg(const Args& args, std::string_view name) {
  return flagValue(args, name).value_or("");
}

bool has(const Args& args, std::string_view name) {
  return std::find(args.begin(), args.end(), name) != args.end();
}

// Falls back to "." when the path does not fit the buffer or the directory can no longer be
// resolved.
std::string cwd() {
  char buf[4096];
  return ::getcwd(buf, sizeof buf) ? std::string(buf) : std::string(".");
}

// Never returns, which is why callers may read the result's value right after their error check.
[[noreturn]] void ciFail(const actions::Err& e) {
  end(fmt::format("  {}gh: {}{}\n", palette().red, t(e.line()), palette().reset), 1);
}

// Returns only for "ok". Any other state ends the verb with status 1, an unknown one without a
// message, so code after ciWhere can rely on a located repository.
void ciState(const Where& w) {
  if (w.State == "ok") return;
  if (w.State == "no-gh")
    end("  gh is not installed on this machine (https://cli.github.com)\n", 1);
  if (w.State == "no-auth") {
    std::string text = "  gh is not signed in. Run gh auth login.\n";
    if (!w.Detail.empty())
      text += fmt::format("  {}{}{}\n", palette().dim, t(w.Detail), palette().reset);
    end(text, 1);
  }
  if (w.State == "not-git") end("  not a git checkout\n", 1);
  if (w.State == "not-github") end("  not a GitHub repository\n", 1);
  end("", 1);
}

Where ciWhere(Actions& a, const Args& args) {
  std::string repo = flagArg(args, "-R");
  // -R names the repository; without it the current directory decides. Either way the directory is
  // passed along.
  Where w = repo.empty() ? a.Locate(signal(), cwd()) : a.At(signal(), repo, cwd());
  ciState(w);
  return w;
}

// The status is judged before the conclusion, which matters only once the work is completed.
// Neither running nor completed gives the dot; completed but neither success nor failure gives the
// dash. The caller passes the running sign, so the same code serves a spinner and a still picture.
std::string mark(const std::string& status, const std::string& conclusion,
                 const std::string& running) {
  if (status == "in_progress")
    return fmt::format("{}{}{}", palette().yellow, running, palette().reset);
  if (status != "completed") return fmt::format("{}·{}", palette().dim, palette().reset);
  if (conclusion == "success") return fmt::format("{}✓{}", palette().green, palette().reset);
  if (actions::failedConclusion(conclusion))
    return fmt::format("{}✗{}", palette().red, palette().reset);
  return fmt::format("{}–{}", palette().dim, palette().reset);
}

std::string since(const std::string& start) {
  auto at = base::parse_rfc3339(start);
  // A start that is missing or cannot be parsed gives no duration at all, not a zero one.
  if (!at) return {};
  int64_t d = base::now_ms() - *at;
  // If this machine's clock is behind GitHub's, the start lies in the future; the time shown is
  // then 0 instead of negative.
  return actions::Duration(std::chrono::milliseconds(d < 0 ? 0 : d));
}

int ciRuns(const Args& args) {
  Actions a;
  Where w = ciWhere(a, args);
  auto head = a.head(signal(), w.Root);
  if (head.sha.empty()) end("  no commit checked out\n", 1);
  auto runs = a.CommitRuns(signal(), head.sha, w);
  if (runs.err) ciFail(*runs.err);
  std::string text = fmt::format("  {}{}{}  {}", palette().bold, w.repo->Slug(), palette().reset,
                                 short7(head.sha));
  if (!w.Branch.empty()) text += "  " + t(w.Branch);
  text += "\n";
  for (const auto& r : *runs.value) {
    // A completed run is timed between its own two timestamps; one still going is timed against
    // this machine's clock.
    std::string took =
        r.Status == "completed" ? actions::Took(r.StartedAt, r.UpdatedAt) : since(r.StartedAt);
    text +=
        fmt::format("  {} {} #{}  {}  {}{}{}\n    {}{}{}\n", mark(r.Status, r.Conclusion, "⟳"),
                    t(r.Workflow), r.Number, t(r.Conclusion.empty() ? r.Status : r.Conclusion),
                    palette().dim, took, palette().reset, palette().dim, t(r.URL), palette().reset);
  }
  // An empty list has two readings: the commit is on a remote branch and has no runs yet, or
  // GitHub cannot know it because it was never pushed.
  if (runs.value->empty()) {
    text += head.pushed
                ? fmt::format("  {}no runs for this commit yet{}\n", palette().dim, palette().reset)
                : fmt::format("  {}not pushed yet: no remote branch has {}{}\n", palette().dim,
                              short7(head.sha), palette().reset);
  }
  out(text);
  return 0;
}

// Picks the job to show when no id was given: a running one first, else the first failed one, else
// the first of all. For jobs that are completed, failed and in progress, in that order, the third
// is taken. With --failed only a failed job will do, and the verb ends if there is none.
actions::Job ciPick(Actions& a, bool failedOnly, const Where& w) {
  auto head = a.head(signal(), w.Root);
  if (head.sha.empty()) end("  no commit checked out; name the job with --job <id>\n", 1);
  auto runs = a.CommitRuns(signal(), head.sha, w);
  if (runs.err) ciFail(*runs.err);
  if (runs.value->empty()) end(fmt::format("  no runs for {}\n", short7(head.sha)), 1);
  std::optional<actions::Job> first, running, failed;
  for (const auto& r : *runs.value) {
    // Skipping the run here also saves the request for its jobs.
    if (failedOnly && !actions::failedConclusion(r.Conclusion)) continue;
    auto jobs = a.Jobs(signal(), r.ID, w);
    if (jobs.err) ciFail(*jobs.err);
    for (const auto& j : *jobs.value) {
      if (!first) first = j;
      if (!failedOnly && !running && j.Status == "in_progress") {
        running = j;
      } else if (!failed && actions::failedConclusion(j.Conclusion)) {
        failed = j;
      }
    }
    // A running job outranks what later runs could offer, so their jobs are not requested.
    if (running) break;
  }
  if (running) return *running;
  if (failed) return *failed;
  if (!failedOnly && first) return *first;
  end(fmt::format("  no failed job for {}\n", short7(head.sha)), 1);
}

// The job's steps, one a line; the number of lines.
int ciSteps(const std::string& running, const actions::Job& job, std::string& text) {
  // The count goes back to the caller, which needs it to move the cursor up again. A step must
  // therefore add exactly one line to text.
  int n = int(job.Steps.size());
  for (int i = 0; i < n; ++i) {
    const auto& s = job.Steps[size_t(i)];
    text +=
        fmt::format("  {} {}/{} {}", mark(s.Status, s.Conclusion, running), i + 1, n, t(s.Name));
    std::string took =
        s.Status == "in_progress" ? since(s.StartedAt) : actions::Took(s.StartedAt, s.CompletedAt);
    if (!took.empty()) text += fmt::format(" {}{}{}", palette().dim, took, palette().reset);
    text += "\n";
  }
  return n;
}

// Redraws the steps every 150 ms and asks GitHub every 3 s until the job
// ends; nothing when interrupted.
std::optional<actions::Job> ciFollow(Actions& a, const Where& w, actions::Job job) {
  static const char* const frames[] = {"⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏"};
  // Drawing and asking have separate clocks: the spinner turns every 150 ms, while requests stay 3
  // s apart.
  auto refresh = Clock::now() + std::chrono::seconds(3);
  int count = 0, drawn = 0;
  const bool terminal = onTerminal(stdout);
  std::string last;
  while (true) {
    std::string text;
    // A terminal redraws the steps in place; a pipe gets them again only
    // when they changed, without the spinner.
    int before = drawn;
    // The added 1 is the hint line below the steps. With 4 steps drawn is 5, and the next round
    // moves up 5 lines before drawing.
    drawn = ciSteps(terminal ? frames[count % 10] : "⟳", job, text) + 1;
    text += fmt::format("{}The log comes when the job ends.{}\n", palette().dim, palette().reset);
    if (terminal) {
      // Goes to the start of the first line drawn last time and clears from there to the end of
      // the screen. On the first round before is 0 and nothing is erased, so earlier output stays.
      out((before > 0 ? fmt::format("\033[{}F\033[J", before) : std::string()) + text);
    } else if (text != last) {
      out(text);
      last = text;
    }
    ++count;
    // Checked after drawing, so the final state of the steps is on screen before the log follows.
    if (job.Status == "completed") return job;
    if (pause(std::chrono::milliseconds(150))) return std::nullopt;
    if (Clock::now() >= refresh) {
      refresh = Clock::now() + std::chrono::seconds(3);
      // A failed request is passed over: the last known job stays on screen and the next try comes
      // with the next refresh.
      if (auto again = a.Job(signal(), job.ID, w); !again.err) job = std::move(*again.value);
    }
  }
}

void ciPrintLog(Actions& a, bool all, const Where& w, const actions::Job& job) {
  out(fmt::format("{}Fetching the log…{}\n", palette().dim, palette().reset));
  // A log may become available only some time after its job has ended, so "no log" is retried
  // every 2 s for up to 30 s. Any other error ends the verb at once.
  auto deadline = Clock::now() + std::chrono::seconds(30);
  std::string log;
  while (true) {
    auto r = a.JobLog(signal(), job.ID, w);
    if (!r.err) {
      log = std::move(*r.value);
      break;
    }
    if (r.err->kind != actions::Err::NoLog) ciFail(*r.err);
    // Tested after an attempt, so GitHub is asked at least once.
    if (Clock::now() >= deadline) {
      end("  GitHub has no log for this job (it may have been skipped or deleted)\n", 1);
    }
    // An interrupt is the user's choice and ends with status 0, as it does while following.
    if (pause(std::chrono::seconds(2))) throw Exit{0};
  }
  // Removes the "Fetching the log…" line on a terminal. It goes up exactly one line, so nothing
  // may be printed between that line and this text.
  std::string text = onTerminal(stdout) ? "\033[1F\033[J" : "";
  for (const auto& line : actions::RenderLog(actions::SplitLog(log, job.Steps), all)) {
    // A rendered line may carry colours, both the log's and ours; they are taken out when standard
    // output is not to be coloured.
    text += colourOn(stdout) ? line : actions::termText(line, false);
    text += "\n";
  }
  if (!all) {
    text += fmt::format(
        "{}Only the failed steps are open: qv ci log --job {} --all for every line.{}\n",
        palette().dim, job.ID, palette().reset);
  }
  out(text);
}

int ciLog(const Args& args) {
  Actions a;
  Where w = ciWhere(a, args);
  actions::Job job;
  if (std::string id = flagArg(args, "--job"); !id.empty()) {
    int64_t n = 0;
    // Up to 18 digits always fit in 64 bits, so stoll cannot throw for range. Anything else leaves
    // n at 0 and ends, like an id of 0, with the usage status 2.
    bool digits = id.size() <= 18 && std::all_of(id.begin(), id.end(), ::isdigit);
    if (digits) n = std::stoll(id);
    if (n < 1) end("  --job takes a job id\n", 2);
    auto r = a.Job(signal(), n, w);
    if (r.err) ciFail(*r.err);
    job = std::move(*r.value);
  } else {
    job = ciPick(a, has(args, "--failed"), w);
  }
  out(fmt::format("{}{}{}  {}#{}{}\n{}{}{}\n", palette().bold, t(job.Name), palette().reset,
                  palette().dim, job.ID, palette().reset, palette().dim, t(job.URL),
                  palette().reset));
  if (job.Status != "completed") {
    // Without --follow a job still going shows its steps once and returns 0, since there is no log
    // to print yet.
    if (!has(args, "--follow")) {
      std::string text;
      ciSteps("⟳", job, text);
      text +=
          fmt::format("{}The log comes when the job ends (qv ci log --follow waits for it).{}\n",
                      palette().dim, palette().reset);
      out(text);
      return 0;
    }
    auto done = ciFollow(a, w, job);
    if (!done) return 0;
    // The finished job replaces the earlier one because ciPrintLog splits the log by job.Steps,
    // which were incomplete before.
    job = std::move(*done);
  }
  ciPrintLog(a, has(args, "--all"), w, job);
  return 0;
}

}  // namespace

int ciCommand(const Args& args) {
  // Must live until the verb returns: the waits and requests below depend on its handler to see
  // Ctrl-C.
  InterruptHook hook;
  // The sub-verb is the word right after "ci" unless it is a flag.
  auto at = std::find(args.begin(), args.end(), "ci");
  std::string sub = at != args.end() && at + 1 != args.end() ? *(at + 1) : "";
  // "qv ci" alone and "qv ci -R owner/name" both list the runs, since a flag is not taken for a
  // sub-verb.
  if (sub.empty() || sub.starts_with("-")) return ciRuns(args);
  if (sub == "log") return ciLog(args);
  // An unknown sub-verb prints the verb's help on stderr with status 2; end does not return, so no
  // return statement follows.
  end(withHome(*verbHelp("ci")).c_str(), 2);
}

}  // namespace qv::cli
