#include "qv/route/status.h"

#include <optional>
#include <string>
#include <vector>

#include "base/record.h"
#include "base/wire/route.h"
#include "qv/relay/config.h"
#include "qv/route/route.h"

namespace qv::route {
namespace {

struct Option {
  std::string mode;
  bool available = false;
  std::string note;
  std::optional<std::string> server, plan;
};

struct State {
  std::string mode;
  std::optional<std::string> chosen;
  std::string note;
  nlohmann::ordered_json tunnel, tailnet;
  std::vector<Option> options;
};

struct Relay {
  std::string mode, server;
  nlohmann::ordered_json tunnel;
};

}  // namespace
}  // namespace qv::route

template <>
struct base::records::Decl<qv::route::Option> {
  using R = qv::route::Option;
  static constexpr auto fields =
      base::wire::route_option_fields<base::wire::RouteOptionNamesOf<R>>();
};

template <>
struct base::records::Decl<qv::route::State> {
  using R = qv::route::State;
  static constexpr auto fields = base::wire::route_state_fields<base::wire::RouteStateNamesOf<R>>();
};

template <>
struct base::records::Decl<qv::route::Relay> {
  using R = qv::route::Relay;
  static constexpr auto fields =
      base::wire::relay_status_fields<base::wire::RelayStatusNamesOf<R>>();
};

namespace qv::route {

nlohmann::ordered_json Snapshot(const std::string& home, const nlohmann::ordered_json& tunnel,
                                const Tailnet& tailnet) {
  Route in = Effective(home);
  State s{.mode = in.mode, .note = in.note, .tunnel = tunnel, .tailnet = to_json(tailnet)};
  if (auto saved = Load(home); saved && *saved) s.chosen = (*saved)->mode;

  std::string tsNote = !tailnet.joined ? "this machine is not on a tailnet"
                       : tailnet.https ? "only devices on the same tailnet can open it"
                                       : "only devices on the same tailnet can open it; plain http "
                                         "on the tailnet: browsers only until the apps take it";
  auto relay = relay::Load(home);
  bool hasRelay = relay && *relay;
  Option relayRow{
      .mode = "relay", .available = hasRelay, .note = hasRelay ? "" : "no relay set yet"};
  if (hasRelay) relayRow.server = (*relay)->server;
  s.options = {
      {.mode = "tailscale", .available = tailnet.joined, .note = tsNote},
      {.mode = "cloudflare",
       .available = true,
       .note = "a new address each start; Cloudflare's free test service, no uptime promise"},
      relayRow,
      {.mode = "cloud", .available = false, .note = kCloudNote, .plan = "paid"},
  };
  return base::records::write(s);
}

nlohmann::ordered_json RelayStatus(const std::string& home, const nlohmann::ordered_json& tunnel) {
  Relay s{.mode = Effective(home).mode, .tunnel = tunnel};
  if (s.mode == "relay")
    if (auto r = relay::Load(home); r && *r) s.server = (*r)->server;
  return base::records::write(s);
}

}  // namespace qv::route
