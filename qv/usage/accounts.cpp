#include "qv/usage/accounts.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/fs.h"
#include "base/utf8_text.h"
#include "qv/usage/outside.h"

namespace qv::usage {

namespace {

using json = nlohmann::json;

constexpr off_t kMaxClaudeJSON = 64 << 20;

}  // namespace

std::string claudeJSON(const std::string& home, const std::string& configDir) {
  return configDir.empty() ? base::join(home, ".claude.json")
                           : base::join(configDir, ".claude.json");
}

std::optional<AccountInfo> ClaudeAccount(const std::string& home, const std::string& configDir) {
  const std::string path = claudeJSON(home, configDir);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || st.st_size > kMaxClaudeJSON) return std::nullopt;
  auto bytes = base::read_file(path);
  if (!bytes || bytes->find("\"oauthAccount\"") == std::string::npos) return std::nullopt;
  json j = json::parse(*bytes, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  auto it = j.find("oauthAccount");
  if (it == j.end() || !it->is_object()) return std::nullopt;
  auto f = readFields<ClaudeAccountFields>(*it);
  if (f.accountUuid.empty()) return std::nullopt;
  AccountInfo a;
  a.id = accountID({"claude", f.accountUuid, f.organizationUuid});
  a.label = MaskEmail(f.emailAddress);
  a.plan = claudePlan(f.organizationType, f.rateLimitTier);
  return a;
}

std::optional<json> tokenClaims(std::string_view token) {
  size_t a = token.find('.');
  if (a == std::string_view::npos) return std::nullopt;
  size_t b = token.find('.', a + 1);
  if (b == std::string_view::npos || token.find('.', b + 1) != std::string_view::npos)
    return std::nullopt;
  std::string_view mid = token.substr(a + 1, b - a - 1);
  while (!mid.empty() && mid.back() == '=') mid.remove_suffix(1);
  auto raw = base::base64url_decode(mid);
  if (!raw) return std::nullopt;
  json claims = json::parse(*raw, nullptr, false);
  if (!claims.is_object()) return std::nullopt;
  return claims;
}

std::optional<AccountInfo> CodexAccount(const std::string& codexDir) {
  auto bytes = base::read_file(base::join(codexDir, "auth.json"));
  if (!bytes) return std::nullopt;
  json j = json::parse(*bytes, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  auto tokens = j.find("tokens");
  if (tokens == j.end() || !tokens->is_object()) return std::nullopt;
  auto t = readFields<CodexTokenFields>(*tokens);
  TokenClaimFields claims;
  if (auto c = tokenClaims(t.idToken)) claims = readFields<TokenClaimFields>(*c);
  std::string account = !t.accountID.empty() ? t.accountID : claims.auth.accountID;
  if (account.empty()) return std::nullopt;
  AccountInfo a;
  a.id = accountID({"codex", account});
  a.label = MaskEmail(claims.email);
  a.plan = codexPlan(claims.auth.planType);
  return a;
}

std::string MaskEmail(std::string_view email) {
  std::string e(base::trim_space(email));
  size_t at = e.rfind('@');
  if (at == std::string::npos || at == 0) return "";
  // The first character whole, however many bytes it takes.
  size_t first = 1;
  while (first < at && (static_cast<unsigned char>(e[first]) & 0xC0) == 0x80) ++first;
  return e.substr(0, first) + "***" + e.substr(at);
}

std::string claudePlan(std::string_view organizationType, std::string_view tier) {
  const std::string t = base::ascii_lower(tier);
  if (t.find("max_20x") != std::string::npos) return "Max 20x";
  if (t.find("max_5x") != std::string::npos) return "Max 5x";
  static const std::pair<const char*, const char*> kTypes[] = {
      {"claude_max", "Max"},
      {"claude_pro", "Pro"},
      {"claude_team", "Team"},
      {"claude_enterprise", "Enterprise"},
  };
  const std::string o = base::ascii_lower(organizationType);
  for (auto [type, name] : kTypes)
    if (o == type) return name;
  return "";
}

std::string codexPlan(std::string_view planType) {
  std::string p = base::ascii_lower(base::trim_space(planType));
  static const char* kKnown[] = {"free", "plus", "pro", "team", "edu", "business", "enterprise"};
  for (const char* k : kKnown)
    if (p == k) {
      p[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(p[0])));
      return p;
    }
  return p;
}

std::string accountID(const std::vector<std::string>& parts) {
  std::string joined;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) joined.push_back('\0');
    joined += parts[i];
  }
  return base::hex_encode(base::sha256(joined).substr(0, 8));
}

}  // namespace qv::usage
