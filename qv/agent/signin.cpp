#include "qv/agent/signin.h"

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "base/encoding.h"
#include "base/fs.h"
#include "qv/home/home.h"

namespace qv::agent {

namespace {
constexpr const char* kDefaultIssuer = "https://auth.quorvel.example/realms/quorvel";

std::string picture_of(const std::string& token) {
  size_t a = token.find('.');
  if (a == std::string::npos) return {};
  size_t b = token.find('.', a + 1);
  if (b == std::string::npos) return {};
  auto payload = base::base64url_decode(token.substr(a + 1, b - a - 1));
  if (!payload) return {};
  auto claims = nlohmann::json::parse(*payload, nullptr, false);
  if (!claims.is_object()) return {};
  auto it = claims.find("picture");
  if (it == claims.end() || !it->is_string()) return {};
  std::string p = it->get<std::string>();
  return p.starts_with("https://") ? p : std::string{};
}

std::string text_of(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string{};
}
}  // namespace

std::optional<SignIn> ReadSignIn() {
  auto bytes = base::read_file(base::join(home::Dir(), "auth.json"));
  if (!bytes) return std::nullopt;
  auto j = nlohmann::json::parse(*bytes, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  SignIn s;
  s.accessToken = text_of(j, "accessToken");
  s.subject = text_of(j, "subject");
  s.email = text_of(j, "email");
  s.picture = picture_of(s.accessToken);
  return s;
}

std::string SignInIssuer() {
  const char* v = std::getenv("QUORVEL_ISSUER");
  if (v && *v) return v;
  return kDefaultIssuer;
}

}  // namespace qv::agent
