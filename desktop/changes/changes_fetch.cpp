/*
 * Gathers what the changes view shows through a chain of awaited calls, each started only after
 * the one before has answered. Errors from the client, pane, status and diff calls end the chain
 * as an error, while an unsupported share or a folder outside a checkout is a normal result. The
 * parameters are taken by value so they live across the suspensions.
 */
#include "desktop/changes/changes_fetch.h"

#include "desktop/core/share/git_calls.h"
#include "desktop/core/share/machine_calls.h"
#include "desktop/core/share/share_calls.h"

namespace desktop::changes {

using boost::asio::awaitable;

namespace {

// A git answer as the view's outcome: the record, or the pane's folder
// outside any checkout.
template <class T>
std::variant<T, NotACheckout> unpack(core::GitAnswer<T> answer) {
  if (auto* n = std::get_if<core::NotACheckout>(&answer)) return NotACheckout{n->cwd};
  return std::move(std::get<T>(answer));
}

}  // namespace

// Every awaitable sits in a named local (GCC 12 and temporaries of co_await).
awaitable<ChangesFetch> fetch_changes(std::string pane, std::string session, ClientSource source,
                                      uint64_t window) {
  auto connect = source(false);
  base::Result<core::ShareClient> client = co_await std::move(connect);
  if (!client) co_return std::unexpected(client.error());
  auto version_op = core::get_version(*client);
  base::Result<records::VersionReply> version = co_await std::move(version_op);
  // A failed version call counts as Unsupported too, not as an error; the pane stays empty because
  // none has been looked up.
  if (!version || version->git == 0) co_return FetchFound{"", Unsupported{}};
  if (pane.empty()) {
    auto panes_op = core::get_panes(*client, session);
    base::Result<std::vector<records::PaneInfo>> panes = co_await std::move(panes_op);
    if (!panes) co_return std::unexpected(panes.error());
    auto picked = pick_pane(*panes, window);
    if (!picked) co_return base::fail(std::string(kNoPane));
    pane = *picked;
  }
  auto status_op = core::get_git_status(*client, pane);
  auto status = co_await std::move(status_op);
  if (!status) co_return std::unexpected(status.error());
  auto st = unpack(std::move(*status));
  if (auto* n = std::get_if<NotACheckout>(&st)) co_return FetchFound{pane, std::move(*n)};
  Loaded loaded;
  loaded.status = std::move(std::get<records::GitStatus>(st));
  // Unstaged first, then staged. Each answer is checked for a checkout again, since the folder can
  // stop being one between calls, and a partly filled Loaded is never returned.
  for (bool staged : {false, true}) {
    auto diff_op = core::get_git_diff(*client, pane, staged);
    auto diff = co_await std::move(diff_op);
    if (!diff) co_return std::unexpected(diff.error());
    auto d = unpack(std::move(*diff));
    if (auto* n = std::get_if<NotACheckout>(&d)) co_return FetchFound{pane, std::move(*n)};
    (staged ? loaded.staged : loaded.unstaged) = std::move(std::get<records::GitDiff>(d));
  }
  co_return FetchFound{pane, std::move(loaded)};
}

}  // namespace desktop::changes
