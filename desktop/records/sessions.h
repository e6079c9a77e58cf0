// The share's sessions (GET /api/sessions) and one session's windows
// (GET /api/windows), each answered as a JSON array of records.
#pragma once

#include <cstdint>
#include <string>

#include "base/wire/sessions.h"
#include "desktop/records/list_bound.h"
#include "desktop/records/record.h"

namespace desktop::records {

// Declared with the share's (base/wire/sessions.h).
using SessionInfo = base::wire::SessionInfo;

template <>
struct ListBound<SessionInfo> {
  static constexpr size_t max = kRunningListMax;
};

struct WindowInfo {
  int64_t index = 0;
  std::string id;
  std::string name;
  bool active = false;
  uint32_t width = 0;
  std::string icon;
  std::string command;
  std::string repo;  // owner/name of the GitHub checkout of the active pane
  friend bool operator==(const WindowInfo&, const WindowInfo&) = default;
};

template <>
struct Decl<WindowInfo> {
  static constexpr std::string_view name = "WindowInfo";
  static constexpr auto fields = record_fields(
      required("index", &WindowInfo::index), defaulted("id", &WindowInfo::id),
      defaulted("name", &WindowInfo::name), defaulted("active", &WindowInfo::active),
      defaulted("width", &WindowInfo::width), defaulted("icon", &WindowInfo::icon),
      defaulted("command", &WindowInfo::command), defaulted("repo", &WindowInfo::repo));
};

template <>
struct ListBound<WindowInfo> {
  static constexpr size_t max = kRunningListMax;
};

inline size_t match_session_info_key(std::string_view key) {
  return match_key<SessionInfo>(key);
}
inline size_t match_window_info_key(std::string_view key) {
  return match_key<WindowInfo>(key);
}

}  // namespace desktop::records
