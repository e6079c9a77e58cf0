#include "qv/cli/share/tunnel_lines.h"

#include <fmt/format.h>

#include <ctime>

#include "base/fs.h"
#include "base/record.h"
#include "base/wire/health.h"
#include "base/wire/tunnel.h"
#include "qv/account/revoked.h"
#include "qv/cli/client.h"
#include "qv/cli/neighbours.h"
#include "qv/cli/out.h"
#include "qv/cli/share/agent_log.h"
#include "qv/health/health.h"
#include "qv/home/home.h"
#include "qv/proc/proc.h"
#include "qv/route/route.h"
#include "qv/tunnel/cloudflared.h"

namespace qv::cli {

namespace {

constexpr const char* kNoReconnect =
    "tunnel down -- this agent does not reconnect; qv exit, then qv, for a new one";

// The share's figures are integers; one written as a number with a
// fraction counts as its whole part.
constexpr base::records::Rules kFigures{.floats_as_integers = true};

}  // namespace

std::string liveTunnel(state::Agent& share) {
  nlohmann::json answer;
  base::wire::TunnelState tunnel;
  if (api(share, base::wire::routes::tunnel, &answer))
    if (auto read = base::records::read<base::wire::TunnelState>(answer, kFigures)) tunnel = *read;
  const std::string& s = tunnel.state;
  if (!s.empty()) {
    if (s == "off") return {};
    if (s == "unreachable")
      return "tunnel unreachable -- " + tunnel.url +
             " does not answer from outside; qv restart for a new one";
    if (s == "up") {
      std::string url = tunnel.url;
      int pid = tunnel.pid;
      if (url != share.url || pid != share.tunnelPid) {
        share.url = url;
        share.tunnelPid = pid;
        if (share.link.empty()) share.link = announce(url);
        // Read again under the lock and written only while it is still this
        // share's record: a move may have put its successor there meanwhile.
        (void)state::Update(share.pid, [&](state::Agent& a) {
          a.url = share.url;
          a.tunnelPid = share.tunnelPid;
          if (a.link.empty()) a.link = share.link;
        });
      }
      return {};
    }
    return "tunnel down -- reconnecting";
  }
  lateTunnel(share);
  if (share.url.empty()) return {};
  if (share.tunnelPid > 0 && proc::Probe(share.tunnelPid) == proc::State::Gone) return kNoReconnect;
  if (lostInLog(logFile(), share.url)) return kNoReconnect;
  return {};
}

bool lostInLog(const std::string& logPath, const std::string& url) {
  auto log = base::read_file(logPath);
  if (!log) return false;
  size_t lost = log->rfind("no tunnel, serving locally only");
  if (lost == std::string::npos) return false;
  size_t at = log->rfind(url);
  return at == std::string::npos || at < lost;
}

std::string unwell(const state::Agent& share, const Palette& c) {
  nlohmann::json health = nlohmann::json::object();
  api(share, base::wire::routes::health, &health);
  return unwellLine(health, c);
}

std::string unwellLine(const nlohmann::json& h, const Palette& c) {
  auto health = base::records::read<base::wire::Health>(h, kFigures);
  if (!health || health->at == 0) return {};
  const base::wire::HealthMemory& memory = health->memory;
  const std::optional<base::wire::Ptys>& ptys = health->ptys;
  const std::string& note = health->note;
  auto critical = [&] {
    return fmt::format(
        "{}this machine is nearly out of memory ({}) \u2014 sessions can be killed without "
        "warning{}",
        c.red, note, c.reset);
  };
  auto low = [&] {
    return fmt::format("{}this machine is low on memory ({}){}", c.yellow, note, c.reset);
  };
  if (health->mux == "gone")
    return fmt::format(
        "{}the multiplexer stopped answering \u2014 the sessions are gone, and a new one starts on "
        "the next `qv`{}",
        c.red, c.reset);
  if (memory.level == "critical") return critical();
  if (ptys && ptys->level == "critical")
    return fmt::format(
        "{}this machine is out of terminals ({}) \u2014 new windows and connections fail until "
        "some close{}",
        c.red, health::PtysPhrase(ptys->used, ptys->max, ptys->approx, ptys->full), c.reset);
  if (memory.level == "warn") return low();
  if (ptys && ptys->level == "warn")
    return fmt::format("{}this machine is running low on terminals ({}){}", c.yellow,
                       health::PtysPhrase(ptys->used, ptys->max, ptys->approx, ptys->full),
                       c.reset);
  if (health->level == "critical") return critical();
  if (health->level == "warn") return low();
  return {};
}

std::string signedOutNotice() {
  int64_t at = account::SignedOutAt();
  if (at == 0) return {};
  account::ClearSignedOut();
  std::time_t t = static_cast<std::time_t>(at / 1000);
  std::tm local{};
  ::localtime_r(&t, &local);
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // As 5 Mar 14:07.
  std::string when = fmt::format("{} {} {:02}:{:02}", local.tm_mday, kMonths[local.tm_mon % 12],
                                 local.tm_hour, local.tm_min);
  const Palette& c = colours(stdout);
  return fmt::format(
      "\n  {}this machine was taken off the account{} {}({}){}\n  The share stopped and qv signed "
      "out. Your sessions "
      "are still here.\n  {}qv login{} to put it back on the account.\n\n",
      c.yellow, c.reset, c.dim, when, c.reset, c.cyan, c.reset);
}

std::string tunnelUnavailable() {
  // The relay and Tailscale children are qv itself.
  std::string mode = route::Effective(home::Dir()).mode;
  if (mode == "relay" || mode == "tailscale") return {};
  return tunnel::CloudflaredUnavailable();
}

std::vector<std::string> tunnelSetupLines() {
  return {std::string("For a link beyond this machine: install cloudflared, or set ") +
              tunnel::kCloudflaredDigestSetting,
          "to the SHA-256 of " + tunnel::CloudflaredAsset() +
              " (64 hex digits from the release's checksums),",
          "then qv exit, and qv again."};
}

}  // namespace qv::cli
