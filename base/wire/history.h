// The past conversations' routes: GET /api/history (the conversations on
// this machine, newest first, and whether the share can resume one) and
// POST /api/history/resume (the body that names a conversation and the
// session to open it in, and the window it was opened in). The share lists
// its own records (qv/history) as these and reads the body strictly.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/record.h"
#include "base/wire/route_row.h"

namespace base::wire {

// One past conversation of a coding agent.
struct HistorySession {
  std::string agent;  // "claude" or "codex"
  std::string id;
  std::string cwd;
  std::string title;
  std::string titleFrom;  // "name", "prompt" or empty
  int64_t startedAt = 0;
  int64_t lastActivity = 0;
  int64_t messages = 0;
  int64_t prompts = 0;
  bool gone = false;  // its folder is no longer there
};

struct HistoryList {
  std::vector<HistorySession> sessions;
  bool resume = false;  // whether POST /api/history/resume is served
};

// A conversation to resume, in a session and, when a client names its own
// view, there; every field a text or null.
struct HistoryResumeAsk {
  std::string agent;
  std::string id;
  std::string session;
  std::string client;
};

// The window the conversation was opened in, and the line typed into it.
struct HistoryResumed {
  bool ok = true;
  std::string session;
  int64_t window = 0;
  std::string paneId;
  std::string line;
  std::string cwd;
};

}  // namespace base::wire

template <>
struct base::records::Decl<base::wire::HistorySession> {
  static constexpr std::string_view name = "HistorySession";
  using R = base::wire::HistorySession;
  static constexpr auto fields = std::tuple{defaulted("agent", &R::agent),
                                            defaulted("id", &R::id),
                                            omit_empty("cwd", &R::cwd),
                                            defaulted("title", &R::title),
                                            omit_empty("titleFrom", &R::titleFrom),
                                            omit_empty("startedAt", &R::startedAt),
                                            defaulted("lastActivity", &R::lastActivity),
                                            defaulted("messages", &R::messages),
                                            defaulted("prompts", &R::prompts),
                                            omit_empty("gone", &R::gone)};
};

template <>
struct base::records::Decl<base::wire::HistoryList> {
  static constexpr std::string_view name = "HistoryList";
  using R = base::wire::HistoryList;
  static constexpr auto fields =
      std::tuple{defaulted("sessions", &R::sessions), defaulted("resume", &R::resume)};
};

template <>
struct base::records::Decl<base::wire::HistoryResumeAsk> {
  static constexpr std::string_view name = "HistoryResumeAsk";
  using R = base::wire::HistoryResumeAsk;
  static constexpr auto fields =
      std::tuple{defaulted("agent", &R::agent), defaulted("id", &R::id),
                 defaulted("session", &R::session), defaulted("client", &R::client)};
};

template <>
struct base::records::Decl<base::wire::HistoryResumed> {
  static constexpr std::string_view name = "HistoryResumed";
  using R = base::wire::HistoryResumed;
  static constexpr auto fields =
      std::tuple{defaulted("ok", &R::ok),         defaulted("session", &R::session),
                 defaulted("window", &R::window), defaulted("paneId", &R::paneId),
                 defaulted("line", &R::line),     defaulted("cwd", &R::cwd)};
};

// The routes.
namespace base::wire::routes {
inline constexpr Route<NoAsk, HistoryList> history{"GET", "/api/history", "history"};
inline constexpr Route<HistoryResumeAsk, HistoryResumed> history_resume{
    "POST", "/api/history/resume", "history"};
}  // namespace base::wire::routes
