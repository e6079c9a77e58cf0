// Hook events' intake: a body of /api/hook or a spool line, decoded and
// checked as outside input. Apart from the hook's steps (hook.cpp) so that
// an edit there does not compile nlohmann's parser again.
#include "qv/mux/mux.h"
#include "qv/watch/pane_state.h"

namespace qv::watch {

namespace {

// The event's fields with their types; nothing when a field has another type.
std::optional<hookclient::Event> decodeEvent(const nlohmann::json& j) {
  if (!j.is_object()) return std::nullopt;
  hookclient::Event e;
  auto text = [&](const char* key, std::string& out) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
  };
  auto flag = [&](const char* key, bool& out) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return true;
    if (!it->is_boolean()) return false;
    out = it->get<bool>();
    return true;
  };
  if (!text("kind", e.Kind) || !text("pane", e.Pane) || !text("socket", e.Socket) ||
      !text("event", e.Event) || !flag("replay", e.Replay) || !flag("background", e.Background))
    return std::nullopt;
  if (auto it = j.find("at"); it != j.end() && !it->is_null()) {
    if (!it->is_number_integer()) return std::nullopt;
    e.At = it->get<int64_t>();
  }
  if (auto it = j.find("data"); it != j.end() && !it->is_null()) {
    if (!it->is_object()) return std::nullopt;
    e.Data = ojson(*it);
  }
  return e;
}

}  // namespace

bool placeable(const hookclient::Event& e) {
  return mux::ValidBarePaneID(e.Pane) || (e.Pane.empty() && e.Background);
}

std::optional<hookclient::Event> decodeSpoolLine(std::string_view line) {
  auto j = nlohmann::json::parse(line, nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  return decodeEvent(j);
}

std::optional<hookclient::Event> ParseHookEvent(std::string_view body) {
  if (body.size() > 64 * 1024) return std::nullopt;
  auto j = nlohmann::json::parse(body, nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  auto e = decodeEvent(j);
  if (!e || !placeable(*e)) return std::nullopt;
  return e;
}

std::pair<int, ojson> Watcher::HookBody(std::string_view body) {
  return HookAnswer(ParseHookEvent(body));
}

std::pair<int, ojson> Watcher::HookAnswer(const std::optional<hookclient::Event>& e) {
  if (!e) return {400, ojson{{"error", "bad event"}}};
  Hook(*e);
  return {200, ojson{{"ok", true}}};
}

}  // namespace qv::watch
