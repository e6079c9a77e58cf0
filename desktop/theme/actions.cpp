#include "desktop/theme/actions.h"

#include <nlohmann/json.hpp>
#include <vector>

namespace desktop::theme {
namespace {

std::vector<std::string> parts(const std::filesystem::path& p) {
  std::string s = p.string();
  std::vector<std::string> out;
  if (!s.empty() && (s[0] == '/' || s[0] == '\\')) out.push_back("/");
  std::string cur;
  for (char c : s + "/") {
    if (c == '/' || c == '\\') {
      if (!cur.empty() && cur != ".") out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  return out;
}

template <class A>
base::Result<std::unique_ptr<ui::Action>> refuse() {
  return base::fail(std::string(A::kName) + " cannot be built from JSON");
}

}  // namespace

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  return parts(a) == parts(b);
}

namespace workspace {
base::Result<std::unique_ptr<ui::Action>> OpenVaultAt::from_json(const nlohmann::json&) {
  return refuse<OpenVaultAt>();
}
base::Result<std::unique_ptr<ui::Action>> RevealMachine::from_json(const nlohmann::json&) {
  return refuse<RevealMachine>();
}
}  // namespace workspace
namespace vault_view {
base::Result<std::unique_ptr<ui::Action>> ForgetVault::from_json(const nlohmann::json&) {
  return refuse<ForgetVault>();
}
}  // namespace vault_view

#define QV_REG_WORKSPACE(Name) DESKTOP_UI_REGISTER_ACTION(workspace::Name);
#define QV_REG_APP(Name) DESKTOP_UI_REGISTER_ACTION(app::Name);
#define QV_REG_TERMINAL(Name) DESKTOP_UI_REGISTER_ACTION(terminal::Name);
#define QV_REG_DOCS(Name) DESKTOP_UI_REGISTER_ACTION(docs::Name);
#define QV_REG_COMPOSE(Name) DESKTOP_UI_REGISTER_ACTION(compose::Name);
#define QV_REG_GRAPH(Name) DESKTOP_UI_REGISTER_ACTION(graph::Name);
#define QV_REG_VAULT(Name) DESKTOP_UI_REGISTER_ACTION(vault_view::Name);

QV_WORKSPACE_ACTIONS(QV_REG_WORKSPACE)
QV_APP_ACTIONS(QV_REG_APP)
QV_TERMINAL_ACTIONS(QV_REG_TERMINAL)
QV_DOCS_ACTIONS(QV_REG_DOCS)
QV_COMPOSE_ACTIONS(QV_REG_COMPOSE)
QV_GRAPH_ACTIONS(QV_REG_GRAPH)
QV_VAULT_ACTIONS(QV_REG_VAULT)
DESKTOP_UI_REGISTER_ACTION(workspace::OpenVaultAt);
DESKTOP_UI_REGISTER_ACTION(workspace::RevealMachine);
DESKTOP_UI_REGISTER_ACTION(vault_view::ForgetVault);

int link_action_catalogue() {
#define QV_COUNT(Name) +1
  return 0 QV_WORKSPACE_ACTIONS(QV_COUNT) QV_APP_ACTIONS(QV_COUNT) QV_TERMINAL_ACTIONS(QV_COUNT)
             QV_DOCS_ACTIONS(QV_COUNT) QV_COMPOSE_ACTIONS(QV_COUNT) QV_GRAPH_ACTIONS(QV_COUNT)
                 QV_VAULT_ACTIONS(QV_COUNT) +
         3;
#undef QV_COUNT
}

}  // namespace desktop::theme
