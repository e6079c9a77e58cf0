#include "tests/orch_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/fs.h"
#include "base/testing/eventually.h"
#include "base/testing/testing.h"
#include "tests/agents_api.h"
#include "tests/share_fixture.h"

namespace qv::testing {

OrchShare::OrchShare() : OrchShare(std::vector<std::string>{}) {}

OrchShare::OrchShare(std::vector<std::string> env)
    : share{{"--port", "0", "--mux", "tmux"}, withToken(std::move(env))} {}

void OrchShare::SetUp() {
  ASSERT_GT(share.port, 0) << share.log();
  share.recordForHooks(kOrchToken);
}

std::string OrchShare::typedLog(const std::string& window) const {
  return share.home / ("typed-" + window);
}

std::string OrchShare::agent(const std::string& window, const std::string& folder) {
  std::string cmd = (folder.empty() ? "" : "cd '" + folder + "' && ") +
                    "exec env QV_BIN=" + base::testing::program("qv-dev") +
                    " QUORVEL_HOME=" + share.home.path() +
                    " FAKE_CLAUDE_TYPED=" + typedLog(window) + " " + base::testing::source_dir() +
                    "/tests/fakes/claude";
  return window_(window, cmd);
}

std::string OrchShare::shell(const std::string& window) {
  return window_(window, "exec sleep 3600");
}

bool OrchShare::agentIs(const std::string& pane, const std::string& state) {
  return eventually([&] {
    json p = servedPane(agents(), pane, nullptr);
    return p.is_object() && p["agent"] == "claude" && p["state"] == state;
  });
}

void OrchShare::type(const std::string& pane, const std::string& word) {
  share.tmux({"send-keys", "-t", pane, "-l", word});
  share.tmux({"send-keys", "-t", pane, "Enter"});
}

std::string OrchShare::opt(const std::string& pane, const std::string& name) {
  std::string v = share.tmux({"show-options", "-pqv", "-t", pane, name});
  while (!v.empty() && (v.back() == '\n' || v.back() == ' ')) v.pop_back();
  return v;
}

void OrchShare::setOpt(const std::string& pane, const std::string& name, const std::string& value) {
  share.tmux({"set-option", "-p", "-t", pane, name, value});
}

std::string OrchShare::allOptions() {
  std::string out;
  for (const auto& line : lines(share.tmux({"list-panes", "-a", "-F", "#{pane_id}"})))
    out += line + ":" + share.tmux({"show-options", "-p", "-t", line});
  return out;
}

std::string OrchShare::orchFiles() {
  std::string out;
  std::string dir = share.home / "orch";
  if (!base::exists(dir)) return out;
  for (const auto& f : std::filesystem::recursive_directory_iterator(dir))
    if (f.is_regular_file() && f.path().filename() != "mail.lock")
      out += f.path().string() + "=" + base::read_file(f.path()).value_or("") + "\n";
  return out;
}

json OrchShare::record(const std::string& id) {
  return json::parse(base::read_file(share.home / ("orch/" + id + "/run.json")).value_or("null"),
                     nullptr, false);
}

std::vector<json> OrchShare::events(const std::string& id) {
  std::vector<json> out;
  for (const auto& line :
       lines(base::read_file(share.home / ("orch/" + id + "/events.jsonl")).value_or("")))
    out.push_back(json::parse(line, nullptr, false));
  return out;
}

std::vector<json> OrchShare::eventsOf(const std::string& id, const std::string& kind) {
  std::vector<json> out;
  for (auto& e : events(id))
    if (e.is_object() && e["kind"] == kind) out.push_back(e);
  return out;
}

std::vector<std::string> OrchShare::typed(const std::string& window) {
  return lines(base::read_file(typedLog(window)).value_or(""));
}

std::string OrchShare::screen(const std::string& pane) {
  return share.tmux({"capture-pane", "-p", "-J", "-t", pane});
}

base::HttpAnswer OrchShare::call(const std::string& method, const std::string& path,
                                 const std::string& body) {
  return callShare(share.port, method, path, body, {{"x-quorvel-token", kOrchToken}}, 120s);
}

base::HttpAnswer OrchShare::post(const std::string& path, const json& body) {
  return call("POST", path, body.dump());
}

json OrchShare::agents() {
  return jsonOf(call("GET", "/api/agents"));
}

std::vector<std::string> OrchShare::lines(const std::string& text) {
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

std::vector<std::string> OrchShare::withToken(std::vector<std::string> env) {
  env.push_back(std::string("QUORVEL_TOKEN=") + kOrchToken);
  return env;
}

std::string OrchShare::window_(const std::string& name, const std::string& cmd) {
  std::string id = share.tmux(
      {"new-window", "-d", "-P", "-F", "#{pane_id}", "-n", name, "-t", "=default:", cmd});
  while (!id.empty() && id.back() == '\n') id.pop_back();
  EXPECT_TRUE(id.starts_with("%")) << id;
  return id;
}

}  // namespace qv::testing
