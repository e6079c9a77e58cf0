/*
 * Supplies the addresses and client id the account code uses, and decides which addresses may
 * carry a secret. The addresses can come from the environment, so code that sends a token or code
 * passes the full address through check_secret_address first.
 */
#include "desktop/core/account/services.h"

#include <cstdlib>

#include "base/url.h"
#include "base/utf8_text.h"

namespace desktop::core {

namespace {

constexpr std::string_view kDefaultIssuer = "https://auth.quorvel.example/realms/quorvel";
constexpr std::string_view kDefaultClient = "qv-cli";
constexpr std::string_view kDefaultControl = "https://quorvel.example";
constexpr std::string_view kDefaultDownloads = "https://get.quorvel.example";

}  // namespace

std::string env_or(const char* name, std::string_view fallback) {
  const char* v = std::getenv(name);
  // A variable set to nothing counts as unset, so it cannot produce an empty address.
  if (!v || !*v || !base::utf8_is_valid(v)) return std::string(fallback);
  return v;
}

std::string issuer_address() {
  return env_or("QUORVEL_ISSUER", kDefaultIssuer);
}
std::string client_id() {
  return env_or("QUORVEL_CLIENT_ID", kDefaultClient);
}
std::string control_address() {
  return env_or("QUORVEL_CONTROL", kDefaultControl);
}
// Trailing slashes are ignored: the default address followed by "//" still counts as the default,
// and so does a variable that spells out that address.
bool control_is_default() {
  std::string c = control_address();
  while (c.ends_with('/')) c.pop_back();
  return c == kDefaultControl;
}
std::string download_site() {
  return std::string(kDefaultDownloads);
}

base::Status check_secret_address(std::string_view url) {
  std::string text(url);
  auto parts = base::parse_url(text);
  if (!parts) return base::fail("not an address: " + text);
  // Over https any host is accepted. Plain http passes only for a loopback host, and any other
  // scheme falls through to the last error.
  if (parts->scheme == "https") return {};
  if (parts->scheme == "http" && base::is_loopback_host(parts->host)) return {};
  if (parts->scheme == "http")
    return base::fail(
        text +
        " is not encrypted; the sign-in goes only over https (plain http only to this machine)");
  return base::fail(text + " is not an https address");
}

}  // namespace desktop::core
