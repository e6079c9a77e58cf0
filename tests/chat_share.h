// A real share on a private tmux server with the stand-in Claude
// (bin/fakes/claude) in its panes, writing its transcripts under a temporary
// HOME and CLAUDE_CONFIG_DIR, for the tests of the chat routes.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "agents_api.h"
#include "base/fs.h"
#include "base/random.h"
#include "base/testing/eventually.h"
#include "base/testing/testing.h"
#include "share_fixture.h"

namespace qv::testing {

using json = nlohmann::ordered_json;
using namespace std::chrono_literals;
using base::testing::eventually;
using base::testing::program;

inline constexpr const char* kChatToken = "chat-test-token";

class ChatShare : public ::testing::Test {
 protected:
  // On tmux, or on the psmux stand-in (which runs tmux) when a fixture says so.
  explicit ChatShare(std::string mux = "tmux") : mux_(std::move(mux)) {}
  std::string mux_;
  ShareProcess share{{"--port", "0", "--mux", mux_},
                     {std::string("QUORVEL_TOKEN=") + kChatToken,
                      "QUORVEL_PSMUX_BIN=" + base::testing::source_dir() + "/tests/fakes/psmux"}};

  void SetUp() override {
    ASSERT_GT(share.port, 0) << share.log();
    share.recordForHooks(kChatToken);
    ASSERT_TRUE(base::make_dirs(config(), 0700));
  }

  // Claude's configuration folder, inside the share's HOME.
  std::string config() const { return share.user_home / "claude-config"; }
  // The folder the stand-ins run in.
  std::string work() const { return share.user_home.path(); }

  // The transcript of a stand-in's conversation.
  std::string transcript(const std::string& session) const {
    std::string project = work();
    for (char& c : project)
      if (c == '/' || c == '.') c = '-';
    return config() + "/projects/" + project + "/" + session + ".jsonl";
  }

  // The pane's key in the share's answers: psmux panes go by session and id.
  std::string key(const std::string& pane) const {
    return mux_ == "psmux" ? "default:" + pane : pane;
  }

  std::string claudeCommand(const std::string& session) const {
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

  // A new window running the command in the work folder; its pane id.
  std::string window(const std::string& command) {
    std::string id = share.tmux({"new-window", "-d", "-P", "-F", "#{pane_id}", "-n", "agent", "-c",
                                 work(), "-t", "=default:", command});
    while (!id.empty() && id.back() == '\n') id.pop_back();
    EXPECT_TRUE(id.starts_with("%")) << id;
    return id;
  }

  // A stand-in Claude in a new window, once the share knows its agent and
  // conversation; its pane id.
  std::string startClaude(const std::string& session) {
    std::string pane = window(claudeCommand(session));
    EXPECT_TRUE(eventually([&] {
      json p = servedPane(jsonOf(call("GET", "/api/agents")), key(pane), nullptr);
      return p.is_object() && p["agent"] == "claude" && p["state"] == "idle";
    })) << share.log();
    return pane;
  }

  static std::string newSession() {
    std::string h = base::random_hex(16);
    return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) +
           "-" + h.substr(20);
  }

  // Types into the pane as the user at the terminal would.
  void typeKeys(const std::string& pane, const std::string& text, bool enter = true) {
    share.tmux({"send-keys", "-t", pane, "-l", "--", text});
    if (enter) share.tmux({"send-keys", "-t", pane, "Enter"});
  }

  // The stand-in Claude's box shows nothing typed: its first line is the bare
  // caret. It writes its transcript before the screen catches up, so a test
  // writes its next message once this holds, as a user would.
  bool boxEmpty(const std::string& pane) {
    const std::string shown = "\n" + share.tmux({"capture-pane", "-p", "-t", pane});
    return shown.find("\n\u276f\n") != std::string::npos;
  }

  base::HttpAnswer call(const std::string& method, const std::string& target,
                        const std::string& body = {}) {
    return callShare(share.port, method, target, body, {{"x-quorvel-token", kChatToken}}, 20s);
  }

  // The answer's JSON whatever its status; null when it is not JSON.
  static json body(const base::HttpAnswer& a) { return json::parse(a.body, nullptr, false); }

  json snapshot(const std::string& query) { return body(call("GET", "/api/chat?" + query)); }

  // The id of the message a send answered: its messageId, or, when the
  // agent's own hook proved it before the transcript had it (a slow
  // machine), the conversation's last user turn once that holds the text.
  template <class TextOf>
  std::string sentMessageId(const json& answer, const std::string& paneQuery,
                            const std::string& text, TextOf textOf) {
    std::string id = answer.value("messageId", "");
    if (!id.empty()) return id;
    EXPECT_TRUE(eventually(
        [&] {
          id.clear();
          const json m = snapshot("pane=" + paneQuery + "&tail=40")["messages"];
          for (auto it = m.rbegin(); it != m.rend(); ++it)
            if ((*it)["role"] == "user") {
              id = (*it).value("id", "");
              break;
            }
          return !id.empty() && textOf(id) == text;
        },
        std::chrono::seconds(90)))
        << answer;
    return id;
  }

  static std::string q(const std::string& pane) { return api_escape(pane); }

  // The pane id as a query value ("%" escaped).
  static std::string api_escape(const std::string& s) {
    std::string out;
    for (char c : s) out += c == '%' ? std::string("%25") : std::string(1, c);
    return out;
  }

  // Appends Claude-shaped records to a transcript; each gets a fresh uuid.
  static void append(const std::string& path, const std::vector<json>& records) {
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

  static json user(const std::string& text) {
    return {{"type", "user"}, {"message", {{"role", "user"}, {"content", text}}}};
  }
  static json assistant(const std::string& text, bool end = true) {
    json m = {{"role", "assistant"},
              {"content", json::array({{{"type", "text"}, {"text", text}}})}};
    if (end) m["stop_reason"] = "end_turn";
    return {{"type", "assistant"}, {"message", m}};
  }
};

}  // namespace qv::testing
