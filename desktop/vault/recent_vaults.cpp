/*
 * Keeps the list of recently opened vault folders in step between an app global and a small text
 * file. Loading splits the file into lines, filters them and publishes the global. Remembering and
 * forgetting a folder edit a copy of the global's list and pass it to set_recent_vaults, which
 * decides whether the file is rewritten and the hook run. Loading has to come first: without the
 * global, an edit starts from an empty list and its result replaces the file.
 */
#include "desktop/vault/recent_vaults.h"

#include <algorithm>
#include <filesystem>

#include "base/fs.h"
#include "desktop/core/local/home.h"

namespace desktop::vault {

namespace fs = std::filesystem;

std::string recent_vaults_path() {
  return base::join(core::desktop_dir(), "vaults");
}

std::string machine_vault_dir() {
  return base::join(core::home_dir(), "vault/machine");
}

// Blank lines are dropped, so a newline at the end adds no entry: "/a\r\n\n/b\n" gives "/a" and
// "/b".
std::vector<std::string> read_recent_vault_lines(std::string_view text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at <= text.size()) {
    size_t nl = text.find('\n', at);
    std::string_view line = text.substr(at, nl == std::string_view::npos ? text.npos : nl - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) out.emplace_back(line);
    if (nl == std::string_view::npos) break;
    at = nl + 1;
  }
  return out;
}

// The textual comparison comes first and needs no disk. A path that cannot be made canonical, such
// as a missing folder, falls back to its normalised text.
bool same_folder(std::string_view a, std::string_view b) {
  fs::path pa{std::string(a)}, pb{std::string(b)};
  if (pa.lexically_normal() == pb.lexically_normal()) return true;
  std::error_code ea, eb;
  fs::path ca = fs::canonical(pa, ea), cb = fs::canonical(pb, eb);
  if (ea) ca = pa.lexically_normal();
  if (eb) cb = pb.lexically_normal();
  return ca == cb;
}

namespace {

bool is_folder(const std::string& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

std::vector<std::string> existing(std::vector<std::string> list) {
  std::erase_if(list, [](const std::string& p) { return !is_folder(p); });
  return list;
}

bool path_eq(const std::string& a, const std::string& b) {
  return fs::path(a).lexically_normal() == fs::path(b).lexically_normal();
}

}  // namespace

std::vector<std::string> recent_vault_entries(const std::vector<std::string>& paths,
                                              std::string_view machine_vault) {
  std::vector<std::string> out;
  for (const std::string& p : paths) {
    if (is_folder(p) && !same_folder(p, machine_vault)) out.push_back(p);
  }
  return out;
}

void write_recent_vaults(const std::string& file, const std::vector<std::string>& folders) {
  (void)base::make_dirs(base::dirname(file), 0700);
  std::string text;
  for (size_t i = 0; i < folders.size(); ++i) {
    if (i) text += '\n';
    text += folders[i];
  }
  (void)base::write_file_atomic(file, text, 0600);
}

void load_recent_vaults(ui::App& app) {
  std::string file = recent_vaults_path();
  auto text = base::read_file(file);
  std::vector<std::string> lines = read_recent_vault_lines(text ? *text : std::string());
  std::vector<std::string> kept = recent_vault_entries(lines, machine_vault_dir());
  // Filtering only removes entries, so an equal count means an unchanged list and the file is left
  // alone.
  if (kept.size() < lines.size()) write_recent_vaults(file, kept);
  app.set_global(RecentVaults{std::move(kept)});
}

// The comparison goes position by position, so a mere change of order counts as a change too. It
// is finished before set_global replaces the list that `now` points to.
void set_recent_vaults(std::vector<std::string> folders, ui::App& app) {
  const RecentVaults* now = app.try_global<RecentVaults>();
  bool changed = !now || now->folders.size() != folders.size();
  for (size_t i = 0; !changed && i < folders.size(); ++i)
    changed = !path_eq(now->folders[i], folders[i]);
  app.set_global(RecentVaults{folders});
  if (!changed) return;
  write_recent_vaults(recent_vaults_path(), folders);
  if (auto* hook = app.try_global<RecentVaultsChanged>(); hook && hook->run) hook->run(app);
}

void remember_recent_vault(const std::string& folder, ui::App& app) {
  if (same_folder(folder, machine_vault_dir())) return;
  const RecentVaults* now = app.try_global<RecentVaults>();
  // Vanished folders go first, so they take none of the ten places.
  std::vector<std::string> list = existing(now ? now->folders : std::vector<std::string>{});
  // Removing the folder before inserting it moves a known vault to the front instead of listing it
  // twice.
  std::erase_if(list, [&](const std::string& p) { return path_eq(p, folder); });
  list.insert(list.begin(), folder);
  // With ten others listed, the new one makes eleven and the last, the oldest, falls off.
  if (list.size() > kRecentVaultsMax) list.resize(kRecentVaultsMax);
  set_recent_vaults(std::move(list), app);
}

void forget_recent_vault(const std::string& folder, ui::App& app) {
  const RecentVaults* now = app.try_global<RecentVaults>();
  std::vector<std::string> list = existing(now ? now->folders : std::vector<std::string>{});
  std::erase_if(list, [&](const std::string& p) { return path_eq(p, folder); });
  set_recent_vaults(std::move(list), app);
}

}  // namespace desktop::vault
