#include "qv/route/route.h"

#include <cerrno>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "base/fs.h"
#include "qv/relay/config.h"

namespace qv::route {

namespace {

std::string path(const std::string& home) {
  return base::join(home, "route.json");
}

}  // namespace

base::Result<std::string> Parse(const std::string& text) {
  for (const char* m : kModes)
    if (text == m) return text;
  return base::fail("no route " + relay::quoted(text) + ": tailscale, cloudflare, relay or cloud");
}

base::Result<std::optional<Config>> Load(const std::string& home) {
  std::string p = path(home);
  if (!base::exists(p)) return std::nullopt;
  auto bytes = base::read_file(p);
  if (!bytes) return base::fail(bytes.error());
  std::string mode;
  try {
    auto j = nlohmann::json::parse(*bytes);
    if (!j.is_object()) throw std::runtime_error("not a JSON object");
    if (auto it = j.find("mode"); it != j.end() && !it->is_null()) mode = it->get<std::string>();
  } catch (const std::exception& e) {
    return base::fail(p + ": " + e.what());
  }
  auto m = Parse(mode);
  if (!m) return base::fail(p + ": " + m.error().text());
  return Config{*m};
}

base::Status Save(const std::string& home, const std::string& mode) {
  auto m = Parse(mode);
  if (!m) return base::fail(m.error());
  if (auto made = base::make_dirs(home, 0700); !made) return made;
  std::string p = path(home), tmp = p + ".tmp";
  if (auto w = base::write_file(tmp, nlohmann::json{{"mode", *m}}.dump() + "\n", 0600); !w)
    return w;
  if (std::rename(tmp.c_str(), p.c_str()) != 0) {
    int err = errno;
    std::remove(tmp.c_str());
    return base::fail(base::sys_error(err, "rename " + tmp + " " + p));
  }
  return {};
}

bool Chosen(const std::string& home) {
  if (auto c = Load(home); c && *c) return true;
  auto r = relay::Load(home);
  return r && *r;
}

Route Effective(const std::string& home) {
  auto saved = Load(home);
  if (!saved) return {"cloudflare", saved.error().text()};
  auto r = relay::Load(home);
  bool relay = r && *r;
  if (!*saved) return {relay ? "relay" : "cloudflare", ""};
  const std::string& mode = (*saved)->mode;
  if (mode == "cloud") return {"cloudflare", kCloudNote};
  if (mode == "relay" && !relay) return {"cloudflare", "no relay set (qv relay set <host>)"};
  return {mode, ""};
}

}  // namespace qv::route
