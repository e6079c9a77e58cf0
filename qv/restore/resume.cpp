#include "qv/restore/resume.h"

#include <glob.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>

#include "base/agents/kinds.h"
#include "base/fs.h"
#include "qv/restore/capture.h"

namespace qv::restore {

namespace {

// How an option's value is carried over.
enum Arg {
  kSwitch = 0,       // no value
  kValue = 1,        // one value
  kPath = 2,         // one existing path
  kPaths = 3,        // one or more existing paths
  kTools = 4,        // tool names with balanced parentheses
  kPathOrJSON = 5,   // one path or JSON object
  kPathsOrJSON = 6,  // one or more of them
  kSetting = 7,      // key=value without quotes
};

struct Keep {
  std::string name;
  Arg arg;
};

using KeepTable = std::map<std::string, Keep, std::less<>>;
using DropTable = std::map<std::string, int, std::less<>>;

const KeepTable& claudeKeep() {
  static const KeepTable t = [] {
    KeepTable k;
    const std::pair<const char*, Arg> rows[] = {
        {"--model", kValue},
        {"--effort", kValue},
        {"--fallback-model", kValue},
        {"--permission-mode", kValue},
        {"--agent", kValue},
        {"--setting-sources", kValue},
        {"--autocompact", kValue},
        {"--add-dir", kPaths},
        {"--plugin-dir", kPath},
        {"--settings", kPathOrJSON},
        {"--mcp-config", kPathsOrJSON},
        {"--allowedTools", kTools},
        {"--allowed-tools", kTools},
        {"--disallowedTools", kTools},
        {"--disallowed-tools", kTools},
        {"--tools", kTools},
        {"--dangerously-skip-permissions", kSwitch},
        {"--allow-dangerously-skip-permissions", kSwitch},
        {"--strict-mcp-config", kSwitch},
        {"--disable-slash-commands", kSwitch},
        {"--bare", kSwitch},
        {"--safe-mode", kSwitch},
        {"--restricted", kSwitch},
        {"--brief", kSwitch},
        {"--chrome", kSwitch},
        {"--no-chrome", kSwitch},
        {"--ide", kSwitch},
        {"--verbose", kSwitch},
    };
    for (const auto& [word, arg] : rows) k[word] = Keep{word, arg};
    return k;
  }();
  return t;
}

const DropTable& claudeDrop() {
  static const DropTable t = {{"-c", 0},        {"--continue", 0},   {"-r", -1},
                              {"--resume", -1}, {"--session-id", 1}, {"--fork-session", 0},
                              {"-p", 0},        {"--print", 0}};
  return t;
}

const KeepTable& codexKeep() {
  static const KeepTable t = [] {
    KeepTable k;
    const std::tuple<const char*, const char*, Arg> rows[] = {
        {"-m", "--model", kValue},
        {"--model", "--model", kValue},
        {"-s", "--sandbox", kValue},
        {"--sandbox", "--sandbox", kValue},
        {"-a", "--ask-for-approval", kValue},
        {"--ask-for-approval", "--ask-for-approval", kValue},
        {"-p", "--profile", kValue},
        {"--profile", "--profile", kValue},
        {"-c", "--config", kSetting},
        {"--config", "--config", kSetting},
        {"--enable", "--enable", kValue},
        {"--disable", "--disable", kValue},
        {"--local-provider", "--local-provider", kValue},
        {"--add-dir", "--add-dir", kPath},
        {"--oss", "--oss", kSwitch},
        {"--search", "--search", kSwitch},
        {"--approve-for-me", "--approve-for-me", kSwitch},
        {"--dangerously-bypass-approvals-and-sandbox", "--dangerously-bypass-approvals-and-sandbox",
         kSwitch},
        {"--dangerously-bypass-hook-trust", "--dangerously-bypass-hook-trust", kSwitch},
        {"--no-alt-screen", "--no-alt-screen", kSwitch},
        {"--no-daemon", "--no-daemon", kSwitch},
        {"--strict-config", "--strict-config", kSwitch},
    };
    for (const auto& [word, name, arg] : rows) k[word] = Keep{name, arg};
    return k;
  }();
  return t;
}

const DropTable& codexDrop() {
  static const DropTable t = {{"--last", 0}, {"--all", 0}, {"--include-non-interactive", 0}};
  return t;
}

std::vector<std::string> words(std::string_view line) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    size_t start = i;
    while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    if (i > start) out.emplace_back(line.substr(start, i - start));
  }
  return out;
}

std::string join(const std::vector<std::string>& parts, size_t from, size_t to) {
  std::string out;
  for (size_t i = from; i < to; ++i) {
    if (i > from) out += ' ';
    out += parts[i];
  }
  return out;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string userHome() {
  const char* h = std::getenv("HOME");
  return h ? std::string(h) : std::string();
}

std::string envOr(const char* name) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : std::string();
}

}  // namespace

bool validConversation(std::string_view id) {
  if (id.empty() || id.size() > 128) return false;
  return std::all_of(id.begin(), id.end(),
                     [](unsigned char c) { return std::isalnum(c) || c == '_' || c == '-'; });
}

std::string ResumeLine(std::string_view kind, std::string_view id) {
  const base::agents::Kind* k = base::agents::byId(kind);
  if (!k || !k->resumable()) return {};
  if (validConversation(id)) return std::string(k->resumeById) + std::string(id);
  return std::string(k->resumeLast);
}

std::string shq(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

bool isOpt(std::string_view word) {
  return word.size() > 1 && word[0] == '-';
}

bool exists(const std::string& path) {
  std::string p = path;
  if (p.starts_with("~/")) p = base::join(userHome(), p.substr(2));
  struct stat st {};
  return !p.empty() && ::stat(p.c_str(), &st) == 0;
}

bool balanced(const std::vector<std::string>& ws) {
  return std::all_of(ws.begin(), ws.end(), [](const std::string& w) {
    return std::count(w.begin(), w.end(), '(') == std::count(w.begin(), w.end(), ')');
  });
}

std::pair<std::vector<std::string>, bool> rejoin(const std::vector<std::string>& ws, bool many,
                                                 bool json) {
  std::vector<std::string> groups;
  size_t i = 0;
  while (i < ws.size()) {
    bool found = false;
    for (size_t j = 1; i + j <= ws.size(); ++j) {
      std::string joined = join(ws, i, i + j);
      bool ok = exists(joined);
      if (!ok && json && joined.starts_with("{")) ok = nlohmann::json::accept(joined);
      if (ok) {
        groups.push_back(std::move(joined));
        i += j;
        found = true;
        break;
      }
    }
    if (!found || !many) break;
  }
  bool any = !groups.empty();
  return {std::move(groups), any};
}

int agentAt(std::string_view kind, const std::vector<std::string>& ws) {
  for (size_t i = 0; i < ws.size(); ++i) {
    std::string base = lower(base::basename(ws[i]));
    if (base.ends_with(".exe")) base.resize(base.size() - 4);
    bool at = base == kind;
    if (!at && kind == "claude") at = ws[i].find("claude-code/cli") != std::string::npos;
    if (!at && kind == "codex")
      at = ws[i].find("@openai/codex/") != std::string::npos && base.ends_with(".js");
    if (at) return static_cast<int>(i + 1);
  }
  return -1;
}

std::pair<std::vector<std::string>, std::vector<std::string>> resumeOptions(std::string_view kind,
                                                                            std::string_view line) {
  const KeepTable* keep = nullptr;
  const DropTable* drop = nullptr;
  if (kind == "claude") {
    keep = &claudeKeep();
    drop = &claudeDrop();
  } else if (kind == "codex") {
    keep = &codexKeep();
    drop = &codexDrop();
  } else {
    return {};
  }
  std::vector<std::string> ws = words(line);
  int at = agentAt(kind, ws);
  if (at < 0) return {};
  size_t i = static_cast<size_t>(at);
  if (kind == "codex" && i < ws.size() && ws[i] == "resume") ++i;

  std::vector<std::vector<std::string>> groups;
  std::vector<std::string> dropped;
  auto add = [&](std::vector<std::string> group) {
    if (std::find(groups.begin(), groups.end(), group) == groups.end())
      groups.push_back(std::move(group));
  };
  while (i < ws.size()) {
    const std::string& word = ws[i];
    if (!isOpt(word)) {
      ++i;
      continue;
    }
    size_t eq = word.find('=');
    std::string name = word.substr(0, eq);
    std::optional<std::string> attached;
    if (eq != std::string::npos) attached = word.substr(eq + 1);

    if (auto d = drop->find(name); d != drop->end()) {
      ++i;
      if (attached) continue;
      if (d->second >= 0) {
        i = std::min(ws.size(), i + static_cast<size_t>(d->second));
      } else if (i < ws.size() && !isOpt(ws[i])) {
        ++i;
      }
      continue;
    }
    auto k = keep->find(name);
    if (k == keep->end()) {
      dropped.push_back(name);
      ++i;
      continue;
    }
    ++i;
    std::vector<std::string> values;
    if (attached) values.push_back(*attached);
    const Keep& entry = k->second;
    if (entry.arg == kSwitch) {
      add({entry.name});
      if (attached) dropped.push_back(name);
      continue;
    }
    while (i < ws.size() && !isOpt(ws[i])) values.push_back(ws[i++]);
    switch (entry.arg) {
      case kValue:
        if (values.empty())
          dropped.push_back(name);
        else
          add({entry.name, shq(values[0])});
        break;
      case kSetting:
        if (values.empty() || values[0].find('=') == std::string::npos ||
            values[0].find_first_of("'\"") != std::string::npos)
          dropped.push_back(name);
        else
          add({entry.name, shq(values[0])});
        break;
      case kTools:
        if (values.empty() || !balanced(values)) {
          dropped.push_back(name);
        } else {
          std::vector<std::string> g{entry.name};
          for (const auto& v : values) g.push_back(shq(v));
          add(std::move(g));
        }
        break;
      default: {
        bool many = entry.arg == kPaths || entry.arg == kPathsOrJSON;
        bool json = entry.arg == kPathOrJSON || entry.arg == kPathsOrJSON;
        auto [found, any] = rejoin(values, many, json);
        if (!any) {
          dropped.push_back(name);
        } else {
          std::vector<std::string> g{entry.name};
          for (const auto& v : found) g.push_back(shq(v));
          add(std::move(g));
        }
      }
    }
  }
  std::vector<std::string> carried;
  for (auto& g : groups)
    for (auto& w : g) carried.push_back(std::move(w));
  return {std::move(carried), std::move(dropped)};
}

std::pair<std::string, std::vector<std::string>> resumeWith(const std::optional<Agent>& agent,
                                                            std::string_view args) {
  if (!agent) return {};
  std::string line = ResumeLine(agent->kind, agent->id);
  if (line.empty()) return {};
  auto [carried, dropped] = resumeOptions(agent->kind, args);
  for (const auto& w : carried) line += " " + w;
  return {std::move(line), std::move(dropped)};
}

namespace {

std::string crowdKey(std::string_view kind, std::string_view folder) {
  return std::string(kind) + "\n" + std::string(folder);
}

// The agent's own list of conversations to pick from.
std::string choiceLine(std::string_view kind) {
  const base::agents::Kind* k = base::agents::byId(kind);
  return k ? std::string(k->resumeChoice) : std::string();
}

}  // namespace

ApplyOptions Crowding(const Snapshot& s, ApplyOptions options) {
  std::map<std::string, int> count;
  for (const auto& session : s.sessions)
    for (const auto& w : session.windows)
      for (const auto& p : w.panes)
        if (p.agent && !p.agent->kind.empty() && !p.cwd.empty())
          ++count[crowdKey(p.agent->kind, p.cwd)];
  for (const auto& [key, n] : count)
    if (n > 1) options.Crowded.insert(key);
  return options;
}

Decision Decide(const Pane& pane, const ApplyOptions& options) {
  Decision d;
  auto [line, dropped] = resumeWith(pane.agent, pane.args);
  if (!line.empty()) {
    d.Line = std::move(line);
    d.Dropped = std::move(dropped);
    d.Outcome = "type";
    const std::string& id = pane.agent->id;
    RecordTest test = options.HasRecord ? options.HasRecord : RecordTest(HasRecord);
    if (id.empty() && options.Crowded.contains(crowdKey(pane.agent->kind, pane.cwd))) {
      // The last conversation of a shared folder may be another agent's.
      const std::string last = ResumeLine(pane.agent->kind, "");
      d.Line = choiceLine(pane.agent->kind) + d.Line.substr(last.size());
      d.Note = "no conversation id in the snapshot, and several " + pane.agent->kind +
               " agents worked in this folder: pick its conversation";
    } else if (id.empty()) {
      d.Note = "no conversation id in the snapshot";
    } else if (!validConversation(id)) {
      // Never typed where Enter would run it: the line continues the last
      // conversation instead.
      d.Note = "the snapshot's conversation id is not one qv can use";
    } else if (!options.Resume) {
      d.Note = "resuming agents is off";
    } else if (test(*pane.agent)) {
      d.Outcome = "run";
    } else {
      d.NoRecord = true;
      d.Note = "no record of conversation " + id + " on this machine";
    }
    return d;
  }
  if (pane.agent) return d;
  if (pane.args.empty() && (pane.command.empty() || IsShell(pane.command))) return d;
  d.Outcome = "command";
  return d;
}

PaneCounts CountPanes(const Snapshot& s, const std::optional<std::set<std::string>>& sessions,
                      const ApplyOptions& given) {
  const ApplyOptions options = given.Crowded.empty() ? Crowding(s, given) : given;
  PaneCounts c;
  for (const auto& session : s.sessions) {
    if (sessions && !sessions->contains(session.name)) continue;
    for (const auto& w : session.windows)
      for (const auto& p : w.panes) {
        Decision d = Decide(p, options);
        if (d.Outcome == "run") {
          ++c.resumed;
        } else if (d.Outcome == "type") {
          ++c.typed;
          if (d.NoRecord) ++c.noRecord;
        } else if (d.Outcome == "command") {
          ++c.commands;
        }
      }
  }
  return c;
}

std::string ClaudeDir() {
  std::string d = envOr(std::string(base::agents::kClaude.homeVar).c_str());
  return d.empty() ? base::join(userHome(), base::agents::kClaude.home) : d;
}

std::string CodexDir() {
  std::string d = envOr(std::string(base::agents::kCodex.homeVar).c_str());
  return d.empty() ? base::join(userHome(), base::agents::kCodex.home) : d;
}

std::vector<std::string> recordGlobs(std::string_view kind, std::string_view id) {
  std::vector<std::string> out;
  std::string name(id);
  if (kind == "codex") {
    out.push_back(base::join(CodexDir(), "sessions/*/*/*/rollout-*" + name + ".jsonl"));
  } else if (kind == "claude") {
    std::string config = envOr("CLAUDE_CONFIG_DIR");
    if (!config.empty()) out.push_back(base::join(config, "projects/*/" + name + ".jsonl"));
    out.push_back(base::join(base::join(userHome(), ".claude"), "projects/*/" + name + ".jsonl"));
  }
  return out;
}

std::string RecordPath(const Agent& agent) {
  if (!validConversation(agent.id)) return {};
  std::string best;
  struct timespec bestTime {};
  for (const auto& pattern : recordGlobs(agent.kind, agent.id)) {
    glob_t g{};
    if (::glob(pattern.c_str(), 0, nullptr, &g) == 0) {
      for (size_t i = 0; i < g.gl_pathc; ++i) {
        struct stat st {};
        if (::stat(g.gl_pathv[i], &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) continue;
        bool newer =
            best.empty() || st.st_mtim.tv_sec > bestTime.tv_sec ||
            (st.st_mtim.tv_sec == bestTime.tv_sec && st.st_mtim.tv_nsec > bestTime.tv_nsec);
        if (newer) {
          best = g.gl_pathv[i];
          bestTime = st.st_mtim;
        }
      }
    }
    ::globfree(&g);
  }
  return best;
}

bool HasRecord(const Agent& agent) {
  return !RecordPath(agent).empty();
}

}  // namespace qv::restore
