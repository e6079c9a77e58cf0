#include "qv/agent/signin.h"

#include "qv/account/account.h"
#include "qv/account/auth.h"

namespace qv::agent {

std::optional<SignIn> ReadSignIn() {
  auto a = account::Read();
  if (!a) return std::nullopt;
  return SignIn{a->accessToken, a->subject, a->email, a->Picture()};
}

std::string SignInIssuer() {
  return account::Issuer();
}

}  // namespace qv::agent
