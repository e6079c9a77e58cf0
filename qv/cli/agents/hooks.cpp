#include "qv/cli/agents/hooks.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "base/runes.h"
#include "base/utf8_text.h"
#include "qv/cli/ago.h"
#include "qv/cli/out.h"
#include "qv/home/home.h"
#include "qv/hookclient/hookclient.h"
#include "qv/hooks/codex_probe.h"
#include "qv/hooks/prefs.h"
#include "qv/hooks/statusline.h"

namespace qv::cli {

namespace {

constexpr const char* kStatuslineName = "Claude Code status line";

// The IDs of the hookable agents, in table order.
std::vector<std::string> hookableIDs() {
  std::vector<std::string> ids;
  for (auto& a : hooks::Agents())
    if (a.Hookable()) ids.push_back(a.ID);
  return ids;
}

std::string known() {
  return joined(hookableIDs());
}

std::string pad20(const std::string& s) {
  return s.size() >= 20 ? s : s + std::string(20 - s.size(), ' ');
}

struct HooksVerb {
  const hooks::Env& env;
  std::FILE* out;
  std::FILE* err;
  const Palette& c = colours(out);

  void line(const std::string& s) { std::fprintf(out, "%s\n", s.c_str()); }
  // The styles of what goes to `out`.
  std::string dim(const std::string& s) const { return c.dim + s + c.reset; }
  std::string yellow(const std::string& s) const { return c.yellow + s + c.reset; }

  // One outcome under a name; answers whether it failed.
  bool report(const std::string& name, const hooks::Result& r, const base::Status& st) {
    std::string head = "  " + name + ": ";
    // Every file written is named, also those written before a failure.
    for (const auto& w : r.Wrote) {
      line(head + "updated " + w.File);
      for (const auto& b : w.Backups) line("  " + dim("  backup " + b));
    }
    if (!st) {
      line(head + st.error().text());
      return true;
    }
    if (!r.Note.empty()) {
      line(head + dim(r.Note));
    } else if (r.Changed && r.Wrote.empty()) {
      line(head + "updated " + r.File);
      if (!r.Backup.empty()) line("  " + dim("  backup " + r.Backup));
    } else if (!r.Changed) {
      line(head + dim("already as it should be"));
    }
    return false;
  }

  std::string describeAuto() {
    auto p = hooks::ReadPrefs(env);
    if (p.Auto && !*p.Auto) return "automatic updates: off — qv hooks auto on";
    if (hooks::Consented(env))
      return "automatic updates: on — qv updates outdated hooks when it starts, with a backup (qv "
             "hooks auto off)";
    return "automatic updates: on once qv's hooks are installed here";
  }

  std::string describeSet(const hooks::SetInfo& si, const std::string& id) {
    if (si.state == "installed") return "installed " + dim("(v" + std::to_string(si.Version) + ")");
    if (si.state == "outdated") {
      std::string found = si.Version > 0 ? "v" + std::to_string(si.Version) : "an older qv";
      return yellow("outdated") + " (" + found + "; this qv wants v" + std::to_string(si.Required) +
             ") — qv hooks install updates them";
    }
    if (si.state == "partial" && !si.Missing.empty())
      return yellow("partly installed") + " (no " + joined(si.Missing) + ") — qv hooks install";
    if (si.state == "partial")
      return yellow("changed by hand") +
             " (not as this qv writes it) — qv hooks install writes it again";
    return dim("not installed") + " — qv hooks install " + id;
  }

  void hookHealth(const hooks::Agent& a) {
    const std::string indent(23, ' ');
    if (a.ID == "codex") {
      if (auto [p, ran] = hooks::ProbeCodex(env); ran && !p.OK) {
        std::string text = c.red + std::string("does not run here") + c.reset + ": " +
                           joined(p.Shell, " ") + " " + base::quoted(p.Command) + " exits " +
                           std::to_string(p.Exit);
        // What the shell said reaches the terminal as text only.
        if (!p.Saying.empty()) text += " (" + base::runes::printable(p.Saying) + ")";
        line(indent + text + " — qv hooks install codex writes it again");
      }
    }
    std::string home = env.StateDir.empty() ? home::Dir() : env.StateDir;
    auto last = hookclient::ReadLast(home, a.ID);
    if (!last) {
      line(indent + dim("has not run since this qv began keeping track"));
      return;
    }
    std::string desc = last->Outcome;
    if (desc == "delivered")
      desc = "qv took it";
    else if (desc == "spooled")
      desc = "qv was not running; kept for when it is";
    else if (desc == "dropped")
      desc = "qv did not take a tool hook in time; counted in the agent's log";
    else if (desc == "outside-tmux")
      desc = "outside tmux, so nothing was sent (no pane to say it happened in)";
    else if (desc == "unreadable")
      desc = "its input was not something qv reads";
    std::string text = "last ran " + ago(last->At, env.now());
    if (!last->Event.empty()) text += " (" + last->Event + ")";
    text += ": " + desc;
    bool warn = last->Outcome == "outside-tmux" || last->Outcome == "unreadable";
    line(indent + (warn ? yellow(text) : dim(text)));
  }

  int status() {
    for (auto& a : hooks::Agents()) {
      bool found = a.Found(env);
      std::string row = "  " + pad20(a.Name) + " ";
      if (found && a.Hookable()) {
        auto si = a.Info(env);
        line(row + describeSet(si, a.ID));
        if (si.state != "none") hookHealth(a);
      } else if (found) {
        line(row + dim("found; qv has no hooks for it yet (" + a.Why + ")"));
      } else if (a.Hookable()) {
        line(row + dim("not on this machine"));
      }
    }
    std::string row = "  " + pad20("plan limits") + " ";
    if (hooks::StatuslineOn(env)) {
      line(row + "on " + dim("(qv hooks uninstall --usage)"));
    } else {
      line(row + dim("off — qv hooks install --usage (Claude Code; Codex needs nothing)"));
    }
    line("");
    line("  " + dim(describeAuto()));
    return 0;
  }

  // The agents named, or every hookable agent found here. False when a
  // name was refused (already reported).
  bool choose(const std::vector<std::string>& names, std::vector<hooks::Agent>& chosen) {
    auto all = hooks::Agents();
    if (names.empty()) {
      for (auto& a : all)
        if (a.Hookable() && a.Found(env)) chosen.push_back(a);
      if (chosen.empty()) {
        line("  " + dim("no agent qv can hook was found on this machine"));
        // What would be hooked, and how, once one is here.
        const std::vector<std::string> ids = hookableIDs();
        const std::string first = ids.empty() ? "claude" : ids.front();
        line("  " + dim("qv hooks " + joined(ids, ", ") + ": once one is installed,"));
        line("  " + dim("run qv hooks install again (qv hooks install " + first +
                        " writes its hooks ahead)"));
      }
      return true;
    }
    for (auto& name : names) {
      auto it = std::find_if(all.begin(), all.end(), [&](const hooks::Agent& a) {
        return a.ID == base::ascii_lower(name);
      });
      if (it == all.end()) {
        std::fprintf(err, "  no agent called %s — %s\n", base::quoted(name).c_str(),
                     known().c_str());
        return false;
      }
      if (!it->Hookable()) {
        std::fprintf(err, "  qv cannot hook %s: %s\n", it->Name.c_str(), it->Why.c_str());
        return false;
      }
      chosen.push_back(*it);
    }
    return true;
  }

  int install(const std::vector<std::string>& names) {
    std::vector<hooks::Agent> chosen;
    if (!choose(names, chosen)) return 1;
    bool failed = false, installed = false;
    for (auto& a : chosen) {
      auto [r, st] = a.Install(env);
      const bool bad = report(a.Name, r, st);
      failed = bad || failed;
      // A note without a change: nothing of qv's is in place (left alone,
      // or the agent is not set up here).
      installed = (!bad && (r.Changed || r.Note.empty())) || installed;
    }
    if (installed) (void)hooks::RecordConsent(env);
    // An install that put nothing in place says so above and claims nothing.
    if (!chosen.empty() && !installed) return 1;
    // After a failure nothing hopeful: the lines above say what was written.
    if (!chosen.empty() && !failed) {
      line("");
      line("  " + dim("Sessions started from now on report to qv; restart running ones to pick up "
                      "new hooks. "
                      "Remove with: qv hooks uninstall"));
    }
    return failed ? 1 : 0;
  }

  int uninstall(const std::vector<std::string>& names) {
    std::vector<hooks::Agent> chosen;
    if (!choose(names, chosen)) return 1;
    bool failed = false;
    for (auto& a : chosen) {
      auto [r, st] = a.Uninstall(env);
      failed = report(a.Name, r, st) || failed;
      if (a.ID == "claude" && hooks::StatuslineOn(env)) {
        auto [sr, sst] = hooks::UninstallStatusline(env);
        failed = report(kStatuslineName, sr, sst) || failed;
      }
    }
    return failed ? 1 : 0;
  }

  int statusline(bool on) {
    auto [r, st] = on ? hooks::InstallStatusline(env) : hooks::UninstallStatusline(env);
    if (report(kStatuslineName, r, st)) return 1;
    if (on) {
      line("");
      line("  " +
           dim("Claude's 5-hour and weekly limits reach the phones after its next message (qv "
               "usage shows "
               "them here). What was your status line still shows: qv runs it. Undo with: qv hooks "
               "uninstall --usage"));
    }
    return 0;
  }

  int autoUpdates(const std::vector<std::string>& rest) {
    if (rest.size() > 1 || (rest.size() == 1 && rest[0] != "on" && rest[0] != "off")) {
      line("  qv hooks auto [on|off]");
      return 1;
    }
    if (rest.size() == 1) {
      if (auto st = hooks::SetAuto(rest[0] == "on", env); !st) {
        std::fprintf(err, "  %s\n", st.error().text().c_str());
        return 1;
      }
    }
    line("  " + describeAuto());
    return 0;
  }
};

// With --usage, a word other than install or uninstall: which two take it.
int usageOnly(HooksVerb& v) {
  v.line("  qv hooks install --usage | qv hooks uninstall --usage");
  return 1;
}

using Rest = std::vector<std::string>;

// The hooks sub-verbs: each word and what it does with the words after it;
// --usage turns install and uninstall to the plan-limits status line.
struct HooksWord {
  std::string_view word;
  int (*run)(HooksVerb& v, const Rest& rest, bool usage);
};
constexpr HooksWord kHooksWords[] = {
    {"status",
     [](HooksVerb& v, const Rest&, bool usage) { return usage ? usageOnly(v) : v.status(); }},
    {"install", [](HooksVerb& v, const Rest& rest,
                   bool usage) { return usage ? v.statusline(true) : v.install(rest); }},
    {"uninstall", [](HooksVerb& v, const Rest& rest,
                     bool usage) { return usage ? v.statusline(false) : v.uninstall(rest); }},
    {"remove", [](HooksVerb& v, const Rest& rest,
                  bool usage) { return usage ? v.statusline(false) : v.uninstall(rest); }},
    {"auto", [](HooksVerb& v, const Rest& rest,
                bool usage) { return usage ? usageOnly(v) : v.autoUpdates(rest); }},
};

// The row's handler: the word is found again in the same table.
int hooksWord(const std::vector<std::string>& args, bool) {
  return hooksCommand(args);
}

}  // namespace

std::vector<SubVerb> hooksSubs() {
  std::vector<SubVerb> t;
  // --usage is every word's: the words other than install and uninstall say so.
  for (const HooksWord& w : kHooksWords)
    t.push_back({.name = w.word, .run = hooksWord, .flags = {{"--usage", false}}});
  return t;
}

int hooksCommand(const std::vector<std::string>& args, const hooks::Env& given, std::FILE* out,
                 std::FILE* err) {
  // One verb is one operation: Claude's settings written for its hooks and
  // then its status line keep one backup.
  const hooks::Env env = hooks::OneOperation(given);
  std::string sub = args.empty() ? "" : args[0];
  bool usage = false;
  std::vector<std::string> rest;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--usage") {
      usage = true;
    } else {
      rest.push_back(args[i]);
    }
  }
  HooksVerb v{env, out, err};
  const HooksWord* word = nullptr;
  for (const HooksWord& w : kHooksWords)
    if (w.word == sub) word = &w;
  int rc;
  if (word) {
    rc = word->run(v, rest, usage);
  } else if (usage) {
    rc = usageOnly(v);
  } else if (sub.empty()) {
    rc = v.status();
  } else {
    v.line("  qv hooks install | uninstall | status | auto [on|off]  [" + known() +
           "]   install --usage | uninstall --usage");
    rc = 1;
  }
  std::fflush(out);
  std::fflush(err);
  return rc;
}

int hooksCommand(const std::vector<std::string>& args) {
  return hooksCommand(args, hooks::DefaultEnv(), stdout, stderr);
}

}  // namespace qv::cli
