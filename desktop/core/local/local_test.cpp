// The app's qv over stand-in programs: which copy runs, what is installed
// into the per-user folder and what is left alone, the copy passed over,
// and the texts of the signature check.
#include "desktop/core/local/local.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "base/fs.h"
#include "base/testing/testing.h"
#include "desktop/core/net/log.h"
#include "desktop/core/net/testing.h"

namespace desktop::core {
namespace {

using base::testing::TempDir;
using testing::QueueThread;
using testing::run_task;

// A folder tree for one case: PATH folders p1 and p2, the per-user folder
// "install", the app at app/quorvel-terminal.
struct Machine {
  Machine() {
    for (auto d : {"p1", "p2", "install", "app/binaries", "other", "cwd"})
      base::make_dirs(root / d, 0755).value();
  }
  // A qv that answers --version with `answer` and `rc`, and logs each call.
  void qv(const std::string& at, const std::string& answer, int rc = 0) const {
    // The call is logged before anything else, with $0 as the path was spelled by the caller, so
    // the log tells which spelling was run. `answer` stands between single quotes in the script
    // and must hold none itself. `rc` applies to --version alone; other calls exit 0.
    base::write_file(root / at,
                     "#!/bin/sh\necho \"$0 $*\" >> " + (root / "asked") +
                         "\nif [ \"$1\" = --version ]; then printf '%s\\n' '" + answer +
                         "'; exit " + std::to_string(rc) + "; fi\nexit 0\n",
                     0755)
        .value();
  }
  QvPlaces places(std::string path) const {
    QvPlaces p;
    p.path_value = path;
    p.install_dir = root / "install";
    p.exe = root / "app/quorvel-terminal";
    return p;
  }
  // Drops the temporary folder, which differs on each run, so that expected texts can be written
  // as "p1/qv".
  std::string rel(std::string path) const {
    return path.starts_with(root.path() + "/") ? path.substr(root.path().size() + 1) : path;
  }
  // Counts the calls made under exactly this spelling. The space after the path ends the match,
  // and the root before it keeps "p1/qv" from matching inside "p2/../p1/qv". With no log yet the
  // count is 0.
  int asked(const std::string& at) const {
    std::string log = base::read_file(root / "asked").value_or("");
    int n = 0;
    for (size_t i = log.find(root / at + " "); i != std::string::npos;
         i = log.find(root / at + " ", i + 1))
      ++n;
    return n;
  }
  // Names in the per-user folder that begin with a dot. The tests expect none after a search,
  // whether the install succeeded or not.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> out;
    for (auto& e : std::filesystem::directory_iterator(root / "install"))
      if (e.path().filename().string().starts_with(".")) out.push_back(e.path().filename());
    return out;
  }
  TempDir root;
};

// One line for a whole choice, such as "install/qv 0.4.0 over p1/qv 0.3.0". The word "app" appears
// only for a copy run from inside the app, so its absence after an install is checked too.
std::string shown(const Machine& m, const std::optional<QvCopy>& c) {
  if (!c) return "none";
  std::string s = m.rel(c->path) + " " + c->version + (c->from_app ? " app" : "");
  if (c->passed_over) s += " over " + m.rel(c->passed_over->first) + " " + c->passed_over->second;
  return s;
}

// Collects what is logged while it lives, with the level in front, so a test can compare the full
// text. The lock is needed because lines may come from another thread than the one that reads
// them.
struct Logs {
  Logs() {
    set_log_sink([this](LogLevel level, std::string_view, std::string_view text) {
      std::lock_guard lock(mu);
      lines.push_back(std::string(level == LogLevel::Warn ? "warn " : "info ") + std::string(text));
    });
  }
  // The sink holds `this`, so it must be taken out before the object goes.
  ~Logs() { set_log_sink({}); }
  std::string all() {
    std::lock_guard lock(mu);
    std::string s;
    for (auto& l : lines) s += l + "\n";
    return s;
  }
  std::mutex mu;
  std::vector<std::string> lines;
};

// Each case builds its own machine, resolves once and then asks install/qv for its version
// separately. The two results are compared apart because the copy that runs need not be the one in
// the per-user folder.
TEST(AppQv, WhichCopyRunsAndWhatIsInstalled) {
  QueueThread ui;
  struct Case {
    std::string name;
    std::function<std::string(Machine&)> setup;  // gives the PATH
    std::string want;                            // the copy, as shown()
    std::string installed;                       // what install/qv answers after, "" when absent
  };
  const std::vector<Case> cases = {
      {"an equal PATH copy runs, nothing installed",
       [](Machine& m) {
         // 1.2.0 and 1.2 compare as equal, and a tie keeps the copy that was found, so the app's
         // is not installed.
         m.qv("p1/qv", "1.2.0");
         m.qv("app/qv", "1.2");
         return m.root / "p1";
       },
       "p1/qv 1.2.0", ""},
      {"ties keep the installed copy",
       [](Machine& m) {
         // The PATH names only the empty p1, so this copy takes part through install_dir alone.
         m.qv("install/qv", "0.4.0");
         m.qv("app/qv", "0.4.0");
         return m.root / "p1";
       },
       "install/qv 0.4.0", "0.4.0"},
      {"an older installed copy is replaced",
       [](Machine& m) {
         // The app's copy takes the place of the older one at the same path, so there is no
         // separate older copy left to name and the text has no "over" part.
         m.qv("install/qv", "0.3.0");
         m.qv("app/qv", "0.4.0");
         return m.root / "p1";
       },
       "install/qv 0.4.0", "0.4.0"},
      {"a leftover release candidate is replaced by its release",
       [](Machine& m) {
         // A pre-release sorts before its release: 0.4.0-rc.1 is older than 0.4.0, although the
         // numbers are the same.
         m.qv("install/qv", "0.4.0-rc.1");
         m.qv("app/qv", "0.4.0");
         return m.root / "p1";
       },
       "install/qv 0.4.0", "0.4.0"},
      {"an older PATH copy is passed over",
       [](Machine& m) {
         m.qv("p1/qv", "0.3.0");
         m.qv("app/qv", "0.4.0");
         return m.root / "p1";
       },
       "install/qv 0.4.0 over p1/qv 0.3.0", "0.4.0"},
      {"a newer PATH copy wins, the first older one is named",
       [](Machine& m) {
         // 0.5.0 beats both others. The app's 0.4.0 lost, so nothing is installed, and the older
         // copy named is p1's, which the PATH reaches first.
         m.qv("p1/qv", "0.3.0");
         m.qv("p2/qv", "0.5.0");
         m.qv("app/qv", "0.4.0");
         return m.root / "p1:" + m.root / "p2";
       },
       "p2/qv 0.5.0 over p1/qv 0.3.0", ""},
      {"the per-user copy reached on PATH is not its own passed-over copy",
       [](Machine& m) {
         m.qv("install/qv", "0.3.0");
         m.qv("app/qv", "0.4.0");
         return m.root / "install";
       },
       "install/qv 0.4.0", "0.4.0"},
      {"a development layout runs from where it is",
       [](Machine& m) {
         // Only the linux-x64 name is a candidate; were the other one taken, its 0.9.0 would win.
         // A copy from "binaries" is run in place and not installed, hence the "app" mark and the
         // empty last field.
         m.qv("app/binaries/qv-0.4.0-linux-x64", "0.4.0");
         m.qv("app/binaries/qv-0.9.0-windows-x64", "0.9.0");
         return m.root / "p1";
       },
       "app/binaries/qv-0.4.0-linux-x64 0.4.0 app", ""},
      {"the app's folder on PATH is a PATH copy",
       [](Machine& m) {
         // One file is both a PATH copy and the app's own. It counts as found, so it carries no
         // "app" mark and is not installed.
         m.qv("app/qv", "0.4.0");
         return m.root / "app";
       },
       "app/qv 0.4.0", ""},
      {"copies that do not answer as a version are no copies",
       [](Machine& m) {
         // Each copy fails a different condition: the first answer does not begin with a digit,
         // the second has no ".", and the third is a good version but exits 1.
         m.qv("p1/qv", "qv 1.2.3");
         m.qv("p2/qv", "123");
         m.qv("app/qv", "1.2.3", 1);
         return m.root / "p1:" + m.root / "p2";
       },
       "none", ""},
      {"empty and relative PATH entries name no copy",
       [](Machine& m) {
         // The loop below makes the machine's root the working folder, so "cwd" does lead to this
         // copy. Its 9.9.9 would win if a relative entry were followed.
         m.qv("cwd/qv", "9.9.9");
         m.qv("app/qv", "0.4.0");
         return std::string("::.:cwd:");
       },
       "install/qv 0.4.0", "0.4.0"},
  };
  std::string cwd = std::filesystem::current_path();
  for (auto& c : cases) {
    Machine m;
    std::filesystem::current_path(m.root.path());
    std::string path = c.setup(m);
    auto got = run_task(ui, [p = m.places(path)] { return resolve_qv(p); });
    // Put back before the machine's folder is removed at the end of the pass, and only after
    // run_task has returned, so the whole search saw the changed folder.
    std::filesystem::current_path(cwd);
    EXPECT_EQ(shown(m, got), c.want) << c.name;
    // A missing install/qv gives no version, which becomes the "" that the cases use for "not
    // installed".
    auto after = run_task(ui, [at = m.root / "install/qv"] { return ask_qv_version(at); });
    EXPECT_EQ(after.value_or(""), c.installed) << c.name;
    EXPECT_TRUE(m.leftovers().empty()) << c.name;
    if (!c.installed.empty() && c.want.starts_with("install/qv")) {
      struct stat st {};
      ::stat((m.root / "install/qv").c_str(), &st);
      EXPECT_EQ(st.st_mode & 0777, 0755u) << c.name;
    }
  }
}

TEST(AppQv, TheSameCopyIsAskedOnce) {
  QueueThread ui;
  Machine m;
  m.qv("p1/qv", "0.4.0");
  m.qv("app/qv", "0.4.0");
  ::symlink((m.root / "p1").c_str(), (m.root / "p2/also").c_str());
  // Three spellings of the same p1/qv: plain, through "..", and through a link to the folder. The
  // last entry makes app/qv reachable both on PATH and as the app's own copy.
  std::string path = m.root / "p1:" + m.root / "p2/../p1:" + m.root / "p2/also:" + m.root / "app";
  auto got = run_task(ui, [p = m.places(path)] { return resolve_qv(p); });
  EXPECT_EQ(shown(m, got), "p1/qv 0.4.0");
  EXPECT_EQ(m.asked("p1/qv"), 1);
  // The first spelling on PATH is the one that is run; the later two are recognised as the same
  // file and not asked.
  EXPECT_EQ(m.asked("p2/../p1/qv") + m.asked("p2/also/qv"), 0);
  EXPECT_EQ(m.asked("app/qv"), 1);
}

// Whatever stops the install, the app's copy still runs from where it lies, marked "app". The log
// text is compared whole, so it also shows that a single line is written for each cause.
TEST(AppQv, InstallsThatCannotBeDone) {
  QueueThread ui;
  {
    Logs logs;
    Machine m;
    // The link leads to an older copy, so the app's wins but may not be written there. Since
    // install/qv stays, it is named as passed over, unlike an installed copy that was replaced.
    m.qv("other/qv", "0.3.0");
    ::symlink((m.root / "other/qv").c_str(), (m.root / "install/qv").c_str());
    m.qv("app/qv", "0.4.0");
    auto got = run_task(ui, [p = m.places(m.root / "p1")] { return resolve_qv(p); });
    EXPECT_EQ(shown(m, got), "app/qv 0.4.0 app over install/qv 0.3.0");
    EXPECT_EQ(std::filesystem::read_symlink(m.root / "install/qv"), m.root / "other/qv")
        << "a link is never replaced";
    EXPECT_EQ(logs.all(), "info qv: " + m.root / "install/qv" +
                              " is a link, so the app's qv 0.4.0 runs from the app\n");
  }
  {
    Logs logs;
    Machine m;
    m.qv("app/qv", "0.4.0");
    // A plain file where a folder is needed makes mkdir fail for every user, including root, whom
    // missing write permission would not stop.
    base::write_file(m.root / "file", "", 0644).value();
    QvPlaces places = m.places(m.root / "p1");
    places.install_dir = m.root / "file/bin";
    auto got = run_task(ui, [places] { return resolve_qv(places); });
    EXPECT_EQ(shown(m, got), "app/qv 0.4.0 app");
    EXPECT_EQ(logs.all(), "warn qv: could not install the app's qv at " + m.root / "file/bin/qv" +
                              ": making " + m.root / "file/bin" + ": mkdir " + m.root / "file" +
                              ": not a directory; running it from the app\n");
  }
  {
    Logs logs;
    Machine m;
    // Answers only from where it was built: its copy does not.
    base::write_file(m.root / "app/qv",
                     "#!/bin/sh\ncase \"$0\" in */app/qv) echo 0.4.0; exit 0;; esac\nexit 1\n",
                     0755)
        .value();
    // The script looks at $0, so the original answers while its copy under another path exits 1.
    // The install has to notice this by running the copy, not by comparing bytes.
    auto got = run_task(ui, [p = m.places(m.root / "p1")] { return resolve_qv(p); });
    EXPECT_EQ(shown(m, got), "app/qv 0.4.0 app");
    EXPECT_EQ(logs.all(), "warn qv: could not install the app's qv at " + m.root / "install/qv" +
                              ": the copy does not answer --version; running it from the app\n");
    // The rejected copy is gone under both kinds of name, so a later search does not meet it.
    EXPECT_TRUE(m.leftovers().empty());
    EXPECT_FALSE(base::exists(m.root / "install/qv"));
  }
  {
    Machine m;
    m.qv("app/qv", "0.4.0");
    QvPlaces places = m.places(m.root / "p1");
    // Without a per-user folder there is nowhere to install, and that is no error.
    places.install_dir.reset();
    auto got = run_task(ui, [places] { return resolve_qv(places); });
    EXPECT_EQ(shown(m, got), "app/qv 0.4.0 app");
  }
  {
    Logs logs;
    Machine m;
    m.qv("app/qv", "0.4.0");
    auto got = run_task(ui, [p = m.places(m.root / "p1")] { return resolve_qv(p); });
    EXPECT_EQ(shown(m, got), "install/qv 0.4.0");
    EXPECT_EQ(logs.all(),
              "info qv: the app's qv 0.4.0 installed at " + m.root / "install/qv" + "\n");
  }
}

// choose_qv works on the values alone, so these paths need not exist.
TEST(AppQv, ChooseCopies) {
  auto copy = [](std::string path, std::string version, bool app = false) {
    return QvCopy{path, version, std::nullopt, app};
  };
  auto text = [](const std::optional<QvCopy>& c) {
    if (!c) return std::string("none");
    return c->path + " " + c->version + (c->passed_over ? " over " + c->passed_over->first : "");
  };
  EXPECT_EQ(text(choose_qv({}, std::nullopt)), "none");
  EXPECT_EQ(text(choose_qv({}, copy("/app/qv", "1.0.0", true))), "/app/qv 1.0.0");
  EXPECT_EQ(text(choose_qv({copy("/a/qv", "1.0.0"), copy("/b/qv", "1.0.0")}, std::nullopt)),
            "/a/qv 1.0.0");
  // /b/qv is the newest found and ties with the app's 1.1.0, so it stays. /a/qv comes earlier and
  // is older, so it is the one passed over.
  EXPECT_EQ(text(choose_qv({copy("/a/qv", "1.0.0"), copy("/b/qv", "1.1.0")},
                           copy("/app/qv", "1.1.0", true))),
            "/b/qv 1.1.0 over /a/qv");
  EXPECT_EQ(text(choose_qv({copy("/a/qv", "1.0.0")}, copy("/app/qv", "2.0.0", true))),
            "/app/qv 2.0.0 over /a/qv");
  // Equal versions again keep the found copy, with its path as listed, and a copy of the same
  // version is not reported as passed over.
  EXPECT_EQ(text(choose_qv({copy("/a/qv", "1.0.0")}, copy("/a/./qv", "1.0.0", true))),
            "/a/qv 1.0.0");
}

TEST(AppQv, HiddenCommandAndPlaces) {
  Command c = hidden_command("/x/qv", "/bin:/usr/bin");
  EXPECT_EQ(c.program, "/x/qv");
  EXPECT_TRUE(c.args.empty());
  EXPECT_EQ(c.path_env, "/bin:/usr/bin");
  EXPECT_TRUE(c.hidden);
  EXPECT_TRUE(c.capture_stderr);
  // A bare program name has no folder to look beside, so there are no candidates.
  EXPECT_EQ(app_qv_candidates("quorvel-terminal"), std::vector<std::string>{});
  TempDir home;
  {
    base::testing::ScopedEnv data("XDG_DATA_HOME", "/data");
    EXPECT_EQ(qv_install_dir(), "/data/quorvel/bin");
  }
  {
    // A relative XDG_DATA_HOME is ignored and the folder under HOME is used instead.
    base::testing::ScopedEnv data("XDG_DATA_HOME", "relative");
    base::testing::ScopedEnv h("HOME", home.path());
    EXPECT_EQ(qv_install_dir(), home / ".local/share/quorvel/bin");
  }
  {
    // An empty HOME counts as no home, so there is no per-user folder at all.
    base::testing::ScopedEnv data("XDG_DATA_HOME", std::nullopt);
    base::testing::ScopedEnv h("HOME", "");
    EXPECT_EQ(qv_install_dir(), std::nullopt);
  }
  {
    // The byte 0xff cannot occur in UTF-8. The whole PATH is refused, including its good first
    // entry.
    base::testing::ScopedEnv p("PATH", "/a:\xff");
    EXPECT_EQ(path_value(), std::nullopt);
  }
}

TEST(AppQv, SignatureTextsAndLocales) {
  const std::string hint =
      "qv upgrade replaced it; reinstall the app or let it update to put its own back";
  // A failed verification decides first, even when both teams match.
  EXPECT_EQ(qv_signature_message("TEAM", false, "TEAM"),
            "The qv inside the app fails its signature check: " + hint + ".");
  // "not set" stands for a program without a team and gives the same text as no answer at all.
  EXPECT_EQ(
      qv_signature_message("TEAM", true, "not set"),
      "The qv inside the app is not the one it shipped with (not signed by TEAM): " + hint + ".");
  EXPECT_EQ(
      qv_signature_message("TEAM", true, std::nullopt),
      "The qv inside the app is not the one it shipped with (not signed by TEAM): " + hint + ".");
  EXPECT_EQ(qv_signature_message("TEAM", true, "TEAM"), std::nullopt);
  EXPECT_EQ(qv_signature_message("TEAM", true, "OTHER"),
            "The qv inside the app is signed by OTHER, not by the app's TEAM: " + hint + ".");
  // The encoding is matched without regard to case, and with or without the hyphen; an empty value
  // does not name it.
  for (auto [value, want] : std::vector<std::pair<std::string, bool>>{{"en_US.UTF-8", true},
                                                                      {"de_DE.utf8", true},
                                                                      {"C.Utf-8", true},
                                                                      {"C", false},
                                                                      {"en_US.ISO-8859-1", false},
                                                                      {"", false}})
    EXPECT_EQ(is_utf8_locale(value), want) << value;
  QueueThread ui;
  EXPECT_EQ(run_task(ui, [] { return read_signing_team("/bin/sh"); }), std::nullopt)
      << "no codesign here";
}

}  // namespace
}  // namespace desktop::core
