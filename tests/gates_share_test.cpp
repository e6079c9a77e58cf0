// Decision gates through the real share: a stand-in Claude's pane asks, the
// pane waits with the gate as its prompt, the answer is typed into the pane
// as the agent's next message, and open gates survive a restart.
#include <sys/stat.h>

#include <algorithm>

#include "chat_share.h"

namespace {

using qv::testing::ChatShare;
using qv::testing::json;
using namespace std::chrono_literals;
using base::testing::eventually;

class GateShare : public ChatShare {
 protected:
  base::HttpAnswer open(const json& body, qv::testing::Headers extra = {}, bool token = true) {
    qv::testing::Headers h = std::move(extra);
    // Without the token the request goes out unauthenticated, which the refusals need; the status
    // is left for the caller to check.
    if (token) h.emplace_back("x-quorvel-token", qv::testing::kChatToken);
    return qv::testing::callShare(share.port, "POST", "/api/gates", body.dump(), h, 20s);
  }

  json pane(const std::string& id) {
    // Asks the share afresh on each call, so it can be used inside eventually; a pane that isn't
    // listed gives null.
    return qv::testing::servedPane(qv::testing::jsonOf(call("GET", "/api/agents")), id, nullptr);
  }

  // Whether the stand-in's transcript holds a user message with this text.
  bool heard(const std::string& session, const std::string& text) {
    auto file = base::read_file(transcript(session));
    // No file yet counts as not heard, so a caller can keep polling.
    if (!file) return false;
    size_t at = 0;
    while (at < file->size()) {
      size_t nl = file->find('\n', at);
      // A last line without a newline runs to the end of the file; at then becomes size + 1 and
      // the loop ends.
      if (nl == std::string::npos) nl = file->size();
      // With exceptions off, a line still being written parses to a discarded value, which
      // is_object turns away; a later poll reads it whole.
      json r = json::parse(file->substr(at, nl - at), nullptr, false);
      at = nl + 1;
      // is_object has to come first. A missing key reads as null here, and content that is a list
      // rather than a string is passed over.
      if (r.is_object() && r["type"] == "user" && r["message"]["content"].is_string() &&
          r["message"]["content"].get<std::string>().find(text) != std::string::npos)
        return true;
    }
    return false;
  }
};

TEST_F(GateShare, AnAnsweredGateIsTypedIntoTheAskingPane) {
  const std::string session = newSession();
  const std::string claude = startClaude(session);

  // allowText is false, yet the answer below may add text: beside a chosen option it is a note,
  // not a free answer.
  auto opened = open({{"pane", claude},
                      {"title", "Release"},
                      {"question", "Which branch ships?"},
                      {"options", {"main", "next"}},
                      {"allowText", false}});
  ASSERT_EQ(opened.status, 200) << opened.body;
  json gate = body(opened);
  const std::string id = gate["id"];
  ASSERT_TRUE(eventually([&] {
    json p = pane(claude);
    return p.is_object() && p["state"] == "waiting" && p["prompt"].is_object() &&
           p["prompt"]["id"] == id;
  })) << call("GET", "/api/agents").body;
  json prompt = pane(claude)["prompt"];
  EXPECT_EQ(prompt["tool"], "qv gate");
  EXPECT_EQ(prompt["question"], "Which branch ships?");

  // The option counts from zero here, so 1 is next; the command line's "2" means the same choice.
  auto answered = call("POST", "/api/prompts/" + id + "/answer",
                       json{{"option", 1}, {"text", "after the tests pass"}}.dump());
  ASSERT_EQ(answered.status, 200) << answered.body;
  json a = body(answered);
  EXPECT_EQ(a["answer"], "next — after the tests pass");
  EXPECT_EQ(a["told"], "ok") << share.log();
  EXPECT_TRUE(eventually([&] {
    return heard(session, "Decision gate " + id +
                              " answered: next — after the tests pass. Carry on with that.");
  }));
  json stored = body(call("GET", "/api/gates/" + id));
  EXPECT_EQ(stored["status"], "answered");
  EXPECT_EQ(stored["told"], "ok");
  EXPECT_EQ(stored["choice"], 1);
  // The settled gate's note is filed in the documents store, with its pane.
  ASSERT_TRUE(a["recorded"].is_string() && !a["recorded"].get<std::string>().empty()) << a;
  EXPECT_EQ(stored["recorded"], a["recorded"]);
  auto note = call("GET", "/api/docs/" + a["recorded"].get<std::string>() + "?raw=1");
  ASSERT_EQ(note.status, 200) << note.body;
  EXPECT_TRUE(note.body.starts_with("# Release\n\nWhich branch ships?")) << note.body;
  EXPECT_NE(note.body.find("next — after the tests pass"), std::string::npos) << note.body;
  // Without raw=1 the same path gives the document's record as JSON instead of its text.
  json doc = body(call("GET", "/api/docs/" + a["recorded"].get<std::string>()));
  EXPECT_EQ(doc["paneId"], claude) << doc;
  // Decisions are kept together, in the store's own folder for them.
  EXPECT_EQ(doc["folder"], "critic") << doc;
  EXPECT_EQ(doc["source"], "critic") << doc;
  json docs = body(call("GET", "/api/docs"));
  // Counting shows that one answer filed one note, not merely that a note exists.
  size_t inCritic = 0;
  for (const auto& d : docs["docs"])
    if (d.value("folder", "") == "critic") ++inCritic;
  EXPECT_EQ(inCritic, 1u) << docs;
  // Its folder came with it.
  EXPECT_NE(std::find(docs["folders"].begin(), docs["folders"].end(), "critic"),
            docs["folders"].end())
      << docs;
  // Another option than the first time, so a refusal can't be mistaken for a repeat of the same
  // answer.
  auto again = call("POST", "/api/prompts/" + id + "/answer", json{{"option", 0}}.dump());
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(body(again), (json{{"error", "answered"}, {"reason", "answered"}}));
  // Once the gate is settled the pane must stop showing it, or the next question's prompt could be
  // confused with the old one.
  EXPECT_TRUE(eventually([&] { return pane(claude)["prompt"].is_null(); }));

  // A second question from the pane replaces the first.
  std::string first =
      body(open({{"pane", claude}, {"question", "One?"}, {"allowText", true}}))["id"];
  std::string second =
      body(open({{"pane", claude}, {"question", "Two?"}, {"allowText", true}}))["id"];
  json replaced = body(call("GET", "/api/gates/" + first));
  EXPECT_EQ(replaced["status"], "cancelled");
  EXPECT_EQ(replaced["cancelReason"], "replaced");
  // While the prompt is still null, looking up its id gives null too, so the comparison is just
  // false and the polling goes on.
  EXPECT_TRUE(eventually([&] { return pane(claude)["prompt"]["id"] == second; }));
  json listed = body(call("GET", "/api/gates?pane=" + q(claude)));
  // The answered gate and the two questions after it: settled gates stay in the pane's list, and
  // the newest comes first.
  ASSERT_EQ(listed["gates"].size(), 3u);
  EXPECT_EQ(listed["gates"][0]["id"], second);

  auto cancelled = call("POST", "/api/gates/" + second + "/cancel");
  EXPECT_EQ(body(cancelled)["status"], "cancelled");
  // The path exists but takes no GET, so the answer is 405 rather than 404; an unknown id below
  // gives 404.
  EXPECT_EQ(call("GET", "/api/gates/" + second + "/cancel").status, 405);
  EXPECT_EQ(call("DELETE", "/api/gates").status, 405);
  EXPECT_EQ(call("GET", "/api/gates/0123456789abcdef01234567").status, 404);
}

TEST_F(GateShare, RefusalsSayWhy) {
  const std::string claude = startClaude(newSession());
  const std::string shellPane = window("exec sh");
  // A valid gate that each case spoils in one respect. It is opened unchanged after the loop,
  // which shows the refusals came from what was changed.
  json good = {{"pane", claude}, {"question", "Which?"}, {"options", {"a", "b"}}};
  auto with = [&](const char* key, json value) {
    // Works on a copy, so one case's change doesn't leak into the next.
    json b = good;
    b[key] = std::move(value);
    return b;
  };
  struct Case {
    const char* name;
    json body;
    qv::testing::Headers headers;
    bool token;
    int status;
    // Empty means that just the status is compared and the body isn't parsed, as for the request
    // without a token.
    std::string error;
  } cases[] = {
      {"no question", with("question", " "), {}, true, 400, "a gate needs a question"},
      {"ten options",
       with("options", {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}),
       {},
       true,
       400,
       "at most nine options"},
      {"a blank option", with("options", {"a", "  "}), {}, true, 400, "an empty option"},
      {"a shell pane",
       with("pane", shellPane),
       {},
       true,
       400,
       shellPane + " is not an agent's pane qv watches"},
      {"options of another type", with("options", "a"), {}, true, 400, "bad gate"},
      {"no token", good, {}, false, 401, ""},
      {"through the tunnel", good, {{"cf-connecting-ip", "203.0.113.9"}}, true, 403, "local only"},
  };
  for (const auto& c : cases) {
    auto a = open(c.body, c.headers, c.token);
    EXPECT_EQ(a.status, c.status) << c.name << ": " << a.body;
    if (!c.error.empty()) {
      EXPECT_EQ(body(a)["error"], c.error) << c.name;
    }
  }
  // With no gate opened the list reads as null, not as an empty array.
  EXPECT_TRUE(body(call("GET", "/api/gates"))["gates"].is_null()) << "nothing was opened";
  EXPECT_TRUE(pane(claude)["prompt"].is_null());

  // A second answer is refused; so is an answer of the wrong shape.
  std::string id = body(open(good))["id"];
  // good doesn't allow free text, so text without an option is refused. That leaves the gate open,
  // and the next answer is accepted.
  EXPECT_EQ(call("POST", "/api/prompts/" + id + "/answer", R"({"text":"free"})").status, 400);
  EXPECT_EQ(call("POST", "/api/prompts/" + id + "/answer", R"({"option":0})").status, 200);
  EXPECT_EQ(call("POST", "/api/prompts/" + id + "/answer", R"({"option":1})").status, 409);
}

TEST_F(GateShare, AnOpenGateOutlivesARestart) {
  const std::string claude = startClaude(newSession());
  std::string id =
      body(open({{"pane", claude}, {"question", "Still there?"}, {"allowText", true}}))["id"];
  // Stops on a failed open, where the id would not have this length and the wait below would be
  // pointless.
  ASSERT_EQ(id.size(), 24u);

  share.restart();
  // The requests after the restart use share.port, so it has to be valid again first.
  ASSERT_GT(share.port, 0) << share.log();
  EXPECT_TRUE(eventually([&] {
    json p = pane(claude);
    // The same id must come back: a new gate with the same question would not do.
    return p.is_object() && p["state"] == "waiting" && p["prompt"]["id"] == id;
  })) << call("GET", "/api/agents").body;

  const std::string file = share.home / "orch/gates.json";
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: the owner alone may read or
  // write the stored gates, and enter their folder.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((share.home / "orch").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

}  // namespace
