#include "qv/tunnel/route.h"

#include <nlohmann/json.hpp>

#include "base/fs.h"

namespace qv::tunnel {

namespace {

// Whether <home>/relay.json names a relay server and its token.
bool relay_usable(const std::string& home) {
  auto bytes = base::read_file(base::join(home, "relay.json"));
  if (!bytes) return false;
  auto j = nlohmann::json::parse(*bytes, nullptr, false);
  if (!j.is_object()) return false;
  auto text = [&](const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  std::string server = text("server"), token = text("token");
  return !server.empty() && server.find_first_of(" \t\r\n") == std::string::npos &&
         token.find_first_not_of(" \t\r\n") != std::string::npos;
}

}  // namespace

Route Effective(const std::string& home) {
  std::string path = base::join(home, "route.json");
  if (!base::exists(path)) return {relay_usable(home) ? "relay" : "cloudflare", ""};
  auto bytes = base::read_file(path);
  if (!bytes) return {"cloudflare", path + ": " + bytes.error().text()};
  auto j = nlohmann::json::parse(*bytes, nullptr, false);
  std::string mode;
  if (j.is_object() && j.contains("mode") && j["mode"].is_string())
    mode = j["mode"].get<std::string>();
  if (mode != "tailscale" && mode != "cloudflare" && mode != "relay" && mode != "cloud")
    return {"cloudflare",
            path + ": no route \"" + mode + "\": tailscale, cloudflare, relay or cloud"};
  if (mode == "cloud") return {"cloudflare", "the cloud route is not available yet"};
  if (mode == "relay" && !relay_usable(home))
    return {"cloudflare", "no relay set (qv relay set <host>)"};
  return {mode, ""};
}

}  // namespace qv::tunnel
