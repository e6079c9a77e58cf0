#include "qv/relay/config.h"

#include <cerrno>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "base/fs.h"
#include "base/url.h"

namespace qv::relay {

namespace {

std::string trim(const std::string& s) {
  const char* space = " \t\r\n\v\f";
  auto a = s.find_first_not_of(space);
  if (a == std::string::npos) return {};
  return s.substr(a, s.find_last_not_of(space) - a + 1);
}

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string path(const std::string& home) {
  return base::join(home, "relay.json");
}

// The record as stored; nothing without a file.
base::Result<std::optional<Config>> read(const std::string& home) {
  std::string p = path(home);
  if (!base::exists(p)) return std::nullopt;
  auto bytes = base::read_file(p);
  if (!bytes) return base::fail(bytes.error());
  try {
    auto j = nlohmann::json::parse(*bytes);
    if (!j.is_object()) throw std::runtime_error("not a JSON object");
    Config c;
    if (auto it = j.find("server"); it != j.end() && !it->is_null())
      c.server = it->get<std::string>();
    if (auto it = j.find("token"); it != j.end() && !it->is_null())
      c.token = it->get<std::string>();
    return c;
  } catch (const std::exception& e) {
    return base::fail(p + ": " + e.what());
  }
}

}  // namespace

std::string quoted(const std::string& text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

base::Result<std::string> ConnectURL(const std::string& server) {
  std::string s = trim(server);
  if (s.empty()) return base::fail("no relay address");
  if (s.find("://") == std::string::npos) s = "https://" + s;
  auto bad = [&] { return base::fail("not a relay address: " + quoted(server)); };
  auto colon = s.find("://");
  std::string scheme = lower(s.substr(0, colon));
  std::string rest = s.substr(colon + 3);
  std::string authority = rest.substr(0, rest.find_first_of("/?#"));
  std::string hostport = authority.substr(authority.rfind('@') + 1);
  if (authority.rfind('@') == std::string::npos) hostport = authority;
  std::string host;
  if (hostport.starts_with("[")) {
    auto close = hostport.find(']');
    if (close == std::string::npos) return bad();
    host = hostport.substr(1, close - 1);
    std::string after = hostport.substr(close + 1);
    if (!after.empty() && after[0] != ':') return bad();
  } else {
    host = hostport.substr(0, hostport.find(':'));
  }
  if (scheme.empty() || host.empty() || authority.find_first_of(" \t") != std::string::npos)
    return bad();
  std::string ws;
  if (scheme == "https" || scheme == "wss") {
    ws = "wss";
  } else if (scheme == "http" || scheme == "ws") {
    std::string h = lower(host);
    if (h != "localhost" && h != "127.0.0.1" && h != "::1")
      return base::fail(trim(server) + " is not encrypted; a relay is reached over https");
    ws = "ws";
  } else {
    return bad();
  }
  return ws + "://" + authority + "/_relay/connect";
}

base::Result<std::optional<Config>> Load(const std::string& home) {
  auto c = read(home);
  if (!c || !*c) return c;
  if (!ConnectURL((*c)->server) || (*c)->token.empty())
    return base::fail(path(home) + " is incomplete");
  return c;
}

base::Result<Config> ReadRaw(const std::string& home) {
  auto c = read(home);
  if (!c) return base::fail(c.error());
  if (!*c) return Config{};
  return Config{trim((*c)->server), trim((*c)->token)};
}

base::Status SaveRaw(const std::string& home, const std::string& server, const std::string& token) {
  std::string s = trim(server), t = trim(token);
  if (!s.empty())
    if (auto u = ConnectURL(s); !u) return base::fail(u.error());
  if (s.empty() && t.empty()) return Reset(home);
  if (auto made = base::make_dirs(home, 0700); !made) return made;
  nlohmann::ordered_json j = {{"server", s}, {"token", t}};
  std::string p = path(home), tmp = p + ".tmp";
  if (auto w = base::write_file(tmp, j.dump(2) + "\n", 0600); !w) return w;
  if (std::rename(tmp.c_str(), p.c_str()) != 0) {
    int err = errno;
    std::remove(tmp.c_str());
    return base::fail(base::sys_error(err, "rename " + tmp + " " + p));
  }
  return {};
}

base::Status Save(const std::string& home, const std::string& server, const std::string& token) {
  if (auto u = ConnectURL(server); !u) return base::fail(u.error());
  if (trim(token).empty())
    return base::fail("a relay needs the token its operator gave this machine");
  return SaveRaw(home, server, token);
}

base::Status Reset(const std::string& home) {
  std::string p = path(home);
  if (std::remove(p.c_str()) != 0 && errno != ENOENT)
    return base::fail(base::sys_error(errno, "remove " + p));
  return {};
}

}  // namespace qv::relay
