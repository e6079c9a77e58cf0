// The store's write side: read a note with its time, save it without
// writing over a change made elsewhere, create a note under a free name,
// rename or move it while rewriting the links to it, and move it to the
// vault's ".trash". Every write opens its folders below the root without
// following a link, and every move refuses to replace what appeared at the
// destination (the share writes the same vault).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/vault/store/index.h"

namespace desktop::vault {

struct NoteText {
  std::string text;
  std::optional<FileTime> time;
};

VaultResult<NoteText> read_note(const Vault& v, std::string_view path);
// Writes `text` as the note's whole content through ".<name>.tmp", flushed
// before the move; `expected`: the time last read or saved, and a file whose
// time differs is a Conflict with nothing written.
VaultResult<std::optional<FileTime>> save_note(Vault& v, std::string_view path,
                                               std::string_view text,
                                               std::optional<FileTime> expected);
VaultResult<std::string> create_note(Vault& v, std::string_view folder, std::string_view name,
                                     std::string_view text);
bool is_valid_note_name(std::string_view name);
// The notes whose links were rewritten.
VaultResult<std::vector<std::string>> rename_note(Vault& v, std::string_view from,
                                                  std::string_view to);
VaultResult<void> trash_note(Vault& v, std::string_view path);

// Moves `from` in folder `from_dir` to `to` in `to_dir` unless something is
// there, however recently it appeared: 0, or the errno (EEXIST when taken).
int move_without_replacing(int from_dir, const std::string& from, int to_dir,
                           const std::string& to);

}  // namespace desktop::vault
