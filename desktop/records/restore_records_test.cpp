// The restore exchange's readers: the waiting snapshot of GET /api/restore
// and the answers of POST /api/restore by status, each a table of bodies
// and what they give.
#include <gtest/gtest.h>

#include "desktop/records/restore.h"
#include "desktop/records/testing.h"

namespace desktop::records {
namespace {

using testing::Case;
using testing::failures;

// A snapshot used both as input and as expected output, so its keys are written in the order and
// form the record is dumped in. The two raw literals join into one text, with nothing added
// between them.
const char* const kSnap =
    R"({"id":"1700","taken":5,"first":4,"sessions":["main","work"],"windows":3,"panes":4,)"
    R"("agents":{"claude":1,"codex":2},"resumes":1,"typed":2,"runs":["r1"]})";

// Goes through parse_restore_state, so each failure starts with the "GET /api/restore" sentence
// and then gives the reader's own message.
TEST(RestoreRecords, PendingRestore) {
  // A std::string, because the cases build their bodies with + between literals and this text.
  std::string snap = kSnap;
  // Each case is a body and what it should give, with "!" in front of a failure; no mismatches
  // leaves "". The expected JSON may name just the keys that matter: `{"pending":null}` stands
  // although `restoring` is there too. Columns count from 1 and point at the last character read:
  // in the case with `"windows":-1` the 48 characters before the number put its last digit at
  // column 50. The largest count is 4294967295, and one more fails. A key repeated in a record
  // fails, but in the `agents` map the last value wins.
  EXPECT_EQ(
      failures<PendingRestore>(
          {
              {"",
               "!GET /api/restore did not answer with JSON: EOF while parsing a value at line "
               "1 column 0"},
              {"{}", R"({"pending":null,"restoring":false})"},
              {" \t\r\n{} \n", R"({"pending":null,"restoring":false})"},
              {R"({"restoring":true})", R"({"pending":null,"restoring":true})"},
              {R"({"pending":null,"restoring":false})", R"({"pending":null,"restoring":false})"},
              {"{\"pending\":" + snap + ",\"restoring\":false}",
               "{\"pending\":" + snap + ",\"restoring\":false}"},
              {"{\"pending\":" + snap + ",\"other\":[1,{\"x\":null}]}",
               "{\"pending\":" + snap + "}"},
              // The array form, trailing values left to their defaults.
              {"[" + snap + "]", "{\"pending\":" + snap + ",\"restoring\":false}"},
              {"[null,true]", R"({"pending":null,"restoring":true})"},
              {"[]", R"({"pending":null,"restoring":false})"},
              // A snapshot without an id or without sessions is no snapshot.
              {R"({"pending":{"sessions":["a"]}})", R"({"pending":null})"},
              {R"({"pending":{"id":"","sessions":["a"]}})", R"({"pending":null})"},
              {R"({"pending":{"id":"9","sessions":[]}})", R"({"pending":null})"},
              {R"({"pending":{"id":"9"}})", R"({"pending":null})"},
              {R"({"pending":{"id":"9","sessions":["a"]}})",
               R"({"pending":{"id":"9","sessions":["a"],"windows":0,"agents":{},"runs":[]}})"},
              {R"({"pending":{"id":"9","sessions":null}})",
               "!GET /api/restore did not answer with JSON: invalid type: null, expected a "
               "sequence at line 1 column 36"},
              {R"({"pending":{"id":null,"sessions":["a"]}})",
               "!GET /api/restore did not answer with JSON: invalid type: null, expected a "
               "string at line 1 column 21"},
              {R"({"pending":{"id":"9","sessions":["a"],"agents":{"claude":1,"claude":2}}})",
               R"({"pending":{"agents":{"claude":2}}})"},
              {R"({"pending":{"id":"9","sessions":["a"],"windows":-1}})",
               "!GET /api/restore did not answer with JSON: invalid value: integer `-1`, "
               "expected u32 at line 1 column 50"},
              {R"({"pending":{"id":"9","sessions":["a"],"windows":4294967296}})",
               "!GET /api/restore did not answer with JSON: invalid value: integer "
               "`4294967296`, expected u32 at line 1 column 58"},
              {R"({"pending":{"id":"9","sessions":["a"],"windows":4294967295}})",
               R"({"pending":{"windows":4294967295}})"},
              {R"({"pending":{"id":"9","sessions":["a"],"agents":{"claude":-1}}})",
               "!GET /api/restore did not answer with JSON: invalid value: integer `-1`, "
               "expected u32 at line 1 column 59"},
              {R"({"pending":{"id":"9","sessions":["a"],"taken":-7}})",
               R"({"pending":{"taken":-7}})"},
              {R"({"restoring":"yes"})",
               "!GET /api/restore did not answer with JSON: invalid type: string \"yes\", "
               "expected a boolean at line 1 column 18"},
              {R"({"restoring":null})",
               "!GET /api/restore did not answer with JSON: invalid type: null, expected a "
               "boolean at line 1 column 17"},
              {R"({"restoring":true,"restoring":false})",
               "!GET /api/restore did not answer with JSON: duplicate field `restoring` at line "
               "1 column 29"},
              {R"({"pending":{"id":"9","id":"8","sessions":["a"]}})",
               "!GET /api/restore did not answer with JSON: duplicate field `id` at line 1 "
               "column 25"},
              {R"({} x)",
               "!GET /api/restore did not answer with JSON: trailing characters at line 1 column "
               "4"},
              {"null",
               "!GET /api/restore did not answer with JSON: invalid type: null, expected struct "
               "PendingRestore at line 1 column 4"},
          },
          &parse_restore_state),
      "");
}

// The same snapshot rules without the reply around it. Failures come straight from the reader
// here, with no sentence about the request in front. The array case shows the order of the first
// four fields: id, taken, first, sessions. An unusable snapshot and a null give the same result,
// so a caller can't tell them apart.
TEST(RestoreRecords, PendingInfoAlone) {
  EXPECT_EQ(failures<std::optional<PendingInfo>>(
                {
                    {"null", "null"},
                    {R"({"id":"9","sessions":["a"]})", R"({"id":"9","sessions":["a"]})"},
                    {R"({"id":"9","sessions":[]})", "null"},
                    {R"({"id":"","sessions":["a"]})", "null"},
                    {R"(["9",1,2,["a"]])", R"({"id":"9","taken":1,"first":2,"sessions":["a"]})"},
                    {R"("9")",
                     "!invalid type: string \"9\", expected struct PendingInfo at line 1 column 3"},
                },
                &read_pending_info),
            "");
}

// An answer as one line: "done <json>", "conflict none", "conflict <id>"
// or "failure <text>".
std::string describe(const RestoreAnswer& a) {
  // get_if gives null when the variant holds another type, so the alternatives can be tried in
  // turn. The record is dumped in full, which makes this comparison exact: a default that is
  // missing or a key that has moved changes the text.
  if (const auto* d = std::get_if<RestoreDone>(&a)) return "done " + testing::dump(*d).dump();
  // Shows only the id, which is enough to tell whether the snapshot was kept or dropped.
  if (const auto* c = std::get_if<RestoreConflict>(&a))
    return c->pending ? "conflict " + c->pending->id : "conflict none";
  // Only the error is left at this point. std::get would throw for any other alternative, so a
  // type added to RestoreAnswer needs its own branch above.
  return "failure " + std::get<base::Error>(a).text();
}

// Checks that the status picks the outcome and the body only fills it in: the same empty body is a
// failure at 204, a conflict at 409 and a fixed sentence at 404.
TEST(RestoreRecords, Answers) {
  // Has an `ok` key that RestoreDone does not keep, to show that it is accepted on reading.
  const std::string done =
      R"({"action":"restore","id":"7","sessions":["a","b"],"skipped":["c"],"windows":3,)"
      R"("panes":5,"resumed":1,"waiting":2,"noRecord":1,"ok":true})";
  // What `done` gives when dumped again: the same text without `ok`. The two must be changed
  // together.
  const std::string done_form =
      R"({"action":"restore","id":"7","sessions":["a","b"],"skipped":["c"],"windows":3,)"
      R"("panes":5,"resumed":1,"waiting":2,"noRecord":1})";
  // What an empty object gives: every field at its default and still written out. So `{}` with a
  // 200 counts as done, not as a failure.
  const std::string none =
      R"({"action":"","id":"","sessions":[],"skipped":[],"windows":0,"panes":0,"resumed":0,)"
      R"("waiting":0,"noRecord":0})";
  // For `done` with " x" after it the column is worked out from the text: the space is at size + 1
  // and the x at size + 2. At 409, trailing characters lose even a snapshot that reads well, since
  // the whole parse fails. At 500, `{"error":""}` gives an empty reason, while `{"error":5}` shows
  // the trimmed body. The byte \xff comes out as EF BF BD, the UTF-8 form of the replacement
  // character U+FFFD.
  struct {
    // The same type as the parameter of parse_restore_answer, so the value is passed on without a
    // conversion.
    uint16_t status;
    std::string body;
    // The whole text from describe(), compared exactly and not as a part.
    std::string want;
  } cases[] = {
      {200, done, "done " + done_form},
      {201, R"({"ok":true,"id":"7"})",
       R"(done {"action":"","id":"7","sessions":[],"skipped":[],"windows":0,"panes":0,"resumed":0,"waiting":0,"noRecord":0})"},
      {200, "{}", "done " + none},
      {204, "",
       "failure POST /api/restore did not answer with JSON: EOF while parsing a value at line 1 "
       "column 0"},
      {200, done + " x",
       "failure POST /api/restore did not answer with JSON: trailing characters at line 1 column " +
           std::to_string(done.size() + 2)},
      {200, R"({"sessions":null})",
       "failure POST /api/restore did not answer with JSON: invalid type: null, expected a "
       "sequence at line 1 column 16"},
      {200, R"({"windows":-1})",
       "failure POST /api/restore did not answer with JSON: invalid value: integer `-1`, "
       "expected u32 at line 1 column 13"},
      {409, R"({"pending":{"id":"8","sessions":["a"]}})", "conflict 8"},
      {409, R"({"pending":{"id":"8","sessions":[]}})", "conflict none"},
      {409, R"({"pending":{"id":"","sessions":["a"]}})", "conflict none"},
      {409, R"({"pending":null})", "conflict none"},
      {409, R"({"error":"no snapshot is waiting to be restored"})", "conflict none"},
      {409, "", "conflict none"},
      {409, "null", "conflict none"},
      {409, "not json", "conflict none"},
      {409, R"({"pending":{"id":"8","sessions":["a"]}} x)", "conflict none"},
      {404, "", "failure restore is for tmux, and this machine's qv is not on tmux"},
      {404, R"({"error":"anything"})",
       "failure restore is for tmux, and this machine's qv is not on tmux"},
      {500, R"({"error":"busy"})", "failure qv could not do it (HTTP 500): busy"},
      {500, R"({"error":""})", "failure qv could not do it (HTTP 500): "},
      {500, R"( {"error":5} )", R"(failure qv could not do it (HTTP 500): {"error":5})"},
      {500, R"({"ok":false})", R"(failure qv could not do it (HTTP 500): {"ok":false})"},
      {502, "  gateway down\n", "failure qv could not do it (HTTP 502): gateway down"},
      {503, "bad \xff byte", "failure qv could not do it (HTTP 503): bad \xEF\xBF\xBD byte"},
      {400, "", "failure qv could not do it (HTTP 400): "},
  };
  // Every case runs even after a mismatch, and the status and body are printed with it, as the
  // cases have no names.
  for (const auto& c : cases)
    EXPECT_EQ(describe(parse_restore_answer(c.status, c.body)), c.want)
        << c.status << " " << c.body;
}

}  // namespace
}  // namespace desktop::records
