// The key table of every share and project record (its message name and its
// keys in declared order), the buffered readings (team leads, split sizes, a
// window number), a saved tab's kind tag, and the two small lookups.
#include <gtest/gtest.h>

#include "desktop/records/layouts.h"
#include "desktop/records/lookups.h"
#include "desktop/records/orch_history.h"
#include "desktop/records/project.h"
#include "desktop/records/replies.h"
#include "desktop/records/saved_tab_kind.h"
#include "desktop/records/testing.h"

namespace desktop::records {
namespace {

using testing::failures;
using testing::keys_of;

// One row of the key check. `name` and `keys` are what the test expects, written by hand;
// `have_name` and `have_keys` are what the record's Decl gives, so a changed table shows up as a
// difference between the two halves.
struct KeyTable {
  std::string_view name;
  // The expected keys as one text with a single space between them, the same shape joined() gives,
  // so that the two compare directly.
  std::string keys;
  // A view, not a copy: it points at the constant held by Decl<R>, which outlives the row.
  std::string_view have_name;
  std::vector<std::string> have_keys;
};

// Builds a row for one record type. R can't be deduced from the arguments, so each call names it.
// Only the expected half comes from the caller; the other half is read from R itself.
template <Record R>
KeyTable table(std::string_view name, std::string keys) {
  // The values fill KeyTable by position, so they must stay in the order its fields are declared.
  // Both names are string views, and swapping them would still compile.
  return {name, std::move(keys), Decl<R>::name, keys_of<R>()};
}

// Puts a space before each key but the first: {"tty", "pids"} gives "tty pids", and an empty list
// gives "".
std::string joined(const std::vector<std::string>& keys) {
  std::string out;
  for (auto& k : keys) out += (out.empty() ? "" : " ") + k;
  return out;
}

// The order of keys is checked as well as their presence, because a record can also be read from
// an array, where a value's place decides its field. Moving a key in a Decl changes what such an
// array means.
TEST(RecordKeys, EveryTableInDeclaredOrder) {
  // The text is the record's message name, which may differ from the C++ type: VersionReply is
  // "Version" and BlockReply is "B". It is the name a failure shows after "expected struct". The
  // order of the rows has no effect, but the keys inside a row must follow the declaration.
  const std::vector<KeyTable> tables = {
      table<SessionInfo>("SessionInfo",
                         "name windows attached created currentWindow icon command agents id"),
      table<WindowInfo>("WindowInfo", "index id name active width icon command repo"),
      table<AgentPane>("AgentPane",
                       "id session state window pane agent icon title since turn lastTurnMs prompt "
                       "orch subagents team "
                       "teammates"),
      table<PaneOrch>("PaneOrch",
                      "run role parent name done worktree adopted about brief briefState briefAt"),
      table<Prompt>("Prompt", "id kind title question detail options allowText tool questions"),
      table<DocMeta>("DocMeta",
                     "id title session windowName agent source createdAt updatedAt version size "
                     "fileName folder path"),
      table<Sample>("Sample",
                    "at cpu load1 memUsed swapUsed swapTotal qvRss qvProcs qvCpu qvSelfRss "
                    "qvSelfProcs qvSelfCpu"),
      table<GuardAgent>("GuardAgent", "agent profile state reason left timeLeft guarded"),
      table<GraphNode>(
          "GraphNode",
          "id kind agent label detail state since window windowName pane role team parent "
          "startedAt endedAt "
          "run done summary worktree fan session adopted about brief briefState briefAt"),
      table<VersionReply>(
          "Version",
          "mux persistent muxSocket hostname slug close os ptys agentWatch chat chatAgents "
          "streamWs docs "
          "upload chatSubagents adopt paneHistory worktrees vault uiMode git remoteWorkers version "
          "orchEvents upgrade handover restore usageGuard actionsBoard actionsBoards adoptBrief "
          "vaultReady"),
      table<UpgradeStatus>("UpgradeStatus",
                           "id state from to current version reason rolledBack alreadyLatest "
                           "already hooksUpdated error "
                           "why detail retryAfter"),
      table<WorkerChanges>("WorkerChanges",
                           "id name branch base path repo status diff done summary fan members "
                           "truncated tree baseLine"),
      table<FanMember>("FanMember", "id name agent done summary stat dirty"),
      table<Tree>("Tree", "id run worker pane agent done asker missing"),
      table<Asked>("Asked", "tree pane window session agent reused file stage error"),
      table<Adopted>("Adopted",
                     "run name told members state since lastAsked cwd branch about briefState"),
      table<ProjectSaved>("Saved",
                          "file run label bytes archived conversations warning members refs"),
      table<ProjectMember>(
          "Member", "name role agent key parent session window dir conv machine live done summary"),
      table<RefBlock>("RefBlock", "name agent conv found included path rel bytes"),
      table<OpenedMember>(
          "OpenedMember",
          "name role agent parent conversation conv pane session window dir context why"),
      table<Manifest>("Manifest",
                      "format version run label objective saved host qv conversations warning"),
      table<ShownMember>("ShownMember", "open dirNow why"),
      table<TeamLead>("TeamLead", "run members"),
      table<ChatSnapshot>(
          "Snapshot",
          "pane agent sessionId unavailable movedTo since cause messages hasMore before turn"),
      table<ChatMessage>("Message", "id role blocks turn ts agent parentId subagent error offset"),
      table<ChatBlock>(
          "Block", "type text name callId summary input output isError path hunks clipped size"),
      table<ChatFrame>("Frame", "event data"),
      table<BlockReply>("B", "block"),
      table<Ptys>("Ptys", "max used approx full level ghosts ghostShells ghostsAt"),
      table<Ghost>("Ghost", "tty procs startedAt ageSec cwd argv pids"),
      table<CleanOutcome>("Outcome", "tty state pids left"),
      table<HealthReply>("Health", "ptys"),
      table<Machine>("Machine",
                     "slug name hostname url online seen sessions status os level metrics usage"),
      table<MetricsLatest>("MetricsLatest",
                           "at memUsed memTotal swapUsed swapTotal qvRss qvProcs qvCpu qvSelfRss "
                           "qvSelfProcs qvSelfCpu"),
      table<PaneHistory>("PaneHistory", "pane width height alt mouse inMode historySize text"),
      table<StatusFile>("StatusFile", "path from staged unstaged untracked conflict"),
      table<DiffFile>("DiffFile",
                      "path from status additions deletions binary hidden truncated hunks"),
      table<GitHunk>("Hunk", "header lines"),
      table<DiffLine>("DiffLine", "kind old new text"),
      table<SavedLayout>("Saved", "layout width height panes"),
  };
  // EXPECT rather than ASSERT, so one wrong record does not hide the ones after it.
  for (auto& t : tables) {
    EXPECT_EQ(t.have_name, t.name);
    // Comparing the joined text catches a missing, an added, a renamed and a moved key at once.
    // The record's name is printed because the keys alone don't tell which row failed.
    EXPECT_EQ(joined(t.have_keys), t.keys) << t.name;
  }
  // A key matches only as written.
  EXPECT_EQ(match_metrics_latest_key("memUsed"), 1u);
  // A match gives the key's index from 0; no match gives the number of keys. MetricsLatest has 11
  // keys, 0 to 10, so 11 means "not found". Adding a key to a record moves this number too.
  EXPECT_EQ(match_metrics_latest_key("MemUsed"), 11u);
  EXPECT_EQ(match_metrics_latest_key("memused"), 11u);
  // An empty key matches nothing: Machine has 12 keys, so the answer is 12.
  EXPECT_EQ(match_machine_key(""), 12u);
  // PaneHistory has 8 keys and `cursorX` is not one of them.
  EXPECT_EQ(match_pane_history_key("cursorX"), 8u);
  // `run` is a key of other records, such as Tree and Asked, but not of the 15 in WorkerChanges.
  EXPECT_EQ(match_worker_changes_key("run"), 15u);
  // Found keys again: `isError` is the eighth key of a chat block, so its index is 7.
  EXPECT_EQ(chat_block_field("isError"), 7u);
  // `pids` is the last of Ghost's 7 keys, index 6, one below the "not found" value.
  EXPECT_EQ(ghost_field("pids"), 6u);
}

// Here the text is first parsed into a Content and the value is read from that. The failures of
// this second step carry no line and column, unlike those read straight from the text.
TEST(RecordPaths, BufferedValues) {
  // Text that is not JSON marks the test as failed and gives an empty Content, so the caller can
  // go on. The error is only asked for when the check fails, since the streamed part is not
  // evaluated otherwise.
  auto content = [](std::string_view text) {
    auto c = parse<Content>(text);
    EXPECT_TRUE(c) << c.error().text();
    return c ? *c : Content{};
  };
  // Turns either outcome into one text, with "!" in front of a failure, so that each case below is
  // a single comparison.
  auto lead = [&](std::string_view text) {
    auto got = read_team_lead_buffered(content(text));
    return got ? "run=" + got->run + " members=" + std::to_string(got->members)
               : "!" + got.error().text();
  };
  // The array form: values are taken by position, `run` and then `members`.
  EXPECT_EQ(lead(R"(["r-1",2])"), "run=r-1 members=2");
  // Too few elements are no failure; the fields left over keep their defaults.
  EXPECT_EQ(lead("[]"), "run= members=0");
  // An unknown key is passed over, and both fields keep their defaults.
  EXPECT_EQ(lead(R"({"x":1})"), "run= members=0");
  // Too many elements are a failure, and the text gives the full length of the array, not the
  // number left over.
  EXPECT_EQ(lead(R"(["r",1,2])"), "!invalid length 3, expected 2 elements in sequence");
  // A repeated key fails even though both values are of the right type; the last one does not win.
  EXPECT_EQ(lead(R"({"run":"a","run":"b"})"), "!duplicate field `run`");
  // The right kind of value but out of range, hence "invalid value"; a wrong kind of value is
  // "invalid type", as in the next case.
  EXPECT_EQ(lead(R"({"members":-1})"), "!invalid value: integer `-1`, expected u32");
  EXPECT_EQ(lead("5"), "!invalid type: integer `5`, expected struct TeamLead");

  // A split's sizes and a saved tab's window number.
  auto sizes = parse_buffered<std::vector<float>>(content("[0.5,1]"));
  // ASSERT, because the next check dereferences the result.
  ASSERT_TRUE(sizes);
  // Both numbers have an exact float form, so comparing with == is sound. The integer 1 is
  // accepted where a float is wanted.
  EXPECT_EQ(*sizes, (std::vector<float>{0.5f, 1.0f}));
  EXPECT_EQ(parse_buffered<std::vector<float>>(content(R"([0.5,"x"])")).error().text(),
            "invalid type: string \"x\", expected f32");
  // The largest int64_t is still read exactly.
  EXPECT_EQ(*parse_buffered<int64_t>(content("9223372036854775807")), INT64_MAX);
  // One more than the largest int64_t is refused rather than wrapped to a negative number.
  EXPECT_EQ(parse_buffered<int64_t>(content("9223372036854775808")).error().text(),
            "invalid value: integer `9223372036854775808`, expected i64");
  // A number written with a fraction is not taken for an integer, even when it has a whole value
  // as -2.0 does.
  EXPECT_EQ(parse_buffered<int64_t>(content("-2.0")).error().text(),
            "invalid type: floating point `-2.0`, expected i64");
}

TEST(RecordPaths, SavedTabKinds) {
  // Reads straight from the text with a JsonReader, so these failures end with a line and column.
  // The kind comes back as the enum's number in text form, a failure as "!" and its message.
  auto kind = [](std::string_view text) -> std::string {
    JsonReader r(text);
    SavedTabKind k{};
    // The function itself only tells success from failure; the message has to be fetched from the
    // reader.
    if (!read_saved_tab_kind(r, k)) return "!" + r.error_text();
    return std::to_string(static_cast<int>(k));
  };
  // The expected number is taken from the enum, so reordering SavedTabKind does not break this
  // test.
  EXPECT_EQ(kind(R"("doc")"), std::to_string(static_cast<int>(SavedTabKind::Doc)));
  EXPECT_EQ(kind(R"("docs")"), std::to_string(static_cast<int>(SavedTabKind::Docs)));
  // The escape stands for `t`, so the name is matched after escapes are decoded.
  EXPECT_EQ(kind(R"("\u0074erm")"), std::to_string(static_cast<int>(SavedTabKind::Term)));
  // The names and their order are part of the message; a new kind has to be added here at its
  // place.
  const std::string list =
      "expected one of `term`, `docs`, `metrics`, `graph`, `settings`, `shortcuts`, `vault`, `doc`";
  // Names match by exact case. The column is that of the closing quote: `"Docs"` is 6 characters
  // long.
  EXPECT_EQ(kind(R"("Docs")"), "!unknown variant `Docs`, " + list + " at line 1 column 6");
  // A trailing space is not trimmed; it stays in the name and moves the column to 7.
  EXPECT_EQ(kind(R"("term ")"), "!unknown variant `term `, " + list + " at line 1 column 7");
  EXPECT_EQ(kind(R"("")"), "!unknown variant ``, " + list + " at line 1 column 2");
  EXPECT_EQ(kind("3"),
            "!invalid type: integer `3`, expected variant identifier at line 1 column 1");
  EXPECT_EQ(kind("null"), "!invalid type: null, expected variant identifier at line 1 column 4");
  // With no input there is no character to point at, so the column is 0.
  EXPECT_EQ(kind(""), "!EOF while parsing a value at line 1 column 0");
}

// Covers normalize_distro_id and reply_error_text, which have no state in common.
TEST(RecordLookups, DistroIdsAndErrorTexts) {
  struct Want {
    std::string id, normal;
  };
  // Ids are lowercased, and some then map to another name. `opensuse-` with anything after it, or
  // nothing, becomes `opensuse`, while `opensusex` lacks the hyphen and stays as it is. The last
  // two rows show that lowercasing goes beyond ASCII, with a capital sigma at the end of a word
  // turning into its final form.
  for (auto& [id, normal] : std::vector<Want>{{"Ubuntu", "ubuntu"},
                                              {"RedHat", "rhel"},
                                              {"SLES", "opensuse"},
                                              {"openSUSE-Leap", "opensuse"},
                                              {"opensusex", "opensusex"},
                                              {"opensuse", "opensuse"},
                                              {"opensuse-", "opensuse"},
                                              {"ArchARM", "arch"},
                                              {"raspios", "raspbian"},
                                              {"arch", "arch"},
                                              {"", ""},
                                              {"ÉLITE", "élite"},
                                              {"ΟΔΟΣ", "οδος"}})
    EXPECT_EQ(normalize_distro_id(id), normal) << id;

  // An empty text is still a text: the result holds "" and is not nullopt.
  EXPECT_EQ(reply_error_text(Json::parse(R"({"error":""})")), std::optional<std::string>(""));
  EXPECT_EQ(reply_error_text(Json::parse(R"({"error":"gone","x":1})")),
            std::optional<std::string>("gone"));
  // A null is treated like a value of the wrong type, not like an empty text.
  EXPECT_EQ(reply_error_text(Json::parse(R"({"error":null})")), std::nullopt);
  EXPECT_EQ(reply_error_text(Json::parse(R"({"error":5})")), std::nullopt);
  // The whole document is the text "error", not an object with that key, so there is nothing to
  // find.
  EXPECT_EQ(reply_error_text(Json::parse(R"("error")")), std::nullopt);
}

}  // namespace
}  // namespace desktop::records
