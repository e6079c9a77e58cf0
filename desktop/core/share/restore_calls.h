// The share's restore route: whether a snapshot from before a restart waits
// (asked again while the share says a restore is under way), and the user's
// answer to it.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <string>

#include "base/error.h"
#include "desktop/core/share/api.h"
#include "desktop/records/restore.h"
#include "desktop/records/version.h"

namespace desktop::core {

// A restore puts back every session of a snapshot and resumes its agents:
// the share may take minutes; a decline only writes a file.
inline constexpr std::chrono::milliseconds kRestoreAnswerLimit{330000};
inline constexpr std::chrono::milliseconds kDeclineAnswerLimit{30000};
inline constexpr std::chrono::milliseconds kRestoringPause{500};
// How long the start's re-check asks again while a restore is under way.
inline constexpr std::chrono::milliseconds kRestoringWait{120000};

// GET /api/restore, asked again every 0.5 s while the share says a restore
// is under way and less than `wait` has passed since the first request; the
// last answer. A share whose version offers no restore is not asked: no
// snapshot, not restoring.
boost::asio::awaitable<base::Result<records::PendingRestore>> ask_pending_restore(
    ShareClient client, records::VersionReply version, std::chrono::milliseconds wait);

// The request of an answer: POST /api/restore {"action", "id"}, 330 s for
// "restore", 30 s for anything else.
HttpRequest restore_answer_request(const ShareClient& client, const std::string& action,
                                   const std::string& id);

// Sends the answer; a request that got no answer is "qv did not answer the
// <action>" over the transport's failure.
boost::asio::awaitable<records::RestoreAnswer> send_restore_answer(ShareClient client,
                                                                   std::string action,
                                                                   std::string id);

}  // namespace desktop::core
