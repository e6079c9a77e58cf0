// The git checkout behind a pane: its diff (and its status, read by the same
// rule). A pane whose folder lies in no checkout is an answer of its own,
// not a failure.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>
#include <variant>

#include "base/error.h"
#include "desktop/core/share/api.h"
#include "desktop/records/git.h"

namespace desktop::core {

// The pane's folder lies in no git checkout; `cwd` as the share named it.
struct NotACheckout {
  std::string cwd;
};

template <class T>
using GitAnswer = std::variant<T, NotACheckout>;

// GET /api/git/diff?pane=<pane>[&staged=1].
HttpRequest get_git_diff_request(const ShareClient& client, const std::string& pane, bool staged);
// GET /api/git/status?pane=<pane>.
HttpRequest get_git_status_request(const ShareClient& client, const std::string& pane);

// 200-299: the record. Otherwise the refusal body (base::wire::GitRefusal):
// 404 naming the folder is NotACheckout; unreadable, or an empty `error`,
// is "HTTP <status>"; anything else "<error> (<status>)".
template <class T>
base::Result<GitAnswer<T>> read_git_answer(const HttpResponse& answer,
                                           base::Result<T> (*parse)(std::string_view));

boost::asio::awaitable<base::Result<GitAnswer<records::GitDiff>>> get_git_diff(ShareClient client,
                                                                               std::string pane,
                                                                               bool staged);
boost::asio::awaitable<base::Result<GitAnswer<records::GitStatus>>> get_git_status(
    ShareClient client, std::string pane);

}  // namespace desktop::core
