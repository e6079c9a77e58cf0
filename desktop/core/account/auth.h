// The sign-in file <home>/auth.json, shared with qv, and its lock: an
// exclusive flock on <home>/auth.json.lock, taken by every writer in either
// program (the refresh, the opening of a machine, a new sign-in's save and a
// sign-out), tried every 25 ms on the runtime's timer. Readers take no lock:
// a save replaces the file by one rename. Nothing is kept in memory: every
// operation reads the file again.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "desktop/records/auth.h"

namespace desktop::core {

// How long a refresh waits for the lock; it then holds it for one token
// request (the HTTP client's 20 s at most) and a save.
inline constexpr std::chrono::seconds kAuthLockLimit{15};
// How long a new sign-in's save and a sign-out wait: past the longest hold of
// a refresh in either program, so that one in flight never overwrites a new
// sign-in or brings a removed one back. qv waits as long.
inline constexpr std::chrono::seconds kAuthReplaceLimit{30};
inline constexpr const char* kAuthLocked = "auth.json is locked";

std::string auth_file_path();
std::string auth_lock_path();

// A held lock: released (unlocked, then closed) when it goes.
class AuthLock {
 public:
  AuthLock() = default;
  explicit AuthLock(int fd) : fd_(fd) {}
  AuthLock(AuthLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  AuthLock& operator=(AuthLock&& other) noexcept;
  AuthLock(const AuthLock&) = delete;
  AuthLock& operator=(const AuthLock&) = delete;
  ~AuthLock() { unlock(); }

  bool held() const { return fd_ >= 0; }
  void unlock();

 private:
  int fd_ = -1;
};

// Makes <home> (0700), opens auth.json.lock (0600, created when missing,
// never truncated) and takes the lock, trying every 25 ms until `limit` has
// passed ("auth.json is locked"). On the runtime only.
boost::asio::awaitable<base::Result<AuthLock>> lock_auth_file(std::chrono::milliseconds limit);

// The record, or none when auth.json is missing or does not read.
std::optional<records::AuthRecord> read_auth_file();

// Writes the record of a token answer (subject and email from the access
// token, expiresAt from expires_in) with `extra` kept after the named keys:
// through ".auth-desktop-<pid>.json", made 0600 and exclusive before a byte
// goes in, flushed, then renamed over auth.json once. The caller holds the
// lock.
base::Result<records::AuthRecord> save_auth_file(
    const records::TokenResponse& answer, const records::Json& extra = records::Json::object());

// Deletes auth.json; failures (a missing file too) are ignored.
void remove_auth_file();

// The payload of a token: its second "."-separated part, trailing "="
// dropped, decoded as unpadded base64url with the unused bits zero.
std::optional<std::string> token_payload(std::string_view token);

// The window's account: the stored token's name, email (else the record's)
// and picture (only an https address).
records::TokenProfile account_profile(const records::AuthRecord& record);

// The wall clock in Unix milliseconds, 0 before 1970.
int64_t wall_ms();
// Fresh while now is below expiresAt - 60 s.
bool is_fresh(const records::AuthRecord& record, int64_t now_ms);
// now + expires_in seconds, saturated at the ends of the 64-bit range.
int64_t expiry_after(int64_t now_ms, int64_t expires_in_s);

}  // namespace desktop::core
