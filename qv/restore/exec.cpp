#include "qv/mux/control_gate.h"
#include "qv/restore/restore.h"

namespace qv::restore {

using namespace std::chrono_literals;

base::Result<std::string> Exec::Run(const base::Context& ctx,
                                    const std::vector<std::string>& args) const {
  auto pass = mux::ControlGate::Shared().For(args);
  mux::Output o = mux::runEnv(ctx, 5s, Env, mux::TmuxArgv(Bin, Prefix, args));
  if (o.ok) return o.out;
  std::string what = args.empty() ? Bin : args[0];
  if (args.size() > 1) what += " " + args[1];
  std::string err = mux::trim(o.err);
  if (!err.empty()) return base::fail(what + ": " + err);
  return base::fail(what + ": " + Bin + " failed");
}

}  // namespace qv::restore
