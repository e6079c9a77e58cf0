// The views and the small functions they share about agents, times and trees.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "qv/ui/app.h"

namespace qv::ui {

// Agents and times.
int stateColor(const std::string& state);
int urgency(const std::string& state);
std::string ago(int64_t atMs, int64_t nowMs);
struct Summary {
  std::string text;
  int colour = 51;
};
Summary agentSummary(const AgentSession* s);
std::string turnAge(const AgentPane* p, int64_t nowMs);
std::string orchLabel(const std::optional<OrchInfo>& o);
std::string agentState(const AgentPane& p);
// The folding keys of a tree: space, l/right, h/left.
bool treeKey(App& app, const std::string& k, const Row& row);
// "├─ " or "└─ ", and the tree mark of a row.
std::string branch(bool last);
std::string foldMark(bool kids, bool open);

// Another machine's window agents ("claude working, codex idle") and the
// colour of the first that needs attention; a remote session's summary.
std::string remoteWindowAgents(const RemoteWindow& w, int* colour);
Summary remoteSessionSummary(const RemoteSession& s);

// One local window's agents text and colour (nodes view).
std::pair<std::string, int> localWindowAgents(const App& app, const std::string& session,
                                              int64_t index);

// The views.
std::shared_ptr<View> makeNodesView();
std::shared_ptr<View> makeSessionsView();
std::shared_ptr<View> makeWindowsView(const std::string& session);
std::shared_ptr<View> makePanesView(const std::string& session, const std::string& window,
                                    const std::string& windowName);
std::shared_ptr<View> makeAgentsView();
std::shared_ptr<View> makeOrchView();
std::shared_ptr<View> makeMachinesView();
std::shared_ptr<View> makeRemoteSessionsView(const std::string& slug, const std::string& name);
std::shared_ptr<View> makeRemoteWindowsView(const std::string& slug, const std::string& name,
                                            const std::string& session);
std::shared_ptr<View> makeUsageView();
std::shared_ptr<View> makeTopView();
std::shared_ptr<View> makeCiView();
std::shared_ptr<View> makeDocsView();
std::shared_ptr<View> makeParentView(const Target& child);

// The docs view's pieces.
std::vector<VaultEntry> visibleEntries(const std::vector<VaultEntry>& entries);
std::vector<Row> vaultRows(const App& app, const std::vector<VaultEntry>& entries);
std::string size(int64_t bytes);
Lines sourceLines(const std::string& bytes);
std::string escapePath(const std::string& path);

// Adopt and release.
std::optional<Target> localPaneTarget(const App& app, const Row& row);
std::optional<Target> nodesPaneTarget(const App& app, const Row& row);
nlohmann::json adoptBody(const std::string& parent, const std::string& child,
                         const std::string& about, const std::string& by);

}  // namespace qv::ui
