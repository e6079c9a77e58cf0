// Sign-in, the account's machines, this machine's name and how it is reached.
#include "qv/cli/out.h"
#include "qv/cli/verbs.h"

namespace qv::cli {

int login(const Args&) { return notBuilt("login"); }
int logout(const Args&) { return notBuilt("logout"); }
int whoami(const Args&) { return notBuilt("whoami"); }
int listMachines(const Args&) { return notBuilt("machines"); }
int rename(const Args&) { return notBuilt("rename"); }
int relayCommand(const Args&) { return notBuilt("relay"); }
int routeCommand(const Args&) { return notBuilt("route"); }
int relayChild(const Args&) { return notBuilt("__relay"); }
int tailscaleChild(const Args&) { return notBuilt("__tailscale"); }

}  // namespace qv::cli
