// qv project: save, archive, show and open a run as one .quorvel file.
#include "qv/project/project.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "base/clock.h"
#include "base/fs.h"
#include "base/utf8_text.h"
#include "base/wire/project.h"
#include "qv/cli/flags.h"
#include "qv/cli/help.h"
#include "qv/cli/help_texts.h"
#include "qv/cli/orch/ops.h"
#include "qv/cli/orch/orch.h"
#include "qv/cli/out.h"
#include "qv/cli/verbs.h"
#include "qv/orch/archive.h"
#include "qv/project/records.h"

namespace qv::cli {

namespace {

// The --json answers (base/wire/project.h), keys in ascending order.
struct ProjectSavedAnswer {
  // Copied from what project::Save returned; `archived` is turned on in between when the run has
  // just been retired.
  std::string file, run, label;
  int64_t bytes = 0;
  bool archived = false, conversations = false;
  std::string warning;
  std::vector<project::Member> members;
  std::vector<project::Ref> refs;
  bool ok = true;
};

// A member row of `show`: what opening would do with it, after its keys.
struct ProjectShownRow {
  // Borrowed from the project's member list, so a row must not outlive the project it was made
  // from.
  const project::Member* m;
  std::string open, dirNow, why;
};

// The manifest and the members are JSON already, because they come from project::toJSON, with each
// row's own keys written into its member. `missing` gets a value only when some folder has no
// place here.
struct ProjectShownAnswer {
  nlohmann::ordered_json manifest;
  nlohmann::ordered_json members;
  std::optional<std::vector<project::MissingDir>> missing;
  bool ok = true;
};

struct ProjectOpenedAnswer {
  std::string run, label, record;
  std::vector<project::OpenedMember> members;
  std::vector<std::string> installed;
  bool ok = true;
};

// Printed instead of going through `die` because it carries the list of missing folders; `ok`
// starts false here, unlike in the answers above.
struct ProjectRefusal {
  std::string error;
  std::vector<project::MissingDir> missing;
  bool ok = false;
};

}  // namespace

}  // namespace qv::cli

// A template can't be specialised from inside an unrelated namespace, so qv::cli is closed here
// and opened again below. The specialisations stand before the first write of these types, which
// would otherwise use the general template.
template <>
struct base::records::Decl<qv::cli::ProjectSavedAnswer> {
  static constexpr auto fields =
      base::wire::project_saved_share_fields<qv::cli::ProjectSavedAnswer>();
};
template <>
struct base::records::Decl<qv::cli::ProjectShownRow> {
  static constexpr auto fields = base::wire::project_shown_fields<qv::cli::ProjectShownRow>();
};
template <>
struct base::records::Decl<qv::cli::ProjectShownAnswer> {
  static constexpr auto fields =
      base::wire::project_shown_answer_share_fields<qv::cli::ProjectShownAnswer>();
};
template <>
struct base::records::Decl<qv::cli::ProjectOpenedAnswer> {
  static constexpr auto fields =
      base::wire::project_opened_share_fields<qv::cli::ProjectOpenedAnswer>();
};
template <>
struct base::records::Decl<qv::cli::ProjectRefusal> {
  static constexpr auto fields = base::wire::project_refusal_fields<qv::cli::ProjectRefusal>();
};

namespace qv::cli {

namespace {

// Declared ahead because `projectVerb` names them, while their definitions stand near the end,
// after the functions they call.
int projectSave(const Args& args, bool json);
int projectArchive(const Args& args, bool json);
int projectShow(const Args& args, bool json);
int projectOpen(const Args& args, bool json);

}  // namespace

Verb projectVerb() {
  // The sub-verbs share one flag table, as the refusals name it.
  std::vector<SubVerb> subs = {
      {.name = "save", .run = projectSave, .flags = projectFlags()},
      {.name = "archive", .run = projectArchive, .flags = projectFlags()},
      {.name = "show", .run = projectShow, .flags = projectFlags()},
      {.name = "open", .run = projectOpen, .flags = projectFlags()},
  };
  return {.name = "project",
          .run = projectCommand,
          .flags = projectFlags(),
          .subs = subs,
          .json = true};
}

namespace {

using ojson = nlohmann::ordered_json;

// Text in double quotes with escapes, as people and JSON read it.
std::string q(const std::string& s) {
  // Strings here may hold bytes that are not UTF-8, such as folder names. By default dump throws
  // on those; with `replace` they become the replacement character and the message still gets
  // printed.
  return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The limits are 1024 and 1048576 (1024 * 1024). 1023 gives "1023 bytes", 1536 gives "2 KB" and
// 1572864 gives "1.5 MB"; just below the upper limit, 1048575 rounds to "1024 KB".
std::string size(int64_t bytes) {
  if (bytes >= 1048576) return fmt::format("{:.1f} MB", static_cast<double>(bytes) / 1048576);
  if (bytes < 1024) return fmt::format("{} bytes", bytes);
  return fmt::format("{:.0f} KB", static_cast<double>(bytes) / 1024);
}

// Needed because a shell may leave the ~ after the = of a --map value alone, and no shell sees an
// answer typed at the prompt. Only "~" and "~/..." are expanded: "~bob/x" stays as it is, and so
// does everything when HOME is unset or empty.
std::string expandHome(const std::string& s) {
  const char* home = std::getenv("HOME");
  if (!home || !*home) return s;
  if (s == "~") return home;
  if (s.starts_with("~/")) return base::join(home, s.substr(2));
  return s;
}

// Collects every --map, written as two arguments or as --map=..., into saved folder -> folder
// here. When a saved folder is given twice, the later one wins.
std::map<std::string, std::string> maps(const std::vector<std::string>& args) {
  std::map<std::string, std::string> out;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string v;
    if (args[i] == "--map") {
      if (i + 1 >= args.size()) continue;
      v = args[++i];
    } else if (args[i].starts_with("--map=")) {
      v = args[i].substr(6);
    } else {
      continue;
    }
    // The first = splits the value, so "/old/app=/new/a=b" maps /old/app to /new/a=b. Both sides
    // must hold something: "=/x" and "/x=" end the verb.
    size_t eq = v.find('=');
    if (eq == std::string::npos || eq == 0 || eq + 1 == v.size())
      die(args, fmt::format("--map <folder as saved>=<folder here>, not {}", q(v)));
    out[base::clean_path(expandHome(v.substr(0, eq)))] =
        base::clean_path(expandHome(v.substr(eq + 1)));
  }
  return out;
}

// Lets the project functions run their tmux commands through `tx`, on the server of this pane.
project::Tmux runner() {
  return txRunner();
}

// The buffer starts as zeros and its last byte is kept out of the call, so the text ends properly
// even if a long name is cut. A failed call gives "".
std::string hostName() {
  char buf[256] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return "";
  return buf;
}

// Shared by show and open. It returns only after a successful read, so the callers use the project
// unchecked and may rely on pos[0] being there; they own it and close it.
std::unique_ptr<project::Project> readProject(const std::vector<std::string>& args,
                                              const std::vector<std::string>& pos) {
  if (pos.empty()) die(args, fmt::format("which file? qv project open <file>{}", ".quorvel"));
  auto p = project::Read(pos[0]);
  if (!p) die(args, p.error().text());
  return std::move(*p);
}

// Serves both save and archive, which retires the run as well. The file is written before the run
// is retired, so a failed write leaves the run as it was.
int saveProject(const std::vector<std::string>& args, const std::vector<std::string>& pos,
                bool archive, bool json) {
  std::string id;
  if (!pos.empty()) {
    // A run named on the command line wins over the pane's. The pane is asked only when TMUX is
    // set too, since that names the server its options are read from.
    id = pos[0];
  } else if (const char* pane = std::getenv("TMUX_PANE"); pane && *pane && std::getenv("TMUX")) {
    id = workRun(pane);
  }
  if (id.empty())
    die(args,
        "which run? qv project save r-… (qv orch history --all lists them), or run it in a pane "
        "of one");
  auto loaded = project::LoadRun(id);
  if (!loaded) die(args, loaded.error().text());
  const orch::Run& run = loaded->run;
  // Given to `die` from here on, so that a --json failure names the run as soon as it is known.
  const auto extra = base::records::write<nlohmann::json>(base::wire::ProjectOfRun{run.ID});
  // An archived run loads too, and can be saved again; only retiring it a second time is refused.
  if (archive && loaded->archived)
    die(args,
        fmt::format("{} is archived already: qv project save {} writes its file", run.ID, run.ID),
        extra);
  std::string file;
  // Without -o, `find` gives the end, `at` is the argument count and the test fails. A file named
  // with -o gets the ending if it lacks it ("-o out" writes out.quorvel) and may replace an
  // existing one; the default name needs --force for that.
  if (size_t at = std::find(args.begin(), args.end(), "-o") - args.begin(); at + 1 < args.size()) {
    file = args[at + 1];
    if (!file.ends_with(".quorvel")) file += ".quorvel";
  } else {
    file = project::FileName(run);
    if (base::exists(file) && !hasFlag(args, "--force"))
      die(args, fmt::format("{} is there already: -o <file> (or --force) to write over it", file),
          extra);
  }
  // The warning goes to standard error before anything is written; with --json it is left to the
  // answer's `warning` key.
  bool conversations = hasFlag(args, "--with-conversations");
  if (conversations && !json)
    std::fprintf(stderr, "  %swarning:%s %s\n", colours(stderr).yellow, colours(stderr).reset,
                 std::string(project::kWarning).c_str());
  auto saved = project::Save(base::Context{}, run, loaded->archived, file, conversations, runner(),
                             hostName(), Version(), base::now_ms());
  if (!saved) die(args, fmt::format("could not write {}: {}", file, saved.error().text()), extra);
  if (archive) {
    // By now the file exists, so this failure reports both the run and the file instead of
    // `extra`, and the file stays.
    if (auto s = orch::Archive(run.ID, "archived as the project " + saved->file); !s)
      die(args,
          fmt::format("{} is written, but the run was not retired: {}", saved->file,
                      s.error().text()),
          {{"run", run.ID}, {"file", saved->file}});
    // Save was told the run's state from before it was retired, so the flag is brought up to date
    // for the output below.
    saved->archived = true;
  }
  if (json) {
    printOrderedJSON(base::records::write(ProjectSavedAnswer{.file = saved->file,
                                                             .run = saved->run,
                                                             .label = saved->label,
                                                             .bytes = saved->bytes,
                                                             .archived = saved->archived,
                                                             .conversations = saved->conversations,
                                                             .warning = saved->warning,
                                                             .members = saved->members,
                                                             .refs = saved->refs}));
    return 0;
  }
  std::printf("  %s: %s, %zu agents, %s\n", saved->file.c_str(), q(saved->label).c_str(),
              saved->members.size(), size(saved->bytes).c_str());
  // With three references of which two were put in, the line reads "with 2 of 3 conversations".
  // When none were asked for, the hint appears only if at least one was found.
  size_t included = 0, found = 0;
  for (const auto& r : saved->refs) {
    included += r.included;
    found += r.found;
  }
  if (conversations)
    std::printf("  with %zu of %zu conversations\n", included, saved->refs.size());
  else if (found > 0)
    std::printf(
        "  %zu conversations are referred to, not in it: they go on on a machine that has them\n"
        "  (--with-conversations puts them in)\n",
        found);
  if (saved->archived)
    std::printf(
        "  %s is retired (qv project open %s, or qv orch unarchive %s, brings it back); its panes "
        "are left as they are\n",
        run.ID.c_str(), base::basename(saved->file).c_str(), run.ID.c_str());
  return 0;
}

// A rehearsal of open: it asks project::Plan where the folders go and project::Choose what would
// become of each member, then prints that and opens nothing.
int showProject(const std::vector<std::string>& args, const std::vector<std::string>& pos,
                bool json) {
  auto p = readProject(args, pos);
  auto map = maps(args);
  auto plan = project::Plan(*p, map);
  std::vector<ProjectShownRow> rows;
  // The decisions opening would take here, on the record opening works on.
  const orch::Run here = project::RunHere(*p);
  const auto panes = project::PanesByKey(base::Context{}, runner());
  const auto elsewhere = project::PanesElsewhere(panes);
  for (const auto& m : p->tree.members) {
    ProjectShownRow r{&m};
    project::MemberChoice c = project::Choose(*p, here, panes, m, elsewhere);
    r.open = c.open;
    // An open pane comes first, even for a member with a machine set; then the machine, then the
    // reason `Choose` gave. The text for people below builds on these words: "open already in %5"
    // becomes "open already in %5: left as it is".
    r.why = c.open == "open"     ? "open already in " + c.pane
            : !m.machine.empty() ? "it runs on " + m.machine
                                 : c.why;
    // Stays empty for a member that the plan found no folder for.
    if (auto it = plan.placed.find(m.name); it != plan.placed.end()) r.dirNow = it->second;
    rows.push_back(std::move(r));
  }
  if (json) {
    ProjectShownAnswer a{.manifest = project::toJSON(p->manifest), .members = ojson::array()};
    for (const auto& r : rows) {
      // The member's own keys are written first and the row's are added to the same object; an
      // ordered object keeps that order.
      ojson j = project::toJSON(*r.m);
      base::records::write_into(j, r);
      a.members.push_back(std::move(j));
    }
    if (!plan.missing.empty()) a.missing = plan.missing;
    printOrderedJSON(base::records::write(a));
  } else {
    std::string head = fmt::format("  {} ({}), saved {}", q(p->manifest.label), p->manifest.run,
                                   p->manifest.saved);
    if (!p->manifest.host.empty()) head += " on " + p->manifest.host;
    std::printf("%s\n", head.c_str());
    const Palette& c = colours(stdout);
    if (p->manifest.conversations)
      std::printf("  %swith conversations:%s %s\n", c.yellow, c.reset, p->manifest.warning.c_str());
    for (const auto& r : rows) {
      std::string what = r.open == "resumed"     ? "goes on with its conversation"
                         : r.open == "new"       ? "a new conversation (its own is not here)"
                         : r.open == "open"      ? r.why + ": left as it is"
                         : r.open == "elsewhere" ? r.why + ": opening refuses"
                                                 : "not opened: " + r.why;
      std::printf("  %-14s %-11s %s\n", r.m->name.c_str(), r.m->role.c_str(), what.c_str());
    }
    // Each missing folder is printed with the --map argument that would place it, ready to be
    // completed and passed on.
    for (const auto& d : plan.missing)
      std::printf("  %smissing:%s %s (%s): --map %s=<folder here>\n", c.yellow, c.reset,
                  d.dir.c_str(), joined(d.members).c_str(), d.dir.c_str());
  }
  (void)project::Close(*p);
  return 0;
}

// Says what became of one member, by its `conversation` word; one that is not known here counts as
// not opened, with the reason. The conversation's id is cut to 8 characters, and a shorter one is
// shown whole.
std::string openedLine(const project::OpenedMember& m, const Palette& c) {
  std::string place = m.session + ":" + m.window;
  if (m.conversation == "open") return "open already in " + m.pane + ": left as it is";
  if (m.conversation == "resumed")
    return fmt::format("went on with its conversation ({}) in {}", m.conv.substr(0, 8), place);
  if (m.conversation == "new")
    return fmt::format(
        "{}NEW CONVERSATION{} in {}: {}, so it was given what qv kept of its part ({})", c.yellow,
        c.reset, place, m.why, m.context);
  return "not opened: " + m.why;
}

// Ends with 0 when the run was opened, 3 when folders are missing, and through `die` for any other
// failure, so a script can tell missing folders apart and try again with --map.
int openProject(const std::vector<std::string>& args, const std::vector<std::string>& pos,
                bool json) {
  auto p = readProject(args, pos);
  project::OpenOptions o;
  o.tmux = runner();
  o.map = maps(args);
  o.name = base::basename(pos[0]);
  // The question goes to standard error and the answer comes from standard input, so both must be
  // terminals. Otherwise, and with --json, `ask` stays empty and nothing waits for an answer.
  if (!json && ::isatty(0) && ::isatty(2))
    o.ask = [](const std::string& dir, const std::vector<std::string>& members) {
      std::fprintf(
          stderr,
          "  %s worked in %s, which is not on this machine.\n  Where is it now? (Enter stops) ",
          joined(members).c_str(), dir.c_str());
      std::fflush(stderr);
      // End of input counts like a bare Enter: both hand back "", the answer that stops.
      auto line = readLine(stdin);
      if (!line) return std::string();
      return expandHome(std::string(base::trim_space(*line)));
    };
  // The project is closed right after this call, before the result is looked at, because the
  // refusal returns early and `die` does not come back. `o` is moved from and not used again.
  auto res = project::Open(base::Context{}, *p, std::move(o));
  (void)project::Close(*p);
  if (res.missing) {
    if (json) {
      printOrderedJSON(base::records::write(
          ProjectRefusal{.error = "folders not on this machine", .missing = res.missing->dirs}));
    } else {
      std::fprintf(stderr, "  nothing was opened: %s\n", res.missing->text().c_str());
    }
    return 3;
  }
  if (res.error) die(args, res.error->text());
  // Relies on Open having set `opened` whenever it set neither `missing` nor `error`.
  const project::Opened& op = *res.opened;
  if (json) {
    printOrderedJSON(base::records::write(ProjectOpenedAnswer{.run = op.run,
                                                              .label = op.label,
                                                              .record = op.record,
                                                              .members = op.members,
                                                              .installed = op.installed}));
    return 0;
  }
  std::string record = op.record == "file"   ? "its record came with the file"
                       : op.record == "here" ? "its record was on this machine already and is kept"
                                             : "it was archived here and is back";
  std::printf("  opened %s (%s): %s\n", q(op.label).c_str(), op.run.c_str(), record.c_str());
  const Palette& c = colours(stdout);
  int fresh = 0;
  for (const auto& m : op.members) {
    std::printf("  %-14s %s\n", m.name.c_str(), openedLine(m, c).c_str());
    // A member counts as started afresh only if its new conversation has an id; the note after the
    // list appears when there is at least one.
    if (m.conversation == "new" && !m.conv.empty()) ++fresh;
  }
  if (fresh > 0)
    std::printf(
        "  %s%d of them started new conversations:%s their own are not on this machine. Opened "
        "from a file saved\n  with --with-conversations (on the machine that has them), they go on "
        "with them instead.\n",
        c.yellow, fresh, c.reset);
  return 0;
}

}  // namespace

namespace {

// The words after the sub-verb that are no flag nor a flag's value.
std::vector<std::string> positionalAfterSub(const Args& args) {
  // {"project", "show", "a.quorvel"} leaves {"show", "a.quorvel"} and, with the sub-verb taken
  // off, {"a.quorvel"}. Without the word "project" the list is empty, which is why `pos` is tested
  // before its first element is erased.
  size_t at = wordAt(args, "project");
  std::vector<std::string> words(at == std::string::npos ? args.end() : args.begin() + at + 1,
                                 args.end());
  auto pos = positionalWords(words, projectFlags());
  if (!pos.empty()) pos.erase(pos.begin());  // the sub-verb
  return pos;
}

// The four handlers only cut the operands out of the arguments; save and archive share one
// function and differ in the flag that retires the run.
int projectSave(const Args& args, bool json) {
  return saveProject(args, positionalAfterSub(args), false, json);
}
int projectArchive(const Args& args, bool json) {
  return saveProject(args, positionalAfterSub(args), true, json);
}
int projectShow(const Args& args, bool json) {
  return showProject(args, positionalAfterSub(args), json);
}
int projectOpen(const Args& args, bool json) {
  return openProject(args, positionalAfterSub(args), json);
}

}  // namespace

// Without a sub-verb, "help", or a word that names none: the help.
int projectCommand(const Args& args) {
  size_t at = wordAt(args, "project");
  std::vector<std::string> words(at == std::string::npos ? args.end() : args.begin() + at + 1,
                                 args.end());
  std::fputs(withHome(*verbHelp("project")).c_str(), stdout);
  // `words` is tested for being empty before its first word is read. "qv project" and "qv project
  // help" give 0; "qv project foo" prints the same help but gives 1, so a script notices the
  // mistyped word.
  return words.empty() || words[0] == "help" ? 0 : 1;
}

}  // namespace qv::cli
