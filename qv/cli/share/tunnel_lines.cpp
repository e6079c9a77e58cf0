#include "qv/cli/share/tunnel_lines.h"

#include <fmt/format.h>

#include <ctime>

#include "base/fs.h"
#include "qv/account/revoked.h"
#include "qv/cli/client.h"
#include "qv/cli/neighbours.h"
#include "qv/cli/out.h"
#include "qv/cli/share/agent_log.h"
#include "qv/home/home.h"
#include "qv/proc/proc.h"
#include "qv/route/route.h"
#include "qv/tunnel/cloudflared.h"

namespace qv::cli {

namespace {

constexpr const char* kNoReconnect =
    "tunnel down -- this agent does not reconnect; qv exit, then qv, for a new one";

std::string text(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

int64_t number(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_number() ? it->get<int64_t>() : 0;
}

const nlohmann::json* object(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_object() ? &*it : nullptr;
}

std::string ptysPhrase(const nlohmann::json& p) {
  auto flag = [&](const char* key) {
    return p.contains(key) && p[key].is_boolean() && p[key].get<bool>();
  };
  if (flag("full")) return "no free pty: terminals cannot open";
  bool approx = flag("approx");
  return fmt::format("{}{} of {} ptys in use", approx ? "~" : "", number(p, "used"),
                     number(p, "max"));
}

}  // namespace

std::string liveTunnel(state::Agent& share) {
  nlohmann::json answer;
  bool ok = api(share, "GET", "/api/tunnel", &answer) && answer.is_object();
  std::string s = ok ? text(answer, "state") : "";
  if (!s.empty()) {
    if (s == "off") return {};
    if (s == "unreachable")
      return "tunnel unreachable -- " + text(answer, "url") +
             " does not answer from outside; qv restart for a new one";
    if (s == "up") {
      std::string url = text(answer, "url");
      int pid = static_cast<int>(number(answer, "pid"));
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
  api(share, "GET", "/api/health", &health);
  return unwellLine(health, c);
}

std::string unwellLine(const nlohmann::json& h, const Palette& c) {
  if (!h.is_object() || number(h, "at") == 0) return {};
  static const nlohmann::json empty = nlohmann::json::object();
  const nlohmann::json& memory = object(h, "memory") ? *object(h, "memory") : empty;
  const nlohmann::json* ptys = object(h, "ptys");
  std::string note = text(h, "note");
  auto critical = [&] {
    return fmt::format(
        "{}this machine is nearly out of memory ({}) \u2014 sessions can be killed without "
        "warning{}",
        c.red, note, c.reset);
  };
  auto low = [&] {
    return fmt::format("{}this machine is low on memory ({}){}", c.yellow, note, c.reset);
  };
  if (text(h, "mux") == "gone")
    return fmt::format(
        "{}the multiplexer stopped answering \u2014 the sessions are gone, and a new one starts on "
        "the next `qv`{}",
        c.red, c.reset);
  if (text(memory, "level") == "critical") return critical();
  if (ptys && text(*ptys, "level") == "critical")
    return fmt::format(
        "{}this machine is out of terminals ({}) \u2014 new windows and connections fail until "
        "some close{}",
        c.red, ptysPhrase(*ptys), c.reset);
  if (text(memory, "level") == "warn") return low();
  if (ptys && text(*ptys, "level") == "warn")
    return fmt::format("{}this machine is running low on terminals ({}){}", c.yellow,
                       ptysPhrase(*ptys), c.reset);
  if (text(h, "level") == "critical") return critical();
  if (text(h, "level") == "warn") return low();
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
