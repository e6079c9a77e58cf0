/*
 * Adapts base's systemd-inhibit hold to the keeper's types, giving the command line and the hold
 * the same name and reason.
 */
#include "qv/awake/hold.h"

#include "base/inhibit.h"

namespace qv::awake {

std::vector<std::string> InhibitArgs() {
  return base::inhibit_args("qv", "coding agents are at work");
}

base::Result<Release> InhibitHold(std::chrono::milliseconds limit) {
  auto r = base::inhibit_hold("qv", "coding agents are at work", limit);
  if (!r) return base::fail(r.error());
  return Release(std::move(*r));
}

Hold DefaultHold() {
  // Nothing is held until this is called.
  return [] { return InhibitHold(); };
}

}  // namespace qv::awake
