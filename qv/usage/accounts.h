// The accounts behind the readings, read from the agents' own files:
// Claude Code's .claude.json and Codex's auth.json. Their e-mail addresses
// only ever leave here masked.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/usage/records.h"

namespace qv::usage {

// <configDir>/.claude.json, or <home>/.claude.json for an empty folder.
std::string claudeJSON(const std::string& home, const std::string& configDir);
std::optional<AccountInfo> ClaudeAccount(const std::string& home, const std::string& configDir);
std::optional<AccountInfo> CodexAccount(const std::string& codexDir);

// "j***@example.com"; empty without an "@" past the first character.
std::string MaskEmail(std::string_view email);
std::string claudePlan(std::string_view organizationType, std::string_view tier);
std::string codexPlan(std::string_view planType);
// The SHA-256 of the parts joined by zero bytes, its first 8 bytes in hex.
std::string accountID(const std::vector<std::string>& parts);

// The claims of a three-part token (its middle part, unpadded base64url JSON).
std::optional<nlohmann::json> tokenClaims(std::string_view token);
// OpenAI's authentication claim object inside a token's claims.
inline constexpr const char* kOpenAIAuthClaim = "https://api.openai.com/auth";

}  // namespace qv::usage
