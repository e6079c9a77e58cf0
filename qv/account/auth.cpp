#include "qv/account/auth.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

#include "base/clock.h"
#include "base/encoding.h"
#include "base/fs.h"
#include "base/json_file.h"
#include "base/random.h"
#include "base/record.h"
#include "qv/home/home.h"

namespace qv::account {
namespace {

// What the share reads of a token's claims.
struct Claims {
  std::string sub, email, picture;
};

}  // namespace
}  // namespace qv::account

template <>
struct base::records::Decl<qv::account::Claims> {
  using R = qv::account::Claims;
  static constexpr auto fields = std::tuple{
      defaulted("sub", &R::sub), defaulted("email", &R::email), defaulted("picture", &R::picture)};
};

template <>
struct base::records::Decl<qv::account::Auth> {
  using R = qv::account::Auth;
  static constexpr auto fields =
      std::tuple{defaulted("accessToken", &R::accessToken),
                 defaulted("refreshToken", &R::refreshToken), defaulted("expiresAt", &R::expiresAt),
                 defaulted("subject", &R::subject), omit_empty("email", &R::email)};
};

template <>
struct base::records::Decl<qv::account::TokenResponse> {
  using R = qv::account::TokenResponse;
  static constexpr auto fields = std::tuple{
      defaulted("access_token", &R::access_token), defaulted("refresh_token", &R::refresh_token),
      defaulted("expires_in", &R::expires_in), defaulted("error", &R::error)};
};

namespace qv::account {

namespace {

constexpr int64_t kLongestToken = 10LL * 365 * 24 * 3600;

Claims claimsOf(const std::string& token) {
  return base::records::read<Claims>(claims(token)).value_or(Claims{});
}

}  // namespace

std::string File() {
  return base::join(home::Dir(), "auth.json");
}
std::string LockPath() {
  return base::join(home::Dir(), "auth.json.lock");
}

std::string Auth::Picture() const {
  std::string p = claimsOf(accessToken).picture;
  return p.starts_with("https://") ? p : std::string();
}

std::optional<Auth> Read() {
  auto bytes = base::read_file(File());
  if (!bytes) return std::nullopt;
  auto j = nlohmann::ordered_json::parse(*bytes, nullptr, false);
  auto a = base::records::read<Auth>(j, base::records::kStrict);
  if (!a) return std::nullopt;
  for (auto& [key, value] : j.items())
    if (!base::records::declares<Auth>(key)) a->extra[key] = value;
  return std::move(*a);
}

TokenResponse decodeToken(const std::string& body) {
  auto t = base::records::read<TokenResponse>(nlohmann::json::parse(body, nullptr, false),
                                              {.floats_as_integers = true})
               .value_or(TokenResponse{});
  // The provider's number is outside input: kept within ten years so that
  // the expiry it makes cannot overflow.
  t.expires_in = std::clamp<int64_t>(t.expires_in, 0, kLongestToken);
  return t;
}

nlohmann::json claims(const std::string& token) {
  size_t dot = token.find('.');
  if (dot == std::string::npos) return nlohmann::json::object();
  std::string part = token.substr(dot + 1, token.find('.', dot + 1) - dot - 1);
  while (!part.empty() && part.back() == '=') part.pop_back();
  auto payload = base::base64url_decode(part);
  if (!payload) return nlohmann::json::object();
  auto j = nlohmann::json::parse(*payload, nullptr, false);
  return j.is_object() ? j : nlohmann::json::object();
}

bool fresh(const Auth& a, int64_t nowMs) {
  return nowMs < a.expiresAt - 60000;
}

std::string encode(const Auth& a) {
  nlohmann::ordered_json j = base::records::write(a);
  if (a.extra.is_object())
    for (auto& [key, value] : a.extra.items())
      if (!base::records::declares<Auth>(key)) j[key] = value;
  return base::json_text(j);
}

base::Result<Auth> save(const TokenResponse& tokens, const nlohmann::ordered_json& extra) {
  Claims c = claimsOf(tokens.access_token);
  Auth a;
  a.accessToken = tokens.access_token;
  a.refreshToken = tokens.refresh_token;
  a.expiresAt = base::now_ms() + tokens.expires_in * 1000;
  a.subject = c.sub;
  a.email = c.email;
  if (extra.is_object()) a.extra = extra;
  if (auto ok = home::EnsurePrivate(); !ok) return base::fail(ok.error());
  if (auto ok = writeFile(encode(a)); !ok) return base::fail(ok.error());
  return a;
}

base::Status writeFile(const std::string& bytes) {
  std::string target = File();
  std::string tmp = base::join(base::dirname(target), ".auth-" + base::random_hex(8) + ".json");
  // Private from the first byte: the tokens never sit in a file others can open.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return base::fail(base::sys_error(errno, "writing " + target));
  ::fchmod(fd, 0600);
  base::Status st = base::write_all(fd, bytes);
  if (st && ::fsync(fd) != 0) st = base::fail(base::sys_error(errno, "fsync"));
  if (::close(fd) != 0 && st) st = base::fail(base::sys_error(errno, "close"));
  if (!st) {
    ::unlink(tmp.c_str());
    return base::fail(st.error().wrap("writing " + target));
  }
  // Another program may hold the file open for a moment where that blocks a
  // rename; here it never does, but a failed rename is tried again all the same.
  int err = 0;
  for (int attempt = 0; attempt < 21; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    if (::rename(tmp.c_str(), target.c_str()) == 0) return {};
    err = errno;
  }
  ::unlink(tmp.c_str());
  return base::fail(base::sys_error(err, "rename " + tmp));
}

}  // namespace qv::account
