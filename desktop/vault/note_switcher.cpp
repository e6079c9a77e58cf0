/*
 * Ranks a vault's notes against a typed query and keeps track of the picked row. items() passes
 * each entry of note_list() to fuzzy_vault_item(), which has fuzzy_matches() score the title and
 * then the path, and sorts the entries that matched. The held input doubles as the open flag, so
 * open() has to come before a query can find anything.
 */
#include "desktop/vault/note_switcher.h"

#include <algorithm>
#include <utility>

#include "base/runes.h"
#include "desktop/vault/md/text_rules.h"

namespace desktop::vault {

std::optional<uint64_t> fuzzy_matches(std::string_view text_in, std::string_view query_in) {
  std::string text = lower(text_in), query = lower(query_in);
  if (query.empty()) return 0;
  if (size_t at = text.find(query); at != std::string::npos) return at;
  uint64_t passed = 0;
  size_t t = 0;
  // Each query character must turn up after the previous one's match, since t never moves back.
  // "nt" in "note" passes over one character, the "o", and scores 101.
  for (size_t q = 0; q < query.size();) {
    base::runes::Rune want = base::runes::decode(std::string_view(query).substr(q));
    while (true) {
      if (t >= text.size()) return std::nullopt;
      base::runes::Rune got = base::runes::decode(std::string_view(text).substr(t));
      t += got.len;
      if (got.cp == want.cp) break;
      ++passed;
    }
    q += want.len;
  }
  return 100 + passed;
}

std::optional<uint64_t> fuzzy_vault_item(std::string_view query, const NoteEntry& e) {
  // Doubling leaves room for the odd path scores: at s = 3 a title gives 6 and a path 7.
  if (auto s = fuzzy_matches(e.title, query)) return 2 * *s;
  if (auto s = fuzzy_matches(e.path, query)) return 2 * *s + 1;
  return std::nullopt;
}

std::string NoteSwitcher::query(ui::App& app) const {
  return input_ ? std::string(trim(input_->read(app).text())) : std::string();
}

std::vector<NoteEntry> NoteSwitcher::items(const Vault& vault, ui::App& app) const {
  if (!input_) return {};
  std::string q = query(app);
  std::vector<std::pair<uint64_t, NoteEntry>> cands;
  for (NoteEntry& e : note_list(vault)) {
    if (auto s = fuzzy_vault_item(q, e)) cands.push_back({*s, std::move(e)});
  }
  // An empty query scores 0 on every title, so only the modification time can order the notes.
  if (q.empty()) {
    std::stable_sort(cands.begin(), cands.end(), [](const auto& a, const auto& b) {
      return a.second.modified > b.second.modified;
    });
  } else {
    std::stable_sort(cands.begin(), cands.end(), [](const auto& a, const auto& b) {
      if (a.first != b.first) return a.first < b.first;
      return a.second.path.size() < b.second.path.size();
    });
  }
  std::vector<NoteEntry> out;
  for (size_t i = 0; i < cands.size() && i < 14; ++i) out.push_back(std::move(cands[i].second));
  return out;
}

void NoteSwitcher::open(ui::Entity<ui::TextInput> input, ui::Subscription sub) {
  input_ = std::move(input);
  sub_ = std::move(sub);
  pick_ = 0;
}

bool NoteSwitcher::move_pick(int step, size_t rows) {
  if (rows == 0) return false;
  const auto n = static_cast<int64_t>(rows);
  // Adding n keeps a step back from row 0 positive: (0 - 1 + 5) % 5 = 4. This holds for steps down
  // to -rows.
  pick_ = static_cast<size_t>((static_cast<int64_t>(pick_) + step + n) % n);
  return true;
}

NoteSwitcher::Closed NoteSwitcher::close() {
  Closed closed{std::move(input_), std::move(sub_)};
  // A moved-from optional still has a value, so without the reset is_open() would stay true.
  input_.reset();
  sub_ = {};
  return closed;
}

}  // namespace desktop::vault
