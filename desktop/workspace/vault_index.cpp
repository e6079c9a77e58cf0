/*
 * Finds a vault's index file, checks it and keeps the last good read. The cache compares the
 * file's write time with the one it stored and reads the whole file only when they differ or
 * nothing is held. A file that fails a check gives no index, which also empties the cache.
 */
#include "desktop/workspace/vault_index.h"

#include <sys/stat.h>

#include "base/fs.h"
#include "desktop/records/record.h"

namespace desktop::workspace {

namespace {

std::string index_path(const std::string& vault) {
  return base::join(vault, ".qv/index.json");
}

constexpr off_t kMaxIndex = off_t(64) << 20;

}  // namespace

std::optional<records::VaultIndex> read_vault_index(const std::string& vault) {
  std::string path = index_path(vault);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxIndex)
    return std::nullopt;
  auto text = base::read_file(path);
  // Checked again because the file may have grown since the stat.
  if (!text || text->size() > size_t(kMaxIndex)) return std::nullopt;
  auto index = records::parse<records::VaultIndex>(*text);
  if (!index || index->layout != 2) return std::nullopt;
  return std::move(*index);
}

std::optional<int64_t> vault_index_time(const std::string& vault) {
  struct stat st {};
  if (::stat(index_path(vault).c_str(), &st) != 0) return std::nullopt;
  return int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

bool VaultIndexCache::refresh(const std::string& vault) {
  // Taken before the read: a write landing in between leaves an older time stored, so the next
  // refresh reads again.
  std::optional<int64_t> now = vault_index_time(vault);
  if (!now && !held) return false;
  if (held && read && time == now) return false;
  auto index = read_vault_index(vault);
  held = index ? std::optional<HeldVaultIndex>(HeldVaultIndex{vault, std::move(*index)})
               : std::nullopt;
  read = true;
  time = now;
  return true;
}

}  // namespace desktop::workspace
