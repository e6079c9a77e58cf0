/*
 * Holds the help texts and the lookup that cuts them to each other. One group checks the main
 * help's layout and that it lists the verbs of verbTable(); the others run argument lists through
 * helpFor, commandHelp, helpLines, workerVerbHelp and findVerb and compare complete answers.
 * Several expectations repeat lines of the texts word for word, so rewording an entry such as
 * attach, ls, upgrade or exit means changing it here as well.
 */
#include "qv/cli/help.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "qv/cli/verbs.h"

namespace {

using qv::cli::commandHelp;
using qv::cli::helpFor;
using qv::cli::helpLines;
using qv::cli::mainHelp;
using qv::cli::orchHelp;
using qv::cli::workerVerbHelp;

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// Counts UTF-8 characters by skipping continuation bytes (10xxxxxx). "qv — share" is 12 bytes but
// 10 columns, since the dash takes three bytes. A character drawn two cells wide would still count
// as one.
size_t columns(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// The lookup finds entries by their indentation, so a line out of place would silently join or
// leave a verb's help. The line count makes each added or removed line a deliberate change here.
TEST(MainHelp, KeepsTheLayoutTheLookupCutsFrom) {
  const std::string& h = mainHelp();
  auto ls = lines(h);
  ASSERT_EQ(ls.size(), 87u);
  EXPECT_TRUE(h.ends_with("\n"));
  EXPECT_EQ(ls.front(),
            "qv — share a terminal, reach your other machines, run coding agents on them");
  EXPECT_EQ(ls[1], "");
  EXPECT_EQ(ls.back(), "qv <command> --help says more about any of them.");
  EXPECT_EQ(h.find('\033'), std::string::npos);
  for (const char* heading : {"Share this terminal", "Your other machines", "Coding agents",
                              "This machine", "Flags for qv"})
    EXPECT_NE(std::find(ls.begin(), ls.end(), heading), ls.end()) << heading;
  for (auto& l : ls) {
    EXPECT_LE(columns(l), 80u) << l;
    if (l.starts_with("  qv ") || l.starts_with("  --")) {
      // Short synopses put the description at column 23; long ones stand alone.
      auto gap = l.find("  ", 2);
      if (gap != std::string::npos) {
        auto desc = l.find_first_not_of(' ', gap);
        // In "  qv url              the join link…" the gap begins at index 8 and the description
        // at 22, which is column 23 counted from one.
        EXPECT_EQ(columns(l.substr(0, desc)), 22u) << l;
      }
    } else if (l.starts_with(" ")) {
      // The --channel line is the exception, with five spaces, one too few to be a continuation.
      EXPECT_TRUE(l.starts_with(std::string(22, ' ')) || l.starts_with("     --channel") ||
                  l.starts_with(std::string(27, ' ')))
          << l;
    }
  }
}

// Every verb a user may type is listed, an alias beside the verb it stands
// for ("qv exit | stop"), and its help is found under either name.
TEST(MainHelp, ListsEveryVerbAndItsAliases) {
  std::set<std::string> listed;
  for (auto& l : lines(mainHelp())) {
    if (!l.starts_with("  qv ")) continue;
    std::istringstream in(l);
    std::vector<std::string> w;
    for (std::string x; in >> x;) w.push_back(x);
    listed.insert(w.at(1));
    // Takes the names that follow directly as "a | b". In "qv service uninstall | status" the
    // third word is no bar, so only service is listed and the sub-verbs are not mistaken for
    // verbs.
    for (size_t i = 2; i + 1 < w.size() && w[i] == "|"; i += 2) listed.insert(w[i + 1]);
  }
  for (const qv::cli::Verb& v : qv::cli::verbTable()) {
    std::string name(v.name);
    // A verb with an empty name or one that begins with "__" need not be listed.
    if (name.empty() || name.starts_with("__")) continue;
    EXPECT_TRUE(listed.contains(name)) << "qv --help does not list qv " << name;
  }
  for (auto [verb, alias] :
       {std::pair{"exit", "stop"}, {"upgrade", "update"}, {"ls", "list-sessions"}})
    EXPECT_NE(commandHelp(alias).find(std::string("qv ") + verb + " | " + alias), std::string::npos)
        << alias;
}

// Each case checks both the text and whether help was asked for, because an empty text with asked
// unset is what lets the verb run. An unknown verb still counts as asking and gets the main help;
// a --help in the place of a flag's value does not.
TEST(HelpLookup, AnswersHelpRequestsOnly) {
  // The answer for a verb without a text of its own: its entries, a blank line and the pointer
  // line.
  const std::string attach = helpLines("attach") + "\n  qv --help: every command\n";
  struct Case {
    std::vector<std::string> args;
    bool asked;
    std::string text;
  } cases[] = {
      {{"--help"}, true, mainHelp()},
      {{"-h"}, true, mainHelp()},
      {{"help"}, true, mainHelp()},
      {{"help", "--x"}, true, mainHelp()},
      {{"help", "attach"}, true, attach},
      {{"attach", "--help"}, true, attach},
      {{"attach", "work", "-h"}, true, attach},
      {{"stop", "-h"}, true, commandHelp("exit")},
      {{"list-sessions", "--help"}, true, commandHelp("ls")},
      {{"hooks", "--help"}, true, *qv::cli::verbHelp("hooks")},
      {{"worker", "--help"}, true, orchHelp()},
      {{"orch", "--help"}, true, orchHelp()},
      {{"worker", "nosuch", "--help"}, true, orchHelp()},
      {{"worker", "send", "--help"}, true, workerVerbHelp("send")},
      {{"--json", "worker", "start", "--agent", "claude", "-h"}, true, workerVerbHelp("start")},
      {{"frobnicate", "--help"}, true, mainHelp()},
      {{"--session", "--help"}, false, ""},       // the session's value, not a help flag
      {{"attach", "--window", "-h"}, false, ""},  // the window's value
      {{"__agent", "--help"}, false, ""},
      {{"__relay", "-h"}, false, ""},
      {{"__relay", "help"}, false, ""},
      {{"ls"}, false, ""},
      {{}, false, ""},
      {{"--session", "help"}, false, ""},  // "help" is the session's name: no verb
      {{"", "--help"}, true, mainHelp()},  // an empty argument is no verb
  };
  for (auto& c : cases) {
    auto h = helpFor(c.args);
    // Names a failing case by its arguments, as in [attach][-h], so an empty argument shows as [].
    std::string name;
    for (auto& a : c.args) name += "[" + a + "]";
    EXPECT_EQ(h.asked, c.asked) << name;
    EXPECT_EQ(h.text, c.text) << name;
  }
}

TEST(HelpLookup, VerbHelpFallsBackToTheMainHelpsEntries) {
  // The two attach entries stand under different headings; both are taken in the order of the
  // text, without the headings and blank lines between them.
  EXPECT_EQ(helpLines("attach"),
            "  qv attach [name]    put this terminal on the shared session, or the named one\n"
            "  qv attach <machine>/<session> [--window <n>]\n"
            "                      put this terminal (any terminal program) on a session of\n"
            "                      another machine, window n in front; \"~.\" leaves (so does\n"
            "                      the multiplexer's detach key), \"~?\" lists the keys\n");
  EXPECT_EQ(commandHelp("ls"),
            "  qv ls | list-sessions\n"
            "                      this machine's sessions and who is on them, then the other\n"
            "                      machines' sessions; Enter attaches to the one picked\n"
            "\n  qv --help: every command\n");
  // The --channel line has five spaces: it ends the upgrade entry.
  EXPECT_EQ(commandHelp("update"),
            "  qv upgrade | update\n"
            "                      replace this executable with the latest release\n"
            "\n  qv --help: every command\n");
  // The alias is replaced before the lookup, since helpLines goes by the second word of an entry
  // and that is exit, not stop.
  EXPECT_EQ(commandHelp("stop"),
            "  qv exit | stop      stop sharing\n\n  qv --help: every command\n");
  // "qv" alone has no second word; unknown verbs get the whole main help.
  EXPECT_EQ(helpLines("qv"), "");
  EXPECT_EQ(commandHelp("nosuch"), mainHelp());
  // A verb with its own text gets it unchanged, without the pointer line.
  EXPECT_EQ(commandHelp("hooks"), *qv::cli::verbHelp("hooks"));
  EXPECT_EQ(commandHelp("hooks").find("qv --help: every command"), std::string::npos);
  // Both names lead to the same text, because worker has no separate one.
  EXPECT_EQ(commandHelp("worker"), commandHelp("orch"));
}

TEST(HelpLookup, PerVerbTextsCoverTheirVerbs) {
  for (const char* v :
       {"doc", "gate", "task", "restore", "relay", "set", "status", "ptys", "ci", "orch", "worker",
        "skills", "plugin", "project", "restart", "hooks", "usage", "goal", "route"}) {
    const std::string* t = qv::cli::verbHelp(v);
    ASSERT_NE(t, nullptr) << v;
    EXPECT_TRUE(t->ends_with("\n")) << v;
    EXPECT_EQ(t->find('\033'), std::string::npos) << v;
  }
  // attach has no text of its own, which is what sends commandHelp to the main help's entries.
  EXPECT_EQ(qv::cli::verbHelp("attach"), nullptr);
  EXPECT_TRUE(qv::cli::verbHelp("relay")->starts_with("qv relay "));
  EXPECT_TRUE(qv::cli::verbHelp("hooks")->starts_with(
      "qv hooks -- the coding agents on this machine reporting to qv\n\n"));
  // Pins the last paragraph, which stands after the Ids paragraph. The blank line between them is
  // where workerVerbHelp stops copying.
  EXPECT_TRUE(
      orchHelp().ends_with("\n\nEvery orch, worker, task and gate command takes --json.\nThe "
                           "guide: qv skills get orchestrate\n"));
}

TEST(HelpLookup, WorkerSubVerbLinesWithTheIdsParagraph) {
  const std::string ids =
      "Ids: %15, a name from qv worker list (qv-desktop), <machine>/%7, <machine>/<name>.\n"
      "A name is looked for among this pane's workers and theirs first, then every\n"
      "worker on this machine; one that fits two workers does nothing and lists them.";
  // Follows the entry lines in every answer that is not empty. The ids text has no newline at its
  // end, so the two added here make exactly one blank line.
  const std::string tail = "\n\n" + ids + "\n\n  qv worker --help: every orchestration command\n";
  EXPECT_EQ(workerVerbHelp("read"),
            "  qv worker read <id> [--brief]              what the worker said last" + tail);
  // Three send forms, each with its continuation lines.
  auto send = workerVerbHelp("send");
  ASSERT_TRUE(send.ends_with(tail));
  // Removes the tail by its length, which is sound only after the assertion above has found it
  // there.
  auto body = lines(send.substr(0, send.size() - tail.size()));
  int entries = 0;
  for (auto& l : body) {
    if (l.starts_with("  qv worker send "))
      ++entries;
    else
      EXPECT_TRUE(l.starts_with(std::string(45, ' '))) << l;
  }
  EXPECT_EQ(entries, 3);
  // start has three forms, spread over the text (the fan form comes late).
  auto start = workerVerbHelp("start");
  EXPECT_NE(start.find("  qv worker start --agent"), std::string::npos);
  EXPECT_NE(start.find("  qv worker start --machine"), std::string::npos);
  EXPECT_NE(start.find("  qv worker start --fan 3"), std::string::npos);
  // The fan entry stands right behind the --fan form of start. Its third word is fan, so it has to
  // end that entry and stay out.
  EXPECT_EQ(start.find("qv worker fan [<id>]"), std::string::npos);
  EXPECT_EQ(workerVerbHelp("nosuch"), "");
  // Splitting on blanks never yields an empty word, so an empty sub-verb matches no entry.
  EXPECT_EQ(workerVerbHelp(""), "");
}

// The index counts flags and skipped values too: in "-R o/r ci log" the verb ci is at 2. helpFor
// looks for the sub-verb at that index plus one, so a wrong index would pick the wrong word. Names
// are matched as typed, without folding case.
TEST(VerbFinding, SkipsFlagsAndTheirValues) {
  struct Case {
    std::vector<std::string> args;
    std::string verb;
    size_t at;
  } cases[] = {
      {{"--session", "work"}, "", std::string::npos},
      {{"--no-tunnel"}, "", std::string::npos},
      {{"--session", "work", "ls"}, "ls", 2},
      {{"--session=work", "ls"}, "ls", 1},  // "=" forms are not value flags: only skipped
      {{"-R", "o/r", "ci", "log"}, "ci", 2},
      {{"--json", "worker", "start"}, "worker", 1},
      {{"", "ls"}, "", std::string::npos},  // an empty argument counts as no verb
      {{"--mux"}, "", std::string::npos},   // a value flag at the end
      {{"Ls"}, "Ls", 0},
  };
  for (auto& c : cases) {
    auto f = qv::cli::findVerb(c.args);
    EXPECT_EQ(f.verb, c.verb);
    EXPECT_EQ(f.at, c.at);
  }
}

}  // namespace
