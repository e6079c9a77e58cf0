// The parts of the coding agents' own files and answers that usage reads:
// Claude's account in .claude.json and its login, Codex's tokens and their
// claims, and a window of Codex's usage answer. Read loosely: a value of the
// wrong type reads as empty.
#pragma once

#include <optional>
#include <string>

#include "base/record.h"
#include "qv/usage/accounts.h"

namespace qv::usage {

// oauthAccount in .claude.json.
struct ClaudeAccountFields {
  std::string accountUuid, organizationUuid, emailAddress, organizationType, rateLimitTier;
};

// claudeAiOauth in .credentials.json.
struct ClaudeOAuthFields {
  std::string accessToken;
  std::optional<double> expiresAt;
};

// tokens in Codex's auth.json.
struct CodexTokenFields {
  std::string idToken, accessToken, accountID;
};

// The OpenAI claim of a Codex token.
struct OpenAIAuthFields {
  std::string accountID, planType;
};

// A Codex token's claims.
struct TokenClaimFields {
  std::string email;
  std::optional<double> exp;
  OpenAIAuthFields auth;
};

// Codex's usage answer's plan.
struct CodexPlanFields {
  std::string planType;
};

// primary_window or secondary_window of Codex's usage answer.
struct CodexUsageWindowFields {
  std::optional<double> usedPercent, limitWindowSeconds, resetAt, resetAfterSeconds;
};

}  // namespace qv::usage

template <>
struct base::records::Decl<qv::usage::ClaudeAccountFields> {
  using R = qv::usage::ClaudeAccountFields;
  static constexpr auto fields =
      std::tuple{defaulted("accountUuid", &R::accountUuid),
                 defaulted("organizationUuid", &R::organizationUuid),
                 defaulted("emailAddress", &R::emailAddress),
                 defaulted("organizationType", &R::organizationType),
                 defaulted("organizationRateLimitTier", &R::rateLimitTier)};
};

template <>
struct base::records::Decl<qv::usage::ClaudeOAuthFields> {
  using R = qv::usage::ClaudeOAuthFields;
  static constexpr auto fields =
      std::tuple{defaulted("accessToken", &R::accessToken), defaulted("expiresAt", &R::expiresAt)};
};

template <>
struct base::records::Decl<qv::usage::CodexTokenFields> {
  using R = qv::usage::CodexTokenFields;
  static constexpr auto fields =
      std::tuple{defaulted("id_token", &R::idToken), defaulted("access_token", &R::accessToken),
                 defaulted("account_id", &R::accountID)};
};

template <>
struct base::records::Decl<qv::usage::OpenAIAuthFields> {
  using R = qv::usage::OpenAIAuthFields;
  static constexpr auto fields = std::tuple{defaulted("chatgpt_account_id", &R::accountID),
                                            defaulted("chatgpt_plan_type", &R::planType)};
};

template <>
struct base::records::Decl<qv::usage::TokenClaimFields> {
  using R = qv::usage::TokenClaimFields;
  static constexpr auto fields =
      std::tuple{defaulted("email", &R::email), defaulted("exp", &R::exp),
                 defaulted(std::string_view(qv::usage::kOpenAIAuthClaim), &R::auth)};
};

template <>
struct base::records::Decl<qv::usage::CodexPlanFields> {
  using R = qv::usage::CodexPlanFields;
  static constexpr auto fields = std::tuple{defaulted("plan_type", &R::planType)};
};

template <>
struct base::records::Decl<qv::usage::CodexUsageWindowFields> {
  using R = qv::usage::CodexUsageWindowFields;
  static constexpr auto fields = std::tuple{
      defaulted("used_percent", &R::usedPercent),
      defaulted("limit_window_seconds", &R::limitWindowSeconds), defaulted("reset_at", &R::resetAt),
      defaulted("reset_after_seconds", &R::resetAfterSeconds)};
};

namespace qv::usage {

// The record `R` from a JSON value; empty fields when it is no object.
template <class R>
R readFields(const nlohmann::json& j) {
  return base::records::read<R>(j).value_or(R{});
}

}  // namespace qv::usage
