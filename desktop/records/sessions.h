// The share's sessions (GET /api/sessions) and one session's windows
// (GET /api/windows), each answered as a JSON array of records.
#pragma once

#include <cstdint>
#include <string>

#include "base/wire/sessions.h"
#include "base/wire/windows.h"
#include "desktop/records/list_bound.h"
#include "desktop/records/record.h"

namespace desktop::records {

// Declared with the share's (base/wire/sessions.h).
using SessionInfo = base::wire::SessionInfo;

template <>
struct ListBound<SessionInfo> {
  static constexpr size_t max = kRunningListMax;
};

// Declared with the share's (base/wire/windows.h): the part of a window
// the desktop reads.
using WindowInfo = base::wire::WindowInfo;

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
