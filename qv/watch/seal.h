// Bodies sealed for the user's devices: each device's P-256 key as the
// control plane lists it, and a body encrypted to it with a fresh ephemeral
// key agreement (ECDH, HKDF-SHA-256, AES-256-GCM), written as one base64url
// text: version 1, the ephemeral point, the nonce, the ciphertext and its tag.
//
// The device keys come from the control plane itself, unauthenticated: a
// control plane that lists a key of its own can read what is sealed to it.
// Sealing keeps the bodies from whoever only relays them, no more.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace qv::watch {

// A device's P-256 public key: the 65-byte uncompressed point, on the curve.
struct PublicKey {
  std::string point;
};

inline constexpr std::string_view kSealInfo = "quorvel-agent-watch/v1";

// Standard or URL-safe base64, padded or not, blanks around ignored; the
// 65-byte point or its 91-byte SubjectPublicKeyInfo. Otherwise the decoding
// error, the curve's, or "public key must be an uncompressed P-256 point".
base::Result<PublicKey> ParsePublicKey(std::string_view text);

// The body sealed to the device with a fresh ephemeral key and nonce, drawn
// on every call.
base::Result<std::string> Seal(const PublicKey& device, std::string_view body);

// The same with the ephemeral private key (PKCS#8 DER) and the 12-byte nonce
// given: for tests only, as a repeated pair gives the body away.
base::Result<std::string> sealWith(const PublicKey& device, std::string_view ephemeralDER,
                                   std::string_view nonce, std::string_view body);

// HKDF-SHA-256 of the shared secret, no salt, the info label followed by the
// ephemeral and the device's points: the 32-byte key.
base::Result<std::string> sealKey(std::string_view secret, std::string_view ephemeralPoint,
                                  std::string_view devicePoint);

// A plan limit running high, as the share hands it to the event sender.
struct UsageHighInfo {
  std::string Agent, AccountID, AccountLabel, Plan, Profile, Window;
  int64_t Minutes = 0;
  std::string Kind, Label;
  int64_t Level = 0;
  double UsedPercent = 0;
  int64_t ResetsAt = 0;  // Unix ms; 0 when unknown
  std::string AgentName, WindowName;
};

// The title of a usage-high event: "Claude (work) 5h limit at 93%".
std::string usageTitle(const UsageHighInfo& u);

// The plain body of a usage-high event: `common` (v, type, machine, session,
// paneId) with its title, body and usage; none when UsedPercent is not a
// finite number.
std::optional<std::string> usageSealed(nlohmann::json common, const UsageHighInfo& u);

// JSON as the event sender writes it: keys in byte order, "<", ">" and "&"
// as Unicode escapes.
std::string sealedJSON(const nlohmann::json& j);
// JSON text with "<", ">" and "&" written as Unicode escapes.
std::string escapeJSON(const std::string& text);

}  // namespace qv::watch
