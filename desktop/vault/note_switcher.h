// The quick-open switcher of a vault view: its query field, the notes that
// match it (the 14 best: by fuzzy score, the newest first for an empty
// query) and the row picked. A part of its VaultView, which opens it,
// handles its Enter and closes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/ui/app.h"
#include "desktop/ui/text_input.h"
#include "desktop/vault/store/index.h"

namespace desktop::vault {

// Lower score is better; none when the query is not in the text, not even
// as a scattered subsequence.
std::optional<uint64_t> fuzzy_matches(std::string_view text, std::string_view query);
// Title first (2s), else the path (2s + 1).
std::optional<uint64_t> fuzzy_vault_item(std::string_view query, const NoteEntry& e);

class NoteSwitcher {
 public:
  bool is_open() const { return input_.has_value(); }
  const std::optional<ui::Entity<ui::TextInput>>& input() const { return input_; }
  // The query, trimmed; empty while closed.
  std::string query(ui::App& app) const;
  // The notes offered for the query (none while closed).
  std::vector<NoteEntry> items(const Vault& vault, ui::App& app) const;
  size_t pick() const { return pick_; }

  // Shown with `input`, whose events `sub` follows; the first row picked.
  void open(ui::Entity<ui::TextInput> input, ui::Subscription sub);
  // The query changed: the first row is picked again.
  void query_changed() { pick_ = 0; }
  // The pick moved by `step` rows, round a list of `rows`; false for none.
  bool move_pick(int step, size_t rows);

  // Closed: the field and its subscription, for the caller to drop once
  // the event that closed it is over.
  struct Closed {
    std::optional<ui::Entity<ui::TextInput>> input;
    ui::Subscription sub;
  };
  Closed close();

 private:
  std::optional<ui::Entity<ui::TextInput>> input_;
  ui::Subscription sub_;
  size_t pick_ = 0;
};

}  // namespace desktop::vault
