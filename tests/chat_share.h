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
  explicit ChatShare(std::string mux = "tmux");
  std::string mux_;
  ShareProcess share{{"--port", "0", "--mux", mux_},
                     {std::string("QUORVEL_TOKEN=") + kChatToken,
                      "QUORVEL_PSMUX_BIN=" + base::testing::source_dir() + "/tests/fakes/psmux"}};

  void SetUp() override;

  // Claude's configuration folder, inside the share's HOME.
  std::string config() const;
  // The folder the stand-ins run in.
  std::string work() const;

  // The transcript of a stand-in's conversation.
  std::string transcript(const std::string& session) const;

  // The pane's key in the share's answers: psmux panes go by session and id.
  std::string key(const std::string& pane) const;

  std::string claudeCommand(const std::string& session) const;

  // A new window running the command in the work folder; its pane id.
  std::string window(const std::string& command);

  // A stand-in Claude in a new window, once the share knows its agent and
  // conversation; its pane id.
  std::string startClaude(const std::string& session);

  static std::string newSession();

  // Types into the pane as the user at the terminal would.
  void typeKeys(const std::string& pane, const std::string& text, bool enter = true);

  // The stand-in Claude's box shows nothing typed: its first line is the bare
  // caret. It writes its transcript before the screen catches up, so a test
  // writes its next message once this holds, as a user would.
  bool boxEmpty(const std::string& pane);

  base::HttpAnswer call(const std::string& method, const std::string& target,
                        const std::string& body = {});

  // The answer's JSON whatever its status; null when it is not JSON.
  static json body(const base::HttpAnswer& a);

  json snapshot(const std::string& query);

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

  static std::string q(const std::string& pane);

  // The pane id as a query value ("%" escaped).
  static std::string api_escape(const std::string& s);

  // Appends Claude-shaped records to a transcript; each gets a fresh uuid.
  static void append(const std::string& path, const std::vector<json>& records);

  static json user(const std::string& text);
  static json assistant(const std::string& text, bool end = true);
};

}  // namespace qv::testing
