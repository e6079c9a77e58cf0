// The control plane: its reachability probe, and the opening of another
// machine of the account, which gives an https address of that machine's
// share, with the wait that turns it into that machine's vault page.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "desktop/core/account/control_error.h"
#include "desktop/core/net/foreground.h"
#include "desktop/core/net/spawn.h"
#include "desktop/core/net/url.h"
#include "desktop/records/machine.h"

namespace desktop::core {

// True when the control plane's base address answers at all, whatever the
// status, within 6 s; false otherwise. Sends no token.
boost::asio::awaitable<bool> probe_control_plane();
// The probe as a task, for the account refresh when nobody is signed in.
Receiver<bool> spawn_control_plane_call();

// GET <control>/api/machines with the bearer token: the account's machines
// in the control plane's order. `SignedOut` without a usable sign-in or on
// 401; "could not reach the control plane" when no answer came; "control
// plane: HTTP <status>" for any other status outside 200-299; a body that is
// no list of machines: "error decoding response body".
boost::asio::awaitable<base::Result<std::vector<records::Machine>>> fetch_account_machines();

// The list, or its failure with whether the control plane then answered
// nothing at all (its probe), so that a window keeps its list quietly while
// it is out of reach and tells any other failure. The list is read and cut
// to the bound of what runs on a machine here, on the network runtime: the
// window gets at most that many machines, each with at most that many
// sessions, and `cut` says what was left out.
struct AccountMachinesAnswer {
  base::Result<std::vector<records::Machine>> machines;
  bool unreachable = false;
  records::MachineListCut cut;
};
boost::asio::awaitable<AccountMachinesAnswer> account_machines_task();

// Whether a slug may go into an address: ^[a-z0-9-]{1,64}$.
bool valid_slug(std::string_view slug);

// POST <control>/api/machines/<slug>/open with the bearer token: the https
// address the control plane answers. `SignedOut` without a usable sign-in or
// on 401, `Offline` on 404, `Silent` on 502, `Other` for any other status
// but 200, a slug that is no machine's, or an address that is not https.
boost::asio::awaitable<base::Result<Url>> open_machine(std::string slug);

// The vault page of another machine, once its opening has answered.
class RemoteVaultPage {
 public:
  RemoteVaultPage(Receiver<base::Result<Url>> opening, std::string scope, bool dark)
      : opening_(std::move(opening)), scope_(std::move(scope)), dark_(dark) {}

  // The page's address, or the opening's error ("stopped" when it ended
  // without one), on the UI thread.
  void deliver(Foreground& ui, std::function<void(base::Result<std::string>)> done) &&;

 private:
  Receiver<base::Result<Url>> opening_;
  std::string scope_;
  bool dark_;
};

// Starts the opening of `slug` on the runtime and returns at once.
RemoteVaultPage open_remote_vault_page(std::string slug, std::string scope, bool dark);
// The page of an opened machine: its "k" pairs, then scope and theme.
std::string remote_vault_page_url(const Url& opened, const std::string& scope, bool dark);

}  // namespace desktop::core
