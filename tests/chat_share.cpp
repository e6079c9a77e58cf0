#include "tests/chat_share.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/fs.h"
#include "base/random.h"
#include "base/testing/eventually.h"
#include "base/testing/testing.h"
#include "tests/agents_api.h"
#include "tests/share_fixture.h"

namespace qv::testing {

ChatShare::ChatShare(std::string mux) : mux_(std::move(mux)) {}

void ChatShare::SetUp() {
  ASSERT_GT(share.port, 0) << share.log();
  share.recordForHooks(kChatToken);
  ASSERT_TRUE(base::make_dirs(config(), 0700));
}

std::string ChatShare::config() const {
  return share.user_home / "claude-config";
}

std::string ChatShare::work() const {
  return share.user_home.path();
}

std::string ChatShare::transcript(const std::string& session) const {
  std::string project = work();
  for (char& c : project)
    if (c == '/' || c == '.') c = '-';
  return config() + "/projects/" + project + "/" + session + ".jsonl";
}

std::string ChatShare::key(const std::string& pane) const {
  return mux_ == "psmux" ? "default:" + pane : pane;
}

std::string ChatShare::claudeCommand(const std::string& session) const {
  // A psmux pane's TMUX names its server as "psmux-<pid>", which the
  // stand-in's tmux socket cannot: the stand-in's hooks get it here.
  std::string server;
  if (mux_ == "psmux") {
    std::string pid = share.tmux({"display-message", "-p", "#{pid}"});
    while (!pid.empty() && pid.back() == '\n') pid.pop_back();
    server = " TMUX=/tmp/psmux-" + pid + "/default," + pid + ",0";
  }
  return "exec env" + server + " QV_BIN=" + program("qv-dev") +
         " QUORVEL_HOME=" + share.home.path() + " CLAUDE_CONFIG_DIR=" + config() +
         " FAKE_CLAUDE_SESSION=" + session + " " + program("fakes/claude");
}

std::string ChatShare::window(const std::string& command) {
  std::string id = share.tmux({"new-window", "-d", "-P", "-F", "#{pane_id}", "-n", "agent", "-c",
                               work(), "-t", "=default:", command});
  while (!id.empty() && id.back() == '\n') id.pop_back();
  EXPECT_TRUE(id.starts_with("%")) << id;
  return id;
}

std::string ChatShare::startClaude(const std::string& session) {
  std::string pane = window(claudeCommand(session));
  EXPECT_TRUE(eventually([&] {
    json p = servedPane(jsonOf(call("GET", "/api/agents")), key(pane), nullptr);
    return p.is_object() && p["agent"] == "claude" && p["state"] == "idle";
  })) << share.log();
  return pane;
}

std::string ChatShare::newSession() {
  std::string h = base::random_hex(16);
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) +
         "-" + h.substr(20);
}

void ChatShare::typeKeys(const std::string& pane, const std::string& text, bool enter) {
  share.tmux({"send-keys", "-t", pane, "-l", "--", text});
  if (enter) share.tmux({"send-keys", "-t", pane, "Enter"});
}

bool ChatShare::boxEmpty(const std::string& pane) {
  const std::string shown = "\n" + share.tmux({"capture-pane", "-p", "-t", pane});
  return shown.find("\n\u276f\n") != std::string::npos;
}

base::HttpAnswer ChatShare::call(const std::string& method, const std::string& target,
                                 const std::string& body) {
  return callShare(share.port, method, target, body, {{"x-quorvel-token", kChatToken}}, 20s);
}

json ChatShare::body(const base::HttpAnswer& a) {
  return json::parse(a.body, nullptr, false);
}

json ChatShare::snapshot(const std::string& query) {
  return body(call("GET", "/api/chat?" + query));
}

std::string ChatShare::q(const std::string& pane) {
  return api_escape(pane);
}

std::string ChatShare::api_escape(const std::string& s) {
  std::string out;
  for (char c : s) out += c == '%' ? std::string("%25") : std::string(1, c);
  return out;
}

void ChatShare::append(const std::string& path, const std::vector<json>& records) {
  std::string lines;
  for (auto r : records) {
    if (!r.contains("uuid")) r["uuid"] = newSession();
    if (!r.contains("timestamp")) r["timestamp"] = "2026-12-17T05:00:00.000Z";
    lines += r.dump() + "\n";
  }
  // One write in append mode: a reader never sees the file shrink.
  FILE* f = std::fopen(path.c_str(), "a");
  ASSERT_NE(f, nullptr) << path;
  std::fwrite(lines.data(), 1, lines.size(), f);
  std::fclose(f);
}

json ChatShare::user(const std::string& text) {
  return {{"type", "user"}, {"message", {{"role", "user"}, {"content", text}}}};
}

json ChatShare::assistant(const std::string& text, bool end) {
  json m = {{"role", "assistant"}, {"content", json::array({{{"type", "text"}, {"text", text}}})}};
  if (end) m["stop_reason"] = "end_turn";
  return {{"type", "assistant"}, {"message", m}};
}

}  // namespace qv::testing
