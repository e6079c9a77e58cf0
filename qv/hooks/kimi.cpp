/*
 * Adds, removes and reports qv's "[[hooks]]" tables in Kimi Code's config.toml, working on lines
 * of text. kimiRules finds the tables that run a qv hook command, and withoutKimi, kimiUpToDate
 * and KimiInfo all build on its answer. An install cuts out the tables found and appends a full
 * new set; an uninstall only cuts. Both check that the TOML is readable before they change it, and
 * a backup comes before any rewrite of existing text.
 */
#include "qv/hooks/kimi.h"

#include <re2/re2.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <set>

#include "base/fs.h"
#include "qv/hooks/settings.h"
#include "qv/hooks/toml.h"

namespace qv::hooks {

// Built on first use: most runs of qv never install hooks.
const std::vector<std::string>& kimiEvents() {
  // This order is the order of the tables written and of SetInfo::Missing. A new name here makes
  // existing files stale for kimiUpToDate, and KimiInfo reports them as partial unless
  // kKimiVersion rises too.
  static const std::vector<std::string> events = {
      "SessionStart", "UserPromptSubmit",  "TurnStarted",        "Stop",          "StopFailure",
      "Interrupt",    "PermissionRequest", "PermissionResult",   "SubagentStart", "SubagentStop",
      "PreToolUse",   "PostToolUse",       "PostToolUseFailure", "SessionEnd"};
  return events;
}

namespace {

const RE2& headerRe() {
  static const RE2 re(R"(^\s*\[\[\s*hooks\s*\]\]\s*(?:#.*)?$)");
  return re;
}
const RE2& keyRe() {
  // A trailing comment stays part of the value: "timeout = 10 # s" yields "10 # s", which
  // kimiUpToDate does not accept as 10.
  static const RE2 re(R"(^\s*(event|command|matcher|timeout)\s*=\s*(.*?)\s*$)");
  return re;
}
const RE2& otherFormRe() {
  // Matches "hooks = ..." and "[hooks]" but not "[[hooks]]", whose second bracket stands where the
  // name must be. TOML forbids defining one key in both forms, so InstallKimi appends nothing to
  // such a file.
  static const RE2 re(R"(^\s*(?:hooks\s*=|\[\s*hooks\s*\]))");
  return re;
}

bool blank(std::string_view line) {
  return trimmed(line).empty();
}
bool comment(std::string_view line) {
  return trimmed(line).starts_with('#');
}

struct Read {
  std::string text;
  bool exists = false;
};

// A missing file reads as empty text. One that exists but cannot be read is an error, so that an
// install does not take it for empty and write over it.
base::Result<Read> readKimi(const Env& env) {
  const std::string file = env.KimiConfig();
  auto text = base::read_file(file);
  if (text) return Read{*text, true};
  if (!base::exists(file)) return Read{};
  return std::unexpected(text.error());
}

void trimBreaks(std::string& s) {
  while (!s.empty() && s.back() == '\n') s.pop_back();
}

}  // namespace

std::string kimiCommand(const Env& env) {
  return quoteCommand(env.Qv) + " hook kimi --hv " + std::to_string(kKimiVersion);
}

// The timeout must agree with the "10" that kimiUpToDate compares, or each install would rewrite
// the file.
std::string kimiBlock(const std::string& event, const std::string& command) {
  return "[[hooks]]\nevent = " + tomlQuote(event) + "\ncommand = " + tomlQuote(command) +
         "\ntimeout = 10\n";
}

std::string kimiWant(const Env& env) {
  const std::string command = kimiCommand(env);
  std::string out;
  for (size_t i = 0; i < kimiEvents().size(); ++i)
    out += (i ? "\n" : "") + kimiBlock(kimiEvents()[i], command);
  return out;
}

// Returns our tables in file order with spans that do not overlap, since the scan resumes at the
// next header. The user's own "[[hooks]]" tables are passed over.
std::vector<KimiRule> kimiRules(const std::vector<std::string>& lines) {
  std::vector<KimiRule> out;
  for (size_t i = 0; i < lines.size();) {
    if (!RE2::FullMatch(lines[i], headerRe())) {
      ++i;
      continue;
    }
    KimiRule r;
    r.start = i;
    size_t body = i + 1;
    size_t next = body;
    while (next < lines.size() && !isTableHeader(lines[next])) ++next;
    // The span takes every line of the table's body that is not a comment
    // or blank at its end (those belong to what follows), then one blank.
    size_t last = i;
    for (size_t k = body; k < next; ++k) {
      std::string key, value;
      if (!blank(lines[k]) && !comment(lines[k])) last = k;
      if (!RE2::FullMatch(lines[k], keyRe(), &key, &value)) continue;
      // Event and command are decoded from their TOML strings; matcher and timeout stay as
      // written.
      if (key == "event") r.event = tomlString(value).text;
      if (key == "command") r.command = tomlString(value).text;
      if (key == "matcher") r.mat = value;
      if (key == "timeout") r.timeout = value;
    }
    r.end = last + 1;
    if (r.end < next && blank(lines[r.end])) ++r.end;
    auto v = hookVersion(r.command);
    // hookVersion accepts the commands of other agents too, so a "qv hook claude" table in this
    // file must be told apart and left alone.
    if (v.ours && r.command.find(" hook kimi") != std::string::npos) {
      r.version = v.version;
      out.push_back(std::move(r));
    }
    i = next;
  }
  return out;
}

std::pair<std::string, bool> withoutKimi(std::string_view text) {
  auto lines = splitLines(text);
  auto rules = kimiRules(lines);
  if (rules.empty()) return {std::string(text), false};
  std::vector<bool> drop(lines.size(), false);
  for (auto& r : rules)
    for (size_t k = r.start; k < r.end; ++k) drop[k] = true;
  std::vector<std::string> kept;
  for (size_t k = 0; k < lines.size(); ++k)
    if (!drop[k]) kept.push_back(lines[k]);
  return {joinLines(kept), true};
}

// True only for exactly one table per event, each as kimiBlock would write it now. A moved qv
// program changes the command and so makes the set stale.
bool kimiUpToDate(const Env& env, std::string_view text) {
  auto rules = kimiRules(splitLines(text));
  if (rules.size() != kimiEvents().size()) return false;
  const std::string command = kimiCommand(env);
  std::set<std::string> seen;
  for (auto& r : rules) {
    if (!seen.insert(r.event).second) return false;
    if (r.command != command || r.timeout != "10" || !r.mat.empty()) return false;
  }
  // The right number of distinct events can still include a foreign name in place of a wanted one.
  for (auto& e : kimiEvents())
    if (!seen.count(e)) return false;
  return true;
}

std::pair<Result, base::Status> InstallKimi(const Env& env) {
  Result r;
  r.File = env.KimiConfig();
  // Without its folder Kimi Code is not set up here: nothing is made.
  if (const std::string dir = base::dirname(r.File); !base::is_dir(dir)) {
    r.Note = "Kimi Code is not set up here (no " + dir + "); nothing was written";
    return {r, {}};
  }
  auto read = readKimi(env);
  if (!read) return {r, std::unexpected(read.error())};
  if (auto st = tomlReadable(r.File, read->text); !st) return {r, st};
  for (auto& line : splitLines(read->text)) {
    if (RE2::PartialMatch(line, otherFormRe())) {
      r.Note = "its hooks are not written as [[hooks]] tables; left alone";
      return {r, {}};
    }
  }
  if (kimiUpToDate(env, read->text)) return {r, {}};
  // Old tables go first, so a repeated install does not pile them up. "a = 1" with any number of
  // final newlines becomes "a = 1", one empty line, then the set; an empty file starts with the
  // first table.
  std::string next = withoutKimi(read->text).first;
  trimBreaks(next);
  if (!next.empty()) next += "\n\n";
  next += kimiWant(env);
  if (!read->text.empty()) {
    auto b = backup(r.File, read->text, env);
    if (!b) return {r, std::unexpected(b.error())};
    r.Backup = *b;
  }
  r.Changed = true;
  return {r, writeKeepingMode(r.File, next)};
}

std::pair<Result, base::Status> UninstallKimi(const Env& env) {
  Result r;
  r.File = env.KimiConfig();
  auto read = readKimi(env);
  if (!read) return {r, std::unexpected(read.error())};
  // Covers a missing file as well, which readKimi returns as empty text.
  if (read->text.empty()) return {r, {}};
  if (auto st = tomlReadable(r.File, read->text); !st) return {r, st};
  auto [next, found] = withoutKimi(read->text);
  if (!found) return {r, {}};
  // A file that held our tables alone was made by the install: it goes,
  // and nothing of the user's needs a backup.
  if (std::string_view(next).find_first_not_of(" \t\r\n") == std::string_view::npos) {
    r.Changed = true;
    // ENOENT counts as success: the file is gone, as wanted.
    if (::unlink(r.File.c_str()) != 0 && errno != ENOENT)
      return {r, base::fail(base::sys_error(errno, "remove " + r.File))};
    r.Note = "removed " + r.File + ": it held qv's hooks alone";
    return {r, {}};
  }
  // Removes the empty line the install put before its tables: "a = 1\n\n" ends up as "a = 1\n". A
  // file without a final newline is not given one.
  if (read->text.back() == '\n') {
    trimBreaks(next);
    next += "\n";
  }
  auto b = backup(r.File, read->text, env);
  if (!b) return {r, std::unexpected(b.error())};
  r.Backup = *b;
  r.Changed = true;
  return {r, writeKeepingMode(r.File, next)};
}

// Looks at versions and event names only, so a set reported as installed may still be rewritten by
// an install, for example after qv has moved. An unreadable file reports "none", as does one
// without our tables.
SetInfo KimiInfo(const Env& env) {
  SetInfo si;
  si.Required = kKimiVersion;
  auto read = readKimi(env);
  if (!read) return si;
  auto rules = kimiRules(splitLines(read->text));
  if (rules.empty()) return si;
  int version = 0;
  std::set<std::string> named;
  for (auto& r : rules) {
    if (version == 0 || r.version < version) version = r.version;
    named.insert(r.event);
  }
  for (auto& e : kimiEvents())
    if (!named.count(e)) si.Missing.push_back(e);
  si.Version = version;
  // Age outranks gaps: a set whose commands all lack "--hv" has version 0 and is outdated even
  // when events are missing.
  si.state = version < kKimiVersion ? "outdated" : !si.Missing.empty() ? "partial" : "installed";
  return si;
}

}  // namespace qv::hooks
