// The texts of terminal slots and ghost shells: labels, groups, ages, the
// dry run's confirmation, the clean-up's outcome and its failure kinds.
#include "desktop/status/ghost_texts.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "desktop/core/net/http_client.h"
#include "desktop/core/share/api.h"

namespace desktop::status {
namespace {

using records::Ghost;
using records::Ptys;

// One process and an age of 60 seconds by default, for tests in which only the folder matters.
Ghost ghost(std::string tty, std::string cwd, int64_t age = 60) {
  return Ghost{.tty = std::move(tty), .procs = 1, .ageSec = age, .cwd = std::move(cwd)};
}

// "folder:count" for each group, so one comparison covers both the order and the sizes.
std::vector<std::string> folders(const std::vector<FolderGroup>& groups) {
  std::vector<std::string> out;
  for (const auto& g : groups) out.push_back(g.folder + ":" + std::to_string(g.shells.size()));
  return out;
}

TEST(GhostTexts, FolderGroups) {
  // "" and "/" share the no-folder group, last after a larger and a
  // smaller group alike; equal names go by folder.
  auto groups = group_ghosts_by_folder({ghost("a", "/w/b/x"), ghost("b", ""), ghost("c", "/v/a/x"),
                                        ghost("d", "/w/b/x"), ghost("e", "/"), ghost("f", "/v/a/x"),
                                        ghost("g", "/a/"), ghost("h", "/a"), ghost("i", "/z"),
                                        ghost("j", "/z"), ghost("k", "/z")});
  // The count decides first. The two folders named x tie at 2 and go by full path, as do "/a" and
  // "/a/", which share a name but stay separate groups. The no-folder group has two shells and
  // still comes after the groups of one.
  EXPECT_EQ(folders(groups),
            (std::vector<std::string>{"/z:3", "/v/a/x:2", "/w/b/x:2", "/a:1", "/a/:1", "/:2"}));
  EXPECT_TRUE(groups.back().no_folder);
  EXPECT_EQ(groups.back().shells[0].tty, "b") << "list order within a group";

  // Two votes each: /home/al wins by byte order although /home/bo comes first in the list.
  EXPECT_EQ(home_folder_of({ghost("a", "/home/bo/p"), ghost("b", "/home/bo/p"),
                            ghost("c", "/home/al/q"), ghost("d", "/home/al/q")}),
            "/home/al");
  // The trailing slash leaves an empty user name, which casts no vote.
  EXPECT_EQ(home_folder_of({ghost("a", "/home/")}), "");
  EXPECT_EQ(home_folder_of({ghost("a", "/Users/ana/x"), ghost("b", "/tmp/x")}), "/Users/ana");

  // The trailing slash is on the folder here and on the home in one of the subtitle checks below,
  // so both sides are seen to be normalised.
  FolderGroup home{"/home/ana/", {}, false}, proj{"/home/ana/src/quorvel", {}, false};
  FolderGroup none{"/", {}, true}, top{"/srv", {}, false};
  EXPECT_EQ(group_title(home, "/home/ana"), "~");
  EXPECT_EQ(group_title(none, "/home/ana"), "No folder (/)");
  EXPECT_EQ(group_title(proj, "/home/ana"), "quorvel");
  EXPECT_EQ(group_subtitle(home, "/home/ana", 48), "");
  EXPECT_EQ(group_subtitle(none, "/home/ana", 48), "");
  EXPECT_EQ(group_subtitle(proj, "/home/ana/", 48), "~/src");
  // The parent is the home folder itself, so it shortens to "~" with nothing after it.
  EXPECT_EQ(group_subtitle({"/home/ana/x", {}, false}, "/home/ana", 48), "~");
  EXPECT_EQ(group_subtitle(top, "/home/ana", 48), "/");
  EXPECT_EQ(group_subtitle(proj, "", 48), "/home/ana/src");
  // The parent is 61 characters, a slash and 60 letters. At 48 the head takes 23 of them, slash
  // included, and the tail 24, with the ellipsis between.
  std::string deep = "/" + std::string(60, 'a') + "/leaf";
  std::string cut = group_subtitle({deep, {}, false}, "", 48);
  EXPECT_EQ(cut, "/" + std::string(22, 'a') + "\u2026" + std::string(24, 'a'));
  // Five wide: two characters, the ellipsis and two; four or less, whole.
  EXPECT_EQ(group_subtitle(proj, "", 5), "/h\u2026rc");
  EXPECT_EQ(group_subtitle(proj, "", 4), "/home/ana/src");
}

TEST(GhostTexts, AgesAndLabels) {
  // Builds shells that differ in age alone, so each case below reads as a list of seconds.
  auto ages = [](std::vector<int64_t> a) {
    std::vector<Ghost> g;
    for (auto x : a) g.push_back(ghost("t", "/x", x));
    return age_range_text(g);
  };
  EXPECT_EQ(ages({}), "");
  EXPECT_EQ(ages({30, 59}), "1m");
  // Both ends round down to the same hour, so one value is shown instead of a range.
  EXPECT_EQ(ages({3600, 7199}), "1h");
  EXPECT_EQ(ages({90000}), "1 day");
  EXPECT_EQ(ages({172800, 200000}), "2 days");
  // 90000 seconds is one whole day and 200000 is two, so the word "days" appears once, after the
  // range.
  EXPECT_EQ(ages({90000, 200000}), "1\u20132 days");
  EXPECT_EQ(ages({120, 90000}), "2m\u20131d");
  // The negative age is clamped to zero and then raised to the one-minute minimum.
  EXPECT_EQ(ages({-5, 300}), "1m\u20135m");

  // Values on both sides of each change of unit: 3599 is the last in minutes and 86399 the last in
  // hours.
  for (auto [age, text] : std::vector<std::pair<int64_t, std::string>>{{59, "1m"},
                                                                       {119, "1m"},
                                                                       {3599, "59m"},
                                                                       {3600, "1h"},
                                                                       {86399, "23h"},
                                                                       {86400, "1d"},
                                                                       {-7, "1m"}})
    EXPECT_EQ(row_age_text(age), text) << age;

  // The cases cover a path in front of the shell's name, both spellings of the login flag, a dash
  // alone, and a no-break space and an em space that trimming by ASCII alone would leave in place.
  for (auto [argv, label] : std::vector<std::pair<std::string, std::string>>{
           {"-bash", "bash (login)"},
           {"-/usr/bin/zsh -l -i", "zsh (login) -i"},
           {"-zsh --login", "zsh (login)"},
           {"-", "-"},
           {"  bash \t", "bash"},
           {"\u00a0vim notes.md\u2003", "vim notes.md"},
           {"", ""}})
    EXPECT_EQ(command_label(argv), label) << argv;
}

TEST(GhostTexts, StartTimesAndChecks) {
  // The value is copied before setenv, which may invalidate the pointer. The pointer itself is
  // kept to tell an unset variable from an empty one when restoring.
  const char* old = std::getenv("TZ");
  std::string saved = old ? old : "";
  setenv("TZ", "UTC", 1);
  // Makes the C library take up the new zone; the expected texts are in UTC and would otherwise
  // depend on the machine.
  tzset();
  EXPECT_EQ(start_time_text(0), "Jan 1, 00:00") << "the first of January 1970";
  // This moment is 22:13:20 UTC; the seconds are dropped, not rounded.
  EXPECT_EQ(start_time_text(1'700'000'000'000), "Nov 14, 22:13");
  EXPECT_EQ(start_time_text(INT64_MAX), "") << "outside the representable dates, no throw";
  EXPECT_EQ(start_time_text(INT64_MIN), "");
  // The environment belongs to the whole process, so later tests would see UTC if it were not put
  // back.
  if (old)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();

  const int64_t now = 1'700'000'000'000;
  // Each row gives how long before now the scan was; the negative one puts the scan five seconds
  // in the future.
  struct Row {
    int64_t ago;
    std::optional<std::string> text;
  } rows[] = {{59999, "Checked just now"},
              {-5000, "Checked just now"},
              {60000, "Checked 1m ago"},
              {3600000, "Checked 1h ago"},
              {90000000, "Checked 1d ago"}};
  // 90000000 ms is 25 hours, which rounds down to one day.
  for (const auto& r : rows) EXPECT_EQ(checked_text(now - r.ago, now), r.text) << r.ago;
  EXPECT_EQ(checked_text(0, now), std::nullopt);
}

// Makes up the pids from 100 upward; passing 0 gives an outcome with an empty pid list.
records::CleanOutcome outcome(std::string tty, std::string state, size_t pids = 1) {
  records::CleanOutcome o{.tty = std::move(tty), .state = std::move(state)};
  for (size_t i = 0; i < pids; ++i) o.pids.push_back(100 + static_cast<int64_t>(i));
  return o;
}

TEST(GhostTexts, TheDryRunsConfirmation) {
  records::CleanAnswer dry{.dryRun = true,
                           .ttys = {outcome("pts/1", "would-clean", 3), outcome("pts/2", "changed"),
                                    outcome("pts/3", "would-clean", 0)}};
  // get throws when the summary returns the plain sentence instead, which fails the test at this
  // point. The expected 4 processes are the 3 pids of pts/1 plus 1 for pts/3, which lists none.
  auto all = std::get<CleanConfirm>(ghost_cleanup_summary(CleanAll{}, dry, "ana"));
  EXPECT_EQ(all.title, "Clean up all 2 ghost shells?");
  EXPECT_EQ(all.detail,
            "Ends 4 processes and frees 2 terminals on ana. Windows you can see are not touched."
            "\n\n1 changed since the list was read and will be left alone.");
  EXPECT_EQ(all.button, "Clean up all 2");
  EXPECT_EQ(all.ttys, (std::vector<std::string>{"pts/1", "pts/3"})) << "only the would-clean";

  // One tty with one pid checks the singular forms, and the folder's trailing slash must not end
  // up in the title.
  records::CleanAnswer one{.ttys = {outcome("pts/9", "would-clean", 1)}};
  auto folder = std::get<CleanConfirm>(
      ghost_cleanup_summary(FolderGroup{"/home/ana/proj/", {}, false}, one, "ana"));
  EXPECT_EQ(folder.title, "Clean up 1 ghost shell in proj?");
  EXPECT_EQ(folder.detail,
            "Ends 1 process and frees 1 terminal. Windows you can see are not touched.");
  EXPECT_EQ(folder.button, "Clean up 1");
  auto nofolder =
      std::get<CleanConfirm>(ghost_cleanup_summary(FolderGroup{"/", {}, true}, one, "ana"));
  EXPECT_EQ(nofolder.title, "Clean up 1 ghost shell with no folder?");

  // The folder "/" leaves out the "in" part, and 59 seconds reads as one minute.
  Ghost g{.tty = "pts/9", .procs = 1, .ageSec = 59, .cwd = "/", .argv = "-bash"};
  auto row = std::get<CleanConfirm>(ghost_cleanup_summary(g, one, "ana"));
  EXPECT_EQ(row.title, "Clean up this ghost shell?");
  EXPECT_EQ(row.detail, "Ends bash (login) on pts/9, started 1 minute ago.");
  EXPECT_EQ(row.button, "Clean up");
  g.ageSec = 86400;
  g.cwd = "/home/ana/proj";
  // The command stands for one of the three processes, so the text speaks of 2 more. The age is
  // exactly 86400, the first value given in days.
  records::CleanAnswer many{.ttys = {outcome("pts/9", "would-clean", 3)}};
  EXPECT_EQ(std::get<CleanConfirm>(ghost_cleanup_summary(g, many, "ana")).detail,
            "Ends 3 processes on pts/9 (bash (login) and 2 more), started 1 day ago in proj.");
  g.ageSec = 7200;
  EXPECT_EQ(std::get<CleanConfirm>(ghost_cleanup_summary(g, one, "ana")).detail,
            "Ends bash (login) on pts/9, started 2 hours ago in proj.");

  // No outcome is "would-clean", so the variant holds the sentence rather than a confirmation with
  // an empty list.
  records::CleanAnswer gone{
      .ttys = {outcome("a", "changed"), outcome("b", "not-a-ghost"), outcome("c", "failed")}};
  EXPECT_EQ(std::get<std::string>(ghost_cleanup_summary(CleanAll{}, gone, "ana")),
            "Nothing to clean up: these changed since the list was read.");
}

TEST(GhostTexts, CleanUpOutcomes) {
  // Two cleaned and one left make the "of 3"; the changed one is reported in the detail alone.
  records::CleanAnswer a{.ttys = {outcome("a", "cleaned"), outcome("b", "cleaned"),
                                  outcome("c", "left"), outcome("d", "changed")}};
  CleanResult r = clean_result_text(a);
  EXPECT_EQ(r.text, "Cleaned up 2 of 3. 1 is still running.");
  EXPECT_EQ(r.detail, "1 changed since the list was read and was left alone.");
  EXPECT_EQ(stuck_ttys_of(a), (std::vector<std::string>{"c"}));

  // The freed count is taken from the answer and not from its ttys, so 3 cleaned and 1 freed can
  // stand side by side.
  records::CleanAnswer b{
      .freed = 1,
      .ttys = {outcome("a", "cleaned"), outcome("b", "cleaned"), outcome("c", "cleaned")}};
  EXPECT_EQ(clean_result_text(b).text, "Cleaned up 3 · 1 terminal freed");
  EXPECT_FALSE(clean_result_text(b).detail);

  // "changed" and "not-a-ghost" have separate sentences here, joined by a space, while the
  // confirmation adds them up. "failed" appears in neither.
  records::CleanAnswer c{.ttys = {outcome("a", "changed"), outcome("b", "changed"),
                                  outcome("c", "not-a-ghost"), outcome("d", "failed")}};
  EXPECT_EQ(clean_result_text(c).text, "Cleaned up 0");
  EXPECT_EQ(clean_result_text(c).detail,
            "2 changed since the list was read and were left alone. 1 is no longer a ghost shell.");
  // Two terminals were freed, but the shells still running decide the sentence and the freed count
  // is not shown.
  records::CleanAnswer d{.freed = 2, .ttys = {outcome("a", "left"), outcome("b", "left")}};
  EXPECT_EQ(clean_result_text(d).text, "Cleaned up 0 of 2. 2 are still running.");
}

TEST(GhostTexts, KindsOfAFailedCleanUp) {
  using core::kBuilderError, core::kNoConnection, core::kSendFailed, core::kTimedOut;
  // The chain as the client makes it: the kind on its outer sentence.
  auto chain = [](base::ErrorKind kind, std::vector<std::string_view> texts) {
    // Builds from the inside out: the last text is the root cause, the middle ones wrap it in
    // turn, and the first becomes the outer error that carries the kind. With two texts there is
    // no middle and the loop does not run.
    base::Error e{std::string(texts.back())};
    for (size_t i = texts.size() - 1; i-- > 1;) e = base::Error(std::string(texts[i]), e);
    return base::Error(kind, std::string(texts[0]), e);
  };
  using K = base::ErrorKind;
  // The rows contrast failures before a connection with failures after one. The "wrapped" row has
  // its kind one level down, so it passes only if the whole chain is searched, and a 403 inside a
  // sentence does not count as a bare status.
  struct Row {
    base::Error e;
    CleanErrorKind kind;
  } rows[] = {
      {core::http_status_error(500), CleanErrorKind::BareStatus},
      {base::Error("not allowed (403)"), CleanErrorKind::Other},
      {chain(K::Unreachable, {kSendFailed, kNoConnection, "Connection refused"}),
       CleanErrorKind::NotReached},
      {chain(K::Invalid, {kBuilderError, "bad header"}), CleanErrorKind::NotReached},
      // The request went out: processes may have ended.
      {chain(K::Broken, {kSendFailed, "Connection reset by peer"}), CleanErrorKind::Other},
      {chain(K::TimedOut, {kSendFailed, kTimedOut}), CleanErrorKind::Other},
      {chain(K::None, {"error decoding response body", "bad json"}), CleanErrorKind::Other},
      {base::Error("wrapped", chain(K::Unreachable, {kSendFailed, kNoConnection, "refused"})),
       CleanErrorKind::NotReached},
      {base::Error("stopped"), CleanErrorKind::Other},
  };
  for (const auto& r : rows) EXPECT_EQ(clean_error_kind(r.e), r.kind) << r.e.text();
}

}  // namespace
}  // namespace desktop::status
