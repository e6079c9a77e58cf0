// The tables that another side writes or reads in an order of its own: each
// one's keys in the order they go on the wire, with their kinds, as
// literals. A share-side table holds the desktop's fields and the ones only
// other clients read; a field moved, dropped or added shows here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/wire/agents.h"
#include "base/wire/close.h"
#include "base/wire/docs.h"
#include "base/wire/graph.h"
#include "base/wire/hooks.h"
#include "base/wire/orch.h"
#include "base/wire/orch_events.h"
#include "base/wire/orch_workers.h"
#include "base/wire/panes.h"
#include "base/wire/restore.h"
#include "base/wire/testing.h"
#include "base/wire/usage.h"
#include "base/wire/version.h"

namespace base::wire {
namespace {

// Records with every member a table names; the members' types do not
// matter to a table's text.
struct OrchAll : PaneOrch, PaneOrchMore {};
// Both bindings are taken over the joined record, so one type answers for each member name the
// share's table asks for. The two bases must not share a member name: the lookup through this
// struct would be ambiguous and the test would not compile.
struct OrchAllNames : PaneOrchNamesOf<OrchAll>, PaneOrchMoreNamesOf<OrchAll> {};
// Joins two ready bindings without a joined record beneath them. That is enough here because the
// tests look only at a field's key and kind and never read a value through its member pointer.
struct OptionAllNames : PromptOptionNames, PromptOptionMoreNames {};
struct PromptAll : Prompt, PromptMore {};
// Serves two tables, the pane's main fields and the lone "orch" field that follows its report. The
// coverage test has to join the two before it compares keys.
struct PaneAll : AgentPane, AgentPaneMore {};
struct UsageAgentAll : UsageAgent, UsageAgentMore {};
struct GuardAgentAll : GuardAgent, GuardAgentMore {};
struct UpgradeInfoAllNames : UpgradeInfoNames, UpgradeInfoMoreNames {};
// Zoomed and geometry are declared by hand because PaneRow, which has them, also has id and
// active, as PaneInfo does. With both as bases, naming id or active through this struct would be
// ambiguous.
struct PaneRowAll : PaneInfo, PaneRowMore {
  int zoomed, geometry;
};
// Between them the bases name four members (window, index, id, active) and seven more (windowId to
// title). With the two below that makes the thirteen that pane_row_share_fields asks for.
struct PaneRowAllNames : PaneInfoNamesOf<PaneRowAll>, PaneRowMoreNamesOf<PaneRowAll> {
  static constexpr auto zoomed = &PaneRowAll::zoomed;
  static constexpr auto geometry = &PaneRowAll::geometry;
};
// One record must hold the cursor beside the rest, since the share's table puts cursorX and
// cursorY between historySize and text and takes all its member pointers from a single type.
struct PaneHistoryAll : PaneHistory, PaneHistoryCursor {};
struct UpgradeStateAll {
  int id, state, from, to, version, alreadyLatest, reason, rolledBack, why, hooksUpdated, channel,
      pid, startedAt, updatedAt, finishedAt, starts, log;
};
// Used for three tables: what a restore did, its full answer and a decline's answer. The first
// one's twelve keys, steps to commands, also open the second, so a change to them has to be made
// in both literals.
struct RestoreAll : RestoreDone, RestoreDoneMore {};
struct CloseRunningAllNames : CloseRunningNames, CloseRunningMoreNames {};
struct CloseWindowAllNames : CloseWindowNames, CloseWindowMoreNames {};
struct ClosePreviewAllNames : ClosePreviewNames, ClosePreviewMoreNames {};
using AdoptedNames = OrchAdoptedAllNamesOf<OrchAdoptAnswer>;
using NodeNames = GraphNodeNames<GraphNodeOf<nlohmann::ordered_json>>;
struct TreeAll : OrchTree, OrchTreeMore {};
// Binds the names over the joined TreeAll, while the coverage test takes the declared side from
// OrchTree and OrchTreeMore themselves. The two sides can still be compared because only their
// keys are.
struct TreeAllNames : OrchTreeNamesOf<TreeAll>, OrchTreeMoreNamesOf<TreeAll> {};
// Built once at compile time and shared by both tests, so the order check and the coverage check
// look at the same table.
constexpr auto tree_share_fields = orch_tree_share_fields<TreeAllNames>();

// One row of the order check: a label for the failure message, the text made from the table, and
// the text expected.
struct Order {
  std::string_view name;
  // Owns its text, which is built at run time for each row; the other two members only view string
  // literals.
  std::string have;
  // Keys stand one space apart, each followed directly by the marks of its kind. In the pane row,
  // a defaulted field reads "window", an omit_empty one "command*" and an
  // optional_element_omit_empty one "geometry?*". Where a literal is split over lines, the space
  // at the end of a piece is part of the text.
  std::string_view want;
};

// Compares whole strings, so a swap of two keys or a change of kind fails even when the set of
// keys stays the same, which the coverage test below would let through.
TEST(WireOrders, EachTableInItsWireOrder) {
  // A record with more than one reader has a row for each order. A node as the share writes it
  // starts with "id" and has no team, which stands in a row of its own; as a client reads it, it
  // starts with "id!" and has team between role and parent. A new table needs its own row here, as
  // nothing collects them.
  const Order orders[] = {
      {"a pane's tags, as the share writes them",
       table_text(pane_orch_share_fields<OrchAllNames>()),
       "run role parent* name* task* done* summary* worktree* fan* inRun* team* adopted* about* "
       "brief* briefState* briefAt*"},
      {"an option, as the share writes it",
       table_text(prompt_option_share_fields<OptionAllNames>()), "label description* keys input*"},
      {"a prompt, as the share writes it", table_text(prompt_share_fields<PromptAll>()),
       "id! kind title question detail options allowText createdAt agent tool* questions*"},
      {"a pane, as the share writes it", table_text(agent_pane_share_fields<PaneAll>()),
       "id session window windowName pane agent command icon* title state phase since submitted* "
       "turn lastTurnMs subagents teammates team* prompt source"},
      {"a pane's tags after its report", table_text(agent_pane_orch_field<PaneAll>()), "orch*"},
      {"an agent's usage", table_text(usage_agent_share_fields<UsageAgentAll>()),
       "agent state source* observedAt* plan* windows account* profile*"},
      {"an agent's guard verdict", table_text(guard_agent_share_fields<GuardAgentAll>()),
       "agent profile* state reason* left* timeLeft* m floor guarded"},
      {"the version's update entry", table_text(upgrade_entry_share_fields<UpgradeInfoAllNames>()),
       "can why* detail* latest* available pinned* running* channel*"},
      {"a place's pane fields", table_text(doc_place_pane),
       "session window windowName pane paneId qvKey*"},
      {"a pane row", table_text(pane_row_share_fields<PaneRowAllNames>()),
       "window windowId windowName index id active command* icon* agent* state* title* geometry?* "
       "zoomed*"},
      {"a pane's history", table_text(pane_history_share_fields<PaneHistoryAll>()),
       "pane width height alt mouse inMode historySize cursorX cursorY text"},
      {"an event line", table_text(base::records::Decl<OrchEvent>::fields),
       "v id ts run kind from* fromName* to* toName* machine* up* doc* file* title* bytes* sha256* "
       "ok?~* why* since* stopReason* resetsAt* sent* ref* text* by* sender?~* recipient?~*"},
      {"the upgrade's state",
       table_text(upgrade_state_share_fields<UpgradeStateShareNames<UpgradeStateAll>>()),
       "id* state from* to* version* alreadyLatest* reason* rolledBack* why* channel* "
       "hooksUpdated* pid* startedAt* updatedAt* finishedAt* starts* log*"},
      {"what a restore did", table_text(restore_result_fields<RestoreAll>()),
       "steps restored skipped failed lost windows panes agents resumed typed noRecord commands"},
      {"a restore's answer", table_text(restore_answer_fields<RestoreAll>()),
       "steps restored skipped failed lost windows panes agents resumed typed noRecord commands id "
       "action sessions waiting error* ok*"},
      {"a decline's answer", table_text(decline_answer_fields<RestoreAll>()), "ok* action id"},
      {"a running program", table_text(close_running_share_fields<CloseRunningAllNames>()),
       "pane command icon* agent* state*"},
      {"a window to close", table_text(close_window_share_fields<CloseWindowAllNames>()),
       "id index name panes running"},
      {"a close preview", table_text(close_preview_share_fields<ClosePreviewAllNames>()),
       "session processes clients windows"},
      {"a node, as the share writes it", table_text(graph_node_share_fields<NodeNames>()),
       "id kind agent* label detail* state since* window* windowName* pane* role* parent* "
       "startedAt* endedAt* run* done* summary* worktree* fan* session* adopted* about* brief* "
       "briefState* briefAt*"},
      {"a node's team", table_text(std::tuple{graph_node_team_field<NodeNames>()}), "team"},
      {"a worktree, as the share writes it", table_text(tree_share_fields),
       "id! run worker pane agent* branch base baseKind snapshot* path dir repo done summary* fan* "
       "asker* missing*"},
      {"an adoption's answer, as the share writes it",
       table_text(orch_adopted_share_fields<AdoptedNames>()),
       "run parent child name told?~ team* members* state* since* lastAsked* cwd* branch* "
       "briefState* key* was* about"},
      {"an adoption's answer, as the desktop reads it",
       table_text(orch_adopted_fields<AdoptedNames>()),
       "run name told?~ members* state* since* lastAsked* cwd* branch* about briefState*"},
      {"a node, as a client reads it", table_text(graph_node_client_fields<NodeNames>()),
       "id! kind agent* label detail* state since* window* windowName* pane* role* team parent* "
       "startedAt* endedAt* run* done* summary* worktree* fan* session* adopted* about* brief* "
       "briefState* briefAt*"},
  };
  // EXPECT rather than ASSERT, so one mismatch does not hide the later ones; the label tells which
  // table differs.
  for (const Order& o : orders) EXPECT_EQ(o.have, o.want) << o.name;
}

// The keys of a table, sorted.
template <class T>
std::vector<std::string_view> key_set(const T& table) {
  // Holds views, not copies: the key text must outlive the table passed in, which is often a
  // temporary.
  std::vector<std::string_view> out;
  // Unpacks the tuple and pushes each field's key in turn, whatever the field's own type. An empty
  // table pushes nothing and gives an empty list.
  std::apply([&](const auto&... f) { (out.push_back(f.key), ...); }, table);
  // Sorting drops the wire order, so tables grouped differently can be compared. Duplicates stay:
  // a key listed twice on one side and once on the other still makes the lists differ.
  std::sort(out.begin(), out.end());
  return out;
}

// One row of the coverage check. Both lists come from key_set, so they are sorted and a plain
// comparison of the vectors is enough.
struct Cover {
  std::string_view name;
  // The rows are filled by position: the share's table first, then the joined groups it should
  // cover.
  std::vector<std::string_view> written, declared;
};

// What the share writes of a record is every field the desktop reads and
// every one it leaves to other clients: none left out of the share's order.
TEST(WireOrders, TheSharesOrderHoldsEveryField) {
  // The right side joins the groups a record's fields are split into. For a pane row these are ids
  // (2), places (2), layout (2) and more (7), thirteen keys against the thirteen in the share's
  // order. Where the share's side is itself in two parts, as with a pane's orch or a node's team,
  // those are joined first. Kinds are not compared here, only keys.
  const Cover covers[] = {
      {"a pane's tags", key_set(pane_orch_share_fields<OrchAllNames>()),
       key_set(std::tuple_cat(pane_orch_fields<OrchAllNames>(),
                              pane_orch_more_fields<OrchAllNames>()))},
      {"an option", key_set(prompt_option_share_fields<OptionAllNames>()),
       key_set(std::tuple_cat(prompt_option_fields<OptionAllNames>(),
                              prompt_option_more_fields<OptionAllNames>()))},
      {"a prompt", key_set(prompt_share_fields<PromptAll>()),
       key_set(std::tuple_cat(prompt_fields<PromptAll>(), prompt_more_fields<PromptAll>()))},
      {"a pane",
       key_set(
           std::tuple_cat(agent_pane_share_fields<PaneAll>(), agent_pane_orch_field<PaneAll>())),
       key_set(std::tuple_cat(agent_pane_fields<PaneAll>(), agent_pane_more_fields<PaneAll>()))},
      {"an agent's usage", key_set(usage_agent_share_fields<UsageAgentAll>()),
       key_set(std::tuple_cat(usage_agent_fields<UsageAgentAll>(),
                              usage_agent_more_fields<UsageAgentAll>()))},
      {"a guard's verdict", key_set(guard_agent_share_fields<GuardAgentAll>()),
       key_set(std::tuple_cat(guard_agent_fields<GuardAgentAll>(),
                              guard_agent_more_fields<GuardAgentAll>()))},
      {"the update entry", key_set(upgrade_entry_share_fields<UpgradeInfoAllNames>()),
       key_set(std::tuple_cat(upgrade_info_fields<UpgradeInfoAllNames>(),
                              upgrade_info_more<UpgradeInfoAllNames>()))},
      {"a pane row", key_set(pane_row_share_fields<PaneRowAllNames>()),
       key_set(std::tuple_cat(pane_row_ids<PaneRowAllNames>(), pane_row_places<PaneRowAllNames>(),
                              pane_row_layout<PaneRowAllNames>(),
                              pane_row_more<PaneRowAllNames>()))},
      {"a pane's history", key_set(pane_history_share_fields<PaneHistoryAll>()),
       key_set(std::tuple_cat(pane_history_fields<PaneHistoryAll>(),
                              pane_history_cursor_fields<PaneHistoryAll>()))},
      {"a restore's answer", key_set(restore_answer_fields<RestoreAll>()),
       key_set(std::tuple_cat(restore_done_fields<RestoreAll>(),
                              restore_done_more_fields<RestoreAll>()))},
      {"a running program", key_set(close_running_share_fields<CloseRunningAllNames>()),
       key_set(std::tuple_cat(close_running_fields<CloseRunningAllNames>(),
                              close_running_more<CloseRunningAllNames>()))},
      {"a window to close", key_set(close_window_share_fields<CloseWindowAllNames>()),
       key_set(std::tuple_cat(close_window_fields<CloseWindowAllNames>(),
                              close_window_more<CloseWindowAllNames>()))},
      {"a close preview", key_set(close_preview_share_fields<ClosePreviewAllNames>()),
       key_set(std::tuple_cat(close_preview_fields<ClosePreviewAllNames>(),
                              close_preview_more<ClosePreviewAllNames>()))},
      {"a node",
       key_set(std::tuple_cat(graph_node_share_fields<NodeNames>(),
                              std::tuple{graph_node_team_field<NodeNames>()})),
       key_set(graph_node_fields<NodeNames>())},
      {"an adoption's answer", key_set(orch_adopted_share_fields<AdoptedNames>()),
       key_set(std::tuple_cat(orch_adopted_fields<AdoptedNames>(),
                              orch_adopted_more_fields<AdoptedNames>()))},
      {"a worktree", key_set(tree_share_fields),
       key_set(std::tuple_cat(base::records::Decl<OrchTree>::fields,
                              base::records::Decl<OrchTreeMore>::fields))},
  };
  // Fails in either direction: for a declared key that the share's order lacks, and for a key in
  // that order that no group declares.
  for (const Cover& c : covers) EXPECT_EQ(c.written, c.declared) << c.name;
}

}  // namespace
}  // namespace base::wire
