/*
 * Feeds hand-written transcript lines to the decoder and checks the messages, blocks and turn
 * reports that come back. feed passes the lines to one decoder in order, so early lines can set up
 * a turn or a tool call for later ones. Messages are joined over all the lines while turn reports
 * stay one a line, so the two indexes differ once a line yields no message. The ClaudeText tests
 * call the text functions directly, and the last test checks the JSON of the records.
 */
#include "qv/chat/claude.h"

#include <gtest/gtest.h>

#include "qv/chat/values.h"

namespace qv::chat {
namespace {

// Lines fed in order; each line's offset follows from the ones before it.
struct Fed {
  std::vector<Message> msgs;
  std::vector<std::optional<Turn>> turns;  // one a line
};

// Turn and tool-call state carries over from line to line, as one decoder reads them all. The + 1
// counts the line end, which the given strings leave out: after a line of 50 bytes the next offset
// is 51.
Fed feed(Decoder& d, const std::vector<std::string>& lines) {
  Fed f;
  int64_t off = 0;
  for (const auto& l : lines) {
    auto r = d.decode(l, off);
    for (auto& m : r.messages) f.msgs.push_back(std::move(m));
    f.turns.push_back(r.turn);
    off += static_cast<int64_t>(l.size()) + 1;
  }
  return f;
}

Fed feedClaude(const std::vector<std::string>& lines) {
  auto d = newDecoder("claude");
  return feed(*d, lines);
}

// The text goes through dump, so quotes and line ends in it are escaped. The fixed time decodes to
// a TS of 1740823200000.
std::string prompt(const std::string& uuid, const std::string& text) {
  return R"({"type":"user","uuid":")" + uuid +
         R"(","timestamp":"2025-03-01T10:00:00Z","message":{"role":"user","content":)" +
         json(text).dump() + "}}";
}

// content and stop are raw JSON, so a stop text needs quotes of its own and null can be given as
// null. An empty stop leaves the key out. The time is in whole seconds and decodes to
// 1740823201000.
std::string assistant(const std::string& uuid, const std::string& content,
                      const std::string& stop = "") {
  std::string s = R"({"type":"assistant","uuid":")" + uuid +
                  R"(","timestamp":1740823201,"message":{"content":)" + content;
  if (!stop.empty()) s += R"(,"stop_reason":)" + stop;
  return s + "}}";
}

// With no uuid the first line becomes "o0", and that one id serves the message, its turn and the
// turn report.
TEST(ClaudeDecoder, PromptWithoutUUIDTakesItsOffset) {
  auto f = feedClaude({R"({"type":"user","message":{"content":"hello"}})"});
  ASSERT_EQ(f.msgs.size(), 1u);
  EXPECT_EQ(f.msgs[0].ID, "o0");
  EXPECT_EQ(f.msgs[0].Turn, "o0");
  EXPECT_EQ(f.msgs[0].Role, "user");
  EXPECT_EQ(f.msgs[0].Agent, "claude");
  ASSERT_TRUE(f.turns[0]);
  EXPECT_EQ(f.turns[0]->ID, "o0");
  EXPECT_EQ(f.turns[0]->State, "working");
}

TEST(ClaudeDecoder, SidechainLinesOnlyForSubagentTranscripts) {
  std::string line =
      R"({"type":"user","uuid":"s1","isSidechain":true,"message":{"content":"task"}})";
  EXPECT_TRUE(feedClaude({line}).msgs.empty());
  // The same line again: the subagent decoder reads what the main one drops.
  auto sub = newDecoder("claude/subagent");
  auto f = feed(*sub, {line});
  ASSERT_EQ(f.msgs.size(), 1u);
  EXPECT_EQ(f.msgs[0].ID, "s1");
  // startsTurn reads the line as a main-transcript decoder would.
  EXPECT_FALSE(sub->startsTurn(line));
  EXPECT_TRUE(sub->startsTurn(prompt("p", "hi")));
}

TEST(ClaudeDecoder, TurnStatesFollowTheAssistant) {
  auto f = feedClaude({
      prompt("u1", "do it"),
      assistant("a1", R"([{"type":"text","text":""}])"),  // 1: no message
      assistant("a2", R"([{"type":"tool_use","id":"c1","name":"Bash","input":{}}])",
                R"("tool_use")"),                                                      // 2
      assistant("a3", R"([{"type":"text","text":"done"}])", "null"),                   // 3
      assistant("a4", R"([{"type":"tool_use","id":"c2","name":"Read","input":{}}])"),  // 4
      assistant("a5", R"([{"type":"text","text":"   "}])", R"("end_turn")"),           // 5
      R"({"type":"system","subtype":"turn_duration","durationMs":1234.9,"timestamp":1740823300})",
      R"({"type":"system","subtype":"turn_duration","durationMs":1234.9,"timestamp":1740823300})",
  });
  // a1's empty text makes no block and so no message, and the two turn_duration lines make none
  // either, so index 4 is a5.
  ASSERT_EQ(f.msgs.size(), 5u);  // prompt, a2..a5
  EXPECT_EQ(f.msgs[4].Blocks[0].Text, "   ") << "a text item of spaces is a block";
  EXPECT_EQ(f.turns[0]->State, "working");
  EXPECT_FALSE(f.turns[1]) << "already working";
  EXPECT_FALSE(f.turns[2]) << "a tool-use stop keeps the turn working";
  ASSERT_TRUE(f.turns[3]);
  // The stop is null, so the text "done" with no tool call beside it ends the turn.
  EXPECT_EQ(f.turns[3]->State, "completed");
  EXPECT_EQ(f.turns[3]->At, 1740823201000);
  ASSERT_TRUE(f.turns[4]);
  // The call c2 comes after the completion and opens u1 again.
  EXPECT_EQ(f.turns[4]->State, "working");
  ASSERT_TRUE(f.turns[5]);
  // Blank text is no output, but the string "end_turn" decides without it.
  EXPECT_EQ(f.turns[5]->State, "completed");
  ASSERT_TRUE(f.turns[6]);
  EXPECT_EQ(f.turns[6]->ID, "u1");
  // The duration is new, so the completed turn is reported again, with 1234.9 cut to 1234; the
  // same line a second time reports nothing.
  EXPECT_EQ(f.turns[6]->DurationMs, 1234);
  EXPECT_FALSE(f.turns[7]);
  for (const auto& m : f.msgs) EXPECT_EQ(m.Turn, "u1");
}

// Without a prompt turn_ is empty: the message is still given, with an empty Turn, but even
// "end_turn" reports nothing.
TEST(ClaudeDecoder, AssistantWithoutATurnReportsNone) {
  auto f = feedClaude({assistant("a1", R"([{"type":"text","text":"hi"}])", R"("end_turn")")});
  ASSERT_EQ(f.msgs.size(), 1u);
  EXPECT_EQ(f.msgs[0].Turn, "");
  EXPECT_FALSE(f.turns[0]);
}

TEST(ClaudeDecoder, UserLinesByKind) {
  struct Case {
    std::string name;
    std::string line;
    std::string role;       // empty: no message
    std::string blockType;  // of the first block
    std::string blockName;
    std::string blockText;
    std::string turnState;  // empty: no turn reported
  };
  // Opens the line up to its content value; a case adds the content and closes with "}}".
  const std::string sr = R"({"type":"user","uuid":"x","message":{"content":)";
  Case cases[] = {
      {"slash command",
       sr +
           json("<command-message>review</command-message>\n<command-name>/review</"
                "command-name>\n<command-args> 12 </command-args>")
               .dump() +
           "}}",
       "system", "command", "/review", "12", ""},
      {"shell command", sr + json("<bash-input> ls -la </bash-input>").dump() + "}}", "system",
       "command", "!", "ls -la", ""},
      {"shell output",
       sr +
           json("<bash-stdout>\x1b[31mred\x1b[0m\nok</bash-stdout><bash-stderr>warn\x07</"
                "bash-stderr>")
               .dump() +
           "}}",
       "system", "command_output", "", "red\nok\nwarn", ""},
      {"empty shell output",
       sr + json("<bash-stdout></bash-stdout><bash-stderr></bash-stderr>").dump() + "}}", "", "",
       "", "", ""},
      {"reminder in capitals", sr + json("<SYSTEM-REMINDER>x</SYSTEM-REMINDER>").dump() + "}}", "",
       "", "", "", ""},
      {"harness phrase",
       sr +
           json("  Caveat: The messages below were generated by the user while running local "
                "commands.")
               .dump() +
           "}}",
       "", "", "", "", ""},
      {"unknown tag is the user's", sr + json("<mytag>hello</mytag>").dump() + "}}", "user", "text",
       "", "<mytag>hello</mytag>", "working"},
      {"interrupt text", sr + json("[Request interrupted by user]").dump() + "}}", "system",
       "interrupted", "", "", "interrupted"},
      {"interrupt id",
       R"({"type":"user","uuid":"x","interruptedMessageId":"m","message":{"content":"whatever"}})",
       "system", "interrupted", "", "", "interrupted"},
      {"meta text", R"({"type":"user","uuid":"x","isMeta":true,"message":{"content":"note"}})", "",
       "", "", "", ""},
      {"meta with result",
       R"({"type":"user","uuid":"x","isSynthetic":true,"message":{"content":[{"type":"text","text":"t"},{"type":"tool_result","tool_use_id":"c","content":"out"}]}})",
       "tool", "tool_result", "", "", ""},
      {"blank prompt", sr + R"("  \n "}})", "", "", "", "", ""},
      {"list prompt", sr + R"(["a", {"type":"image"}, {"type":"text","text":"b"}]}})", "user",
       "text", "", "a", "working"},
  };
  for (const auto& c : cases) {
    // A prompt first, so that a turn is known.
    auto f = feedClaude({prompt("p", "first"), c.line});
    SCOPED_TRACE(c.name);
    if (c.role.empty()) {
      EXPECT_EQ(f.msgs.size(), 1u);
    } else {
      ASSERT_EQ(f.msgs.size(), 2u);
      const auto& m = f.msgs[1];
      EXPECT_EQ(m.Role, c.role);
      ASSERT_FALSE(m.Blocks.empty());
      // Only the first block is compared: the list prompt has three, and "a" is the first.
      EXPECT_EQ(m.Blocks[0].Type, c.blockType);
      EXPECT_EQ(m.Blocks[0].Name, c.blockName);
      EXPECT_EQ(m.Blocks[0].Text, c.blockText);
    }
    // Commands, their output and tool results give a message but no turn report; among these cases
    // only prompts and interrupts report.
    if (c.turnState.empty()) {
      EXPECT_FALSE(f.turns[1]);
    } else {
      ASSERT_TRUE(f.turns[1]);
      EXPECT_EQ(f.turns[1]->State, c.turnState);
    }
  }
}

// The command line sets the turn to its own id without a report, and the two system lines after
// it, which set no turn, are stamped with that id.
TEST(ClaudeDecoder, CommandsMoveTheTurnAndTheirOutputStaysThere) {
  auto f = feedClaude({
      prompt("p", "first"),
      R"({"type":"user","uuid":"cmd","message":{"content":"<command-name>/compact</command-name>"}})",
      R"({"type":"system","uuid":"out","subtype":"local_command","content":"<local-command-stdout>Compacted</local-command-stdout>"})",
      R"({"type":"system","uuid":"cb","subtype":"compact_boundary"})",
  });
  ASSERT_EQ(f.msgs.size(), 4u);
  EXPECT_EQ(f.msgs[1].Turn, "cmd");
  EXPECT_EQ(f.msgs[2].Turn, "cmd");
  EXPECT_EQ(f.msgs[2].Blocks[0].Type, "command_output");
  EXPECT_EQ(f.msgs[2].Blocks[0].Text, "Compacted");
  EXPECT_FALSE(f.msgs[2].Blocks[0].IsError);
  EXPECT_EQ(f.msgs[3].Blocks[0].Type, "compacted");
  EXPECT_FALSE(f.turns[1]);
}

TEST(ClaudeDecoder, ToolResultsWithDiffsAndSubagents) {
  // The first hunk has a line that is not text (7) and is dropped, the second has a start given as
  // text, which drops the hunk, and the third has a fraction and a count as text, which are read
  // as 10 and 1.
  std::string patch = R"({"filePath":"/src/a.go","structuredPatch":[
      {"oldStart":1,"oldLines":2,"newStart":1,"newLines":3,"lines":[" a","-b","+c","+d",7]},
      {"oldStart":"9","newStart":9,"lines":["x"]},
      {"oldStart":10.7,"oldLines":"1","newStart":11,"newLines":1,"lines":["-y","+z"]}]})";
  std::string result =
      R"({"type":"tool_result","tool_use_id":"c1","content":[{"type":"text","text":"edited"}]})";
  auto f = feedClaude({
      prompt("p", "go"),
      assistant("a",
                R"([{"type":"tool_use","id":"c1","name":"Edit","input":{"file_path":"/src/a.go"}},
                         {"type":"tool_use","id":"t1","name":"Task","input":{"subagent_type":"Explore","description":"find things\nmore"}}])"),
      R"({"type":"user","uuid":"r","message":{"content":[)" + result + R"(]},"toolUseResult":)" +
          patch + "}",
      R"({"type":"user","uuid":"r2","message":{"content":[)" + result +
          R"(,{"type":"text","text":"and"}]},"toolUseResult":)" + patch + "}",
      R"({"type":"user","uuid":"r3","message":{"content":[{"type":"tool_result","tool_use_id":"t1","content":"found","is_error":true}]},"toolUseResult":{"agentId":"abc123"}})",
  });
  ASSERT_EQ(f.msgs.size(), 5u);
  const auto& call = f.msgs[1];
  EXPECT_EQ(call.Blocks[0].Summary, "/src/a.go");
  ASSERT_TRUE(call.Subagent);
  // The Task call makes the subagent; the Edit call before it makes none. The description is cut
  // at its first line end, and the ID stays empty until a result brings it.
  EXPECT_EQ(call.Subagent->Type, "Explore");
  EXPECT_EQ(call.Subagent->Description, "find things\xE2\x80\xA6");
  EXPECT_EQ(call.Subagent->ID, "");

  const auto& tool = f.msgs[2];
  // Result and diff alone make the role "tool"; the extra text in r2 makes it "user", with the
  // diff still right after the result.
  EXPECT_EQ(tool.Role, "tool");
  ASSERT_EQ(tool.Blocks.size(), 2u);
  EXPECT_EQ(tool.Blocks[0].Type, "tool_result");
  EXPECT_EQ(tool.Blocks[0].Name, "Edit");
  EXPECT_EQ(tool.Blocks[0].Output, "edited");
  EXPECT_EQ(tool.Blocks[1].Type, "diff");
  EXPECT_EQ(tool.Blocks[1].Path, "/src/a.go");
  ASSERT_EQ(tool.Blocks[1].Hunks.size(), 2u) << "a hunk with a text start is skipped";
  EXPECT_EQ(tool.Blocks[1].Hunks[0].Lines, (std::vector<std::string>{" a", "-b", "+c", "+d"}));
  EXPECT_EQ(tool.Blocks[1].Hunks[0].NewLines, 3);
  EXPECT_EQ(tool.Blocks[1].Hunks[1].OldStart, 10);
  EXPECT_EQ(tool.Blocks[1].Hunks[1].OldLines, 1);
  EXPECT_FALSE(tool.Subagent);

  EXPECT_EQ(f.msgs[3].Role, "user");
  ASSERT_EQ(f.msgs[3].Blocks.size(), 3u);
  EXPECT_EQ(f.msgs[3].Blocks[1].Type, "diff");

  const auto& sub = f.msgs[4];
  EXPECT_EQ(sub.Blocks[0].Name, "Task");
  EXPECT_TRUE(sub.Blocks[0].IsError);
  ASSERT_TRUE(sub.Subagent);
  // The ID comes from this line's toolUseResult, the type from the remembered call t1.
  EXPECT_EQ(sub.Subagent->ID, "abc123");
  EXPECT_EQ(sub.Subagent->Type, "Explore");
}

// Each size is above its limit: 45 hunks against 40, 410 lines against 400 and 1200 characters
// against 1000. No prompt is fed, since a tool result gives a message without a turn.
TEST(ClaudeDecoder, DiffsAreBounded) {
  json patch = json::array();
  for (int i = 0; i < 45; ++i) {
    json lines = json::array();
    for (int k = 0; k < 410; ++k) lines.push_back(std::string(1200, 'l'));
    patch.push_back({{"oldStart", i}, {"newStart", i}, {"lines", lines}});
  }
  json line = {{"type", "user"},
               {"uuid", "r"},
               {"message", {{"content", {{{"type", "tool_result"}, {"tool_use_id", "c"}}}}}},
               {"toolUseResult", {{"structuredPatch", patch}}}};
  auto f = feedClaude({line.dump()});
  ASSERT_EQ(f.msgs.size(), 1u);
  const auto& d = f.msgs[0].Blocks[1];
  EXPECT_EQ(d.Hunks.size(), 40u);
  EXPECT_EQ(d.Hunks[0].Lines.size(), 400u);
  EXPECT_EQ(d.Hunks[0].Lines[0].size(), 1000u);
}

TEST(ClaudeDecoder, ToolNamesAreForgottenPast1024) {
  std::vector<std::string> lines = {prompt("p", "go")};
  // The first call is a Task, so the test also shows that the remembered subagent goes with the
  // name.
  lines.push_back(assistant(
      "a0", R"([{"type":"tool_use","id":"first","name":"Task","input":{"subagent_type":"x"}}])"));
  // The check runs before an insert and asks for more than 1024: c1024 finds 1024 entries and
  // still goes in as the 1025th.
  for (int i = 1; i <= 1024; ++i)
    lines.push_back(assistant(
        "a" + std::to_string(i),
        R"([{"type":"tool_use","id":"c)" + std::to_string(i) + R"(","name":"Bash","input":{}}])"));
  // names now holds 1025 entries; the next call empties it first.
  lines.push_back(assistant("b", R"([{"type":"tool_use","id":"next","name":"Grep","input":{}}])"));
  lines.push_back(
      R"({"type":"user","uuid":"r","message":{"content":[{"type":"tool_result","tool_use_id":"first"},{"type":"tool_result","tool_use_id":"next"}]}})");
  auto f = feedClaude(lines);
  const auto& r = f.msgs.back();
  // The call "first" was forgotten, so its result appears without a name; "next" went in after the
  // clearing.
  EXPECT_EQ(r.Blocks[0].Name, "");
  EXPECT_EQ(r.Blocks[1].Name, "Grep");
  EXPECT_FALSE(r.Subagent);
}

TEST(ClaudeDecoder, AssistantFields) {
  auto f = feedClaude({
      prompt("p", "go"),
      R"({"type":"assistant","uuid":"a","parentUuid":"p","isApiErrorMessage":true,"timestamp":"2025-03-01T10:00:01.250Z",
          "message":{"content":[{"type":"thinking","thinking":"hmm"},{"type":"redacted_thinking"},{"type":"thinking","thinking":"  "},
          {"type":"server_tool_use","id":"w","input":{"query":"q"}},{"type":"web_search_tool_result","tool_use_id":"w","content":{"k":1}},
          {"type":"mystery"},7,"  "],"stop_reason":"max_tokens"}})",
  });
  ASSERT_EQ(f.msgs.size(), 2u);
  const auto& m = f.msgs[1];
  EXPECT_EQ(m.ParentID, "p");
  EXPECT_TRUE(m.Error);
  EXPECT_EQ(m.TS, 1740823201250);
  // Three of the eight items make blocks: redacted and blank thinking, the unknown type, the
  // number and the bare string of spaces give none.
  ASSERT_EQ(m.Blocks.size(), 3u);
  EXPECT_EQ(m.Blocks[0].Type, "reasoning");
  EXPECT_EQ(m.Blocks[1].Type, "tool_call");
  // The call has no name and gets "tool"; its result, in the same line, finds that name by the
  // call id w.
  EXPECT_EQ(m.Blocks[1].Name, "tool");
  EXPECT_EQ(m.Blocks[1].Summary, "q");
  EXPECT_EQ(m.Blocks[2].Type, "tool_result");
  EXPECT_EQ(m.Blocks[2].Name, "tool");
  // Result content that is an object comes out as its JSON text.
  EXPECT_EQ(m.Blocks[2].Output, R"({"k":1})");
  EXPECT_EQ(f.turns[1]->State, "completed");
}

// None of these may yield a message or spoil the decoder for the prompt fed last. They cover text
// that does not parse, wrong types in known places, and two big inputs: 3 MiB of text without an
// end and 100000 open braces.
TEST(ClaudeDecoder, BadLinesYieldNothingAndReadingGoesOn) {
  std::vector<std::string> bad = {
      "",
      "not json",
      R"({"type":"user","message":{"content":"cut off)",
      R"([{"type":"user"}])",
      R"({"type":"progress","data":{}})",
      R"({"type":"user","message":"a string"})",
      R"({"type":"user","message":{"content":42}})",
      R"({"type":"assistant","message":{"content":{"not":"a list"}}})",
      R"({"type":"user","uuid":7,"timestamp":{},"message":{"content":[null,true,{"type":"text","text":5}]}})",
      R"({"type":"system","subtype":"local_command","content":7})",
      "{\"type\":\"user\",\"message\":{\"content\":\"" + std::string(3 << 20, 'x'),
      std::string(100000, '{'),
  };
  std::vector<std::string> lines = bad;
  lines.push_back(prompt("p", "after the bad ones"));
  auto f = feedClaude(lines);
  ASSERT_EQ(f.msgs.size(), 1u);
  EXPECT_EQ(f.msgs[0].Blocks[0].Text, "after the bad ones");
  // A broken UTF-8 sequence inside a text does not lose the line.
  auto g = feedClaude({"{\"type\":\"user\",\"uuid\":\"q\",\"message\":{\"content\":\"caf\xC3\"}}"});
  ASSERT_EQ(g.msgs.size(), 1u);
  // The lone lead byte C3 becomes U+FFFD, which is EF BF BD in UTF-8.
  EXPECT_EQ(g.msgs[0].Blocks[0].Text, "caf\xEF\xBF\xBD");
}

TEST(ClaudeDecoder, PastedPromptsAreUnwrapped) {
  auto f =
      feedClaude({prompt("p", "<pasted_content id=\"1\">\nthe text\n</pasted_content id=\"1\">")});
  ASSERT_EQ(f.msgs.size(), 1u);
  EXPECT_EQ(f.msgs[0].Blocks[0].Text, "the text");
}

// Covers whole tag names in either case, a tag cut off by the end of the text, attributes after
// the name, and matching only at the start: "hello <system-reminder>" is the user's.
TEST(ClaudeText, HarnessText) {
  struct {
    std::string in;
    bool want;
  } cases[] = {
      {"<system-reminder>x", true},
      {"\n\t <Task-Notification>", true},
      {"<command-name>", true},
      {"<bash-input", true},
      {"<user-prompt-submit-hook attr=1>", true},
      {"<system-reminders>", false},
      {"<mytag>", false},
      {"< system-reminder>", false},
      {"<channel source=\"x\">", true},
      {"No response requested.", true},
      {"Another Claude session sent a message", true},
      {"this session is being continued from a previous conversation", true},
      {"hello <system-reminder>", false},
      {std::string(300, ' ') + "<system-reminder>", true},  // leading space is skipped first
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(harnessText(c.in), c.want) << c.in;
}

// Only the first element counts, a missing closing tag gives the rest of the text, and a tag with
// an attribute is not found.
TEST(ClaudeText, TagBody) {
  EXPECT_EQ(tagBody("a<x>b</x>c", "x"), "b");
  EXPECT_EQ(tagBody("<x>open to the end", "x"), "open to the end");
  EXPECT_EQ(tagBody("<x>1</x><x>2</x>", "x"), "1");
  EXPECT_EQ(tagBody("<x a=1>b</x>", "x"), std::nullopt);
  EXPECT_EQ(tagBody("none", "x"), std::nullopt);
}

// Some literals are split in two because a hex escape takes every hex digit after it: an e written
// straight after \x7f would become part of the number. Tab and line end are kept, while \r and the
// other control characters go.
TEST(ClaudeText, Plain) {
  struct {
    std::string in, want;
  } cases[] = {
      {"\x1b[1;31mbold\x1b[0m", "bold"},
      {"\x1b[?25lhidden", "hidden"},
      {"\x1b]0;title\x07text", "text"},
      {"\x1b]8;;http://x\x1b\\link", "link"},
      {"\x1b]unterminated", "unterminated"},  // ESC ] alone is a two-byte escape
      {"\x1b"
       "Dnext",
       "next"},
      {"\x1b[", "["},  // incomplete CSI: only ESC goes
      {"a\tb\nc\rd\x7f"
       "e\x01",
       "a\tb\ncde"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
  };
  for (const auto& c : cases) EXPECT_EQ(plain(c.in), c.want) << c.in;
}

// A result equal to the input means the wrapper was refused. The body must end in a line end of
// its own, so one line end between the tags is refused while two give an empty text. The closing
// id must match, an id has 1 to 64 characters, so the empty one and the one of 65 are refused, and
// a second opening tag inside refuses too.
TEST(ClaudeText, UnwrapPasted) {
  struct {
    std::string in, want;
  } cases[] = {
      {"<pasted_content>\nbody\n</pasted_content>", "body"},
      {"  <pasted_content>\r\nbody\r\n</pasted_content>\n", "body"},
      {"<pasted_content id=\"a1\">\nline\n</pasted_content id=\"a1\">", "line"},
      {"<pasted_content id=\"a1\">\nline</pasted_content id=\"a1\">",
       "<pasted_content id=\"a1\">\nline</pasted_content id=\"a1\">"},
      {"<pasted_content id=\"a1\">\nline\n</pasted_content id=\"b2\">",
       "<pasted_content id=\"a1\">\nline\n</pasted_content id=\"b2\">"},
      {"<pasted_content>\n\n</pasted_content>", ""},
      {"<pasted_content>\n</pasted_content>", "<pasted_content>\n</pasted_content>"},
      {"<pasted_content>body\n</pasted_content>", "<pasted_content>body\n</pasted_content>"},
      {"<pasted_content>\n<pasted_content>\nx\n</pasted_content>",
       "<pasted_content>\n<pasted_content>\nx\n</pasted_content>"},
      {"<pasted_content id=\"\">\nx\n</pasted_content id=\"\">",
       "<pasted_content id=\"\">\nx\n</pasted_content id=\"\">"},
      {"<pasted_content id=\"" + std::string(65, 'i') + "\">\nx\n</pasted_content id=\"" +
           std::string(65, 'i') + "\">",
       "<pasted_content id=\"" + std::string(65, 'i') + "\">\nx\n</pasted_content id=\"" +
           std::string(65, 'i') + "\">"},
      {"plain text", "plain text"},
  };
  for (const auto& c : cases) EXPECT_EQ(unwrapPasted(c.in), c.want) << c.in;
}

// The item with "text":3 holds no string and adds nothing, and a value that is neither string nor
// list gives the empty text.
TEST(ClaudeText, UserText) {
  EXPECT_EQ(userText(json("s")), "s");
  EXPECT_EQ(userText(json::parse(
                R"(["a",{"type":"text","text":"b"},{"type":"image"},{"type":"text","text":3}])")),
            "ab");
  EXPECT_EQ(userText(json(5)), "");
}

// Compares whole dumps, so key order counts as well as the keys left out. An offset of 0 is still
// written, and a hunk writes its zeros, while a turn leaves out a zero time.
TEST(Records, MessageJSONLeavesOutEmptyKeys) {
  auto f = feedClaude(
      {prompt("u1", "hi"),
       assistant("a1",
                 R"([{"type":"tool_use","id":"c","name":"Bash","input":{"command":"ls"}}])")});
  json j = f.msgs[1];
  // The second message starts after the first line and its line end, hence size() + 1.
  EXPECT_EQ(
      j.dump(),
      R"({"id":"a1","role":"assistant","blocks":[{"type":"tool_call","name":"Bash","callId":"c","summary":"ls","input":{"command":"ls"}}],"turn":"u1","ts":1740823201000,"agent":"claude","offset":)" +
          std::to_string(prompt("u1", "hi").size() + 1) + "}");
  json u = f.msgs[0];
  EXPECT_EQ(
      u.dump(),
      R"({"id":"u1","role":"user","blocks":[{"type":"text","text":"hi"}],"turn":"u1","ts":1740823200000,"agent":"claude","offset":0})");
  Hunk h;
  EXPECT_EQ(json(h).dump(), R"({"oldStart":0,"oldLines":0,"newStart":0,"newLines":0,"lines":[]})");
  Turn t{"x", "completed", 0, 5};
  EXPECT_EQ(json(t).dump(), R"({"id":"x","state":"completed","durationMs":5})");
  // A name that newDecoder does not know gives null, not a default decoder.
  EXPECT_EQ(newDecoder("gemini"), nullptr);
}

}  // namespace
}  // namespace qv::chat
