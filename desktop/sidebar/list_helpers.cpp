/*
 * Selects from and compares the lists the sidebar shows, and prepares text for drawing or storing.
 * The list functions walk their input from front to back; panes_in_window hands out pointers into
 * the caller's vector, the other selections build values of their own. Paths and names are drawn
 * through shown_name, which path_label calls last, once it has picked the component.
 */
#include "desktop/sidebar/list_helpers.h"

#include <sys/stat.h>

#include "base/agents/kinds.h"
#include "base/runes.h"
#include "base/utf8_text.h"

namespace desktop::sidebar {

std::vector<FolderEntry> existing_folders(const std::vector<FolderEntry>& entries) {
  std::vector<FolderEntry> out;
  for (const auto& e : entries) {
    struct stat st {};
    // stat waits for the file system, so a slow network mount holds up the caller at each entry.
    // st is read only after stat succeeded.
    if (::stat(e.path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) out.push_back(e);
  }
  return out;
}

std::vector<MachineTarget> reachable_account_machines(const std::vector<records::Machine>& machines,
                                                      const std::optional<std::string>& this_slug) {
  std::vector<MachineTarget> out;
  for (const auto& m : machines) {
    if (!records::is_up(m)) continue;
    // Without the empty test, an empty this_slug would drop a machine whose own slug is empty.
    if (this_slug && !this_slug->empty() && m.slug == *this_slug) continue;
    out.push_back(MachineTarget::remote(m.slug, m.name));
  }
  return out;
}

std::vector<const records::AgentPane*> panes_in_window(const std::vector<records::AgentPane>& panes,
                                                       std::string_view session, int64_t window) {
  // The pointers hold only while the caller's vector lives and is not resized.
  std::vector<const records::AgentPane*> out;
  for (const auto& p : panes)
    if (p.session == session && p.window == window && !p.agent.empty()) out.push_back(&p);
  return out;
}

std::vector<std::string> orch_children(const std::vector<records::GraphEdge>& edges,
                                       std::string_view node) {
  std::vector<std::string> out;
  for (const auto& e : edges)
    if (e.kind == "orch" && e.from == node) out.push_back(e.to);
  return out;
}

std::vector<std::string> running_in_pane(const records::ClosePreview& preview,
                                         std::string_view pane) {
  std::vector<std::string> out;
  for (const auto& w : preview.windows)
    for (const auto& r : w.running)
      if (r.pane == pane)
        out.push_back(r.agent.empty() ? r.command : r.command + " (" + r.agent + ")");
  return out;
}

bool same_entries(const std::vector<records::WindowInfo>& a,
                  const std::vector<records::WindowInfo>& b) {
  // The loop indexes b by a's length, so unequal lengths have to leave here.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto &x = a[i], &y = b[i];
    if (x.id != y.id || x.name != y.name || x.command != y.command || x.repo != y.repo ||
        x.active != y.active)
      return false;
  }
  return true;
}

std::string agent_display_name(std::string_view kind) {
  if (const auto* k = base::agents::byId(kind); k && !k->shortName.empty())
    return std::string(k->shortName);
  if (kind.empty() || kind == "other") return "Other";
  return std::string(kind);
}

std::string path_label(std::string_view path) {
  // The last component that names something: "." steps are skipped, as
  // are the empty ones of repeated and trailing slashes.
  std::string_view last;
  size_t i = 0;
  // With <= a trailing slash or an empty path gives one last empty part, which is skipped. "/me/."
  // yields "", "me" and ".", leaving "me".
  while (i <= path.size()) {
    size_t slash = path.find('/', i);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view part = path.substr(i, slash - i);
    if (!part.empty() && part != ".") last = part;
    i = slash + 1;
  }
  // Only a final ".." counts: "a/../b" has already moved on to "b".
  if (last.empty() || last == "..") return shown_name(path);
  return shown_name(last);
}

std::string shown_name(std::string_view s) {
  return base::runes::printable(s);
}

std::optional<std::string> shorten_to_120(std::string_view text, std::string_view current) {
  std::string_view t = base::trim_space(text);
  std::string cut(t.substr(0, base::utf8_prefix(t, 120)));
  // Compared after the cut, so an edit beyond character 120 is no change. An emptied text is still
  // returned, as "", when the current one is not blank.
  if (cut == base::trim_space(current)) return std::nullopt;
  return cut;
}

}  // namespace desktop::sidebar
