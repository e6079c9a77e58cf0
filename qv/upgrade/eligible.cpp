/*
 * Decides whether this copy of qv may replace itself and words the refusal. Eligible looks only at
 * facts about the machine, while Held compares the running version with a channel's newest; both
 * return a Check, built by refuse when the answer is no. ToJSON writes a Check held in an Info
 * together with the rest of the upgrade entry.
 */
#include "qv/upgrade/eligible.h"

#include <algorithm>

#include "base/fs.h"
#include "base/wire/fields.h"
#include "base/wire/version.h"
#include "qv/upgrade/version.h"

namespace qv::upgrade {

namespace {

std::string slashes(std::string_view path) {
  std::string s(path);
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

Check refuse(std::string why, std::string detail) {
  return {false, std::move(why), std::move(detail)};
}

// The entry's members bound to the update entry's fields (base/wire/version.h).
struct UpgradeEntryNames {
  // can, why and detail point into Check and the others into Info, which is why ToJSON writes in
  // two passes, one over i.check and one over i.
  static constexpr auto can = &Check::can;
  static constexpr auto why = &Check::why;
  static constexpr auto detail = &Check::detail;
  static constexpr auto latest = &Info::latest;
  static constexpr auto available = &Info::available;
  static constexpr auto pinned = &Info::pinned;
  static constexpr auto running = &Info::running;
  static constexpr auto channel = &Info::channel;
};

}  // namespace

nlohmann::ordered_json ToJSON(const Info& i) {
  // The check's fields come first, from the check the entry holds.
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  base::wire::write_fields_into(j, base::wire::upgrade_check_fields<UpgradeEntryNames>(), i.check);
  base::wire::write_fields_into(j, base::wire::upgrade_entry_rest_fields<UpgradeEntryNames>(), i);
  return j;
}

std::pair<std::string, bool> InAppBundle(std::string_view path) {
  std::string s = slashes(path);
  size_t at = s.find(".app/Contents/");
  if (at == std::string::npos) return {"", false};
  // The 4 keeps ".app" itself: in "/X/Q.app/Contents/qv" the match is at 4, so upTo is "/X/Q.app"
  // and the name "Q.app".
  std::string upTo = s.substr(0, at + 4);
  return {base::basename(upTo), true};
}

// The first rule that applies wins, so the order picks the advice: a kept version running signed
// out behind a tunnel gets "fallback", not "signed-out". With no match the default Check is
// returned, whose can is true.
Check Eligible(const Machine& m) {
  if (!m.Installed || m.Version.empty() || m.Version == "dev")
    return refuse("dev", "This is a development build of qv, not an installed one.");
  if (InAppBundle(m.Exe).second)
    return refuse("app-bundle",
                  "This qv is the one inside the desktop app, which updates it. Update the app "
                  "instead.");
  if (slashes(m.Exe).find("/Cellar/") != std::string::npos)
    return refuse("homebrew",
                  "qv was installed with Homebrew. On the machine: brew upgrade qv, then qv "
                  "restart.");
  // Both paths must be known, and both are cleaned so that two spellings of one folder compare
  // equal.
  if (!m.KeptDir.empty() && !m.Exe.empty() &&
      base::clean_path(base::dirname(m.Exe)) == base::clean_path(m.KeptDir))
    return refuse("fallback",
                  "qv is running a kept earlier version because the installed one did not start. "
                  "On the machine: qv rollback, or qv upgrade.");
  if (m.Tunnel && !m.SignedIn)
    return refuse("signed-out",
                  "This machine is not signed in, so its tunnel address is the only way in. On "
                  "the machine: qv login, or qv upgrade.");
  // Only a pin to the running version refuses; a pin to another version leaves the upgrade open.
  if (!m.Pin.empty() && Same(m.Pin, m.Version))
    return refuse("pinned", "qv is pinned to " + m.Pin + " on this machine (QV_VERSION).");
  return {};
}

std::pair<Check, bool> Held(std::string_view running, std::string_view newest,
                            std::string_view channel) {
  if (!IsPrerelease(running)) return {{}, false};
  // For a running 0.5.0-rc.2, a newest of 0.5.0 or 0.5.0-rc.2 passes here, while 0.4.9 goes on to
  // be held.
  if (Newer(newest, running) || Same(newest, running)) return {{}, false};
  std::string detail = "qv is running the prerelease " + Bare(running) + ", and the " +
                       std::string(channel) + " channel's newest, " + Bare(newest) +
                       ", is not newer than it; qv does not go back.";
  if (channel == "stable")
    detail += " On the machine: qv upgrade --channel rc, or wait for the release.";
  return {refuse("prerelease", std::move(detail)), true};
}

}  // namespace qv::upgrade
