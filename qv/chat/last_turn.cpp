// How a pane's last turn ended and what the user last asked there, read
// through the chat service's own window, so that they see exactly the
// messages a chat client sees.
#include "base/runes.h"
#include "base/utf8_text.h"
#include "qv/chat/service.h"

namespace qv::chat {

namespace {

constexpr int kTurnWindow = 40;
constexpr int kAskWindow = 80;
constexpr size_t kAskChars = 80;

}  // namespace

TurnEnd lastTurn(const std::vector<Message>& messages) {
  TurnEnd t;
  t.Known = true;
  std::vector<std::string> texts;  // newest first
  bool newest = true;
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    const Message& m = *it;
    if (m.Role == "user") break;
    if (m.Role == "system") {
      for (const auto& b : m.Blocks)
        if (b.Type == "interrupted") t.Interrupted = true;
    } else if (m.Role == "assistant") {
      std::string joined;
      bool any = false;
      for (const auto& b : m.Blocks) {
        if (b.Type != "text" || base::is_blank(b.Text)) continue;
        if (any) joined += "\n";
        joined += b.Text;
        any = true;
      }
      if (!any) continue;
      if (newest && m.Error) t.Error = joined;
      newest = false;
      texts.push_back(std::move(joined));
    }
  }
  for (auto it = texts.rbegin(); it != texts.rend(); ++it) {
    if (!t.Answer.empty()) t.Answer += "\n\n";
    t.Answer += *it;
  }
  return t;
}

TurnEnd Service::LastTurn(const std::string& pane) {
  Resolved res = resolveRef(pane, "");
  Windowed w = window(pane, "", -1, 0, kTurnWindow, res);
  if (w.err) return {};
  return lastTurn(w.snap.Messages);
}

std::string Service::LastAsked(const std::string& pane) {
  Resolved res = resolveRef(pane, "");
  Windowed w = window(pane, "", -1, 0, kAskWindow, res);
  if (w.err) return {};
  const auto& ms = w.snap.Messages;
  for (auto it = ms.rbegin(); it != ms.rend(); ++it) {
    if (it->Role != "user") continue;
    for (const auto& b : it->Blocks) {
      if (b.Type != "text") continue;
      std::string_view t = base::runes::trim(b.Text);
      if (t.empty() || t.starts_with("[qv]") || t.starts_with("<task-notification>")) continue;
      std::string_view first = base::runes::trim(t.substr(0, t.find('\n')));
      if (base::runes::count(first) <= kAskChars) return std::string(first);
      return std::string(base::runes::prefix(first, kAskChars - 1)) + "…";
    }
  }
  return {};
}

}  // namespace qv::chat
