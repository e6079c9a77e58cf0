// The chat records read from reply bytes and, for the stream's event data,
// from a JSON value parsed first: the same JSON gives the same record both
// ways but for the value path's two rules (a repeated key keeps its last
// value; an array with elements left over is an invalid length).
#include <gtest/gtest.h>

#include "desktop/records/replies.h"
#include "desktop/records/testing.h"

namespace desktop::records {
namespace {

using testing::failures;
using testing::parse_as_value;

TEST(ChatRecords, Snapshot) {
  const std::vector<testing::Case> cases = {
      {"{}",
       R"({"pane":"","sessionId":"","since":null,"messages":[],"hasMore":false,"before":null,"turn":null})"},
      {"[]", R"({"pane":"","messages":[],"hasMore":false,"turn":null})"},
      {R"({"pane":"%1","agent":"claude","sessionId":"s","subagent":"x","since":null,"turn":null,"before":120,)"
       R"("hasMore":true,"messages":[{"id":"m1","offset":120,"blocks":[{"type":"text","text":"hi"}]}]})",
       R"({"pane":"%1","agent":"claude","sessionId":"s","since":null,"turn":null,"before":120,"hasMore":true,)"
       R"("messages":[{"id":"m1","offset":120,"role":"","turn":null,"ts":null,"parentId":null,"subagent":null,)"
       R"("error":false,"blocks":[{"type":"text","text":"hi","input":null,"hunks":[],"clipped":false,"size":0}]}]})"},
      {R"({"turn":{"id":"t","state":"working","at":5}})",
       R"({"turn":{"id":"t","state":"working","at":5,"durationMs":null}})"},
      {R"({"messages":null})", "!invalid type: null, expected a sequence at line 1 column 16"},
      {R"({"messages":[{"role":"user"}]})", "!missing field `id` at line 1 column 28"},
      {R"({"messages":[{"id":"m","blocks":[{"text":"x"}]}]})",
       "!missing field `type` at line 1 column 45"},
      {R"({"messages":[{"id":"m","offset":-1},["o2"]]})",
       R"({"messages":[{"id":"m","offset":-1},{"id":"o2","offset":0}]})"},
      {R"({"messages":[{"id":"m","offset":1.0}]})",
       "!invalid type: floating point `1.0`, expected i64 at line 1 column 35"},
      {R"({"messages":[{"id":"m","turn":null,"ts":null,"parentId":null,"subagent":{"type":"t","id":"x"}}]})",
       R"({"messages":[{"turn":null,"ts":null,"parentId":null,"subagent":{"type":"t","description":""}}]})"},
      {R"({"messages":[[]]})",
       "!invalid length 0, expected struct Message with 10 elements at line 1 column 15"},
      {R"({"messages":[{"id":"m","blocks":[[]]}]})",
       "!invalid length 0, expected struct Block with 12 elements at line 1 column 35"},
      {R"({"messages":[{"id":"m","blocks":[{"type":"tool_call","input":{"b":1,"a":[2]}}]}]})",
       R"({"messages":[{"blocks":[{"type":"tool_call","input":{"b":1,"a":[2]}}]}]})"},
      {R"({"messages":[{"id":"m","blocks":[{"type":"x","input":"s"},{"type":"y","input":[]}]}]})",
       R"({"messages":[{"blocks":[{"input":"s"},{"input":[]}]}]})"},
      {R"({"messages":[{"id":"m","blocks":[{"type":"x","size":-1}]}]})",
       "!invalid value: integer `-1`, expected u64 at line 1 column 54"},
      {R"({"messages":[{"id":"m","blocks":[{"type":"x","size":18446744073709551615}]}]})",
       R"({"messages":[{"blocks":[{"size":18446744073709551615}]}]})"},
      {R"({"messages":[{"id":"m","blocks":[{"type":"diff","hunks":[{"oldStart":1,"newStart":2,"oldLines":3,"lines":["-a"]}]}]}]})",
       R"({"messages":[{"blocks":[{"hunks":[{"oldStart":1,"newStart":2,"lines":["-a"]}]}]}]})"},
      {R"({"messages":[{"id":"m","blocks":[{"type":"diff","hunks":[{"lines":null}]}]}]})",
       "!invalid type: null, expected a sequence at line 1 column 70"},
      {R"({"messages":[{"id":"m","blocks":[{"type":"x","output":5}]}]})",
       "!invalid type: integer `5`, expected a string at line 1 column 55"},
      {R"({"turn":{"at":9223372036854775808}})",
       "!invalid value: integer `9223372036854775808`, expected i64 at line 1 column 33"},
      {R"(["p","a","s","","",null,"",[],false,null,null])",
       R"({"pane":"p","agent":"a","sessionId":"s"})"},
  };
  EXPECT_EQ(failures<ChatSnapshot>(cases), "");
  // The value path reads the same records; its failures carry no position.
  std::vector<testing::Case> by_value;
  for (auto c : cases) {
    if (c.want.starts_with("!")) c.want = c.want.substr(0, c.want.find(" at line "));
    by_value.push_back(c);
  }
  EXPECT_EQ(failures<ChatSnapshot>(by_value, &parse_as_value<ChatSnapshot>), "");
}

TEST(ChatRecords, TheValuePathsTwoRules) {
  // A repeated key: refused from bytes, the last value from a parsed value.
  EXPECT_EQ(failures<ChatMsgs>({{R"({"messages":[{"id":"a"}],"messages":[{"id":"b"}]})",
                                 "!duplicate field `messages` at line 1 column 35"}}),
            "");
  EXPECT_EQ(
      failures<ChatMsgs>(
          {{R"({"messages":[{"id":"a"}],"messages":[{"id":"b"}]})", R"({"messages":[{"id":"b"}]})"},
           {R"({"messages":[{"id":"a","id":"c"}]})", R"({"messages":[{"id":"c"}]})"}},
          &parse_as_value<ChatMsgs>),
      "");
  // Elements left over: trailing characters from bytes, an invalid length
  // counting every element from a parsed value.
  EXPECT_EQ(
      failures<ChatSubagent>({{R"(["a","b","c"])", "!trailing characters at line 1 column 10"}}),
      "");
  EXPECT_EQ(failures<ChatSubagent>(
                {{R"(["a","b","c"])", "!invalid length 3, expected fewer elements in array"},
                 {R"(["a","b"])", R"({"type":"a","description":"b"})"}},
                &parse_as_value<ChatSubagent>),
            "");
  EXPECT_EQ(
      failures<ChatMsgs>({{R"([[],1])", "!invalid length 2, expected fewer elements in array"}},
                         &parse_as_value<ChatMsgs>),
      "");
  EXPECT_EQ(failures<ChatTurn>({{"null", "!invalid type: null, expected struct Turn"},
                                {R"(["t1","working"])",
                                 R"({"id":"t1","state":"working","at":0,"durationMs":null})"}},
                               &parse_as_value<ChatTurn>),
            "");
}

TEST(ChatRecords, BlockReplyAndFrames) {
  EXPECT_EQ(failures<BlockReply>({
                {R"({"block":{"type":"tool_result","output":"long","name":""},"id":"m"})",
                 R"({"block":{"type":"tool_result","output":"long"}})"},
                {R"({"id":"m"})", "!missing field `block` at line 1 column 10"},
                {R"({"block":{}})", "!missing field `type` at line 1 column 11"},
            }),
            "");
  EXPECT_EQ(failures<ChatFrame>({
                {R"({"event":"turn"})", R"({"event":"turn","data":null})"},
                {R"({"event":"append","data":{"messages":[]},"seq":4})",
                 R"({"event":"append","data":{"messages":[]}})"},
                {R"({"event":"x","data":[1,)", "!EOF while parsing a value at line 1 column 23"},
            }),
            "");
}

}  // namespace
}  // namespace desktop::records
