#include "qv/route/status.h"

#include "qv/relay/config.h"
#include "qv/route/route.h"

namespace qv::route {

nlohmann::ordered_json Snapshot(const std::string& home, const nlohmann::ordered_json& tunnel,
                                const Tailnet& tailnet) {
  Route in = Effective(home);
  nlohmann::ordered_json s;
  s["mode"] = in.mode;
  if (auto saved = Load(home); saved && *saved) s["chosen"] = (*saved)->mode;
  if (!in.note.empty()) s["note"] = in.note;
  s["tunnel"] = tunnel;
  s["tailnet"] = to_json(tailnet);

  auto row = [](const char* mode, bool available, const std::string& note) {
    nlohmann::ordered_json r;
    r["mode"] = mode;
    r["available"] = available;
    if (!note.empty()) r["note"] = note;
    return r;
  };
  std::string tsNote = !tailnet.joined ? "this machine is not on a tailnet"
                       : tailnet.https ? "only devices on the same tailnet can open it"
                                       : "only devices on the same tailnet can open it; plain http "
                                         "on the tailnet: browsers only until the apps take it";
  auto relay = relay::Load(home);
  bool hasRelay = relay && *relay;
  auto relayRow = row("relay", hasRelay, hasRelay ? "" : "no relay set yet");
  if (hasRelay) relayRow["server"] = (*relay)->server;
  auto cloud = row("cloud", false, kCloudNote);
  cloud["plan"] = "paid";
  s["options"] = {
      row("tailscale", tailnet.joined, tsNote),
      row("cloudflare", true,
          "a new address each start; Cloudflare's free test service, no uptime promise"),
      relayRow,
      cloud,
  };
  return s;
}

nlohmann::ordered_json RelayStatus(const std::string& home, const nlohmann::ordered_json& tunnel) {
  nlohmann::ordered_json s;
  std::string mode = Effective(home).mode;
  s["mode"] = mode;
  if (mode == "relay")
    if (auto r = relay::Load(home); r && *r && !(*r)->server.empty()) s["server"] = (*r)->server;
  s["tunnel"] = tunnel;
  return s;
}

}  // namespace qv::route
