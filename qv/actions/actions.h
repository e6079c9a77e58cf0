// GitHub Actions of a checkout, read through two outside programs run as
// children: git (the checkout) and gh (GitHub's command-line client, its run
// commands and its REST `api`). qv never holds a GitHub token itself.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"

namespace qv::actions {

// GitHub's public host; its SSH service on port 443 is the same repository.
inline constexpr std::string_view kPublicHost = "github.com";
inline constexpr std::string_view kPublicSSHHost = "ssh.github.com";

// A failure of the access layer. `exit` marks a child that ran and exited
// non-zero (`code`, -1 when unknown, and its trimmed standard error).
struct Err {
  enum Kind { Other, Exit, TimedOut, NoLog, InProgress };
  Kind kind = Other;
  int code = -1;
  std::string stderr_;
  std::string message;  // for Other
  // gh said GitHub's rate limit turned it away (read where its complaint
  // comes in).
  bool limited = false;
  // gh said what was asked for is not there (likewise).
  bool missing = false;
  // gh's complaint names an HTTP 404 or the log store's BlobNotFound: a job
  // whose log is gone (likewise; gh exits 1 for every refusal).
  bool noLog = false;
  // gh said the run is still in progress (likewise).
  bool inProgress = false;

  std::string text() const;
  // The text a user sees: the first non-blank line of gh's complaint, else
  // the text.
  std::string line() const;
  // GitHub's rate limit.
  bool rateLimited() const { return limited; }
};

template <class T>
struct Res {
  std::optional<T> value;
  std::optional<Err> err;
  explicit operator bool() const { return !err; }
};

// Runs children. The one used everywhere is ExecRunner.
class Runner {
 public:
  virtual ~Runner() = default;
  // The child's standard output (cut at `cap` bytes) or its failure; a
  // non-zero exit answers its output as well.
  virtual Res<std::string> Run(const base::Context& ctx, const std::string& folder,
                               const std::string& program, size_t cap,
                               const std::vector<std::string>& args) = 0;
};

class ExecRunner : public Runner {
 public:
  std::chrono::milliseconds Timeout{0};  // zero: 20 s
  Res<std::string> Run(const base::Context& ctx, const std::string& folder,
                       const std::string& program, size_t cap,
                       const std::vector<std::string>& args) override;
};

// The environment entries every child gets on top of the inherited one.
const std::vector<std::string>& childEnv();

struct Repo {
  std::string host, owner, name;
  std::string Arg() const;   // what gh takes after -R
  std::string Slug() const;  // owner/name
  std::string URL() const;
  bool operator==(const Repo&) const = default;
};

// A name GitHub allows for an owner or a repository: letters, digits, "-",
// "_" and ".", and never "." or "..".
bool validName(std::string_view s);
// A host name: letters, digits, "-" and ".".
bool validHost(std::string_view s);

// The repository a git remote address names, if any.
std::optional<Repo> ParseRemote(std::string_view address);

struct Remote {
  std::string Name;
  Repo repo;
};

// A workflow of a checkout's files or of GitHub's list: its file name, its
// display name, and the kinds of runner its jobs ask for ("hosted",
// "self-hosted", "unknown", each at most once, in that order).
struct Workflow {
  std::string File, Name;
  std::vector<std::string> Runners;
  bool operator==(const Workflow&) const = default;
};
nlohmann::ordered_json toJSON(const Workflow& w);

struct Where {
  // "ok", "not-git", "not-github", "no-gh", "no-auth"; another remote's can
  // also be "archived", "error", "loading" or "limited".
  std::string State;
  std::string Root;
  std::string Branch;
  std::optional<Repo> repo;
  std::string Detail;
  std::string gh;
  std::vector<Remote> others;  // up to two other remotes of the checkout
  std::string remote;          // another remote's: its name,
  std::string upstreamOf;      // the root of its checkout,
  std::vector<Workflow> wfs;   // and its repository's workflows
};
nlohmann::ordered_json toJSON(const Where& w);

struct Run {
  int64_t ID = 0;
  int Number = 0;
  int Attempt = 0;
  std::string Workflow, Title, Branch, Sha, Event, Status, Conclusion;
  std::string CreatedAt, StartedAt, UpdatedAt, URL;
  std::string file;
};

struct Step {
  int Number = 0;
  std::string Name, Status, Conclusion, StartedAt, CompletedAt;
};

struct StepNow {
  int Number = 0;
  std::string Name;
  int Of = 0;
};

struct RunnerInfo {
  std::string Kind, Name, Group;
  std::vector<std::string> Labels;
};

struct Job {
  int64_t ID = 0;
  std::string Name, Status, Conclusion, StartedAt, CompletedAt, URL;
  std::vector<Step> Steps;
  RunnerInfo runner;
  std::optional<StepNow> step;
  int64_t runID = 0;
};

struct RunDetail {
  Run run;
  std::vector<Job> jobs;
};

struct LogLine {
  std::string Job, Step, Text;
};

nlohmann::ordered_json toJSON(const Run& r);
nlohmann::ordered_json toJSON(const Step& s);
nlohmann::ordered_json toJSON(const Job& j);
nlohmann::ordered_json toJSON(const RunDetail& d);
nlohmann::ordered_json toJSON(const LogLine& l);

// Records from gh's and GitHub's JSON.
Run runFromList(const nlohmann::json& j);
Run runFromREST(const nlohmann::json& j);
Job jobFromREST(const nlohmann::json& j);
std::string workflowFile(std::string_view path);

// Whether a conclusion counts as failed.
bool failedConclusion(std::string_view c);

// The lines of a failed-steps log, the last `most` of them; cut when more.
std::vector<LogLine> ParseLog(std::string_view log, size_t most, bool* cut);

// A workflow of a board with its newest run, and that run's jobs when they
// were read.
struct BoardRun {
  Run run;
  std::optional<std::vector<Job>> jobs;
};
struct BoardWorkflow {
  Workflow workflow;
  std::optional<BoardRun> run;
};

// The CI state of one checkout (or of an upstream of it).
struct Board {
  std::string state, provider = "github", repo, host, root, branch, sha;
  bool pushed = false;
  std::string url, detail, polledAt, remote, upstreamOf;
  std::vector<BoardWorkflow> workflows;
};
nlohmann::ordered_json toJSON(const Board& b);

// One workflow of a board as JSON; `run` and its `jobs` null when not read.
nlohmann::ordered_json toJSON(const BoardWorkflow& w);

// The CI overview of a pane and the panes working with it: each checkout
// once, with the panes that own it and the newest run of each workflow
// (no jobs), then the repositories those checkouts come from, then the
// panes on other machines.
struct Member {
  std::string Name, Pane, Machine;  // Machine empty: this one
};
struct Owner {
  std::string name, pane, how;  // how: "cwd", "below" or "remote"
};
struct Skipped {
  std::string name, pane, why;
};
struct BoardGroup {
  std::string project, state, provider, repo, host, root, branch, sha;
  std::optional<bool> pushed;
  std::string url, pane, machine, detail;
  std::vector<Owner> owners;
  std::string polledAt;
  bool stale = false;
  std::string limitedUntil, upstreamOf, remote;
  std::vector<BoardWorkflow> workflows;
};
struct Boards {
  std::string pane, polledAt;
  std::vector<BoardGroup> groups;
  std::vector<Skipped> skipped;
};
nlohmann::ordered_json toJSON(const BoardGroup& g);
nlohmann::ordered_json toJSON(const Boards& b);

// A checkout found from a pane's folder: the folder itself ("cwd") or a
// folder directly below it ("below").
struct Found {
  Where w;
  std::string how;
};

// Where a pane's folder is, when it can be told.
using PaneFolder =
    std::function<std::optional<std::string>(const base::Context&, const std::string& pane)>;

// An answer of `gh api -i`: the status (0 without a status line), the
// headers with lower-case names, the body.
struct HTTPAnswer {
  int status = 0;
  std::map<std::string, std::string> headers;
  std::string body;
};
HTTPAnswer splitHTTP(std::string_view output);

// The first run of each workflow file, newest first: the ids of up to n
// unfinished runs, then failed ones.
std::vector<int64_t> watchRuns(const std::vector<Run>& runs, size_t n);
// Each workflow with its newest run and that run's jobs (when a table is
// given and holds them).
std::vector<BoardWorkflow> latestRuns(const std::vector<Workflow>& workflows,
                                      const std::vector<Run>& runs,
                                      const std::map<int64_t, std::vector<Job>>* jobs);

// The access record. A fresh one is ready to use; the share keeps one for its
// life with every cache in it, a `qv ci` command makes one and drops it.
class Actions {
 public:
  std::shared_ptr<Runner> runner;  // absent: an ExecRunner with 20 s
  std::string Gh;                  // fixed path of gh; empty: look it up
  std::string Git;                 // empty: "git"

  Actions();
  ~Actions();
  Actions(const Actions&) = delete;
  Actions& operator=(const Actions&) = delete;

  Where Locate(const base::Context& ctx, const std::string& folder);
  Where At(const base::Context& ctx, const std::string& repo, const std::string& root);
  Res<std::vector<Run>> Runs(const base::Context& ctx, const std::string& branch, int limit,
                             const Where& w);
  void Forget();
  Res<RunDetail> Detail(const base::Context& ctx, int64_t run, const Where& w);
  Res<std::vector<actions::Job>> Jobs(const base::Context& ctx, int64_t run, const Where& w);
  Res<actions::Job> Job(const base::Context& ctx, int64_t job, const Where& w);
  Res<std::vector<Run>> CommitRuns(const base::Context& ctx, const std::string& sha,
                                   const Where& w);
  Res<std::string> JobLog(const base::Context& ctx, int64_t job, const Where& w);
  struct Failed {
    std::vector<LogLine> lines;
    bool truncated = false;
  };
  Res<Failed> FailedLog(const base::Context& ctx, int64_t run, int64_t job, const Where& w);
  std::optional<Err> Rerun(const base::Context& ctx, int64_t run, bool failedOnly, const Where& w);
  std::optional<Err> Cancel(const base::Context& ctx, int64_t run, const Where& w);

  // The HEAD commit of a folder (empty when git gives none) and whether a
  // remote branch has it.
  struct Head {
    std::string sha;
    bool pushed = false;
  };
  Head head(const base::Context& ctx, const std::string& folder);

  // The board of a checkout: each workflow's newest run on its branch (or
  // HEAD commit), jobs of up to three runs that matter now. Reused 5 s.
  Res<actions::Board> Board(const base::Context& ctx, const Where& w);

  // The checkouts of a folder: its own, else up to eight directly below it;
  // when none, why ("not-git" or "too-many").
  std::pair<std::vector<Found>, std::string> checkouts(const base::Context& ctx,
                                                       const std::string& folder);
  // The checkout of the folder whose top folder is `root` (the same folder,
  // not the same text).
  std::pair<Where, bool> AtRoot(const base::Context& ctx, const std::string& folder,
                                const std::string& root);
  // The overview of the members' checkouts. Waits for GitHub at most 4 s:
  // reads run in the background, two at a time, shared through a cache
  // (30 s for a checkout, 120 s for an upstream) and conditional on the
  // last answer's ETag.
  actions::Boards Boards(const base::Context& ctx, const std::string& pane,
                         const std::vector<Member>& members, const PaneFolder& folderOf);
  // The clock of the overview's ages; empty: the system clock.
  std::function<std::chrono::system_clock::time_point()> Now;

  // Rate-limit back-off per host: no background read of a host starts
  // before its time. Without a reset time or a retry-after the wait doubles
  // from 60 s up to 15 minutes; a good read clears it.
  void backOff(const std::string& host, std::chrono::seconds retryAfter,
               std::optional<std::chrono::system_clock::time_point> reset);
  std::optional<std::chrono::system_clock::time_point> limitedUntil(const std::string& host);
  void clearLimit(const std::string& host);

  // The Where of another remote of a checkout, with its repository's
  // metadata (default branch, archived, canonical name, workflows), read in
  // the background once per repository and kept 10 minutes (30 s after a
  // failure). Waits for a read under way until it ends, `stop` fires or the
  // context ends.
  Where upWhere(const base::Context& ctx, std::shared_ptr<const std::atomic<bool>> stop,
                const Where& checkout, const Remote& other);

  // Inner operations shared with the boards and the metadata reader.
  std::string gh();
  std::string git() const { return Git.empty() ? "git" : Git; }
  Res<std::string> gitRun(const base::Context& ctx, const std::string& folder, size_t cap,
                          const std::vector<std::string>& args);
  struct Auth {
    bool ok = false;
    std::string detail;
  };
  Auth authed(const base::Context& ctx, const std::string& ghPath, const std::string& host);
  Res<std::string> gho(const base::Context& ctx, size_t cap, const std::vector<std::string>& args,
                       const Where& w);
  Res<nlohmann::json> api(const base::Context& ctx, const std::string& path, const Where& w,
                          const std::vector<std::string>& extra = {});

  // The tables and the read signal, known inside the package alone.
  struct State;
  struct Signal;
  struct Group;

 private:
  std::unique_ptr<State> s_;
  Runner& run();
  std::shared_ptr<Signal> startMeta(const Where& w);
  std::chrono::system_clock::time_point ovNow() const;
  std::vector<Group*> upstreams(const base::Context& ctx, std::vector<Group*> groups,
                                std::vector<std::unique_ptr<Group>>& made);
  void readGroups(const base::Context& ctx, const std::vector<Group*>& groups);
  std::pair<std::shared_ptr<Signal>, bool> startGroup(const Group& g);
  void fillGroup(Group& g);
};

// The first line of a text that is not blank, trimmed.
std::string firstLine(std::string_view s);

// The workflows of a checkout, from its .github/workflows files.
std::vector<Workflow> ReadWorkflows(const std::string& root);
struct RunsOn {
  std::vector<std::string> labels;
  bool unknown = false;
};
struct ParsedWorkflow {
  std::string name;
  std::vector<RunsOn> runsOn;
};
ParsedWorkflow parseWorkflow(std::string_view text);
std::vector<std::string> runnerKinds(const std::vector<RunsOn>& values);
std::string labelsKind(const std::vector<std::string>& labels, bool unknown);
RunsOn inlineRunsOn(std::string_view value);
std::string stripComment(std::string_view line);
std::string unquote(std::string_view s);
// Active workflows from GitHub's list.
std::vector<Workflow> apiWorkflows(const nlohmann::json& list);
bool sameRepo(const Repo& a, const Repo& b);

// GitHub's rate limit as a read sees it: how long to wait, or until when.
struct RateLimit {
  bool limited = false;
  std::chrono::seconds retryAfter{0};
  std::optional<std::chrono::system_clock::time_point> reset;
};
// From the headers (names lower-cased) and body of a 403 or 429 answer.
RateLimit rateLimited(const std::map<std::string, std::string>& headers, std::string_view body);
// Whether a text tells of GitHub's rate limit.
bool isRateLimit(std::string_view text);
// The one line a failed read is shown by.
std::string errLine(const Err& e);

}  // namespace qv::actions
