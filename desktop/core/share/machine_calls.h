// What the share tells of its machine rather than of one conversation: a
// session's panes, pseudo-terminal use with its ghost shells and their
// clean-up, the health record and the metrics.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <string>
#include <vector>

#include "base/error.h"
#include "desktop/core/share/api.h"
#include "desktop/records/metrics.h"
#include "desktop/records/panes.h"
#include "desktop/records/ptys.h"
#include "desktop/records/usage.h"

namespace desktop::core {

inline constexpr std::chrono::seconds kPtysLimit{30};
inline constexpr std::chrono::seconds kPtysCleanLimit{60};

HttpRequest get_panes_request(const ShareClient& client, const std::string& session);
HttpRequest get_ptys_request(const ShareClient& client);
// {"ttys": [names...], "run": run}; run false asks what a clean-up would do.
HttpRequest clean_ptys_request(const ShareClient& client, const std::vector<std::string>& ttys,
                               bool run);
HttpRequest get_health_request(const ShareClient& client);
HttpRequest get_metrics_request(const ShareClient& client);

// Refusals: "HTTP <status>" for the panes, health and metrics; the share's
// text and status for the two pseudo-terminal calls.
boost::asio::awaitable<base::Result<std::vector<records::PaneInfo>>> get_panes(ShareClient client,
                                                                               std::string session);
boost::asio::awaitable<base::Result<records::PtysAnswer>> get_ptys(ShareClient client);
boost::asio::awaitable<base::Result<records::CleanAnswer>> clean_ptys(ShareClient client,
                                                                      std::vector<std::string> ttys,
                                                                      bool run);
boost::asio::awaitable<base::Result<records::HealthReply>> get_health(ShareClient client);
boost::asio::awaitable<base::Result<records::Metrics>> get_metrics(ShareClient client);
// GET /api/metrics and /api/health with the share's own refusal text
// ("<text> (<status>)") when it words one, else "HTTP <status>".
boost::asio::awaitable<base::Result<records::Metrics>> get_metrics_or_error(ShareClient client);
boost::asio::awaitable<base::Result<records::HealthReply>> get_health_or_error(ShareClient client);
// PUT /api/usage/guard {"on": on}: qv's fresh guard report; a refusal is
// "HTTP <status>" (its body unread).
boost::asio::awaitable<base::Result<records::Guard>> put_usage_guard(ShareClient client, bool on);

}  // namespace desktop::core
