// Past conversations through a real share on a private tmux server:
// GET /api/history and POST /api/history/resume.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "base/testing/eventually.h"
#include "qv/history/history_fixture.h"
#include "tests/agents_api.h"
#include "tests/share_fixture.h"

namespace {

using base::testing::eventually;
using nlohmann::json;
using qv::history::testing::AgentData;
using qv::history::testing::claudeUser;
using namespace std::chrono_literals;

constexpr const char* kToken = "history-test-token";

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// Query encoding of a folder.
std::string escaped(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.') {
      out += static_cast<char>(c);
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

std::string header(const base::HttpAnswer& a, const std::string& name) {
  for (const auto& [k, v] : a.headers)
    if (k == name) return v;
  return {};
}

class History : public ::testing::Test {
 protected:
  qv::testing::ShareProcess share{{"--port", "0", "--mux", "tmux", "--session", "main"},
                                  {std::string("QUORVEL_TOKEN=") + kToken}};
  base::testing::TempDir work;
  std::string plain = work.path() + "/plain";
  // A folder that tmux would run a command for if it read it as a format.
  std::string odd = work.path() + "/we#ird #(touch pwned) ##{pane_id}";
  std::string gone = work.path() + "/gone";

  void SetUp() override {
    ASSERT_GT(share.port, 0);
    std::filesystem::create_directories(plain);
    std::filesystem::create_directories(odd);
    conversation(plain, "plain-conversation", 1'700'000'003);
    conversation(odd, "odd-conversation", 1'700'000'002);
    conversation(gone, "gone-conversation", 1'700'000'001);
  }

  void conversation(const std::string& folder, const std::string& id, int64_t mod) {
    std::string claude = share.user_home.path() + "/.claude/projects/";
    AgentData::write(claude + qv::history::encodeProject(folder) + "/" + id + ".jsonl",
                     {claudeUser(id, folder, "work in " + folder)}, mod);
  }

  base::HttpAnswer call(const std::string& method, const std::string& target,
                        const json& body = nullptr) {
    return qv::testing::callShare(share.port, method, target, body.is_null() ? "" : body.dump(),
                                  {{"x-quorvel-token", kToken}}, 20s);
  }
  std::string tmux(std::vector<std::string> args) { return trimmed(share.tmux(args)); }
};

TEST_F(History, ListsWithItsValidation) {
  auto a = call("GET", "/api/history");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(header(a, "cache-control"), "no-store");
  json j = json::parse(a.body);
  EXPECT_EQ(j["resume"], true);
  ASSERT_EQ(j["sessions"].size(), 3u);
  EXPECT_EQ(j["sessions"][0]["id"], "plain-conversation");
  EXPECT_EQ(j["sessions"][0]["cwd"], plain);
  EXPECT_EQ(j["sessions"][2]["gone"], true);
  EXPECT_EQ(json::parse(call("GET", "/api/history?cwd=" + escaped(odd)).body)["sessions"][0]["id"],
            "odd-conversation");
  EXPECT_EQ(json::parse(call("GET", "/api/history?limit=500&agent=claude").body)["sessions"].size(),
            3u);
  EXPECT_EQ(json::parse(call("GET", "/api/history?agent=codex").body)["sessions"].size(), 0u);

  struct Case {
    std::string method, target;
    int status;
    std::string error;
  };
  const Case cases[] = {
      {"GET", "/api/history?agent=gemini", 400, "agent is claude or codex"},
      {"GET", "/api/history?limit=0", 400, "bad limit"},
      {"GET", "/api/history?limit=-3", 400, "bad limit"},
      {"GET", "/api/history?limit=many", 400, "bad limit"},
      {"GET", "/api/history?cwd=relative/path", 400, "cwd is an absolute path"},
      {"GET", "/api/history?cwd=C:", 400, "cwd is an absolute path"},
      {"POST", "/api/history", 405, "method not allowed"},
      {"GET", "/api/history/resume", 405, "method not allowed"},
  };
  for (const auto& c : cases) {
    auto got = call(c.method, c.target);
    EXPECT_EQ(got.status, c.status) << c.target;
    EXPECT_EQ(json::parse(got.body, nullptr, false), (json{{"error", c.error}})) << c.target;
  }
  // A drive path is absolute.
  EXPECT_EQ(call("GET", "/api/history?cwd=C:%5Cwork").status, 200);

  // A line appended to a file shows at the next listing.
  AgentData::append(share.user_home.path() + "/.claude/projects/" +
                        qv::history::encodeProject(plain) + "/plain-conversation.jsonl",
                    claudeUser("plain-conversation", plain, "one more") + "\n", 1'700'000'010);
  json again = json::parse(call("GET", "/api/history").body);
  EXPECT_EQ(again["sessions"][0]["prompts"], 2);

  auto version = qv::testing::jsonOf(call("GET", "/api/version"));
  EXPECT_EQ(version["history"], 1);
  EXPECT_EQ(version["historyResume"], 1);
}

// A transcript that is a second name (a hard link) of a file the share's
// file routes refuse (the user's credentials, the share's token file) is
// passed over: its prompts are in no answer.
TEST_F(History, TranscriptsThatAreSecretFilesArePassedOver) {
  share.recordForHooks(kToken);
  const std::string projects =
      share.user_home.path() + "/.claude/projects/" + qv::history::encodeProject(plain) + "/";
  conversation(plain, "netrc-conversation", 1'700'000'004);
  ASSERT_EQ(::link((projects + "netrc-conversation.jsonl").c_str(),
                   (share.user_home.path() + "/.netrc").c_str()),
            0);
  ASSERT_EQ(
      ::link((share.data + "/agent.json").c_str(), (projects + "token-conversation.jsonl").c_str()),
      0);
  auto got = call("GET", "/api/history");
  ASSERT_EQ(got.status, 200) << got.body;
  EXPECT_EQ(got.body.find("netrc-conversation"), std::string::npos) << got.body;
  EXPECT_EQ(got.body.find("token-conversation"), std::string::npos) << got.body;
  EXPECT_EQ(got.body.find(kToken), std::string::npos) << got.body;
  // The others are listed as before.
  EXPECT_NE(got.body.find("plain-conversation"), std::string::npos) << got.body;
}

TEST_F(History, ResumeOpensAWindowInTheFolderAndTypesTheCommand) {
  const std::string before = tmux({"display-message", "-p", "-t", "=main:", "#{window_index}"});
  auto a = call("POST", "/api/history/resume",
                {{"agent", "claude"}, {"id", "plain-conversation"}, {"session", "main"}});
  ASSERT_EQ(a.status, 200) << a.body;
  json j = json::parse(a.body);
  EXPECT_EQ(j["ok"], true);
  EXPECT_EQ(j["session"], "main");
  EXPECT_EQ(j["line"], "claude --resume plain-conversation");
  EXPECT_EQ(j["cwd"], plain);
  std::string pane = j["paneId"];
  ASSERT_TRUE(pane.starts_with("%"));
  EXPECT_EQ(tmux({"display-message", "-p", "-t", pane, "#{window_name}|#{window_index}"}),
            "claude|" + std::to_string(j["window"].get<int>()));
  // tmux reads the folder of the pane's foreground process, which a new
  // pane has only once its shell runs.
  std::string path;
  EXPECT_TRUE(eventually([&] {
    path = tmux({"display-message", "-p", "-t", pane, "#{pane_current_path}"});
    return path == plain;
  })) << path;
  // In the background: the session's current window stays.
  EXPECT_EQ(tmux({"display-message", "-p", "-t", "=main:", "#{window_index}"}), before);
  // Typed once the shell was ready.
  EXPECT_TRUE(eventually([&] {
    return tmux({"capture-pane", "-p", "-t", pane}).find("claude --resume plain-conversation") !=
           std::string::npos;
  })) << tmux({"capture-pane", "-p", "-t", pane});

  // A folder with "#" in its name is taken as written, and runs nothing.
  auto odd_answer = call("POST", "/api/history/resume",
                         {{"agent", "claude"}, {"id", "odd-conversation"}, {"session", "main"}});
  ASSERT_EQ(odd_answer.status, 200) << odd_answer.body;
  std::string oddPane = json::parse(odd_answer.body)["paneId"];
  EXPECT_TRUE(eventually([&] {
    path = tmux({"display-message", "-p", "-t", oddPane, "#{pane_current_path}"});
    return path == odd;
  })) << path;
  EXPECT_FALSE(std::filesystem::exists(share.user_home.path() + "/pwned"));
  EXPECT_FALSE(std::filesystem::exists(odd + "/pwned"));
  EXPECT_FALSE(std::filesystem::exists("pwned"));

  // A folder that is gone: the home folder.
  auto gone_answer = call("POST", "/api/history/resume",
                          {{"agent", "claude"}, {"id", "gone-conversation"}, {"session", "main"}});
  ASSERT_EQ(gone_answer.status, 200) << gone_answer.body;
  json g = json::parse(gone_answer.body);
  EXPECT_EQ(g["cwd"], share.user_home.path());
  EXPECT_EQ(
      tmux({"display-message", "-p", "-t", g["paneId"].get<std::string>(), "#{pane_current_path}"}),
      share.user_home.path());
}

TEST_F(History, ResumeInTheClientsViewWhenItExists) {
  tmux({"new-session", "-d", "-s", "main__phone1", "-t", "=main"});
  auto a = call("POST", "/api/history/resume",
                {{"agent", "claude"},
                 {"id", "plain-conversation"},
                 {"session", "main"},
                 {"client", "phone1"}});
  ASSERT_EQ(a.status, 200) << a.body;
  json j = json::parse(a.body);
  EXPECT_EQ(j["session"], "main");  // the session asked for
  // The view's current window is the new one.
  EXPECT_EQ(tmux({"display-message", "-p", "-t", "=main__phone1:", "#{window_name}"}), "claude");
  EXPECT_NE(tmux({"display-message", "-p", "-t", "=main:", "#{window_name}"}), "claude");

  // A client without a view: the base session, in the background.
  auto b = call("POST", "/api/history/resume",
                {{"agent", "claude"},
                 {"id", "plain-conversation"},
                 {"session", "main"},
                 {"client", "tablet2"}});
  ASSERT_EQ(b.status, 200) << b.body;
  EXPECT_NE(tmux({"display-message", "-p", "-t", "=main:", "#{window_name}"}), "claude");
}

TEST_F(History, ResumeErrors) {
  struct Case {
    std::string body;
    int status;
    std::string error;
  };
  auto body = [](json j) { return j.dump(); };
  const Case cases[] = {
      {"not json", 400, "bad request"},
      {body({{"agent", "claude"}, {"id", 5}, {"session", "main"}}), 400, "bad request"},
      {body({{"agent", "claude"}, {"id", std::string(5000, 'a')}, {"session", "main"}}), 400,
       "bad request"},
      {body({{"agent", "gemini"}, {"id", "plain-conversation"}, {"session", "main"}}), 400,
       "agent is claude or codex, with the session's id"},
      {body({{"agent", "claude"}, {"id", "abcdefg"}, {"session", "main"}}), 400,
       "agent is claude or codex, with the session's id"},
      {body({{"agent", "claude"}, {"id", "plain-conversation"}, {"session", "bad name"}}), 400,
       "bad session"},
      {body({{"agent", "claude"},
             {"id", "plain-conversation"},
             {"session", "main"},
             {"client", "NOT-OK"}}),
       400, "bad client id"},
      {body({{"agent", "claude"}, {"id", "unknown-conversation"}, {"session", "main"}}), 404,
       "no such session"},
      {body({{"agent", "codex"}, {"id", "plain-conversation"}, {"session", "main"}}), 404,
       "no such session"},
      {body({{"agent", "claude"}, {"id", "plain-conversation"}, {"session", "nosuch"}}), 404,
       "no such tmux session"},
  };
  // The windows by place and id: a window's name follows its command and
  // reads "tmux" until its shell has started.
  const std::vector<std::string> listWindows = {"list-windows", "-a", "-F",
                                                "#{session_name}:#{window_index} #{window_id}"};
  const std::string windows = tmux(listWindows);
  for (const auto& c : cases) {
    auto got = qv::testing::callShare(share.port, "POST", "/api/history/resume", c.body,
                                      {{"x-quorvel-token", kToken}}, 20s);
    EXPECT_EQ(got.status, c.status) << c.body.substr(0, 200);
    EXPECT_EQ(json::parse(got.body, nullptr, false), (json{{"error", c.error}})) << c.body;
  }
  // Nothing was opened.
  EXPECT_EQ(tmux(listWindows), windows);
}

// Under zellij there is nothing to resume in.
TEST(HistoryZellij, ListsButNeverResumes) {
  base::testing::TempDir state, logs;
  std::filesystem::create_directories(state.path() + "/sessions/main");
  base::write_file(state.path() + "/sessions/main/tabs", "0\tTab #1\n", 0644).value();
  base::write_file(state.path() + "/sessions/main/current", "0\n", 0644).value();
  qv::testing::ShareProcess share{
      {"--port", "0", "--mux", "zellij", "--session", "main"},
      {std::string("QUORVEL_TOKEN=") + kToken,
       "QUORVEL_ZELLIJ_BIN=" + base::testing::source_dir() + "/tests/fakes/zellij",
       "QV_FAKE_ZELLIJ_STATE=" + state.path(), "QV_FAKE_ZELLIJ_LOG=" + (logs / "log")}};
  ASSERT_GT(share.port, 0);
  auto call = [&](const std::string& method, const std::string& target, const std::string& b) {
    return qv::testing::callShare(share.port, method, target, b, {{"x-quorvel-token", kToken}},
                                  20s);
  };
  auto list = call("GET", "/api/history", "");
  ASSERT_EQ(list.status, 200);
  EXPECT_EQ(json::parse(list.body)["resume"], false);
  for (std::string b :
       {std::string("not json"),
        json{{"agent", "claude"}, {"id", "plain-conversation"}, {"session", "main"}}.dump()}) {
    auto r = call("POST", "/api/history/resume", b);
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(json::parse(r.body, nullptr, false), (json{{"error", "resuming needs tmux"}}));
  }
  auto version = qv::testing::jsonOf(call("GET", "/api/version", ""));
  EXPECT_EQ(version["history"], 1);
  EXPECT_FALSE(version.contains("historyResume"));
}

}  // namespace
