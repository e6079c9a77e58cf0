#include "tests/orch_verbs_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "base/fs.h"
#include "base/run.h"
#include "base/testing/testing.h"
#include "tests/agents_api.h"
#include "tests/orch_fixture.h"

namespace qv::testing {

StandInPath::StandInPath() {
  // ${TMUX_PANE} is expanded when the wrapper runs, so a claude started in pane %3 writes to
  // typed-%3, the name typedInto reads.
  EXPECT_TRUE(base::write_file(bin / "claude",
                               "#!/bin/sh\nexec env QV_BIN=" + base::testing::program("qv-dev") +
                                   " FAKE_CLAUDE_TYPED=\"" + bin.path() + "/typed-${TMUX_PANE}\" " +
                                   base::testing::program("fakes/claude") + " \"$@\"\n",
                               0755));
}

std::string StandInPath::path() const {
  return bin.path() + ":" + std::getenv("PATH");
}

OrchVerbs::OrchVerbs() : StandInPath(), OrchShare({"PATH=" + StandInPath::path()}) {}

namespace {

std::vector<std::string> withPath(std::vector<std::string> env, const std::string& path,
                                  const std::string& shell) {
  env.push_back("PATH=" + path);
  if (!shell.empty()) {
    // Drops a leading -l and hands the rest to /bin/sh: "login-shell -l -c cmd" becomes "/bin/sh
    // -c cmd", which reads no profile and so keeps PATH.
    EXPECT_TRUE(base::write_file(
        shell, "#!/bin/sh\n[ \"$1\" = -l ] && shift\nexec /bin/sh \"$@\"\n", 0755));
    env.push_back("SHELL=" + shell);
  }
  return env;
}

}  // namespace

OrchVerbs::OrchVerbs(std::vector<std::string> env, bool loginShell)
    : StandInPath(),
      OrchShare(withPath(std::move(env), StandInPath::path(),
                         loginShell ? bin / "login-shell" : std::string())) {}

// With exceptions off, output that is not JSON does not throw here; value() on the discarded
// result still does, as it is no object.
json OrchVerbs::Ran::answer() const {
  return json::parse(out, nullptr, false);
}

std::string OrchVerbs::Ran::all() const {
  return "status " + std::to_string(status) + "\nout: " + out + "\nerr: " + err;
}

std::string OrchVerbs::caller(const std::string& window) {
  std::string id = share.tmux({"new-window", "-d", "-P", "-F", "#{pane_id}", "-n", window, "-c",
                               scratch.path(), "-t", "=default:", "exec sleep 3600"});
  while (!id.empty() && id.back() == '\n') id.pop_back();
  EXPECT_TRUE(id.starts_with("%")) << id;
  // The pane and its id outlive the command, so a later launch can respawn the same pane with its
  // options in place.
  share.tmux({"set-option", "-p", "-t", id, "remain-on-exit", "on"});
  return id;
}

OrchVerbs::Ran OrchVerbs::qv(const std::string& pane, const std::vector<std::string>& args,
                             const std::string& input, const std::vector<std::string>& env,
                             const std::string& cwd, std::chrono::seconds limit) {
  return finish(launch(pane, args, input, env, cwd), pane, limit);
}

int OrchVerbs::launch(const std::string& pane, const std::vector<std::string>& args,
                      const std::string& input, const std::vector<std::string>& env,
                      const std::string& cwd) {
  // Atomic, so launches from several threads get different numbers and do not share files.
  int n = ++runs_;
  std::string base = runBase(n);
  EXPECT_TRUE(base::write_file(base + ".in", input, 0600));
  std::string script = "export PATH=" + quote(StandInPath::path()) +
                       " QUORVEL_HOME=" + quote(share.home.path()) + "\n";
  // These follow the two exports above, so a setting here can replace PATH or QUORVEL_HOME.
  // Quoting the whole NAME=value keeps a value with spaces in one word.
  for (const auto& e : env) script += "export " + quote(e) + "\n";
  if (!cwd.empty()) script += "cd " + quote(cwd) + "\n";
  script += quote(base::testing::program("qv-dev"));
  for (const auto& a : args) script += " " + quote(a);
  // The status is written last and renamed into place, so once finish sees .rc it holds the whole
  // number, and .out and .err are complete.
  script += " <" + quote(base + ".in") + " >" + quote(base + ".out") + " 2>" +
            quote(base + ".err") + "\necho $? >" + quote(base + ".rc.tmp") + " && mv " +
            quote(base + ".rc.tmp") + " " + quote(base + ".rc") + "\n";
  EXPECT_TRUE(base::write_file(base + ".sh", script, 0600));
  // exec: the script is the pane's own process, so that tmux reads its folder.
  share.tmux({"respawn-pane", "-k", "-t", pane, "exec sh " + base + ".sh"});
  return n;
}

OrchVerbs::Ran OrchVerbs::finish(int n, const std::string& pane, std::chrono::seconds limit) {
  std::string base = runBase(n);
  Ran r;
  auto until = std::chrono::steady_clock::now() + limit;
  while (!base::exists(base + ".rc") && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Read once more after the loop, so a run that ends right at the limit still counts. Without the
  // file the test fails and status stays -1, which a shell's $? cannot be.
  auto rc = base::read_file(base + ".rc");
  if (!rc) {
    ADD_FAILURE() << "qv did not end in the pane: " << screen(pane);
    return r;
  }
  r.status = std::atoi(rc->c_str());
  r.out = base::read_file(base + ".out").value_or("");
  r.err = base::read_file(base + ".err").value_or("");
  return r;
}

OrchVerbs::Ran OrchVerbs::qvOutside(const std::vector<std::string>& args,
                                    std::vector<std::string> env) {
  std::vector<std::string> argv = {base::testing::program("qv-dev")};
  argv.insert(argv.end(), args.begin(), args.end());
  if (std::none_of(env.begin(), env.end(),
                   [](const std::string& e) { return e.starts_with("QUORVEL_HOME="); }))
    env.push_back("QUORVEL_HOME=" + share.home.path());
  std::vector<std::string> unset = {"TMUX", "TMUX_PANE", "QV_DEPTH", "QV_CHAIN", "QV_RUN"};
  // A variable the caller sets must not be unset as well: TMUX_PANE=%0 takes TMUX_PANE off the
  // list and leaves TMUX on it.
  for (const auto& e : env) std::erase(unset, e.substr(0, e.find('=')));
  auto got = base::run(
      {.argv = argv, .timeout = std::chrono::seconds(60), .env_set = env, .env_unset = unset});
  Ran r;
  if (!got) return r;
  r.status = got->exit_code;
  r.out = got->out;
  r.err = got->err;
  return r;
}

std::string OrchVerbs::startWorker(const std::string& lead, const std::string& task) {
  auto got = qv(lead, {"worker", "start", "--agent", "claude", "--task", taskFile(task), "--json"});
  EXPECT_EQ(got.status, 0) << got.all() << share.log();
  return got.answer().value("id", "");
}

std::string OrchVerbs::taskFile(const std::string& text) {
  std::string f = scratch / ("task-" + std::to_string(++tasks_) + ".md");
  EXPECT_TRUE(base::write_file(f, text, 0600));
  return f;
}

void OrchVerbs::becomeAgent(const std::string& pane) {
  share.tmux({"respawn-pane", "-k", "-t", pane,
              "exec env QV_BIN=" + base::testing::program("qv-dev") + " QUORVEL_HOME=" +
                  share.home.path() + " " + base::testing::program("fakes/claude")});
}

std::string OrchVerbs::socket() {
  return jsonOf(call("GET", "/api/version")).value("muxSocket", "");
}

std::vector<std::string> OrchVerbs::typedInto(const std::string& pane) {
  return lines(base::read_file(bin / ("typed-" + pane)).value_or(""));
}

std::string OrchVerbs::runBase(int n) {
  return scratch / ("run-" + std::to_string(n));
}

std::string OrchVerbs::quote(const std::string& s) {
  std::string out = "'";
  // Closes the quotes, adds an escaped quote and opens them again: it's becomes 'it'\''s'.
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace qv::testing
