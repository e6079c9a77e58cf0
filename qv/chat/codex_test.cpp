/*
 * Feeds hand-written rollout lines to a Codex decoder and checks the messages and turns that come
 * back. The small builders wrap a payload in the envelope, and `feed` runs a list of lines through
 * one decoder, so state left by earlier lines (the running turn, the names of tool calls) shapes
 * the later results. The tests cover turn life cycles, text that is context and not the user's,
 * tool calls and their outputs, aborts, the older form and malformed lines. The last test calls
 * `codexOutput` directly, with no decoder.
 */
#include "qv/chat/codex.h"

#include <gtest/gtest.h>

namespace qv::chat {
namespace {

// `turns` has one entry per line fed, empty where the line changed no turn, so `turns[i]` belongs
// to line i. `msgs` is flat: a line without a message leaves no gap, so its indexes drift from the
// line numbers.
struct Fed {
  std::vector<Message> msgs;
  std::vector<std::optional<Turn>> turns;
};

// One decoder takes all the lines, in order. A test that needs fresh state has to call this again.
Fed feed(const std::vector<std::string>& lines) {
  auto d = newDecoder("codex");
  Fed f;
  int64_t off = 0;
  for (const auto& l : lines) {
    auto r = d->decode(l, off);
    for (auto& m : r.messages) f.msgs.push_back(std::move(m));
    f.turns.push_back(r.turn);
    // The extra 1 stands for the LF a real file would have. Offsets must differ between lines,
    // because a message without an id of its own is named after its offset.
    off += static_cast<int64_t>(l.size()) + 1;
  }
  return f;
}

// The payload is pasted in as it is, so it must already be JSON text. The timestamp is the same
// for every line built here.
std::string env(const std::string& type, const std::string& payload) {
  return R"({"timestamp":"2025-06-01T12:00:00.000Z","type":")" + type + R"(","payload":)" +
         payload + "}";
}
std::string event(const std::string& payload) {
  return env("event_msg", payload);
}
std::string item(const std::string& payload) {
  return env("response_item", payload);
}
// `dump` supplies the quotes and escapes, so the text may hold line breaks and quotes.
std::string userMsg(const std::string& text) {
  return item(R"({"type":"message","role":"user","content":[{"type":"input_text","text":)" +
              json(text).dump() + "}]}");
}

// Ten lines give five messages: the user's, the reasoning, the call, its output and the answer.
// The session, context, start and completion lines give none.
TEST(CodexDecoder, ATurnFromStartToCompletion) {
  auto f = feed({
      R"({"timestamp":"2025-06-01T12:00:00Z","type":"session_meta","payload":{"id":"s","cwd":"/w"}})",
      env("turn_context", R"({"turn_id":"T1","cwd":"/w"})"),
      event(R"({"type":"task_started","turn_id":"T1"})"),
      userMsg("fix the bug"),
      item(
          R"({"type":"reasoning","summary":[{"type":"summary_text","text":"think"},"more",{"text":""}]})"),
      item(
          R"({"type":"function_call","name":"shell","arguments":"{\"command\":[\"rg\",\"bug\"]}","call_id":"c1"})"),
      item(
          R"({"type":"function_call_output","call_id":"c1","output":"{\"output\":\"found\",\"metadata\":{\"exit_code\":1}}"})"),
      item(
          R"({"type":"message","role":"assistant","content":[{"type":"output_text","text":"Fixed."}]})"),
      event(R"({"type":"task_complete","turn_id":"T1","duration_ms":5100})"),
      event(R"({"type":"task_complete","turn_id":"T1","duration_ms":5100})"),
  });
  ASSERT_EQ(f.msgs.size(), 5u);
  for (const auto& m : f.msgs) {
    EXPECT_EQ(m.Agent, "codex");
    EXPECT_EQ(m.Turn, "T1");
    // 2025-06-01T12:00:00Z in milliseconds since the epoch.
    EXPECT_EQ(m.TS, 1748779200000);
  }
  EXPECT_EQ(f.msgs[0].Role, "user");
  EXPECT_FALSE(f.turns[3]) << "a user message joins the running turn";
  EXPECT_EQ(f.msgs[1].Blocks[0].Type, "reasoning");
  // Summary parts may be objects or bare strings; the one with empty text adds no line break.
  EXPECT_EQ(f.msgs[1].Blocks[0].Text, "think\nmore");
  const auto& call = f.msgs[2].Blocks[0];
  EXPECT_EQ(call.Name, "shell");
  // The arguments arrive as a string holding JSON and are parsed into an object, which lets the
  // summary join the command words with a space.
  EXPECT_TRUE(call.Input.is_object());
  EXPECT_EQ(call.Summary, "rg bug");
  const auto& out = f.msgs[3];
  EXPECT_EQ(out.Role, "tool");
  // The output line carries just the call_id; the name is remembered from the call with the same
  // id.
  EXPECT_EQ(out.Blocks[0].Name, "shell");
  EXPECT_EQ(out.Blocks[0].Output, "found");
  // Follows from the exit code of 1 in the output's metadata.
  EXPECT_TRUE(out.Blocks[0].IsError);
  EXPECT_EQ(f.msgs[4].Role, "assistant");
  ASSERT_TRUE(f.turns[2]);
  EXPECT_EQ(f.turns[2]->State, "working");
  ASSERT_TRUE(f.turns[8]);
  EXPECT_EQ(f.turns[8]->State, "completed");
  EXPECT_EQ(f.turns[8]->DurationMs, 5100);
  // Completing a turn that is already completed reports no change.
  EXPECT_FALSE(f.turns[9]);
  EXPECT_EQ(f.msgs[0].ID, "o" + std::to_string(f.msgs[0].Offset));
}

// Without a turn_id the event's own id is used, and without that an id made from the offset, "o0"
// for the first line. When an earlier turn is known, as in the third feed, that turn goes back to
// work instead.
TEST(CodexDecoder, TaskStartedWithoutTurnID) {
  auto f = feed({event(R"({"type":"task_started","id":"ev1"})")});
  ASSERT_TRUE(f.turns[0]);
  EXPECT_EQ(f.turns[0]->ID, "ev1");
  auto g = feed({event(R"({"type":"task_started"})")});
  EXPECT_EQ(g.turns[0]->ID, "o0");
  // Known and completed: working again for the same turn.
  auto h = feed({event(R"({"type":"task_started","turn_id":"T"})"),
                 event(R"({"type":"task_complete","turn_id":"T"})"),
                 event(R"({"type":"task_started"})")});
  ASSERT_TRUE(h.turns[2]);
  EXPECT_EQ(h.turns[2]->ID, "T");
  EXPECT_EQ(h.turns[2]->State, "working");
}

// A user message opens a turn under its own id only while none is running. "two" therefore joins
// the turn of "one", and "three", coming after the completion, opens another. The completion names
// no turn and applies to the running one.
TEST(CodexDecoder, UserMessagesOpenTurnsOnlyWhenNoneRuns) {
  auto f = feed({userMsg("one"), userMsg("two"),
                 event(R"({"type":"task_complete","duration_ms":10})"), userMsg("three")});
  ASSERT_EQ(f.msgs.size(), 3u);
  ASSERT_TRUE(f.turns[0]);
  EXPECT_EQ(f.turns[0]->ID, f.msgs[0].ID);
  EXPECT_FALSE(f.turns[1]);
  EXPECT_EQ(f.msgs[1].Turn, f.msgs[0].ID);
  EXPECT_EQ(f.turns[2]->State, "completed");
  ASSERT_TRUE(f.turns[3]);
  EXPECT_EQ(f.turns[3]->ID, f.msgs[2].ID);
  EXPECT_EQ(f.msgs[2].Turn, f.msgs[2].ID);
}

// Text counts as context when one element wraps all of it, spaces around it aside, or when it
// opens in a known way, such as the AGENTS.md heading or the unclosed SKILL tag. Mismatched tags,
// text after the closing tag or a lone opening tag leave it the user's.
TEST(CodexDecoder, ContextIsNotTheUsers) {
  struct {
    std::string text;
    bool shown;
  } cases[] = {
      {"<environment_context>\n  <cwd>/w</cwd>\n</environment_context>", false},
      {"# AGENTS.md instructions for /w\n\nbe nice", false},
      {"  <user_instructions>x</user_instructions>  ", false},
      {"<SKILL>\nname: x", false},
      {"<a>x</b>", true},
      {"<a>x</a> and more", true},
      {"<a>", true},
      {"plain", true},
  };
  for (const auto& c : cases) {
    auto f = feed({userMsg(c.text)});
    EXPECT_EQ(f.msgs.size(), c.shown ? 1u : 0u) << c.text;
    EXPECT_EQ(f.turns[0].has_value(), c.shown) << c.text;
    // `startsTurn` has to agree with what decoding the same line does on a fresh decoder.
    EXPECT_EQ(CodexDecoder().startsTurn(userMsg(c.text)), c.shown) << c.text;
  }
}

TEST(CodexDecoder, ToolCallsAndOutputs) {
  std::string patch =
      "*** Begin Patch\n*** Update File: src/a.rs\n@@\n-x\n+y\n*** Add File:  b.txt \n+z\n*** End "
      "Patch";
  auto f = feed({
      item(R"({"type":"custom_tool_call","name":"apply_patch","input":)" + json(patch).dump() +
           R"(,"call_id":"p"})"),
      item(
          R"({"type":"custom_tool_call_output","call_id":"p","output":"{\"output\":\"ok\",\"metadata\":{\"exit_code\":0}}"})"),
      item(R"({"type":"function_call","name":"shell","arguments":"not json","call_id":"s"})"),
      item(
          R"({"type":"function_call_output","call_id":"s","output":{"content":[{"text":"a"},"b"],"success":false}})"),
      item(
          R"({"type":"local_shell_call","call_id":"l","action":{"type":"exec","command":["ls"]}})"),
      item(R"({"type":"function_call_output","call_id":"unknown","output":"raw text"})"),
      item(
          R"({"type":"function_call_output","call_id":"l","output":{"output":"o","is_error":true}})"),
      item(R"({"type":"function_call_output","call_id":"l","output":null})"),
  });
  ASSERT_EQ(f.msgs.size(), 8u);
  // File names come from the Update and Add headings of the patch, in order and with the spaces
  // around them trimmed.
  EXPECT_EQ(f.msgs[0].Blocks[0].Summary, "src/a.rs, b.txt");
  EXPECT_TRUE(f.msgs[0].Blocks[0].Input.is_string());
  EXPECT_EQ(f.msgs[1].Blocks[0].Name, "apply_patch");
  EXPECT_EQ(f.msgs[1].Blocks[0].Output, "ok");
  EXPECT_FALSE(f.msgs[1].Blocks[0].IsError);
  // Arguments that do not parse are kept as a plain string, which then serves as the summary too.
  EXPECT_EQ(f.msgs[2].Blocks[0].Input, json("not json"));
  EXPECT_EQ(f.msgs[2].Blocks[0].Summary, "not json");
  EXPECT_EQ(f.msgs[3].Blocks[0].Output, "a\nb");
  EXPECT_TRUE(f.msgs[3].Blocks[0].IsError);
  // A local_shell_call carries no name, so it gets this one.
  EXPECT_EQ(f.msgs[4].Blocks[0].Name, "shell");
  EXPECT_EQ(f.msgs[4].Blocks[0].Summary, "ls");
  // An output whose call was not seen still gives a message, with an empty name.
  EXPECT_EQ(f.msgs[5].Blocks[0].Name, "");
  EXPECT_EQ(f.msgs[5].Blocks[0].Output, "raw text");
  EXPECT_EQ(f.msgs[6].Blocks[0].Output, "o");
  EXPECT_TRUE(f.msgs[6].Blocks[0].IsError);
  EXPECT_EQ(f.msgs[7].Blocks[0].Output, "");
}

// An abort gives a message even when no turn is known, but a turn state only when there is one to
// interrupt. The older user line opens turn "old1", which the second abort then ends. The system
// message, the compacted line and the payload that is no object give nothing.
TEST(CodexDecoder, AbortsAndOlderLines) {
  auto f = feed({
      event(R"({"type":"turn_aborted","reason":"interrupted"})"),
      R"({"type":"message","role":"user","id":"old1","content":[{"type":"input_text","text":"older form"}]})",
      R"({"type":"message","role":"system","content":[{"type":"input_text","text":"x"}]})",
      event(R"({"type":"turn_aborted"})"),
      env("compacted", R"({"message":"x"})"),
      R"({"type":"event_msg","payload":"not an object"})",
  });
  ASSERT_EQ(f.msgs.size(), 3u);
  EXPECT_EQ(f.msgs[0].Blocks[0].Type, "interrupted");
  EXPECT_FALSE(f.turns[0]) << "no turn known";
  EXPECT_EQ(f.msgs[1].ID, "old1");
  ASSERT_TRUE(f.turns[1]);
  EXPECT_EQ(f.turns[1]->ID, "old1");
  ASSERT_TRUE(f.turns[3]);
  EXPECT_EQ(f.turns[3]->State, "interrupted");
  EXPECT_EQ(f.turns[3]->ID, "old1");
  EXPECT_EQ(f.msgs[2].Turn, "old1");
}

TEST(CodexDecoder, BadLinesYieldNothing) {
  auto f =
      feed({"", "{", "[]", "null",
            R"({"type":"response_item","payload":{"type":"message","role":"user","content":"x"}})",
            item(R"({"type":"reasoning","text":"   "})"),
            item(R"({"type":"message","role":"user","content":[1,{"type":"input_image"}]})")});
  // Only the last line gives a message: the number in its content list is passed over and the
  // image block kept. Content that is a string and not a list, and blank reasoning, give none.
  ASSERT_EQ(f.msgs.size(), 1u);
  EXPECT_EQ(f.msgs[0].Blocks[0].Type, "image");
}

// The first three values are strings that hold JSON themselves. Only a numeric exit code marks a
// failure, so "2" in quotes does not, and is_error outweighs success. An object without a usable
// output string is returned whole as JSON text.
TEST(CodexText, Output) {
  struct {
    std::string value;
    std::string text;
    bool failed;
  } cases[] = {
      {R"("{\"output\":\"x\",\"metadata\":{\"exit_code\":2}}")", "x", true},
      {R"("{\"output\":\"x\",\"metadata\":{\"exit_code\":\"2\"}}")", "x", false},
      {R"("{\"output\":5}")", R"({"output":5})", false},
      {R"({"success":true,"is_error":true,"output":"y"})", "y", true},
      {R"({"other":1})", R"({"other":1})", false},
      {"[\"a\",\"b\"]", "a\nb", false},
  };
  for (const auto& c : cases) {
    auto [text, failed] = codexOutput(json::parse(c.value));
    EXPECT_EQ(text, c.text) << c.value;
    EXPECT_EQ(failed, c.failed) << c.value;
  }
}

}  // namespace
}  // namespace qv::chat
