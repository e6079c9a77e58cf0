/*
 * Tests the hook verb on two levels: the reducing, encoding, spooling and record functions are
 * called directly, then the built qv program is run as a child process. The direct tests mostly
 * compare exact text, so key order, cut lengths and omitted members are all part of what they
 * hold. The process tests share a temporary home folder between test and child through
 * QUORVEL_HOME: the test writes agent.json there, runs one hook, then looks at the requests a fake
 * share received, the spool and the last-run record. Since a last-run record is not rewritten for
 * the same outcome within thirty seconds, checks after a second hook rest on a changed outcome or
 * on the spool.
 */
#include "qv/hookclient/hookclient.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>

#include "base/fs.h"
#include "base/run.h"
#include "base/testing/testing.h"
#include "qv/state/state.h"
#include "tests/fakes/fake_hook_share.h"

namespace qv::hookclient {
namespace {

using base::testing::TempDir;
using ::testing::HasSubstr;
using ::testing::Not;

// One character but three bytes in UTF-8, and it comes on top of the cut: a text cut at 500 bytes
// ends up 503 bytes long.
const std::string kEllipsis = "\xE2\x80\xA6";

// Uses EXPECT because a gtest ASSERT cannot return from a function that gives a value; with no
// data it hands back a null json, so the caller's own checks fail instead of an empty optional
// being read.
json data_of(const std::string& agent, const std::string& payload) {
  auto r = Reduce(agent, payload);
  EXPECT_TRUE(r.data.has_value()) << payload;
  return r.data.value_or(json());
}

// Valid JSON of another type, JSON cut short and text after a complete object all end alike: no
// data and an empty name.
TEST(Reduce, PayloadsThatAreNotObjects) {
  for (std::string p : {"", "   ", "[1,2]", "\"text\"", "42", "{", "{\"a\":1} x"}) {
    auto r = Reduce("claude", p);
    EXPECT_FALSE(r.data.has_value()) << p;
    EXPECT_EQ(r.name, "") << p;
  }
  // Nesting no agent uses is not read (the writer would run out of stack).
  std::string deep =
      R"({"tool_input":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
  // The brackets are balanced, so the depth of 100000 is the only ground for refusing this
  // payload.
  EXPECT_FALSE(Reduce("claude", deep).data.has_value());
  std::string fine =
      R"({"error":)" + std::string(200, '[') + std::string(200, ']') + R"(,"k":"[[[[{{{{"})";
  // 200 levels still pass, and the unbalanced brackets in "k" stand inside a string, so they must
  // not count as nesting.
  EXPECT_TRUE(Reduce("claude", fine).data.has_value());
  // null is an event without fields rather than unreadable input: the data is present but empty,
  // which lets run go on and send it.
  auto n = Reduce("claude", "null");
  ASSERT_TRUE(n.data.has_value());
  EXPECT_EQ(*n.data, json::object());
  EXPECT_EQ(n.name, "");
}

TEST(Reduce, CopiesListedKeysInOrderAndDropsTheRest) {
  auto r =
      Reduce("claude", R"({"zz":1,"prompt":"my secret prompt","title":"T","hook_event_name":"Stop",
      "stop_hook_active":false,"session_id":"abc","error":{"k":[1,2]},"turn-id":7})");
  EXPECT_EQ(r.name, "Stop");
  // The payload has title before hook_event_name and the result has them the other way round, so
  // the order is the reducer's and not the input's. Values keep their type: the number 7 and the
  // nested error object pass unchanged, while zz and prompt are gone.
  EXPECT_EQ(
      r.data->dump(),
      R"({"hook_event_name":"Stop","session_id":"abc","title":"T","stop_hook_active":false,"error":{"k":[1,2]},"turn-id":7})");
}

TEST(Reduce, CutsTextsOnCharacterBoundaries) {
  // 499 ASCII bytes then "é" (2 bytes): 501 bytes, the é cannot fit.
  std::string msg = std::string(499, 'a') + "\xC3\xA9" + std::string(99, 'b');
  // The limit counts bytes but never splits a character: taking the é whole would make 501, so the
  // cut falls back to 499 bytes before the ellipsis.
  auto d = data_of("claude", json{{"message", msg}}.dump());
  EXPECT_EQ(d["message"], std::string(499, 'a') + kEllipsis);
  // Exactly 500 bytes is still within the limit and gets no ellipsis; one byte more is cut back to
  // 500.
  std::string exact(500, 'x');
  EXPECT_EQ(data_of("claude", json{{"message", exact}}.dump())["message"], exact);
  std::string over(501, 'x');
  EXPECT_EQ(data_of("claude", json{{"message", over}}.dump())["message"],
            std::string(500, 'x') + kEllipsis);
}

TEST(Reduce, PathsAreKeptOnlyWhenAbsolute) {
  // Each flag tells whether the key should survive. An absolute transcript path is still dropped
  // when it ends in .json instead of .jsonl. The last case has a cwd of 4097 bytes and a path
  // holding a NUL; the explicit length 10 is needed because a plain C string would end at "/a".
  struct Case {
    json in;
    bool cwd, transcript;
  } cases[] = {
      {{{"cwd", "/home/u/p"}, {"transcript_path", "/home/u/t.jsonl"}}, true, true},
      {{{"cwd", "rel/p"}, {"transcript_path", "/home/u/t.json"}}, false, false},
      {{{"cwd", 5}, {"transcript_path", "t.jsonl"}}, false, false},
      {{{"cwd", "/" + std::string(4096, 'a')}, {"transcript_path", std::string("/a\0b.jsonl", 10)}},
       false,
       false},
  };
  for (auto& c : cases) {
    auto d = data_of("claude", c.in.dump());
    EXPECT_EQ(d.contains("cwd"), c.cwd) << c.in.dump();
    EXPECT_EQ(d.contains("transcript_path"), c.transcript) << c.in.dump();
  }
}

TEST(Reduce, SubagentToolFields) {
  auto d = data_of("claude", R"({"hook_event_name":"PostToolUse","tool_name":"Task",
      "tool_input":{"description":"  Look   at\n the\tcode ","subagent_type":"Explore","name":"n1",
                    "prompt":"do the secret thing","z":1},
      "tool_response":{"agentId":"ag-1"}})");
  // Only agent_desc is tidied: outer spaces go and each inner run of blanks, tabs and newlines
  // becomes one space. The tool_input and tool_summary checks below still expect the original
  // spacing.
  EXPECT_EQ(d["agent_desc"], "Look at the code");
  EXPECT_EQ(d["agent_subtype"], "Explore");
  EXPECT_EQ(d["agent_name"], "n1");
  EXPECT_EQ(d["agent_ref"], "ag-1");
  // tool_input travels as a string of JSON text, not as a nested object, so the \n and \t in this
  // raw literal are two characters each. In the tool_summary check they are a real newline and
  // tab, because that value has been decoded.
  EXPECT_EQ(
      d["tool_input"],
      R"({"description":"  Look   at\n the\tcode ","subagent_type":"Explore","name":"n1","z":1})");
  // Searches the whole dump, so the prompt may not slip through in any other field either.
  EXPECT_THAT(d.dump(), Not(HasSubstr("secret")));
  EXPECT_EQ(d["tool_summary"], "  Look   at\n the\tcode ");

  std::string long_desc;
  // 90 characters are 180 bytes here. The expected 79 characters plus the ellipsis make 80, which
  // shows that this limit counts characters, unlike the byte limit on message.
  for (int i = 0; i < 90; ++i) long_desc += "\xC3\xA9";  // 90 characters
  auto d2 = data_of(
      "claude", json{{"tool_name", "Agent"}, {"tool_input", {{"description", long_desc}}}}.dump());
  std::string want;
  for (int i = 0; i < 79; ++i) want += "\xC3\xA9";
  EXPECT_EQ(d2["agent_desc"], want + kEllipsis);

  // Other tools keep the prompt member and get no subagent fields.
  auto d3 =
      data_of("claude", R"({"tool_name":"Bash","tool_input":{"prompt":"p","command":"ls -l"}})");
  EXPECT_EQ(d3["tool_input"], R"({"prompt":"p","command":"ls -l"})");
  EXPECT_FALSE(d3.contains("agent_desc"));
  EXPECT_EQ(d3["tool_summary"], "ls -l");
}

// The last of a repeated member counts, only the members named are read at
// each level, and the members not read must still be valid JSON.
TEST(Reduce, RepeatedAndUnreadMembers) {
  // In the first case a2 replaces a1, and the agentId nested under x is not taken. In the second,
  // a later tool_response that is plain text also wipes out the a1 read before it. The fourth puts
  // tool_response ahead of tool_name, so whether agent_ref applies can only be settled once the
  // whole object is read.
  struct Case {
    std::string payload;
    std::optional<std::string> ref;    // agent_ref, when there is one
    std::optional<std::string> input;  // tool_input, when there is one
  } cases[] = {
      {R"({"tool_name":"Task","tool_response":{"agentId":"a1","agentId":"a2","x":{"agentId":"d"}}})",
       "a2", std::nullopt},
      {R"({"tool_name":"Task","tool_response":{"agentId":"a1"},"tool_response":"text"})",
       std::nullopt, std::nullopt},
      {R"({"tool_name":"Task","tool_response":"text","tool_response":{"agentId":"a3"}})", "a3",
       std::nullopt},
      {R"({"tool_response":{"agentId":"a4"},"tool_name":"Agent","tool_input":{"agentId":"x"}})",
       "a4", R"({"agentId":"x"})"},
      {R"({"tool_name":"Bash","tool_input":{"agentId":"keep","command":"ls","n":{"agentId":1}},
          "tool_response":{"stdout":"big","agentId":"no"}})",
       std::nullopt, R"({"agentId":"keep","command":"ls","n":{"agentId":1}})"},
  };
  for (const auto& c : cases) {
    auto d = data_of("claude", c.payload);
    // contains is asked first because operator[] on a json that is not const would insert a null
    // member for a missing key.
    EXPECT_EQ(
        d.contains("agent_ref") ? std::optional(d["agent_ref"].get<std::string>()) : std::nullopt,
        c.ref)
        << c.payload;
    EXPECT_EQ(
        d.contains("tool_input") ? std::optional(d["tool_input"].get<std::string>()) : std::nullopt,
        c.input)
        << c.payload;
  }
  auto d = data_of("claude", R"({"zz":{"a":[1,{"title":"no"}]},"error":{"k":[1]},"title":"T",
      "permission_mode":"plan","tool_response":{"title":"no"}})");
  // Titles inside zz and tool_response do not replace the top-level one. ordered_json compares
  // members in sequence, so this also holds error to its place after title, although the payload
  // has it first.
  EXPECT_EQ(d, json::parse(R"({"title":"T","permission_mode":"plan","error":{"k":[1]}})"));
  // Each payload has a good event name and one fault in a member that is not copied: a byte that
  // is not UTF-8, a trailing comma, and a number too large for a double. One such fault makes the
  // whole event unreadable.
  for (std::string bad :
       {"{\"hook_event_name\":\"Stop\",\"tool_response\":{\"stdout\":\"\xff\"}}",
        R"({"hook_event_name":"Stop","zz":[1,2,]})", R"({"hook_event_name":"Stop","zz":1e999})"})
    EXPECT_FALSE(Reduce("claude", bad).data.has_value()) << bad;
}

TEST(Reduce, ToolSummaryAndInputText) {
  // The summary is the first usable candidate in a fixed order, not in payload order: command wins
  // over the plan written before it, and an empty file_path is passed over. From a command array
  // only the strings are joined, so ["git",1,"status"] gives "git status", while [1,2] gives
  // nothing and url is used. No value means that the key must be absent.
  struct Case {
    std::string input;
    std::optional<std::string> summary;
  } cases[] = {
      {R"({"file_path":"","plan":"the plan","command":"x"})", "x"},
      {R"({"file_path":"","plan":"the plan"})", "the plan"},
      {R"({"command":["git",1,"status"]})", "git status"},
      {R"({"command":[1,2],"url":"http://u"})", "http://u"},
      {R"({"other":"x"})", std::nullopt},
      {R"("just text")", std::nullopt},
  };
  for (auto& c : cases) {
    auto d = data_of("claude", R"({"tool_input":)" + c.input + "}");
    if (c.summary) {
      EXPECT_EQ(d["tool_summary"], *c.summary) << c.input;
    } else {
      EXPECT_FALSE(d.contains("tool_summary")) << c.input;
    }
  }
  // tool_input has a limit of its own, 4000 bytes, and the leading {"content":" counts towards it.
  auto big = data_of("claude", json{{"tool_input", {{"content", std::string(5000, 'q')}}}}.dump());
  EXPECT_EQ(big["tool_input"].get<std::string>().size(), 4000 + kEllipsis.size());
  EXPECT_EQ(data_of("claude", R"({"tool_input":{"a":"<&>"}})")["tool_input"], R"({"a":"<&>"})");
}

TEST(Reduce, EventNamesAndNotifications) {
  auto codex = Reduce("codex", R"({"type":"agent-turn-complete","turn-id":"t"})");
  EXPECT_EQ(codex.name, "agent-turn-complete");
  EXPECT_EQ(codex.data->at("type"), "agent-turn-complete");
  // Only codex may name its event through type; the same payload from claude has no name.
  EXPECT_EQ(Reduce("claude", R"({"type":"agent-turn-complete"})").name, "");
  // A hook_event_name that is not a string counts as missing, so type is used instead.
  EXPECT_EQ(Reduce("codex", R"({"hook_event_name":5,"type":"x"})").name, "x");
  // Leading spaces are allowed, but the tag must open the prompt: the second payload has "hi" in
  // front and gets no flag.
  auto d = data_of("claude", R"({"prompt":"  <task-notification>done</task-notification>"})");
  EXPECT_EQ(d["task_notification"], true);
  EXPECT_FALSE(
      data_of("claude", R"({"prompt":"hi <task-notification>"})").contains("task_notification"));
}

// The event line is the dump of an object of its fields in their fixed order:
// the empty socket and false flags left out, text that is not UTF-8 replaced.
TEST(Files, EncodedEventsAreTheDumpOfTheirFieldsInOrder) {
  // Nested values, a null and characters that need escaping, so that the data is checked beyond
  // flat strings.
  const json data = json::parse(R"({"tool_name":"Bash","n":[1,{"a":null}],"t":"a\"b\\c\n"})");
  std::vector<Event> cases(5);
  cases[0] = {.Kind = "claude", .Pane = "%3", .Event = "Stop", .At = 1766100000000};
  cases[1] = {.Kind = "codex",
              .Pane = "%12",
              .Socket = "/tmp/tmux-0/default",
              .Event = "PostToolUse",
              .At = -5,
              .Data = data,
              .Replay = true,
              .Background = true};
  // Data that is not an object, here an array, must be encoded as {}. The empty pane and event
  // keep their keys, unlike the empty socket.
  cases[2] = {.Kind = "claude",
              .Pane = "",
              .Event = "",
              .At = 0,
              .Data = json::array({1}),
              .Background = true};
  // Puts bytes that are not UTF-8 in the kind, the socket and the data, a control character in the
  // pane and a Unicode line separator in the event, so each text field meets input that needs
  // escaping or replacing.
  cases[3] = {.Kind = "claude\xff\"",
              .Pane = "%1\x01",
              .Socket = "s\xc3",
              .Event = "x\u2028y",
              .At = 42,
              .Data = {{"k", "\xfe"}}};
  cases[4] = {
      .Kind = "pi", .Pane = "%0", .Event = "Stop", .At = 1, .Data = json::object(), .Replay = true};
  for (const auto& e : cases) {
    // The expected line is built by the json library from the same fields, which holds EncodeEvent
    // to the library's escaping byte for byte. The replace handler is needed because dump throws
    // by default on invalid UTF-8, and indent -1 keeps the text on one line.
    json j = json::object();
    j["kind"] = e.Kind;
    j["pane"] = e.Pane;
    if (!e.Socket.empty()) j["socket"] = e.Socket;
    j["event"] = e.Event;
    j["at"] = e.At;
    j["data"] = e.Data.is_object() ? e.Data : json::object();
    if (e.Replay) j["replay"] = true;
    if (e.Background) j["background"] = true;
    EXPECT_EQ(EncodeEvent(e), j.dump(-1, ' ', false, json::error_handler_t::replace)) << e.Kind;
  }
}

TEST(Files, SpoolFileNames) {
  EXPECT_EQ(SpoolFile("/h", "%12"), "/h/hook-spool/pane-_12.jsonl");
  EXPECT_EQ(SpoolFile("/h", ""), "/h/hook-spool/pane-.jsonl");
  // Slashes and dots become underscores too, so a pane name cannot lead out of the spool folder.
  EXPECT_EQ(SpoolFile("/h", "s:%3/../x"), "/h/hook-spool/pane-s__3____x.jsonl");
  // The é is two bytes but gives a single underscore: replacement goes by character.
  EXPECT_EQ(SpoolFile("/h", "a\xC3\xA9-b"), "/h/hook-spool/pane-a_-b.jsonl");
}

TEST(Files, SpoolLimitsAndToolEvents) {
  TempDir home;
  Event e;
  e.Kind = "claude";
  e.Pane = "%1";
  e.Event = "Stop";
  e.At = 5;
  // The two paths are set here so that the expected line can show Spool leaving them out; only k
  // remains.
  e.Data = json{{"cwd", "/x"}, {"transcript_path", "/t.jsonl"}, {"k", 1}};
  Spool(home.path(), e);
  std::string path = SpoolFile(home.path(), "%1");
  const std::string first = R"({"kind":"claude","pane":"%1","event":"Stop","at":5,"data":{"k":1}})"
                            "\n";
  EXPECT_EQ(*base::read_file(path), first);
  // Spool creates both the folder and the file, and both must be open to their owner alone.
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(base::dirname(path).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  e.Event = "PreToolUse";
  Spool(home.path(), e);
  EXPECT_EQ(*base::read_file(path), first);

  // At 5 MiB the spool takes nothing more.
  ASSERT_TRUE(base::write_file(path, std::string(5 * 1024 * 1024, 'x'), 0600));
  e.Event = "Stop";
  Spool(home.path(), e);
  // The file held exactly 5 MiB, so reaching the limit is enough to refuse a line; it need not be
  // passed.
  EXPECT_EQ(base::read_file(path)->size(), 5u * 1024 * 1024);

  std::string dropped = home / "hook-last/dropped.log";
  // Only the first name is recorded. An empty name, one with a newline (which would read as two
  // entries) and one of 65 bytes are left out.
  noteDropped(home.path(), "PostToolUse");
  noteDropped(home.path(), "");
  noteDropped(home.path(), "a\nb");
  noteDropped(home.path(), std::string(65, 'x'));
  EXPECT_EQ(*base::read_file(dropped), "PostToolUse\n");
  // The log has a ceiling as well: at 65536 bytes it takes no more names.
  ASSERT_TRUE(base::write_file(dropped, std::string(65536, 'x'), 0600));
  noteDropped(home.path(), "PostToolUse");
  EXPECT_EQ(base::read_file(dropped)->size(), 65536u);
}

TEST(Files, LastRunIsRewrittenAtMostEveryThirtySecondsForTheSameOutcome) {
  TempDir home;
  noteRun(home.path(), "claude", 1000, "Stop", "delivered", "%1");
  // 19 seconds after the first run with the same outcome: nothing is written, even though the
  // event differs, so the record still shows Stop at 1000.
  noteRun(home.path(), "claude", 20000, "Notification", "delivered", "%1");
  auto r = ReadLast(home.path(), "claude");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Event, "Stop");
  EXPECT_EQ(r->At, 1000);
  EXPECT_EQ(*base::read_file(home / "hook-last/claude.json"),
            R"({"at":1000,"event":"Stop","outcome":"delivered","pane":"%1"})");
  // Same moment as the skipped call, but the outcome changed, and that is written at once.
  noteRun(home.path(), "claude", 20000, "Notification", "spooled", "%1");
  EXPECT_EQ(ReadLast(home.path(), "claude")->Outcome, "spooled");
  // 50001 - 20000 is 30001 ms, just past thirty seconds, so the same outcome is written again. The
  // empty event leaves its key out.
  noteRun(home.path(), "claude", 50001, "", "spooled", "%1");
  EXPECT_EQ(*base::read_file(home / "hook-last/claude.json"),
            R"({"at":50001,"outcome":"spooled","pane":"%1"})");
  // Agent ids that are not a plain file name record nothing.
  noteRun(home.path(), "../x", 1, "", "spooled", "");
  noteRun(home.path(), std::string(33, 'a'), 1, "", "spooled", "");
  // Taken literally, "../x" would lead from hook-last up to x.json in the home folder.
  EXPECT_FALSE(base::exists(home / "x.json"));
  EXPECT_FALSE(ReadLast(home.path(), std::string(33, 'a')));
  ASSERT_TRUE(base::write_file(home / "hook-last/gemini.json", R"({"at":1,"outcome":""})", 0600));
  // A record with an empty outcome parses as JSON but does not count as a last run.
  EXPECT_FALSE(ReadLast(home.path(), "gemini"));
}

// A record is read in one read while it fits the first room: one of any
// size around and past that room comes back whole.
TEST(Files, RecordsAreReadWholeWhateverTheirSize) {
  TempDir home;
  // Size 0 must give an empty text, not the nullopt that stands for a file that cannot be read.
  for (size_t size : {0, 1, 1023, 1024, 1025, 2048, 5000, 70000}) {
    SCOPED_TRACE(size);
    std::string text;
    // A running alphabet instead of one repeated letter, so a block read twice or put in the wrong
    // place changes the text.
    for (size_t i = 0; i < size; ++i) text += static_cast<char>('a' + i % 26);
    ASSERT_TRUE(base::write_file(home / "record.json", text, 0600));
    EXPECT_EQ(ReadRecord(home / "record.json"), std::optional<std::string>(text));
  }
  EXPECT_EQ(ReadRecord(home / "missing.json"), std::nullopt);
  // A folder can be opened for reading on Linux, but reading it fails, so this covers the failure
  // after a successful open.
  EXPECT_EQ(ReadRecord(home.path()), std::nullopt) << "a folder reads as nothing";
}

// ---- the real qv process ----

struct HookRun {
  base::RunResult result;
  std::string home;
};

// Gives each test a fresh home folder and runs the built qv in it. The variable set here serves
// the test's own calls, such as state::Write; hook passes the same folder to the child.
class HookProcess : public ::testing::Test {
 protected:
  // Must stay declared before env_, whose initializer uses its path: members are set up in the
  // order of declaration.
  TempDir home_;
  base::testing::ScopedEnv env_{"QUORVEL_HOME", home_.path()};

  // The default process id is the test's own, which is sure to be alive while the hook runs. Other
  // ids play a share that has ended.
  void write_agent(int port, const std::string& token, int pid = ::getpid()) {
    state::Agent a;
    a.pid = pid;
    a.port = port;
    a.token = token;
    a.session = "main";
    ASSERT_TRUE(state::Write(a));
  }

  // Runs one hook to its end and returns its output and exit code. By default the child appears to
  // sit in pane %7; a test that needs no pane must both pass an empty env and name TMUX_PANE and
  // TMUX in unset, or values from the tester's own terminal could come through.
  base::RunResult hook(std::vector<std::string> args, const std::string& input,
                       std::vector<std::string> env = {"TMUX_PANE=%7",
                                                       "TMUX=/tmp/tmux-9/default,4242,0"},
                       std::vector<std::string> unset = {}) {
    base::RunOptions o;
    o.argv = {base::testing::program("qv"), "hook"};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.input = input;
    o.timeout = std::chrono::seconds(20);
    o.env_set = env;
    o.env_set.push_back("QUORVEL_HOME=" + home_.path());
    // These variables change the path through run, and the tests may themselves be started from a
    // coding agent's session, so each is removed unless the test sets it.
    for (const char* name : {"QV_HOOK_PROBE", "CLAUDE_CONFIG_DIR", "CLAUDE_CODE_SESSION_KIND"}) {
      bool given = false;
      for (auto& e : env) given = given || e.starts_with(std::string(name) + "=");
      if (!given) o.env_unset.push_back(name);
    }
    for (auto& u : unset) o.env_unset.push_back(u);
    auto r = base::run(o);
    EXPECT_TRUE(r) << (r ? "" : r.error().text());
    // A child that could not be run has already failed the test; the empty result only lets the
    // remaining checks go on.
    return r ? *r : base::RunResult{};
  }

  std::optional<LastRun> last(const std::string& agent) { return ReadLast(home_.path(), agent); }
  // A missing spool reads as empty text, so tests can check that nothing was spooled without
  // asking whether the file exists.
  std::string spool(const std::string& pane = "%7") {
    return base::read_file(SpoolFile(home_.path(), pane)).value_or("");
  }
};

// Carries one member that must never be sent, last_assistant_message, and two paths that go to a
// live share but not into the spool.
const char* kStop =
    R"({"session_id":"9f1c","transcript_path":"/home/u/.claude/projects/p/9f1c.jsonl",
  "cwd":"/home/u/p","permission_mode":"default","hook_event_name":"Stop","stop_hook_active":false,
  "last_assistant_message":"All done."})";

TEST_F(HookProcess, DeliversTheReducedEventToTheShare) {
  qvtest::FakeHookShare share("tok-123");
  write_agent(share.port(), "tok-123");
  // run skips "--hv" together with the value after it, so "2" is not taken for an event argument.
  auto r = hook({"claude", "--hv", "2"}, kStop,
                {"TMUX_PANE=%7", "TMUX=/tmp/tmux-9/default,4242,0",
                 "CLAUDE_CONFIG_DIR=/home/u/.claude-work"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  auto reqs = share.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].path, "/api/hook");
  EXPECT_EQ(reqs[0].headers["content-type"], "application/json");
  EXPECT_EQ(reqs[0].headers["x-quorvel-token"], "tok-123");
  EXPECT_EQ(reqs[0].headers["connection"], "close");
  auto body = json::parse(reqs[0].body);
  // json here is the ordered kind, so this lists the keys as they stood in the request.
  std::vector<std::string> keys;
  for (auto& [k, v] : body.items()) keys.push_back(k);
  EXPECT_THAT(keys, ::testing::ElementsAre("kind", "pane", "socket", "event", "at", "data"));
  EXPECT_EQ(body["kind"], "claude");
  EXPECT_EQ(body["pane"], "%7");
  // TMUX holds the socket, a process id and a session number; only the part before the first comma
  // is sent.
  EXPECT_EQ(body["socket"], "/tmp/tmux-9/default");
  EXPECT_EQ(body["event"], "Stop");
  // A time in seconds would be about a thousand times smaller, so this also checks the unit.
  EXPECT_GT(body["at"].get<int64_t>(), 1700000000000);
  // config_dir stands last because run adds it from the environment after Reduce has built the
  // other fields.
  EXPECT_EQ(
      body["data"].dump(),
      R"({"hook_event_name":"Stop","session_id":"9f1c","stop_hook_active":false,"permission_mode":"default",)"
      R"("transcript_path":"/home/u/.claude/projects/p/9f1c.jsonl","cwd":"/home/u/p",)"
      R"("config_dir":"/home/u/.claude-work"})");
  auto l = last("claude");
  ASSERT_TRUE(l);
  EXPECT_EQ(l->Outcome, "delivered");
  EXPECT_EQ(l->Event, "Stop");
  EXPECT_EQ(l->Pane, "%7");
  EXPECT_FALSE(base::exists(home_ / "hook-spool"));
}

// The share's record with long members (a tunnel's note, its addresses) is
// larger than the hook's first read: the three members the post needs are
// found wherever they stand, and a record that is not JSON names no share.
TEST_F(HookProcess, AShareRecordOfAnySizeIsRead) {
  qvtest::FakeHookShare share("tok-long");
  state::Agent a;
  a.url = "https://" + std::string(1500, 'u') + ".example";
  a.link = a.url + "/#pin";
  a.tunnelNote = std::string(3000, 'n');
  a.pid = ::getpid();
  a.port = share.port();
  a.token = "tok-long";
  ASSERT_TRUE(state::Write(a));
  // Makes sure the long members really push the record past 4096 bytes; a shorter one would leave
  // the larger read untested.
  ASSERT_GT(base::read_file(home_ / "agent.json")->size(), 4096u);
  hook({"claude", "--hv", "2"}, kStop);
  EXPECT_EQ(share.count(), 1u);
  EXPECT_EQ(last("claude")->Outcome, "delivered");

  std::string text = *base::read_file(home_ / "agent.json");
  ASSERT_TRUE(base::write_file(home_ / "agent.json", text.substr(0, text.size() - 1), 0600));
  hook({"claude", "--hv", "2"}, R"({"hook_event_name":"Notification","message":"hi"})");
  EXPECT_EQ(share.count(), 1u) << "a record cut short names no share";
  EXPECT_EQ(last("claude")->Outcome, "spooled");
}

// The event is read into room that grows as it comes: what stands after
// many kilobytes (a tool's output) is still read, and more than 1 MiB is not
// an event.
TEST_F(HookProcess, AnEventIsReadWholeUpToOneMebibyte) {
  qvtest::FakeHookShare share("tok-big");
  write_agent(share.port(), "tok-big");
  // With the text around it, 900 makes 981 bytes, which fit the first room of 1024. 5000 needs the
  // room doubled up to 8192, and 300000 up to 524288.
  for (size_t size : {900, 5000, 300000}) {
    SCOPED_TRACE(size);
    const std::string event = R"({"tool_response":{"stdout":")" + std::string(size, 'x') +
                              R"("},"hook_event_name":"Notification","message":"m)" +
                              std::to_string(size) + R"("})";
    hook({"claude", "--hv", "2"}, event);
    auto reqs = share.requests();
    ASSERT_FALSE(reqs.empty());
    auto body = json::parse(reqs.back().body);
    EXPECT_EQ(body["event"], "Notification");
    // The message holds the size, so a request left over from an earlier round cannot pass for
    // this one.
    EXPECT_EQ(body["data"]["message"], "m" + std::to_string(size));
  }
  const size_t before = share.count();
  // The filler alone is as long as the limit, so reading stops inside the string and the rest is
  // ignored. What was read is broken JSON, which ends as unreadable instead of being sent in part.
  hook({"claude", "--hv", "2"},
       R"({"tool_response":")" + std::string(1 << 20, 'x') + R"(","hook_event_name":"Stop"})");
  EXPECT_EQ(share.count(), before);
  EXPECT_EQ(last("claude")->Outcome, "unreadable");
}

TEST_F(HookProcess, WithoutAShareStopIsSpooledAndToolEventsAreCounted) {
  // No agent.json has been written, so send finds no share and returns 0.
  auto r = hook({"claude", "--hv", "2"}, kStop);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out + r.err, "");
  std::string line = spool();
  ASSERT_FALSE(line.empty());
  EXPECT_EQ(line.back(), '\n');
  EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
  auto ev = json::parse(line);
  EXPECT_EQ(
      ev["data"].dump(),
      R"({"hook_event_name":"Stop","session_id":"9f1c","stop_hook_active":false,"permission_mode":"default"})");
  // The time is the only part the test cannot foresee, so it is taken from the line itself;
  // everything else is compared byte for byte.
  std::string want =
      R"({"kind":"claude","pane":"%7","socket":"/tmp/tmux-9/default","event":"Stop","at":)" +
      std::to_string(ev["at"].get<int64_t>()) + R"(,"data":)" + ev["data"].dump() + "}\n";
  EXPECT_EQ(line, want);
  EXPECT_EQ(last("claude")->Outcome, "spooled");

  auto t =
      hook({"claude"},
           R"({"hook_event_name":"PostToolUse","tool_name":"Bash","tool_input":{"command":"ls"}})");
  EXPECT_EQ(t.exit_code, 0);
  EXPECT_EQ(*base::read_file(home_ / "hook-last/dropped.log"), "PostToolUse\n");
  EXPECT_EQ(spool(), line);  // no second spool line
  // Comes well within thirty seconds of the Stop, and is recorded only because the outcome changed
  // from spooled to dropped.
  EXPECT_EQ(last("claude")->Outcome, "dropped");
}

// A share that ended but was not reaped yet: its process id is still taken,
// but the socket it listened on closed as it ended. The event is spooled, and
// the hook is not held up by the port.
TEST_F(HookProcess, AShareThatEndedUnreapedGetsNothing) {
  int ports[2];
  ASSERT_EQ(::pipe(ports), 0);
  pid_t share = ::fork();
  ASSERT_GE(share, 0);
  // The child leaves through _exit on each path, so it neither goes on with the tests nor runs the
  // test program's exit handlers.
  if (share == 0) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // No port was set, so the system picks a free one at bind and getsockname tells which.
    socklen_t len = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd, 4) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      ::_exit(1);
    int port = ntohs(a.sin_port);
    ::_exit(::write(ports[1], &port, sizeof port) == sizeof port ? 0 : 1);
  }
  ::close(ports[1]);
  int port = 0;
  // The parent has closed its own writing end, so a child that failed to listen gives end of file
  // here instead of a wait without end.
  ASSERT_EQ(::read(ports[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));
  ::close(ports[0]);
  // Ended and left unreaped: WNOWAIT keeps it a zombie.
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, share, &info, WEXITED | WNOWAIT), 0);
  ASSERT_EQ(::kill(share, 0), 0) << "a zombie's id is still taken";
  write_agent(port, "t", share);

  auto r = hook({"claude", "--hv", "2"}, kStop);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_THAT(spool(), ::testing::HasSubstr(R"("event":"Stop")"));
  EXPECT_EQ(last("claude")->Outcome, "spooled");
  ::waitpid(share, nullptr, 0);
}

TEST_F(HookProcess, ARefusingShareCountsAsNoShare) {
  qvtest::FakeHookShare share("right");
  write_agent(share.port(), "wrong");
  hook({"gemini", "--hv", "1"}, R"({"hook_event_name":"AfterAgent","session_id":"g"})");
  // The request did arrive, so this tells a refusal from a call never made; a status outside 200
  // to 299 is then spooled like no answer.
  EXPECT_EQ(share.count(), 1u);
  EXPECT_EQ(last("gemini")->Outcome, "spooled");
  EXPECT_THAT(spool(), HasSubstr(R"("kind":"gemini")"));

  // A record without a port, or whose process is gone, makes no call at all.
  write_agent(0, "right");
  hook({"qwen"}, R"({"hook_event_name":"Stop"})");
  // This id is beyond the highest one Linux gives out, so no process can have it.
  write_agent(share.port(), "right", 0x3ffffff0);
  hook({"qwen"}, R"({"hook_event_name":"SessionEnd"})");
  EXPECT_EQ(share.count(), 1u);
  EXPECT_EQ(last("qwen")->Outcome, "spooled");
  // Looks in the spool because the last-run record still names the first event: the outcome was
  // spooled both times.
  EXPECT_THAT(spool(), HasSubstr(R"("event":"SessionEnd")"));
}

// A share that died leaves its port free; another local user who takes it
// must not receive the token and the event. What counts is the listener that
// a connection to 127.0.0.1 reaches: one on [::] takes it too, one on [::1]
// beside our share's does not.
TEST_F(HookProcess, APortHeldByAnotherUserGetsNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs a second user to hold the port";
  struct Case {
    const char* name;
    int family;
    const char* address;
    bool beside_share;  // at the port of a running share of ours
  } cases[] = {
      {"IPv4 loopback", AF_INET, "127.0.0.1", false},
      {"dual-stack any", AF_INET6, "::", false},
      {"IPv6 loopback beside ours", AF_INET6, "::1", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<qvtest::FakeHookShare> share;
    if (c.beside_share) share.emplace("secret-token");
    // Port 0 lets the system choose; beside our own share the other user must take exactly the
    // share's port.
    int want_port = share ? share->port() : 0;
    // ready brings the listener's port to the parent; seen gets one byte if a connection reaches
    // that listener.
    int ready[2], seen[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(seen), 0);
    pid_t child = ::fork();
    if (child == 0) {
      // The group has to be changed first: once the user is no longer root, setgid is not allowed.
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(1);
      int fd = ::socket(c.family, SOCK_STREAM, 0);
      int off = 0;
      // Turning V6ONLY off lets the [::] listener take IPv4 connections too, whatever the system's
      // default is.
      if (c.family == AF_INET6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
      sockaddr_storage ss{};
      socklen_t len;
      if (c.family == AF_INET) {
        auto* a = reinterpret_cast<sockaddr_in*>(&ss);
        a->sin_family = AF_INET;
        a->sin_port = htons(static_cast<uint16_t>(want_port));
        ::inet_pton(AF_INET, c.address, &a->sin_addr);
        len = sizeof *a;
      } else {
        auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(static_cast<uint16_t>(want_port));
        ::inet_pton(AF_INET6, c.address, &a->sin6_addr);
        len = sizeof *a;
      }
      if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0 || ::listen(fd, 8) != 0)
        ::_exit(1);
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
      int port = ntohs(c.family == AF_INET ? reinterpret_cast<sockaddr_in*>(&ss)->sin_port
                                           : reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
      ::write(ready[1], &port, sizeof port);
      // The listener becomes readable once a connection is waiting, so the child can report
      // contact without accepting it.
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 10000) > 0) ::write(seen[1], "C", 1);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(seen[1]);
    int port = 0;
    ASSERT_EQ(::read(ready[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));
    write_agent(port, "secret-token");  // our own pid: alive
    hook({"claude"}, R"({"hook_event_name":"Stop"})");
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    char ch;
    // 0 means end of file: the child is gone and the parent closed its own writing end, so nothing
    // was ever written. Had that end stayed open, this read would block.
    EXPECT_EQ(::read(seen[0], &ch, 1), 0) << "the other user's listener was contacted";
    ::close(ready[0]);
    ::close(seen[0]);
    if (share) {
      // In this case the hook must still deliver: refusing any port that another user also holds
      // on another address would lose the event.
      EXPECT_EQ(share->count(), 1u);
      EXPECT_EQ(last("claude")->Outcome, "delivered");
    } else {
      EXPECT_EQ(last("claude")->Outcome, "spooled");
      EXPECT_THAT(spool(), HasSubstr(R"("event":"Stop")"));
    }
  }
}

TEST_F(HookProcess, AShareThatHangsIsLeftAfterTheDeadline) {
  qvtest::FakeHookShare share("t");
  share.set_silent(true);
  write_agent(share.port(), "t");
  auto r = hook({"claude"}, R"({"hook_event_name":"Notification","message":"hi"})");
  EXPECT_EQ(r.exit_code, 0);
  // Without a response head the post gives status 0, so the event is spooled even though a share
  // was listening.
  EXPECT_EQ(last("claude")->Outcome, "spooled");
  EXPECT_THAT(spool(), HasSubstr(R"("event":"Notification")"));
}

TEST_F(HookProcess, OutsideAPaneAndUnreadableInput) {
  qvtest::FakeHookShare share("t");
  write_agent(share.port(), "t");
  hook({"claude"}, kStop, {}, {"TMUX_PANE", "TMUX"});
  auto l = last("claude");
  ASSERT_TRUE(l);
  EXPECT_EQ(l->Outcome, "outside-tmux");
  // The name is known because the event is reduced before the pane is checked.
  EXPECT_EQ(l->Event, "Stop");
  EXPECT_EQ(l->Pane, "");

  // The pane is valid here, so the run gets past that check and ends on the unreadable payload.
  for (std::string bad : {"", "[1]", "\"x\"", "not json"}) {
    auto r = hook({"gemini"}, bad);
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_EQ(last("gemini")->Outcome, "unreadable") << bad;
  }
  // The share was up with a matching token the whole time, so the runs themselves held back.
  EXPECT_EQ(share.count(), 0u);

  // JSON null is an event with an empty name and empty data.
  hook({"qwen"}, "null");
  auto reqs = share.requests();
  ASSERT_EQ(reqs.size(), 1u);
  auto body = json::parse(reqs[0].body);
  EXPECT_EQ(body["event"], "");
  EXPECT_EQ(body["data"], json::object());
  EXPECT_EQ(last("qwen")->Outcome, "delivered");
}

TEST_F(HookProcess, APaneIdOfAnotherFormIsNoPane) {
  qvtest::FakeHookShare share("t");
  write_agent(share.port(), "t");
  // In tmux a semicolon separates commands, so the first value would carry a second one if it were
  // handed on. The others show that a space, missing digits, ten digits, a session prefix or a
  // missing percent sign is enough to refuse the id.
  for (std::string pane : {"%0;kill-server", "%0;", "%7 ", "%", "%1234567890", "work:%7", "12"}) {
    auto r = hook({"claude"}, kStop, {"TMUX_PANE=" + pane, "TMUX=/tmp/tmux-9/default,4242,0"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out + r.err, "") << pane;
    auto l = last("claude");
    ASSERT_TRUE(l) << pane;
    EXPECT_EQ(l->Outcome, "outside-tmux") << pane;
    // The refused value is not recorded either: the pane is left empty.
    EXPECT_EQ(l->Pane, "") << pane;
    EXPECT_EQ(spool(pane), "") << pane;
  }
  EXPECT_EQ(share.count(), 0u);
}

TEST_F(HookProcess, ClaudeBackgroundSessions) {
  qvtest::FakeHookShare share("t");
  write_agent(share.port(), "t");
  hook({"claude"}, R"({"hook_event_name":"Stop"})", {"CLAUDE_CODE_SESSION_KIND=bg"},
       {"TMUX_PANE", "TMUX"});
  auto reqs = share.requests();
  ASSERT_EQ(reqs.size(), 1u);
  // The pane is sent though empty, while the socket is left out because TMUX is unset.
  EXPECT_EQ(reqs[0].body.find(R"({"kind":"claude","pane":"","event":"Stop",)"), 0u) << reqs[0].body;
  EXPECT_THAT(reqs[0].body, HasSubstr(R"(,"background":true})"));
  EXPECT_EQ(last("claude")->Outcome, "delivered");
}

TEST_F(HookProcess, EventAsLastArgumentForCodex) {
  qvtest::FakeHookShare share("t");
  write_agent(share.port(), "t");
  std::string ev = R"({"type":"agent-turn-complete","turn-id":"12","last-assistant-message":"ok"})";
  // "--hv" and "1" are skipped together, which leaves the event as the last argument; standard
  // input is empty, so the fields can only come from there.
  hook({"codex", "--hv", "1", ev}, "");
  // For claude the same last argument is ignored and standard input is read.
  hook({"claude", "--help", ev}, R"({"hook_event_name":"UserPromptSubmit","prompt":"secret"})");
  auto reqs = share.requests();
  ASSERT_EQ(reqs.size(), 2u);
  auto a = json::parse(reqs[0].body);
  EXPECT_EQ(a["event"], "agent-turn-complete");
  EXPECT_EQ(a["data"]["type"], "agent-turn-complete");
  EXPECT_EQ(a["data"]["turn-id"], "12");
  auto b = json::parse(reqs[1].body);
  EXPECT_EQ(b["event"], "UserPromptSubmit");
  EXPECT_THAT(reqs[1].body, Not(HasSubstr("secret")));
}

TEST_F(HookProcess, ProbeHelpAndNoAgent) {
  // The probe is answered before the agent name is looked up or anything is read, so an unknown
  // agent works as well.
  auto probe = hook({"whatever"}, kStop, {"QV_HOOK_PROBE=1", "TMUX_PANE=%7"});
  EXPECT_EQ(probe.out, "qv hook ok\n");
  EXPECT_EQ(probe.exit_code, 0);
  // The answer comes before any outcome is noted, so a probe leaves no trace in the home folder.
  EXPECT_FALSE(base::exists(home_ / "hook-last"));

  auto none = hook({}, kStop);
  EXPECT_EQ(none.exit_code, 0);
  EXPECT_EQ(none.out + none.err, "");
  EXPECT_FALSE(base::exists(home_ / "hook-last"));

  // Here the flag stands in the agent's place; after an agent name, as in the codex test above, it
  // does not stop the event.
  for (std::string h : {"--help", "-h"}) {
    auto help = hook({h}, "");
    EXPECT_EQ(help.out,
              "qv hook is run by coding agents (qv hooks install puts it there), not by hand\n");
    EXPECT_EQ(help.exit_code, 0);
  }
}

}  // namespace
}  // namespace qv::hookclient
