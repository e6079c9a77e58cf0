// Reading a pane's conversation through the real share: the stand-in Claude
// writes its transcript; /api/chat answers windows of it and pages back,
// /api/chat/block one message or block in full, and both say why when there
// is nothing to read.
#include <sys/time.h>

#include <filesystem>

#include "chat_share.h"

namespace {

using qv::testing::ChatShare;
using qv::testing::json;
using namespace std::chrono_literals;
using base::testing::eventually;
using base::testing::program;

class ChatRead : public ChatShare {};

// Gives the first text block of a message, or an empty string if it has none; later text blocks
// are ignored.
std::string textOf(const json& m) {
  for (const auto& b : m["blocks"])
    if (b["type"] == "text") return b["text"];
  return {};
}

// Starts with one real exchange through the pane, then writes a long history straight into the
// transcript and walks it backwards, checking that no message is lost, repeated or out of order.
TEST_F(ChatRead, AnswersOldestFirstAndPagesBackThroughBefore) {
  const std::string session = newSession();
  const std::string pane = startClaude(session);
  typeKeys(pane, "hello there");
  const std::string base = "pane=" + q(pane);
  // Declared outside the predicate so that the last snapshot is there for the failure message and
  // the checks that follow.
  json s;
  ASSERT_TRUE(eventually([&] {
    s = snapshot(base);
    return s["messages"].size() == 2;
  })) << s
      << share.log();
  EXPECT_EQ(s["pane"], pane);
  EXPECT_EQ(s["agent"], "claude");
  EXPECT_EQ(s["sessionId"], session);
  EXPECT_EQ(s["hasMore"], false);
  EXPECT_FALSE(s.contains("unavailable")) << s;
  EXPECT_EQ(s["messages"][0]["role"], "user");
  EXPECT_EQ(textOf(s["messages"][0]), "hello there");
  EXPECT_EQ(s["messages"][1]["role"], "assistant");
  EXPECT_EQ(textOf(s["messages"][1]), "echo: hello there");
  EXPECT_EQ(s["turn"]["state"], "completed");

  // Fifty more exchanges, then every page back to the start.
  std::vector<json> records;
  // 50 questions and 50 answers on top of the first exchange make the 102 messages expected below.
  for (int i = 0; i < 50; ++i) {
    records.push_back(user("question " + std::to_string(i)));
    records.push_back(assistant("answer " + std::to_string(i)));
  }
  append(transcript(session), records);
  std::vector<std::string> texts;
  std::set<std::string> ids;
  std::string query = base + "&tail=7";
  // With 7 to a page, 102 messages need at least 15 pages. The bound of 40 leaves room for shorter
  // pages and still ends the loop if hasMore never turns false.
  for (int page = 0; page < 40; ++page) {
    json p = snapshot(query);
    ASSERT_TRUE(p.is_object()) << query;
    std::vector<std::string> here;
    for (const auto& m : p["messages"]) {
      here.push_back(textOf(m));
      // insert() reports false for an id already in the set, which would mean that two pages
      // overlap.
      EXPECT_TRUE(ids.insert(m["id"]).second) << "sent twice: " << m;
    }
    EXPECT_LE(here.size(), 7u);
    // A page is oldest first while the pages go back in time, so each whole page is put in front
    // of those already read.
    texts.insert(texts.begin(), here.begin(), here.end());
    if (!p["hasMore"].get<bool>()) break;
    // The position comes from the page just read and is handed back unchanged; other numbers, even
    // ones within the file, can be refused as "bad before".
    query = base + "&tail=7&before=" + std::to_string(p["before"].get<int64_t>());
  }
  ASSERT_EQ(texts.size(), 102u);
  EXPECT_EQ(texts[0], "hello there");
  EXPECT_EQ(texts[1], "echo: hello there");
  for (int i = 0; i < 50; ++i) {
    // The first exchange takes places 0 and 1, so question i is at 2 + 2i and its answer right
    // after; the last pair, i = 49, is at 100 and 101.
    EXPECT_EQ(texts[2 + 2 * i], "question " + std::to_string(i));
    EXPECT_EQ(texts[3 + 2 * i], "answer " + std::to_string(i));
  }
  // A tail above 200 is taken as 200.
  EXPECT_EQ(snapshot(base + "&tail=500")["messages"].size(), 102u);
  // One is the smallest tail accepted; zero is refused as "bad tail".
  EXPECT_EQ(snapshot(base + "&tail=1")["messages"].size(), 1u);
}

// Covers both ways to name a message, and the block route's two answers: all blocks of the
// message, or a single one when i is given.
TEST_F(ChatRead, BlockFindsAMessageByItsIdAndByAnOffsetId) {
  const std::string session = newSession();
  const std::string pane = startClaude(session);
  typeKeys(pane, "first words");
  const std::string path = transcript(session);
  ASSERT_TRUE(eventually([&] { return snapshot("pane=" + q(pane))["messages"].size() == 2; }));
  // A record without an id of its own is named by its line's offset.
  const int64_t at = static_cast<int64_t>(std::filesystem::file_size(path));
  // The empty uuid is what makes the share fall back to an offset id. Two text blocks give the
  // index below something to choose between.
  append(path, {{{"type", "user"},
                 {"uuid", ""},
                 {"message",
                  {{"role", "user"},
                   {"content", json::array({{{"type", "text"}, {"text", "one"}},
                                            {{"type", "text"}, {"text", "two"}}})}}}}});
  json s = snapshot("pane=" + q(pane));
  ASSERT_EQ(s["messages"].size(), 3u) << s;
  const std::string uuid = s["messages"][0]["id"];
  EXPECT_EQ(s["messages"][2]["id"], "o" + std::to_string(at));

  const std::string block = "/api/chat/block?pane=" + q(pane) + "&id=";
  json byID = body(call("GET", block + uuid));
  EXPECT_EQ(byID["id"], uuid);
  ASSERT_EQ(byID["blocks"].size(), 1u) << byID;
  EXPECT_EQ(byID["blocks"][0]["text"], "first words");

  json byOffset = body(call("GET", block + "o" + std::to_string(at)));
  ASSERT_EQ(byOffset["blocks"].size(), 2u) << byOffset;
  // The index counts from zero, so i=1 is the second block, "two". It arrives under "block", not
  // in a "blocks" list.
  json second = body(call("GET", block + "o" + std::to_string(at) + "&i=1"));
  EXPECT_EQ(second["i"], 1);
  EXPECT_EQ(second["block"]["text"], "two");
  // An offset id names only a message without an id of its own: the first
  // line's message has its uuid.
  EXPECT_EQ(call("GET", block + "o0").status, 404);
}

TEST_F(ChatRead, RefusesBadRequestsAndSaysWhyNothingIsThere) {
  const std::string session = newSession();
  const std::string pane = startClaude(session);
  typeKeys(pane, "something to read");
  const std::string path = transcript(session);
  ASSERT_TRUE(eventually([&] { return snapshot("pane=" + q(pane))["messages"].size() == 2; }));
  const std::string p = "pane=" + q(pane);
  // Used below as text: the size itself is the end of the file, where no line begins, and with "0"
  // added it is ten times the size, far past the end.
  const std::string size = std::to_string(std::filesystem::file_size(path));
  const std::string block = "/api/chat/block?" + p + "&id=";

  // "%25" is an encoded percent sign, so "%2512" means pane %12. Malformed values get 400, while
  // well-formed ones that name nothing get 404: an id of 201 characters is bad, but an offset too
  // big for 64 bits is just no message. Offset 17 lies within the file and is still refused both
  // as a page position and as an id.
  struct Case {
    std::string method, target;
    int status;
    std::string error;
  } cases[] = {
      {"GET", "/api/chat", 400, "bad pane"},
      {"GET", "/api/chat?pane=12", 400, "bad pane"},
      {"GET", "/api/chat?pane=%251234567890", 400, "bad pane"},
      {"GET", "/api/chat?pane=bad%20name:%2512", 400, "bad pane"},
      {"GET", "/api/chat?" + p + "&subagent=a/b", 400, "bad subagent"},
      {"GET", "/api/chat?" + p + "&tail=0", 400, "bad tail"},
      {"GET", "/api/chat?" + p + "&tail=-3", 400, "bad tail"},
      {"GET", "/api/chat?" + p + "&tail=many", 400, "bad tail"},
      {"GET", "/api/chat?" + p + "&before=-1", 400, "bad before"},
      {"GET", "/api/chat?" + p + "&before=x", 400, "bad before"},
      {"GET", "/api/chat?" + p + "&before=17", 400, "bad before"},
      {"GET", "/api/chat?" + p + "&before=" + size + "0", 400, "bad before"},
      {"GET", block, 400, "bad id"},
      {"GET", block + std::string(201, 'a'), 400, "bad id"},
      {"GET", block + "nothing-like-it", 404, "no such message"},
      {"GET", block + "o17", 404, "no such message"},
      {"GET", block + "o-5", 404, "no such message"},
      {"GET", block + "o99999999999999999999999", 404, "no such message"},
      {"GET", block + "o" + size, 404, "no such message"},
      {"GET", block + "o" + size + "0", 404, "no such message"},
      {"GET", "/api/chat/block?pane=%25999999&id=x", 404, "no-agent"},
      {"POST", "/api/chat?" + p, 405, "method not allowed"},
      {"GET", "/api/chat/send?" + p, 405, "method not allowed"},
      {"POST", "/api/chat/send?" + p + "&subagent=abc", 400, "bad subagent"},
      {"POST", "/api/chat/stop?" + p + "&subagent=abc", 400, "bad subagent"},
  };
  for (const auto& c : cases) {
    // Each request carries the body "{}", so the POST cases have valid JSON and are refused for
    // their method or parameters.
    auto a = call(c.method, c.target, "{}");
    EXPECT_EQ(a.status, c.status) << c.method << " " << c.target << ": " << a.body;
    EXPECT_EQ(body(a)["error"], c.error) << c.target;
  }
  // A block index that is not one of the message's.
  const std::string uuid = snapshot(p)["messages"][0]["id"];
  // The first message has a single block, so 1 is just past the end. A negative index and a word
  // get the same 404 and not a 400.
  for (std::string i : {"1", "-1", "x"}) {
    auto a = call("GET", block + uuid + "&i=" + i);
    EXPECT_EQ(a.status, 404) << i;
    EXPECT_EQ(body(a)["error"], "no such block");
  }
  // A session prefix is part of a pane id.
  EXPECT_EQ(call("GET", "/api/chat?pane=work:%2512").status, 200);
  // The share can type into its tmux panes.
  json v = body(call("GET", "/api/version"));
  EXPECT_EQ(v["chat"], 2);
  // The inner parentheses keep the comma in the braces from splitting the macro's arguments.
  EXPECT_EQ(v["chatAgents"], (json{"claude", "codex"}));
  EXPECT_EQ(v["chatSubagents"], 1);
  // The notice takes any parameters, and GET only.
  auto notice = call("GET", "/api/chat/notice?x=1");
  EXPECT_EQ(notice.status, 200);
  EXPECT_NE(notice.body.find("licence"), std::string::npos) << notice.body;
}

// A transcript that became a second name (a hard link) of the share's token
// file, or a link to it, is no transcript: the reading routes refuse it as
// the share's file routes do, and the token is in no answer.
TEST_F(ChatRead, ATranscriptThatIsTheTokenFileIsNone) {
  const std::string session = newSession();
  const std::string pane = startClaude(session);
  typeKeys(pane, "hello there");
  // Waits until the share has read the real transcript, so the refusals below come from the
  // swapped file and not from a conversation not yet known.
  ASSERT_TRUE(eventually([&] { return snapshot("pane=" + q(pane))["messages"].size() == 2; }));
  const std::string token = share.data + "/agent.json";
  // Makes sure that the file does hold the token; without this, its absence from the answers would
  // show nothing.
  ASSERT_NE(base::read_file(token).value_or("").find(qv::testing::kChatToken), std::string::npos);
  const std::string path = transcript(session);
  for (const bool hard : {true, false}) {
    // The name has to be free, since link and symlink both fail on an existing one. In the second
    // round this removes just the hard link's name, and the token file itself stays.
    ASSERT_EQ(::unlink(path.c_str()), 0);
    ASSERT_EQ(hard ? ::link(token.c_str(), path.c_str()) : ::symlink(token.c_str(), path.c_str()),
              0);
    for (const std::string route : {"/api/chat?pane=", "/api/chat/block?id=m1&pane="}) {
      auto a = call("GET", route + q(pane));
      EXPECT_EQ(a.body.find(qv::testing::kChatToken), std::string::npos) << route << a.body;
      json s = body(a);
      // The two routes report the same reason differently: the window as "unavailable" beside an
      // empty message list, the block as a 404 with "error".
      if (route == "/api/chat?pane=") {
        EXPECT_EQ(s["unavailable"], "no-transcript") << hard << s;
        EXPECT_EQ(s["messages"].size(), 0u) << s;
      } else {
        EXPECT_EQ(a.status, 404) << a.body;
        EXPECT_EQ(s["error"], "no-transcript") << hard << s;
      }
    }
  }
}

// Sets up one pane for each reason first, then asks for them all, so the panes exist side by side
// and must not be mistaken for one another.
TEST_F(ChatRead, UnavailableReasons) {
  // A shell, a Codex stand-in, a conversation resumed in another pane, a
  // Claude that has written nothing yet, and one whose last turn left no
  // record.
  const std::string shell = window("exec /bin/sh");
  const std::string codex = window("exec " + program("fakes/codex"));
  const std::string moved = newSession();
  // Both panes run the same session, started in this order: the second takes the conversation over
  // and the first is left to answer "moved".
  const std::string first = startClaude(moved);
  const std::string second = startClaude(moved);
  const std::string fresh = startClaude(newSession());
  const std::string quiet = newSession();
  const std::string silent = startClaude(quiet);
  typeKeys(silent, "a question");
  ASSERT_TRUE(eventually([&] { return snapshot("pane=" + q(silent))["messages"].size() == 2; }));
  // The transcript was last written a minute ago; then a turn leaves nothing.
  timeval old[2] = {{time(nullptr) - 60, 0}, {time(nullptr) - 60, 0}};
  ASSERT_EQ(::utimes(transcript(quiet).c_str(), old), 0);
  typeKeys(silent, "norecord");
  // The Codex pane has to be listed under its own name first; until then it could not be told from
  // a pane without an agent.
  ASSERT_TRUE(eventually([&] {
    json p =
        qv::testing::servedPane(qv::testing::jsonOf(call("GET", "/api/agents")), codex, nullptr);
    return p.is_object() && p["agent"] == "codex";
  })) << share.log();

  // An empty agent means that the answer must not have the key at all, as for a plain shell or a
  // pane id that does not exist.
  struct Case {
    std::string query;
    std::string unavailable;
    std::string agent;
  } cases[] = {
      {"pane=" + q(shell), "no-agent", ""},
      {"pane=%25999999", "no-agent", ""},
      {"pane=" + q(codex) + "&subagent=abc", "unsupported-agent", "codex"},
      {"pane=" + q(first), "moved", "claude"},
      {"pane=" + q(fresh), "no-transcript", "claude"},
      {"pane=" + q(fresh) + "&subagent=abc", "no-transcript", "claude"},
      {"pane=" + q(silent), "not-recording", "claude"},
  };
  for (const auto& c : cases) {
    json s;
    // Polled because a reason can take a moment to settle after the panes start; s keeps the last
    // answer for the checks below.
    EXPECT_TRUE(eventually(
        [&] {
          s = snapshot(c.query);
          return s["unavailable"] == c.unavailable;
        },
        15s))
        << c.query << ": " << s;
    if (c.agent.empty()) {
      EXPECT_FALSE(s.contains("agent")) << s;
    } else {
      EXPECT_EQ(s["agent"], c.agent) << s;
    }
    // A reader can count on the message list and the turn key even when there is nothing to read,
    // though the turn may be null, as for the shell below.
    EXPECT_TRUE(s["messages"].is_array()) << s;
    EXPECT_TRUE(s.contains("turn")) << s;
  }
  json m = snapshot("pane=" + q(first));
  // The answer names the pane that has the conversation now, so a reader can follow it there.
  EXPECT_EQ(m["movedTo"], second);
  EXPECT_EQ(m["sessionId"], moved);
  json n = snapshot("pane=" + q(silent));
  // Beyond the reason, this pane's answer gives a time in "since" and keeps the two messages from
  // the turn that was recorded.
  EXPECT_GT(n["since"].get<int64_t>(), 0);
  EXPECT_EQ(n["messages"].size(), 2u) << "the messages read are still there";
  json none = snapshot("pane=" + q(shell));
  EXPECT_EQ(none["hasMore"], false);
  EXPECT_TRUE(none["turn"].is_null());
}

}  // namespace
