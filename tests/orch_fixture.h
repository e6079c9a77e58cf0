// A real share on a private tmux server with stand-in Claude agents in
// panes, for the orchestration routes: starting agents and plain shells,
// reading pane options back with tmux, and the run files under the home.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "agents_api.h"
#include "base/fs.h"
#include "base/testing/eventually.h"
#include "base/testing/testing.h"
#include "share_fixture.h"

namespace qv::testing {

using json = nlohmann::json;
using namespace std::chrono_literals;
using base::testing::eventually;

inline constexpr const char* kOrchToken = "orch-test-token";

class OrchShare : public ::testing::Test {
 protected:
  OrchShare() : OrchShare(std::vector<std::string>{}) {}
  // The share with more of its environment (a PATH for the panes it opens).
  explicit OrchShare(std::vector<std::string> env)
      : share{{"--port", "0", "--mux", "tmux"}, withToken(std::move(env))} {}

  ShareProcess share;

  void SetUp() override {
    ASSERT_GT(share.port, 0) << share.log();
    share.recordForHooks(kOrchToken);
  }

  // Where a stand-in appends the [qv] lines typed into it.
  std::string typedLog(const std::string& window) const { return share.home / ("typed-" + window); }

  // A new window named `window` running the stand-in Claude (in `folder`
  // when one is given); its pane id.
  std::string agent(const std::string& window, const std::string& folder = "") {
    std::string cmd = (folder.empty() ? "" : "cd '" + folder + "' && ") +
                      "exec env QV_BIN=" + base::testing::program("qv-dev") +
                      " QUORVEL_HOME=" + share.home.path() +
                      " FAKE_CLAUDE_TYPED=" + typedLog(window) + " " + base::testing::source_dir() +
                      "/tests/fakes/claude";
    return window_(window, cmd);
  }
  // A new window with a plain shell.
  std::string shell(const std::string& window) { return window_(window, "exec sleep 3600"); }

  // Waits until the watcher knows the pane's agent and sees it in the state.
  bool agentIs(const std::string& pane, const std::string& state) {
    return eventually([&] {
      json p = servedPane(agents(), pane, nullptr);
      return p.is_object() && p["agent"] == "claude" && p["state"] == state;
    });
  }

  // Types a word into a stand-in, as the user would.
  void type(const std::string& pane, const std::string& word) {
    share.tmux({"send-keys", "-t", pane, "-l", word});
    share.tmux({"send-keys", "-t", pane, "Enter"});
  }

  std::string opt(const std::string& pane, const std::string& name) {
    std::string v = share.tmux({"show-options", "-pqv", "-t", pane, name});
    while (!v.empty() && (v.back() == '\n' || v.back() == ' ')) v.pop_back();
    return v;
  }
  void setOpt(const std::string& pane, const std::string& name, const std::string& value) {
    share.tmux({"set-option", "-p", "-t", pane, name, value});
  }

  // Every pane's @qv- options, as one text, to see that nothing changed.
  std::string allOptions() {
    std::string out;
    for (const auto& line : lines(share.tmux({"list-panes", "-a", "-F", "#{pane_id}"})))
      out += line + ":" + share.tmux({"show-options", "-p", "-t", line});
    return out;
  }
  // Every file under <home>/orch with its content; the mail loop's lock,
  // taken when the share starts its loop, is no record.
  std::string orchFiles() {
    std::string out;
    std::string dir = share.home / "orch";
    if (!base::exists(dir)) return out;
    for (const auto& f : std::filesystem::recursive_directory_iterator(dir))
      if (f.is_regular_file() && f.path().filename() != "mail.lock")
        out += f.path().string() + "=" + base::read_file(f.path()).value_or("") + "\n";
    return out;
  }

  json record(const std::string& id) {
    return json::parse(base::read_file(share.home / ("orch/" + id + "/run.json")).value_or("null"),
                       nullptr, false);
  }
  std::vector<json> events(const std::string& id) {
    std::vector<json> out;
    for (const auto& line :
         lines(base::read_file(share.home / ("orch/" + id + "/events.jsonl")).value_or("")))
      out.push_back(json::parse(line, nullptr, false));
    return out;
  }
  std::vector<json> eventsOf(const std::string& id, const std::string& kind) {
    std::vector<json> out;
    for (auto& e : events(id))
      if (e.is_object() && e["kind"] == kind) out.push_back(e);
    return out;
  }
  std::vector<std::string> typed(const std::string& window) {
    return lines(base::read_file(typedLog(window)).value_or(""));
  }
  std::string screen(const std::string& pane) {
    return share.tmux({"capture-pane", "-p", "-J", "-t", pane});
  }

  base::HttpAnswer call(const std::string& method, const std::string& path,
                        const std::string& body = {}) {
    return callShare(share.port, method, path, body, {{"x-quorvel-token", kOrchToken}}, 120s);
  }
  base::HttpAnswer post(const std::string& path, const json& body) {
    return call("POST", path, body.dump());
  }
  json agents() { return jsonOf(call("GET", "/api/agents")); }

  static std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
      size_t nl = text.find('\n', start);
      if (nl == std::string::npos) nl = text.size();
      if (nl > start) out.push_back(text.substr(start, nl - start));
      start = nl + 1;
    }
    return out;
  }

 private:
  static std::vector<std::string> withToken(std::vector<std::string> env) {
    env.push_back(std::string("QUORVEL_TOKEN=") + kOrchToken);
    return env;
  }
  std::string window_(const std::string& name, const std::string& cmd) {
    std::string id = share.tmux(
        {"new-window", "-d", "-P", "-F", "#{pane_id}", "-n", name, "-t", "=default:", cmd});
    while (!id.empty() && id.back() == '\n') id.pop_back();
    EXPECT_TRUE(id.starts_with("%")) << id;
    return id;
  }
};

}  // namespace qv::testing
