// The chat's rules by tables: which queued messages still wait, what a send's
// answer makes of its entry, times and durations at their boundaries, tool
// marks, cut outputs, diff numbers, row grouping, the stream's address and
// waits, the words for failures, and the answer bodies.
#include "desktop/chat/chat_rows.h"

#include <gtest/gtest.h>

#include "desktop/chat/chat_requests.h"
#include "desktop/chat/chat_stream.h"
#include "desktop/records/record.h"

namespace desktop::chat {
namespace {

using records::ChatBlock;
using records::ChatMessage;

// The builders set just the members a test needs; the rest of the record keeps its defaults.
ChatBlock text_block(std::string t) {
  ChatBlock b;
  b.type = "text";
  b.text = std::move(t);
  return b;
}
ChatBlock command_block(std::string name, std::string t) {
  ChatBlock b;
  b.type = "command";
  b.name = std::move(name);
  b.text = std::move(t);
  return b;
}
// The name plays no part in how calls are grouped, so the tests mostly leave it out.
ChatBlock call_block(std::string id, std::string name = "Bash") {
  ChatBlock b;
  b.type = "tool_call";
  b.callId = std::move(id);
  b.name = std::move(name);
  return b;
}
ChatMessage message(std::string id, std::string role, std::vector<ChatBlock> blocks) {
  ChatMessage m;
  m.id = std::move(id);
  m.role = std::move(role);
  m.blocks = std::move(blocks);
  return m;
}

// One conversation serves all cases, so each entry differs only in its text, anchor and delivered
// id.
TEST(ChatRules, StillQueued) {
  core::ChatModel model;
  model.loaded = true;
  // "b" and "c" hold the same word once trimmed, one from the assistant and one from the user. "c"
  // ends in a no-break space, which an ASCII trim would leave on.
  model.messages = {message("a", "user", {text_block("old")}),
                    message("b", "assistant", {text_block("  hello ")}),
                    message("c", "user", {text_block(" hello\u00a0")}),
                    message("d", "user", {command_block("!", "ls -l")}),
                    message("e", "user", {command_block("/review", "now")}),
                    message("f", "user", {command_block("/clear", "")})};
  auto entry = [](std::string text, std::optional<std::string> anchor) {
    QueuedMessage q;
    q.text = std::move(text);
    q.anchor = std::move(anchor);
    return q;
  };
  struct Case {
    const char* name;
    QueuedMessage entry;
    bool waits;
  };
  // The text matches no message, so the id alone can take this entry off.
  QueuedMessage delivered = entry("nothing like it", "a");
  delivered.state = {QueueState::Kind::Delivered, "e", {}};
  // Neither the id nor the text is in the conversation, so the entry falls through both checks and
  // waits.
  QueuedMessage delivered_gone = entry("nothing like it", "a");
  delivered_gone.state = {QueueState::Kind::Delivered, "zzz", {}};
  // With anchor "b" the search starts at "c", whose text takes "hello" off. "old" with anchor "a"
  // still waits because the anchor message itself is not searched.
  std::vector<Case> cases = {
      {"text after the anchor, trimmed of Unicode blanks", entry("hello", "a"), false},
      {"the anchor is gone", entry("hello", "gone"), true},
      {"no anchor: from the first message", entry("old", std::nullopt), false},
      {"only before the anchor", entry("old", "a"), true},
      {"assistant text does not count", entry("hello", "b"), false},
      {"\"!\" command", entry("!ls -l", "a"), false},
      {"slash command with its text", entry("/review now", "a"), false},
      {"slash command alone", entry("/clear", "a"), false},
      {"delivered with an id the conversation has", delivered, false},
      {"delivered with an id not there yet", delivered_gone, true},
  };
  for (const auto& c : cases) EXPECT_EQ(still_queued(model, c.entry), c.waits) << c.name;
  // The assistant's own text never takes an entry off.
  core::ChatModel only_assistant;
  // No user message holds the text here, so the entry must stay. The model is not marked as
  // loaded, which still_queued does not look at.
  only_assistant.messages = {message("x", "assistant", {text_block("hi")})};
  EXPECT_TRUE(still_queued(only_assistant, entry("hi", std::nullopt)));
  // An empty conversation keeps everything.
  EXPECT_TRUE(still_queued(core::ChatModel{}, entry("hi", std::nullopt)));
}

// Runs raw statuses and bodies through read_chat_send_answer and then state_after_send, so the
// table covers the reading and the mapping together.
TEST(ChatRules, SendAnswersToQueueStates) {
  auto outcome = [](int status, std::string body) {
    // The outer result here always holds an answer; the case where none came is built by hand at
    // the end of the test.
    base::Result<SendReply> reply =
        SendReply(core::read_chat_send_answer(status, core::body_json(body)));
    return state_after_send(reply, &chat_error_text);
  };
  struct Case {
    int status;
    const char* body;
    std::optional<QueueState> state;  // none: refused
    std::string reason = {};
  };
  // Only a 409 whose error is "refused" comes out as a refusal; another error text becomes NotSent
  // with that text. A body without an error, JSON or not, falls back to "HTTP" and the status.
  std::vector<Case> cases = {
      {200, R"({"delivered":true,"messageId":"m1"})",
       QueueState{QueueState::Kind::Delivered, "m1", {}}},
      {200, R"({"delivered":true})", QueueState{QueueState::Kind::Delivered, std::nullopt, {}}},
      {200, R"({"delivered":"unknown","working":true})",
       QueueState{QueueState::Kind::Queued, std::nullopt, {}}},
      {200, R"({"delivered":"unknown","error":"x"})",
       QueueState{QueueState::Kind::NotConfirmed, std::nullopt, {}}},
      {409, R"({"error":"refused","reason":"busy-input","typed":"abc"})", std::nullopt,
       "busy-input"},
      {409, R"({"error":"refused"})", std::nullopt, ""},
      {409, R"({"error":"other"})", QueueState{QueueState::Kind::NotSent, std::nullopt, "other"}},
      {500, "not json", QueueState{QueueState::Kind::NotSent, std::nullopt, "HTTP 500"}},
      {401, "{}", QueueState{QueueState::Kind::NotSent, std::nullopt, "HTTP 401"}},
  };
  for (const auto& c : cases) {
    auto got = outcome(c.status, c.body);
    if (c.state) {
      // An assertion that stops the test, since std::get on the wrong alternative would throw.
      ASSERT_TRUE(std::holds_alternative<QueueState>(got)) << c.status << " " << c.body;
      EXPECT_EQ(std::get<QueueState>(got), *c.state) << c.status << " " << c.body;
    } else {
      ASSERT_TRUE(std::holds_alternative<core::ChatSendAnswer::Refused>(got)) << c.body;
      EXPECT_EQ(std::get<core::ChatSendAnswer::Refused>(got).reason, c.reason);
    }
  }
  // The text reported under "typed" must survive the way through both functions.
  EXPECT_EQ(std::get<core::ChatSendAnswer::Refused>(
                outcome(409, R"({"error":"refused","reason":"busy-input","typed":"abc"})"))
                .typed,
            "abc");
  // No answer at all: the failure in the view's words.
  auto lost = state_after_send(
      base::Result<SendReply>(std::unexpected(core::http_status_error(404))), &chat_error_text);
  // The same kind of status error as in an answered request, but in the outer result, so
  // chat_error_text words it.
  EXPECT_EQ(std::get<QueueState>(lost).reason,
            "this machine's qv has no chat yet (`qv upgrade` there)");
  EXPECT_EQ(queue_state_text({QueueState::Kind::NotSent, std::nullopt, "why"}),
            "Not sent \u00b7 why");
}

TEST(ChatRules, TimesAndDurationsAtTheirBoundaries) {
  struct D {
    int64_t ms;
    const char* text;
  };
  // The pairs sit one millisecond on each side of a change of unit: 59999 still counts in seconds,
  // 60000 starts the minutes. The negative value checks the clamp to zero.
  for (auto [ms, want] : std::vector<D>{{-5, "0s"},
                                        {0, "0s"},
                                        {59999, "59s"},
                                        {60000, "1m 0s"},
                                        {3599999, "59m 59s"},
                                        {3600000, "1h 0m"},
                                        {7385000, "2h 3m"}})
    EXPECT_EQ(duration_text(ms), want) << ms;
  EXPECT_EQ(done_in_text(61000), "Done in 1m 1s");
  // A fixed time keeps the results independent of the clock.
  int64_t now = 1'800'000'000'000;
  // Here the first member is an age, taken off now to make the stamp. The age of -5000 is a stamp
  // five seconds ahead and must not give a negative count.
  for (auto [age, want] : std::vector<D>{{59999, "just now"},
                                         {60000, "1 min ago"},
                                         {3599999, "59 min ago"},
                                         {3600000, "1 h ago"},
                                         {86399999, "23 h ago"},
                                         {86400000, "1 d ago"},
                                         {-5000, "just now"}})
    EXPECT_EQ(relative_time_text(now - age, now), want) << age;
}

TEST(ChatRules, ToolMarksAndHeads) {
  struct G {
    const char* name;
    const char* mark;
  };
  // The near misses come first: one underscore too few, the prefix in capitals, and known tools in
  // lower case all get the plain bullet. After them comes one name for each group.
  for (auto [name, mark] : std::vector<G>{{"mcp__github__pr", "\u29c9"},
                                          {"mcp_", "\u2022"},
                                          {"MCP__x", "\u2022"},
                                          {"read", "\u2022"},
                                          {"bash", "\u2022"},
                                          {"", "\u2022"},
                                          {"Bash", "$"},
                                          {"Read", "\u25a4"},
                                          {"Edit", "\u270e"},
                                          {"LS", "\u2630"},
                                          {"Grep", "\u2315"},
                                          {"Task", "\u25c7"},
                                          {"WebFetch", "\u25ce"},
                                          {"TodoWrite", "\u2611"}})
    EXPECT_EQ(tool_glyph(name), mark) << name;
  // Builds "1\n2\n...\nn" with no newline at the end, so n numbers are n pieces.
  auto lines = [](int n) {
    std::string s;
    for (int i = 1; i <= n; ++i) s += (i > 1 ? "\n" : "") + std::to_string(i);
    return s;
  };
  // Exactly at the limit nothing is cut, and total equals the limit.
  Head sixty = head_lines(lines(60), 60);
  EXPECT_EQ(sixty.total, 60u);
  EXPECT_EQ(sixty.head, lines(60));
  // One over the limit: total gives the excess away, and the head equals sixty lines without the
  // newline that followed the sixtieth.
  Head sixty_one = head_lines(lines(61), 60);
  EXPECT_EQ(sixty_one.total, 61u);
  EXPECT_EQ(sixty_one.head, lines(60));
  // Even an empty text has one piece, and a newline at the end opens an empty second one.
  EXPECT_EQ(head_lines("", 12).total, 1u);
  EXPECT_EQ(head_lines("a\n", 12).total, 2u);
  // Only "\n" separates pieces, so the carriage return stays with its line.
  EXPECT_EQ(head_lines("a\r\nb", 1).head, "a\r");
}

TEST(ChatRules, ToolInputTexts) {
  auto j = [](const char* s) { return records::Json::parse(s); };
  // The raw literal holds an escaped line break; parsing makes it a real one, and the text must
  // come back without quotes.
  EXPECT_EQ(tool_input_text(j(R"("line\nnext")")), "line\nnext");
  // The keys are already in alphabetical order, so the expected text is the same whether the
  // object keeps insertion order or sorts.
  EXPECT_EQ(tool_input_text(j(R"({"command":"ls","n":2,"o":{"a":1}})")),
            "command: ls\nn: 2\no: {\"a\":1}");
  // An object without members gives no lines at all, not "{}".
  EXPECT_EQ(tool_input_text(j("{}")), "");
  EXPECT_EQ(tool_input_text(j("null")), "null");
  EXPECT_EQ(tool_input_text(j("[1,2]")), "[1,2]");
}

TEST(ChatRules, DiffNumbers) {
  ChatBlock d;
  d.type = "diff";
  d.hunks.push_back({10, 12, {" same", "-gone", "+new", " after"}});
  DiffLines got = diff_rows(d, 12);
  std::vector<int64_t> numbers;
  for (auto& r : got.rows) numbers.push_back(r.number);
  EXPECT_EQ(numbers, (std::vector<int64_t>{12, 11, 13, 14}));
  EXPECT_EQ(got.rows[1].kind, '-');
  EXPECT_EQ(got.rows[2].kind, '+');
  EXPECT_EQ(got.hidden, 0u);
  // Thirty lines over two hunks. With a limit of 12, the first hunk hides 8 and the second all 10,
  // which makes 18 and shows that the limit is not counted per hunk.
  ChatBlock long_diff;
  long_diff.hunks.push_back({1, 1, std::vector<std::string>(20, " x")});
  long_diff.hunks.push_back({40, 40, std::vector<std::string>(10, "+y")});
  EXPECT_EQ(diff_rows(long_diff, 12).rows.size(), 12u);
  EXPECT_EQ(diff_rows(long_diff, 12).hidden, 18u);
  // A limit above the line count hides nothing.
  EXPECT_EQ(diff_rows(long_diff, 240).hidden, 0u);
}

TEST(ChatRules, RowsGroupToolCallsAcrossMessages) {
  std::vector<ChatMessage> msgs = {
      message("u1", "user", {text_block("go")}),
      message(
          "a1", "assistant",
          {text_block("t"), call_block("c1"), call_block("c2"), text_block("u"), call_block("c3")}),
      message("a2", "assistant", {call_block("c4")}),
      message("t1", "tool", {}),
  };
  // Both are needed for the Time row at the head: a turn that differs from the one before, and a
  // stamp.
  msgs[0].turn = "turn-1";
  msgs[0].ts = 5;
  ChatBlock shown;
  shown.type = "tool_result";
  shown.callId = "c1";
  // No tool_call carries this id, so the result has to get a row of its own.
  ChatBlock orphan;
  orphan.type = "tool_result";
  orphan.callId = "nowhere";
  ChatBlock diff;
  diff.type = "diff";
  // The diff comes after both results, so build_rows must gather the diffs before it records a
  // result.
  msgs[3].blocks = {shown, orphan, diff};
  ChatRows rows = build_rows(msgs);
  std::vector<ChatRow::Kind> kinds;
  for (auto& r : rows.rows) kinds.push_back(r.kind);
  using K = ChatRow::Kind;
  // "u1" gives Time and User. "a1" gives Text, a Tools row for c1 and c2, Text again and a Tools
  // row for c3, which c4 of "a2" joins. "t1" gives just the orphan's Result row, as the result of
  // c1 belongs to its call.
  EXPECT_EQ(kinds,
            (std::vector<K>{K::Time, K::User, K::Text, K::Tools, K::Text, K::Tools, K::Result}));
  EXPECT_EQ(rows.rows[3].tools.size(), 2u);
  EXPECT_EQ(rows.rows[5].tools.size(), 2u) << "c3 and c4 across two messages";
  // Checked first because operator[] below would insert an empty entry for a missing id.
  ASSERT_TRUE(rows.results.contains("c1"));
  EXPECT_EQ(rows.results["c1"].diffs.size(), 1u);
  EXPECT_EQ(rows.results["c1"].block_index, 0u);

  // Seven calls in a row make one row (the view shows the last six).
  std::vector<ChatBlock> seven;
  for (int i = 0; i < 7; ++i) seven.push_back(call_block("k" + std::to_string(i)));
  // Only counts may be read from this result: its pointers lead into a temporary vector that is
  // gone after the statement.
  ChatRows one = build_rows({message("a", "assistant", seven)});
  ASSERT_EQ(one.rows.size(), 1u);
  EXPECT_EQ(one.rows[0].tools.size(), 7u);

  // Time rows: only where the turn changes, and only with a stamp.
  std::vector<ChatMessage> turns = {message("1", "user", {text_block("a")}),
                                    message("2", "user", {text_block("b")}),
                                    message("3", "user", {text_block("c")})};
  // The first message opens turn "x" with a stamp and gets the one Time row. The second has a
  // stamp but the same turn; the third has a new turn but no stamp.
  turns[0].turn = "x";
  turns[0].ts = 1;
  turns[1].turn = "x";
  turns[1].ts = 2;
  turns[2].turn = "y";
  size_t times = 0;
  for (auto& r : build_rows(turns).rows) times += r.kind == K::Time;
  EXPECT_EQ(times, 1u);
}

TEST(ChatRules, CommandPills) {
  // The pill has a blank after "!", while the text compared in still_queued has none.
  EXPECT_EQ(command_text(command_block("!", "ls")), "! ls");
  EXPECT_EQ(command_text(command_block("/clear", "")), "/clear");
  EXPECT_EQ(command_text(command_block("/review", "now")), "/review now");
}

TEST(ChatRules, StreamAddressAndBackOff) {
  // Neither credential appears in the addresses expected below.
  core::ShareClient client{{core::ShareAuth::Kind::Token, "secret"},
                           *core::parse_url("http://127.0.0.1:7681")};
  // The pane id starts with a percent sign, which must itself be encoded as "%25".
  EXPECT_EQ(chat_stream_url(client, {"%12", std::nullopt}),
            "ws://127.0.0.1:7681/api/chat/stream?pane=%2512&tail=60");
  // The subagent goes between pane and tail, and its blank becomes "+" as in a form.
  EXPECT_EQ(chat_stream_url(client, {"%12", "a b"}),
            "ws://127.0.0.1:7681/api/chat/stream?pane=%2512&subagent=a+b&tail=60");
  core::ShareClient tls{{core::ShareAuth::Kind::Cookie, "c=1"},
                        *core::parse_url("https://m.example.com/base/path?k=v")};
  // The https scheme turns into wss, and the path and query of the base address are dropped.
  EXPECT_EQ(chat_stream_url(tls, {"%1", std::nullopt}),
            "wss://m.example.com/api/chat/stream?pane=%251&tail=60");
  // Seeds the list with the first wait and feeds each result back in, as repeated failures would.
  // The three 15s show that the cap holds.
  std::vector<int> waits{1};
  while (waits.size() < 7) waits.push_back(next_backoff(waits.back()));
  EXPECT_EQ(waits, (std::vector<int>{1, 2, 4, 8, 15, 15, 15}));
}

TEST(ChatRules, FailureWords) {
  EXPECT_EQ(chat_error_text(core::http_status_error(404)),
            "this machine's qv has no chat yet (`qv upgrade` there)");
  EXPECT_EQ(chat_error_text(core::http_status_error(405)),
            "this machine's qv has no chat yet (`qv upgrade` there)");
  EXPECT_EQ(chat_error_text(core::http_status_error(401)), "signed out of that machine");
  EXPECT_EQ(chat_error_text(core::http_status_error(403)), "this link can only watch");
  // An error without an HTTP status keeps its own text, with its cause after a colon.
  EXPECT_EQ(chat_error_text(base::Error("outer", base::Error("inner"))), "outer: inner");
  EXPECT_EQ(send_refusal_text("gone"), "The pane is gone.");
  EXPECT_EQ(send_refusal_text("no-agent"), "No agent runs in this pane now.");
  // An unknown reason must still reach the user.
  EXPECT_EQ(send_refusal_text("weird"), "Not sent: weird");
  EXPECT_EQ(prompt_answer_body({2, "typed"}).dump(), R"({"option":2,"text":"typed"})");
  // Option 0 is a real choice and must not be dropped as if it were unset.
  EXPECT_EQ(prompt_answer_body({0, std::nullopt}).dump(), R"({"option":0})");
  EXPECT_EQ(prompt_answer_body({std::nullopt, "t"}).dump(), R"({"text":"t"})");
}

TEST(ChatRules, UnchangedPagesAndStateWords) {
  core::ChatModel model;
  records::ChatSnapshot page;
  // Model and page are both empty here, so only the loaded flag can make the difference.
  EXPECT_FALSE(page_unchanged(model, page)) << "not loaded yet";
  model.loaded = true;
  EXPECT_TRUE(page_unchanged(model, page)) << "both empty";
  page.cause = "x";
  EXPECT_FALSE(page_unchanged(model, page)) << "the cause changed";
  // Each difference is undone before the next is made, so every check rests on one field.
  page.cause.clear();
  page.unavailable = "no-agent";
  EXPECT_FALSE(page_unchanged(model, page));
  page.unavailable.clear();
  // The model has no turn, so the appearance of one counts as news.
  page.turn = records::ChatTurn{"t", "working", 1, std::nullopt};
  EXPECT_FALSE(page_unchanged(model, page));

  records::AgentPane a;
  a.state = "working";
  // Zero means no known start, so no duration may follow the word.
  a.since = 0;
  EXPECT_EQ(state_word(a, std::nullopt, std::nullopt, 10'000).text, "Working");
  // 66000 - 1000 is 65000 ms, which reads 1m 5s.
  a.since = 1000;
  EXPECT_EQ(state_word(a, std::nullopt, std::nullopt, 66'000).text, "Working \u00b7 1m 5s");
  a.state = "done";
  // The duration comes from the record and not from the clock, so a now of 0 does no harm.
  a.lastTurnMs = 2000;
  EXPECT_EQ(state_word(a, std::nullopt, std::nullopt, 0).text, "Done in 2s");
  // The agent is still "done" here; the failure has to win over it.
  EXPECT_EQ(state_word(a, std::nullopt, std::string("Reconnecting\u2026"), 0).text,
            "Reconnecting\u2026");
  // Without an agent record the turn supplies the word.
  EXPECT_EQ(state_word(std::nullopt, records::ChatTurn{"t", "interrupted", 0, std::nullopt},
                       std::nullopt, 0)
                .text,
            "Interrupted");
  EXPECT_EQ(state_word(std::nullopt, std::nullopt, std::nullopt, 0).text, "");
}

TEST(ChatRules, ColumnWidths) {
  // 122 - 32 leaves 90, below the smallest width used, so the default applies.
  EXPECT_EQ(column_widths(122).column, 760);
  EXPECT_EQ(column_widths(432).column, 400);
  // The bubble is never wider than its column; its own limit of 620 shows in the wide case below.
  EXPECT_EQ(column_widths(432).bubble, 400);
  EXPECT_EQ(column_widths(1032).column, 760);
  EXPECT_EQ(column_widths(1032).bubble, 620);
}

TEST(ChatStreamQueue, IsBoundedAndEndsForTheView) {
  // Room for three updates, so the fourth push finds the queue full.
  ChatUpdateQueue q(3);
  int wakes = 0;
  q.set_waker([&] { ++wakes; });
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(q.push(core::ChatUpdate{core::ChatUpdate::Append{}}), ChatUpdateQueue::Push::Ok);
  EXPECT_EQ(q.push(core::ChatUpdate{core::ChatUpdate::Append{}}), ChatUpdateQueue::Push::Full);
  EXPECT_EQ(wakes, 1) << "one wake until the view takes";
  // Taking empties the queue and allows the next wake, which finish then uses.
  EXPECT_EQ(q.take().size(), 3u);
  q.finish();
  EXPECT_EQ(wakes, 2);
  EXPECT_TRUE(q.finished());
  bool aborted = false;
  ChatUpdateQueue gone;
  // Closing from the view's side must run this callback, and later pushes must report Closed
  // instead of Ok.
  gone.on_receiver_gone([&] { aborted = true; });
  gone.close();
  EXPECT_TRUE(aborted);
  EXPECT_EQ(gone.push(core::ChatUpdate{core::ChatUpdate::Append{}}), ChatUpdateQueue::Push::Closed);
}

TEST(ChatStreamReader, FramesIntoTheQueue) {
  // The capacity matches the number of valid frames before the last case, so that case meets a
  // full queue.
  ChatUpdateQueue q(3);
  // The second member marks a text frame; the binary case below sets it to false.
  auto text = [](std::string s) { return base::net::Message{std::move(s), true}; };
  struct Case {
    base::net::Message message;
    bool goes_on;
    size_t queued;  // after it
  };
  // The cases build on each other, and queued is the running total. Unknown events, binary frames,
  // bad JSON and a missing event are skipped without ending the reader. An event may also come as
  // a two-element array.
  std::vector<Case> cases = {
      {text(R"({"event":"turn","data":{"id":"t","state":"working","at":1}})"), true, 1},
      {text(R"({"event":"nonsense","data":{}})"), true, 1},
      {base::net::Message{R"({"event":"turn","data":null})", false}, true, 1},  // binary
      {text("not json"), true, 1},
      {text(R"({"data":{}})"), true, 1},
      {text(R"(["turn", null])"), true, 2},
      {text(R"({"event":"reset","data":{"reason":"switched"}})"), true, 3},
      {text(R"({"event":"turn","data":null})"), false, 3},  // full: the reader ends
  };
  for (auto& c : cases) {
    EXPECT_EQ(take_stream_message(c.message, q), c.goes_on) << c.message.data;
    // The size can be seen only by taking everything, so the updates are pushed back in the same
    // order for the next case. Moving them out leaves the size of held as it was.
    auto held = q.take();
    for (auto& u : held) q.push(std::move(u));
    EXPECT_EQ(held.size(), c.queued) << c.message.data;
  }
  // In order: the working turn, the cleared turn and the reset.
  auto held = q.take();
  ASSERT_EQ(held.size(), 3u);
  auto* turn = std::get_if<core::ChatUpdate::Turn>(&held[0].change);
  // The inner turn is optional, so both the alternative and its content are checked before use.
  ASSERT_TRUE(turn && turn->turn);
  EXPECT_EQ(turn->turn->state, "working");
  auto* cleared = std::get_if<core::ChatUpdate::Turn>(&held[1].change);
  ASSERT_TRUE(cleared);
  EXPECT_FALSE(cleared->turn) << "a turn of null clears it";
  q.close();
  // The queue was emptied above, so the false comes from its being closed and not from its being
  // full.
  EXPECT_FALSE(take_stream_message(text(R"({"event":"turn","data":null})"), q))
      << "the view let go";
}

}  // namespace
}  // namespace desktop::chat
