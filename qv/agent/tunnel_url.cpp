#include "qv/agent/tunnel_url.h"

#include <regex>

namespace qv::agent {

std::string FindTunnelURL(std::string_view text) {
  const std::string s(text);
  static const std::regex relay(R"(relay url: (https?://[A-Za-z0-9.-]+(?::[0-9]+)?))");
  static const std::regex tailscale(R"(tailscale url: (https?://[A-Za-z0-9.-]+(?::[0-9]+)?))");
  std::smatch m;
  if (std::regex_search(s, m, relay)) return m[1];
  if (std::regex_search(s, m, tailscale)) return m[1];

  const std::string domain = kQuickTunnelDomain;
  std::string escaped;
  for (char c : domain) {
    if (c == '.') escaped += '\\';
    escaped += c;
  }
  static const std::regex quick("https://[a-z0-9-]+\\." + escaped);
  const std::string api = "https://api." + domain;
  for (auto it = std::sregex_iterator(s.begin(), s.end(), quick); it != std::sregex_iterator(); ++it)
    if (it->str() != api) return it->str();
  return {};
}

}  // namespace qv::agent
