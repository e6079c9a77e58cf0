// Every record of the wire as it is written today, byte for byte: a row per
// record with every field holding something, nested records included, in
// the order the record writes them. Each row is read back strictly and
// written again to the same bytes, also with a key the record does not know
// at its front, middle and end; a field the row names as required, and only
// such a field, fails the read when it is left out. Each row also names what
// its members hold once read, which a key bound to another member of the
// same type fails though its bytes come back the same.
// The goldens are literals on purpose: a change of a record's keys, their
// order or their types changes what every client reads and must show here.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "base/record.h"
#include "base/wire/agents.h"
#include "base/wire/awake.h"
#include "base/wire/chat.h"
#include "base/wire/ci.h"
#include "base/wire/clients.h"
#include "base/wire/close.h"
#include "base/wire/docs.h"
#include "base/wire/error.h"
#include "base/wire/events.h"
#include "base/wire/files.h"
#include "base/wire/git.h"
#include "base/wire/graph.h"
#include "base/wire/handover.h"
#include "base/wire/health.h"
#include "base/wire/history.h"
#include "base/wire/hooks.h"
#include "base/wire/machines.h"
#include "base/wire/metrics.h"
#include "base/wire/mint.h"
#include "base/wire/orch.h"
#include "base/wire/orch_answers.h"
#include "base/wire/orch_events.h"
#include "base/wire/orch_workers.h"
#include "base/wire/page.h"
#include "base/wire/panes.h"
#include "base/wire/project.h"
#include "base/wire/prompts.h"
#include "base/wire/ptys.h"
#include "base/wire/quick.h"
#include "base/wire/restore.h"
#include "base/wire/route.h"
#include "base/wire/sessions.h"
#include "base/wire/settings.h"
#include "base/wire/stream.h"
#include "base/wire/terminal.h"
#include "base/wire/tunnel.h"
#include "base/wire/uploads.h"
#include "base/wire/usage.h"
#include "base/wire/vault.h"
#include "base/wire/version.h"
#include "base/wire/whatsnew.h"
#include "base/wire/windows.h"
#include "base/wire/worker_answers.h"

namespace base::wire {
namespace {

using ojson = nlohmann::ordered_json;

// The documents routes' templates over the share's metadata, which the
// share keeps as JSON (qv/docs): the records are the same whatever it is.
struct DocsOfShare {
  using Meta = ojson;
  using Docs = std::vector<Meta>;
  using Folders = std::vector<std::string>;
  using Size = size_t;
};

// The agents route's records in the share's form: the fields the desktop
// reads and the ones only the other clients read, in one record written in
// the share's order (the share binds its own records to these tables,
// qv/watch/record_fields.h). A pane's orchestration tags and status report
// follow its fields there, written apart; its other nested records are the
// desktop's here.
struct ShareOption {
  std::string label;
  std::string description;
  // Declared before `keys` but written after it: the row's golden has label, description, keys,
  // input. The order on the wire is that of prompt_option_share_fields, so members can be moved
  // around in this struct without changing a byte.
  bool input = false;
  // The desktop's PromptOption has no such list; there it sits in a record of its own,
  // PromptOptionMore. Here both halves are one record, with this key in the middle of the others
  // and not at their end.
  std::vector<std::string> keys;
};
// Hands prompt_option_share_fields the member pointers it binds its keys to, under the names it
// asks for. This is what lets one table of keys serve records of different types: the table knows
// the names, this struct says which member each name means. A pointer set to the wrong member of
// the same type would still compile, and the decoded values of the ShareOption row are what would
// show it.
struct ShareOptionNames {
  using R = ShareOption;
  static constexpr auto label = &R::label;
  static constexpr auto description = &R::description;
  static constexpr auto input = &R::input;
  static constexpr auto keys = &R::keys;
};

// Holds what Prompt and PromptMore hold between them, but in the share's order: createdAt and
// agent come after allowText and before tool and questions. Writing the two desktop records one
// after the other would put them at the end, so the joined form needs a table and a golden of its
// own.
struct SharePrompt {
  // The one key SharePrompt cannot be read without, as its row states; with another key missing
  // the strict read still succeeds.
  std::string id;
  std::string kind;
  std::string title;
  std::string question;
  std::string detail;
  // Made of ShareOption and not of PromptOption, so each option inside a prompt also carries its
  // keys list. The nested object in the golden therefore reads label, description, keys, input,
  // and a change of the option's order shows in the SharePrompt and SharePane rows as well as in
  // its own.
  std::vector<ShareOption> options;
  bool allowText = false;
  std::string tool;
  // Kept as raw JSON, so whatever shape an element has comes back in the same key order without a
  // record that describes it; ojson is the ordered kind for that reason.
  std::vector<ojson> questions;
  // Zero until read. The goldens give it 2 in the prompt's own row and 13 inside a pane, so a
  // value that did not arrive is told from one that did.
  int64_t createdAt = 0;
  std::string agent;
};

// PaneOrch and PaneOrchMore as one record. Their keys interleave on the wire: task comes between
// name and done, summary before worktree, and fan, inRun and team before adopted. That is why the
// desktop's two goldens, laid end to end, do not give this record's text.
struct ShareOrch {
  std::string run;
  std::string role;
  std::string parent;
  std::string name;
  bool done = false;
  std::string worktree;
  bool adopted = false;
  std::string about;
  std::string brief;
  std::string briefState;
  // Follows briefState at the very end of the golden, where it holds 3, because the nested team
  // already uses 2 for its members.
  int64_t briefAt = 0;
  std::string task;
  std::string summary;
  std::string fan;
  std::string inRun;
  // Optional, so that a pane without a team is a state of its own and not a team with an empty run
  // and no members.
  std::optional<TeamLead> team;
};
// Merges two name sets by inheritance, both taken over the same record, so pane_orch_share_fields
// finds the names of either half in one place. The two bases must not share a name: a lookup
// through this struct would then be ambiguous and the table would stop compiling.
struct ShareOrchNames : PaneOrchNamesOf<ShareOrch>, PaneOrchMoreNamesOf<ShareOrch> {};

// The share's full pane: the fields of AgentPane first, those of AgentPaneMore after them. The
// member order follows that split, while the written order does not: the golden puts state after
// title and windowName right after window. Its nested prompt is the share's own form; turn,
// subagents, team and teammates use the same records as the desktop.
struct SharePane {
  std::string id;
  std::string session;
  std::string state;
  int64_t window = 0;
  int64_t pane = 0;
  std::string agent;
  std::string icon;
  std::string title;
  int64_t since = 0;
  std::optional<AgentTurn> turn;
  // Optional, so "no turn yet measured" differs from a turn of 0; decoded_is compares against an
  // optional holding 7, which an empty one does not equal.
  std::optional<int64_t> lastTurnMs;
  // Uses SharePrompt, which is why the declaration of SharePrompt has to come before that of this
  // record further down.
  std::optional<SharePrompt> prompt;
  // Has no key in the SharePane golden, and the check that each declared key is in the golden
  // would complain if agent_pane_share_fields wrote one. The tags are held to their bytes by the
  // ShareOrch row instead.
  std::optional<ShareOrch> orch;
  std::optional<Subagents> subagents;
  std::optional<PaneTeam> team;
  // A list inside an optional keeps "not told" apart from "told, and nobody there"; a plain vector
  // would hold the same empty value for both.
  std::optional<std::vector<Teammate>> teammates;
  // From here on the members are those of AgentPaneMore: windowName, command, phase, submitted and
  // source. On the wire they are spread among the others, with source alone at the end.
  std::string windowName;
  std::string command;
  std::string phase;
  int64_t submitted = 0;
  std::string source;
};

}  // namespace
}  // namespace base::wire

// The namespaces are closed above because an explicit specialization must stand in a namespace
// that encloses its template, and base::wire does not enclose base::records. The record types stay
// reachable from here through base::wire, since an unnamed namespace's members are visible in the
// one around it.
template <>
struct base::records::Decl<base::wire::ShareOption> {
  // Shown by SCOPED_TRACE in every failure of this record's row, so it is what tells the reader
  // which of a test's many rows failed.
  static constexpr std::string_view name = "ShareOption";
  // Takes the struct of names and not the record, unlike prompt_share_fields below, which is given
  // the record type itself. The result is a constexpr tuple of keyed fields, the one `check` walks
  // with std::apply.
  static constexpr auto fields =
      base::wire::prompt_option_share_fields<base::wire::ShareOptionNames>();
};
// Placed after the specialization for ShareOption on purpose: a specialization must be declared
// before something instantiates the template for that type, and this record holds a list of
// ShareOption.
template <>
struct base::records::Decl<base::wire::SharePrompt> {
  static constexpr std::string_view name = "SharePrompt";
  static constexpr auto fields = base::wire::prompt_share_fields<base::wire::SharePrompt>();
};
// Bound through ShareOrchNames, so that the one table can reach members that the desktop splits
// between PaneOrch and PaneOrchMore.
template <>
struct base::records::Decl<base::wire::ShareOrch> {
  static constexpr std::string_view name = "ShareOrch";
  static constexpr auto fields = base::wire::pane_orch_share_fields<base::wire::ShareOrchNames>();
};
// Last of the four because a pane holds a SharePrompt, whose declaration in turn needs that of
// ShareOption. Moving it up risks instantiating the general template for a nested type before its
// specialization is seen.
template <>
struct base::records::Decl<base::wire::SharePane> {
  static constexpr std::string_view name = "SharePane";
  static constexpr auto fields = base::wire::agent_pane_share_fields<base::wire::SharePane>();
};

namespace base::wire {
namespace {

// A key no record declares, with a value of some depth to skip.
constexpr std::string_view kUnknownKey = "qvNotAKey";
// A JSON value allocates, so unlike the key it cannot be constexpr and is parsed once at program
// start; the test bodies that use it run after that. It holds an array, a string, a null, a nested
// object and a fraction, so a reader that skips the key has to get past each of these kinds.
const ojson kUnknownValue = ojson::parse(R"({"a":[1,"b",{"c":null}],"d":2.5})");

// The object with the unknown key before its element `at` (at its end when
// `at` is its size).
ojson with_unknown_at(const ojson& golden, size_t at) {
  // Built afresh and not by inserting into a copy: an ordered object appends a new key at its end,
  // so the way to get a key into the front or middle is to add the keys in the wanted order.
  ojson out = ojson::object();
  // Counts the golden's own elements and not those of `out`, so the position is not shifted by the
  // key that was slipped in.
  size_t i = 0;
  // items() walks an ordered object in the order it was parsed, and the copy below repeats that
  // order. With the sorted kind of JSON object the positions would mean nothing.
  for (const auto& [key, value] : golden.items()) {
    // The increment happens on each pass whether or not the position matches. For keys a, b, c and
    // at = 1 the result is a, qvNotAKey, b, c: the unknown key goes in before the element whose
    // index is `at`, and that element follows as usual.
    if (i++ == at) out[std::string(kUnknownKey)] = kUnknownValue;
    out[key] = value;
  }
  // Covers the place after the last element, which the loop cannot reach because its index stops
  // at size - 1. The two branches exclude each other, so the key goes in exactly once. For an
  // empty object the loop does not run and this branch alone adds the key.
  if (at >= golden.size()) out[std::string(kUnknownKey)] = kUnknownValue;
  return out;
}

template <class R>
std::string reread(const ojson& v) {
  // Strict reading is used for the plain golden and for the ones with an unknown key alike, so a
  // strict read refuses a missing required field but has to let an undeclared key pass.
  auto got = base::records::read<R>(v, base::records::kStrict);
  // Returned as text and not raised as a failure here, so the caller's EXPECT_EQ does the
  // reporting: the message cannot equal a golden, which starts with a brace, and it is printed
  // beside the golden with the reader's reason in it.
  if (!got) return "read failed: " + got.error().text();
  // dump() without arguments gives the compact form, with no spaces and no line ends, which is the
  // form `check` demands of each golden.
  return base::records::write(*got).dump();
}

// A decoded member against the value its row gives: a table that binds a
// key to another member of the same type reads and writes the same bytes,
// and only a member named here shows it.
template <class M, class V>
void decoded_is(const M& got, const V& want,
                std::source_location at = std::source_location::current()) {
  // Converting `want` to the member's type first lets a row write plain literals. For an optional
  // integer and 2 the right side is an optional holding 2, so an empty member compares unequal and
  // is never dereferenced; for a string member the literal becomes a std::string, so contents and
  // not pointers are compared. The location is a default argument, evaluated at the call, so the
  // message names the row's own check and not this helper.
  EXPECT_EQ(got, M(want)) << "the member checked at line " << at.line();
}
template <class K, class V>
void decoded_is(const base::records::AsGiven<K>& got, const V& want,
                std::source_location at = std::source_location::current()) {
  // Chosen over the general helper for members wrapped in AsGiven, because its parameter is the
  // more specialized one. ASSERT leaves this function when no value is held, so the dereference
  // below is reached only with one. It leaves this helper alone: the remaining checks of the same
  // row still run.
  ASSERT_TRUE(got.has_value()) << "the member checked at line " << at.line();
  // Compares what the wrapper holds with a K made from the literal, so the rows can be written the
  // same way for wrapped and plain members.
  EXPECT_EQ(*got, K(want)) << "the member checked at line " << at.line();
}

template <class R>
void check(std::string_view golden, const std::vector<std::string_view>& required,
           const std::function<void(const R&)>& decoded) {
  // Adds the record's declared name to each failure until `check` returns, including those raised
  // inside the row's own lambda. Without it a failure in a test with dozens of rows would show two
  // long texts and no record name.
  SCOPED_TRACE(base::records::Decl<R>::name);
  // Malformed text throws, and GoogleTest reports that as a failure of the whole test, so the rows
  // after it in the same table do not run; the assertions below end only the row they belong to.
  const ojson parsed = ojson::parse(golden);
  // Everything after this treats the golden as an object: contains, erase and items would throw or
  // mean something else on an array or a plain value.
  ASSERT_TRUE(parsed.is_object());
  // Holds the row itself to account before the record is judged. A golden with a space after a
  // comma, or with one key written twice, would parse well and then fail each later comparison
  // with a misleading message. An ASSERT is right here, as nothing below makes sense once the text
  // is not in its own compact form.
  ASSERT_EQ(parsed.dump(), golden) << "a golden is the compact text the share writes";

  // The row's values land in the members of their names.
  if (decoded) {
    // Read once more here, apart from `reread`, because this step needs the record itself and not
    // its text.
    auto got = base::records::read<R>(parsed, base::records::kStrict);
    // The message is built only when the assertion fails, which matters because asking a
    // successful result for its error is not allowed.
    ASSERT_TRUE(got) << got.error().text();
    // The lambda gets a record that is known to have been read, so it may go straight to its
    // members. A failed ASSERT inside it returns from the lambda alone, and the checks below still
    // run.
    decoded(*got);
  }

  // Every field is in the golden: a field the record stops writing, or one
  // added without a row's update, shows.
  std::apply(
      [&](const auto&... f) {
        // Marked as possibly unused for records with an empty field tuple: the fold below then
        // expands to nothing, the lambda is not called, and a build that treats warnings as errors
        // would otherwise stop.
        [[maybe_unused]] auto present = [&](std::string_view key) {
          // EXPECT and not ASSERT, so that all the missing keys of a record are listed in one run.
          // This looks at the keys of the outer object alone; those of a nested record are covered
          // by that record's own row.
          EXPECT_TRUE(parsed.contains(key)) << "golden lacks \"" << key << "\"";
        };
        (present(f.key), ...);
      },
      base::records::Decl<R>::fields);

  // Read and written back, the golden must come out byte for byte, so this one comparison covers
  // key names, their order and how values are printed. It cannot tell two members of one type that
  // were bound the wrong way round, which is what the decoded values above are for.
  EXPECT_EQ(reread<R>(parsed), golden);
  // For a golden with three keys the positions are 0, 1 and 3: front, middle and past the end.
  // With one key they are 0, 0 and 1, and for {} they are all 0; the repeats are harmless. The
  // expected text is the plain golden, so the unknown key must be dropped and not carried along.
  for (size_t at : {size_t{0}, parsed.size() / 2, parsed.size()})
    EXPECT_EQ(reread<R>(with_unknown_at(parsed, at)), golden) << "unknown key at " << at;

  // The fields whose absence fails the read are the row's, no more.
  std::vector<std::string_view> needed;
  // Tries the fields one at a time, in declared order, so `needed` is in that order as well and a
  // row has to list its required keys the same way: left, top, width, height for Geometry.
  std::apply(
      [&](const auto&... f) {
        // Captures by reference, since each call adds to the one list in `needed`. As with
        // `present`, a record with no fields leaves the lambda uncalled.
        [[maybe_unused]] auto without = [&](std::string_view key) {
          // A fresh copy for each key, so exactly one is missing at a time. Erasing from `parsed`
          // itself would pile up the gaps, and after the first required key each later read would
          // fail too.
          ojson less = parsed;
          // Takes out a key of the outer object, with its nested value when it has one. So PaneRow
          // without geometry is tried, but a geometry without its left is not; the Geometry row
          // does that.
          less.erase(std::string(key));
          // The stored view points at the declaration's own constant key and not at the copy in
          // `less`, so it stays good after this call has ended.
          if (!base::records::read<R>(less, base::records::kStrict)) needed.push_back(key);
        };
        (without(f.key), ...);
      },
      base::records::Decl<R>::fields);
  // Works in both directions. A field newly made required appears in `needed` while the row's list
  // lacks it; one that became optional is in the row's list and not in `needed`. With {} in the
  // row, one required key is enough to fail.
  EXPECT_EQ(needed, required) << "fields required by " << golden;
}

// A record, its golden text, the keys it cannot be read without and what
// its members hold once read.
struct Row {
  // Hides the record type behind a plain call, so rows for different records fit into a single
  // initializer list.
  std::function<void()> check;
};

template <class R>
Row row(std::string_view golden, std::vector<std::string_view> required,
        std::function<void(const R&)> decoded) {
  // Everything is captured by value, because the row outlives the parameters it was made from. The
  // golden is only a view, which is fine for the string literals the rows pass, as these live as
  // long as the program; a view of a temporary string would dangle by the time the check runs.
  return {[=] { check<R>(golden, required, decoded); }};
}
// A record of no fields has no member to look at.
template <class R>
Row row(std::string_view golden) {
  // Keeps this short form from being used to get around the decoded values: for a record that
  // declares a field it does not compile, and the row has to name what the members hold.
  static_assert(std::tuple_size_v<std::decay_t<decltype(base::records::Decl<R>::fields)>> == 0);
  // The null function turns off the decoded step in `check`; the byte comparison and the unknown
  // keys are still tried, so {} must come back as {} even when a foreign key was added.
  return {[=] { check<R>(golden, {}, nullptr); }};
}

void check_all(std::initializer_list<Row> rows) {
  // Runs in the order written and does not stop at a failed row, since an ASSERT in `check`
  // returns from that one call. One run therefore reports each changed record of a test.
  for (const Row& r : rows) r.check();
}

// base/wire/agents.h
TEST(WireRecords, Agents) {
  // The values in this table are chosen to be told from defaults and from each other: the numbers
  // of typed fields start at 2 and rise within a golden, texts repeat their key with "-text", and
  // flags are true. A member that stayed at 0, empty or false after the read does not match.
  check_all({
      row<AgentTurn>(R"({"startedAt":2})", {},
                     [](const AgentTurn& r) { decoded_is(r.startedAt, 2); }),
      row<AgentTurnMore>(R"({"durationMs":2})", {},
                         [](const AgentTurnMore& r) { decoded_is(r.durationMs, 2); }),
      row<PromptOption>(R"({"label":"label-text","description":"description-text","input":true})",
                        {},
                        [](const PromptOption& r) {
                          // No key is required here, so an option consisting of {} reads without
                          // error and leaves its members at their defaults.
                          decoded_is(r.label, "label-text");
                          decoded_is(r.description, "description-text");
                          // In this record input comes right after description, while the share
                          // writes keys between the two. The order differs between the forms, but
                          // the keys are the same, and a reader goes by key.
                          decoded_is(r.input, true);
                        }),
      row<PromptOptionMore>(R"({"keys":["keys-text"]})", {},
                            [](const PromptOptionMore& r) {
                              // The whole list is compared, so its length counts as much as its
                              // content: an empty list or a second element fails.
                              decoded_is(r.keys, std::vector<std::string>{"keys-text"});
                            }),
      row<Prompt>(
          R"({"id":"id-text","kind":"kind-text","title":"title-text",)"
          R"("question":"question-text","detail":"detail-text",)"
          R"("options":[{"label":"label-text","description":"description-text","input":true}],)"
          R"("allowText":true,"tool":"tool-text","questions":[{"questions-raw":1}]})",
          {"id"},
          [](const Prompt& r) {
            // The prompt's id is what its row lists as required. Dropping "kind" or "options"
            // still gives a readable prompt, while dropping "id" makes the strict read fail, so
            // `needed` comes out as {"id"}.
            decoded_is(r.id, "id-text");
            decoded_is(r.kind, "kind-text");
            decoded_is(r.title, "title-text");
            decoded_is(r.question, "question-text");
            // Five texts in a row share one type here, from id to detail. Because each value names
            // its key, a table that bound detail to question would be caught by reading
            // "question-text" where "detail-text" was wanted.
            decoded_is(r.detail, "detail-text");
            decoded_is(r.allowText, true);
            // The options and the raw questions beside it are left to the byte comparison; an
            // option's own members are checked in the PromptOption row.
            decoded_is(r.tool, "tool-text");
          }),
      row<PromptMore>(R"({"createdAt":2,"agent":"agent-text"})", {},
                      [](const PromptMore& r) {
                        // A record of the fields beside Prompt, which wire_keys joins to it in one
                        // row as Prompt+PromptMore. Moving a field from one to the other changes
                        // both goldens, though the set of keys in the answer stays the same.
                        decoded_is(r.createdAt, 2);
                        decoded_is(r.agent, "agent-text");
                      }),
      row<PaneOrch>(
          R"({"run":"run-text","role":"role-text","parent":"parent-text","name":"name-text",)"
          R"("done":true,"worktree":"worktree-text","adopted":true,"about":"about-text",)"
          R"("brief":"brief-text","briefState":"briefState-text","briefAt":2})",
          {},
          [](const PaneOrch& r) {
            // None of the tags is required, so a pane's tags can arrive in part; what is absent
            // keeps its default, and the strict read does not object.
            decoded_is(r.run, "run-text");
            decoded_is(r.role, "role-text");
            decoded_is(r.parent, "parent-text");
            decoded_is(r.name, "name-text");
            // A flag set to true in the golden, because false is what the member would hold if the
            // read had skipped it.
            decoded_is(r.done, true);
            decoded_is(r.worktree, "worktree-text");
            decoded_is(r.adopted, true);
            decoded_is(r.about, "about-text");
            decoded_is(r.brief, "brief-text");
            // The made-up text "briefState-text" reads without complaint under the strict setting,
            // so the record takes the state as plain text. Whoever acts on the value has to expect
            // words it does not know.
            decoded_is(r.briefState, "briefState-text");
            // The one number of this record, so its place after briefState is held by the bytes
            // and its arrival by the value 2.
            decoded_is(r.briefAt, 2);
          }),
      row<PaneOrchMore>(R"({"task":"task-text","summary":"summary-text","fan":"fan-text",)"
                        R"("inRun":"inRun-text","team":{"run":"run-text","members":2}})",
                        {},
                        [](const PaneOrchMore& r) {
                          decoded_is(r.task, "task-text");
                          decoded_is(r.summary, "summary-text");
                          decoded_is(r.fan, "fan-text");
                          // The nested team that follows is a TeamLead, whose own row comes next.
                          // Its run is a separate value from the run of PaneOrch, although both
                          // goldens use "run-text".
                          decoded_is(r.inRun, "inRun-text");
                        }),
      row<TeamLead>(R"({"run":"run-text","members":2})", {},
                    [](const TeamLead& r) {
                      decoded_is(r.run, "run-text");
                      // A count given as 2 and not 1, so that it is told from a flag that was read
                      // as a number and from a default of 0.
                      decoded_is(r.members, 2);
                    }),
      row<SubagentItem>(R"({"id":"id-text","type":"type-text","description":"description-text",)"
                        R"("state":"state-text","startedAt":2,"endedAt":3})",
                        {},
                        [](const SubagentItem& r) {
                          decoded_is(r.id, "id-text");
                          decoded_is(r.type, "type-text");
                          decoded_is(r.description, "description-text");
                          decoded_is(r.state, "state-text");
                          // Here the values earn their keep: with the two times bound the wrong
                          // way round, a read would put 3 here and 2 into endedAt, and a write
                          // through the same swapped table would give back the same bytes. Only
                          // the comparison with 2 fails.
                          decoded_is(r.startedAt, 2);
                          // One above startedAt, which also keeps the example in a natural order;
                          // the record itself does not compare the two times.
                          decoded_is(r.endedAt, 3);
                        }),
      row<Subagents>(
          R"({"running":2,"done":3,"lost":4,"items":[{"id":"id-text","type":"type-text",)"
          R"("description":"description-text","state":"state-text","startedAt":5,"endedAt":6}]})",
          {},
          [](const Subagents& r) {
            // The counts are 2, 3 and 4, and the item in the list goes on with 5 and 6, so no
            // number in the golden stands for two things. running, done and lost have the same
            // kind of value, and a mix-up among them shows as a different number.
            decoded_is(r.running, 2);
            decoded_is(r.done, 3);
            // The count of lost ones and the list of items are independent values to the record:
            // the golden says 2, 3 and 4 with a single item in the list, and it reads.
            decoded_is(r.lost, 4);
          }),
      row<PaneTeam>(R"({"name":"name-text","role":"role-text","member":"member-text",)"
                    R"("leadPane":"leadPane-text","ended":true})",
                    {},
                    [](const PaneTeam& r) {
                      decoded_is(r.name, "name-text");
                      decoded_is(r.role, "role-text");
                      decoded_is(r.member, "member-text");
                      // The key is written leadPane, in the same mixed case as the member. Keys
                      // are compared exactly, so "leadpane" would be an unknown key: skipped, and
                      // the member left empty.
                      decoded_is(r.leadPane, "leadPane-text");
                      decoded_is(r.ended, true);
                    }),
      row<Teammate>(R"({"name":"name-text","state":"state-text"})", {},
                    [](const Teammate& r) {
                      decoded_is(r.name, "name-text");
                      // A teammate here has a name and a state and nothing that ties it to a pane;
                      // the Teammate list in AgentPane is checked through its bytes.
                      decoded_is(r.state, "state-text");
                    }),
      row<AgentPane>(
          R"({"id":"id-text","session":"session-text","state":"state-text","window":2,"pane":3,)"
          R"("agent":"agent-text","icon":"icon-text","title":"title-text","since":4,)"
          R"("turn":{"startedAt":5},"lastTurnMs":6,"prompt":{"id":"id-text","kind":"kind-text",)"
          R"("title":"title-text","question":"question-text","detail":"detail-text",)"
          R"("options":[{"label":"label-text","description":"description-text","input":true}],)"
          R"("allowText":true,"tool":"tool-text","questions":[{"questions-raw":6}]},)"
          R"("orch":{"run":"run-text","role":"role-text","parent":"parent-text",)"
          R"("name":"name-text","done":true,"worktree":"worktree-text","adopted":true,)"
          R"("about":"about-text","brief":"brief-text","briefState":"briefState-text",)"
          R"("briefAt":8},"subagents":{"running":9,"done":10,"lost":11,)"
          R"("items":[{"id":"id-text","type":"type-text","description":"description-text",)"
          R"("state":"state-text","startedAt":12,"endedAt":13}]},"team":{"name":"name-text",)"
          R"("role":"role-text","member":"member-text","leadPane":"leadPane-text",)"
          R"("ended":true},"teammates":[{"name":"name-text","state":"state-text"}]})",
          {},
          [](const AgentPane& r) {
            // The longest nesting in this table: a prompt, tags, subagents, a team and teammates
            // in one pane. A change to one of those records therefore fails this row and the
            // Agents row too; the nested record's own row, earlier in the table, is the place to
            // look first.
            decoded_is(r.id, "id-text");
            decoded_is(r.session, "session-text");
            // The third key of this record but the tenth of SharePane, where it follows title. The
            // same pane is thus written in two orders, and readers must go by key and not by
            // place.
            decoded_is(r.state, "state-text");
            // window is 2 and pane is 3. Both are plain numbers side by side in the golden, so a
            // table that crossed them would still give the same bytes and fail here by reading 3.
            decoded_is(r.window, 2);
            decoded_is(r.pane, 3);
            decoded_is(r.agent, "agent-text");
            decoded_is(r.icon, "icon-text");
            decoded_is(r.title, "title-text");
            // The outer numbers are spaced by the nested ones: since is 4, the turn's startedAt
            // takes 5, and lastTurnMs gets 6.
            decoded_is(r.since, 4);
            // Reads 6 and not 5, which is the number inside the turn just before it; the two are
            // different fields on different levels, the one present even when the turn is not.
            decoded_is(r.lastTurnMs, 6);
          }),
      row<AgentPaneMore>(
          R"({"windowName":"windowName-text","command":"command-text","phase":"phase-text",)"
          R"("submitted":2,"source":"source-text"})",
          {},
          [](const AgentPaneMore& r) {
            // Together with AgentPane these keys make the pane as other clients see it. None is
            // required, so a pane without them reads the same way for a client that does not know
            // them.
            decoded_is(r.windowName, "windowName-text");
            decoded_is(r.command, "command-text");
            decoded_is(r.phase, "phase-text");
            // The one number among texts. Its type is what keeps it apart from its neighbours, and
            // the value 2 shows that it was filled in.
            decoded_is(r.submitted, 2);
            decoded_is(r.source, "source-text");
          }),
      row<Agents>(
          R"({"panes":[{"id":"id-text","session":"session-text","state":"state-text",)"
          R"("window":2,"pane":3,"agent":"agent-text","icon":"icon-text","title":"title-text",)"
          R"("since":4,"turn":{"startedAt":5},"lastTurnMs":6,"prompt":{"id":"id-text",)"
          R"("kind":"kind-text","title":"title-text","question":"question-text",)"
          R"("detail":"detail-text","options":[{"label":"label-text",)"
          R"("description":"description-text","input":true}],"allowText":true,)"
          R"("tool":"tool-text","questions":[{"questions-raw":6}]},"orch":{"run":"run-text",)"
          R"("role":"role-text","parent":"parent-text","name":"name-text","done":true,)"
          R"("worktree":"worktree-text","adopted":true,"about":"about-text",)"
          R"("brief":"brief-text","briefState":"briefState-text","briefAt":8},)"
          R"("subagents":{"running":9,"done":10,"lost":11,"items":[{"id":"id-text",)"
          R"("type":"type-text","description":"description-text","state":"state-text",)"
          R"("startedAt":12,"endedAt":13}]},"team":{"name":"name-text","role":"role-text",)"
          R"("member":"member-text","leadPane":"leadPane-text","ended":true},)"
          R"("teammates":[{"name":"name-text","state":"state-text"}]}]})",
          {},
          [](const Agents& r) {
            // at(0) throws when the list is empty, which GoogleTest reports as a failure, where
            // [0] would read past the end. The row goes as far as the pane's first fields, since
            // the AgentPane row already covers that record.
            decoded_is(r.panes.at(0).id, "id-text");
            decoded_is(r.panes.at(0).session, "session-text");
            decoded_is(r.panes.at(0).state, "state-text");
            // The numbers inside the pane are the same as in the AgentPane row, 2 and 3, because
            // the pane's text is the same and the list around it adds no number of its own.
            decoded_is(r.panes.at(0).window, 2);
            decoded_is(r.panes.at(0).pane, 3);
            decoded_is(r.panes.at(0).agent, "agent-text");
            decoded_is(r.panes.at(0).icon, "icon-text");
            decoded_is(r.panes.at(0).title, "title-text");
          }),
      row<PaneReported>(R"({"reported":true,"report":{"report-raw":1}})", {},
                        [](const PaneReported& r) { decoded_is(r.reported, true); }),
      row<SessionCount>(R"({"running":2,"done":3})", {},
                        [](const SessionCount& r) {
                          // A shorter form than Subagents: running and done, without lost and
                          // without the items. A SessionSummary carries this one under the key
                          // "subagents", a pane carries the longer one under the same key.
                          decoded_is(r.running, 2);
                          decoded_is(r.done, 3);
                        }),
      row<SessionSummary>(
          R"({"name":"name-text","state":"state-text","working":2,"waiting":3,"delegated":4,)"
          R"("phase":"phase-text","done":5,"error":6,"idle":7,"subagents":{"running":8,)"
          R"("done":9},"since":10,"teamEnded":11})",
          {},
          [](const SessionSummary& r) {
            // No key is required, not even the name, so a summary without one still reads and
            // holds an empty text.
            decoded_is(r.name, "name-text");
            decoded_is(r.state, "state-text");
            // Six counts of the same type are told apart by number: working 2, waiting 3,
            // delegated 4, done 5, error 6 and idle 7. They are not side by side in the golden, as
            // phase stands between delegated and done.
            decoded_is(r.working, 2);
            decoded_is(r.waiting, 3);
            decoded_is(r.delegated, 4);
            decoded_is(r.phase, "phase-text");
            decoded_is(r.done, 5);
            decoded_is(r.error, 6);
            decoded_is(r.idle, 7);
            // Ten, because the nested subagents used 8 and 9. A reader that took the inner done
            // for an outer field would end up with 9 somewhere in this record and not with 10
            // here.
            decoded_is(r.since, 10);
            // A number and not a flag, whatever the name suggests: 11 comes back as 11, which a
            // bool could not hold.
            decoded_is(r.teamEnded, 11);
          }),
      row<AgentSessions>(
          R"({"sessions":[{"name":"name-text","state":"state-text","working":2,"waiting":3,)"
          R"("delegated":4,"phase":"phase-text","done":5,"error":6,"idle":7,)"
          R"("subagents":{"running":8,"done":9},"since":10,"teamEnded":11}]})",
          {},
          [](const AgentSessions& r) {
            // The one-element list repeats the SessionSummary golden, so a change of that record
            // fails in three rows: its own, this one and the AgentsSnapshot row, which holds the
            // same list.
            decoded_is(r.sessions.at(0).name, "name-text");
            decoded_is(r.sessions.at(0).state, "state-text");
            decoded_is(r.sessions.at(0).working, 2);
            decoded_is(r.sessions.at(0).waiting, 3);
            decoded_is(r.sessions.at(0).delegated, 4);
            decoded_is(r.sessions.at(0).phase, "phase-text");
            decoded_is(r.sessions.at(0).done, 5);
            decoded_is(r.sessions.at(0).error, 6);
          }),
      row<AgentsVersion>(R"({"v":2})", {}, [](const AgentsVersion& r) { decoded_is(r.v, 2); }),
      row<AgentsSnapshot>(
          R"({"seq":2,"at":3,"hooks":{"hooks-key":true},)"
          R"("hookState":{"hookState-key":"hookState-text"},"hookSets":{"hookSets-raw":3},)"
          R"("sessions":[{"name":"name-text","state":"state-text","working":5,"waiting":6,)"
          R"("delegated":7,"phase":"phase-text","done":8,"error":9,"idle":10,)"
          R"("subagents":{"running":11,"done":12},"since":13,"teamEnded":14}]})",
          {},
          [](const AgentsSnapshot& r) {
            // In wire_keys the answer of /api/agents is the row AgentsVersion, AgentsSnapshot,
            // Agents, so on paper v comes first, then these fields, then panes. The three are
            // checked apart here, as each is a record of its own.
            decoded_is(r.seq, 2);
            // The fields after this one are objects and a list: hooks maps a name to a flag,
            // hookState maps a name to a text and hookSets is raw. They are compared as bytes,
            // which also fixes the order of the keys inside the raw one.
            decoded_is(r.at, 3);
          }),
      row<ShareOption>(
          R"({"label":"label-text","description":"description-text","keys":["keys-text"],)"
          R"("input":true})",
          {},
          [](const ShareOption& r) {
            // The share's option, bound by ShareOptionNames. The three checks below are what
            // proves those member pointers, since label and description are both texts and could
            // be crossed without changing a byte.
            decoded_is(r.label, "label-text");
            decoded_is(r.description, "description-text");
            // Written last although keys is the last member of the struct; the golden ends with
            // "input":true.
            decoded_is(r.input, true);
          }),
      row<SharePrompt>(
          R"({"id":"id-text","kind":"kind-text","title":"title-text",)"
          R"("question":"question-text","detail":"detail-text",)"
          R"("options":[{"label":"label-text","description":"description-text",)"
          R"("keys":["keys-text"],"input":true}],"allowText":true,"createdAt":2,)"
          R"("agent":"agent-text","tool":"tool-text","questions":[{"questions-raw":2}]})",
          {"id"},
          [](const SharePrompt& r) {
            // Required here as in the desktop's Prompt, so a prompt lacking its id is refused by
            // both forms.
            decoded_is(r.id, "id-text");
            decoded_is(r.kind, "kind-text");
            decoded_is(r.title, "title-text");
            decoded_is(r.question, "question-text");
            decoded_is(r.detail, "detail-text");
            decoded_is(r.allowText, true);
            // Sits between allowText and agent on the wire, where the desktop's golden goes
            // straight from allowText to tool. The 2 here is the field's own; the 2 in
            // "questions-raw" is inside raw JSON that the record does not look into.
            decoded_is(r.createdAt, 2);
            decoded_is(r.agent, "agent-text");
            // Comes after agent in the share's order. Both are texts and neighbours, so the pair
            // is checked by name: "agent-text" for the one, "tool-text" for the other.
            decoded_is(r.tool, "tool-text");
          }),
      row<ShareOrch>(
          R"({"run":"run-text","role":"role-text","parent":"parent-text","name":"name-text",)"
          R"("task":"task-text","done":true,"summary":"summary-text",)"
          R"("worktree":"worktree-text","fan":"fan-text","inRun":"inRun-text",)"
          R"("team":{"run":"run-text","members":2},"adopted":true,"about":"about-text",)"
          R"("brief":"brief-text","briefState":"briefState-text","briefAt":3})",
          {},
          [](const ShareOrch& r) {
            // The first four keys agree with PaneOrch, and from the fifth on the order departs
            // from it, as task comes before done.
            decoded_is(r.run, "run-text");
            decoded_is(r.role, "role-text");
            decoded_is(r.parent, "parent-text");
            decoded_is(r.name, "name-text");
            // A field of PaneOrchMore in the middle of fields of PaneOrch. Reaching it proves that
            // ShareOrchNames brings in the second base as well as the first.
            decoded_is(r.task, "task-text");
            decoded_is(r.done, true);
            decoded_is(r.summary, "summary-text");
            decoded_is(r.worktree, "worktree-text");
            decoded_is(r.fan, "fan-text");
            // The text "inRun-text" differs from the "run-text" of the first key, so these two,
            // both plain texts about a run, cannot stand in for each other unnoticed.
            decoded_is(r.inRun, "inRun-text");
            decoded_is(r.adopted, true);
            decoded_is(r.about, "about-text");
            decoded_is(r.brief, "brief-text");
            decoded_is(r.briefState, "briefState-text");
            // Three and not two, because the team just before it has members 2. In the PaneOrch
            // row the same field holds 2, as there is no nested number there.
            decoded_is(r.briefAt, 3);
          }),
      row<SharePane>(
          R"({"id":"id-text","session":"session-text","window":2,)"
          R"("windowName":"windowName-text","pane":3,"agent":"agent-text",)"
          R"("command":"command-text","icon":"icon-text","title":"title-text",)"
          R"("state":"state-text","phase":"phase-text","since":4,"submitted":5,)"
          R"("turn":{"startedAt":6},"lastTurnMs":7,"subagents":{"running":8,"done":9,"lost":10,)"
          R"("items":[{"id":"id-text","type":"type-text","description":"description-text",)"
          R"("state":"state-text","startedAt":11,"endedAt":12}]},)"
          R"("teammates":[{"name":"name-text","state":"state-text"}],)"
          R"("team":{"name":"name-text","role":"role-text","member":"member-text",)"
          R"("leadPane":"leadPane-text","ended":true},"prompt":{"id":"id-text",)"
          R"("kind":"kind-text","title":"title-text","question":"question-text",)"
          R"("detail":"detail-text","options":[{"label":"label-text",)"
          R"("description":"description-text","keys":["keys-text"],"input":true}],)"
          R"("allowText":true,"createdAt":13,"agent":"agent-text","tool":"tool-text",)"
          R"("questions":[{"questions-raw":13}]},"source":"source-text"})",
          {},
          [](const SharePane& r) {
            // Not required, in contrast to the id of the prompt nested in the same golden; a pane
            // object that lacks it is read with an empty id.
            decoded_is(r.id, "id-text");
            decoded_is(r.session, "session-text");
            decoded_is(r.window, 2);
            decoded_is(r.windowName, "windowName-text");
            // windowName stands between window and pane in this order, so the two numbers are no
            // longer neighbours as they are in AgentPane. Their values are still 2 and 3.
            decoded_is(r.pane, 3);
            decoded_is(r.agent, "agent-text");
            decoded_is(r.command, "command-text");
            decoded_is(r.icon, "icon-text");
            decoded_is(r.title, "title-text");
            // Follows title here. The move from third place to tenth is the most visible
            // difference between this golden and the one of AgentPane.
            decoded_is(r.state, "state-text");
            decoded_is(r.phase, "phase-text");
            decoded_is(r.since, 4);
            // Five, after since with 4. Both are int64_t members with a default of 0, so these two
            // numbers are what keeps them apart.
            decoded_is(r.submitted, 5);
            // Follows the nested turn, whose startedAt took 6. The member is optional, and the
            // comparison is with an optional that holds 7.
            decoded_is(r.lastTurnMs, 7);
            // Ends the golden, right after the prompt. No "orch" key comes before it: the existing
            // note on the share's records tells that the tags are written apart, and this row
            // would fail if the table started to write them.
            decoded_is(r.source, "source-text");
          }),
  });
}

// base/wire/sessions.h
TEST(WireRecords, Sessions) {
  check_all({
      row<SessionInfo>(
          R"({"name":"name-text","windows":2,"attached":3,"created":4,)"
          R"("currentWindow":"currentWindow-text","icon":"icon-text","command":"command-text",)"
          R"("agents":5,"id":"id-text"})",
          {"name"},
          [](const SessionInfo& r) {
            // Required, as the row states, while the id at the end of the golden is not. A session
            // is thus readable by name alone, and code that uses the id must be ready for it to be
            // empty or unset.
            decoded_is(r.name, "name-text");
            decoded_is(r.windows, 2);
            decoded_is(r.attached, 3);
            // windows 2, attached 3 and created 4 are three numbers in a row in the golden; the
            // fourth, agents, comes later and is 5. A crossed pair would exchange two of these
            // values and nothing else.
            decoded_is(r.created, 4);
            decoded_is(r.currentWindow, "currentWindow-text");
            decoded_is(r.icon, "icon-text");
            decoded_is(r.command, "command-text");
            decoded_is(r.agents, 5);
            // Written last, after agents, and not first as in most records here. The order is part
            // of the golden, so moving it to the front would fail the row although no reader
            // depends on the place.
            decoded_is(r.id, "id-text");
          }),
      row<SessionAsk>(R"({"name":"name-text","agent":"agent-text","prompt":"prompt-text"})", {},
                      [](const SessionAsk& r) {
                        // A request with nothing required: {} reads as a valid ask, and it is left
                        // to the route to decide what an absent name, agent or prompt means.
                        decoded_is(r.name, "name-text");
                        decoded_is(r.agent, "agent-text");
                        decoded_is(r.prompt, "prompt-text");
                      }),
      row<SessionMade>(R"({"ok":true,"name":"name-text","pane":"pane-text","agent":"agent-text"})",
                       {},
                       [](const SessionMade& r) {
                         // The answer repeats the name and the agent of the ask and adds the pane.
                         // It has no required key, so a client has to look at ok and not at
                         // whether the read succeeded.
                         decoded_is(r.ok, true);
                         decoded_is(r.name, "name-text");
                         decoded_is(r.pane, "pane-text");
                         decoded_is(r.agent, "agent-text");
                       }),
  });
}

// base/wire/windows.h
TEST(WireRecords, Windows) {
  check_all({
      row<WindowInfo>(R"({"index":2,"id":"id-text","name":"name-text","active":true,"width":3,)"
                      R"("icon":"icon-text","command":"command-text","repo":"repo-text"})",
                      {"index"},
                      [](const WindowInfo& r) {
                        // The one required key. A window is therefore known by its index here, and
                        // a window object without an id can still be read.
                        decoded_is(r.index, 2);
                        decoded_is(r.id, "id-text");
                        decoded_is(r.name, "name-text");
                        decoded_is(r.active, true);
                        // The second number of the record: index is 2 and width is 3, so a width
                        // bound to the index would read 2.
                        decoded_is(r.width, 3);
                        decoded_is(r.icon, "icon-text");
                        decoded_is(r.command, "command-text");
                        decoded_is(r.repo, "repo-text");
                      }),
      row<WindowMore>(R"({"panes":2,"zoomed":true,"restored":"restored-text",)"
                      R"("restoredAgent":"restoredAgent-text"})",
                      {},
                      [](const WindowMore& r) {
                        // The fields beside WindowInfo, joined to it in one row by wire_keys.
                        // panes starts again at 2 because each golden counts for itself.
                        decoded_is(r.panes, 2);
                        decoded_is(r.zoomed, true);
                        // A text, as is restoredAgent after it, and not a flag, although the name
                        // could suggest one. The two neighbours share a type, so each is checked
                        // by its own text.
                        decoded_is(r.restored, "restored-text");
                        decoded_is(r.restoredAgent, "restoredAgent-text");
                      }),
      row<Forge>(R"({"kind":"kind-text","host":"host-text","path":"path-text"})", {},
                 [](const Forge& r) {
                   // Three texts and nothing required, so an empty object is a readable Forge with
                   // empty parts.
                   decoded_is(r.kind, "kind-text");
                   decoded_is(r.host, "host-text");
                   decoded_is(r.path, "path-text");
                 }),
      row<WindowForge>(R"({"forge":{"kind":"kind-text","host":"host-text","path":"path-text"}})",
                       {},
                       [](const WindowForge& r) {
                         // An absent forge is replaced by an empty one, whose kind is empty, so
                         // the check fails with a readable difference. Going through the optional
                         // directly would not be allowed when it holds nothing.
                         decoded_is(r.forge.value_or(Forge{}).kind, "kind-text");
                         // Checked beside kind so that two different texts have to come through
                         // the nested record; host is covered in the Forge row.
                         decoded_is(r.forge.value_or(Forge{}).path, "path-text");
                       }),
      row<WindowAsk>(R"({"session":"session-text","client":"client-text","agent":"agent-text",)"
                     R"("prompt":"prompt-text"})",
                     {},
                     [](const WindowAsk& r) {
                       // Shares client, agent and prompt style fields with other asks, but they
                       // are separate records: a key added to one of them does not appear in the
                       // others.
                       decoded_is(r.session, "session-text");
                       decoded_is(r.client, "client-text");
                       decoded_is(r.agent, "agent-text");
                       decoded_is(r.prompt, "prompt-text");
                     }),
      row<ActionAsk>(R"({"session":"session-text","action":"action-text","target":"target-text",)"
                     R"("client":"client-text","arg":"arg-given"})",
                     {},
                     [](const ActionAsk& r) {
                       decoded_is(r.session, "session-text");
                       decoded_is(r.action, "action-text");
                       decoded_is(r.target, "target-text");
                       decoded_is(r.client, "client-text");
                       // Taken from the record after the last key of the golden. The value is
                       // spelled "arg-given" and not "arg-text", so it is told at once from the
                       // text-valued keys around it when a failure prints.
                       decoded_is(r.arg, "arg-given");
                     }),
      row<ViewAsk>(R"({"session":"session-text","client":"client-text","ui":true})", {},
                   [](const ViewAsk& r) {
                     decoded_is(r.session, "session-text");
                     decoded_is(r.client, "client-text");
                     // The flag is true in the golden, so a view ask whose flag was not read would
                     // show as false or as unset.
                     decoded_is(r.ui, true);
                   }),
      row<WindowMade>(R"({"ok":true,"pane":"pane-text","window":2,"agent":"agent-text"})", {},
                      [](const WindowMade& r) {
                        decoded_is(r.ok, true);
                        decoded_is(r.pane, "pane-text");
                        // A number here, between two texts. In the project records a field of the
                        // same name is a text, so the two must not be read through one another.
                        decoded_is(r.window, 2);
                        decoded_is(r.agent, "agent-text");
                      }),
      row<WindowClosed>(R"({"ok":true,"sessionClosed":true})", {},
                        [](const WindowClosed& r) {
                          decoded_is(r.ok, true);
                          // Tells whether something more than the window ended. Both fields of
                          // this record are flags and both are true, so the order "ok",
                          // "sessionClosed" is held by the byte comparison.
                          decoded_is(r.sessionClosed, true);
                        }),
  });
}

// base/wire/panes.h
TEST(WireRecords, Panes) {
  check_all({
      row<PaneRow>(R"({"id":"id-text","active":true,"zoomed":true,"geometry":{"left":2,"top":3,)"
                   R"("width":4,"height":5}})",
                   {},
                   [](const PaneRow& r) {
                     // The geometry in this golden is checked as bytes. Its four numbers are
                     // required within a Geometry, yet PaneRow lists nothing as required: a pane
                     // may lack its geometry as a whole, but one that is present must be complete.
                     decoded_is(r.id, "id-text");
                     decoded_is(r.active, true);
                     decoded_is(r.zoomed, true);
                   }),
      row<PaneInfo>(R"({"window":2,"index":3,"id":"id-text","active":true})", {},
                    [](const PaneInfo& r) {
                      // window is 2 and index is 3. id and active repeat keys of PaneRow, and
                      // wire_keys, which joins PaneRow, PaneInfo and PaneRowMore in a single row,
                      // therefore prints these two keys twice.
                      decoded_is(r.window, 2);
                      decoded_is(r.index, 3);
                      decoded_is(r.id, "id-text");
                      decoded_is(r.active, true);
                    }),
      row<PaneRowMore>(R"({"windowId":"windowId-text","windowName":"windowName-text",)"
                       R"("command":"command-text","icon":"icon-text","agent":"agent-text",)"
                       R"("state":"state-text","title":"title-text"})",
                       {},
                       [](const PaneRowMore& r) {
                         // windowId and windowName are both texts that start alike; the values
                         // carry the full key, so a swap is caught and named in the failure.
                         decoded_is(r.windowId, "windowId-text");
                         decoded_is(r.windowName, "windowName-text");
                         decoded_is(r.command, "command-text");
                         decoded_is(r.icon, "icon-text");
                         decoded_is(r.agent, "agent-text");
                         decoded_is(r.state, "state-text");
                         decoded_is(r.title, "title-text");
                       }),
      row<Geometry>(R"({"left":2,"top":3,"width":4,"height":5})",
                    {"left", "top", "width", "height"},
                    [](const Geometry& r) {
                      // The required keys are listed in the order of the golden, since `check`
                      // gathers them by walking the declared fields. The same four in another
                      // order would fail the row, though the set is equal.
                      decoded_is(r.left, 2);
                      decoded_is(r.top, 3);
                      decoded_is(r.width, 4);
                      // left, top, width and height are 2, 3, 4 and 5. Exchanging width and height
                      // in the table would still write the same text, and would be seen here as 4
                      // against 5.
                      decoded_is(r.height, 5);
                    }),
      row<PaneBox>(R"({"left":2,"top":3,"width":4,"height":5,"windowWidth":6,"windowHeight":7})",
                   {"left", "top", "width", "height"},
                   [](const PaneBox& r) {
                     // Starts with the same four keys as Geometry, and these four are again the
                     // required ones. An object written for Geometry can therefore be read as a
                     // PaneBox too.
                     decoded_is(r.left, 2);
                     decoded_is(r.top, 3);
                     decoded_is(r.width, 4);
                     decoded_is(r.height, 5);
                     // The two window sizes are not required, in contrast to the four before them,
                     // so a box without them reads and keeps its defaults for 6 and 7.
                     decoded_is(r.windowWidth, 6);
                     decoded_is(r.windowHeight, 7);
                   }),
      row<PaneListed>(
          R"({"window":2,"windowId":"windowId-text","windowName":"windowName-text","index":3,)"
          R"("id":"id-text","active":true,"command":"command-text","icon":"icon-text",)"
          R"("agent":"agent-text","state":"state-text","title":"title-text",)"
          R"("geometry":{"left":4,"top":5,"width":6,"height":7,"windowWidth":8,)"
          R"("windowHeight":9},"zoomed":true})",
          {},
          [](const PaneListed& r) {
            // The pane as one flat record, with the keys that PaneRow, PaneInfo and PaneRowMore
            // hold between them, but each key once and in an order of its own: zoomed comes last,
            // after the geometry.
            decoded_is(r.window, 2);
            decoded_is(r.windowId, "windowId-text");
            decoded_is(r.windowName, "windowName-text");
            // Three, with two texts between it and window, which is 2. Both count within the same
            // answer, the one for the window and the other for the pane.
            decoded_is(r.index, 3);
            decoded_is(r.id, "id-text");
            decoded_is(r.active, true);
            decoded_is(r.command, "command-text");
            decoded_is(r.icon, "icon-text");
            decoded_is(r.agent, "agent-text");
            decoded_is(r.state, "state-text");
            decoded_is(r.title, "title-text");
            // Replacing an absent box by a default one lets the comparison fail in the ordinary
            // way. The first and the last of its numbers, 4 and 9, are looked at; those in between
            // are checked in the PaneBox row.
            decoded_is(r.geometry.value_or(PaneBox{}).left, 4);
            // The box in this golden runs from 4 to 9, after the 2 and 3 of the outer record, so a
            // 9 can only come from the last of its keys.
            decoded_is(r.geometry.value_or(PaneBox{}).windowHeight, 9);
            decoded_is(r.zoomed, true);
          }),
      row<PaneActedOk>(
          R"({"ok":true,"id":"id-text","window":2,"pane":3,"zoomed":true,"unknown":true})", {},
          [](const PaneActedOk& r) {
            // The same answer as OkAnswer followed by PaneActed, which is how wire_keys lists it:
            // ok first and then id, window, pane, zoomed, unknown. A key added to PaneActed has to
            // be added here as well, or the two descriptions part.
            decoded_is(r.ok, true);
            decoded_is(r.id, "id-text");
            decoded_is(r.window, 2);
            decoded_is(r.pane, 3);
            decoded_is(r.zoomed, true);
            // A declared field that happens to be called "unknown". It has nothing to do with the
            // undeclared key the checks slip in, which is "qvNotAKey" and must be dropped, while
            // this one must come back.
            decoded_is(r.unknown, true);
          }),
      row<PaneActed>(R"({"id":"id-text","window":2,"pane":3,"zoomed":true,"unknown":true})", {},
                     [](const PaneActed& r) {
                       // Identical to PaneActedOk without its first key. Both rows use the same
                       // values, so their goldens can be compared by eye.
                       decoded_is(r.id, "id-text");
                       decoded_is(r.window, 2);
                       decoded_is(r.pane, 3);
                       decoded_is(r.zoomed, true);
                       decoded_is(r.unknown, true);
                     }),
      row<PaneHistory>(
          R"({"pane":"pane-text","width":2,"height":3,"alt":true,"mouse":true,"inMode":true,)"
          R"("historySize":4,"text":"text-text"})",
          {},
          [](const PaneHistory& r) {
            // Followed by two numbers, three flags, another number and the text. The cursor is not
            // part of it and has a record of its own.
            decoded_is(r.pane, "pane-text");
            decoded_is(r.width, 2);
            decoded_is(r.height, 3);
            decoded_is(r.alt, true);
            decoded_is(r.mouse, true);
            decoded_is(r.inMode, true);
            // Four, after width 2 and height 3. The three flags between them are all true, and
            // their order is fixed by the bytes.
            decoded_is(r.historySize, 4);
            // The value "text-text" looks like a slip but follows the rule of the table: the key,
            // then "-text".
            decoded_is(r.text, "text-text");
          }),
      row<PaneHistoryCursor>(R"({"cursorX":2,"cursorY":3})", {},
                             [](const PaneHistoryCursor& r) {
                               // cursorX is 2 and cursorY is 3; two neighbours of one type, where
                               // exchanging them is the likeliest mistake and where the written
                               // text alone would not show it.
                               decoded_is(r.cursorX, 2);
                               decoded_is(r.cursorY, 3);
                             }),
  });
}

// base/wire/version.h
TEST(WireRecords, Version) {
  check_all({
      row<UpgradeInfo>(R"({"latest":"latest-text","available":true,"can":true,"why":"why-text",)"
                       R"("detail":"detail-text","running":true})",
                       {},
                       [](const UpgradeInfo& r) {
                         // Four flags and texts alternate in this record: latest, available, can,
                         // why, detail, running. why and detail are neighbours of one type and are
                         // told apart by their texts.
                         decoded_is(r.latest, "latest-text");
                         decoded_is(r.available, true);
                         decoded_is(r.can, true);
                         decoded_is(r.why, "why-text");
                         decoded_is(r.detail, "detail-text");
                         decoded_is(r.running, true);
                       }),
      row<UpgradeInfoMore>(R"({"pinned":"pinned-text","channel":"channel-text"})", {},
                           [](const UpgradeInfoMore& r) {
                             // The other part of the upgrade's fields.
                             // VersionReplyOf<VersionClient> nests UpgradeInfo alone, so these two
                             // keys, when present inside "upgrade", are unknown to that reader and
                             // are skipped by it.
                             decoded_is(r.pinned, "pinned-text");
                             decoded_is(r.channel, "channel-text");
                           }),
      row<OsInfo>(
          R"({"family":"family-text","id":"id-text","idLike":["idLike-text"],)"
          R"("version":"version-text","pretty":"pretty-text","arch":"arch-text","wsl":true})",
          {},
          [](const OsInfo& r) {
            // Of the seven keys none is required, so a machine that can tell little about its
            // system still sends a readable object.
            decoded_is(r.family, "family-text");
            decoded_is(r.id, "id-text");
            decoded_is(r.version, "version-text");
            decoded_is(r.pretty, "pretty-text");
            decoded_is(r.arch, "arch-text");
            // A flag after a run of texts. The list idLike in the middle of the golden is held by
            // the byte comparison.
            decoded_is(r.wsl, true);
          }),
      row<UploadCaps>(R"({"max":2,"days":3,"paste":true})", {},
                      [](const UploadCaps& r) {
                        // max is 2 and days is 3. A client reads this form inside the version
                        // reply, as VersionReplyOf<VersionClient> shows.
                        decoded_is(r.max, 2);
                        decoded_is(r.days, 3);
                        decoded_is(r.paste, true);
                      }),
      row<UploadCapsMore>(R"({"maxVideo":2,"browse":true,"floor":3})", {},
                          [](const UploadCapsMore& r) {
                            // maxVideo and floor are two numbers with a flag between them, 2 and
                            // 3. wire_keys joins this record to UploadCaps in one row and also
                            // lists UploadCaps by itself.
                            decoded_is(r.maxVideo, 2);
                            decoded_is(r.browse, true);
                            decoded_is(r.floor, 3);
                          }),
      row<VersionReplyOf<VersionShare>>(
          R"({"mux":"mux-text","persistent":true,"muxSocket":"muxSocket-text",)"
          R"("hostname":"hostname-text","slug":"slug-text","close":2,"os":{"os-raw":2},)"
          R"("ptys":4,"agentWatch":5,"chat":6,"chatAgents":["chatAgents-text"],"streamWs":7,)"
          R"("docs":8,"upload":{"upload-raw":8},"chatSubagents":10,"adopt":11,"paneHistory":12,)"
          R"("worktrees":13,"vault":14,"uiMode":15,"git":16,"remoteWorkers":17,)"
          R"("version":"version-text","orchEvents":18,"upgrade":{"upgrade-raw":18},)"
          R"("handover":20,"restore":21,"usageGuard":22,"actionsBoard":23,"actionsBoards":24,)"
          R"("adoptBrief":25,"vaultReady":true})",
          {},
          [](const VersionReplyOf<VersionShare>& r) {
            // The share's instance. os, upload and upgrade are raw JSON in its golden, so the
            // share can pass on objects that it has built elsewhere, with keys this record does
            // not name.
            decoded_is(r.mux, "mux-text");
            decoded_is(r.persistent, true);
            decoded_is(r.muxSocket, "muxSocket-text");
            decoded_is(r.hostname, "hostname-text");
            decoded_is(r.slug, "slug-text");
            // Starts a run of numbered fields: 2 here, then os as a raw object, then ptys with 4.
            // The value in the raw object repeats the number before it, and the count goes on
            // after it.
            decoded_is(r.close, 2);
            decoded_is(r.ptys, 4);
            decoded_is(r.agentWatch, 5);
            decoded_is(r.chat, 6);
            decoded_is(r.streamWs, 7);
            decoded_is(r.docs, 8);
            // Ten here and eleven in the client's row. The difference comes from "upload" just
            // before: raw JSON in this golden, but in the other a nested record with the numbers 9
            // and 10.
            decoded_is(r.chatSubagents, 10);
            decoded_is(r.adopt, 11);
            decoded_is(r.paneHistory, 12);
            decoded_is(r.worktrees, 13);
            decoded_is(r.vault, 14);
            decoded_is(r.uiMode, 15);
            decoded_is(r.git, 16);
            decoded_is(r.remoteWorkers, 17);
            decoded_is(r.version, "version-text");
            decoded_is(r.orchEvents, 18);
            // From here to adoptBrief the numbers 20 to 25 are the same in both sides' goldens,
            // because upgrade adds no typed number in either.
            decoded_is(r.handover, 20);
            decoded_is(r.restore, 21);
            decoded_is(r.usageGuard, 22);
            decoded_is(r.actionsBoard, 23);
            decoded_is(r.actionsBoards, 24);
            decoded_is(r.adoptBrief, 25);
            // The last key of the base reply. Older numbered fields and this flag differ in type,
            // so a reader must not treat it as one more number.
            decoded_is(r.vaultReady, true);
          }),
      row<VersionReplyOf<VersionClient>>(
          R"({"mux":"mux-text","persistent":true,"muxSocket":"muxSocket-text",)"
          R"("hostname":"hostname-text","slug":"slug-text","close":2,"os":{"os-raw":2},)"
          R"("ptys":4,"agentWatch":5,"chat":6,"chatAgents":["chatAgents-text"],"streamWs":7,)"
          R"("docs":8,"upload":{"max":9,"days":10,"paste":true},"chatSubagents":11,"adopt":12,)"
          R"("paneHistory":13,"worktrees":14,"vault":15,"uiMode":16,"git":17,)"
          R"("remoteWorkers":18,"version":"version-text","orchEvents":19,)"
          R"("upgrade":{"latest":"latest-text","available":true,"can":true,"why":"why-text",)"
          R"("detail":"detail-text","running":true},"handover":20,"restore":21,"usageGuard":22,)"
          R"("actionsBoard":23,"actionsBoards":24,"adoptBrief":25,"vaultReady":true})",
          {},
          [](const VersionReplyOf<VersionClient>& r) {
            // The client's instance of the same template: the keys and their order are the
            // share's, but upload and upgrade are typed, so their members can be used directly.
            // Since undeclared keys are skipped, what the share adds inside these objects is
            // dropped here and not an error.
            decoded_is(r.mux, "mux-text");
            decoded_is(r.persistent, true);
            decoded_is(r.muxSocket, "muxSocket-text");
            decoded_is(r.hostname, "hostname-text");
            decoded_is(r.slug, "slug-text");
            decoded_is(r.close, 2);
            decoded_is(r.ptys, 4);
            decoded_is(r.agentWatch, 5);
            decoded_is(r.chat, 6);
            decoded_is(r.streamWs, 7);
            decoded_is(r.docs, 8);
            // Follows the nested upload, which holds max 9 and days 10. A reader that mixed levels
            // would find 9 or 10 where 11 belongs.
            decoded_is(r.chatSubagents, 11);
            decoded_is(r.adopt, 12);
            decoded_is(r.paneHistory, 13);
            decoded_is(r.worktrees, 14);
            decoded_is(r.vault, 15);
            decoded_is(r.uiMode, 16);
            decoded_is(r.git, 17);
            decoded_is(r.remoteWorkers, 18);
            // The text sits among more than a dozen numbers. orchEvents after it goes on with 19,
            // so the text does not break the count.
            decoded_is(r.version, "version-text");
            decoded_is(r.orchEvents, 19);
            decoded_is(r.handover, 20);
            decoded_is(r.restore, 21);
            decoded_is(r.usageGuard, 22);
            decoded_is(r.actionsBoard, 23);
            decoded_is(r.actionsBoards, 24);
            decoded_is(r.adoptBrief, 25);
            // Written after adoptBrief and last in both instances, which keeps the two goldens
            // comparable key by key.
            decoded_is(r.vaultReady, true);
          }),
      row<VersionMore>(
          R"({"build":"build-text","staleServer":true,"whatsNew":2,"panes":3,"graph":4,)"
          R"("machineAgents":5,"metrics":6,"history":7,"historyResume":8,"usage":9,)"
          R"("actions":10,"hooksAuto":true,"iconsVersion":11,"diag":12,"files":13,"quick":14,)"
          R"("avatar":15,"awake":{"awake-raw":15},"settings":17,"parents":18,"rename":19,)"
          R"("acceptRemote":true,"noWorkers":"noWorkers-text"})",
          {},
          [](const VersionMore& r) {
            // Keys that come beside the base reply; wire_keys joins this record to the share's
            // instance of it. None is required, so a client of a share that does not send them
            // reads defaults and does not fail.
            decoded_is(r.build, "build-text");
            decoded_is(r.staleServer, true);
            decoded_is(r.whatsNew, 2);
            decoded_is(r.panes, 3);
            decoded_is(r.graph, 4);
            decoded_is(r.machineAgents, 5);
            decoded_is(r.metrics, 6);
            decoded_is(r.history, 7);
            decoded_is(r.historyResume, 8);
            decoded_is(r.usage, 9);
            decoded_is(r.actions, 10);
            // A flag in the midst of numbers: actions is 10 before it and iconsVersion is 11 after
            // it.
            decoded_is(r.hooksAuto, true);
            decoded_is(r.iconsVersion, 11);
            decoded_is(r.diag, 12);
            decoded_is(r.files, 13);
            decoded_is(r.quick, 14);
            decoded_is(r.avatar, 15);
            // Seventeen after avatar with 15, as the raw awake object stands between them.
            decoded_is(r.settings, 17);
            decoded_is(r.parents, 18);
            decoded_is(r.rename, 19);
            decoded_is(r.acceptRemote, true);
            // Holds a text, although the name reads like a flag. A reader that tests it for truth
            // must test whether it is there or empty, as the golden gives it "noWorkers-text".
            decoded_is(r.noWorkers, "noWorkers-text");
          }),
  });
}

// base/wire/prompts.h
TEST(WireRecords, Prompts) {
  check_all({
      row<GateRecord>(
          R"({"id":"id-text","pane":"pane-text","title":"title-text",)"
          R"("question":"question-text","options":[{"options-raw":1}],"allowText":true,)"
          R"("createdAt":3,"status":"status-text","answer":"answer-text","choice":4,)"
          R"("answeredAt":5,"told":"told-text","seq":6,"session":"session-text","window":7,)"
          R"("windowName":"windowName-text","paneIndex":8,"agent":"agent-text",)"
          R"("cancelReason":"cancelReason-text","recorded":"recorded-text",)"
          R"("recordError":"recordError-text"})",
          {},
          [](const GateRecord& r) {
            // The full record of a gate. Its options are raw JSON here, while GateOpen and GateRow
            // have them as a list of texts; a reader of one form cannot take the options of the
            // other for granted.
            decoded_is(r.id, "id-text");
            decoded_is(r.pane, "pane-text");
            decoded_is(r.title, "title-text");
            decoded_is(r.question, "question-text");
            decoded_is(r.allowText, true);
            decoded_is(r.createdAt, 3);
            decoded_is(r.status, "status-text");
            decoded_is(r.answer, "answer-text");
            // The numbers rise through the record: createdAt 3, choice 4, answeredAt 5, seq 6,
            // window 7 and paneIndex 8. choice stands between two times in that count, so a
            // crossed table would show a time as a choice.
            decoded_is(r.choice, 4);
            decoded_is(r.answeredAt, 5);
            decoded_is(r.told, "told-text");
            decoded_is(r.seq, 6);
            decoded_is(r.session, "session-text");
            // window 7 and paneIndex 8 are separated by windowName. The pane also appears by its
            // text under "pane" near the front, which is another field.
            decoded_is(r.window, 7);
            decoded_is(r.windowName, "windowName-text");
            decoded_is(r.paneIndex, 8);
            decoded_is(r.agent, "agent-text");
            decoded_is(r.cancelReason, "cancelReason-text");
            decoded_is(r.recorded, "recorded-text");
            // recorded comes before recordError in this record. GateAnswered writes the same two
            // the other way round, so neither order may be copied from one table to the other.
            decoded_is(r.recordError, "recordError-text");
          }),
      row<GateOpen>(R"({"pane":"pane-text","title":"title-text","question":"question-text",)"
                    R"("options":["options-text"],"allowText":true})",
                    {},
                    [](const GateOpen& r) {
                      // The ask that opens a gate: options are plain texts, and nothing is
                      // required by the record. An ask without a question is therefore readable,
                      // and refusing it is the route's affair.
                      decoded_is(r.pane, "pane-text");
                      decoded_is(r.title, "title-text");
                      decoded_is(r.question, "question-text");
                      decoded_is(r.allowText, true);
                    }),
      row<PromptAnswered>(R"({"ok":true,"id":"id-text","confirmed":true})", {},
                          [](const PromptAnswered& r) {
                            // The answer for a prompt whose answer was typed, told from
                            // PromptAlready by its third key: "confirmed" here and "already"
                            // there. A client that reads both through one type needs both keys,
                            // which is what PromptAnswerTaken has.
                            decoded_is(r.ok, true);
                            decoded_is(r.id, "id-text");
                            decoded_is(r.confirmed, true);
                          }),
      row<PromptAlready>(R"({"ok":true,"id":"id-text","already":true})", {},
                         [](const PromptAlready& r) {
                           decoded_is(r.ok, true);
                           decoded_is(r.id, "id-text");
                           // The key's presence is the message, so a reader must be able to tell
                           // an absent "already" from one that is false.
                           decoded_is(r.already, true);
                         }),
      row<GateAnswered>(R"({"ok":true,"id":"id-text","answer":"answer-text","told":"told-text",)"
                        R"("recordError":"recordError-text","recorded":"recorded-text"})",
                        {},
                        [](const GateAnswered& r) {
                          // A gate's answer has no "confirmed" and no "already"; it tells instead
                          // what was answered, what was told and whether it was recorded.
                          decoded_is(r.ok, true);
                          decoded_is(r.id, "id-text");
                          decoded_is(r.answer, "answer-text");
                          decoded_is(r.told, "told-text");
                          // Comes before recorded here, unlike in GateRecord. Both are texts, and
                          // their two names differ only at the end, which makes them easy to cross
                          // in a table.
                          decoded_is(r.recordError, "recordError-text");
                          decoded_is(r.recorded, "recorded-text");
                        }),
      row<PromptAnswerTaken>(
          R"({"ok":true,"id":"id-text","answer":"answer-text","told":"told-text",)"
          R"("recordError":"recordError-text","recorded":"recorded-text","confirmed":true,)"
          R"("already":true})",
          {},
          [](const PromptAnswerTaken& r) {
            // The union of the three answers above: the keys of GateAnswered in their order, then
            // confirmed, then already. That order lets each of the three be written back
            // unchanged, as none of them has keys in a conflicting order.
            decoded_is(r.ok, true);
            decoded_is(r.id, "id-text");
            decoded_is(r.answer, "answer-text");
            decoded_is(r.told, "told-text");
            decoded_is(r.recordError, "recordError-text");
            decoded_is(r.recorded, "recorded-text");
            decoded_is(r.confirmed, true);
            decoded_is(r.already, true);
          }),
      row<PromptEnded>(R"({"error":"error-text","reason":"reason-text"})", {},
                       [](const PromptEnded& r) {
                         decoded_is(r.error, "error-text");
                         // The same two keys as ErrorAnswer. It is declared apart, so one can gain
                         // a field without the other.
                         decoded_is(r.reason, "reason-text");
                       }),
      row<PromptReadsOther>(R"({"error":"error-text","question":"question-text"})", {},
                            [](const PromptReadsOther& r) {
                              decoded_is(r.error, "error-text");
                              // Carries the question beside the error, and no reason. A client
                              // tells this refusal from PromptEnded by which of the two second
                              // keys is there.
                              decoded_is(r.question, "question-text");
                            }),
      row<GateListOf<GateRecord>>(
          R"({"gates":[{"id":"id-text","pane":"pane-text","title":"title-text",)"
          R"("question":"question-text","options":[{"options-raw":1}],"allowText":true,)"
          R"("createdAt":3,"status":"status-text","answer":"answer-text","choice":4,)"
          R"("answeredAt":5,"told":"told-text","seq":6,"session":"session-text","window":7,)"
          R"("windowName":"windowName-text","paneIndex":8,"agent":"agent-text",)"
          R"("cancelReason":"cancelReason-text","recorded":"recorded-text",)"
          R"("recordError":"recordError-text"}]})",
          {},
          [](const GateListOf<GateRecord>& r) {
            // Goes through the list to its first gate; at(0) would throw on an empty list and fail
            // the test by that. The golden's gate is the one of the GateRecord row, so the same
            // values apply.
            decoded_is(r.gates->at(0).id, "id-text");
            decoded_is(r.gates->at(0).pane, "pane-text");
            decoded_is(r.gates->at(0).title, "title-text");
            decoded_is(r.gates->at(0).question, "question-text");
            decoded_is(r.gates->at(0).allowText, true);
            decoded_is(r.gates->at(0).createdAt, 3);
            decoded_is(r.gates->at(0).status, "status-text");
            // The remaining fields of the gate, from choice on, are checked in the row of
            // GateRecord itself; here it is enough that the list's element is that record.
            decoded_is(r.gates->at(0).answer, "answer-text");
          }),
      row<GateCancelled>(
          R"({"ok":true,"id":"id-text","status":"status-text","recordError":"recordError-text"})",
          {},
          [](const GateCancelled& r) {
            decoded_is(r.ok, true);
            decoded_is(r.id, "id-text");
            // A cancelled gate answers with its status and, when recording went wrong, a text for
            // that. There is no "recorded" key in this answer.
            decoded_is(r.status, "status-text");
            decoded_is(r.recordError, "recordError-text");
          }),
      row<GateRow>(R"({"id":"id-text","pane":"pane-text","title":"title-text",)"
                   R"("question":"question-text","options":["options-text"],)"
                   R"("status":"status-text","answer":"answer-text","told":"told-text",)"
                   R"("createdAt":2,"answeredAt":3})",
                   {},
                   [](const GateRow& r) {
                     // A shorter gate for lists: ten keys of GateRecord's, with the options as
                     // texts and the two times at the end. Objects written for the full record
                     // have more keys, which a read of this one skips.
                     decoded_is(r.id, "id-text");
                     decoded_is(r.pane, "pane-text");
                     decoded_is(r.title, "title-text");
                     decoded_is(r.question, "question-text");
                     decoded_is(r.status, "status-text");
                     decoded_is(r.answer, "answer-text");
                     decoded_is(r.told, "told-text");
                     // The times come last here, 2 and 3, whereas GateRecord has createdAt before
                     // status. Records that share names do not share an order.
                     decoded_is(r.createdAt, 2);
                     decoded_is(r.answeredAt, 3);
                   }),
      row<PromptAnswerAsk>(
          R"({"option":2,"text":"text-text","answers":[{"options":[3],"text":"form-text"},null]})",
          {},
          [](const PromptAnswerAsk& r) {
            // A single choice, a single text and a form's answers are three ways to answer and may
            // all be present as far as the record goes; the golden fills all of them, since each
            // declared field has to appear.
            decoded_is(r.option, 2);
            decoded_is(r.text, "text-text");
            // Stops the lambda if the list did not arrive, as the lines below dereference it.
            ASSERT_TRUE(r.answers);
            // Two elements, the null included: a null in the list holds a place and is not
            // dropped, so the position of each answer still matches its question.
            ASSERT_EQ(r.answers->size(), 2u);
            // The first element is an optional too, and its two members are read through it just
            // below.
            ASSERT_TRUE((*r.answers)[0]);
            // The number 3 differs from the outer option, which is 2, so a form's choice cannot be
            // mistaken for the single one.
            decoded_is((*r.answers)[0]->options, std::vector<int64_t>{3});
            decoded_is((*r.answers)[0]->text, "form-text");
            // The null becomes an empty optional and is written as null again; if it were left
            // out, the golden would not come back the same. This is how a question that was passed
            // over is told from one answered with nothing.
            EXPECT_FALSE((*r.answers)[1]);
          }),
      row<FormAnswer>(R"({"options":[3,4],"text":"text-text"})", {},
                      [](const FormAnswer& r) {
                        // Two choices are given here where the form above has one, so a list that
                        // kept its first element alone would be seen.
                        decoded_is(r.options, std::vector<int64_t>{3, 4});
                        decoded_is(r.text, "text-text");
                      }),
  });
}

// base/wire/orch.h
// Each answer the share writes when an answer was taken reads as the
// taken answer and is written again to the same keys, values and order.
TEST(WireRecords, ATakenAnswerIsEachOfTheShares) {
  // One sample for each shape the answer can take, written by the share's own records so that the
  // texts follow those records as they change. The empty answer, the empty told and the false flag
  // are there on purpose: they differ from an absent key, and a reader that dropped empty values
  // would lose them.
  const ojson written[] = {
      base::records::write(PromptAnswered{.id = "p", .confirmed = false}),
      base::records::write(PromptAlready{.id = "p"}),
      base::records::write(GateAnswered{.id = "g", .answer = "", .told = "ok"}),
      base::records::write(GateAnswered{.id = "g", .answer = "A", .told = "", .recordError = "x"}),
      base::records::write(GateAnswered{.id = "g", .answer = "A", .told = "ok", .recorded = "d"}),
  };
  // No golden is used in this loop; the share's text is itself the expected value, so a change of
  // the three records alone does not break the test as long as the taken answer keeps up.
  for (const auto& w : written) {
    // Strict, so a key that the taken answer requires but one of the three shapes lacks would fail
    // at this point.
    auto taken = base::records::read<PromptAnswerTaken>(w, base::records::kStrict);
    // Shows the written text when the read fails; the loop has no names for its samples, and the
    // keys tell which one it was. ASSERT ends the test, as the next step uses the result.
    ASSERT_TRUE(taken) << w.dump();
    // Both sides are dumped from ordered JSON, so the order of keys counts as well as their
    // values. A key that the sample left out must stay out: if the taken answer wrote "already"
    // with a default, the samples without it would fail here.
    EXPECT_EQ(base::records::write(*taken).dump(), w.dump());
  }
}

TEST(WireRecords, Orch) {
  check_all({
      row<OrchTree>(R"({"id":"id-text","run":"run-text","worker":"worker-text","pane":"pane-text",)"
                    R"("agent":"agent-text","done":true,"asker":"asker-text","missing":true})",
                    {"id"},
                    [](const OrchTree& r) {
                      // Required, while run, pane and the rest are not, so a tree whose worker is
                      // gone can still be described by its id.
                      decoded_is(r.id, "id-text");
                      decoded_is(r.run, "run-text");
                      decoded_is(r.worker, "worker-text");
                      decoded_is(r.pane, "pane-text");
                      decoded_is(r.agent, "agent-text");
                      // The record has two flags, done and missing, with asker between them; both
                      // are true here, since false is what an unread flag would hold.
                      decoded_is(r.done, true);
                      decoded_is(r.asker, "asker-text");
                      // Ends the part of the tree the desktop reads. branch, path and the like are
                      // in OrchTreeMore, which wire_keys adds behind these keys.
                      decoded_is(r.missing, true);
                    }),
      row<OrchTreeMore>(R"({"branch":"branch-text","base":"base-text","baseKind":"baseKind-text",)"
                        R"("snapshot":2,"path":"path-text","dir":"dir-text","repo":"repo-text",)"
                        R"("summary":"summary-text","fan":"fan-text"})",
                        {},
                        [](const OrchTreeMore& r) {
                          // Three texts start alike: base, baseKind and, elsewhere, baseLine. The
                          // values repeat the whole key, so a mix-up within this group shows.
                          decoded_is(r.branch, "branch-text");
                          decoded_is(r.base, "base-text");
                          decoded_is(r.baseKind, "baseKind-text");
                          // The one number in this record. It separates base and baseKind from
                          // path, dir and repo, which are again texts of one type.
                          decoded_is(r.snapshot, 2);
                          decoded_is(r.path, "path-text");
                          decoded_is(r.dir, "dir-text");
                          decoded_is(r.repo, "repo-text");
                          decoded_is(r.summary, "summary-text");
                          decoded_is(r.fan, "fan-text");
                        }),
      row<OrchTreesOf<OrchTree>>(
          R"({"trees":[{"id":"id-text","run":"run-text","worker":"worker-text",)"
          R"("pane":"pane-text","agent":"agent-text","done":true,"asker":"asker-text",)"
          R"("missing":true}]})",
          {},
          [](const OrchTreesOf<OrchTree>& r) {
            // The list's element type is a parameter; OrchTree is used here, and wire_keys uses
            // the same instance for its keys. An element has the golden of the OrchTree row.
            decoded_is(r.trees.at(0).id, "id-text");
            decoded_is(r.trees.at(0).run, "run-text");
            decoded_is(r.trees.at(0).worker, "worker-text");
            decoded_is(r.trees.at(0).pane, "pane-text");
            decoded_is(r.trees.at(0).agent, "agent-text");
            decoded_is(r.trees.at(0).done, true);
            decoded_is(r.trees.at(0).asker, "asker-text");
            decoded_is(r.trees.at(0).missing, true);
          }),
      row<OrchAsked>(
          R"({"tree":"tree-text","pane":"pane-text","window":2,"session":"session-text",)"
          R"("agent":"agent-text","reused":true,"file":"file-text","stage":"stage-text",)"
          R"("error":"error-text"})",
          {},
          [](const OrchAsked& r) {
            // All of it is optional to the reader, as the answer has to describe a success and a
            // partial failure alike: tree, pane and window on the one hand, stage and error on the
            // other.
            decoded_is(r.tree, "tree-text");
            decoded_is(r.pane, "pane-text");
            decoded_is(r.window, 2);
            decoded_is(r.session, "session-text");
            decoded_is(r.agent, "agent-text");
            decoded_is(r.reused, true);
            decoded_is(r.file, "file-text");
            // The last two keys are the ones of OrchAskStage, so a refusal written as that record
            // can be read through this one.
            decoded_is(r.stage, "stage-text");
            decoded_is(r.error, "error-text");
          }),
      row<OrchAskStage>(R"({"stage":"stage-text","error":"error-text"})", {},
                        [](const OrchAskStage& r) {
                          // Checked apart from OrchAsked although its two keys also occur there: a
                          // record is held to its own table, and two tables can drift apart.
                          decoded_is(r.stage, "stage-text");
                          decoded_is(r.error, "error-text");
                        }),
      row<OrchAskStageMore>(R"({"pane":"pane-text"})", {},
                            [](const OrchAskStageMore& r) { decoded_is(r.pane, "pane-text"); }),
      row<FanMember>(R"({"id":"id-text","name":"name-text","agent":"agent-text","done":true,)"
                     R"("summary":"summary-text","stat":"stat-text","dirty":true})",
                     {"id"},
                     [](const FanMember& r) {
                       // Required, as in WorkerChanges, which holds a list of these. The row for
                       // that record removes only its own outer keys, so the rule for a member's
                       // id is stated here.
                       decoded_is(r.id, "id-text");
                       decoded_is(r.name, "name-text");
                       decoded_is(r.agent, "agent-text");
                       decoded_is(r.done, true);
                       decoded_is(r.summary, "summary-text");
                       decoded_is(r.stat, "stat-text");
                       // stat before it is a text, and this is a flag; the pair of short names
                       // stands side by side in the golden.
                       decoded_is(r.dirty, true);
                     }),
      row<FanMemberMore>(R"({"branch":"branch-text"})", {},
                         [](const FanMemberMore& r) { decoded_is(r.branch, "branch-text"); }),
      row<WorkerChanges>(
          R"({"id":"id-text","name":"name-text","branch":"branch-text","base":"base-text",)"
          R"("path":"path-text","repo":"repo-text","status":"status-text","diff":"diff-text",)"
          R"("done":true,"summary":"summary-text","fan":"fan-text","members":[{"id":"id-text",)"
          R"("name":"name-text","agent":"agent-text","done":true,"summary":"summary-text",)"
          R"("stat":"stat-text","dirty":true}],"truncated":true,"tree":"tree-text",)"
          R"("baseLine":"baseLine-text"})",
          {"id"},
          [](const WorkerChanges& r) {
            // Mirrored in the web front by a type called WorkerDiff, as wire_keys states. The C++
            // record WorkerDiff, checked further down, is a different one with other keys.
            decoded_is(r.id, "id-text");
            decoded_is(r.name, "name-text");
            decoded_is(r.branch, "branch-text");
            decoded_is(r.base, "base-text");
            decoded_is(r.path, "path-text");
            decoded_is(r.repo, "repo-text");
            decoded_is(r.status, "status-text");
            decoded_is(r.diff, "diff-text");
            // done and truncated are flags on this level; the member nested in the golden has a
            // done and a dirty of its own.
            decoded_is(r.done, true);
            decoded_is(r.summary, "summary-text");
            decoded_is(r.fan, "fan-text");
            decoded_is(r.truncated, true);
            decoded_is(r.tree, "tree-text");
            // baseLine closes the record, while baseKind is in WorkerChangesMore. base itself is
            // the fourth key, so the three related fields are spread over two records.
            decoded_is(r.baseLine, "baseLine-text");
          }),
      row<WorkerChangesMore>(R"({"baseKind":"baseKind-text","snapshot":2,"run":"run-text"})", {},
                             [](const WorkerChangesMore& r) {
                               decoded_is(r.baseKind, "baseKind-text");
                               // Two, and the only number here. In OrchTreeMore a field of the
                               // same name also comes right after baseKind.
                               decoded_is(r.snapshot, 2);
                               decoded_is(r.run, "run-text");
                             }),
      row<OrchAskBody>(R"({"tree":"tree-text","question":"question-text","agent":"agent-text",)"
                       R"("session":"session-text"})",
                       {},
                       [](const OrchAskBody& r) {
                         // Four texts and nothing required, so the record accepts an ask without a
                         // tree or a question and leaves the judgement to its route.
                         decoded_is(r.tree, "tree-text");
                         decoded_is(r.question, "question-text");
                         decoded_is(r.agent, "agent-text");
                         decoded_is(r.session, "session-text");
                       }),
      row<OrchPickBody>(R"({"pane":"pane-text","commit":true,"keep":true})", {},
                        [](const OrchPickBody& r) {
                          decoded_is(r.pane, "pane-text");
                          // commit and keep are two flags for different things, which a reader has
                          // to take by key; as neither is required, leaving them out must have a
                          // meaning for the route too.
                          decoded_is(r.commit, true);
                          decoded_is(r.keep, true);
                        }),
      row<OrchMerge>(
          R"({"merged":true,"conflicts":["conflicts-text"],"into":"into-text","commits":2})", {},
          [](const OrchMerge& r) {
            // The golden says merged and also lists a conflict. The record does not tie the two
            // together, so code that uses it must look at both.
            decoded_is(r.merged, true);
            decoded_is(r.into, "into-text");
            // A count, given as 2; the list of conflicts before it is held by the byte comparison.
            decoded_is(r.commits, 2);
          }),
      row<OrchPick>(
          R"({"merge":{"merge-raw":1},"removed":["removed-text"],"closed":["closed-text"],)"
          R"("trees":["trees-text"],"readers":["readers-text"]})",
          {},
          [](const OrchPick& r) {
            // Raw JSON, compared by its text. dump() gives the compact form with the keys in the
            // order they were read, so the literal has to be compact as well.
            decoded_is(r.merge->dump(), R"({"merge-raw":1})");
            // Four lists of texts follow one another: removed, closed, trees and readers. They
            // have one type, so each is compared with its own content; crossing two of them would
            // leave the bytes as they are.
            decoded_is(r.removed, std::vector<std::string>{"removed-text"});
            decoded_is(r.closed, std::vector<std::string>{"closed-text"});
            decoded_is(r.trees, std::vector<std::string>{"trees-text"});
            decoded_is(r.readers, std::vector<std::string>{"readers-text"});
          }),
      row<OrchPickAnswer>(
          R"({"ok":true,"error":"error-text","result":{"merge":{"merge-raw":1},)"
          R"("removed":["removed-text"],"closed":["closed-text"],"trees":["trees-text"],)"
          R"("readers":["readers-text"]}})",
          {},
          [](const OrchPickAnswer& r) {
            // Holds an outcome beside an error and a nested OrchPick. Here too ok and error are
            // both filled, because the row needs each declared key and not a state that would
            // occur.
            decoded_is(r.ok, true);
            decoded_is(r.error, "error-text");
          }),
  });
}

// base/wire/orch_events.h
TEST(WireRecords, OrchEvents) {
  check_all({
      row<OrchInbox>(R"({"pane":"pane-text","mail":[{"mail-raw":1}]})", {},
                     [](const OrchInbox& r) { decoded_is(r.pane, "pane-text"); }),
      row<OrchAck>(R"({"pane":"pane-text","ids":["ids-text"],"all":true})", {},
                   [](const OrchAck& r) {
                     // Names the pane and then what to acknowledge: either a list of ids or all.
                     // The golden has both, so which of them wins is not decided by the record.
                     decoded_is(r.pane, "pane-text");
                     decoded_is(r.all, true);
                   }),
      row<OrchAcked>(R"({"ok":true,"acked":["acked-text"]})", {},
                     [](const OrchAcked& r) { decoded_is(r.ok, true); }),
      row<OrchReply>(R"({"id":"id-text","text":"text-text"})", {},
                     [](const OrchReply& r) {
                       // The id and the text are both plain texts and the only two keys, so the
                       // check by value is the one thing that tells them apart.
                       decoded_is(r.id, "id-text");
                       decoded_is(r.text, "text-text");
                     }),
      row<OrchReplied>(R"({"ok":true,"id":"id-text","to":"to-text","waiting":true})", {},
                       [](const OrchReplied& r) {
                         decoded_is(r.ok, true);
                         decoded_is(r.id, "id-text");
                         // A text under a two-letter key. It comes after id in the golden, and the
                         // two share a type.
                         decoded_is(r.to, "to-text");
                         decoded_is(r.waiting, true);
                       }),
      row<OrchRunShown>(R"({"objective":"objective-text"})", {},
                        [](const OrchRunShown& r) { decoded_is(r.objective, "objective-text"); }),
      row<OrchSide>(R"({"name":"name-text","pane":"pane-text","machine":"machine-text"})", {},
                    [](const OrchSide& r) {
                      // Used twice in an event, as sender and as recipient. Being one record, a
                      // key added to it shows in both places of the OrchEvent golden.
                      decoded_is(r.name, "name-text");
                      decoded_is(r.pane, "pane-text");
                      decoded_is(r.machine, "machine-text");
                    }),
      row<OrchEvent>(
          R"({"v":2,"id":"id-text","ts":3,"run":"run-text","kind":"kind-text",)"
          R"("from":"from-text","fromName":"fromName-text","to":"to-text",)"
          R"("toName":"toName-text","machine":"machine-text","up":["up-text"],"doc":"doc-text",)"
          R"("file":"file-text","title":"title-text","bytes":4,"sha256":"sha256-text",)"
          R"("ok":true,"why":"why-text","since":5,"stopReason":"stopReason-text","resetsAt":6,)"
          R"("sent":"sent-text","ref":"ref-text","text":"text-text","by":"by-text",)"
          R"("sender":{"name":"name-text","pane":"pane-text","machine":"machine-text"},)"
          R"("recipient":{"name":"name-text","pane":"pane-text","machine":"machine-text"}})",
          {},
          [](const OrchEvent& r) {
            // One flat record for events of each kind, so nothing in it is required, and an event
            // that carries only a few of the keys can be read. The reader has to go by kind to
            // know which of the others to expect.
            decoded_is(r.v, 2);
            decoded_is(r.id, "id-text");
            decoded_is(r.ts, 3);
            decoded_is(r.run, "run-text");
            decoded_is(r.kind, "kind-text");
            // from and fromName, to and toName are two pairs of texts in a row. The values repeat
            // the key, so a name read where an address was meant shows at once.
            decoded_is(r.from, "from-text");
            decoded_is(r.fromName, "fromName-text");
            decoded_is(r.to, "to-text");
            decoded_is(r.toName, "toName-text");
            decoded_is(r.machine, "machine-text");
            decoded_is(r.doc, "doc-text");
            decoded_is(r.file, "file-text");
            decoded_is(r.title, "title-text");
            // The numbers are v 2, ts 3, bytes 4, since 5 and resetsAt 6, far apart in the golden
            // with texts between them. Each is checked because a number could be bound to another
            // without a change in the bytes.
            decoded_is(r.bytes, 4);
            decoded_is(r.sha256, "sha256-text");
            // An event can say that something did not succeed; why follows as a text. Neither is
            // required, so an absent ok is a third state for the reader if the member can hold it.
            decoded_is(r.ok, true);
            decoded_is(r.why, "why-text");
            decoded_is(r.since, 5);
            decoded_is(r.stopReason, "stopReason-text");
            // Six, the last number of the event. stopReason comes before it here, while in
            // WorkerStop the order is resetsAt, stopReason, stopWhy.
            decoded_is(r.resetsAt, 6);
            decoded_is(r.sent, "sent-text");
            decoded_is(r.ref, "ref-text");
            decoded_is(r.text, "text-text");
            decoded_is(r.by, "by-text");
          }),
      row<OrchHistoryOf<ojson, std::map<std::string, OrchRunShown>>>(
          R"({"events":[{"events-raw":1}],"runs":{"runs-key":{"objective":"objective-text"}}})",
          {"events"},
          [](const OrchHistoryOf<ojson, std::map<std::string, OrchRunShown>>& r) {
            // Required, unlike runs: a history without its events is refused, whereas one without
            // runs is read with none. The event is kept raw in this instance, so its text is
            // compared.
            decoded_is(r.events.at(0).dump(), R"({"events-raw":1})");
            // at() throws if the key is absent and so fails the test, where the map's [] is not
            // even available on a const map. The keys of runs are data and not declared fields, so
            // they may be of any spelling.
            decoded_is(r.runs.at("runs-key").objective, "objective-text");
          }),
  });
}

// base/wire/orch_workers.h
TEST(WireRecords, OrchWorkers) {
  check_all({
      row<OrchWorkerStart>(
          R"({"agent":"agent-text","task":"task-text","name":"name-text",)"
          R"("parent":"parent-text","run":"run-text","cwd":"cwd-text","session":"session-text",)"
          R"("owns":["owns-text"],"worktree":true,"anySize":true,"fan":"fan-text","depth":2,)"
          R"("chain":3})",
          {},
          [](const OrchWorkerStart& r) {
            // Everything in this request is optional to the reader; a worker can be asked for with
            // a task alone or even without one, as far as the record goes.
            decoded_is(r.agent, "agent-text");
            decoded_is(r.task, "task-text");
            decoded_is(r.name, "name-text");
            decoded_is(r.parent, "parent-text");
            decoded_is(r.run, "run-text");
            decoded_is(r.cwd, "cwd-text");
            decoded_is(r.session, "session-text");
            decoded_is(r.worktree, true);
            decoded_is(r.anySize, true);
            decoded_is(r.fan, "fan-text");
            // depth is 2 and chain is 3. Two numbers that end the record side by side and could be
            // crossed without being seen in the text.
            decoded_is(r.depth, 2);
            decoded_is(r.chain, 3);
          }),
      row<OrchSentDoc>(R"({"content":"content-text","from":"from-text","title":"title-text",)"
                       R"("note":"note-text"})",
                       {},
                       [](const OrchSentDoc& r) {
                         // A document sent with a message, or by itself, in OrchSend. There the
                         // outer text is a key of its own, apart from this content.
                         decoded_is(r.content, "content-text");
                         decoded_is(r.from, "from-text");
                         decoded_is(r.title, "title-text");
                         decoded_is(r.note, "note-text");
                       }),
      row<OrchSend>(R"({"text":"text-text","doc":{"content":"content-text","from":"from-text",)"
                    R"("title":"title-text","note":"note-text"}})",
                    {}, [](const OrchSend& r) { decoded_is(r.text, "text-text"); }),
      row<OrchWorkerSent>(
          R"({"ok":true,"id":"id-text","result":{"result-raw":1},"file":"file-text"})", {},
          [](const OrchWorkerSent& r) {
            // Its result is raw JSON in the golden. WorkerSent, a record of another header, has a
            // result that is a flag, so the two answers are not interchangeable.
            decoded_is(r.ok, true);
            decoded_is(r.id, "id-text");
            decoded_is(r.file, "file-text");
          }),
      row<OrchWorkerAbout>(R"({"ok":true,"id":"id-text","about":"about-text"})", {},
                           [](const OrchWorkerAbout& r) {
                             // Gives back the about that was set, under the same key the ask uses,
                             // so a client can show what was stored without keeping its own copy.
                             decoded_is(r.ok, true);
                             decoded_is(r.id, "id-text");
                             decoded_is(r.about, "about-text");
                           }),
      row<OrchWorkerStopped>(R"({"ok":true,"id":"id-text"})", {},
                             [](const OrchWorkerStopped& r) {
                               // Two keys, ok and id. WorkerOk has the same two in the other
                               // order; each record keeps the order of its own table.
                               decoded_is(r.ok, true);
                               decoded_is(r.id, "id-text");
                             }),
      row<OrchByKey>(R"({"pane":"pane-text","key":"key-text"})", {},
                     [](const OrchByKey& r) {
                       // Tells which pane belongs to a key. With both values being texts, an
                       // answer with the two crossed would look complete and point at nothing.
                       decoded_is(r.pane, "pane-text");
                       decoded_is(r.key, "key-text");
                     }),
      row<OrchWorkerAdopt>(
          R"({"parent":"parent-text","run":"run-text","parentName":"parentName-text",)"
          R"("parentMachine":"parentMachine-text","tell":true,"depth":2,"about":"about-text",)"
          R"("noBrief":true})",
          {},
          [](const OrchWorkerAdopt& r) {
            decoded_is(r.parent, "parent-text");
            decoded_is(r.run, "run-text");
            // parent, parentName and parentMachine are three texts that start alike. run stands
            // between the first and the second in the golden.
            decoded_is(r.parentName, "parentName-text");
            decoded_is(r.parentMachine, "parentMachine-text");
            decoded_is(r.tell, true);
            // The only number here, between the flag tell and the text about.
            decoded_is(r.depth, 2);
            decoded_is(r.about, "about-text");
            // A negative flag: true means that something is left out. It is read as it is written,
            // with no inversion on the way, so the code that uses it has to mind the sense.
            decoded_is(r.noBrief, true);
          }),
      row<OrchRelease>(R"({"tell":true})", {},
                       [](const OrchRelease& r) { decoded_is(r.tell, true); }),
      row<OrchNameBody>(R"({"pane":"pane-text","name":"name-text","by":"by-text"})", {},
                        [](const OrchNameBody& r) {
                          // The pane, the new name and who asked, all texts. wire_keys lists this
                          // ask and its answer, OrchRenamed, under the same route.
                          decoded_is(r.pane, "pane-text");
                          decoded_is(r.name, "name-text");
                          decoded_is(r.by, "by-text");
                        }),
      row<OrchRenamed>(R"({"ok":true,"id":"id-text","name":"name-text","was":{"was-raw":1}})", {},
                       [](const OrchRenamed& r) {
                         // was is raw JSON in this answer, so it is compared as bytes; in
                         // OrchAdoptedMore a field of the same name is a text.
                         decoded_is(r.ok, true);
                         decoded_is(r.id, "id-text");
                         decoded_is(r.name, "name-text");
                       }),
      row<OrchParent>(R"({"pane":"pane-text","alive":true,"run":"run-text",)"
                      R"("coordinator":"coordinator-text"})",
                      {},
                      [](const OrchParent& r) {
                        // Says whether the pane is alive as a flag of its own, so an answer about
                        // a pane that is gone can still be a full object with its pane named.
                        decoded_is(r.pane, "pane-text");
                        decoded_is(r.alive, true);
                        decoded_is(r.run, "run-text");
                        decoded_is(r.coordinator, "coordinator-text");
                      }),
      row<OrchAboutBody>(R"({"pane":"pane-text","about":"about-text","by":"by-text"})", {},
                         [](const OrchAboutBody& r) {
                           // Has the same shape as OrchNameBody with about in place of name. They
                           // stay two records, as the key is what tells the route's ask apart.
                           decoded_is(r.pane, "pane-text");
                           decoded_is(r.about, "about-text");
                           decoded_is(r.by, "by-text");
                         }),
      row<OrchAdoptBody>(
          R"({"parent":"parent-text","child":"child-text","pane":"pane-text","tell":true,)"
          R"("about":"about-text","noBrief":true,"by":"by-text"})",
          {},
          [](const OrchAdoptBody& r) {
            // Has both a child and a pane beside the parent. The record takes all three, so which
            // one names the adopted side is settled outside it.
            decoded_is(r.parent, "parent-text");
            decoded_is(r.child, "child-text");
            decoded_is(r.pane, "pane-text");
            decoded_is(r.tell, true);
            decoded_is(r.about, "about-text");
            // The same negative flag as in OrchWorkerAdopt, here followed by the text of who
            // asked.
            decoded_is(r.noBrief, true);
            decoded_is(r.by, "by-text");
          }),
      row<OrchAbout>(R"({"about":"about-text"})", {},
                     [](const OrchAbout& r) { decoded_is(r.about, "about-text"); }),
      row<OrchAboutMore>(R"({"ok":true,"pane":"pane-text"})", {},
                         [](const OrchAboutMore& r) {
                           // Stands before OrchAbout in the row of wire_keys, and not after it as
                           // the other records with such a name do: the answer's keys are ok, pane
                           // and then about.
                           decoded_is(r.ok, true);
                           decoded_is(r.pane, "pane-text");
                         }),
      row<OrchAdopted>(R"({"run":"run-text","name":"name-text","told":{"told-key":"told-text"},)"
                       R"("members":["members-text"],"state":"state-text","since":2,)"
                       R"("lastAsked":"lastAsked-text","cwd":"cwd-text","branch":"branch-text",)"
                       R"("about":"about-text","briefState":"briefState-text"})",
                       {},
                       [](const OrchAdopted& r) {
                         // told is a map of texts and members a list of texts in this golden; both
                         // are compared as bytes. The rest of the texts are checked by name, as
                         // they are of one type.
                         decoded_is(r.run, "run-text");
                         decoded_is(r.name, "name-text");
                         decoded_is(r.state, "state-text");
                         // Two, between the state and the text of what was last asked.
                         decoded_is(r.since, 2);
                         decoded_is(r.lastAsked, "lastAsked-text");
                         decoded_is(r.cwd, "cwd-text");
                         decoded_is(r.branch, "branch-text");
                         decoded_is(r.about, "about-text");
                         decoded_is(r.briefState, "briefState-text");
                       }),
      row<OrchAdoptedMore>(
          R"({"parent":"parent-text","child":"child-text","team":"team-text","key":"key-text",)"
          R"("was":"was-text"})",
          {},
          [](const OrchAdoptedMore& r) {
            // The keys that join OrchAdopted in the answer of the route. parent and child are
            // neighbours and both texts, so they are the pair to watch here.
            decoded_is(r.parent, "parent-text");
            decoded_is(r.child, "child-text");
            decoded_is(r.team, "team-text");
            decoded_is(r.key, "key-text");
            // A text in this record, in contrast to OrchRenamed, where the same key holds raw
            // JSON.
            decoded_is(r.was, "was-text");
          }),
      row<OrchAdoptAnswer>(
          R"({"ok":true,"run":"run-text","parent":"parent-text","child":"child-text",)"
          R"("name":"name-text","told":{"told-key":"told-text"},"team":"team-text",)"
          R"("members":["members-text"],"state":"state-text","since":2,)"
          R"("lastAsked":"lastAsked-text","cwd":"cwd-text","branch":"branch-text",)"
          R"("briefState":"briefState-text","key":"key-text","was":"was-text",)"
          R"("about":"about-text"})",
          {},
          [](const OrchAdoptAnswer& r) {
            // One record with the keys of OrchAdopted and OrchAdoptedMore and an ok in front. The
            // order is its own: parent and child follow run, and team comes between told and
            // members.
            decoded_is(r.ok, true);
            decoded_is(r.run, "run-text");
            decoded_is(r.parent, "parent-text");
            decoded_is(r.child, "child-text");
            decoded_is(r.name, "name-text");
            decoded_is(r.team, "team-text");
            decoded_is(r.state, "state-text");
            // The same value as in OrchAdopted, with the same neighbours state and lastAsked; this
            // stretch of the two goldens agrees.
            decoded_is(r.since, 2);
            decoded_is(r.lastAsked, "lastAsked-text");
            decoded_is(r.cwd, "cwd-text");
            decoded_is(r.branch, "branch-text");
            decoded_is(r.briefState, "briefState-text");
            decoded_is(r.key, "key-text");
            decoded_is(r.was, "was-text");
            // Last here, but before briefState in OrchAdopted. A table copied from there without
            // moving this key would fail the byte comparison.
            decoded_is(r.about, "about-text");
          }),
  });
}

// base/wire/docs.h
TEST(WireRecords, Docs) {
  check_all({
      row<DocListOf<DocsOfShare>>(
          R"({"docs":[{"docs-raw":1}],"folders":["folders-text"],"maxSize":3})", {},
          [](const DocListOf<DocsOfShare>& r) { decoded_is(r.maxSize, 3); }),
      row<DocConflictOf<DocsOfShare>>(R"({"doc":{"doc-raw":1}})", {"doc"},
                                      [](const DocConflictOf<DocsOfShare>& r) {
                                        // Required in this record and in the answer that adds an
                                        // error to it: a conflict without the document it speaks
                                        // of is refused. In the share's instance the document is
                                        // raw JSON, so its text is compared.
                                        decoded_is(r.doc.dump(), R"({"doc-raw":1})");
                                      }),
      row<DocConflictAnswerOf<DocsOfShare>>(
          R"({"error":"error-text","doc":{"doc-raw":1}})", {"doc"},
          [](const DocConflictAnswerOf<DocsOfShare>& r) { decoded_is(r.error, "error-text"); }),
      row<DocText>(R"({"content":"content-text"})", {},
                   [](const DocText& r) { decoded_is(r.content, "content-text"); }),
      row<DocBody::FromFile>(R"({"pane":"pane-text","path":"path-text"})", {},
                             [](const DocBody::FromFile& r) {
                               // Nested in DocBody under the key fromFile, and checked there
                               // through the bytes. Its pane is a different field from the paneId
                               // of the outer record.
                               decoded_is(r.pane, "pane-text");
                               decoded_is(r.path, "path-text");
                             }),
      row<DocBody>(R"({"title":"title-text","content":"content-text","name":"name-text",)"
                   R"("session":"session-text","paneId":"paneId-text","agent":"agent-text",)"
                   R"("source":"source-text","copyOf":"copyOf-text","folder":"folder-text",)"
                   R"("origin":"origin-text","baseVersion":2,"fromFile":{"pane":"pane-text",)"
                   R"("path":"path-text"}})",
                   {},
                   [](const DocBody& r) {
                     // A document can come with its content or with the file to take it from; the
                     // record allows both at once and requires neither.
                     decoded_is(r.title, "title-text");
                     decoded_is(r.content, "content-text");
                     decoded_is(r.name, "name-text");
                     decoded_is(r.session, "session-text");
                     // paneId is a text, as are the fields around it. From title to origin a long
                     // run of texts follows one another, which is why each of them is checked by
                     // its own value.
                     decoded_is(r.paneId, "paneId-text");
                     decoded_is(r.agent, "agent-text");
                     decoded_is(r.source, "source-text");
                     decoded_is(r.copyOf, "copyOf-text");
                     decoded_is(r.folder, "folder-text");
                     decoded_is(r.origin, "origin-text");
                     // The one number, between origin and the nested fromFile.
                     decoded_is(r.baseVersion, 2);
                   }),
      row<DocPatch>(R"({"folder":"folder-text","title":"title-text"})", {},
                    [](const DocPatch& r) {
                      // Both fields may be left out, so a patch can move a document, rename it or
                      // do both. An absent key must be read as "leave it", which requires telling
                      // it from an empty text.
                      decoded_is(r.folder, "folder-text");
                      decoded_is(r.title, "title-text");
                    }),
      row<DocFolderPath>(R"({"path":"path-text"})", {},
                         [](const DocFolderPath& r) { decoded_is(r.path, "path-text"); }),
      row<DocFolderMove>(R"({"from":"from-text","to":"to-text"})", {},
                         [](const DocFolderMove& r) {
                           // Two paths of one type: crossed, a move would run backwards, and the
                           // written text would not show it.
                           decoded_is(r.from, "from-text");
                           decoded_is(r.to, "to-text");
                         }),
      row<DocFoldersOf<DocsOfShare>>(R"({"folders":["folders-text"]})", {},
                                     [](const DocFoldersOf<DocsOfShare>& r) {
                                       // The template's folder type is a list of texts in
                                       // DocsOfShare and in the KeysOnly of wire_keys alike, while
                                       // the type of the documents differs between the two.
                                       decoded_is(r.folders,
                                                  std::vector<std::string>{"folders-text"});
                                     }),
      row<DocOk>(R"({"ok":true})", {}, [](const DocOk& r) { decoded_is(r.ok, true); }),
      row<DocFolderMade>(R"({"ok":true,"path":"path-text"})", {},
                         [](const DocFolderMade& r) {
                           // Gives the path back beside ok, so that the client learns the one that
                           // was made.
                           decoded_is(r.ok, true);
                           decoded_is(r.path, "path-text");
                         }),
      row<DocFolderMoved>(R"({"moved":2,"ok":true,"path":"path-text"})", {},
                          [](const DocFolderMoved& r) {
                            // The count comes first in this answer, before ok; most answers here
                            // start with ok.
                            decoded_is(r.moved, 2);
                            decoded_is(r.ok, true);
                            decoded_is(r.path, "path-text");
                          }),
      row<DocPlace>(
          R"({"session":"session-text","window":2,"windowName":"windowName-text","pane":3,)"
          R"("paneId":"paneId-text","agent":"agent-text","qvKey":"qvKey-text",)"
          R"("vault":"vault-text","vaultFolder":"vaultFolder-text","migrated":true,"count":4})",
          {},
          [](const DocPlace& r) {
            // The place of the caller as qv doc here tells it. window and pane are numbers, and
            // the pane is named a second time as a text under paneId.
            decoded_is(r.session, "session-text");
            decoded_is(r.window, 2);
            decoded_is(r.windowName, "windowName-text");
            decoded_is(r.pane, 3);
            decoded_is(r.paneId, "paneId-text");
            decoded_is(r.agent, "agent-text");
            // vault and vaultFolder follow as texts, and the key before them starts with the
            // program's short name; all are told apart by their values.
            decoded_is(r.qvKey, "qvKey-text");
            decoded_is(r.vault, "vault-text");
            decoded_is(r.vaultFolder, "vaultFolder-text");
            decoded_is(r.migrated, true);
            // window 2, pane 3 and count 4 are the numbers of this record, in the order of the
            // golden with texts and a flag between them.
            decoded_is(r.count, 4);
          }),
      row<DocLinksOf<ojson, ojson>>(
          R"({"links":[{"links-raw":1}],"backlinks":[{"backlinks-raw":2}]})", {},
          [](const DocLinksOf<ojson, ojson>& r) {
            // The two lists hold raw JSON of the same type in this instance, so they could be
            // crossed in the table without a change in the bytes. The elements differ in key and
            // number for that reason.
            decoded_is(r.links.at(0).dump(), R"({"links-raw":1})");
            // Two, against 1 in the links, so even the number alone would tell which list this
            // came from.
            decoded_is(r.backlinks.at(0).dump(), R"({"backlinks-raw":2})");
          }),
      row<DocListed<ojson>>(R"({"docs":[{"docs-raw":1}],"folders":["folders-text"]})", {},
                            [](const DocListed<ojson>& r) {
                              // Parameterized over the document alone. wire_keys uses int for it,
                              // as the keys do not depend on the element.
                              decoded_is(r.docs.at(0).dump(), R"({"docs-raw":1})");
                              decoded_is(r.folders, std::vector<std::string>{"folders-text"});
                            }),
      row<DocViewed<ojson, ojson>>(
          R"({"by":"by-text","docs":[{"docs-raw":1}],"folders":["folders-text"],)"
          R"("view":{"view-raw":2}})",
          {}, [](const DocViewed<ojson, ojson>& r) { decoded_is(r.by, "by-text"); }),
      row<DocGone>(R"({"id":"id-text","title":"title-text","folder":"folder-text"})", {},
                   [](const DocGone& r) {
                     // What is left of a document after its removal: enough to name it, and used
                     // again as the element of the removed list in DocRemoved and DocNotRemoved.
                     decoded_is(r.id, "id-text");
                     decoded_is(r.title, "title-text");
                     decoded_is(r.folder, "folder-text");
                   }),
      row<DocRemoved>(R"({"ok":true,"removed":[{"id":"id-text","title":"title-text",)"
                      R"("folder":"folder-text"}]})",
                      {}, [](const DocRemoved& r) { decoded_is(r.ok, true); }),
      row<DocAdded>(R"({"id":"id-text"})", {},
                    [](const DocAdded& r) { decoded_is(r.id, "id-text"); }),
      row<DocMigrated<ojson>>(
          R"({"ok":true,"relayout":{"relayout-raw":1},"report":{"report-raw":2},)"
          R"("waiting":["waiting-text"]})",
          {}, [](const DocMigrated<ojson>& r) { decoded_is(r.ok, true); }),
      row<DocSidecar>(R"({"agent":"agent-text","folder":"folder-text","name":"name-text",)"
                      R"("paneId":"paneId-text","session":"session-text","title":"title-text"})",
                      {},
                      [](const DocSidecar& r) {
                        // Its keys are in alphabetical order in the golden. The byte comparison
                        // holds them there, so a new field has to be put in its place in the table
                        // and not at the end.
                        decoded_is(r.agent, "agent-text");
                        decoded_is(r.folder, "folder-text");
                        decoded_is(r.name, "name-text");
                        decoded_is(r.paneId, "paneId-text");
                        decoded_is(r.session, "session-text");
                        decoded_is(r.title, "title-text");
                      }),
      row<DocUnknown>(R"({"doc":"doc-text"})", {},
                      [](const DocUnknown& r) { decoded_is(r.doc, "doc-text"); }),
      row<DocNotRemoved>(R"({"doc":"doc-text","removed":[{"id":"id-text","title":"title-text",)"
                         R"("folder":"folder-text"}]})",
                         {}, [](const DocNotRemoved& r) { decoded_is(r.doc, "doc-text"); }),
  });
}

// base/wire/vault.h
TEST(WireRecords, Vault) {
  check_all({
      row<VaultEntry>(R"({"path":"path-text","folder":true,"ctime":2,"mtime":3,"size":4,)"
                      R"("sha256":"sha256-text","text":"text-text"})",
                      {},
                      [](const VaultEntry& r) {
                        // One entry stands for a file or a folder, told apart by the flag after
                        // the path. As nothing is required, a folder can go without a size, a hash
                        // or a text.
                        decoded_is(r.path, "path-text");
                        decoded_is(r.folder, true);
                        decoded_is(r.ctime, 2);
                        // ctime is 2, mtime is 3 and size is 4. The two times differ in one letter
                        // of their name and have the same type, so their values are what keeps
                        // them apart.
                        decoded_is(r.mtime, 3);
                        decoded_is(r.size, 4);
                        // Any text is taken as the hash: "sha256-text" reads without an error, so
                        // the record does not check its length or its letters.
                        decoded_is(r.sha256, "sha256-text");
                        decoded_is(r.text, "text-text");
                      }),
      row<VaultDirList>(R"({"files":["files-text"],"folders":["folders-text"]})", {},
                        [](const VaultDirList& r) {
                          // files and folders are two lists of texts and the only two keys;
                          // crossed, they would write the same bytes, so both contents are named.
                          decoded_is(r.files, std::vector<std::string>{"files-text"});
                          decoded_is(r.folders, std::vector<std::string>{"folders-text"});
                        }),
      row<VaultSearchHit>(R"({"path":"path-text","line":2,"snippet":"snippet-text"})", {},
                          [](const VaultSearchHit& r) {
                            decoded_is(r.path, "path-text");
                            // A number between two texts. In the VaultSearch golden the same field
                            // holds 3, since notes takes 2 there.
                            decoded_is(r.line, 2);
                            decoded_is(r.snippet, "snippet-text");
                          }),
      row<VaultSearch>(R"({"query":"query-text","notes":2,"hits":[{"path":"path-text","line":3,)"
                       R"("snippet":"snippet-text"}]})",
                       {},
                       [](const VaultSearch& r) {
                         decoded_is(r.query, "query-text");
                         // The number of notes is a field of its own and not the length of hits:
                         // the golden says 2 with a single hit in the list.
                         decoded_is(r.notes, 2);
                         // Guards the index below: [0] on an empty list is not allowed and would
                         // not be reported, so the size is asserted first. Other rows use at(0)
                         // for the same purpose.
                         ASSERT_EQ(r.hits.size(), size_t{1});
                         decoded_is(r.hits[0].path, "path-text");
                         // Three, to tell it from the 2 of the outer notes.
                         decoded_is(r.hits[0].line, 3);
                         decoded_is(r.hits[0].snippet, "snippet-text");
                       }),
      row<VaultTag>(R"({"tag":"tag-text","notes":2})", {},
                    [](const VaultTag& r) {
                      // The tag's own text under a key of the same name as the record's purpose;
                      // notes counts beside it.
                      decoded_is(r.tag, "tag-text");
                      decoded_is(r.notes, 2);
                    }),
      row<VaultTags>(R"({"tags":[{"tag":"tag-text","notes":2}]})", {},
                     [](const VaultTags& r) {
                       // Checked before the elements are indexed, as in the search above, so a
                       // list that did not arrive ends the lambda with a clear message.
                       ASSERT_EQ(r.tags.size(), size_t{1});
                       decoded_is(r.tags[0].tag, "tag-text");
                       decoded_is(r.tags[0].notes, 2);
                     }),
      row<VaultBacklinks>(R"({"path":"path-text","backlinks":[{"path":"p","text":"t"}]})", {},
                          [](const VaultBacklinks& r) {
                            // The outer path is the note that is linked to, the inner ones are the
                            // notes that link; the golden uses different texts for them,
                            // "path-text" and "p".
                            decoded_is(r.path, "path-text");
                            ASSERT_EQ(r.backlinks.size(), size_t{1});
                            // A short text of its own, so it cannot be taken for the outer path,
                            // which has the same key one level up.
                            decoded_is(r.backlinks[0].path, "p");
                            decoded_is(r.backlinks[0].text, "t");
                          }),
      row<VaultBacklink>(R"({"path":"path-text","text":"text-text"})", {},
                         [](const VaultBacklink& r) {
                           // Has a path and a text, but no place within the note, unlike
                           // VaultSearchHit with its number.
                           decoded_is(r.path, "path-text");
                           decoded_is(r.text, "text-text");
                         }),
      row<VaultHello>(R"({"scope":"scope-text","every":2})", {},
                      [](const VaultHello& r) {
                        decoded_is(r.scope, "scope-text");
                        // The greeting at the start of the stream gives a number under this key;
                        // being 2 in the golden, it is told from a default of 0.
                        decoded_is(r.every, 2);
                      }),
      row<VaultChange>(
          R"({"kind":"kind-text","entry":{"path":"path-text","folder":true,"ctime":2,"mtime":3,)"
          R"("size":4,"sha256":"sha256-text","text":"text-text"},"client":"client-text"})",
          {},
          [](const VaultChange& r) {
            // A change carries a whole VaultEntry, which is compared as bytes, and the client it
            // came from.
            decoded_is(r.kind, "kind-text");
            decoded_is(r.client, "client-text");
          }),
      row<VaultSettings>(R"({"showBriefs":true})", {},
                         [](const VaultSettings& r) { decoded_is(r.showBriefs, true); }),
      row<VaultDescription>(
          R"({"name":"name-text","scope":"scope-text","layout":2,"readToken":"readToken-text",)"
          R"("maxNote":3,"maxFile":4,"settings":{"showBriefs":true},)"
          R"("dirs":{"dirs-key":{"dirs-key":"dirs-text"}}})",
          {},
          [](const VaultDescription& r) {
            // The two limits and the layout are the numbers, 2, 3 and 4. The settings are nested
            // as a record, the dirs as a map of maps.
            decoded_is(r.name, "name-text");
            decoded_is(r.scope, "scope-text");
            decoded_is(r.layout, 2);
            decoded_is(r.readToken, "readToken-text");
            // maxNote 3 and maxFile 4 are neighbours of one type, and crossing them would apply
            // one limit to the other kind without a sign in the text.
            decoded_is(r.maxNote, 3);
            decoded_is(r.maxFile, 4);
          }),
      row<VaultSnapshot>(
          R"({"scope":"scope-text","entries":[{"path":"path-text","folder":true,"ctime":2,)"
          R"("mtime":3,"size":4,"sha256":"sha256-text","text":"text-text"}],"at":5})",
          {},
          [](const VaultSnapshot& r) {
            decoded_is(r.scope, "scope-text");
            // Comes after the entries, so its 5 follows the 2, 3 and 4 of the entry inside the
            // list.
            decoded_is(r.at, 5);
          }),
      row<VaultFetchAsk>(
          R"({"url":"url-text","method":"method-text","headers":{"headers-key":"headers-text"},)"
          R"("body":"body-text"})",
          {},
          [](const VaultFetchAsk& r) {
            // The headers are a map of texts in this ask; in the answer, VaultFetched, they are
            // raw JSON.
            decoded_is(r.url, "url-text");
            decoded_is(r.method, "method-text");
            decoded_is(r.body, "body-text");
          }),
      row<VaultFetched>(R"({"status":2,"headers":{"headers-raw":2},"body":"body-text"})", {},
                        [](const VaultFetched& r) {
                          // The golden gives a status of 2 and it is read, so the record sets no
                          // range; what the number means is left to the caller.
                          decoded_is(r.status, 2);
                          decoded_is(r.body, "body-text");
                        }),
      row<VaultTheme>(R"({"dark":true,"vars":{"vars-raw":1}})", {},
                      [](const VaultTheme& r) { decoded_is(r.dark, true); }),
      row<VaultStale>(R"({"error":"error-text","sha256":"sha256-text"})", {},
                      [](const VaultStale& r) {
                        // The refusal brings a hash beside its error, so a client whose copy is
                        // stale learns which state the share holds.
                        decoded_is(r.error, "error-text");
                        decoded_is(r.sha256, "sha256-text");
                      }),
      row<VaultPluginManifest>(
          R"({"id":"id-text","name":"name-text","version":"version-text",)"
          R"("minAppVersion":"minAppVersion-text","description":"description-text",)"
          R"("author":"author-text","isDesktopOnly":true})",
          {},
          [](const VaultPluginManifest& r) {
            // The manifest's texts are seven keys with a flag at the end. version and
            // minAppVersion are two texts that both look like version numbers, so they are checked
            // by name.
            decoded_is(r.id, "id-text");
            decoded_is(r.name, "name-text");
            decoded_is(r.version, "version-text");
            decoded_is(r.minAppVersion, "minAppVersion-text");
            decoded_is(r.description, "description-text");
            decoded_is(r.author, "author-text");
            decoded_is(r.isDesktopOnly, true);
          }),
      row<VaultPluginListed>(
          R"({"id":"id-text","name":"name-text","author":"author-text",)"
          R"("description":"description-text","repo":"repo-text","downloads":2,"updated":3})",
          {},
          [](const VaultPluginListed& r) {
            // A listed plugin shares id, name, author and description with a manifest, but author
            // comes before description here and after it there.
            decoded_is(r.id, "id-text");
            decoded_is(r.name, "name-text");
            decoded_is(r.author, "author-text");
            decoded_is(r.description, "description-text");
            decoded_is(r.repo, "repo-text");
            // downloads is 2 and updated is 3; one is a count and the other is not, yet both are
            // numbers side by side.
            decoded_is(r.downloads, 2);
            decoded_is(r.updated, 3);
          }),
      row<VaultPlugins>(
          R"({"plugins":[{"id":"id-text","name":"name-text","author":"author-text",)"
          R"("description":"description-text","repo":"repo-text","downloads":2,"updated":3}],)"
          R"("installed":{"installed-raw":3},"at":5})",
          {}, [](const VaultPlugins& r) { decoded_is(r.at, 5); }),
      row<VaultPluginInstall>(R"({"id":"id-text","repo":"repo-text"})", {},
                              [](const VaultPluginInstall& r) {
                                decoded_is(r.id, "id-text");
                                // The repo is sent beside the id, so the ask by itself names where
                                // the plugin is taken from; neither is required by the record.
                                decoded_is(r.repo, "repo-text");
                              }),
      row<VaultPathAsk>(R"({"path":"path-text"})", {},
                        [](const VaultPathAsk& r) { decoded_is(r.path, "path-text"); }),
      row<VaultMoveAsk>(R"({"from":"from-text","to":"to-text"})", {},
                        [](const VaultMoveAsk& r) {
                          // The same two keys as DocFolderMove, in a record of its own. Source and
                          // target are texts, so the order of the names matters in the table.
                          decoded_is(r.from, "from-text");
                          decoded_is(r.to, "to-text");
                        }),
      row<VaultSettingsAsk>(R"({"showBriefs":true})", {},
                            [](const VaultSettingsAsk& r) { decoded_is(r.showBriefs, true); }),
      row<VaultPluginInstalled>(
          R"({"ok":true,"manifest":{"id":"id-text","name":"name-text","version":"version-text",)"
          R"("minAppVersion":"minAppVersion-text","description":"description-text",)"
          R"("author":"author-text","isDesktopOnly":true}})",
          {}, [](const VaultPluginInstalled& r) { decoded_is(r.ok, true); }),
  });
}

// base/wire/chat.h
TEST(WireRecords, Chat) {
  check_all({
      row<ChatHunk>(R"({"oldStart":2,"newStart":3,"lines":["lines-text"]})", {},
                    [](const ChatHunk& r) {
                      // oldStart and newStart are 2 and 3. The number of lines on either side is
                      // not here but in ChatHunkMore, which repeats the values 2 and 3 for its own
                      // two fields.
                      decoded_is(r.oldStart, 2);
                      decoded_is(r.newStart, 3);
                    }),
      row<ChatHunkMore>(R"({"oldLines":2,"newLines":3})", {},
                        [](const ChatHunkMore& r) {
                          // oldLines and newLines differ from the keys of ChatHunk in their ending
                          // alone; wire_keys joins the two records, so all four names stand
                          // together in one row.
                          decoded_is(r.oldLines, 2);
                          decoded_is(r.newLines, 3);
                        }),
      row<ChatBlock>(
          R"({"type":"type-text","text":"text-text","name":"name-text","callId":"callId-text",)"
          R"("summary":"summary-text","input":{"input-raw":1},"output":"output-text",)"
          R"("isError":true,"path":"path-text","hunks":[{"oldStart":3,"newStart":4,)"
          R"("lines":["lines-text"]}],"clipped":true,"size":5})",
          {"type"},
          [](const ChatBlock& r) {
            // The one required key: a block must say its type, and the type decides which of the
            // others are filled. Hence everything else may be absent.
            decoded_is(r.type, "type-text");
            decoded_is(r.text, "text-text");
            decoded_is(r.name, "name-text");
            decoded_is(r.callId, "callId-text");
            // summary and output are both texts with raw input between them, which is kept as JSON
            // because its shape depends on what was called.
            decoded_is(r.summary, "summary-text");
            decoded_is(r.output, "output-text");
            decoded_is(r.isError, true);
            decoded_is(r.path, "path-text");
            decoded_is(r.clipped, true);
            // Five, after the 3 and 4 of the nested hunk. clipped just before it is a flag, so a
            // block can tell that its text was cut and how large it is.
            decoded_is(r.size, 5);
          }),
      row<ChatSubagent>(R"({"type":"type-text","description":"description-text"})", {},
                        [](const ChatSubagent& r) {
                          decoded_is(r.type, "type-text");
                          // The desktop's part of a subagent is its type and description; the id
                          // is in ChatSubagentMore and is skipped by a reader of this record.
                          decoded_is(r.description, "description-text");
                        }),
      row<ChatSubagentMore>(R"({"id":"id-text"})", {},
                            [](const ChatSubagentMore& r) { decoded_is(r.id, "id-text"); }),
      row<ChatMessage>(
          R"({"id":"id-text","role":"role-text","blocks":[{"type":"type-text",)"
          R"("text":"text-text","name":"name-text","callId":"callId-text",)"
          R"("summary":"summary-text","input":{"input-raw":1},"output":"output-text",)"
          R"("isError":true,"path":"path-text","hunks":[{"oldStart":3,"newStart":4,)"
          R"("lines":["lines-text"]}],"clipped":true,"size":5}],"turn":"turn-text","ts":6,)"
          R"("agent":"agent-text","parentId":"parentId-text","subagent":{"type":"type-text",)"
          R"("description":"description-text"},"error":true,"offset":7})",
          {"id"},
          [](const ChatMessage& r) {
            // Required, as is the type of each block inside. A message without text still has an
            // id by which it can be replaced or found.
            decoded_is(r.id, "id-text");
            decoded_is(r.role, "role-text");
            decoded_is(r.turn, "turn-text");
            // ts is 6, counted on from the numbers of the block nested before it, which end with
            // size 5.
            decoded_is(r.ts, 6);
            decoded_is(r.agent, "agent-text");
            decoded_is(r.parentId, "parentId-text");
            decoded_is(r.error, true);
            // Last in the golden and last in the count. It is read as 7 in this row and as 8
            // inside the snapshot's message, where an outer number comes before.
            decoded_is(r.offset, 7);
          }),
      row<ChatTurn>(R"({"id":"id-text","state":"state-text","at":2,"durationMs":3})", {},
                    [](const ChatTurn& r) {
                      decoded_is(r.id, "id-text");
                      decoded_is(r.state, "state-text");
                      // at is 2 and durationMs is 3. The first is a point and the second a length
                      // by its key, and nothing but the value tells them apart in the record.
                      decoded_is(r.at, 2);
                      decoded_is(r.durationMs, 3);
                    }),
      row<ChatSnapshot>(
          R"({"pane":"pane-text","agent":"agent-text","sessionId":"sessionId-text",)"
          R"("unavailable":"unavailable-text","movedTo":"movedTo-text","since":2,)"
          R"("cause":"cause-text","messages":[{"id":"id-text","role":"role-text",)"
          R"("blocks":[{"type":"type-text","text":"text-text","name":"name-text",)"
          R"("callId":"callId-text","summary":"summary-text","input":{"input-raw":2},)"
          R"("output":"output-text","isError":true,"path":"path-text","hunks":[{"oldStart":4,)"
          R"("newStart":5,"lines":["lines-text"]}],"clipped":true,"size":6}],)"
          R"("turn":"turn-text","ts":7,"agent":"agent-text","parentId":"parentId-text",)"
          R"("subagent":{"type":"type-text","description":"description-text"},"error":true,)"
          R"("offset":8}],"hasMore":true,"before":9,"turn":{"id":"id-text",)"
          R"("state":"state-text","at":10,"durationMs":11}})",
          {},
          [](const ChatSnapshot& r) {
            // The golden fills unavailable and movedTo together with messages, which is a state
            // made for the row: each declared key has to be present. None is required, so a
            // snapshot that only says why there is no chat can be read.
            decoded_is(r.pane, "pane-text");
            decoded_is(r.agent, "agent-text");
            decoded_is(r.sessionId, "sessionId-text");
            decoded_is(r.unavailable, "unavailable-text");
            decoded_is(r.movedTo, "movedTo-text");
            // Two, ahead of the messages, so the numbers of the first message go on from 4 to 8.
            decoded_is(r.since, 2);
            decoded_is(r.cause, "cause-text");
            decoded_is(r.hasMore, true);
            // Follows hasMore after the whole list of messages, and holds 9; the nested turn after
            // it takes 10 and 11.
            decoded_is(r.before, 9);
          }),
      row<ChatSnapshotMore>(
          R"({"subagent":"subagent-text"})", {},
          [](const ChatSnapshotMore& r) { decoded_is(r.subagent, "subagent-text"); }),
      row<ChatBlockAnswerOf<ChatBlock>>(
          R"({"id":"id-text","i":2,"block":{"type":"type-text","text":"text-text",)"
          R"("name":"name-text","callId":"callId-text","summary":"summary-text",)"
          R"("input":{"input-raw":2},"output":"output-text","isError":true,"path":"path-text",)"
          R"("hunks":[{"oldStart":4,"newStart":5,"lines":["lines-text"]}],"clipped":true,)"
          R"("size":6}})",
          {"block"},
          [](const ChatBlockAnswerOf<ChatBlock>& r) {
            // The block itself is the required part of this answer, and the id is not. That
            // differs from ChatBlocksOf, where a missing list of blocks is accepted.
            decoded_is(r.id, "id-text");
            decoded_is(r.i, 2);
          }),
      row<ChatBlocksOf<ChatBlock>>(
          R"({"id":"id-text","blocks":[{"type":"type-text","text":"text-text",)"
          R"("name":"name-text","callId":"callId-text","summary":"summary-text",)"
          R"("input":{"input-raw":1},"output":"output-text","isError":true,"path":"path-text",)"
          R"("hunks":[{"oldStart":3,"newStart":4,"lines":["lines-text"]}],"clipped":true,)"
          R"("size":5}]})",
          {}, [](const ChatBlocksOf<ChatBlock>& r) { decoded_is(r.id, "id-text"); }),
      row<ChatMsgsOf<ChatMessage>>(
          R"({"messages":[{"id":"id-text","role":"role-text","blocks":[{"type":"type-text",)"
          R"("text":"text-text","name":"name-text","callId":"callId-text",)"
          R"("summary":"summary-text","input":{"input-raw":1},"output":"output-text",)"
          R"("isError":true,"path":"path-text","hunks":[{"oldStart":3,"newStart":4,)"
          R"("lines":["lines-text"]}],"clipped":true,"size":5}],"turn":"turn-text","ts":6,)"
          R"("agent":"agent-text","parentId":"parentId-text","subagent":{"type":"type-text",)"
          R"("description":"description-text"},"error":true,"offset":7}]})",
          {},
          [](const ChatMsgsOf<ChatMessage>& r) {
            // The list's element is a whole ChatMessage, so its fields are looked at through
            // at(0), which throws if nothing arrived.
            decoded_is(r.messages.at(0).id, "id-text");
            decoded_is(r.messages.at(0).role, "role-text");
            decoded_is(r.messages.at(0).turn, "turn-text");
            decoded_is(r.messages.at(0).ts, 6);
            decoded_is(r.messages.at(0).agent, "agent-text");
            decoded_is(r.messages.at(0).parentId, "parentId-text");
            decoded_is(r.messages.at(0).error, true);
            // Seven, as in the ChatMessage row: the list adds no number of its own before the
            // message.
            decoded_is(r.messages.at(0).offset, 7);
          }),
      row<ChatReason>(R"({"reason":"reason-text"})", {},
                      [](const ChatReason& r) { decoded_is(r.reason, "reason-text"); }),
      row<ChatSend>(R"({"text":"text-text","mode":"mode-text","force":true})", {"text"},
                    [](const ChatSend& r) {
                      // Required: there is nothing to send without a text, and the strict read
                      // refuses such an ask before a route could look at mode or force.
                      decoded_is(r.text, "text-text");
                      decoded_is(r.mode, "mode-text");
                      decoded_is(r.force, true);
                    }),
      row<ChatSent>(R"({"delivered":{"delivered-raw":1},"messageId":"messageId-text",)"
                    R"("error":"error-text","working":true})",
                    {},
                    [](const ChatSent& r) {
                      // delivered is raw JSON here, checked by its bytes. ChatDelivered, just
                      // below, holds the same key alone and gives it as a text in its golden.
                      decoded_is(r.messageId, "messageId-text");
                      decoded_is(r.error, "error-text");
                      decoded_is(r.working, true);
                    }),
      row<ChatDelivered>(
          R"({"delivered":"delivered-given"})", {},
          [](const ChatDelivered& r) { decoded_is(r.delivered, "delivered-given"); }),
      row<ChatTyped>(R"({"typed":true})", {},
                     [](const ChatTyped& r) { decoded_is(r.typed, true); }),
      row<ChatRefusal>(R"({"error":"error-text","reason":"reason-text","agent":"agent-text",)"
                       R"("movedTo":"movedTo-text","typed":"typed-text"})",
                       {},
                       [](const ChatRefusal& r) {
                         // Five texts and no flag. A client reads error for people and reason for
                         // its own decisions, and both may be absent.
                         decoded_is(r.error, "error-text");
                         decoded_is(r.reason, "reason-text");
                         decoded_is(r.agent, "agent-text");
                         decoded_is(r.movedTo, "movedTo-text");
                         // A text in this record, whereas ChatTyped has a flag under the same key.
                         // An answer has to be read through the record that belongs to it.
                         decoded_is(r.typed, "typed-text");
                       }),
      row<ChatTooLong>(R"({"error":"error-text","max":2})", {},
                       [](const ChatTooLong& r) {
                         decoded_is(r.error, "error-text");
                         // Gives the limit as a number beside the error, so a client need not take
                         // it out of the message.
                         decoded_is(r.max, 2);
                       }),
      row<ChatStopped>(R"({"ok":true,"keys":["keys-text"],"working":true})", {},
                       [](const ChatStopped& r) {
                         decoded_is(r.ok, true);
                         // The keys that were sent are a list, checked as bytes. For the same
                         // route wire_keys also lists ChatStopped joined with ChatRefusal, so a
                         // stop can carry an error and a reason as well.
                         decoded_is(r.working, true);
                       }),
      row<ChatStopAsk>("{}"),
  });
}

// base/wire/restore.h
TEST(WireRecords, Restore) {
  check_all({
      row<RestoreDone>(
          R"({"action":"action-text","id":"id-text","sessions":["sessions-text"],)"
          R"("skipped":["skipped-text"],"windows":2,"panes":3,"resumed":4,"waiting":5,)"
          R"("noRecord":6})",
          {},
          [](const RestoreDone& r) {
            // What was done, followed by lists and counts; nothing is required, so an answer that
            // only names its action is readable.
            decoded_is(r.action, "action-text");
            decoded_is(r.id, "id-text");
            // The five counts are windows 2, panes 3, resumed 4, waiting 5 and noRecord 6. They
            // follow one another in the golden with one type, so each is compared by number.
            decoded_is(r.windows, 2);
            decoded_is(r.panes, 3);
            decoded_is(r.resumed, 4);
            decoded_is(r.waiting, 5);
            // A count and not a flag, despite its name: 6 comes back as 6.
            decoded_is(r.noRecord, 6);
          }),
      row<RestoreDoneMore>(
          R"({"steps":[{"steps-raw":1}],"restored":["restored-text"],"failed":["failed-text"],)"
          R"("lost":["lost-text"],"agents":3,"typed":4,"commands":5,"error":"error-text",)"
          R"("ok":true})",
          {},
          [](const RestoreDoneMore& r) {
            // Three here, since the raw steps at the front of the golden are not typed numbers;
            // typed is 4 and commands is 5.
            decoded_is(r.agents, 3);
            decoded_is(r.typed, 4);
            decoded_is(r.commands, 5);
            decoded_is(r.error, "error-text");
            // ok closes this part of the answer, with error just before it. In a joined answer it
            // therefore comes near the end, where other answers start with it.
            decoded_is(r.ok, true);
          }),
      row<RestoreConflictOf<RestoreShare>>(
          R"({"pending":{"id":"id-text","taken":2,"first":3,"sessions":["sessions-text"],)"
          R"("windows":4,"panes":5,"agents":{"agents-key":6},"resumes":7,"typed":8,)"
          R"("runs":["runs-text"]}})",
          {},
          [](const RestoreConflictOf<RestoreShare>& r) {
            // Reached through an arrow: in the conflict the pending state is held behind something
            // that can be empty, in contrast to RestorePendingOf further down, which has it as a
            // plain member.
            decoded_is(r.pending->id, "id-text");
            decoded_is(r.pending->taken, 2);
            decoded_is(r.pending->first, 3);
            // A list of texts, compared as a whole. The runs at the end of the same golden are
            // also texts in a list, with a different content.
            decoded_is(r.pending->sessions, std::vector<std::string>{"sessions-text"});
            decoded_is(r.pending->windows, 4);
            decoded_is(r.pending->panes, 5);
            // The count for one agent, looked up by a key that is data. at() fails the test by its
            // exception if the map came back without it.
            decoded_is(r.pending->agents.at("agents-key"), 6);
            decoded_is(r.pending->resumes, 7);
          }),
      row<RestoreConflictOf<RestoreClient>>(
          R"({"pending":{"id":"id-text","taken":2,"first":3,"sessions":["sessions-text"],)"
          R"("windows":4,"panes":5,"agents":{"agents-key":6},"resumes":7,"typed":8,)"
          R"("runs":["runs-text"]}})",
          {},
          [](const RestoreConflictOf<RestoreClient>& r) {
            // The client's instance over the same golden. The keys and the bytes are equal for
            // both sides, so the row shows that what the share writes is what the client can write
            // back.
            decoded_is(r.pending->id, "id-text");
            decoded_is(r.pending->taken, 2);
            decoded_is(r.pending->first, 3);
            decoded_is(r.pending->sessions, std::vector<std::string>{"sessions-text"});
            decoded_is(r.pending->windows, 4);
            decoded_is(r.pending->panes, 5);
            decoded_is(r.pending->agents.at("agents-key"), 6);
            decoded_is(r.pending->resumes, 7);
          }),
      row<PendingInfoOf<RestoreShare>>(
          R"({"id":"id-text","taken":2,"first":3,"sessions":["sessions-text"],"windows":4,)"
          R"("panes":5,"agents":{"agents-key":6},"resumes":7,"typed":8,"runs":["runs-text"]})",
          {},
          [](const PendingInfoOf<RestoreShare>& r) {
            // taken is 2 and first is 3, then windows 4, panes 5 and, behind the map with its 6,
            // resumes 7 and typed 8.
            decoded_is(r.id, "id-text");
            decoded_is(r.taken, 2);
            decoded_is(r.first, 3);
            decoded_is(r.windows, 4);
            decoded_is(r.panes, 5);
            decoded_is(r.resumes, 7);
            // A number here, while the refusal of a chat has a text and ChatTyped a flag under
            // this key.
            decoded_is(r.typed, 8);
          }),
      row<PendingInfoOf<RestoreClient>>(
          R"({"id":"id-text","taken":2,"first":3,"sessions":["sessions-text"],"windows":4,)"
          R"("panes":5,"agents":{"agents-key":6},"resumes":7,"typed":8,"runs":["runs-text"]})",
          {},
          [](const PendingInfoOf<RestoreClient>& r) {
            // The same checks as for the share, on the client's types. If one side's type could
            // not hold a value, that side's row alone would fail.
            decoded_is(r.id, "id-text");
            decoded_is(r.taken, 2);
            decoded_is(r.first, 3);
            decoded_is(r.windows, 4);
            decoded_is(r.panes, 5);
            decoded_is(r.resumes, 7);
            decoded_is(r.typed, 8);
          }),
      row<RestorePendingOf<RestoreShare>>(
          R"({"pending":{"id":"id-text","taken":2,"first":3,"sessions":["sessions-text"],)"
          R"("windows":4,"panes":5,"agents":{"agents-key":6},"resumes":7,"typed":8,)"
          R"("runs":["runs-text"]}})",
          {},
          [](const RestorePendingOf<RestoreShare>& r) {
            // Held by value here, so there is no empty state to test before the access. The row
            // lists nothing as required: without the key the read still succeeds and leaves a
            // default pending.
            decoded_is(r.pending.id, "id-text");
            decoded_is(r.pending.taken, 2);
            decoded_is(r.pending.first, 3);
            decoded_is(r.pending.sessions, std::vector<std::string>{"sessions-text"});
            decoded_is(r.pending.windows, 4);
            decoded_is(r.pending.panes, 5);
            decoded_is(r.pending.agents.at("agents-key"), 6);
            decoded_is(r.pending.resumes, 7);
          }),
      row<RestoreStateOf<RestoreShare>>(
          R"({"restoring":true,"pending":{"id":"id-text","taken":2,"first":3,)"
          R"("sessions":["sessions-text"],"windows":4,"panes":5,"agents":{"agents-key":6},)"
          R"("resumes":7,"typed":8,"runs":["runs-text"]}})",
          {}, [](const RestoreStateOf<RestoreShare>& r) { decoded_is(r.restoring, true); }),
      row<RestoreStateOf<RestoreClient>>(
          R"({"restoring":true,"pending":{"id":"id-text","taken":2,"first":3,)"
          R"("sessions":["sessions-text"],"windows":4,"panes":5,"agents":{"agents-key":6},)"
          R"("resumes":7,"typed":8,"runs":["runs-text"]}})",
          {}, [](const RestoreStateOf<RestoreClient>& r) { decoded_is(r.restoring, true); }),
      row<RestoreRequest>(R"({"action":"action-text","id":"id-text"})", {},
                          [](const RestoreRequest& r) {
                            // Gives an action and the id of the state it is meant for, which lets
                            // the share notice when the id is no longer the one it holds.
                            decoded_is(r.action, "action-text");
                            decoded_is(r.id, "id-text");
                          }),
  });
}

// base/wire/metrics.h
TEST(WireRecords, Metrics) {
  check_all({
      row<MetricsSampleOf<MetricsShare>>(
          R"({"at":2,"cpu":3.5,"load1":4.5,"memUsed":5,"swapUsed":6,"swapTotal":7,"qvRss":8,)"
          R"("qvProcs":9,"qvCpu":10.5,"qvSelfRss":11,"qvSelfProcs":12,"qvSelfCpu":13.5})",
          {"at"},
          [](const MetricsSampleOf<MetricsShare>& r) {
            // Required: a sample without its time cannot be placed, while a sample that lacks one
            // of the measures is still read.
            decoded_is(r.at, 2);
            // Fractions use halves such as 3.5, which a binary floating number holds exactly and
            // prints in the same few digits, so the bytes can be compared without rounding
            // trouble.
            decoded_is(r.cpu, 3.5);
            decoded_is(r.load1, 4.5);
            // A whole number in the share's form and 5.5 in the client's row below. The keys
            // agree, and the difference between the sides is the number type of the memory fields.
            decoded_is(r.memUsed, 5);
            decoded_is(r.swapUsed, 6);
            decoded_is(r.swapTotal, 7);
            decoded_is(r.qvRss, 8);
            decoded_is(r.qvProcs, 9);
            // qvRss 8, qvProcs 9 and qvCpu 10.5 are repeated as qvSelfRss 11, qvSelfProcs 12 and
            // qvSelfCpu 13.5. The two groups have the same types, so a table could point one at
            // the other unseen.
            decoded_is(r.qvCpu, 10.5);
            decoded_is(r.qvSelfRss, 11);
            decoded_is(r.qvSelfProcs, 12);
            decoded_is(r.qvSelfCpu, 13.5);
          }),
      row<MetricsSampleOf<MetricsClient>>(
          R"({"at":2,"cpu":3.5,"load1":4.5,"memUsed":5.5,"swapUsed":6.5,"swapTotal":7.5,)"
          R"("qvRss":8.5,"qvProcs":9,"qvCpu":10.5,"qvSelfRss":11.5,"qvSelfProcs":12,)"
          R"("qvSelfCpu":13.5})",
          {"at"},
          [](const MetricsSampleOf<MetricsClient>& r) {
            decoded_is(r.at, 2);
            decoded_is(r.cpu, 3.5);
            decoded_is(r.load1, 4.5);
            // The half shows that the client keeps fractions here: a member of an integer type
            // would cut 5.5 to 5 or refuse it, and the row would fail either way.
            decoded_is(r.memUsed, 5.5);
            decoded_is(r.swapUsed, 6.5);
            decoded_is(r.swapTotal, 7.5);
            decoded_is(r.qvRss, 8.5);
            // A whole number on both sides, since it counts; so are at and qvSelfProcs in this
            // row, while the memory fields around them have halves.
            decoded_is(r.qvProcs, 9);
            decoded_is(r.qvCpu, 10.5);
            decoded_is(r.qvSelfRss, 11.5);
            decoded_is(r.qvSelfProcs, 12);
            decoded_is(r.qvSelfCpu, 13.5);
          }),
      row<MetricsMachineOf<MetricsShare>>(R"({"os":"os-text","cpus":2,"memTotal":3,"swapTotal":4})",
                                          {},
                                          [](const MetricsMachineOf<MetricsShare>& r) {
                                            // Sent once beside the samples and not with each of
                                            // them; cpus is 2 and the two totals are 3 and 4.
                                            decoded_is(r.os, "os-text");
                                            decoded_is(r.cpus, 2);
                                            decoded_is(r.memTotal, 3);
                                            // swapTotal is also a field of each sample, so the
                                            // same key occurs on two levels of the whole answer.
                                            decoded_is(r.swapTotal, 4);
                                          }),
      row<MetricsMachineOf<MetricsClient>>(
          R"({"os":"os-text","cpus":2,"memTotal":3.5,"swapTotal":4.5})", {},
          [](const MetricsMachineOf<MetricsClient>& r) {
            decoded_is(r.os, "os-text");
            decoded_is(r.cpus, 2);
            // As with the samples, the client's form holds the totals as fractions, 3.5 and 4.5,
            // while cpus stays a whole number.
            decoded_is(r.memTotal, 3.5);
            decoded_is(r.swapTotal, 4.5);
          }),
      row<MetricsOf<MetricsShare>>(
          R"({"every":2,"window":3,"machine":{"os":"os-text","cpus":4,"memTotal":5,)"
          R"("swapTotal":6},"samples":[{"at":7,"cpu":8.5,"load1":9.5,"memUsed":10,)"
          R"("swapUsed":11,"swapTotal":12,"qvRss":13,"qvProcs":14,"qvCpu":15.5,"qvSelfRss":16,)"
          R"("qvSelfProcs":17,"qvSelfCpu":18.5}]})",
          {},
          [](const MetricsOf<MetricsShare>& r) {
            // every and window describe the samples and come before them. Both are plain numbers,
            // 2 and 3, and nothing in the record says that the one has to be smaller.
            decoded_is(r.every, 2);
            decoded_is(r.window, 3);
          }),
      row<MetricsOf<MetricsClient>>(
          R"({"every":2,"window":3,"machine":{"os":"os-text","cpus":4,"memTotal":5.5,)"
          R"("swapTotal":6.5},"samples":[{"at":7,"cpu":8.5,"load1":9.5,"memUsed":10.5,)"
          R"("swapUsed":11.5,"swapTotal":12.5,"qvRss":13.5,"qvProcs":14,"qvCpu":15.5,)"
          R"("qvSelfRss":16.5,"qvSelfProcs":17,"qvSelfCpu":18.5}]})",
          {},
          [](const MetricsOf<MetricsClient>& r) {
            // Whole numbers in the client's form as well, so the two sides differ inside machine
            // and samples and not on this level.
            decoded_is(r.every, 2);
            decoded_is(r.window, 3);
          }),
      row<MetricsSummaryOf<MetricsShare>>(
          R"({"at":2,"cpu":3.5,"load1":4.5,"memUsed":5,"memTotal":6,"swapUsed":7,"swapTotal":8,)"
          R"("qvRss":9,"qvProcs":10,"qvCpu":11.5,"qvSelfRss":12,"qvSelfProcs":13,)"
          R"("qvSelfCpu":14.5})",
          {},
          [](const MetricsSummaryOf<MetricsShare>& r) {
            // A single sample with the machine's memTotal added after memUsed. at is not required
            // here, although it is in MetricsSampleOf.
            decoded_is(r.at, 2);
            decoded_is(r.cpu, 3.5);
            decoded_is(r.load1, 4.5);
            decoded_is(r.memUsed, 5);
            // The key that the sample does not have. It shifts the numbers after it by one:
            // swapUsed is 7 here and 6 there.
            decoded_is(r.memTotal, 6);
            decoded_is(r.swapUsed, 7);
            decoded_is(r.swapTotal, 8);
            decoded_is(r.qvRss, 9);
            decoded_is(r.qvProcs, 10);
            decoded_is(r.qvCpu, 11.5);
            decoded_is(r.qvSelfRss, 12);
            decoded_is(r.qvSelfProcs, 13);
            decoded_is(r.qvSelfCpu, 14.5);
          }),
      row<MetricsSummaryOf<MetricsClient>>(
          R"({"at":2,"cpu":3.5,"load1":4.5,"memUsed":5.5,"memTotal":6.5,"swapUsed":7.5,)"
          R"("swapTotal":8.5,"qvRss":9.5,"qvProcs":10,"qvCpu":11.5,"qvSelfRss":12.5,)"
          R"("qvSelfProcs":13,"qvSelfCpu":14.5})",
          {},
          [](const MetricsSummaryOf<MetricsClient>& r) {
            // The client's instance with halves in the memory and swap fields. The counts qvProcs
            // and qvSelfProcs stay whole, at 10 and 13.
            decoded_is(r.at, 2);
            decoded_is(r.cpu, 3.5);
            decoded_is(r.load1, 4.5);
            decoded_is(r.memUsed, 5.5);
            decoded_is(r.memTotal, 6.5);
            decoded_is(r.swapUsed, 7.5);
            decoded_is(r.swapTotal, 8.5);
            decoded_is(r.qvRss, 9.5);
            decoded_is(r.qvProcs, 10);
            decoded_is(r.qvCpu, 11.5);
            decoded_is(r.qvSelfRss, 12.5);
            decoded_is(r.qvSelfProcs, 13);
            decoded_is(r.qvSelfCpu, 14.5);
          }),
  });
}

// base/wire/awake.h
TEST(WireRecords, Awake) {
  check_all({
      row<AwakeInfo>(R"({"mode":"mode-text","modes":["modes-text"],"holding":true,"can":true})", {},
                     [](const AwakeInfo& r) {
                       // The chosen mode is a text, and modes lists the ones to choose from. The
                       // golden's mode does not occur in its list, so the record does not check
                       // one against the other.
                       decoded_is(r.mode, "mode-text");
                       decoded_is(r.holding, true);
                       decoded_is(r.can, true);
                     }),
      row<AwakeShown>(R"({"mode":"mode-text","modes":["modes-text"],"holding":true,"can":true})",
                      {},
                      [](const AwakeShown& r) {
                        // The same keys in the same order as AwakeInfo. They are two records, so
                        // two rows, and a key added to one of them alone shows as a difference
                        // between these goldens.
                        decoded_is(r.mode, "mode-text");
                        decoded_is(r.holding, true);
                        decoded_is(r.can, true);
                      }),
      row<AwakeAsk>(R"({"mode":"mode-text"})", {},
                    [](const AwakeAsk& r) { decoded_is(r.mode, "mode-text"); }),
  });
}

// base/wire/ci.h
TEST(WireRecords, Ci) {
  check_all({
      row<CiRunner>(R"({"kind":"kind-text","name":"name-text","group":"group-text",)"
                    R"("labels":["labels-text"]})",
                    {},
                    [](const CiRunner& r) {
                      // Four keys of which none is required; labels is a list and is compared as
                      // bytes.
                      decoded_is(r.kind, "kind-text");
                      decoded_is(r.name, "name-text");
                      decoded_is(r.group, "group-text");
                    }),
      row<CiStep>(R"({"number":2,"name":"name-text","of":3})", {},
                  [](const CiStep& r) {
                    // number is 2 and the last key holds 3, with the name between them. Two
                    // numbers of one type make the values necessary.
                    decoded_is(r.number, 2);
                    decoded_is(r.name, "name-text");
                    decoded_is(r.of, 3);
                  }),
      row<CiJob>(
          R"({"id":2,"name":"name-text","status":"status-text","conclusion":"conclusion-text",)"
          R"("startedAt":"startedAt-text","completedAt":"completedAt-text","url":"url-text",)"
          R"("runner":{"kind":"kind-text","name":"name-text","group":"group-text",)"
          R"("labels":["labels-text"]},"step":{"number":3,"name":"name-text","of":4}})",
          {},
          [](const CiJob& r) {
            // A number for the id, unlike the text ids of most other records here, so it must not
            // be read through one of those.
            decoded_is(r.id, 2);
            decoded_is(r.name, "name-text");
            decoded_is(r.status, "status-text");
            decoded_is(r.conclusion, "conclusion-text");
            // Times are texts in the CI records, whereas AgentTurn and ChatTurn have numbers for
            // theirs. startedAt and completedAt are neighbours and are told apart by the text.
            decoded_is(r.startedAt, "startedAt-text");
            decoded_is(r.completedAt, "completedAt-text");
            decoded_is(r.url, "url-text");
          }),
      row<CiRun>(
          R"({"id":2,"number":3,"attempt":4,"event":"event-text","status":"status-text",)"
          R"("conclusion":"conclusion-text","branch":"branch-text","sha":"sha-text",)"
          R"("title":"title-text","createdAt":"createdAt-text","startedAt":"startedAt-text",)"
          R"("updatedAt":"updatedAt-text","url":"url-text","jobs":[{"id":5,"name":"name-text",)"
          R"("status":"status-text","conclusion":"conclusion-text",)"
          R"("startedAt":"startedAt-text","completedAt":"completedAt-text","url":"url-text",)"
          R"("runner":{"kind":"kind-text","name":"name-text","group":"group-text",)"
          R"("labels":["labels-text"]},"step":{"number":6,"name":"name-text","of":7}}]})",
          {},
          [](const CiRun& r) {
            // id 2, number 3 and attempt 4 come first and side by side, three numbers that name a
            // run in different ways and are easily taken for one another.
            decoded_is(r.id, 2);
            decoded_is(r.number, 3);
            decoded_is(r.attempt, 4);
            decoded_is(r.event, "event-text");
            decoded_is(r.status, "status-text");
            decoded_is(r.conclusion, "conclusion-text");
            decoded_is(r.branch, "branch-text");
            decoded_is(r.sha, "sha-text");
            decoded_is(r.title, "title-text");
            // Three texts for times follow the title: createdAt, startedAt and updatedAt, in that
            // order in the golden.
            decoded_is(r.createdAt, "createdAt-text");
            decoded_is(r.startedAt, "startedAt-text");
            decoded_is(r.updatedAt, "updatedAt-text");
            // The run's own address; the job inside the golden has a url too, with the same text,
            // which the byte comparison covers on its level.
            decoded_is(r.url, "url-text");
          }),
      row<CiWorkflow>(
          R"({"file":"file-text","name":"name-text","runners":["runners-text"],"run":{"id":2,)"
          R"("number":3,"attempt":4,"event":"event-text","status":"status-text",)"
          R"("conclusion":"conclusion-text","branch":"branch-text","sha":"sha-text",)"
          R"("title":"title-text","createdAt":"createdAt-text","startedAt":"startedAt-text",)"
          R"("updatedAt":"updatedAt-text","url":"url-text","jobs":[{"id":5,"name":"name-text",)"
          R"("status":"status-text","conclusion":"conclusion-text",)"
          R"("startedAt":"startedAt-text","completedAt":"completedAt-text","url":"url-text",)"
          R"("runner":{"kind":"kind-text","name":"name-text","group":"group-text",)"
          R"("labels":["labels-text"]},"step":{"number":6,"name":"name-text","of":7}}]}})",
          {},
          [](const CiWorkflow& r) {
            // The workflow's last run is nested whole, jobs included, so this golden changes
            // whenever a run, a job, a runner or a step does.
            decoded_is(r.file, "file-text");
            decoded_is(r.name, "name-text");
          }),
      row<CiBoard>(
          R"({"state":"state-text","provider":"provider-text","repo":"repo-text",)"
          R"("host":"host-text","root":"root-text","branch":"branch-text","sha":"sha-text",)"
          R"("pushed":true,"url":"url-text","polledAt":"polledAt-text",)"
          R"("workflows":[{"file":"file-text","name":"name-text","runners":["runners-text"],)"
          R"("run":{"id":2,"number":3,"attempt":4,"event":"event-text","status":"status-text",)"
          R"("conclusion":"conclusion-text","branch":"branch-text","sha":"sha-text",)"
          R"("title":"title-text","createdAt":"createdAt-text","startedAt":"startedAt-text",)"
          R"("updatedAt":"updatedAt-text","url":"url-text","jobs":[{"id":5,"name":"name-text",)"
          R"("status":"status-text","conclusion":"conclusion-text",)"
          R"("startedAt":"startedAt-text","completedAt":"completedAt-text","url":"url-text",)"
          R"("runner":{"kind":"kind-text","name":"name-text","group":"group-text",)"
          R"("labels":["labels-text"]},"step":{"number":6,"name":"name-text","of":7}}]}}]})",
          {},
          [](const CiBoard& r) {
            // A board can be nothing but a state, as no key is required; the rest describes the
            // place it was read from and then the workflows.
            decoded_is(r.state, "state-text");
            decoded_is(r.provider, "provider-text");
            decoded_is(r.repo, "repo-text");
            decoded_is(r.host, "host-text");
            // repo, host, root, branch and sha follow one another as texts. In a long run like
            // this a shifted table would move each value by one, and each check would name the
            // neighbour's text.
            decoded_is(r.root, "root-text");
            decoded_is(r.branch, "branch-text");
            decoded_is(r.sha, "sha-text");
            decoded_is(r.pushed, true);
            decoded_is(r.url, "url-text");
            decoded_is(r.polledAt, "polledAt-text");
          }),
      row<CiBoardMore>(
          R"({"detail":"detail-text","remote":"remote-text","upstreamOf":"upstreamOf-text"})", {},
          [](const CiBoardMore& r) {
            // The order here is detail, remote, upstreamOf. CiGroupOwn has the same three as
            // detail, upstreamOf, remote.
            decoded_is(r.detail, "detail-text");
            decoded_is(r.remote, "remote-text");
            decoded_is(r.upstreamOf, "upstreamOf-text");
          }),
      row<CiOwner>(R"({"name":"name-text","pane":"pane-text","how":"how-text"})", {},
                   [](const CiOwner& r) {
                     // Says how a pane came to own a board in its last key; CiSkipped has the same
                     // first two keys and says why it does not.
                     decoded_is(r.name, "name-text");
                     decoded_is(r.pane, "pane-text");
                     decoded_is(r.how, "how-text");
                   }),
      row<CiSkipped>(R"({"name":"name-text","pane":"pane-text","why":"why-text"})", {},
                     [](const CiSkipped& r) {
                       decoded_is(r.name, "name-text");
                       decoded_is(r.pane, "pane-text");
                       // why here against how in CiOwner: one letter order apart, in two records
                       // with equal neighbours.
                       decoded_is(r.why, "why-text");
                     }),
      row<CiGroupOwn>(
          R"({"project":"project-text","pane":"pane-text","owners":[{"name":"name-text",)"
          R"("pane":"pane-text","how":"how-text"}],"stale":true,)"
          R"("limitedUntil":"limitedUntil-text","machine":"machine-text",)"
          R"("detail":"detail-text","upstreamOf":"upstreamOf-text","remote":"remote-text"})",
          {},
          [](const CiGroupOwn& r) {
            // The fields of a group that are not a board's own. wire_keys names the type CIGroup
            // of lib/ciboard.ts as its mirror.
            decoded_is(r.project, "project-text");
            decoded_is(r.pane, "pane-text");
            decoded_is(r.stale, true);
            // A text, like the other times of the CI records, and set beside the flag stale, which
            // comes before it.
            decoded_is(r.limitedUntil, "limitedUntil-text");
            decoded_is(r.machine, "machine-text");
            decoded_is(r.detail, "detail-text");
            decoded_is(r.upstreamOf, "upstreamOf-text");
            // Last here, after upstreamOf; in CiBoardMore it comes before it. The order of three
            // equal keys is thus fixed by two goldens separately.
            decoded_is(r.remote, "remote-text");
          }),
      row<CiOpened>(R"({"session":"session-text","window":2,"name":"name-text"})", {},
                    [](const CiOpened& r) {
                      decoded_is(r.session, "session-text");
                      // The window as a number, between two texts, as in the answers that make a
                      // window.
                      decoded_is(r.window, 2);
                      decoded_is(r.name, "name-text");
                    }),
      row<CiAsk>(R"({"pane":"pane-text","run":2,"job":3,"root":"root-text","remote":"remote-text",)"
                 R"("id":4,"failed":true})",
                 {},
                 [](const CiAsk& r) {
                   decoded_is(r.pane, "pane-text");
                   // run is 2, job is 3 and id is 4. The three numbers can each point at something
                   // else, and the record takes all of them, so the route decides which it uses.
                   decoded_is(r.run, 2);
                   decoded_is(r.job, 3);
                   decoded_is(r.root, "root-text");
                   decoded_is(r.remote, "remote-text");
                   decoded_is(r.id, 4);
                   decoded_is(r.failed, true);
                 }),
      row<CiRunAnswer>(R"({"repo":"repo-text","run":{"run-raw":1}})", {"run"},
                       [](const CiRunAnswer& r) { decoded_is(r.repo, "repo-text"); }),
  });
}

// base/wire/clients.h
TEST(WireRecords, Clients) {
  check_all({
      // "run" false beside "all": the two flags bound the other way round show.
      row<PtysCleanRequest>(R"({"ttys":["ttys-text"],"run":false,"all":true})", {},
                            [](const PtysCleanRequest& r) {
                              // Names the terminals to clean as a list of texts; `all` is the
                              // alternative to the list, and the record allows both at once.
                              decoded_is(r.ttys, std::vector<std::string>{"ttys-text"});
                              // False in the golden while the flag after it is true, which is the
                              // one way to tell two flags apart by value. With the pair crossed
                              // this would read true, and the bytes would still come back the
                              // same.
                              decoded_is(r.run, false);
                              decoded_is(r.all, true);
                            }),
      row<DiagHello>(R"({"ok":true,"at":2})", {},
                     [](const DiagHello& r) {
                       decoded_is(r.ok, true);
                       // A number beside ok in the first message of the socket; 2 is told from a
                       // default of 0.
                       decoded_is(r.at, 2);
                     }),
  });
}

// base/wire/close.h
TEST(WireRecords, Close) {
  check_all({
      row<CloseRunning>(R"({"pane":"pane-text","command":"command-text","agent":"agent-text",)"
                        R"("state":"state-text"})",
                        {},
                        [](const CloseRunning& r) {
                          // The pane, its command, the agent and the state are four texts; the
                          // icon is in CloseRunningMore. wire_keys joins the two.
                          decoded_is(r.pane, "pane-text");
                          decoded_is(r.command, "command-text");
                          decoded_is(r.agent, "agent-text");
                          decoded_is(r.state, "state-text");
                        }),
      row<CloseWindow>(R"({"id":"id-text","name":"name-text","running":[{"pane":"pane-text",)"
                       R"("command":"command-text","agent":"agent-text","state":"state-text"}]})",
                       {},
                       [](const CloseWindow& r) {
                         // Holds the list of what still runs in the window, which is compared as
                         // bytes; index and panes are in CloseWindowMore.
                         decoded_is(r.id, "id-text");
                         decoded_is(r.name, "name-text");
                       }),
      row<ClosePreview>(
          R"({"processes":true,"clients":2,"windows":[{"id":"id-text","name":"name-text",)"
          R"("running":[{"pane":"pane-text","command":"command-text","agent":"agent-text",)"
          R"("state":"state-text"}]}]})",
          {},
          [](const ClosePreview& r) {
            decoded_is(r.processes, true);
            // A number of clients and not a list of them, beside a flag for processes.
            decoded_is(r.clients, 2);
          }),
      row<CloseRunningMore>(R"({"icon":"icon-text"})", {},
                            [](const CloseRunningMore& r) { decoded_is(r.icon, "icon-text"); }),
      row<CloseWindowMore>(R"({"index":2,"panes":3})", {},
                           [](const CloseWindowMore& r) {
                             decoded_is(r.index, 2);
                             // index is 2 and panes is 3: a place and a count, both plain numbers.
                             decoded_is(r.panes, 3);
                           }),
      row<ClosePreviewMore>(
          R"({"session":"session-text"})", {},
          [](const ClosePreviewMore& r) { decoded_is(r.session, "session-text"); }),
  });
}

// base/wire/error.h
TEST(WireRecords, Error) {
  check_all({
      row<ErrorAnswer>(R"({"error":"error-text","reason":"reason-text"})", {},
                       [](const ErrorAnswer& r) {
                         // The common shape of a refusal. Neither key is required, so an answer
                         // without an error reads as this record too, and success must not be
                         // judged by whether the read worked.
                         decoded_is(r.error, "error-text");
                         decoded_is(r.reason, "reason-text");
                       }),
      row<ErrorText>(R"({"error":"error-text","reason":"reason-text"})", {},
                     [](const ErrorText& r) {
                       // Has the same golden as ErrorAnswer and is a separate type; the rows keep
                       // the two texts equal, as both are sent as the routes' refusals.
                       decoded_is(r.error, "error-text");
                       decoded_is(r.reason, "reason-text");
                     }),
      row<ErrorGiven>(R"({"error":"error-given","reason":"reason-given"})", {},
                      [](const ErrorGiven& r) {
                        // The values end in "-given" in this row, so a failure in it is told from
                        // one in the two records above, which have the same keys.
                        decoded_is(r.error, "error-given");
                        decoded_is(r.reason, "reason-given");
                      }),
      row<OkAnswer>(R"({"ok":true})", {}, [](const OkAnswer& r) { decoded_is(r.ok, true); }),
      row<ShareSaid>(
          R"({"result":{"error":"error-text"}})", {},
          [](const ShareSaid& r) { decoded_is(r.result.dump(), R"({"error":"error-text"})"); }),
      row<UnknownCommand>(R"({"command":"command-text","suggestion":"suggestion-text"})", {},
                          [](const UnknownCommand& r) {
                            // Both are texts, the command that was typed and the one that may have
                            // been meant, so crossing them would turn the hint around.
                            decoded_is(r.command, "command-text");
                            decoded_is(r.suggestion, "suggestion-text");
                          }),
      row<CommandFailed>(R"({"error":"error-text","ok":true})", {},
                         [](const CommandFailed& r) {
                           // error comes before ok here, the reverse of most answers. A new key
                           // has to be placed with that in mind, as the order is part of the
                           // golden.
                           decoded_is(r.error, "error-text");
                           decoded_is(r.ok, true);
                         }),
      row<OrchRefusal>(R"({"error":"error-text","reason":"reason-text"})", {},
                       [](const OrchRefusal& r) {
                         // A third record with error and reason, used by the orchestration routes.
                         // Its table is its own, so it can grow without a change to the others.
                         decoded_is(r.error, "error-text");
                         decoded_is(r.reason, "reason-text");
                       }),
  });
}

// base/wire/files.h
TEST(WireRecords, Files) {
  check_all({
      row<FileRead>(
          R"({"path":"path-text","root":"root-text","rel":"rel-text","name":"name-text",)"
          R"("size":2,"modified":3,"kind":"kind-text","encoding":"encoding-text",)"
          R"("language":"language-text","content":"content-text","lines":4,"truncated":true,)"
          R"("mime":"mime-text","data":"data-text"})",
          {},
          [](const FileRead& r) {
            // Four texts describe the place: path, root, rel and name. They are alike in type and
            // partly in meaning, so each has its own value.
            decoded_is(r.path, "path-text");
            decoded_is(r.root, "root-text");
            decoded_is(r.rel, "rel-text");
            decoded_is(r.name, "name-text");
            // size 2 and modified 3 stand together, and lines with 4 comes after the content.
            decoded_is(r.size, 2);
            decoded_is(r.modified, 3);
            decoded_is(r.kind, "kind-text");
            decoded_is(r.encoding, "encoding-text");
            decoded_is(r.language, "language-text");
            decoded_is(r.content, "content-text");
            decoded_is(r.lines, 4);
            // Sits between the text part of a file, content and lines, and the part with mime and
            // data. The record has both parts and requires neither.
            decoded_is(r.truncated, true);
            decoded_is(r.mime, "mime-text");
            decoded_is(r.data, "data-text");
          }),
      row<FileRefusal>(
          R"({"error":"error-text","reason":"reason-text","cwd":"cwd-text","root":"root-text"})",
          {},
          [](const FileRefusal& r) {
            // Adds where the read was tried, cwd and root, to error and reason.
            decoded_is(r.error, "error-text");
            decoded_is(r.reason, "reason-text");
            decoded_is(r.cwd, "cwd-text");
            decoded_is(r.root, "root-text");
          }),
  });
}

// base/wire/git.h
TEST(WireRecords, Git) {
  check_all({
      row<GitRefusal>(R"({"error":"error-text","cwd":"cwd-text"})", {},
                      [](const GitRefusal& r) {
                        decoded_is(r.error, "error-text");
                        // The directory beside the error, so a refusal from a place without a
                        // repository can say which place it was; there is no reason key here.
                        decoded_is(r.cwd, "cwd-text");
                      }),
      row<StatusFile>(R"({"path":"path-text","from":"from-text","staged":"staged-text",)"
                      R"("unstaged":"unstaged-text","untracked":true,"conflict":true})",
                      {"path"},
                      [](const StatusFile& r) {
                        // Required, as a change without a path names nothing; from is for a second
                        // path and may be absent.
                        decoded_is(r.path, "path-text");
                        decoded_is(r.from, "from-text");
                        // staged and unstaged are two texts and not flags, while untracked and
                        // conflict after them are flags.
                        decoded_is(r.staged, "staged-text");
                        decoded_is(r.unstaged, "unstaged-text");
                        decoded_is(r.untracked, true);
                        decoded_is(r.conflict, true);
                      }),
      row<GitStatus>(
          R"({"root":"root-text","cwd":"cwd-text","branch":"branch-text","detached":true,)"
          R"("upstream":"upstream-text","ahead":2,"behind":3,"head":"head-text",)"
          R"("files":[{"path":"path-text","from":"from-text","staged":"staged-text",)"
          R"("unstaged":"unstaged-text","untracked":true,"conflict":true}],"truncated":true})",
          {},
          [](const GitStatus& r) {
            // root and cwd are both directories and both texts, the first two keys of the golden;
            // files nested further on have a path of their own.
            decoded_is(r.root, "root-text");
            decoded_is(r.cwd, "cwd-text");
            decoded_is(r.branch, "branch-text");
            decoded_is(r.detached, true);
            decoded_is(r.upstream, "upstream-text");
            // ahead is 2 and behind is 3. Crossed, a branch would seem to need a pull where it
            // needs a push, and the text written back would look right.
            decoded_is(r.ahead, 2);
            decoded_is(r.behind, 3);
            decoded_is(r.head, "head-text");
            // Closes the record after the list of files, telling that the list was cut; DiffFile
            // and GitDiff have the same flag on their own levels.
            decoded_is(r.truncated, true);
          }),
      row<DiffLine>(R"({"kind":"kind-text","old":2,"new":3,"text":"text-text"})", {"kind"},
                    [](const DiffLine& r) {
                      // Required, since the kind says whether old, new or both apply. The two
                      // numbers may therefore be absent.
                      decoded_is(r.kind, "kind-text");
                      decoded_is(r.old, 2);
                      // The key on the wire is "new", which is a reserved word in C++ and cannot
                      // name a member, so the member has an underscore. The table joins the two,
                      // and the value 3 proves that "new" arrives here and "old", with 2, does
                      // not.
                      decoded_is(r.new_, 3);
                      decoded_is(r.text, "text-text");
                    }),
      row<GitHunk>(R"({"header":"header-text","lines":[{"kind":"kind-text","old":2,"new":3,)"
                   R"("text":"text-text"}]})",
                   {}, [](const GitHunk& r) { decoded_is(r.header, "header-text"); }),
      row<GitHunkMore>(R"({"oldStart":2,"oldLines":3,"newStart":4,"newLines":5})", {},
                       [](const GitHunkMore& r) {
                         // oldStart 2, oldLines 3, newStart 4 and newLines 5. The old side is
                         // written before the new one, which differs from ChatHunk and
                         // ChatHunkMore, where the two starts and the two lengths form the pairs.
                         decoded_is(r.oldStart, 2);
                         decoded_is(r.oldLines, 3);
                         decoded_is(r.newStart, 4);
                         decoded_is(r.newLines, 5);
                       }),
      row<DiffFile>(
          R"({"path":"path-text","from":"from-text","status":"status-text","additions":2,)"
          R"("deletions":3,"binary":true,"hidden":"hidden-text","truncated":true,)"
          R"("hunks":[{"header":"header-text","lines":[{"kind":"kind-text","old":4,"new":5,)"
          R"("text":"text-text"}]}]})",
          {"path"},
          [](const DiffFile& r) {
            // Required, as in StatusFile. The hunks may be absent, which fits a file that is
            // binary or hidden.
            decoded_is(r.path, "path-text");
            decoded_is(r.from, "from-text");
            decoded_is(r.status, "status-text");
            // additions and deletions are 2 and 3, two counts that follow each other and have
            // opposite meanings.
            decoded_is(r.additions, 2);
            decoded_is(r.deletions, 3);
            decoded_is(r.binary, true);
            // A text between two flags, so it can give a reason and not just the fact; the golden
            // has "hidden-text" there.
            decoded_is(r.hidden, "hidden-text");
            decoded_is(r.truncated, true);
          }),
      row<GitDiff>(
          R"({"root":"root-text","staged":true,"files":[{"path":"path-text","from":"from-text",)"
          R"("status":"status-text","additions":2,"deletions":3,"binary":true,)"
          R"("hidden":"hidden-text","truncated":true,"hunks":[{"header":"header-text",)"
          R"("lines":[{"kind":"kind-text","old":4,"new":5,"text":"text-text"}]}]}],)"
          R"("truncated":true})",
          {},
          [](const GitDiff& r) {
            // The file inside has its own truncated, so a cut file and a cut list of files are
            // told on two levels.
            decoded_is(r.root, "root-text");
            decoded_is(r.staged, true);
            // The outer flag, after the list. It and the file's flag are both true in the golden,
            // and their places are held by the bytes.
            decoded_is(r.truncated, true);
          }),
      row<GitDiffMore>(R"({"cwd":"cwd-text"})", {},
                       [](const GitDiffMore& r) { decoded_is(r.cwd, "cwd-text"); }),
  });
}

// base/wire/graph.h
TEST(WireRecords, Graph) {
  check_all({
      row<GraphEdge>(R"({"from":"from-text","to":"to-text","kind":"kind-text"})", {"from", "to"},
                     [](const GraphEdge& r) {
                       // Both ends of an edge are required, and in this order, as the fields are
                       // walked in theirs. The kind is not, so an edge of no stated kind still
                       // connects its nodes.
                       decoded_is(r.from, "from-text");
                       decoded_is(r.to, "to-text");
                       // Not in the list of required keys, so a reader must be ready for an edge
                       // without it.
                       decoded_is(r.kind, "kind-text");
                     }),
      row<GraphSummaryOf<GraphShare>>(
          R"({"session":"session-text","nodes":2,"edges":3,"working":4,"waiting":5})", {"session"},
          [](const GraphSummaryOf<GraphShare>& r) {
            // Required in both sides' instances. The counts after it are not, and an answer
            // without them is read with defaults.
            decoded_is(r.session, "session-text");
            decoded_is(r.nodes, 2);
            // nodes 2, edges 3, working 4 and waiting 5: four counts in a row, alike in type.
            decoded_is(r.edges, 3);
            decoded_is(r.working, 4);
            decoded_is(r.waiting, 5);
          }),
      row<GraphSummaryOf<GraphClient>>(
          R"({"session":"session-text","nodes":2,"edges":3,"working":4,"waiting":5})", {"session"},
          [](const GraphSummaryOf<GraphClient>& r) {
            // The client's instance is held to the very same golden as the share's. The sides may
            // choose different number types, but whole numbers must come back as whole numbers
            // from both.
            decoded_is(r.session, "session-text");
            decoded_is(r.nodes, 2);
            decoded_is(r.edges, 3);
            decoded_is(r.working, 4);
            decoded_is(r.waiting, 5);
          }),
      row<GraphNodeOf<ojson>>(
          R"({"id":"id-text","kind":"kind-text","agent":"agent-text","label":"label-text",)"
          R"("detail":"detail-text","state":"state-text","since":2,"window":3,)"
          R"("windowName":"windowName-text","pane":4,"role":"role-text","team":{"team-raw":4},)"
          R"("parent":"parent-text","startedAt":6,"endedAt":7,"run":"run-text","done":true,)"
          R"("summary":"summary-text","worktree":"worktree-text","fan":"fan-text",)"
          R"("session":"session-text","adopted":true,"about":"about-text","brief":"brief-text",)"
          R"("briefState":"briefState-text","briefAt":8})",
          {},
          [](const GraphNodeOf<ojson>& r) {
            // Nothing is required, not even the id, in contrast to GraphEdge, whose two ends refer
            // to nodes.
            decoded_is(r.id, "id-text");
            decoded_is(r.kind, "kind-text");
            decoded_is(r.agent, "agent-text");
            decoded_is(r.label, "label-text");
            decoded_is(r.detail, "detail-text");
            decoded_is(r.state, "state-text");
            decoded_is(r.since, 2);
            // window 3 and pane 4, with the window's name between them; since just before is 2.
            decoded_is(r.window, 3);
            decoded_is(r.windowName, "windowName-text");
            decoded_is(r.pane, 4);
            decoded_is(r.role, "role-text");
            decoded_is(r.parent, "parent-text");
            // Goes on with 6 after the raw team, whose inner number repeats the pane's 4. endedAt
            // is 7, so the two times cannot be crossed unseen.
            decoded_is(r.startedAt, 6);
            decoded_is(r.endedAt, 7);
            decoded_is(r.run, "run-text");
            decoded_is(r.done, true);
            decoded_is(r.summary, "summary-text");
            decoded_is(r.worktree, "worktree-text");
            decoded_is(r.fan, "fan-text");
            // Comes after fan and far from window, though both place the node; the golden is what
            // keeps that order.
            decoded_is(r.session, "session-text");
            decoded_is(r.adopted, true);
            decoded_is(r.about, "about-text");
            decoded_is(r.brief, "brief-text");
            decoded_is(r.briefState, "briefState-text");
            // Ends the run of brief, briefState and briefAt, which follow one another here as they
            // do in PaneOrch.
            decoded_is(r.briefAt, 8);
          }),
  });
}

// base/wire/handover.h
TEST(WireRecords, Handover) {
  check_all({
      row<Handover>(
          R"({"pid":2,"tunnelPid":3,"url":"url-text","session":"session-text","mux":"mux-text",)"
          R"("command":"command-text","startDir":"startDir-text","noTelemetry":true,)"
          R"("tunnelJob":4})",
          {},
          [](const Handover& r) {
            // pid is 2 and tunnelPid is 3, neighbours and both process numbers. Confusing them
            // would point at the wrong process, so they have different values here.
            decoded_is(r.pid, 2);
            decoded_is(r.tunnelPid, 3);
            decoded_is(r.url, "url-text");
            decoded_is(r.session, "session-text");
            decoded_is(r.mux, "mux-text");
            decoded_is(r.command, "command-text");
            decoded_is(r.startDir, "startDir-text");
            // A negative flag, passed through as it is: true stands for something being off.
            decoded_is(r.noTelemetry, true);
            // Last and after the flag, a number again, which is a field apart from tunnelPid at
            // the front.
            decoded_is(r.tunnelJob, 4);
          }),
  });
}

// base/wire/health.h
TEST(WireRecords, Health) {
  check_all({
      row<HealthMemory>(
          R"({"totalMb":2,"availableMb":3,"swapTotalMb":4,"swapUsedMb":5,"level":"level-text"})",
          {},
          [](const HealthMemory& r) {
            // Four amounts in a row, from 2 to 5: total, available, swap total and swap used. The
            // order puts what there is before what is taken for the swap only.
            decoded_is(r.totalMb, 2);
            decoded_is(r.availableMb, 3);
            decoded_is(r.swapTotalMb, 4);
            decoded_is(r.swapUsedMb, 5);
            // A text and not a number, so a reader compares words; Health and its ptys carry a
            // level of their own under the same key.
            decoded_is(r.level, "level-text");
          }),
      row<HealthProcess>(R"({"name":"name-text","pid":2,"rssMb":3,"alive":true})", {},
                         [](const HealthProcess& r) {
                           decoded_is(r.name, "name-text");
                           decoded_is(r.pid, 2);
                           // rssMb is 3 and pid is 2, with nothing between them, so a pid could be
                           // read as a size if the table were crossed.
                           decoded_is(r.rssMb, 3);
                           decoded_is(r.alive, true);
                         }),
      row<Health>(R"({"at":2,"memory":{"totalMb":3,"availableMb":4,"swapTotalMb":5,"swapUsedMb":6,)"
                  R"("level":"level-text"},"procs":[{"name":"name-text","pid":7,"rssMb":8,)"
                  R"("alive":true}],"mux":"mux-text","ptys":{"max":9,"used":10,"approx":true,)"
                  R"("full":true,"level":"level-text","ghosts":11,"ghostShells":12,"ghostsAt":13},)"
                  R"("level":"level-text","note":"note-text"})",
                  {},
                  [](const Health& r) {
                    decoded_is(r.at, 2);
                    decoded_is(r.mux, "mux-text");
                    // The overall level. The same key occurs in the golden inside memory and
                    // inside ptys, and this check is for the outermost one; the inner ones belong
                    // to HealthMemory and Ptys.
                    decoded_is(r.level, "level-text");
                    decoded_is(r.note, "note-text");
                  }),
  });
}

// base/wire/history.h
TEST(WireRecords, History) {
  check_all({
      row<HistorySession>(
          R"({"agent":"agent-text","id":"id-text","cwd":"cwd-text","title":"title-text",)"
          R"("titleFrom":"titleFrom-text","startedAt":2,"lastActivity":3,"messages":4,)"
          R"("prompts":5,"gone":true})",
          {},
          [](const HistorySession& r) {
            // The agent comes before the id because an id is looked up together with it;
            // HistoryResumeAsk sends the same pair back.
            decoded_is(r.agent, "agent-text");
            decoded_is(r.id, "id-text");
            decoded_is(r.cwd, "cwd-text");
            decoded_is(r.title, "title-text");
            decoded_is(r.titleFrom, "titleFrom-text");
            // Four numbers follow: startedAt 2, lastActivity 3, messages 4 and prompts 5. Two are
            // times and two are counts, all of one kind to the table.
            decoded_is(r.startedAt, 2);
            decoded_is(r.lastActivity, 3);
            decoded_is(r.messages, 4);
            decoded_is(r.prompts, 5);
            // Tells that something of the session is no longer there, as a flag after the counts;
            // a session is still listed with it.
            decoded_is(r.gone, true);
          }),
      row<HistoryList>(
          R"({"sessions":[{"agent":"agent-text","id":"id-text","cwd":"cwd-text",)"
          R"("title":"title-text","titleFrom":"titleFrom-text","startedAt":2,"lastActivity":3,)"
          R"("messages":4,"prompts":5,"gone":true}],"resume":true})",
          {}, [](const HistoryList& r) { decoded_is(r.resume, true); }),
      row<HistoryResumeAsk>(R"({"agent":"agent-text","id":"id-text","session":"session-text",)"
                            R"("client":"client-text"})",
                            {},
                            [](const HistoryResumeAsk& r) {
                              // Takes agent and id from a HistorySession and adds where to open
                              // it. Nothing is required by the record, so the route has to refuse
                              // an ask without an id.
                              decoded_is(r.agent, "agent-text");
                              decoded_is(r.id, "id-text");
                              decoded_is(r.session, "session-text");
                              decoded_is(r.client, "client-text");
                            }),
      row<HistoryResumed>(
          R"({"ok":true,"session":"session-text","window":2,"paneId":"paneId-text",)"
          R"("line":"line-text","cwd":"cwd-text"})",
          {},
          [](const HistoryResumed& r) {
            decoded_is(r.ok, true);
            decoded_is(r.session, "session-text");
            // The window is a number, and the pane is a text under paneId, where SessionMade and
            // WindowMade call it pane.
            decoded_is(r.window, 2);
            decoded_is(r.paneId, "paneId-text");
            decoded_is(r.line, "line-text");
            decoded_is(r.cwd, "cwd-text");
          }),
  });
}

// base/wire/hooks.h
TEST(WireRecords, Hooks) {
  check_all({
      row<HooksAutoAsk>(R"({"auto":true})", {},
                        [](const HooksAutoAsk& r) { decoded_is(r.on, true); }),
      row<HooksInstallAsk>(R"({"agents":["agents-text"]})", {},
                           [](const HooksInstallAsk& r) {
                             // One list of texts, which may be absent; the read does not decide
                             // whether that means no agents or all of them.
                             decoded_is(r.agents, std::vector<std::string>{"agents-text"});
                           }),
      row<HooksState>(R"({"hookSets":{"hookSets-raw":1},"auto":true,"autoOn":true,)"
                      R"("results":[{"results-raw":2}],"restartNeeded":true})",
                      {},
                      [](const HooksState& r) {
                        // The key is "auto", a reserved word, so the member ends in an underscore.
                        // HooksAutoAsk has the same key and solves it with a different name, `on`;
                        // the tables are the place to see which member a key reaches.
                        decoded_is(r.auto_, true);
                        // autoOn and auto are two keys that start alike and are both flags, next
                        // to each other in the golden.
                        decoded_is(r.autoOn, true);
                        decoded_is(r.restartNeeded, true);
                      }),
      row<HookResult>(R"({"id":"id-text","name":"name-text","file":"file-text","changed":true,)"
                      R"("backup":"backup-text","note":"note-text","error":"error-text"})",
                      {},
                      [](const HookResult& r) {
                        // Describes one agent's file: whether it was changed, where its backup is
                        // and what went wrong. error and note are both texts and may both be
                        // present.
                        decoded_is(r.id, "id-text");
                        decoded_is(r.name, "name-text");
                        decoded_is(r.file, "file-text");
                        decoded_is(r.changed, true);
                        decoded_is(r.backup, "backup-text");
                        decoded_is(r.note, "note-text");
                        decoded_is(r.error, "error-text");
                      }),
  });
}

// base/wire/machines.h
TEST(WireRecords, Machines) {
  check_all({
      row<MachineEntry>(
          R"({"slug":"slug-text","name":"name-text","online":true,"seen":2,)"
          R"("hostname":"hostname-text","renamed":true,"url":"url-text","qv":"qv-text",)"
          R"("muxName":"muxName-text","sessions":{"sessions-raw":2},"status":{"status-raw":3},)"
          R"("os":{"os-raw":4},"metrics":{"metrics-raw":5}})",
          {},
          [](const MachineEntry& r) {
            // slug and name are both texts for one machine, the first two keys here and in
            // ElsewhereEntry.
            decoded_is(r.slug, "slug-text");
            decoded_is(r.name, "name-text");
            decoded_is(r.online, true);
            // Two, between the flag online and the hostname. sessions, status, os and metrics at
            // the end are raw JSON, so what a machine reports there passes through as it is.
            decoded_is(r.seen, 2);
            decoded_is(r.hostname, "hostname-text");
            decoded_is(r.renamed, true);
            decoded_is(r.url, "url-text");
            decoded_is(r.qv, "qv-text");
            // The program's own field just before it and this one are texts; the raw objects
            // follow after them.
            decoded_is(r.muxName, "muxName-text");
          }),
      row<ElsewhereEntry>(
          R"({"slug":"slug-text","name":"name-text","online":true,"panes":{"panes-raw":1},)"
          R"("since":3,"error":"error-text"})",
          {},
          [](const ElsewhereEntry& r) {
            // A machine as seen from another one: its panes are raw JSON, and error tells why
            // there are none. Both may be present as far as the record goes.
            decoded_is(r.slug, "slug-text");
            decoded_is(r.name, "name-text");
            decoded_is(r.online, true);
            // Three, after the raw panes. online and since are separate fields, so a machine that
            // is not online can still have a time.
            decoded_is(r.since, 3);
            decoded_is(r.error, "error-text");
          }),
      row<ElsewhereAnswer>(R"({"here":"here-text","machines":{"machines-raw":1}})", {},
                           [](const ElsewhereAnswer& r) { decoded_is(r.here, "here-text"); }),
      row<MachineOpened>(R"({"location":"location-text"})", {},
                         [](const MachineOpened& r) { decoded_is(r.location, "location-text"); }),
      row<MachineOpenAsk>(R"({"slug":"slug-text","session":"session-text","window":2})", {},
                          [](const MachineOpenAsk& r) {
                            decoded_is(r.slug, "slug-text");
                            decoded_is(r.session, "session-text");
                            // Window is the place to open within the session, a number as in the
                            // answers that make windows.
                            decoded_is(r.window, 2);
                          }),
  });
}

// base/wire/mint.h
TEST(WireRecords, Mint) {
  check_all({
      row<MintAsk>(R"({"owner":"owner-text"})", {},
                   [](const MintAsk& r) { decoded_is(r.owner, "owner-text"); }),
      row<MintAnswer>(R"({"key":"key-text","expiresIn":2,"open":true,"owner":"owner-text"})", {},
                      [](const MintAnswer& r) {
                        // The key, a lifetime and the owner come back for an ask that names the
                        // owner alone.
                        decoded_is(r.key, "key-text");
                        // A duration by its name and not a point in time; the value 2 is plain to
                        // the record, which gives no unit.
                        decoded_is(r.expiresIn, 2);
                        decoded_is(r.open, true);
                        decoded_is(r.owner, "owner-text");
                      }),
  });
}

// base/wire/page.h
TEST(WireRecords, Page) {
  check_all({
      row<PageAccount>(R"({"who":"who-text","picture":"picture-text"})", {},
                       [](const PageAccount& r) {
                         // Nested in PageConfig under "account", and checked there as bytes.
                         decoded_is(r.who, "who-text");
                         decoded_is(r.picture, "picture-text");
                       }),
      row<PageConfig>(
          R"({"account":{"who":"who-text","picture":"picture-text"},"actions":["actions-text"],)"
          R"("build":"build-text","control":"control-text","mobile":true,"mux":"mux-text",)"
          R"("muxLabel":"muxLabel-text","note":"note-text","persistent":true,)"
          R"("renderer":"renderer-text","scope":"scope-text","session":"session-text",)"
          R"("signOut":true,"theme":"theme-text","title":"title-text","vault":true})",
          {},
          [](const PageConfig& r) {
            // The golden's keys are in alphabetical order from account to vault. A new field has
            // to take its place in that order in the table, or the row must be changed on purpose.
            decoded_is(r.build, "build-text");
            decoded_is(r.control, "control-text");
            decoded_is(r.mobile, true);
            decoded_is(r.mux, "mux-text");
            // mux and muxLabel are neighbours, both texts, and one begins with the other, so they
            // are checked by full values.
            decoded_is(r.muxLabel, "muxLabel-text");
            decoded_is(r.note, "note-text");
            decoded_is(r.persistent, true);
            decoded_is(r.renderer, "renderer-text");
            decoded_is(r.scope, "scope-text");
            decoded_is(r.session, "session-text");
            decoded_is(r.signOut, true);
            decoded_is(r.theme, "theme-text");
            decoded_is(r.title, "title-text");
            // The last key, a flag; three other flags are spread among the texts before it:
            // mobile, persistent and signOut.
            decoded_is(r.vault, true);
          }),
  });
}

// base/wire/project.h
TEST(WireRecords, Project) {
  check_all({
      row<ProjectMember>(
          R"({"name":"name-text","role":"role-text","agent":"agent-text","key":"key-text",)"
          R"("parent":"parent-text","session":"session-text","window":"window-text",)"
          R"("dir":"dir-text","conv":"conv-text","machine":"machine-text","live":true,)"
          R"("done":true,"summary":"summary-text"})",
          {},
          [](const ProjectMember& r) {
            // Nothing is required, so a member saved without a conversation or a machine is still
            // readable.
            decoded_is(r.name, "name-text");
            decoded_is(r.role, "role-text");
            decoded_is(r.agent, "agent-text");
            decoded_is(r.key, "key-text");
            decoded_is(r.parent, "parent-text");
            decoded_is(r.session, "session-text");
            // A text here and in OpenedMember, while the window routes answer with a number.
            // Values from the one must be converted before they are used as the other.
            decoded_is(r.window, "window-text");
            decoded_is(r.dir, "dir-text");
            decoded_is(r.conv, "conv-text");
            decoded_is(r.machine, "machine-text");
            decoded_is(r.live, true);
            decoded_is(r.done, true);
            decoded_is(r.summary, "summary-text");
          }),
      row<ProjectMemberMore>(R"({"parentKey":"parentKey-text","about":"about-text"})", {},
                             [](const ProjectMemberMore& r) {
                               // The parent's key, where ProjectMember has the parent itself under
                               // "parent" and its own key under "key": three texts that are easy
                               // to confuse.
                               decoded_is(r.parentKey, "parentKey-text");
                               decoded_is(r.about, "about-text");
                             }),
      row<RefBlock>(R"({"name":"name-text","agent":"agent-text","conv":"conv-text","found":true,)"
                    R"("included":true,"path":"path-text","rel":"rel-text","bytes":2})",
                    {},
                    [](const RefBlock& r) {
                      decoded_is(r.name, "name-text");
                      decoded_is(r.agent, "agent-text");
                      decoded_is(r.conv, "conv-text");
                      // found and included are two separate flags: a conversation can be found and
                      // still be left out, which one flag could not tell.
                      decoded_is(r.found, true);
                      decoded_is(r.included, true);
                      decoded_is(r.path, "path-text");
                      decoded_is(r.rel, "rel-text");
                      // Two here and three inside the ProjectSaved golden, where the outer bytes
                      // already holds 2.
                      decoded_is(r.bytes, 2);
                    }),
      row<ProjectSaved>(
          R"({"file":"file-text","run":"run-text","label":"label-text","bytes":2,)"
          R"("archived":true,"conversations":true,"warning":"warning-text",)"
          R"("members":[{"name":"name-text","role":"role-text","agent":"agent-text",)"
          R"("key":"key-text","parent":"parent-text","session":"session-text",)"
          R"("window":"window-text","dir":"dir-text","conv":"conv-text",)"
          R"("machine":"machine-text","live":true,"done":true,"summary":"summary-text"}],)"
          R"("refs":[{"name":"name-text","agent":"agent-text","conv":"conv-text","found":true,)"
          R"("included":true,"path":"path-text","rel":"rel-text","bytes":3}]})",
          {},
          [](const ProjectSaved& r) {
            decoded_is(r.file, "file-text");
            decoded_is(r.run, "run-text");
            decoded_is(r.label, "label-text");
            // The size on the outer level. Each entry of refs has a bytes of its own, so the same
            // key means two amounts in this answer.
            decoded_is(r.bytes, 2);
            decoded_is(r.archived, true);
            // A flag here, while OpenedMember has a text named conversation; the plural and the
            // singular differ in type.
            decoded_is(r.conversations, true);
            decoded_is(r.warning, "warning-text");
          }),
      row<Manifest>(R"({"format":"format-text","version":2,"run":"run-text","label":"label-text",)"
                    R"("objective":"objective-text","saved":"saved-text","host":"host-text",)"
                    R"("qv":"qv-text","conversations":true,"warning":"warning-text"})",
                    {},
                    [](const Manifest& r) {
                      // format and version come first in the golden. Neither is required by the
                      // record, so code that opens a file has to check them itself before trusting
                      // the rest.
                      decoded_is(r.format, "format-text");
                      // The one number, between two texts; the qv key further on is a text and a
                      // different thing.
                      decoded_is(r.version, 2);
                      decoded_is(r.run, "run-text");
                      decoded_is(r.label, "label-text");
                      decoded_is(r.objective, "objective-text");
                      decoded_is(r.saved, "saved-text");
                      decoded_is(r.host, "host-text");
                      decoded_is(r.qv, "qv-text");
                      decoded_is(r.conversations, true);
                      decoded_is(r.warning, "warning-text");
                    }),
      row<MissingDir>(R"({"dir":"dir-text","members":["members-text"]})", {},
                      [](const MissingDir& r) { decoded_is(r.dir, "dir-text"); }),
      row<OpenedMember>(
          R"({"name":"name-text","role":"role-text","agent":"agent-text",)"
          R"("parent":"parent-text","conversation":"conversation-text","conv":"conv-text",)"
          R"("pane":"pane-text","session":"session-text","window":"window-text",)"
          R"("dir":"dir-text","context":"context-text","why":"why-text"})",
          {},
          [](const OpenedMember& r) {
            // Shares its first fields with ProjectMember but leaves out the key, and tells what
            // became of the member when it was opened.
            decoded_is(r.name, "name-text");
            decoded_is(r.role, "role-text");
            decoded_is(r.agent, "agent-text");
            decoded_is(r.parent, "parent-text");
            // conversation and conv stand side by side, two texts with nearly the same name; their
            // values are the one sign of a crossed pair.
            decoded_is(r.conversation, "conversation-text");
            decoded_is(r.conv, "conv-text");
            decoded_is(r.pane, "pane-text");
            decoded_is(r.session, "session-text");
            decoded_is(r.window, "window-text");
            decoded_is(r.dir, "dir-text");
            decoded_is(r.context, "context-text");
            // Gives the reason as a text at the end; it may be absent for a member that was opened
            // as asked.
            decoded_is(r.why, "why-text");
          }),
      row<ProjectOpened>(
          R"({"run":"run-text","label":"label-text","record":"record-text",)"
          R"("members":[{"name":"name-text","role":"role-text","agent":"agent-text",)"
          R"("parent":"parent-text","conversation":"conversation-text","conv":"conv-text",)"
          R"("pane":"pane-text","session":"session-text","window":"window-text",)"
          R"("dir":"dir-text","context":"context-text","why":"why-text"}],)"
          R"("installed":["installed-text"]})",
          {},
          [](const ProjectOpened& r) {
            // The members nested here are OpenedMember records, while those of ProjectSaved are
            // ProjectMember records under the same key.
            decoded_is(r.run, "run-text");
            decoded_is(r.label, "label-text");
            decoded_is(r.record, "record-text");
          }),
      row<ProjectOk>(R"({"ok":true})", {}, [](const ProjectOk& r) { decoded_is(r.ok, true); }),
      row<ProjectOfRun>(R"({"run":"run-text"})", {},
                        [](const ProjectOfRun& r) { decoded_is(r.run, "run-text"); }),
  });
}

// base/wire/orch_answers.h
TEST(WireRecords, OrchAnswers) {
  check_all({
      row<WorkerStop>(R"({"resetsAt":2,"stopReason":"stopReason-text","stopWhy":"stopWhy-text"})",
                      {},
                      [](const WorkerStop& r) {
                        // The same three keys appear flat in WorkerListRow and WorkerWaitRow, so
                        // why a worker stopped is read on the worker's own level there and not
                        // from a nested object.
                        decoded_is(r.resetsAt, 2);
                        decoded_is(r.stopReason, "stopReason-text");
                        decoded_is(r.stopWhy, "stopWhy-text");
                      }),
      row<WorkerTeam>(R"({"run":"run-text","members":2})", {},
                      [](const WorkerTeam& r) {
                        // Has the same golden as TeamLead, run first and then members, but belongs
                        // to the workers' answers.
                        decoded_is(r.run, "run-text");
                        decoded_is(r.members, 2);
                      }),
      row<WorkerListRow>(
          R"({"about":"about-text","adopted":true,"brief":"brief-text","briefAt":2,)"
          R"("briefState":"briefState-text","conv":"conv-text","depth":3,"id":"id-text",)"
          R"("key":"key-text","lost":true,"machine":"machine-text","name":"name-text",)"
          R"("noAgent":true,"parent":"parent-text","parentGone":true,)"
          R"("parentNow":"parentNow-text","resetsAt":4,"run":"run-text",)"
          R"("status":"status-text","stopReason":"stopReason-text","stopWhy":"stopWhy-text",)"
          R"("summary":"summary-text","task":"task-text","team":{"run":"run-text",)"
          R"("members":5},"window":6})",
          {},
          [](const WorkerListRow& r) {
            // The golden's keys are in alphabetical order, so related fields are apart: parent,
            // parentGone and parentNow are together by their spelling, but status is far from
            // lost.
            decoded_is(r.about, "about-text");
            decoded_is(r.adopted, true);
            decoded_is(r.brief, "brief-text");
            // briefAt 2, depth 3, resetsAt 4 and window 6 are the numbers; the 5 is inside the
            // nested team.
            decoded_is(r.briefAt, 2);
            decoded_is(r.briefState, "briefState-text");
            decoded_is(r.conv, "conv-text");
            decoded_is(r.depth, 3);
            decoded_is(r.id, "id-text");
            decoded_is(r.key, "key-text");
            decoded_is(r.lost, true);
            decoded_is(r.machine, "machine-text");
            decoded_is(r.name, "name-text");
            decoded_is(r.noAgent, true);
            decoded_is(r.parent, "parent-text");
            // A flag between two texts that start the same way: parent is the one it had,
            // parentNow the one it has now, and each is checked by its text.
            decoded_is(r.parentGone, true);
            decoded_is(r.parentNow, "parentNow-text");
            // Absent for a worker that did not stop, since no key is required; a reader must not
            // take a default of 0 for a time.
            decoded_is(r.resetsAt, 4);
            decoded_is(r.run, "run-text");
            decoded_is(r.status, "status-text");
            decoded_is(r.stopReason, "stopReason-text");
            decoded_is(r.stopWhy, "stopWhy-text");
            decoded_is(r.summary, "summary-text");
            decoded_is(r.task, "task-text");
            // The last number and the last key, after the nested team with its members 5.
            decoded_is(r.window, 6);
          }),
      row<WorkerList>(
          R"({"objective":"objective-text","ok":true,"run":"run-text",)"
          R"("workers":[{"about":"about-text","adopted":true,"brief":"brief-text",)"
          R"("briefAt":2,"briefState":"briefState-text","conv":"conv-text","depth":3,)"
          R"("id":"id-text","key":"key-text","lost":true,"machine":"machine-text",)"
          R"("name":"name-text","noAgent":true,"parent":"parent-text","parentGone":true,)"
          R"("parentNow":"parentNow-text","resetsAt":4,"run":"run-text",)"
          R"("status":"status-text","stopReason":"stopReason-text","stopWhy":"stopWhy-text",)"
          R"("summary":"summary-text","task":"task-text","team":{"run":"run-text",)"
          R"("members":5},"window":6}]})",
          {},
          [](const WorkerList& r) {
            // objective, ok and run come before the workers; each worker has a run of its own as
            // well, which is checked in the row's record.
            decoded_is(r.objective, "objective-text");
            decoded_is(r.ok, true);
            decoded_is(r.run, "run-text");
          }),
      row<WorkerWaitRow>(
          R"({"forMs":2,"id":"id-text","name":"name-text","resetsAt":3,)"
          R"("status":"status-text","stopReason":"stopReason-text","stopWhy":"stopWhy-text",)"
          R"("summary":"summary-text","title":"title-text"})",
          {},
          [](const WorkerWaitRow& r) {
            // Two, and the first key because the order is alphabetical. resetsAt is 3, and the two
            // are a length and a time by their names.
            decoded_is(r.forMs, 2);
            decoded_is(r.id, "id-text");
            decoded_is(r.name, "name-text");
            decoded_is(r.resetsAt, 3);
            decoded_is(r.status, "status-text");
            decoded_is(r.stopReason, "stopReason-text");
            decoded_is(r.stopWhy, "stopWhy-text");
            decoded_is(r.summary, "summary-text");
            // A field that the longer list row does not have; name and title are both texts of the
            // same worker.
            decoded_is(r.title, "title-text");
          }),
      row<WorkerWait>(R"({"checkedIn":true,"ok":true,"timeout":true,"workers":[{"forMs":2,)"
                      R"("id":"id-text","name":"name-text","resetsAt":3,"status":"status-text",)"
                      R"("stopReason":"stopReason-text","stopWhy":"stopWhy-text",)"
                      R"("summary":"summary-text","title":"title-text"}]})",
                      {},
                      [](const WorkerWait& r) {
                        // Three flags at once, all true in the golden. That a wait both succeeded
                        // and ran out of time is a state made for the row, as each key has to be
                        // present.
                        decoded_is(r.checkedIn, true);
                        decoded_is(r.ok, true);
                        decoded_is(r.timeout, true);
                      }),
      row<WorkerMail>(
          R"({"by":"by-text","doc":"doc-text","file":"file-text","from":"from-text",)"
          R"("fromName":"fromName-text","id":"id-text","kind":"kind-text","pointed":2,)"
          R"("run":"run-text","stopReason":"stopReason-text","title":"title-text","ts":3,)"
          R"("why":"why-text"})",
          {},
          [](const WorkerMail& r) {
            // The order is alphabetical once more, so from and fromName are neighbours while the
            // text of who sent it comes first of all.
            decoded_is(r.by, "by-text");
            decoded_is(r.doc, "doc-text");
            decoded_is(r.file, "file-text");
            decoded_is(r.from, "from-text");
            decoded_is(r.fromName, "fromName-text");
            decoded_is(r.id, "id-text");
            decoded_is(r.kind, "kind-text");
            // pointed is 2 and ts is 3, the two numbers of a mail, apart from each other in the
            // golden.
            decoded_is(r.pointed, 2);
            decoded_is(r.run, "run-text");
            decoded_is(r.stopReason, "stopReason-text");
            decoded_is(r.title, "title-text");
            decoded_is(r.ts, 3);
            decoded_is(r.why, "why-text");
          }),
      row<WorkerInbox>(
          R"({"acked":["acked-text"],"mail":[{"by":"by-text","doc":"doc-text",)"
          R"("file":"file-text","from":"from-text","fromName":"fromName-text",)"
          R"("id":"id-text","kind":"kind-text","pointed":2,"run":"run-text",)"
          R"("stopReason":"stopReason-text","title":"title-text","ts":3,"why":"why-text"}]})",
          {},
          [](const WorkerInbox& r) {
            // The acknowledged ids are compared as a list, and then the first mail is looked into.
            // acked and mail are both lists, but of different elements.
            decoded_is(r.acked, std::vector<std::string>{"acked-text"});
            // at(0) is used again, so an empty mail fails by its exception. The fields up to kind
            // are looked at here, and the whole mail in its own row.
            decoded_is(r.mail.at(0).by, "by-text");
            decoded_is(r.mail.at(0).doc, "doc-text");
            decoded_is(r.mail.at(0).file, "file-text");
            decoded_is(r.mail.at(0).from, "from-text");
            decoded_is(r.mail.at(0).fromName, "fromName-text");
            decoded_is(r.mail.at(0).id, "id-text");
            decoded_is(r.mail.at(0).kind, "kind-text");
          }),
      row<WorkerInboxTimedOut>(
          R"({"mail":[{"by":"by-text","doc":"doc-text","file":"file-text",)"
          R"("from":"from-text","fromName":"fromName-text","id":"id-text",)"
          R"("kind":"kind-text","pointed":2,"run":"run-text","stopReason":"stopReason-text",)"
          R"("title":"title-text","ts":3,"why":"why-text"}],"timeout":true})",
          {}, [](const WorkerInboxTimedOut& r) { decoded_is(r.timeout, true); }),
      row<WorkerStarted>(
          R"({"branch":"branch-text","bytes":2,"copy":"copy-text","delivered":true,)"
          R"("fan":"fan-text","files":3,"id":"id-text","machine":"machine-text",)"
          R"("name":"name-text","nameNote":"nameNote-text","of":4,"ok":true,)"
          R"("owns":["owns-text"],"run":"run-text","snapshot":5,"stage":"stage-text",)"
          R"("task":"task-text","tree":"tree-text","waitingFor":["waitingFor-text"],)"
          R"("window":6,"worktree":"worktree-text"})",
          {},
          [](const WorkerStarted& r) {
            // A start can answer in many ways, so nothing is required, and a worker that is still
            // waiting is described by stage and waitingFor with the same record.
            decoded_is(r.branch, "branch-text");
            // bytes 2, files 3, snapshot 5 and window 6 are numbers with texts between them; the 4
            // belongs to the short key between nameNote and ok.
            decoded_is(r.bytes, 2);
            decoded_is(r.copy, "copy-text");
            decoded_is(r.delivered, true);
            decoded_is(r.fan, "fan-text");
            decoded_is(r.files, 3);
            decoded_is(r.id, "id-text");
            decoded_is(r.machine, "machine-text");
            decoded_is(r.name, "name-text");
            decoded_is(r.nameNote, "nameNote-text");
            decoded_is(r.of, 4);
            decoded_is(r.ok, true);
            decoded_is(r.run, "run-text");
            decoded_is(r.snapshot, 5);
            decoded_is(r.stage, "stage-text");
            decoded_is(r.task, "task-text");
            // tree and worktree are two texts, one of which ends like the other; they are told
            // apart by their full values.
            decoded_is(r.tree, "tree-text");
            decoded_is(r.window, 6);
            decoded_is(r.worktree, "worktree-text");
          }),
      row<WorkerSent>(R"({"doc":"doc-text","file":"file-text","id":"id-text","ok":true,)"
                      R"("owed":true,"remoteFile":"remoteFile-text","result":true})",
                      {},
                      [](const WorkerSent& r) {
                        // doc, file and remoteFile are texts that each may name the document sent,
                        // depending on where it went.
                        decoded_is(r.doc, "doc-text");
                        decoded_is(r.file, "file-text");
                        decoded_is(r.id, "id-text");
                        decoded_is(r.ok, true);
                        decoded_is(r.owed, true);
                        decoded_is(r.remoteFile, "remoteFile-text");
                        // A flag in this answer. In OrchWorkerSent the same key holds an object,
                        // so the two must not be read through one type.
                        decoded_is(r.result, true);
                      }),
      row<WorkerRefused>(R"({"id":"id-text","now":"now-text","reason":"reason-text"})", {},
                         [](const WorkerRefused& r) {
                           // Carries what holds at present in its second key, so that a refused
                           // caller learns the state it did not expect.
                           decoded_is(r.id, "id-text");
                           decoded_is(r.now, "now-text");
                           decoded_is(r.reason, "reason-text");
                         }),
      row<WorkerOk>(R"({"id":"id-text","ok":true})", {},
                    [](const WorkerOk& r) {
                      // id before ok, the alphabetical order of this header; OrchWorkerStopped has
                      // the same pair the other way round.
                      decoded_is(r.id, "id-text");
                      decoded_is(r.ok, true);
                    }),
      row<WorkerCandidate>(R"({"id":"id-text","machine":"machine-text","name":"name-text",)"
                           R"("parent":"parent-text","status":"status-text"})",
                           {},
                           [](const WorkerCandidate& r) {
                             // One of the workers a name could have meant: enough to choose by,
                             // with the machine and the parent beside the name.
                             decoded_is(r.id, "id-text");
                             decoded_is(r.machine, "machine-text");
                             decoded_is(r.name, "name-text");
                             decoded_is(r.parent, "parent-text");
                             decoded_is(r.status, "status-text");
                           }),
      row<WorkerUnresolved>(
          R"({"arg":"arg-text","candidates":[{"id":"id-text","machine":"machine-text",)"
          R"("name":"name-text","parent":"parent-text","status":"status-text"}],)"
          R"("names":["names-text"],"reason":"reason-text"})",
          {},
          [](const WorkerUnresolved& r) {
            // An argument that could not be resolved, with the candidates as records and the plain
            // names as a list; both lists are compared as bytes.
            decoded_is(r.arg, "arg-text");
            decoded_is(r.reason, "reason-text");
          }),
      row<WorkerMerged>(R"({"branch":"branch-text","conflicts":["conflicts-text"],)"
                        R"("id":"id-text","into":"into-text","merged":true,"ok":true})",
                        {},
                        [](const WorkerMerged& r) {
                          // Unlike OrchMerge it has no number of commits, but it names the branch
                          // and the worker.
                          decoded_is(r.branch, "branch-text");
                          decoded_is(r.id, "id-text");
                          decoded_is(r.into, "into-text");
                          // merged and ok are two flags: an answer can be in order and still
                          // report that nothing was merged, with the conflicts listed.
                          decoded_is(r.merged, true);
                          decoded_is(r.ok, true);
                        }),
      row<TaskCreated>(R"({"deps":["deps-text"],"ok":true,"run":"run-text",)"
                       R"("state":"state-text","task":"task-text"})",
                       {},
                       [](const TaskCreated& r) {
                         // A created task gives its state and what it depends on; run comes before
                         // state by spelling.
                         decoded_is(r.ok, true);
                         decoded_is(r.run, "run-text");
                         decoded_is(r.state, "state-text");
                         decoded_is(r.task, "task-text");
                       }),
      row<TaskRow>(R"({"deps":["deps-text"],"name":"name-text","owns":["owns-text"],)"
                   R"("state":"state-text","summary":"summary-text",)"
                   R"("waitingFor":["waitingFor-text"],"worker":"worker-text"})",
                   {},
                   [](const TaskRow& r) {
                     // The lists deps, owns and waitingFor are three lists of texts compared as
                     // bytes, and the four plain texts are compared here.
                     decoded_is(r.name, "name-text");
                     decoded_is(r.state, "state-text");
                     decoded_is(r.summary, "summary-text");
                     decoded_is(r.worker, "worker-text");
                   }),
      row<TaskList>(R"({"run":"run-text","tasks":[{"deps":["deps-text"],"name":"name-text",)"
                    R"("owns":["owns-text"],"state":"state-text","summary":"summary-text",)"
                    R"("waitingFor":["waitingFor-text"],"worker":"worker-text"}],)"
                    R"("why":"why-text"})",
                    {},
                    [](const TaskList& r) {
                      decoded_is(r.run, "run-text");
                      // Gives a reason on the level of the whole list, for instance when there is
                      // nothing in it; the record does not tie it to an empty list.
                      decoded_is(r.why, "why-text");
                    }),
      row<WorkerRenameRefused>(R"({"id":"id-text","reason":"reason-text","result":true})", {},
                               [](const WorkerRenameRefused& r) {
                                 decoded_is(r.id, "id-text");
                                 decoded_is(r.reason, "reason-text");
                                 // A flag here, as in WorkerSent, beside the reason of the
                                 // refusal.
                                 decoded_is(r.result, true);
                               }),
      row<OrchStarted>(R"({"coordinator":"coordinator-text","ok":true,"run":"run-text",)"
                       R"("session":"session-text"})",
                       {},
                       [](const OrchStarted& r) {
                         // The coordinator comes first in the golden and is a text like the run
                         // and the session.
                         decoded_is(r.coordinator, "coordinator-text");
                         decoded_is(r.ok, true);
                         decoded_is(r.run, "run-text");
                         decoded_is(r.session, "session-text");
                       }),
      row<OrchUnarchived>(R"({"ok":true,"run":"run-text"})", {},
                          [](const OrchUnarchived& r) {
                            // Two keys, ok and run; ProjectOfRun has the run alone.
                            decoded_is(r.ok, true);
                            decoded_is(r.run, "run-text");
                          }),
      row<OrchAcceptRemote>(R"({"acceptRemote":true,"ok":true})", {},
                            [](const OrchAcceptRemote& r) {
                              // The same key as in VersionMore, so a client can learn the setting
                              // from either answer.
                              decoded_is(r.acceptRemote, true);
                              decoded_is(r.ok, true);
                            }),
  });
}

// base/wire/worker_answers.h
TEST(WireRecords, WorkerAnswers) {
  check_all({
      row<WorkerNamed>(R"({"id":"id-text"})", {},
                       [](const WorkerNamed& r) { decoded_is(r.id, "id-text"); }),
      row<WorkerTreeNamed>(R"({"tree":"tree-text"})", {},
                           [](const WorkerTreeNamed& r) { decoded_is(r.tree, "tree-text"); }),
      row<WorkerAbout>(R"({"about":"about-text","id":"id-text","ok":true})", {},
                       [](const WorkerAbout& r) {
                         // The three keys of OrchWorkerAbout in alphabetical order, where that one
                         // starts with ok. Two records carry the same content in two orders.
                         decoded_is(r.about, "about-text");
                         decoded_is(r.id, "id-text");
                         decoded_is(r.ok, true);
                       }),
      row<WorkerOwned>(R"({"owns":["owns-text"],"root":"root-text"})", {},
                       [](const WorkerOwned& r) { decoded_is(r.root, "root-text"); }),
      row<WorkerOwns>(R"({"id":"id-text","ok":true,"owns":["owns-text"],"root":"root-text"})", {},
                      [](const WorkerOwns& r) {
                        // Joins an id and an ok to the owns and root of WorkerOwned; owns stands
                        // between ok and root in the order.
                        decoded_is(r.id, "id-text");
                        decoded_is(r.ok, true);
                        decoded_is(r.root, "root-text");
                      }),
      row<WorkerReported>(R"({"gen":2,"id":"id-text","late":true,"ok":true,)"
                          R"("outcome":"outcome-text","told":"told-text"})",
                          {},
                          [](const WorkerReported& r) {
                            // A number before the id; late and ok are flags, so a report that came
                            // late can still have been taken.
                            decoded_is(r.gen, 2);
                            decoded_is(r.id, "id-text");
                            decoded_is(r.late, true);
                            decoded_is(r.ok, true);
                            decoded_is(r.outcome, "outcome-text");
                            decoded_is(r.told, "told-text");
                          }),
      row<WorkerQuestion>(R"({"answer":"answer-text","answered":true,"by":"by-text",)"
                          R"("from":"from-text","id":"id-text","reply":"reply-text",)"
                          R"("timeout":true})",
                          {},
                          [](const WorkerQuestion& r) {
                            // answer and reply are two texts, and answered tells whether there is
                            // one, so an empty answer is told from none.
                            decoded_is(r.answer, "answer-text");
                            decoded_is(r.answered, true);
                            decoded_is(r.by, "by-text");
                            decoded_is(r.from, "from-text");
                            decoded_is(r.id, "id-text");
                            decoded_is(r.reply, "reply-text");
                            // Ends the record as a flag of its own: a question without an answer
                            // may be waiting still or have run out of time.
                            decoded_is(r.timeout, true);
                          }),
      row<WorkerReplied>(R"({"id":"id-text","ok":true,"to":"to-text","waiting":true})", {},
                         [](const WorkerReplied& r) {
                           // The same keys as OrchReplied, here with id before ok.
                           decoded_is(r.id, "id-text");
                           decoded_is(r.ok, true);
                           decoded_is(r.to, "to-text");
                           decoded_is(r.waiting, true);
                         }),
      row<WorkerRead>(R"({"answer":"answer-text","brief":"brief-text","cause":"cause-text",)"
                      R"("id":"id-text","since":2,"summary":"summary-text",)"
                      R"("unavailable":"unavailable-text"})",
                      {},
                      [](const WorkerRead& r) {
                        decoded_is(r.answer, "answer-text");
                        decoded_is(r.brief, "brief-text");
                        decoded_is(r.cause, "cause-text");
                        decoded_is(r.id, "id-text");
                        // Two, the one number among the texts; cause and unavailable before and
                        // after it explain a missing answer.
                        decoded_is(r.since, 2);
                        decoded_is(r.summary, "summary-text");
                        decoded_is(r.unavailable, "unavailable-text");
                      }),
      row<WorkerDiff>(R"({"base":"base-text","baseKind":"baseKind-text",)"
                      R"("baseLine":"baseLine-text","branch":"branch-text","diff":"diff-text",)"
                      R"("id":"id-text","path":"path-text","snapshot":2,"status":"status-text",)"
                      R"("tree":"tree-text"})",
                      {},
                      [](const WorkerDiff& r) {
                        // The C++ record of this name. The web front's type WorkerDiff mirrors
                        // WorkerChanges with WorkerChangesMore, as wire_keys says, and has further
                        // keys such as members.
                        decoded_is(r.base, "base-text");
                        decoded_is(r.baseKind, "baseKind-text");
                        // base, baseKind and baseLine stand together in this record because its
                        // order is alphabetical, while the other diff record spreads them.
                        decoded_is(r.baseLine, "baseLine-text");
                        decoded_is(r.branch, "branch-text");
                        decoded_is(r.diff, "diff-text");
                        decoded_is(r.id, "id-text");
                        decoded_is(r.path, "path-text");
                        // Two, in its alphabetical place between path and status.
                        decoded_is(r.snapshot, 2);
                        decoded_is(r.status, "status-text");
                        decoded_is(r.tree, "tree-text");
                      }),
      row<WorkerTreeRemoved>(R"({"closed":"closed-text","id":"id-text","ok":true,)"
                             R"("removed":"removed-text","tree":"tree-text"})",
                             {},
                             [](const WorkerTreeRemoved& r) {
                               // closed and removed are texts here, each naming one thing, while
                               // OrchPick has lists of texts under the same two keys.
                               decoded_is(r.closed, "closed-text");
                               decoded_is(r.id, "id-text");
                               decoded_is(r.ok, true);
                               decoded_is(r.removed, "removed-text");
                               decoded_is(r.tree, "tree-text");
                             }),
      // The lists over a row of their own: any record stands in for it.
      row<WorkerTreesOf<WorkerNamed>>(
          R"({"trees":[{"id":"id-text"}]})", {},
          [](const WorkerTreesOf<WorkerNamed>& r) { decoded_is(r.trees.at(0).id, "id-text"); }),
      row<WorkerFansOf<WorkerNamed>>(
          R"({"fans":{"fan-text":[{"id":"id-text"}]},"run":"run-text"})", {},
          [](const WorkerFansOf<WorkerNamed>& r) { decoded_is(r.run, "run-text"); }),
      row<WorkerPickedOf<WorkerNamed>>(R"({"id":"id-text","ok":true,"result":{"id":"id-text"}})",
                                       {},
                                       [](const WorkerPickedOf<WorkerNamed>& r) {
                                         // The nested result is a WorkerNamed in this instance,
                                         // and its id has the same text as the outer one; the
                                         // outer id is the one compared here.
                                         decoded_is(r.id, "id-text");
                                         decoded_is(r.ok, true);
                                       }),
  });
}

// base/wire/ptys.h
TEST(WireRecords, Ptys) {
  check_all({
      row<Ptys>(R"({"max":2,"used":3,"approx":true,"full":true,"level":"level-text","ghosts":4,)"
                R"("ghostShells":5,"ghostsAt":6})",
                {},
                [](const Ptys& r) {
                  // max is 2 and used is 3; crossed, a machine would seem to use more than it has,
                  // and the bytes would not betray it.
                  decoded_is(r.max, 2);
                  decoded_is(r.used, 3);
                  decoded_is(r.approx, true);
                  decoded_is(r.full, true);
                  decoded_is(r.level, "level-text");
                  decoded_is(r.ghosts, 4);
                  decoded_is(r.ghostShells, 5);
                  // ghosts 4, ghostShells 5 and ghostsAt 6 have names that start alike. Two are
                  // counts and the last is a time by its name, so each number is checked.
                  decoded_is(r.ghostsAt, 6);
                }),
      row<Ghost>(R"({"tty":"tty-text","procs":2,"startedAt":3,"ageSec":4,"cwd":"cwd-text",)"
                 R"("argv":"argv-text","pids":[5]})",
                 {},
                 [](const Ghost& r) {
                   // A terminal named by its text, with the processes on it as a count and as a
                   // list of their numbers.
                   decoded_is(r.tty, "tty-text");
                   decoded_is(r.procs, 2);
                   decoded_is(r.startedAt, 3);
                   // ageSec is 4 and startedAt is 3. The age is sent beside the start, so a client
                   // whose clock differs need not work it out.
                   decoded_is(r.ageSec, 4);
                   decoded_is(r.cwd, "cwd-text");
                   decoded_is(r.argv, "argv-text");
                 }),
      row<GhostList>(
          R"({"scannedAt":2,"ttys":[{"tty":"tty-text","procs":3,"startedAt":4,"ageSec":5,)"
          R"("cwd":"cwd-text","argv":"argv-text","pids":[6]}],"shells":7})",
          {},
          [](const GhostList& r) {
            decoded_is(r.scannedAt, 2);
            // shells is a number of its own after the list, and its 7 follows the 6 of the pid
            // inside the list.
            decoded_is(r.shells, 7);
          }),
      row<PtysAnswer>(
          R"({"supported":true,"ptys":{"max":2,"used":3,"approx":true,"full":true,)"
          R"("level":"level-text","ghosts":4,"ghostShells":5,"ghostsAt":6},)"
          R"("ghosts":{"scannedAt":7,"ttys":[{"tty":"tty-text","procs":8,"startedAt":9,)"
          R"("ageSec":10,"cwd":"cwd-text","argv":"argv-text","pids":[11]}],"shells":12},)"
          R"("error":"error-text"})",
          {},
          [](const PtysAnswer& r) {
            // Says whether the machine can tell at all, ahead of the nested objects; their
            // contents are compared as bytes.
            decoded_is(r.supported, true);
            decoded_is(r.error, "error-text");
          }),
      row<CleanOutcome>(R"({"tty":"tty-text","state":"state-text","pids":[2],"left":[3]})", {},
                        [](const CleanOutcome& r) {
                          decoded_is(r.tty, "tty-text");
                          // One of several possible states as a plain text. The two lists of
                          // process numbers after it, pids and left, hold 2 and 3 in the golden.
                          decoded_is(r.state, "state-text");
                        }),
      row<CleanAnswer>(
          R"({"dryRun":true,"freed":2,"ttys":[{"tty":"tty-text","state":"state-text",)"
          R"("pids":[3],"left":[4]}],"after":{"supported":true,"ptys":null,"ghosts":null,)"
          R"("error":"error-text"}})",
          {},
          [](const CleanAnswer& r) {
            // The nested `after` in this golden has null for ptys and for ghosts, and both nulls
            // must be written back. So the row also shows that in PtysAnswer an empty part is kept
            // as null and not left out.
            decoded_is(r.dryRun, true);
            // A count of what was freed; for a dry run it can only speak of what would be, since
            // the flag beside it says that nothing was done.
            decoded_is(r.freed, 2);
          }),
  });
}

// base/wire/quick.h
TEST(WireRecords, Quick) {
  check_all({
      row<QuickPrompt>(R"({"id":"id-text","title":"title-text","text":"text-text",)"
                       R"("language":"language-text"})",
                       {},
                       [](const QuickPrompt& r) {
                         // Four texts and nothing required. The language is a field beside the
                         // text, so a prompt without one can be read.
                         decoded_is(r.id, "id-text");
                         decoded_is(r.title, "title-text");
                         decoded_is(r.text, "text-text");
                         decoded_is(r.language, "language-text");
                       }),
      row<QuickList>(
          R"({"version":2,"updatedAt":3,"prompts":[{"id":"id-text","title":"title-text",)"
          R"("text":"text-text","language":"language-text"}],"by":"by-text"})",
          {},
          [](const QuickList& r) {
            // version is 2 and updatedAt is 3, two numbers that both grow with a change but are
            // not the same thing.
            decoded_is(r.version, 2);
            decoded_is(r.updatedAt, 3);
            // Written after the prompts. QuickPut ends with the same key, and there the prompts
            // are required, so that an ask without them is not taken for an empty list.
            decoded_is(r.by, "by-text");
          }),
      row<QuickPut>(R"({"prompts":[{"id":"id-text","title":"title-text","text":"text-text",)"
                    R"("language":"language-text"}],"by":"by-text"})",
                    {"prompts"}, [](const QuickPut& r) { decoded_is(r.by, "by-text"); }),
      row<QuickChanged>(R"({"error":"error-text","quick":{"version":2,"updatedAt":3,)"
                        R"("prompts":[{"id":"id-text","title":"title-text","text":"text-text",)"
                        R"("language":"language-text"}],"by":"by-text"}})",
                        {}, [](const QuickChanged& r) { decoded_is(r.error, "error-text"); }),
  });
}

// base/wire/route.h
TEST(WireRecords, Route) {
  check_all({
      row<TailnetState>(R"({"joined":true,"ip":"ip-text","dnsName":"dnsName-text","https":true})",
                        {},
                        [](const TailnetState& r) {
                          // joined and https are two flags, the first and the last key, with the
                          // two texts for the address between them.
                          decoded_is(r.joined, true);
                          decoded_is(r.ip, "ip-text");
                          decoded_is(r.dnsName, "dnsName-text");
                          decoded_is(r.https, true);
                        }),
      row<RouteOption>(
          R"({"mode":"mode-text","available":true,"note":"note-text","server":"server-text",)"
          R"("plan":"plan-text"})",
          {},
          [](const RouteOption& r) {
            decoded_is(r.mode, "mode-text");
            // An option that is not available is still listed, with a note that can say why.
            decoded_is(r.available, true);
            decoded_is(r.note, "note-text");
            decoded_is(r.server, "server-text");
            decoded_is(r.plan, "plan-text");
          }),
      row<RouteState>(
          R"({"mode":"mode-text","chosen":"chosen-text","note":"note-text",)"
          R"("tunnel":{"state":"state-text","url":"url-text","pid":2,"downSince":3},)"
          R"("tailnet":{"joined":true,"ip":"ip-text","dnsName":"dnsName-text","https":true},)"
          R"("options":[{"mode":"mode-text","available":true,"note":"note-text",)"
          R"("server":"server-text","plan":"plan-text"}]})",
          {},
          [](const RouteState& r) {
            // mode and chosen are two texts: the way that is in use and the one that was asked for
            // need not agree, which is why both are sent.
            decoded_is(r.mode, "mode-text");
            decoded_is(r.chosen, "chosen-text");
            decoded_is(r.note, "note-text");
          }),
      row<RelayState>(
          R"({"mode":"mode-text","server":"server-text","tunnel":{"state":"state-text",)"
          R"("url":"url-text","pid":2,"downSince":3}})",
          {},
          [](const RelayState& r) {
            // The tunnel is nested as in RouteState, and the same four keys are checked in the
            // TunnelState row.
            decoded_is(r.mode, "mode-text");
            decoded_is(r.server, "server-text");
          }),
      row<RelayAsk>(R"({"server":"server-text","token":"token-text"})", {},
                    [](const RelayAsk& r) {
                      decoded_is(r.server, "server-text");
                      // Sent in an ask and absent from RelayState, whose golden has the mode, the
                      // server and the tunnel, so the answer does not repeat it.
                      decoded_is(r.token, "token-text");
                    }),
      row<RouteAsk>(R"({"mode":"mode-text","relay":{"server":"server-text","token":"token-text"}})",
                    {"mode"}, [](const RouteAsk& r) { decoded_is(r.mode, "mode-text"); }),
  });
}

// base/wire/settings.h
TEST(WireRecords, Settings) {
  check_all({
      row<TerminalSettingsValues>(
          R"({"fontFamily":{"fontFamily-raw":1},"fontSize":{"fontSize-raw":2},)"
          R"("lineHeight":{"lineHeight-raw":3},"theme":{"theme-raw":4},)"
          R"("cursor":{"cursor-raw":5},"cursorBlink":{"cursorBlink-raw":6},)"
          R"("scrollback":{"scrollback-raw":7},"copyOnSelect":{"copyOnSelect-raw":8},)"
          R"("optionAsMeta":{"optionAsMeta-raw":9},"themes":{"themes-raw":10}})",
          {},
          [](const TerminalSettingsValues& r) {
            // The values are raw JSON in this record, each an object with a key of its own, so
            // settings pass through without being judged. That also makes all members one type,
            // and the distinct objects are what tells them apart.
            decoded_is(r.fontFamily.dump(), R"({"fontFamily-raw":1})");
            decoded_is(r.fontSize.dump(), R"({"fontSize-raw":2})");
            // Numbers from 1 on are used inside the raw objects, a different one for each, so even
            // a failure that shows the number alone names the field.
            decoded_is(r.lineHeight.dump(), R"({"lineHeight-raw":3})");
            decoded_is(r.theme.dump(), R"({"theme-raw":4})");
            decoded_is(r.cursor.dump(), R"({"cursor-raw":5})");
            decoded_is(r.cursorBlink.dump(), R"({"cursorBlink-raw":6})");
            decoded_is(r.scrollback.dump(), R"({"scrollback-raw":7})");
            // The last one compared by its text here; optionAsMeta and themes after it are held by
            // the bytes.
            decoded_is(r.copyOnSelect.dump(), R"({"copyOnSelect-raw":8})");
          }),
      row<TerminalSettingsBody>(
          R"({"fontFamily":"fontFamily-text","fontSize":{"fontSize-raw":1},)"
          R"("lineHeight":{"lineHeight-raw":2},"theme":"theme-text","cursor":"cursor-text",)"
          R"("cursorBlink":true,"scrollback":4,"copyOnSelect":true,"optionAsMeta":true,)"
          R"("themes":{"themes-raw":4}})",
          {},
          [](const TerminalSettingsBody& r) {
            // The typed form of the same ten keys in the same order. Here a text, flags and a
            // number are expected, while fontSize, lineHeight and themes stay raw.
            decoded_is(r.fontFamily, "fontFamily-text");
            decoded_is(r.theme, "theme-text");
            decoded_is(r.cursor, "cursor-text");
            decoded_is(r.cursorBlink, true);
            // Four, a whole number for the scrollback; with the raw form above the same key may
            // hold what it likes.
            decoded_is(r.scrollback, 4);
            decoded_is(r.copyOnSelect, true);
            decoded_is(r.optionAsMeta, true);
          }),
      row<AccountSettingsPut>(R"({"terminal":{"terminal-raw":1}})", {},
                              [](const AccountSettingsPut& r) {
                                // The settings arrive as one raw value, so the ask does not depend
                                // on the list of settings known here.
                                decoded_is(r.terminal.dump(), R"({"terminal-raw":1})");
                              }),
      row<AccountSettingsAnswer>(
          R"({"terminal":{"terminal-raw":1},"updatedAt":3})", {},
          [](const AccountSettingsAnswer& r) { decoded_is(r.updatedAt, 3); }),
  });
}

// base/wire/stream.h
TEST(WireRecords, Stream) {
  check_all({
      row<StreamMessage>(R"({"data":{"data-raw":1},"event":"event-text","id":3})", {},
                         [](const StreamMessage& r) {
                           // The golden starts with the raw data and names the event after it, so
                           // a reader that works key by key meets the data before it knows its
                           // kind.
                           decoded_is(r.event, "event-text");
                           // Three as a number; the raw data before it has 1 inside, which stays
                           // within that value.
                           decoded_is(r.id, 3);
                         }),
  });
}

// base/wire/tunnel.h
TEST(WireRecords, Tunnel) {
  check_all({
      row<TunnelState>(R"({"state":"state-text","url":"url-text","pid":2,"downSince":3})", {},
                       [](const TunnelState& r) {
                         // The state as a text, with the address beside it; it is nested in
                         // RouteState and in RelayState too.
                         decoded_is(r.state, "state-text");
                         decoded_is(r.url, "url-text");
                         decoded_is(r.pid, 2);
                         // pid is 2 and downSince is 3, neighbours and both numbers. The time may
                         // be absent, as no key is required.
                         decoded_is(r.downSince, 3);
                       }),
  });
}

// base/wire/uploads.h
TEST(WireRecords, Uploads) {
  check_all({
      row<UploadedOf<UploadShare>>(
          R"({"path":"path-text","name":"name-text","size":2,"type":"type-text","pasted":true,)"
          R"("pasteError":"pasteError-text"})",
          {"path"},
          [](const UploadedOf<UploadShare>& r) {
            // Required: an upload is of use through the path it was stored under, while its name,
            // size and type may be missing.
            decoded_is(r.path, "path-text");
            decoded_is(r.name, "name-text");
            decoded_is(r.size, 2);
            decoded_is(r.type, "type-text");
            decoded_is(r.pasted, true);
            // A text beside the flag pasted, so an upload can succeed while the paste after it
            // does not.
            decoded_is(r.pasteError, "pasteError-text");
          }),
      row<UploadedOf<UploadClient>>(
          R"({"path":"path-text","name":"name-text","size":2,"type":"type-text","pasted":true,)"
          R"("pasteError":"pasteError-text"})",
          {"path"},
          [](const UploadedOf<UploadClient>& r) {
            // The client's instance with the same golden and the same required key, so the two
            // sides agree about what an answer must have.
            decoded_is(r.path, "path-text");
            decoded_is(r.name, "name-text");
            decoded_is(r.size, 2);
            decoded_is(r.type, "type-text");
            decoded_is(r.pasted, true);
            decoded_is(r.pasteError, "pasteError-text");
          }),
      row<UploadLimit>(R"({"max":2})", {}, [](const UploadLimit& r) { decoded_is(r.max, 2); }),
      row<UploadRefusal>(R"({"error":"error-text","free":2,"floor":3,"max":4,"maxVideo":5})", {},
                         [](const UploadRefusal& r) {
                           decoded_is(r.error, "error-text");
                           // free 2, floor 3, max 4 and maxVideo 5 are four limits or amounts of
                           // one type. UploadLimit has max alone, so a client can read the same
                           // refusal through the shorter record.
                           decoded_is(r.free, 2);
                           decoded_is(r.floor, 3);
                           decoded_is(r.max, 4);
                           decoded_is(r.maxVideo, 5);
                         }),
      row<UploadUsage>(
          R"({"bytes":2,"files":3,"bytesAtLeast":true,"diskFree":4,"diskTotal":5,"floor":6})", {},
          [](const UploadUsage& r) {
            decoded_is(r.bytes, 2);
            decoded_is(r.files, 3);
            // Tells that the count was cut short, which turns bytes into a lower bound; a reader
            // that shows the number has to look at this flag as well.
            decoded_is(r.bytesAtLeast, true);
            // diskFree 4, diskTotal 5 and floor 6 follow; free before total, the other way round
            // than in HealthMemory.
            decoded_is(r.diskFree, 4);
            decoded_is(r.diskTotal, 5);
            decoded_is(r.floor, 6);
          }),
      row<UploadEntry>(
          R"({"name":"name-text","kind":"kind-text","size":2,"type":"type-text","items":3,)"
          R"("modified":4})",
          {},
          [](const UploadEntry& r) {
            // An entry is a file or a folder by its kind; size and items are both numbers, 2 and
            // 3, and which of them applies depends on that.
            decoded_is(r.name, "name-text");
            decoded_is(r.kind, "kind-text");
            decoded_is(r.size, 2);
            decoded_is(r.type, "type-text");
            decoded_is(r.items, 3);
            // Four, after items with 3.
            decoded_is(r.modified, 4);
          }),
      row<UploadListing>(
          R"({"root":"root-text","dir":"dir-text","entries":[{"name":"name-text",)"
          R"("kind":"kind-text","size":2,"type":"type-text","items":3,"modified":4}],)"
          R"("truncated":true,"keepDays":5,"usage":{"bytes":6,"files":7,"bytesAtLeast":true,)"
          R"("diskFree":8,"diskTotal":9,"floor":10}})",
          {},
          [](const UploadListing& r) {
            decoded_is(r.root, "root-text");
            decoded_is(r.dir, "dir-text");
            decoded_is(r.truncated, true);
            // Five, after the numbers of the entry and before those of the nested usage, which run
            // from 6 to 10.
            decoded_is(r.keepDays, 5);
          }),
      row<UploadKeep>(
          R"({"keepDays":2,"usage":{"bytes":3,"files":4,"bytesAtLeast":true,"diskFree":5,)"
          R"("diskTotal":6,"floor":7}})",
          {}, [](const UploadKeep& r) { decoded_is(r.keepDays, 2); }),
      row<UploadKeepAsk>(R"({"keepDays":2})", {"keepDays"},
                         [](const UploadKeepAsk& r) { decoded_is(r.keepDays, 2); }),
      row<UploadPasted>(R"({"ok":true,"pasted":true})", {},
                        [](const UploadPasted& r) {
                          // ok and pasted are two flags, so the answer can say that the ask was in
                          // order and that nothing was pasted.
                          decoded_is(r.ok, true);
                          decoded_is(r.pasted, true);
                        }),
  });
}

// base/wire/usage.h
TEST(WireRecords, Usage) {
  check_all({
      row<UsageWindow>(R"({"id":"id-text","kind":"kind-text","label":"label-text","minutes":2,)"
                       R"("usedPercent":3.5,"resetsAt":4})",
                       {},
                       [](const UsageWindow& r) {
                         // One window of a limit; id, kind and label are three texts in a row.
                         decoded_is(r.id, "id-text");
                         decoded_is(r.kind, "kind-text");
                         decoded_is(r.label, "label-text");
                         decoded_is(r.minutes, 2);
                         // A fraction with whole numbers on both sides of it: minutes is 2 and
                         // resetsAt is 4. An integer member would not give 3.5 back.
                         decoded_is(r.usedPercent, 3.5);
                         decoded_is(r.resetsAt, 4);
                       }),
      row<UsageWindowMore>(R"({"reset":true})", {},
                           [](const UsageWindowMore& r) { decoded_is(r.reset, true); }),
      row<UsageAgent>(
          R"({"agent":"agent-text","state":"state-text","plan":"plan-text",)"
          R"("windows":[{"id":"id-text","kind":"kind-text","label":"label-text","minutes":2,)"
          R"("usedPercent":3.5,"resetsAt":4}],"observedAt":5})",
          {},
          [](const UsageAgent& r) {
            // The nested window is compared as bytes. Its numbers are 2, 3.5 and 4, so observedAt
            // goes on with 5.
            decoded_is(r.agent, "agent-text");
            decoded_is(r.state, "state-text");
            decoded_is(r.plan, "plan-text");
            decoded_is(r.observedAt, 5);
          }),
      row<UsageAgentMore>(
          R"({"source":"source-text","account":{"account-raw":1},"profile":"profile-text"})", {},
          [](const UsageAgentMore& r) {
            // source and profile are texts with the raw account between them; the typed form of an
            // account is UsageAccount.
            decoded_is(r.source, "source-text");
            decoded_is(r.profile, "profile-text");
          }),
      row<UsageAccount>(R"({"id":"id-text","label":"label-text","plan":"plan-text"})", {},
                        [](const UsageAccount& r) {
                          // The three texts of an account. UsageAgent has a plan of its own under
                          // the same key, one level up.
                          decoded_is(r.id, "id-text");
                          decoded_is(r.label, "label-text");
                          decoded_is(r.plan, "plan-text");
                        }),
      row<GuardAgent>(R"({"agent":"agent-text","profile":"profile-text","state":"state-text",)"
                      R"("reason":"reason-text","left":2.5,"timeLeft":3.5,"guarded":true})",
                      {},
                      [](const GuardAgent& r) {
                        decoded_is(r.agent, "agent-text");
                        decoded_is(r.profile, "profile-text");
                        // Plain text, with the reason after it; neither is checked against a list
                        // of words by the record.
                        decoded_is(r.state, "state-text");
                        decoded_is(r.reason, "reason-text");
                        // left is 2.5 and timeLeft is 3.5: the two fractions that a guard weighs,
                        // of one type and side by side.
                        decoded_is(r.left, 2.5);
                        decoded_is(r.timeLeft, 3.5);
                        decoded_is(r.guarded, true);
                      }),
      row<GuardAgentMore>(R"({"m":2.5,"floor":3.5})", {},
                          [](const GuardAgentMore& r) {
                            // Two fractions, 2.5 and 3.5. wire_keys joins this record to
                            // GuardAgent in one row, so floor appears there beside left and
                            // timeLeft.
                            decoded_is(r.m, 2.5);
                            decoded_is(r.floor, 3.5);
                          }),
      row<Guard>(R"({"on":true,"agents":[{"agent":"agent-text","profile":"profile-text",)"
                 R"("state":"state-text","reason":"reason-text","left":2.5,"timeLeft":3.5,)"
                 R"("guarded":true}]})",
                 {}, [](const Guard& r) { decoded_is(r.on, true); }),
      row<UsagePoll>(R"({"poll":"poll-text"})", {},
                     [](const UsagePoll& r) { decoded_is(r.poll, "poll-text"); }),
      row<GuardAsk>(R"({"on":true})", {"on"}, [](const GuardAsk& r) { decoded_is(r.on, true); }),
      row<UsageReport>(
          R"({"agents":[{"agent":"agent-text","state":"state-text","plan":"plan-text",)"
          R"("windows":[{"id":"id-text","kind":"kind-text","label":"label-text","minutes":2,)"
          R"("usedPercent":3.5,"resetsAt":4}],"observedAt":5}],"levels":[6.5],)"
          R"("guard":{"on":true,"agents":[{"agent":"agent-text","profile":"profile-text",)"
          R"("state":"state-text","reason":"reason-text","left":7.5,"timeLeft":8.5,)"
          R"("guarded":true}]}})",
          {},
          [](const UsageReport& r) {
            // Looks into the first agent and the first level by at(0), so an answer that lost its
            // lists fails and does not read past an end.
            decoded_is(r.agents.at(0).agent, "agent-text");
            decoded_is(r.agents.at(0).state, "state-text");
            decoded_is(r.agents.at(0).plan, "plan-text");
            decoded_is(r.agents.at(0).observedAt, 5);
            // A list of plain fractions and not of records, so the element itself is compared.
            decoded_is(r.levels.at(0), 6.5);
            // The guard is reached through an arrow, as it may be absent from a report; GuardAsk,
            // which sets it, requires its one key.
            decoded_is(r.guard->on, true);
          }),
  });
}

// base/wire/whatsnew.h
TEST(WireRecords, Whatsnew) {
  check_all({
      row<Release>(R"({"version":"version-text","date":"date-text","changes":["changes-text"],)"
                   R"("title":"title-text","notes":"notes-text"})",
                   {},
                   [](const Release& r) {
                     // The version and the date are both texts, so no order between releases can
                     // be taken from the types; it is the order of the list that counts.
                     decoded_is(r.version, "version-text");
                     decoded_is(r.date, "date-text");
                     decoded_is(r.title, "title-text");
                     // title and notes follow the list of changes, and the golden keeps them
                     // there.
                     decoded_is(r.notes, "notes-text");
                   }),
      row<WhatsNew>(R"({"version":"version-text","releases":[{"version":"version-text",)"
                    R"("date":"date-text","changes":["changes-text"],"title":"title-text",)"
                    R"("notes":"notes-text"}]})",
                    {}, [](const WhatsNew& r) { decoded_is(r.version, "version-text"); }),
      row<WhatsNewRefusal>(R"({"error":"error-text","version":"version-text"})", {},
                           [](const WhatsNewRefusal& r) {
                             // Sends the version along with the error, so a client learns it even
                             // when the notes could not be had. In the wire_keys row that joins
                             // WhatsNew with this record, the key version therefore appears twice.
                             decoded_is(r.error, "error-text");
                             decoded_is(r.version, "version-text");
                           }),
  });
}

// base/wire/events.h and base/wire/terminal.h hold fields only, which each
// side binds to records of its own (qv/watch/sender.cpp, qv/agent/relay.cpp,
// qv/remote/remote.cpp): here records of the members' types those keep.
struct EventBatchOf {
  // Stands in for the records that the share and others bind to the shared table of keys. The
  // table is what is tested; this struct only has to have members of fitting types and names.
  std::string machine, id;
  // Starts as an empty array and not as null, so a batch without events is written as [].
  ojson events = ojson::array();
};
// Smaller than the Subagents of the agents route: done and lost, without running and without the
// items. The event has a running of its own on the outer level.
struct EventSubagentsOf {
  int done = 0, lost = 0;
};
// Members in two groups: those with a plain type hold a value in each event, those in an optional
// belong to some kinds of event and stay empty in the others. The optional ones keep an unset
// number apart from 0, and an unset flag apart from false.
struct EventOf {
  std::string type, eventId;
  // Given as 3 in the golden. It has 64 bits, as have the other times and lengths here.
  int64_t at = 0;
  std::string session, paneId;
  // An empty array by default, so an event with nothing attached has a list and not a null.
  ojson attached = ojson::array();
  std::optional<ojson> sessions;
  std::optional<std::string> machineState, promptId, kind, agent;
  // An optional flag has three states: true, false and not said, which a plain bool would fold
  // into two.
  std::optional<bool> gate;
  std::optional<std::string> reason;
  std::optional<int64_t> durationMs;
  std::optional<std::string> result;
  // A nested record, so its own declaration has to come before the one of EventOf in the
  // specializations below.
  std::optional<EventSubagentsOf> subagents;
  std::optional<int64_t> turnMs;
  std::optional<int> running;
  std::optional<std::string> docId;
  // Two optional numbers, size and level, set to 7 and 8 in the golden so that the pair is told
  // apart.
  std::optional<int64_t> size, level;
  // Raw JSON, as the event does not look into it; what such an object can hold is described by
  // SealedOf.
  std::optional<ojson> sealed;
};
// The plain members are those that name the place and the kind, the optional ones hold the
// content, which differs by type. The first member starts at 1, so a record that is built without
// setting it still says 1.
struct SealedOf {
  int v = 1;
  std::string type, machine, session, paneId;
  std::optional<std::string> title, body, docId, docTitle;
  std::optional<ojson> prompt;
};
// An optional text, so an answer without a token is told from one with an empty token.
struct TerminalTokenOf {
  std::optional<std::string> token;
};
struct TerminalHelloOf {
  // Written with capitals, as is its key in the golden; keys are compared exactly, so "authToken"
  // would be skipped as an unknown key.
  std::string AuthToken;
  // Width before height. The golden uses 80 and 24, two different numbers, so columns and rows
  // cannot be exchanged unseen.
  int columns = 0, rows = 0;
};

}  // namespace
}  // namespace base::wire

// The specializations stand outside base::wire for the same reason as the ones near the top of the
// file: the namespace they are declared in must enclose base::records.
template <>
struct base::records::Decl<base::wire::EventBatchOf> {
  using R = base::wire::EventBatchOf;
  // Differs from the C++ type, which has "Of" at its end; the failure messages show this shorter
  // name.
  static constexpr std::string_view name = "EventBatch";
  // The names come from a template over the record, so this record needs no struct of member
  // pointers written by hand, as ShareOption does. It has to have members under the names the
  // template asks for.
  static constexpr auto fields = base::wire::event_batch_fields<base::wire::EventBatchNamesOf<R>>();
};
// Comes before the specialization for EventOf, which holds this record in an optional and may need
// its declaration when it is read or written.
template <>
struct base::records::Decl<base::wire::EventSubagentsOf> {
  using R = base::wire::EventSubagentsOf;
  // Goes by its own name although the table is called turn_subagents_fields: the table holds keys,
  // and the record that uses it chooses the name.
  static constexpr std::string_view name = "EventSubagents";
  static constexpr auto fields =
      base::wire::turn_subagents_fields<base::wire::TurnSubagentsNamesOf<R>>();
};
// Joins two tables into one tuple, so the fields that events share come first and those of the
// kinds follow. Exchanging the two arguments of tuple_cat would change the order on the wire and
// fail the golden.
template <>
struct base::records::Decl<base::wire::EventOf> {
  using R = base::wire::EventOf;
  static constexpr std::string_view name = "Event";
  // The result is one flat tuple, so `check` walks the fields of both tables alike and the written
  // event has no nesting for them.
  static constexpr auto fields =
      std::tuple_cat(base::wire::event_fields<base::wire::EventNamesOf<R>>(),
                     base::wire::event_kind_fields<base::wire::EventKindNamesOf<R>>());
};
// Also made of two tables with separate names. A side that needs the first part alone can bind
// only that one, which is why the second is a table of its own.
template <>
struct base::records::Decl<base::wire::SealedOf> {
  using R = base::wire::SealedOf;
  static constexpr std::string_view name = "Sealed";
  static constexpr auto fields =
      std::tuple_cat(base::wire::sealed_fields<base::wire::SealedNamesOf<R>>(),
                     base::wire::sealed_more_fields<base::wire::SealedMoreNamesOf<R>>());
};
// One field, so the unknown key is tried at the front twice and once at the end: the size is 1 and
// half of it is 0.
template <>
struct base::records::Decl<base::wire::TerminalTokenOf> {
  using R = base::wire::TerminalTokenOf;
  static constexpr std::string_view name = "TerminalToken";
  static constexpr auto fields =
      base::wire::terminal_token_fields<base::wire::TerminalTokenNamesOf<R>>();
};
// The last of these declarations; the names template binds AuthToken, columns and rows to the
// struct above.
template <>
struct base::records::Decl<base::wire::TerminalHelloOf> {
  using R = base::wire::TerminalHelloOf;
  static constexpr std::string_view name = "TerminalHello";
  static constexpr auto fields =
      base::wire::terminal_hello_fields<base::wire::TerminalHelloNamesOf<R>>();
};

namespace base::wire {
namespace {

// base/wire/events.h
TEST(WireRecords, Events) {
  check_all({
      row<EventBatchOf>(R"({"machine":"machine-text","id":"id-text","events":[{"e":1}]})", {},
                        [](const EventBatchOf& r) {
                          // machine and id are both texts and the first two keys. The events after
                          // them are raw, so the batch passes them on without knowing their
                          // fields.
                          decoded_is(r.machine, "machine-text");
                          decoded_is(r.id, "id-text");
                        }),
      row<EventSubagentsOf>(R"({"done":1,"lost":2})", {},
                            [](const EventSubagentsOf& r) {
                              // One and two here, lower than in most rows; the two still differ
                              // from each other and from the default of 0, which is what the check
                              // needs.
                              decoded_is(r.done, 1);
                              decoded_is(r.lost, 2);
                            }),
      row<EventOf>(
          R"({"type":"type-text","eventId":"eventId-text","at":3,"session":"session-text",)"
          R"("paneId":"paneId-text","attached":["attached-text"],"sessions":["sessions-text"],)"
          R"("machineState":"machineState-text","promptId":"promptId-text","kind":"kind-text",)"
          R"("agent":"agent-text","gate":true,"reason":"reason-text","durationMs":4,)"
          R"("result":"result-text","subagents":{"done":1,"lost":2},"turnMs":5,"running":6,)"
          R"("docId":"docId-text","size":7,"level":8,"sealed":{"sealed-key":1}})",
          {},
          [](const EventOf& r) {
            // The golden fills the fields of each kind at once, which no single event needs to do;
            // the row tests the table and not a likely event.
            decoded_is(r.type, "type-text");
            decoded_is(r.eventId, "eventId-text");
            // Three, so it is told from done 1 and lost 2 in the nested subagents.
            decoded_is(r.at, 3);
            decoded_is(r.session, "session-text");
            decoded_is(r.paneId, "paneId-text");
            // The first of the optional texts. decoded_is compares it with an optional that holds
            // the text, so an unset one fails here and is not dereferenced.
            decoded_is(r.machineState, "machineState-text");
            decoded_is(r.promptId, "promptId-text");
            decoded_is(r.kind, "kind-text");
            decoded_is(r.agent, "agent-text");
            decoded_is(r.gate, true);
            decoded_is(r.reason, "reason-text");
            // durationMs is 4 and turnMs is 5, two lengths of one type with a text and a nested
            // record between them.
            decoded_is(r.durationMs, 4);
            decoded_is(r.result, "result-text");
            decoded_is(r.turnMs, 5);
            // On the event's own level, right after the turn's length, and not inside subagents,
            // which has done and lost alone.
            decoded_is(r.running, 6);
            decoded_is(r.docId, "docId-text");
            decoded_is(r.size, 7);
            // size is 7 and level is 8, neighbours of the same optional type; the sealed object
            // after them is raw and compared as bytes.
            decoded_is(r.level, 8);
          }),
      row<SealedOf>(R"({"v":1,"type":"type-text","machine":"machine-text",)"
                    R"("session":"session-text","paneId":"paneId-text","title":"title-text",)"
                    R"("body":"body-text","docId":"docId-text","docTitle":"docTitle-text",)"
                    R"("prompt":{"prompt-key":1}})",
                    {},
                    [](const SealedOf& r) {
                      decoded_is(r.v, 1);
                      decoded_is(r.type, "type-text");
                      // machine, session and paneId follow the type as plain texts, so where it
                      // came from can be read even when the optional content is absent.
                      decoded_is(r.machine, "machine-text");
                      decoded_is(r.session, "session-text");
                      decoded_is(r.paneId, "paneId-text");
                      // title and docTitle are two optional texts, as are body and docId between
                      // them; each value repeats its full key, so docTitle cannot pass for title.
                      decoded_is(r.title, "title-text");
                      decoded_is(r.body, "body-text");
                      decoded_is(r.docId, "docId-text");
                      decoded_is(r.docTitle, "docTitle-text");
                    }),
  });
}

// base/wire/terminal.h
TEST(WireRecords, Terminal) {
  check_all({
      row<TerminalTokenOf>(R"({"token":"token-text"})", {},
                           [](const TerminalTokenOf& r) { decoded_is(r.token, "token-text"); }),
      row<TerminalHelloOf>(R"({"AuthToken":"AuthToken-text","columns":80,"rows":24})", {},
                           [](const TerminalHelloOf& r) {
                             // The member and the key agree in their capitals, and the value
                             // "AuthToken-text" follows the rule of the other rows.
                             decoded_is(r.AuthToken, "AuthToken-text");
                             // Eighty against 24 for the rows: with the two bound the wrong way
                             // round this would read 24, while the text written back would be the
                             // golden again.
                             decoded_is(r.columns, 80);
                             decoded_is(r.rows, 24);
                           }),
  });
}

}  // namespace
}  // namespace base::wire
