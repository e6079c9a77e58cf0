// The chat model: stream frames decoded into changes, snapshots merged with
// the pages already loaded, appends and replaces by id, turns, resets, and
// the block and earlier-page answers.
#include <gtest/gtest.h>

#include "desktop/core/views/chat.h"
#include "desktop/records/testing.h"

namespace desktop::core {
namespace {

using records::Json;

// A failed parse is reported but does not stop the test, which goes on with an empty snapshot.
records::ChatSnapshot snapshot(std::string_view json) {
  auto s = records::parse<records::ChatSnapshot>(json);
  EXPECT_TRUE(s) << s.error().text();
  return s ? *s : records::ChatSnapshot{};
}

// The model in one line: its messages (id@offset), before, more, session,
// unavailable, turn and loaded.
std::string show(const ChatModel& m) {
  std::string out = "[";
  // Before the first message out holds just the bracket, size 1, so the separating space appears
  // from the second message on.
  for (auto& msg : m.messages)
    out += (out.size() > 1 ? " " : "") + msg.id + "@" + std::to_string(msg.offset);
  out += "] before=" + (m.before ? std::to_string(*m.before) : std::string("-"));
  out += std::string(" more=") + (m.has_more ? "1" : "0") + " session=" + m.session_id;
  // An absent turn prints as "-", while a turn with an empty id prints as nothing, so the two stay
  // distinguishable.
  out += " unavailable=" + m.unavailable + " turn=" + (m.turn ? m.turn->id : std::string("-"));
  out += std::string(" loaded=") + (m.loaded ? "1" : "0");
  return out;
}

// Puts the decoded change into a short text, "nothing" when the frame is dropped. The data must be
// valid JSON, since the parsed value is dereferenced for the decoder.
std::string decoded(std::string_view event, std::string_view data) {
  auto value = records::parse<Json>(data);
  EXPECT_TRUE(value) << data;
  auto u = decode_chat_stream_event(event, *value);
  if (!u) return "nothing";
  return std::visit(
      [](auto& c) -> std::string {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, ChatUpdate::Snapshot>)
          return "snapshot " + std::to_string(c.snapshot.messages.size());
        if constexpr (std::is_same_v<C, ChatUpdate::Append>)
          return "append " + std::to_string(c.messages.size());
        // Lists the ids instead of a count, so that a case with two message lists shows which of
        // them was read.
        if constexpr (std::is_same_v<C, ChatUpdate::Replace>) {
          std::string ids;
          for (auto& m : c.messages) ids += m.id;
          return "replace " + ids;
        }
        if constexpr (std::is_same_v<C, ChatUpdate::Turn>)
          return "turn " + (c.turn ? c.turn->id + "/" + c.turn->state : "none");
        if constexpr (std::is_same_v<C, ChatUpdate::Reset>) return "reset " + c.reason;
      },
      u->change);
}

TEST(ChatModel, DecodingStreamEvents) {
  struct Case {
    std::string event, data, want;
  };
  // The rows cover exact event names (case, a trailing space and a plural all fail), empty objects
  // read as defaults, and arrays, where [] reads as an empty list of messages but [[],1] does not
  // read. Of two "messages" keys the last wins. A wrongly typed field drops a snapshot or reset
  // frame, but in a turn frame it clears the turn.
  for (auto& [event, data, want] : std::vector<Case>{
           {"snapshot", R"({"sessionId":"s","messages":[{"id":"a"}]})", "snapshot 1"},
           {"Snapshot", "{}", "nothing"},
           {"snapshot ", "{}", "nothing"},
           {"snapshots", "{}", "nothing"},
           {"snapshot", R"({"messages":[{"role":"user"}]})", "nothing"},
           {"append", "{}", "append 0"},
           {"append", "[]", "append 0"},
           {"append", R"([[],1])", "nothing"},
           {"append", R"({"messages":[{"id":"a"},{"id":"b"}]})", "append 2"},
           {"replace", R"({"messages":[{"id":"a"}],"messages":[{"id":"b"}]})", "replace b"},
           {"turn", "null", "turn none"},
           {"turn", "{}", "turn /"},
           {"turn", R"({"id":"t1","state":"working","at":1})", "turn t1/working"},
           {"turn", R"({"id":5})", "turn none"},
           {"reset", R"({"reason":"switched"})", "reset switched"},
           {"reset", "{}", "reset "},
           {"reset", R"({"reason":5})", "nothing"},
           {"other", "{}", "nothing"},
       })
    EXPECT_EQ(decoded(event, data), want) << event << " " << data;
}

// One model runs through the whole test, so each step starts from the messages the step before
// left behind; moving or removing a step changes the later expectations.
TEST(ChatModel, SnapshotsKeepEarlierPagesOfTheSameSession) {
  ChatModel m;
  // The first snapshot always replaces.
  apply_chat_update(m, {ChatUpdate::Snapshot{snapshot(
                           R"({"sessionId":"s","before":300,"hasMore":true,"turn":{"id":"t"},)"
                           R"("messages":[{"id":"a","offset":300},{"id":"b","offset":400}]})")}});
  EXPECT_EQ(show(m), "[a@300 b@400] before=300 more=1 session=s unavailable= turn=t loaded=1");
  // The page overlaps the model at a, which must not appear twice. Its before of 100 replaces 300,
  // as x is now the first message.
  prepend_chat_page(
      m,
      snapshot(
          R"({"sessionId":"s","before":100,"hasMore":true,"messages":[{"id":"x","offset":100},{"id":"a","offset":300}]})"));
  EXPECT_EQ(show(m),
            "[x@100 a@300 b@400] before=100 more=1 session=s unavailable= turn=t loaded=1");

  // The latest page again, from offset 300: what lies below it stays, and so
  // do `before` and `has_more`.
  apply_chat_update(
      m,
      {ChatUpdate::Snapshot{snapshot(
          R"({"sessionId":"s","before":300,"hasMore":true,"messages":[{"id":"a","offset":300},{"id":"c","offset":500}]})")}});
  // The cut is at 300: x@100 lies below it and stays, while a@300 and b@400 go. Only a and c come
  // back, since the snapshot no longer holds b. The turn is gone because a snapshot without one
  // clears it, merged or not.
  EXPECT_EQ(show(m),
            "[x@100 a@300 c@500] before=100 more=1 session=s unavailable= turn=- loaded=1");
  // Nothing below its first offset: its own before and more.
  apply_chat_update(
      m,
      {ChatUpdate::Snapshot{snapshot(
          R"({"sessionId":"s","before":50,"hasMore":false,"messages":[{"id":"z","offset":50}]})")}});
  // None of 100, 300 and 500 is below 50, so nothing old survives and the snapshot's before and
  // more apply.
  EXPECT_EQ(show(m), "[z@50] before=50 more=0 session=s unavailable= turn=- loaded=1");
  // not-recording keeps the pages; no-transcript, another session and an
  // empty session id replace them.
  apply_chat_update(
      m,
      {ChatUpdate::Snapshot{snapshot(
          R"({"sessionId":"s","unavailable":"not-recording","since":9,"messages":[{"id":"y","offset":60}]})")}});
  // z@50 is below 60 and stays, and with it before=50, although this snapshot names no before.
  EXPECT_EQ(show(m),
            "[z@50 y@60] before=50 more=0 session=s unavailable=not-recording turn=- loaded=1");
  // Unlike before, since comes from the snapshot even when older messages are kept.
  EXPECT_EQ(m.since, 9);
  apply_chat_update(
      m,
      {ChatUpdate::Snapshot{snapshot(
          R"({"sessionId":"s","unavailable":"no-transcript","messages":[{"id":"w","offset":70}]})")}});
  // Both z@50 and y@60 lie below 70 and would have stayed in a merge; the unavailable value alone
  // makes this a replacement.
  EXPECT_EQ(show(m), "[w@70] before=- more=0 session=s unavailable=no-transcript turn=- loaded=1");
  // This one merges, leaving w@70 and v@80, so the next snapshot has two messages at lower offsets
  // that it could wrongly keep.
  apply_chat_update(
      m,
      {ChatUpdate::Snapshot{snapshot(R"({"sessionId":"s","messages":[{"id":"v","offset":80}]})")}});
  apply_chat_update(
      m,
      {ChatUpdate::Snapshot{snapshot(R"({"sessionId":"","messages":[{"id":"u","offset":90}]})")}});
  // Both earlier messages are below 90, yet the empty session id drops them.
  EXPECT_EQ(show(m), "[u@90] before=- more=0 session= unavailable= turn=- loaded=1");
  // The session changes from empty to "t", so u@90 goes although it is below 99, and r@99 is left
  // alone in the model.
  apply_chat_update(
      m,
      {ChatUpdate::Snapshot{snapshot(R"({"sessionId":"t","messages":[{"id":"r","offset":99}]})")}});
  // The same session with no messages empties the list; there is no first offset to compare r@99
  // with.
  apply_chat_update(m, {ChatUpdate::Snapshot{snapshot(R"({"sessionId":"t","messages":[]})")}});
  EXPECT_EQ(show(m), "[] before=- more=0 session=t unavailable= turn=- loaded=1");
}

TEST(ChatModel, AppendsTurnsAndResets) {
  ChatModel m;
  // Messages may arrive before any snapshot. They are added, but loaded stays 0, as only a
  // snapshot sets it.
  apply_chat_update(
      m, {ChatUpdate::Append{
             snapshot(R"({"messages":[{"id":"a","role":"user"},{"id":"b"}]})").messages}});
  EXPECT_EQ(show(m), "[a@0 b@0] before=- more=0 session= unavailable= turn=- loaded=0");
  apply_chat_update(
      m,
      {ChatUpdate::Replace{
          snapshot(
              R"({"messages":[{"id":"c"},{"id":"a","role":"x","offset":1},{"id":"a","role":"y","offset":2}]})")
              .messages}});
  // The unknown id c goes to the end even though the change is a Replace. The two entries for a
  // overwrite the same place in turn, so offset 2 and role "y" remain.
  EXPECT_EQ(show(m), "[a@2 b@0 c@0] before=- more=0 session= unavailable= turn=- loaded=0");
  EXPECT_EQ(m.messages[0].role, "y");
  apply_chat_update(m, {ChatUpdate::Turn{records::ChatTurn{"t2", "working", 1, {}}}});
  EXPECT_EQ(m.turn->id, "t2");
  // Gives the model an agent, a session and a message, so that the reset has something to clear.
  apply_chat_update(m, {ChatUpdate::Snapshot{snapshot(
                           R"({"sessionId":"s","agent":"claude","messages":[{"id":"q"}]})")}});
  apply_chat_update(m, {ChatUpdate::Reset{"switched"}});
  // Everything is back to its default except loaded, and "switched" is not stored as unavailable.
  EXPECT_EQ(show(m), "[] before=- more=0 session= unavailable= turn=- loaded=1");
  EXPECT_EQ(m.agent, "");
  // A reason other than "rewritten" and "switched" ends up in unavailable.
  apply_chat_update(m, {ChatUpdate::Reset{"no-transcript"}});
  EXPECT_EQ(show(m), "[] before=- more=0 session= unavailable=no-transcript turn=- loaded=1");
  // The model is rebuilt on each reset, so the "no-transcript" of the step before does not linger.
  apply_chat_update(m, {ChatUpdate::Reset{"rewritten"}});
  EXPECT_EQ(m.unavailable, "");
  // A reset carries loaded over as it was: here 0, since this model never had a snapshot.
  ChatModel fresh;
  apply_chat_update(fresh, {ChatUpdate::Reset{"moved"}});
  EXPECT_EQ(show(fresh), "[] before=- more=0 session= unavailable=moved turn=- loaded=0");
}

TEST(ChatModel, BlocksAndEarlierPages) {
  ChatModel m;
  // Two messages share the id "a" on purpose. A snapshot does not merge by id, so both stay, and
  // the block calls below must reach the first.
  apply_chat_update(
      m,
      {ChatUpdate::Snapshot{snapshot(
          R"({"sessionId":"s","before":10,"hasMore":true,"messages":[)"
          R"({"id":"a","offset":10,"blocks":[{"type":"tool_result","name":"Bash","output":"cut","clipped":true}]},)"
          R"({"id":"a","offset":20,"blocks":[{"type":"text"}]}]})")}});
  // Has no name, so the old "Bash" should survive the replacement.
  records::ChatBlock whole{.type = "tool_result", .output = "the whole output"};
  replace_chat_block(m, "a", 0, whole);
  EXPECT_EQ(m.messages[0].blocks[0].output, "the whole output");
  EXPECT_EQ(m.messages[0].blocks[0].name, "Bash");
  // The other fields are not merged: clipped comes from the new block, where it was left unset.
  EXPECT_FALSE(m.messages[0].blocks[0].clipped);
  // A name that is given wins over the old one.
  records::ChatBlock named{.type = "tool_result", .name = "Read"};
  replace_chat_block(m, "a", 0, named);
  EXPECT_EQ(m.messages[0].blocks[0].name, "Read");
  replace_chat_block(m, "a", 1, whole);  // one block only: nothing
  // An unknown message id is ignored just like an index past the end.
  replace_chat_block(m, "gone", 0, whole);
  EXPECT_EQ(m.messages[0].blocks.size(), 1u);
  // The second message with id "a" was never touched.
  EXPECT_EQ(m.messages[1].blocks[0].type, "text");

  // Another session's page changes nothing, not even before and more.
  prepend_earlier_messages(
      m, snapshot(R"({"sessionId":"t","before":1,"hasMore":false,"messages":[{"id":"z"}]})"));
  EXPECT_EQ(show(m), "[a@10 a@20] before=10 more=1 session=s unavailable= turn=- loaded=1");
  prepend_earlier_messages(
      m,
      snapshot(
          R"({"sessionId":"s","messages":[{"id":"x","offset":1},{"id":"a"},{"id":"y","offset":2}]})"));
  // The shown a is left out of the page, x and y keep their order in front, and the page's missing
  // before and hasMore replace 10 and 1.
  EXPECT_EQ(show(m), "[x@1 y@2 a@10 a@20] before=- more=0 session=s unavailable= turn=- loaded=1");
  // A page without messages still moves before and more. The before of 0 is a value, distinct from
  // the absent one printed as "-".
  prepend_earlier_messages(m, snapshot(R"({"sessionId":"s","before":0,"hasMore":true})"));
  EXPECT_EQ(show(m), "[x@1 y@2 a@10 a@20] before=0 more=1 session=s unavailable= turn=- loaded=1");
}

TEST(ChatModel, SendAndStopAnswers) {
  struct Case {
    int status;
    std::string body, want;
  };
  // Sends the raw text through body_json first, so bodies that are not JSON reach the reader as
  // null.
  auto show_answer = [](int status, const std::string& body) {
    auto read = read_chat_send_answer(status, body_json(body));
    if (!read) return "error " + read.error().text();
    return std::visit(
        [](auto& a) -> std::string {
          using A = std::decay_t<decltype(a)>;
          if constexpr (std::is_same_v<A, ChatSendAnswer::Delivered>)
            return "delivered " + a.message_id.value_or("-");
          if constexpr (std::is_same_v<A, ChatSendAnswer::Unconfirmed>)
            return a.working ? "unconfirmed working" : "unconfirmed";
          if constexpr (std::is_same_v<A, ChatSendAnswer::Refused>)
            return "refused " + a.reason + "/" + a.typed;
        },
        read->answer);
  };
  // Only status 200 can give Delivered or Unconfirmed; 201 and 204 are errors even with a matching
  // body. Fields of the wrong type count as absent in a 200 or a refused 409: messageId 5 shows as
  // "-", and reason 7 as an empty reason. In an error text a numeric reason instead hides the
  // string beside it, so "broken" is not shown and the status is.
  for (auto& [status, body, want] : std::vector<Case>{
           {200, R"({"delivered":true,"messageId":"m1"})", "delivered m1"},
           {200, R"({"delivered":true,"messageId":5})", "delivered -"},
           {200, R"({"delivered":"unknown","working":true})", "unconfirmed working"},
           {200, R"({"typed":true})", "unconfirmed"},
           {200, R"({"delivered":false,"working":"yes"})", "unconfirmed"},
           {200, "not json", "unconfirmed"},
           {201, R"({"delivered":true})", "error HTTP 201"},
           {204, "", "error HTTP 204"},
           {409, R"({"error":"refused","reason":"busy-input"})", "refused busy-input/"},
           {409, R"({"error":"refused","reason":"busy-input","typed":"draft"})",
            "refused busy-input/draft"},
           {409, R"({"error":"refused","reason":7})", "refused /"},
           {409, R"({"error":"other","reason":"gone"})", "error gone"},
           {409, R"({"error":"other"})", "error other"},
           {500, R"({"reason":5,"error":"broken"})", "error HTTP 500"},
           {500, R"(["reason"])", "error HTTP 500"},
       })
    EXPECT_EQ(show_answer(status, body), want) << status << " " << body;
  // With both strings present, reason wins over error.
  EXPECT_EQ(read_chat_stop_answer(body_json(R"({"reason":"idle","error":"x"})")),
            std::optional<std::string>("idle"));
  EXPECT_EQ(read_chat_stop_answer(body_json(R"({"error":"not working"})")),
            std::optional<std::string>("not working"));
  // A null reason counts as given, so the error text "x" is not used.
  EXPECT_EQ(read_chat_stop_answer(body_json(R"({"reason":null,"error":"x"})")), std::nullopt);
  EXPECT_EQ(read_chat_stop_answer(body_json("oops")), std::nullopt);
  // Without a subagent there is no second pair at all, not one with an empty value.
  EXPECT_EQ(chat_query_pairs({"%1", std::nullopt}), (FormPairs{{"pane", "%1"}}));
  EXPECT_EQ(chat_query_pairs({"%1", "s"}), (FormPairs{{"pane", "%1"}, {"subagent", "s"}}));
}

}  // namespace
}  // namespace desktop::core
