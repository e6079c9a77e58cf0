/*
 * Keeps the sign-in record on disk: reads it, replaces it whole, deletes it and guards its writers
 * with a file lock. A writer awaits lock_auth_file, keeps the returned AuthLock alive and only
 * then calls save_auth_file or remove_auth_file, which take no lock themselves. A save turns a
 * token answer into a record, with subject and email from the token's payload, and passes its text
 * through a private temporary file. Other functions unpack a token and compute expiry times that
 * saturate instead of overflowing.
 */
#include "desktop/core/account/auth.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "base/encoding.h"
#include "base/fs.h"
#include "desktop/core/local/home.h"
#include "desktop/core/net/spawn.h"

namespace desktop::core {

namespace {

constexpr auto kLockRetry = std::chrono::milliseconds(25);
constexpr std::string_view kUrlAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// <home>, private as qv keeps it: it holds the share's token and the sign-in.
base::Status ensure_private_home() {
  std::string home = home_dir();
  // The chmod after this sets the mode even on a folder that already existed, whatever the umask.
  // Its failure is ignored, while a folder that cannot be made ends the call.
  if (auto made = base::make_dirs(home, 0700); !made) return made;
  (void)::chmod(home.c_str(), 0700);
  return {};
}

base::Status write_private(const std::string& temp, const std::string& target,
                           std::string_view bytes) {
  // A leftover of an earlier run under the same process id goes first; the
  // new file is then made by this call alone, never through a link.
  (void)::unlink(temp.c_str());
  // O_EXCL fails if anything, even a link, has taken the name since the unlink.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return base::fail(base::sys_error(errno, "writing " + target));
  (void)::fchmod(fd, 0600);
  base::Status st = base::write_all(fd, bytes);
  // Flushing before the rename keeps a crash from leaving auth.json pointing at data that never
  // reached the disk.
  if (st && ::fsync(fd) != 0) st = base::fail(base::sys_error(errno, "fsync"));
  // Runs after a failed write too, so the descriptor is not leaked; the earlier error is the one
  // reported.
  if (::close(fd) != 0 && st) st = base::fail(base::sys_error(errno, "close"));
  if (!st) {
    // Tokens never stay behind in a stray file.
    ::unlink(temp.c_str());
    return base::fail(st.error().wrap("writing " + target));
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    // The unlink may overwrite errno, so it is saved first.
    int err = errno;
    ::unlink(temp.c_str());
    return base::fail(base::sys_error(err, "rename " + temp));
  }
  return {};
}

}  // namespace

std::string auth_file_path() {
  return base::join(home_dir(), "auth.json");
}
std::string auth_lock_path() {
  return base::join(home_dir(), "auth.json.lock");
}

AuthLock& AuthLock::operator=(AuthLock&& other) noexcept {
  if (this != &other) {
    // Gives up the lock this object already holds, whose descriptor would otherwise leak and stay
    // locked.
    unlock();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

void AuthLock::unlock() {
  if (fd_ < 0) return;
  (void)::flock(fd_, LOCK_UN);
  ::close(fd_);
  fd_ = -1;
}

boost::asio::awaitable<base::Result<AuthLock>> lock_auth_file(std::chrono::milliseconds limit) {
  if (auto made = ensure_private_home(); !made) co_return std::unexpected(made.error());
  std::string path = auth_lock_path();
  // O_CLOEXEC matters for the lock: a child that inherited the descriptor could keep it locked
  // after this process ended.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) co_return std::unexpected(base::sys_error(errno, "open " + path));
  // From here the descriptor belongs to the object, so each error return below closes it.
  AuthLock lock(fd);
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Without LOCK_NB the call would block the runtime's thread instead of waiting on its timer.
    // The first try comes before any look at the deadline, so a limit of 0 still tries once.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) co_return std::move(lock);
    if (errno != EWOULDBLOCK && errno != EINTR)
      co_return std::unexpected(base::sys_error(errno, "lock " + path));
    // An attempt follows every wait, so the last one falls at the deadline
    // or just after it.
    if (std::chrono::steady_clock::now() >= deadline)
      co_return std::unexpected(base::Error(kAuthLocked));
    auto wait = sleep_for(kLockRetry);
    co_await std::move(wait);
  }
}

std::optional<records::AuthRecord> read_auth_file() {
  auto text = base::read_file(auth_file_path());
  if (!text) return std::nullopt;
  auto record = records::parse_auth_record(*text);
  if (!record) return std::nullopt;
  return std::move(*record);
}

base::Result<records::AuthRecord> save_auth_file(const records::TokenResponse& answer,
                                                 const records::Json& extra) {
  records::TokenClaims claims;
  // A token that cannot be decoded or parsed leaves the claims empty; the save goes on with an
  // empty subject and email.
  if (auto payload = token_payload(answer.access_token))
    if (auto read = records::parse_token_claims(*payload)) claims = std::move(*read);
  records::AuthRecord record;
  record.accessToken = answer.access_token;
  record.refreshToken = answer.refresh_token;
  record.expiresAt = expiry_after(wall_ms(), answer.expires_in);
  record.subject = claims.sub;
  record.email = claims.email;
  if (extra.is_object()) record.extra = extra;
  if (auto made = ensure_private_home(); !made) return std::unexpected(made.error());
  std::string target = auth_file_path();
  size_t slash = target.rfind('/');
  if (slash == std::string::npos) return base::fail("no parent");
  // The temporary file sits in the target's own folder because a rename cannot cross file systems.
  std::string temp = base::join(target.substr(0, slash + 1),
                                ".auth-desktop-" + std::to_string(::getpid()) + ".json");
  if (auto written = write_private(temp, target, records::auth_record_text(record)); !written)
    return std::unexpected(written.error());
  return record;
}

void remove_auth_file() {
  (void)::unlink(auth_file_path().c_str());
}

std::optional<std::string> token_payload(std::string_view token) {
  size_t dot = token.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string_view part = token.substr(dot + 1);
  part = part.substr(0, part.find('.'));
  while (!part.empty() && part.back() == '=') part.remove_suffix(1);
  // The bits of the last character that hold no byte must be zero.
  if (!part.empty()) {
    size_t v = kUrlAlphabet.find(part.back());
    if (v == std::string_view::npos) return std::nullopt;
    size_t rest = part.size() % 4;
    // Six bits per character: a remainder of 1 holds no whole byte, 2 leaves four low bits unused,
    // 3 leaves two. "QQ" passes, as Q is 16 and 16 & 0x0F is 0; "QR" is refused, as R is 17.
    if (rest == 1 || (rest == 2 && (v & 0x0F)) || (rest == 3 && (v & 0x03))) return std::nullopt;
  }
  return base::base64url_decode(part);
}

records::TokenProfile account_profile(const records::AuthRecord& record) {
  records::TokenProfile profile;
  if (auto payload = token_payload(record.accessToken))
    if (auto read = records::parse_token_profile(*payload)) profile = std::move(*read);
  if (profile.email.empty()) profile.email = record.email;
  if (!profile.picture.starts_with("https://")) profile.picture.clear();
  return profile;
}

int64_t wall_ms() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return std::max<int64_t>(0, ms.count());
}

bool is_fresh(const records::AuthRecord& record, int64_t now_ms) {
  // expiresAt - 60 s without leaving the 64-bit range.
  constexpr int64_t kMargin = 60000;
  // Below this bound the subtraction in the return would overflow, which is undefined for signed
  // integers.
  if (record.expiresAt < std::numeric_limits<int64_t>::min() + kMargin) return false;
  return now_ms < record.expiresAt - kMargin;
}

int64_t expiry_after(int64_t now_ms, int64_t expires_in_s) {
  int64_t span = 0;
  if (__builtin_mul_overflow(expires_in_s, int64_t{1000}, &span))
    span = expires_in_s < 0 ? std::numeric_limits<int64_t>::min()
                            : std::numeric_limits<int64_t>::max();
  int64_t at = 0;
  // A sum overflows only when both parts have the same sign, so the sign of span tells which end
  // was passed.
  if (__builtin_add_overflow(now_ms, span, &at))
    at = span < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  return at;
}

}  // namespace desktop::core
