// Project files: one orchestration run as a zip archive (".quorvel") that
// can be shown, archived and opened again here or on another machine.
// file.cpp holds the records and the small functions, members.cpp the run's
// agents as they stand, save.cpp writing, read.cpp reading, open.cpp opening
// and context.cpp the text a reopened agent without its conversation gets.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "qv/orch/events.h"
#include "qv/orch/rebind.h"
#include "qv/orch/store.h"

namespace qv::project {

using Tmux = orch::Runner;

inline constexpr std::string_view kFormat = "quorvel-project";
inline constexpr int kVersion = 1;
// The folder of the file that holds the texts of the run's tasks (the
// run's own "tasks" folder), beside the workers' task files in "tasks/".
inline const std::string kTaskTexts = "tasks/tasks/";
inline constexpr std::string_view kWarning =
    "This project file holds the agents' full conversations: every file they read, command they "
    "ran and answer they gave, with code, paths and anything else in them. Share it as you would "
    "the code itself.";

struct Manifest {
  std::string format{kFormat};
  int version = kVersion;
  std::string run, label, objective, saved, host, qv;
  bool conversations = false;
  std::string warning;
};

struct Member {
  std::string name, role, agent, key, parent, parentKey, about, session, window, dir, conv, machine;
  bool live = false, done = false;
  std::string summary;
};

struct Tree {
  std::string run, label, session;
  std::vector<Member> members;
};

struct Ref {
  std::string name, agent, conv;
  bool found = false, included = false;
  std::string path, rel;
  int64_t bytes = 0;
};

struct Saved {
  std::string file, run, label;
  int64_t bytes = 0;
  bool archived = false, conversations = false;
  std::string warning;
  std::vector<Member> members;
  std::vector<Ref> refs;
};

nlohmann::ordered_json toJSON(const Manifest& m);
nlohmann::ordered_json toJSON(const Member& m);
nlohmann::ordered_json toJSON(const Tree& t);
nlohmann::ordered_json toJSON(const Ref& r);
Manifest manifestFrom(const nlohmann::json& j);
Member memberFrom(const nlohmann::json& j);
Tree treeFrom(const nlohmann::json& j);
Ref refFrom(const nlohmann::json& j);

// The most an entry may hold once inflated, by its name: the records are
// read whole into memory, conversations are streamed into files. An entry
// over its bound is refused before and while it is read.
int64_t entryBound(std::string_view name);
// The most entries a file may list.
inline constexpr size_t kMaxEntries = 20000;

// An open project file. The entries are read on demand.
struct Project {
  Manifest manifest;
  Tree tree;
  std::vector<Ref> refs;
  orch::Run run;
  std::string path;
  struct Entry {
    size_t index = 0;   // position in the archive
    int64_t size = -1;  // as the archive says, -1 when it does not
  };
  std::map<std::string, Entry> entries;  // a later entry of a name wins

  // The whole entry, or "no %s in it".
  base::Result<std::string> bytes(const std::string& name) const;
  // The entry decoded as JSON: "no %s in it" or "%s: %v".
  base::Result<nlohmann::json> json(const std::string& name) const;
  // The sorted names directly in the folder (no "/", "\", "." or "..").
  std::vector<std::string> under(const std::string& folder) const;
  // Streams the entry into the open file descriptor; its byte count.
  base::Result<int64_t> copyTo(const std::string& name, int fd) const;
};

base::Result<std::unique_ptr<Project>> Read(const std::string& path);
base::Status Close(Project& p);

// ---- Small functions ----
std::string Label(const orch::Run& run);
std::string FileName(const orch::Run& run);
struct Loaded {
  orch::Run run;
  bool archived = false;
};
base::Result<Loaded> LoadRun(const std::string& id);

// ---- Saving ----
std::vector<Member> Members(const base::Context& ctx, const orch::Run& run, const Tmux& tmux);
// The working folder recorded in a conversation file, or "".
std::string recordedCwd(const std::string& path);
std::string summaryText(const orch::Run& run, const std::string& name);
base::Result<Saved> Save(const base::Context& ctx, const orch::Run& run, bool archived,
                         const std::string& file, bool withConversations, const Tmux& tmux,
                         const std::string& host, const std::string& version, int64_t nowMs);

// ---- Opening ----
// Whether opening starts this agent (the worker kinds, base/agents); a
// member naming another program is skipped.
bool knownAgent(std::string_view agent);

struct MissingDir {
  std::string dir;
  std::vector<std::string> members;
};
nlohmann::ordered_json toJSON(const MissingDir& m);

// The folders opening needs and cannot find; kept in the error's data.
struct MissingError {
  std::vector<MissingDir> dirs;
  std::string text() const;
};

struct OpenOptions {
  Tmux tmux;
  std::map<std::string, std::string> map;
  std::function<std::string(const std::string& dir, const std::vector<std::string>& members)> ask;
  std::string shell;
  std::string name;
};

struct OpenedMember {
  std::string name, role, agent, parent, conversation, conv, pane, session, window, dir, context,
      why;
};
nlohmann::ordered_json toJSON(const OpenedMember& m);

struct Opened {
  std::string run, label, record;
  std::vector<OpenedMember> members;
  std::vector<std::string> installed;
};

// Opening ends with the result, or with missing folders, or another failure.
struct OpenOutcome {
  std::optional<Opened> opened;
  std::optional<MissingError> missing;
  std::optional<base::Error> error;
};
OpenOutcome Open(const base::Context& ctx, const Project& p, OpenOptions options);

struct PlanResult {
  std::map<std::string, std::string> placed;
  std::vector<MissingDir> missing;
};
PlanResult Plan(const Project& p, const std::map<std::string, std::string>& map);
bool HasConversation(const Project& p, const Member& m);

// What opening does with one member, shown before and done by opening
// alike: "skipped" (with why), "open" (its pane, found by its key, is left
// as it is), "elsewhere" (its pane runs on another tmux server of this
// machine, `why` says which: opening refuses, since two agents would go on
// with one conversation), "resumed" or "new" (with why).
struct MemberChoice {
  std::string open, why, pane;
};
// The run record opening works on: the one here (or in the archive), else
// the file's.
orch::Run RunHere(const Project& p);
// The live panes by their key (@qv-key); none when tmux cannot tell.
std::map<std::string, std::string> PanesByKey(const base::Context& ctx, const Tmux& tmux);
// The keyed panes of the other tmux servers of this user on this machine
// (key -> "<pane> of <socket>"), but for the keys in `here`.
std::map<std::string, std::string> PanesElsewhere(const std::map<std::string, std::string>& here);
MemberChoice Choose(const Project& p, const orch::Run& run,
                    const std::map<std::string, std::string>& panesByKey, const Member& m,
                    const std::map<std::string, std::string>& elsewhere = {});
std::string mapDir(const std::string& dir, const std::map<std::string, std::string>& map);
// A tmux session or window name from the file made safe: a session must be
// a plain name (else ""), a window loses control characters and is cut.
std::string safeSession(std::string_view s);
std::string safeWindow(std::string_view s);

// ---- Context of a reopened agent ----
std::string ContextDir(const std::string& run);
std::string contextText(const orch::Run& run, const Project& p,
                        const std::vector<orch::Event>& events, const std::string& fileName,
                        const Member& m);
base::Result<std::string> writeContext(const orch::Run& run, const Project& p,
                                       const std::vector<orch::Event>& events,
                                       const std::string& fileName, const Member& m);
std::string lastSummary(const orch::Run& run, const std::string& worker);
std::vector<std::string> docsOf(const orch::Run& run, const std::vector<orch::Event>& events,
                                const Member& m);

}  // namespace qv::project
