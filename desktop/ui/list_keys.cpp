/*
 * Turns one key press into a move, a pick or nothing, from the labels and the highlight the caller
 * passes in. Keys that type text are tried first, since a space may belong to a name being typed;
 * picks and moves come after. Only the typed prefix and the time of its last letter last between
 * calls, so one object should serve one list.
 */
#include "desktop/ui/list_keys.h"

#include <algorithm>

#include "base/utf8_text.h"

namespace desktop::ui {

namespace {

constexpr auto kTypingPause = std::chrono::seconds(1);

}  // namespace

bool ListKeys::types(const KeyDownEvent& e) const {
  const Modifiers& m = e.keystroke.modifiers;
  if (m.ctrl || m.alt || m.platform) return false;
  const std::string& k = e.keystroke.key;
  bool typing = !typed_.empty() && std::chrono::steady_clock::now() - typed_at_ <= kTypingPause;
  return !e.text.empty() && static_cast<unsigned char>(e.text[0]) >= 0x20 && k != "enter" &&
         (k != "space" || typing);
}

ListKeys::Outcome ListKeys::key(const KeyDownEvent& e, const std::vector<std::string>& labels,
                                std::optional<size_t> highlight) {
  const Modifiers& m = e.keystroke.modifiers;
  if (m.ctrl || m.alt || m.platform) return {};
  if (types(e)) {
    auto now = std::chrono::steady_clock::now();
    if (now - typed_at_ > kTypingPause) typed_.clear();
    typed_at_ = now;
    // The whole prefix is matched, not the last letter: "b" then "r" looks for "br". Letters that
    // match no label stay in it until a pause clears them.
    typed_ += base::ascii_lower(e.text);
    for (size_t i = 0; i < labels.size(); ++i)
      if (base::ascii_lower(labels[i]).starts_with(typed_)) return {Did::Moved, i};
    return {Did::Moved, highlight};
  }
  const std::string& k = e.keystroke.key;
  if (k == "enter" || k == "space") return {Did::Picked, highlight};
  if (labels.empty()) return {};
  const long last = static_cast<long>(labels.size()) - 1;
  const long at = highlight ? static_cast<long>(*highlight) : -1;
  // With four labels `last` is 3, so a page down from 1 asks for 9 and gets 3.
  auto to = [&](long i) {
    return Outcome{Did::Moved, static_cast<size_t>(std::clamp(i, 0L, last))};
  };
  if (k == "down") return to(highlight ? at + 1 : 0);
  if (k == "up") return to(highlight ? at - 1 : last);
  if (k == "pagedown") return to(highlight ? at + kPageItems : 0);
  if (k == "pageup") return to(highlight ? at - kPageItems : last);
  if (k == "home") return to(0);
  if (k == "end") return to(last);
  return {};
}

}  // namespace desktop::ui
