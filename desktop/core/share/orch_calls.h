// The share's orchestration and CI calls: a run's history and one of its
// documents, what a worker is about, adopting a pane as a worker and letting
// it go, the CI board of a pane's checkout and one run in detail.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"
#include "desktop/core/share/api.h"
#include "desktop/records/ci.h"
#include "desktop/records/ci_board.h"
#include "desktop/records/orch.h"

namespace desktop::core {

inline constexpr std::chrono::seconds kAboutLimit{30};
inline constexpr std::chrono::seconds kAdoptLimit{70};

HttpRequest get_orch_history_request(const ShareClient& client, uint64_t limit,
                                     const std::optional<std::string>& run);
HttpRequest get_orch_doc_request(const ShareClient& client, const std::string& run,
                                 const std::string& file);
HttpRequest post_orch_about_request(const ShareClient& client, const std::string& pane,
                                    const std::string& about);
HttpRequest post_orch_adopt_request(const ShareClient& client, const std::string& parent,
                                    const std::string& child);
HttpRequest post_orch_release_request(const ShareClient& client, const std::string& pane);
HttpRequest get_ci_board_request(const ShareClient& client, const std::string& pane,
                                 const std::optional<std::string>& root,
                                 const std::optional<std::string>& remote);
// The overview of the checkouts of a pane's orchestration run.
HttpRequest get_ci_boards_request(const ShareClient& client, const std::string& pane);
HttpRequest get_ci_run_request(const ShareClient& client, const std::string& pane, uint64_t id,
                               const std::optional<std::string>& root,
                               const std::optional<std::string>& remote);

// The history's bytes, unparsed; a refusal is "HTTP <status>".
boost::asio::awaitable<base::Result<std::string>> get_orch_history(ShareClient client,
                                                                   uint64_t limit,
                                                                   std::optional<std::string> run);
// The document as text, invalid UTF-8 replaced; a refusal is "HTTP <status>".
boost::asio::awaitable<base::Result<std::string>> get_orch_doc(ShareClient client, std::string run,
                                                               std::string file);
// The `about` of the answer; a refusal is the share's text and status.
boost::asio::awaitable<base::Result<std::string>> post_orch_about(ShareClient client,
                                                                  std::string pane,
                                                                  std::string about);
boost::asio::awaitable<base::Result<records::Adopted>> post_orch_adopt(ShareClient client,
                                                                       std::string parent,
                                                                       std::string child);
boost::asio::awaitable<base::Result<records::Adopted>> post_orch_release(ShareClient client,
                                                                         std::string pane);
boost::asio::awaitable<base::Result<records::CiBoard>> get_ci_board(
    ShareClient client, std::string pane, std::optional<std::string> root,
    std::optional<std::string> remote);
// A refusal is "HTTP <status>", its body unread.
boost::asio::awaitable<base::Result<records::CiBoards>> get_ci_boards(ShareClient client,
                                                                      std::string pane);
// The `run` of the answer.
boost::asio::awaitable<base::Result<records::CiRun>> get_ci_run(ShareClient client,
                                                                std::string pane, uint64_t id,
                                                                std::optional<std::string> root,
                                                                std::optional<std::string> remote);

// The pane was told of the adoption once its turn ends: its `told` entry is
// exactly "at turn end".
bool waits_for_turn_end(const records::Adopted& adopted, const std::string& pane);

}  // namespace desktop::core
