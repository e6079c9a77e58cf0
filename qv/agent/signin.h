// The least of the machine's sign-in that the router and the access check
// read: the saved sign-in record (auth.json) and the issuer it belongs to.
#pragma once

#include <optional>
#include <string>

namespace qv::agent {

struct SignIn {
  std::string accessToken;
  std::string subject;
  std::string email;
  // The access token's `picture` claim when it is an https address, else empty.
  std::string picture;
};

// <home>/auth.json, or none when it is missing or does not decode.
std::optional<SignIn> ReadSignIn();

// The sign-in issuer's base address: QUORVEL_ISSUER when set and not empty,
// else the default issuer.
std::string SignInIssuer();

}  // namespace qv::agent
