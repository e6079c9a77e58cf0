/*
 * Gets the join link for a tunnel from the account, and tells the person once what leaves the
 * machine. The notice is built fresh from the telemetry setting and from the hosts in force at
 * that moment, so it names what the settings point to. Printing it leaves a marker file in the
 * home folder, and that file alone decides whether it is printed again.
 */
#include "qv/cli/neighbours.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "base/fs.h"
#include "base/utf8_text.h"
#include "qv/account/account.h"
#include "qv/account/control.h"
#include "qv/cli/out.h"
#include "qv/cli/verbs.h"
#include "qv/home/home.h"
#include "qv/upgrade/site.h"
#include "qv/usage/poll.h"

namespace qv::cli {

namespace {

// Spaces and case do not count, so " Off " is off. Unset, blank or any other word, such as
// "disabled", leaves telemetry on.
bool telemetryOff() {
  const char* v = std::getenv("QUORVEL_TELEMETRY");
  if (!v) return false;
  std::string s = v;
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return false;
  // A first character that is no space was found above, so a last one exists too: "  no " gives b
  // = 2 and last = 3, a length of 2.
  s = s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
  s = base::ascii_lower(s);
  return s == "0" || s == "no" || s == "off" || s == "false";
}

// "https://api.anthropic.com:8443/x" -> "api.anthropic.com:8443".
std::string hostOf(std::string address) {
  // The scheme has to go first, or the first slash found below would be the one in "://".
  if (size_t scheme = address.find("://"); scheme != std::string::npos)
    address.erase(0, scheme + 3);
  if (size_t slash = address.find('/'); slash != std::string::npos) address.erase(slash);
  return address;
}

}  // namespace

std::string announce(const std::string& tunnelURL) {
  return account::Announce(tunnelURL);
}

std::string telemetryNotice(bool off) {
  std::string t = "What leaves this machine (said once; the README says it too):\n";
  if (off)
    t += "- Plan limits: nothing. Telemetry is off, so the share asks neither Anthropic\n"
         "  nor OpenAI how much of your plans is used.\n";
  else
    t += "- Plan limits: every 5 minutes the share asks " + hostOf(usage::anthropicBase()) +
         " and " + hostOf(usage::chatgptBase()) +
         "\n"
         "  how much of your Claude Code and Codex plans is used, with the logins those\n"
         "  agents keep on this machine. Off: qv usage poll off\n";
  t += "- Terminals: a share with a tunnel reaches your phone through Cloudflare.\n"
       "  Off: qv --no-tunnel\n"
       "- Account: only once you sign in (qv login), a share with a tunnel tells\n  " +
       hostOf(account::Control()) +
       " its address, its sessions and agents, and their turns sealed for\n"
       "  your devices";
  // The account item stops at "your devices" with no full stop, because each branch goes on with
  // the sentence in its own way.
  if (off)
    t += ". Off: qv logout\n";
  else
    t += "; also this machine's load and health and the plan\n"
         "  limits. Off: qv logout\n";
  t += "- Releases: when a page or qv asks the share for its version, at most hourly,\n"
       "  the share asks " +
       hostOf(upgrade::Base()) +
       " for the newest version number;\n"
       "  nothing of yours goes with it.\n";
  if (!off)
    t += "Telemetry off (qv --no-telemetry, or QUORVEL_TELEMETRY=off) stops the plan-limit\n"
         "questions and the load, health and plan figures for the account.\n";
  return t;
}

// The marker is looked at before the settings, so switching telemetry later does not bring the
// notice back. It is written after the printing and its failure is ignored: a home folder that
// cannot be written shows the notice again next time.
void sayTelemetryOnce(bool noTelemetry) {
  std::string marker = base::join(home::Dir(), "telemetry-notice");
  if (base::exists(marker)) return;
  // Either the flag or the environment is enough for the "off" text. That text ends in a line end
  // already, so the one added here leaves a blank line below it.
  std::fprintf(stderr, "%s\n", telemetryNotice(noTelemetry || telemetryOff()).c_str());
  (void)home::EnsurePrivate();
  (void)base::write_file(marker, "shown\n", 0644);
}

}  // namespace qv::cli
