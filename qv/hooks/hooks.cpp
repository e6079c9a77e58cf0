/*
 * Joins the table of agent kinds to the functions that install, remove and inspect their hooks,
 * works out where each agent's files lie, and writes and recognises the shell commands that hook
 * entries run. DefaultEnv gathers the home folder, the folder overrides and the qv path from the
 * process, and the later steps work from the Env they are handed, so a caller can supply its own.
 * Agents turns the table into rows, and the listing functions at the end walk those rows and ask
 * for the state afresh on each call. command_for writes the command form that hookVersion reads
 * back, so the two must change together, or installed entries stop being recognised.
 */
#include "qv/hooks/hooks.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "base/agents/kinds.h"
#include "base/clock.h"
#include "base/fs.h"
#include "qv/home/home.h"
#include "qv/hooks/codex.h"
#include "qv/hooks/doc.h"
#include "qv/hooks/kimi.h"
#include "qv/hooks/module.h"
#include "qv/hooks/sets.h"

namespace qv::hooks {

namespace kinds = base::agents;

namespace {

// An unset variable and an empty one look the same to callers. The name is copied into a string
// because getenv needs a terminating null, which a view does not promise.
std::string getenv_str(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  return v ? v : "";
}

// HOME wins; the password database entry of the real user is asked only when HOME is unset or
// empty. The result is empty when neither gives a folder, and callers have to allow for that.
std::string user_home() {
  if (auto h = getenv_str("HOME"); !h.empty()) return h;
  if (struct passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return {};
}

// Lexical cleaning: repeated separators, "." and ".." resolved.

std::string dir_or(const std::string& field, const std::string& home, std::string_view rel) {
  // An override is handed back as given, not cleaned; the path methods built on it clean the
  // joined result.
  if (!field.empty()) return field;
  return base::clean_path(base::join(home, rel));
}

// stat follows symbolic links, so a link to a regular file counts and a dangling one does not.
bool is_regular(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Empty when the path does not resolve, for instance because it does not exist. Callers must test
// for that before comparing two results, since two failures would compare equal.
std::string real(const std::string& path) {
  char buf[PATH_MAX];
  if (!::realpath(path.c_str(), buf)) return {};
  return buf;
}

std::string self_exe() {
  char buf[PATH_MAX];
  // readlink adds no terminating null, so the string is built from the returned length.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  return std::string(buf, static_cast<size_t>(n));
}

// With env.Qv as /opt/qv/bin/qv, agent id x and version 2 this gives "/opt/qv/bin/qv hook x --hv
// 2". hookVersion accepts at most four digits, so a version above 9999 would not be read back.
std::string command_for(const Env& env, std::string_view agent, int version) {
  return quoteCommand(env.Qv) + " hook " + std::string(agent) + " --hv " + std::to_string(version);
}

// A failed check counts as None, so a settings file that cannot be examined looks the same here as
// one without hooks.
State status_from_info(const std::function<std::pair<SetInfo, base::Status>(const Env&)>& info,
                       const Env& env) {
  auto [si, err] = info(env);
  if (!err) return State::None;
  return stateOf(si.state);
}

using Op = std::pair<Result, base::Status> (*)(const Env&);

// Each hook set's operations, by its kind; the kinds themselves, their
// names and folders, are base/agents' rows.
struct SetOps {
  std::string_view id;
  Op install;
  Op uninstall;
  // Each row sets exactly one of checked and info: row() uses checked when it is there and
  // otherwise calls info without testing it for null.
  std::pair<SetInfo, base::Status> (*checked)(const Env&);  // an info with its own error
  SetInfo (*info)(const Env&);
};

constexpr std::array kSetOps = {
    SetOps{kinds::kClaude.id, InstallClaude, UninstallClaude, ClaudeInfo, nullptr},
    SetOps{kinds::kCodex.id, InstallCodex, UninstallCodex, nullptr, CodexInfo},
    SetOps{kinds::kGemini.id, InstallGemini, UninstallGemini, GeminiInfo, nullptr},
    SetOps{kinds::kOpencode.id, InstallOpencode, UninstallOpencode, nullptr, OpencodeInfo},
    SetOps{kinds::kPi.id, InstallPi, UninstallPi, nullptr, PiInfo},
    SetOps{kinds::kKimi.id, InstallKimi, UninstallKimi, nullptr, KimiInfo},
    SetOps{kinds::kQwen.id, InstallQwen, UninstallQwen, QwenInfo, nullptr},
};

// Returns a pointer into the static table, so it stays valid for the whole run; null means the
// kind has no hook set. It is constexpr so that the check below can run at compile time.
constexpr const SetOps* opsFor(std::string_view id) {
  for (const auto& o : kSetOps)
    if (o.id == id) return &o;
  return nullptr;
}

// A kind with a hook set has its operations here, and only such a kind.
constexpr bool opsCoverTheKinds() {
  // The loop finds a kind whose row is missing or should not be there. The count finds what the
  // loop can't see, a row that is doubled or whose id belongs to no kind: seven rows against six
  // kinds with sets fails.
  size_t withSets = 0;
  for (const auto* k : kinds::kinds()) {
    if ((opsFor(k->id) != nullptr) != (k->hooks != kinds::HookSet::none)) return false;
    if (k->hooks != kinds::HookSet::none) ++withSets;
  }
  return withSets == kSetOps.size();
}
static_assert(opsCoverTheKinds(), "a kind with a hook set has no install here, or one without has");

Agent row(const kinds::Kind& k) {
  Agent a;
  a.ID = k.id;
  a.Name = k.name;
  a.Dirs = {std::string(k.home)};
  for (std::string_view d : kinds::wordsOf(k.alsoFound)) a.Dirs.emplace_back(d);
  a.Bin = k.id;
  a.Why = k.noHooksWhy;
  const SetOps* ops = opsFor(k.id);
  // A kind without operations keeps its handlers unset. The listing functions below therefore test
  // Hookable() before they call Status or Info.
  if (!ops) return a;
  a.Install = ops->install;
  a.Uninstall = ops->uninstall;
  if (auto checked = ops->checked) {
    // The function pointer is captured by value because the lambda outlives this call. Info drops
    // the error and passes on whatever the check filled in, while Status turns the same error into
    // None.
    a.Info = [checked](const Env& env) { return checked(env).first; };
    a.Status = [checked](const Env& env) { return status_from_info(checked, env); };
  } else {
    auto info = ops->info;
    a.Info = info;
    a.Status = [info](const Env& env) { return stateOf(info(env).state); };
  }
  return a;
}

}  // namespace

// The result is a view into the caller's characters and must not outlive them. Text of nothing but
// white space gives an empty view.
std::string_view trimmed(std::string_view s) {
  auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// Whether the text ends with the qv program: "qv", optionally ".exe" and one
// closing quote, at the start or right after a slash, backslash or quote.
bool endsWithQvProgram(std::string_view text) {
  // The endings are peeled off from the outside in, so the quote has to go before ".exe" is looked
  // for. '/opt/my dir/qv' in quotes loses its closing quote and then "qv", and the slash left at
  // the end makes it a match; /opt/bin/myqv leaves a "y" and is refused.
  if (!text.empty() && (text.back() == '\'' || text.back() == '"')) text.remove_suffix(1);
  if (text.ends_with(".exe")) text.remove_suffix(4);
  if (!text.ends_with("qv")) return false;
  text.remove_suffix(2);
  if (text.empty()) return true;
  char c = text.back();
  return c == '/' || c == '\\' || c == '\'' || c == '"';
}

// A clock put into the Env wins, which lets a caller fix the time; without one the system's
// milliseconds are used.
int64_t Env::now() const {
  return Now ? Now() : base::now_ms();
}
// The folder methods from here to qwenDir work alike: the Env's own field when it is set, else the
// kind's usual folder under Home.
std::string Env::claudeDir() const {
  return dir_or(ClaudeDir, Home, kinds::kClaude.home);
}
std::string Env::codexDir() const {
  return dir_or(CodexDir, Home, kinds::kCodex.home);
}
std::string Env::geminiDir() const {
  return dir_or(GeminiDir, Home, kinds::kGemini.home);
}
std::string Env::opencodeDir() const {
  return dir_or(OpencodeDir, Home, kinds::kOpencode.home);
}
std::string Env::piDir() const {
  return dir_or(PiDir, Home, kinds::kPi.home);
}
std::string Env::kimiDir() const {
  return dir_or(KimiDir, Home, kinds::kKimi.home);
}
std::string Env::qwenDir() const {
  return dir_or(QwenDir, Home, kinds::kQwen.home);
}
std::string Env::ClaudeSettings() const {
  return base::clean_path(base::join(claudeDir(), "settings.json"));
}
std::string Env::ClaudeHome() const {
  return base::clean_path(claudeDir());
}
std::string Env::CodexConfig() const {
  return base::clean_path(base::join(codexDir(), "config.toml"));
}
std::string Env::CodexHooksFile() const {
  return base::clean_path(base::join(codexDir(), "hooks.json"));
}
// Links in the folder part are resolved when the folder exists, else the configured path is used.
// The file name is added afterwards, so a link at hooks.json itself is not followed.
std::string Env::codexKeySource() const {
  std::string dir = real(codexDir());
  return base::clean_path(base::join(dir.empty() ? codexDir() : dir, "hooks.json"));
}
std::string Env::KimiConfig() const {
  return base::clean_path(base::join(kimiDir(), "config.toml"));
}
std::string Env::OpencodePlugin() const {
  return base::clean_path(base::join(opencodeDir(), "plugins/qv-hook.js"));
}
std::string Env::PiExtension() const {
  return base::clean_path(base::join(piDir(), "extensions/qv-hook.js"));
}
std::string Env::GeminiSettings() const {
  return base::clean_path(base::join(geminiDir(), "settings.json"));
}
std::string Env::QwenSettings() const {
  return base::clean_path(base::join(qwenDir(), "settings.json"));
}
std::string Env::prefsPath() const {
  return base::clean_path(
      base::join(StateDir.empty() ? base::join(Home, ".quorvel") : StateDir, "hooks.json"));
}

// Merges one step's outcome into the total. Each file gets one entry, in order of its first write,
// and each backup is listed once: two changed parts for one file with backups A and B give one
// entry holding A and B. An unchanged part adds nothing and does not clear Changed.
void Result::wrote(const Result& part) {
  if (!part.Changed) return;
  auto it = std::find_if(Wrote.begin(), Wrote.end(),
                         [&](const Written& w) { return w.File == part.File; });
  // insert returns the new element's position, which is needed because growing the vector
  // invalidates the old iterator.
  if (it == Wrote.end()) it = Wrote.insert(Wrote.end(), Written{part.File, {}});
  if (!part.Backup.empty() &&
      std::find(it->Backups.begin(), it->Backups.end(), part.Backup) == it->Backups.end())
    it->Backups.push_back(part.Backup);
  Changed = true;
}

std::string SetInfoJSON(const SetInfo& s) {
  return base::records::write(s).dump();
}

std::vector<Agent> Agents() {
  std::vector<Agent> out;
  for (const auto* k : kinds::kinds()) out.push_back(row(*k));
  return out;
}

std::string lookPath(const std::string& name) {
  // A relative entry (or an empty one, the working folder) would let
  // whatever folder we stand in choose the program.
  return base::look_path(name, true);
}

// A program on PATH is enough, even with no home known. Otherwise one of the row's folders must
// exist under Home; overrides such as KimiDir are not looked at here.
bool Agent::Found(const Env& env) const {
  if (!Bin.empty() && !lookPath(Bin).empty()) return true;
  if (env.Home.empty()) return false;
  for (auto& d : Dirs)
    if (base::is_dir(base::join(env.Home, d))) return true;
  return false;
}

// With home /home/u, "~/k/../q" becomes /home/u/q. A relative path or a form like "~name/x" gives
// an empty string, and dir_or then falls back to the usual folder.
std::string homeVar(std::string_view value, const std::string& home) {
  std::string v(value);
  if (v == "~") {
    v = home;
  } else if (v.starts_with("~/")) {
    // Without a home the rest of the path would be joined to nothing and could end up naming some
    // other place.
    if (home.empty()) return {};
    v = base::join(home, v.substr(2));
  }
  if (v.empty() || v[0] != '/') return {};
  return base::clean_path(v);
}

Env DefaultEnv() {
  Env env;
  // Home must be set first: the homeVar calls below expand "~" with it, and codexDir() falls back
  // to a folder under it.
  env.Home = user_home();
  env.ClaudeDir = getenv_str(kinds::kClaude.homeVar);
  env.CodexDir = getenv_str(kinds::kCodex.homeVar);
  env.Qv = QvCommand();
  env.StateDir = home::Dir();
  // A relative XDG_CONFIG_HOME is ignored, as it would change meaning with the working folder.
  if (auto x = getenv_str("XDG_CONFIG_HOME"); !x.empty() && x[0] == '/')
    env.OpencodeDir = base::clean_path(base::join(x, "opencode"));
  env.PiDir = homeVar(getenv_str(kinds::kPi.homeVar), env.Home);
  env.KimiDir = homeVar(getenv_str(kinds::kKimi.homeVar), env.Home);
  env.QwenDir = homeVar(getenv_str(kinds::kQwen.homeVar), env.Home);
  env.CodexInstalled =
      !lookPath(std::string(kinds::kCodex.id)).empty() || base::is_dir(env.codexDir());
  // Held by shared pointer, so copies of this Env add to one common record.
  env.Made = std::make_shared<BackupsMade>();
  return env;
}

// An Env that already carries a record keeps it, so steps nested in a larger operation share that
// one. The argument is a copy, so the caller's own Env stays without a record.
Env OneOperation(Env env) {
  if (!env.Made) env.Made = std::make_shared<BackupsMade>();
  return env;
}

namespace {

// qv on PATH as the user has it. The share puts its own link
// (<home>/path/qv) first on the PATH of everything it starts, and that link
// follows whichever share runs: a hook command never names it.
std::string userQvOnPath() {
  const char* env = std::getenv("PATH");
  return base::look_path_in(env ? env : "", "qv", true, {}, base::join(home::Dir(), "path"));
}

}  // namespace

// Prefers the spelling found on PATH when it leads to the running program, so the command names
// the user's link and not the file behind it. Next come ~/.local/bin/qv and then another qv on
// PATH, both only while QUORVEL_SELF is unset or empty. The running program's own path is the last
// choice, and plain "qv" stands in when even that is unknown.
std::string QvCommand() {
  std::string found = userQvOnPath();
  std::string self = self_exe();
  if (!found.empty()) {
    std::string a = real(found), b = real(self);
    // The test for empty matters: when neither path resolves, both are empty and would pass as the
    // same file.
    if (!a.empty() && a == b) return found;
  }
  if (getenv_str("QUORVEL_SELF").empty()) {
    if (std::string h = user_home(); !h.empty()) {
      std::string local = base::join(h, ".local/bin/qv");
      if (is_regular(local)) return local;
    }
    if (!found.empty()) return found;
  }
  return self.empty() ? "qv" : self;
}

// An empty path comes out as two quotes, so the shell still sees a word. Bytes above ASCII are
// outside the plain set and lead to quoting too.
std::string quoteCommand(const std::string& path) {
  // Only a small set of characters goes into a shell command unquoted.
  bool safe = !path.empty();
  for (unsigned char c : path) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '/' || c == '.' || c == '_' || c == '-' || c == '+' || c == ',' || c == ':' ||
              c == '@' || c == '%' || c == '=';
    if (!ok) {
      safe = false;
      break;
    }
  }
  if (safe) return path;
  std::string out = "'";
  // Inside single quotes a shell takes every character literally except the quote itself, so that
  // one closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
  for (char c : path) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::string claudeCommand(const Env& env) {
  return command_for(env, kinds::kClaude.id, 2);
}
std::string geminiCommand(const Env& env) {
  return command_for(env, kinds::kGemini.id, 1);
}
std::string qwenCommand(const Env& env) {
  return command_for(env, kinds::kQwen.id, 1);
}

// Works backwards from the end: "/opt/qv/bin/qv hook x --hv 2" loses " --hv 2", then " hook x" if
// x is a known id, and what is left must end with the qv program.
HookMatch hookVersion(std::string_view command) {
  std::string_view text = trimmed(command);
  HookMatch m;
  // " --hv " and one to four digits may end the command.
  size_t digits = 0;
  while (digits < text.size() &&
         std::isdigit(static_cast<unsigned char>(text[text.size() - 1 - digits])))
    ++digits;
  // The limit of four digits keeps stoi within range. With five digits the ending stays on, no
  // agent id matches after it, and the command is not taken as ours.
  if (digits >= 1 && digits <= 4 && text.substr(0, text.size() - digits).ends_with(" --hv ")) {
    m.version = std::stoi(std::string(text.substr(text.size() - digits)));
    text.remove_suffix(digits + 6);
  }
  bool word = false;
  for (const auto* k : kinds::kinds()) {
    if (!k->hookCommand()) continue;
    std::string_view w = k->id;
    if (text.ends_with(std::string(" hook ") + std::string(w))) {
      text.remove_suffix(w.size() + 6);
      word = true;
      break;
    }
  }
  // Returns a fresh match, so a version number already read from somebody else's command is
  // dropped.
  if (!word || !endsWithQvProgram(text)) return {};
  m.ours = true;
  return m;
}

// An entry that is no object, or whose first "command" member is missing or not a string, is not
// ours. The decoded text is compared, so the way the file escaped it makes no difference.
HookMatch ourVersion(const Value& v) {
  if (!v.is_object()) return {};
  const Value* cmd = v.get("command");
  if (!cmd || !cmd->is_string()) return {};
  return hookVersion(cmd->text);
}

// A word not listed here reads as None.
State stateOf(const std::string& word) {
  if (word == "partial") return State::Partial;
  if (word == "outdated") return State::Outdated;
  if (word == "installed") return State::Installed;
  return State::None;
}

// Outdated is folded into "partial", so callers of this map see three words for four states.
std::map<std::string, std::string> States(const Env& env) {
  std::map<std::string, std::string> out;
  for (auto& a : Agents()) {
    if (!a.Hookable()) continue;
    State s = a.Status(env);
    out[a.ID] = s == State::Installed                           ? "installed"
                : (s == State::Partial || s == State::Outdated) ? "partial"
                                                                : "none";
  }
  return out;
}

std::map<std::string, SetInfo> Sets(const Env& env) {
  std::map<std::string, SetInfo> out;
  for (auto& a : Agents())
    if (a.Hookable()) out[a.ID] = a.Info(env);
  return out;
}

// Agents with no hooks at all are left out; only those with a partial or outdated set are
// returned.
std::vector<Agent> Incomplete(const Env& env) {
  std::vector<Agent> out;
  for (auto& a : Agents()) {
    if (!a.Hookable()) continue;
    State s = a.Status(env);
    if (s == State::Partial || s == State::Outdated) out.push_back(a);
  }
  return out;
}

std::vector<Agent> Hookable(const Env& env) {
  std::vector<Agent> out;
  // The order of the tests matters: Status is not set for a row without hooks, and the state is
  // worked out only for agents that were found. Partial and outdated sets are included, as they
  // are not Installed.
  for (auto& a : Agents())
    if (a.Hookable() && a.Found(env) && a.Status(env) != State::Installed) out.push_back(a);
  return out;
}

}  // namespace qv::hooks
