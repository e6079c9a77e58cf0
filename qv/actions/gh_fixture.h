// Tests' GitHub: the gh stand-in of tests/fakes on a private PATH, answering
// from files the test writes, and real git checkouts in a temporary folder.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "base/fs.h"
#include "base/run.h"
#include "base/testing/testing.h"

namespace qv::actions::testing {

class FakeGitHub {
 public:
  explicit FakeGitHub(bool withGh = true)
      : path_("PATH", (withGh ? tmp_ / "bin" : tmp_ / "nobin") + ":/usr/bin:/bin"),
        home_("HOME", tmp_ / "home"),
        answers_("QV_FAKE_GH_DIR", tmp_ / "gh"),
        global_("GIT_CONFIG_GLOBAL", tmp_ / "home/.gitconfig") {
    for (const char* d : {"bin", "nobin", "home", "gh", "work"})
      (void)base::make_dirs(tmp_ / d, 0755);
    std::string gh = base::testing::source_dir() + "/tests/fakes/gh";
    EXPECT_EQ(::symlink(gh.c_str(), (tmp_ / "bin/gh").c_str()), 0);
    write("home/.gitconfig",
          "[user]\n\tname = Test\n\temail = test@example.com\n[init]\n\tdefaultBranch = main\n");
  }

  std::string operator/(const std::string& name) const { return tmp_ / name; }
  std::string ghPath() const { return tmp_ / "bin/gh"; }

  // The answer to a key (see tests/fakes/gh), for every call or the n-th.
  // An answer replaces the failure of the same key, and the other way round.
  void answer(const std::string& key, const std::string& body, int nth = 0) {
    std::string name = "gh/" + key + (nth ? "#" + std::to_string(nth) : "");
    std::remove((tmp_ / (name + ".err")).c_str());
    write(name, body);
  }
  void answerJSON(const std::string& key, const nlohmann::json& body, int nth = 0) {
    answer(key, body.dump(), nth);
  }
  void fail(const std::string& key, const std::string& err, int nth = 0) {
    std::string name = "gh/" + key + (nth ? "#" + std::to_string(nth) : "");
    std::remove((tmp_ / name).c_str());
    write(name + ".err", err);
  }
  // The whole answer of `gh api -i` to a key, for every call or the n-th:
  // a status line, the headers, a blank line and the body, as sent.
  void answerHTTP(const std::string& key, const std::string& status,
                  const std::vector<std::pair<std::string, std::string>>& headers,
                  const std::string& body, int nth = 0) {
    std::string text = "HTTP/2.0 " + status + "\r\n";
    for (const auto& [name, value] : headers) text += name + ": " + value + "\r\n";
    write("gh/" + key + (nth ? "#" + std::to_string(nth) : "") + ".http", text + "\r\n" + body);
  }
  // The ETag of a key's answer; asked with it, the stand-in answers 304.
  void etag(const std::string& key, const std::string& tag) { write("gh/" + key + ".etag", tag); }
  // Every answer of a key comes this many seconds late.
  void delay(const std::string& key, int seconds) {
    write("gh/" + key + ".delay", std::to_string(seconds));
  }
  void signIn(const std::string& host = "github.com") { answer("auth~" + host, ""); }
  void signOut(const std::string& host = "github.com") {
    fail("auth~" + host, "You are not logged into any GitHub hosts. To log in, run: gh auth login");
  }

  // Every call so far, each as its words joined by tabs.
  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    std::ifstream in(tmp_ / "gh/calls");
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  int count(const std::string& prefix) const {
    int n = 0;
    for (const auto& c : calls()) n += c.starts_with(prefix);
    return n;
  }

  // git in a folder; the test fails when it does.
  std::string git(const std::string& folder, std::vector<std::string> args) {
    args.insert(args.begin(), "git");
    auto r = base::run({.argv = args, .cwd = folder});
    EXPECT_TRUE(r && r->ok()) << args[1] << ": " << (r ? r->err : r.error().text());
    return r ? std::string(r->out) : "";
  }
  // A checkout with one commit under work/<name>, its remotes as given.
  std::string checkout(const std::string& name,
                       const std::vector<std::pair<std::string, std::string>>& remotes) {
    std::string dir = tmp_ / ("work/" + name);
    (void)base::make_dirs(dir, 0755);
    git(dir, {"init", "-q"});
    write("work/" + name + "/README", name + "\n");
    git(dir, {"add", "README"});
    git(dir, {"commit", "-q", "-m", "first"});
    for (const auto& [r, url] : remotes) git(dir, {"remote", "add", r, url});
    return dir;
  }
  std::string head(const std::string& dir) {
    std::string h = git(dir, {"rev-parse", "HEAD"});
    while (!h.empty() && h.back() == '\n') h.pop_back();
    return h;
  }

  void write(const std::string& name, const std::string& text) {
    std::ofstream(tmp_ / name, std::ios::binary) << text;
  }

 private:
  base::testing::TempDir tmp_;
  base::testing::ScopedEnv path_, home_, answers_, global_;
};

// A REST job as GitHub gives it.
inline nlohmann::json restJob(int64_t id, const std::string& name, const std::string& status,
                              const nlohmann::json& conclusion, nlohmann::json steps,
                              int64_t run = 1) {
  return {{"id", id},
          {"run_id", run},
          {"name", name},
          {"status", status},
          {"conclusion", conclusion},
          {"started_at", "2026-01-02T10:00:00Z"},
          {"completed_at", status == "completed" ? nlohmann::json("2026-01-02T10:01:05Z")
                                                 : nlohmann::json(nullptr)},
          {"html_url", "https://github.com/o/n/actions/runs/" + std::to_string(run) + "/job/" +
                           std::to_string(id)},
          {"steps", std::move(steps)},
          {"runner_name", "GitHub Actions 2"},
          {"runner_group_name", "GitHub Actions"},
          {"labels", {"ubuntu-latest"}}};
}

inline nlohmann::json restStep(int n, const std::string& name, const std::string& status,
                               const nlohmann::json& conclusion, const std::string& start,
                               const std::string& end) {
  return {{"number", n},
          {"name", name},
          {"status", status},
          {"conclusion", conclusion},
          {"started_at", start.empty() ? nlohmann::json(nullptr) : nlohmann::json(start)},
          {"completed_at", end.empty() ? nlohmann::json(nullptr) : nlohmann::json(end)}};
}

inline nlohmann::json restRun(int64_t id, int number, const std::string& workflow,
                              const std::string& status, const nlohmann::json& conclusion,
                              const std::string& sha) {
  return {{"id", id},
          {"run_number", number},
          {"run_attempt", 1},
          {"name", workflow},
          {"display_title", "a change"},
          {"head_branch", "main"},
          {"head_sha", sha},
          {"event", "push"},
          {"status", status},
          {"conclusion", conclusion},
          {"created_at", "2026-01-02T10:00:00Z"},
          {"run_started_at", "2026-01-02T10:00:00Z"},
          {"updated_at", "2026-01-02T10:02:05Z"},
          {"html_url", "https://github.com/o/n/actions/runs/" + std::to_string(id)},
          {"path", ".github/workflows/ci.yml@refs/heads/main"}};
}

}  // namespace qv::actions::testing
