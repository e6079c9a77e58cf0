/*
 * Pure index and list arithmetic behind a window's tabs, with no window or widget touched. The
 * move and close functions take the old active index and return the new one, while history and
 * closed-tab lists belong to the caller and are edited in place, newest at the back. A caller that
 * closes a tab removes it and its history key first, then asks for the outcome.
 */
#include "desktop/workspace/tab_rules.h"

#include <algorithm>

namespace desktop::workspace {

std::optional<size_t> active_after_move(std::optional<size_t> active, size_t from, size_t to) {
  if (!active) return std::nullopt;
  size_t a = *active;
  if (a == from) return to;
  // Moving right slides the tabs in between one place left: from 0 to 2, an active 1 becomes 0.
  if (from < a && a <= to) return a - 1;
  if (to <= a && a < from) return a + 1;
  return a;
}

CloseOutcome active_after_close(std::optional<size_t> active, size_t index,
                                const std::vector<TabKind>& history,
                                const std::vector<TabKind>& open_keys) {
  if (open_keys.empty() || !active) return {};
  size_t t = *active;
  // Here t is greater than index, so t is at least 1 and the subtraction cannot wrap.
  if (t > index) return {t - 1, std::nullopt};
  if (t < index) return {t, std::nullopt};
  // Walks from newest to oldest; keys no longer open match nothing and are skipped.
  for (auto it = history.rbegin(); it != history.rend(); ++it)
    for (size_t i = 0; i < open_keys.size(); ++i)
      if (view_target_eq(*it, open_keys[i])) return {i, i};
  // The right neighbour has slid into index. Closing 2 with two tabs left gives min(2, 1) = 1.
  size_t next = std::min(index, open_keys.size() - 1);
  return {next, next};
}

void forget_key(std::vector<TabKind>& history, const TabKind& key) {
  std::erase_if(history, [&](const TabKind& k) { return view_target_eq(k, key); });
}

void note_activation(std::vector<TabKind>& history, const TabKind& key) {
  forget_key(history, key);
  history.push_back(key);
}

void remember_closed(std::vector<SavedTab>& closed, SavedTab tab) {
  closed.push_back(std::move(tab));
  while (closed.size() > kMaxClosedTabs) closed.erase(closed.begin());
}

std::string pick_client_name(std::string_view client_id, const std::vector<std::string>& taken) {
  // Characters, not bytes: the id is ASCII, but be exact about UTF-8.
  size_t cut = 0, chars = 0;
  // The lead byte gives each character's length; the clamp keeps a cut-off last character from
  // running past the end.
  while (cut < client_id.size() && chars < 13) {
    auto c = static_cast<unsigned char>(client_id[cut]);
    size_t len = c < 0x80 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
    cut = std::min(client_id.size(), cut + len);
    ++chars;
  }
  std::string prefix(client_id.substr(0, cut));
  auto is_taken = [&](const std::string& n) {
    return std::find(taken.begin(), taken.end(), n) != taken.end();
  };
  if (!is_taken(prefix)) return prefix;
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  for (int i = 0; i < 36; ++i) {
    std::string n = prefix + kDigits[i];
    if (!is_taken(n)) return n;
  }
  // Starting at 36 yields "10", and 1295 yields "zz", so no two-digit suffix starts with 0.
  for (int i = 36; i < 1296; ++i) {
    std::string n = prefix + kDigits[i / 36] + kDigits[i % 36];
    if (!is_taken(n)) return n;
  }
  return prefix;
}

}  // namespace desktop::workspace
