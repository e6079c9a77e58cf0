#include "qv/route/tailscale.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include "base/fs.h"
#include "base/record.h"
#include "base/run.h"
#include "base/wire/route.h"

template <>
struct base::records::Decl<qv::route::Tailnet> {
  using R = qv::route::Tailnet;
  static constexpr auto fields = base::wire::tailnet_fields<base::wire::TailnetNamesOf<R>>();
};

namespace qv::route {

namespace {

bool sameFold(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

std::string withoutDot(std::string s) {
  if (s.ends_with(".")) s.pop_back();
  return s;
}

bool inRange(uint32_t host) {
  return (host & 0xFFC00000u) == 0x64400000u;  // 100.64.0.0/10
}

std::string dotted(uint32_t host) {
  in_addr a{htonl(host)};
  char buf[INET_ADDRSTRLEN];
  return inet_ntop(AF_INET, &a, buf, sizeof buf) ? buf : "";
}

}  // namespace

nlohmann::ordered_json to_json(const Tailnet& t) {
  return base::records::write(t);
}

std::optional<std::string> tailnetAddress(const std::string& text) {
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    uint32_t h = ntohl(v4.s_addr);
    if (inRange(h)) return dotted(h);
    return std::nullopt;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) == 1 && IN6_IS_ADDR_V4MAPPED(&v6)) {
    uint32_t h = uint32_t(v6.s6_addr[12]) << 24 | uint32_t(v6.s6_addr[13]) << 16 |
                 uint32_t(v6.s6_addr[14]) << 8 | v6.s6_addr[15];
    if (inRange(h)) return dotted(h);
  }
  return std::nullopt;
}

std::string tailscaleBin() {
  if (auto found = base::look_path("tailscale", true); !found.empty()) return found;
  for (const char* p : {"/usr/bin/tailscale", "/usr/local/bin/tailscale"})
    if (base::exists(p) && !base::is_dir(p)) return p;
  return {};
}

std::optional<Tailnet> parseStatus(const std::string& output) {
  auto j = nlohmann::json::parse(output, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  auto text = [](const nlohmann::json& o, const char* key) {
    auto it = o.find(key);
    return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  std::string state = text(j, "BackendState");
  if (state.empty()) return std::nullopt;
  Tailnet t;
  auto self = j.find("Self");
  if (self == j.end() || !self->is_object()) return t;
  if (auto ips = self->find("TailscaleIPs"); ips != self->end() && ips->is_array())
    for (const auto& ip : *ips)
      if (ip.is_string())
        if (auto a = tailnetAddress(ip.get<std::string>())) {
          t.ip = *a;
          break;
        }
  t.dnsName = withoutDot(text(*self, "DNSName"));
  t.joined = state == "Running" && !t.ip.empty();
  if (auto certs = j.find("CertDomains"); certs != j.end() && certs->is_array())
    for (const auto& c : *certs)
      if (c.is_string() && !t.dnsName.empty() &&
          sameFold(withoutDot(c.get<std::string>()), t.dnsName))
        t.https = true;
  return t;
}

std::string interfaceIP() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return {};
  std::string found;
  for (ifaddrs* i = list; i && found.empty(); i = i->ifa_next) {
    if (!(i->ifa_flags & IFF_UP) || !i->ifa_addr || !i->ifa_netmask) continue;
    if (i->ifa_addr->sa_family != AF_INET) continue;
    uint32_t h = ntohl(reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
    if (inRange(h)) found = dotted(h);
  }
  freeifaddrs(list);
  return found;
}

Tailnet Detect() {
  Tailnet t;
  std::string bin = tailscaleBin();
  if (!bin.empty()) {
    auto r = base::run({.argv = {bin, "status", "--json"}, .timeout = std::chrono::seconds(3)});
    if (r && r->ok())
      if (auto parsed = parseStatus(r->out)) {
        parsed->bin = bin;
        return *parsed;
      }
  }
  t.bin = bin;
  if (std::string ip = interfaceIP(); !ip.empty()) {
    t.joined = true;
    t.ip = ip;
  }
  return t;
}

}  // namespace qv::route
