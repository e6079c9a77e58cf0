// The machine vault as a folding tree of folders and notes, and a note's
// source in a pager.
#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "base/utf8_text.h"
#include "base/wire/vault.h"
#include "qv/ui/draw.h"
#include "qv/ui/views.h"

namespace qv::ui {

std::vector<VaultEntry> visibleEntries(const std::vector<VaultEntry>& entries) {
  std::vector<VaultEntry> out;
  for (const auto& e : entries) {
    if (e.path.empty()) continue;
    bool hidden = false;
    size_t from = 0;
    for (;;) {
      if (from < e.path.size() && e.path[from] == '.') hidden = true;
      auto slash = e.path.find('/', from);
      if (slash == std::string::npos) break;
      from = slash + 1;
    }
    if (!hidden) out.push_back(e);
  }
  return out;
}

namespace {

std::string folderOf(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void walk(const App& app, const std::map<std::string, std::vector<const VaultEntry*>>& groups,
          const std::string& folder, const std::string& indent, const std::string& parent, bool top,
          std::vector<Row>& out, int64_t now, int depth) {
  auto it = groups.find(folder);
  if (it == groups.end() || depth > 256) return;
  const auto& list = it->second;
  for (size_t i = 0; i < list.size(); ++i) {
    const VaultEntry& e = *list[i];
    bool last = i + 1 == list.size();
    std::string glyph = top ? "" : branch(last);
    std::string name = nameOf(e.path);
    if (e.folder) {
      std::string id = "d:" + e.path;
      auto g = groups.find(e.path);
      size_t n = g == groups.end() ? 0 : g->second.size();
      bool open = app.isOpen(id, false);
      out.push_back({id,
                     {indent + glyph + (open ? "▾ " : "▸ ") + name + "/",
                      plural(static_cast<int64_t>(n), "item"), ""},
                     51,
                     parent,
                     n > 0,
                     open});
      if (open)
        walk(app, groups, e.path,
             indent + (top    ? ""
                       : last ? "   "
                              : "│  "),
             id, false, out, now, depth + 1);
    } else {
      if (name.ends_with(".md")) name.resize(name.size() - 3);
      out.push_back(
          {"f:" + e.path,
           {indent + glyph + "  " + name, size(e.size), e.mtime > 0 ? ago(e.mtime, now) : ""},
           255,
           parent});
    }
  }
}

}  // namespace

std::vector<Row> vaultRows(const App& app, const std::vector<VaultEntry>& entries) {
  std::map<std::string, std::vector<const VaultEntry*>> groups;
  for (const auto& e : entries) groups[folderOf(e.path)].push_back(&e);
  for (auto& [folder, list] : groups)
    std::stable_sort(list.begin(), list.end(), [](const VaultEntry* a, const VaultEntry* b) {
      if (a->folder != b->folder) return a->folder;
      return base::ascii_lower(nameOf(a->path)) < base::ascii_lower(nameOf(b->path));
    });
  std::vector<Row> out;
  walk(app, groups, "", "", "", true, out, nowMs(), 0);
  return out;
}

std::string size(int64_t n) {
  if (n >= 1048576) return fmt::format("{:.1f} MB", static_cast<double>(n) / 1048576);
  if (n < 1024) return fmt::format("{} B", n);
  return fmt::format("{:.1f} KB", static_cast<double>(n) / 1024);
}

Lines sourceLines(const std::string& bytes) {
  if (!base::utf8_is_valid(bytes) || bytes.find('\0') != std::string::npos)
    return {fmt::format("(not text: {})", size(static_cast<int64_t>(bytes.size())))};
  std::string s = bytes;
  while (!s.empty() && s.back() == '\n') s.pop_back();
  std::string t;
  t.reserve(s.size());
  for (char c : s) {
    if (c == '\t')
      t += "    ";
    else
      t += c;
  }
  Lines out;
  size_t from = 0;
  for (;;) {
    auto nl = t.find('\n', from);
    out.push_back(t.substr(from, nl == std::string::npos ? std::string::npos : nl - from));
    if (nl == std::string::npos) break;
    from = nl + 1;
  }
  return out;
}

std::string escapePath(const std::string& path) {
  static const std::string kKeep = "-_.~$&+:=@";
  std::string out;
  for (unsigned char c : path) {
    if (c == '/' || std::isalnum(c) || kKeep.find(static_cast<char>(c)) != std::string::npos)
      out += static_cast<char>(c);
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

void App::loadVault() {
  if (vault.loading) return;
  vault.loading = true;
  auto client = c;
  background([this, client] {
    nlohmann::json j;
    auto st = client->request(std::string(base::wire::routes::vault_snapshot.method),
                              std::string(base::wire::routes::vault_snapshot.path), nullptr, &j);
    bool flat = !st && st.error().is(base::ErrorKind::NotMigrated);
    std::string err = st ? std::string() : st.error().text();
    auto entries = st ? decodeVault(j) : std::vector<VaultEntry>{};
    later([flat, err, entries = std::move(entries)](App& a) {
      a.vault.loading = false;
      if (flat)
        a.vault.note = "this qv keeps its documents flat, not as a vault yet: qv doc migrate";
      else if (!err.empty())
        a.vault.note = "the vault does not answer: " + err;
      else {
        a.vault.entries = visibleEntries(entries);
        a.vault.note.clear();
      }
      a.vault.loaded = true;
    });
  });
}

void App::showSource(const std::string& path) {
  auto p = std::make_shared<Pager>();
  p->title = "Source";
  p->scope = path;
  p->wrap = true;
  auto client = c;
  p->reload = [client, path]() -> base::Result<Lines> {
    std::string raw;
    const auto& route = base::wire::routes::vault_file;
    if (auto st =
            client->request(std::string(route.method),
                            base::wire::path_of(route, {escapePath(path)}), nullptr, nullptr, &raw);
        !st)
      return base::fail(st.error());
    return sourceLines(raw);
  };
  pushPager(p);
  reloadPager(p);
}

namespace {

class DocsView : public View {
 public:
  std::string title() const override { return "Docs"; }
  std::string scope() const override { return "vault"; }
  std::vector<std::string> header() const override { return {"NAME", "SIZE", "MODIFIED"}; }
  std::vector<Hint> hints() const override {
    return {{"←/→", "fold"}, {"enter", "source"}, {"ctrl-r", "read again"}};
  }
  std::vector<Row> rows(App& app) override {
    if (!app.vault.loaded) {
      app.loadVault();
      return {{"", {"reading the vault…", "", ""}, 245}};
    }
    if (!app.vault.note.empty()) return {{"", {app.vault.note, "", ""}, 214}};
    return vaultRows(app, app.vault.entries);
  }
  bool key(App& app, const std::string& k, const Row* row) override {
    if (!row || row->id.empty()) return false;
    if (treeKey(app, k, *row)) return true;
    if (k != "enter") return false;
    if (row->id.starts_with("d:")) {
      app.folded[row->id] = row->open;
      return true;
    }
    app.showSource(row->id.substr(2));
    return true;
  }
};

}  // namespace

std::shared_ptr<View> makeDocsView() {
  return std::make_shared<DocsView>();
}

}  // namespace qv::ui
