// The changes view's one request, run on the network runtime: the share's
// version (does it read checkouts?), the pane when none is known yet, the
// checkout's status and its unstaged and staged diffs.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <string>

#include "base/error.h"
#include "desktop/changes/changes_model.h"
#include "desktop/core/share/api.h"

namespace desktop::changes {

// Yields the client of the tab's machine (`renew`: a fresh one).
using ClientSource =
    std::function<boost::asio::awaitable<base::Result<core::ShareClient>>(bool renew)>;

boost::asio::awaitable<ChangesFetch> fetch_changes(std::string pane, std::string session,
                                                   ClientSource source, uint64_t window);

}  // namespace desktop::changes
