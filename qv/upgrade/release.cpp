/*
 * Downloads a release's build, checks it against the signed digest list and puts it on disk in
 * place of the old program. FetchRelease gathers the list, its signature and the build, and
 * returns the bytes only once VerifyRelease accepts them under ReleaseKey. Stage writes bytes to a
 * new file and Place renames that over the target, so the target never holds a half-written
 * program. Stage and Place do not check the content, so verification has to come first.
 */
#include "qv/upgrade/release.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/fs.h"
#include "base/random.h"
#include "base/utf8_text.h"
#include "qv/upgrade/site.h"
#include "qv/upgrade/version.h"

#ifndef QV_RELEASE_KEY
#error "QV_RELEASE_KEY is set by the build"
#endif

namespace qv::upgrade {

using namespace std::chrono_literals;

namespace {

// 64 KiB each for the list and its signature, and 512 MiB for the build, which is held in memory
// whole.
constexpr size_t kSumsCap = 64 << 10;
constexpr size_t kBuildCap = size_t{512} << 20;

std::string& key() {
  static std::string k = QV_RELEASE_KEY;
  return k;
}

// The digest the list gives for `name`, or "".
std::string digestFor(std::string_view sums, std::string_view name) {
  size_t start = 0;
  while (start < sums.size()) {
    size_t end = sums.find('\n', start);
    if (end == std::string_view::npos) end = sums.size();
    std::string_view line = base::trim_space(sums.substr(start, end - start));
    // On the last line end is sums.size(), so start passes it and the loop ends.
    start = end + 1;
    size_t gap = line.find_first_of(" \t");
    // A line without a gap names no file and is skipped. "ab12  *qv-linux-x86_64" splits at 4 and,
    // once the mark is removed, gives "ab12" for "qv-linux-x86_64".
    if (gap == std::string_view::npos) continue;
    std::string_view file = base::trim_space(line.substr(gap));
    if (file.starts_with('*')) file.remove_prefix(1);  // sha256sum's binary mark
    if (file == name) return std::string(line.substr(0, gap));
  }
  return {};
}

// A rename is a change to the folder, so syncing the file alone does not make it last through a
// crash.
base::Status syncFolder(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return base::fail(base::sys_error(errno, "opening " + folder));
  int r = ::fsync(fd);
  // Saved at once, as close may change errno.
  int err = errno;
  ::close(fd);
  if (r != 0) return base::fail(base::sys_error(err, "syncing " + folder));
  return {};
}

}  // namespace

const std::string& ReleaseKey() {
  return key();
}

void SetReleaseKey(std::string k) {
  key() = std::move(k);
}

std::string BuildName() {
  struct utsname u {};
  std::string machine = ::uname(&u) == 0 ? u.machine : "unknown";
  return "qv-linux-" + machine;
}

// The signature covers the list, not the build, so it is checked before a digest is taken from the
// list; the digest then ties the bytes to the name. A key or signature that does not decode gets
// the same error as one that does not match.
base::Status VerifyRelease(std::string_view sums, std::string_view signature,
                           std::string_view publicKey, std::string_view name,
                           std::string_view bytes) {
  auto raw = base::base64_decode(base::trim_space(publicKey));
  auto sig = base::base64_decode(base::trim_space(signature));
  if (!raw || !sig || !base::ed25519_verify(*raw, *sig, sums))
    return base::fail("the release's signature does not verify");
  std::string want = base::ascii_lower(digestFor(sums, name));
  if (want.empty()) return base::fail("the release lists no " + std::string(name));
  if (!base::constant_time_equal(want, base::sha256_hex(bytes)))
    return base::fail("the download's SHA-256 is not the release's");
  return {};
}

// The two small files come first, so a missing release fails before the large download. say must
// be callable, while verifying may be empty.
base::Result<std::string> FetchRelease(const base::Context& ctx, std::string_view version,
                                       const std::function<void(const std::string&)>& say,
                                       const std::function<void()>& verifying) {
  std::string folder = "releases/" + Bare(version) + "/";
  std::string name = BuildName();
  auto fetch = [&](const std::string& file, size_t cap) -> base::Result<std::string> {
    say("downloading " + Base() + "/" + folder + file);
    auto r = get(ctx, folder + file, cap, 15min);
    if (!r)
      return base::fail("could not reach " + Base() + "/" + folder + file + ": " +
                        r.error().text());
    if (r->status != 200)
      return base::fail(Base() + "/" + folder + file + " answered " + statusLine(r->status));
    return std::move(r->body);
  };
  auto sums = fetch("SHA256SUMS", kSumsCap);
  if (!sums) return base::fail(sums.error());
  auto sig = fetch("SHA256SUMS.sig", kSumsCap);
  if (!sig) return base::fail(sig.error());
  auto build = fetch(name, kBuildCap);
  if (!build) return base::fail(build.error());
  if (verifying) verifying();
  if (auto v = VerifyRelease(*sums, *sig, ReleaseKey(), name, *build); !v)
    return base::fail(v.error());
  say("signature ok, sha256 ok");
  return std::move(*build);
}

base::Result<std::string> Stage(const std::string& folder, std::string_view bytes) {
  std::string path = base::join(folder, ".qv-new-" + base::random_hex(8));
  // O_EXCL makes open fail if the name exists, so an existing file is never overwritten.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
  if (fd < 0) return base::fail(base::sys_error(errno, "creating " + path));
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // A write interrupted by a signal is tried again, and a partial one goes on from done.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  int err = errno;
  // fchmod sets the exact mode, since the umask can take bits from open's. The fsync comes before
  // Place can rename, or a crash could leave the target's name on missing data.
  bool ok = done == bytes.size() && ::fchmod(fd, 0755) == 0 && ::fsync(fd) == 0;
  if (!ok) err = errno;
  // close can report a late write error; an earlier error is kept instead.
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    std::remove(path.c_str());
    return base::fail(base::sys_error(err, "writing " + path));
  }
  return path;
}

// staged must be on the target's file system or the rename fails, and the staged file is then
// removed. An error from syncFolder comes after the rename, when target is already the new file.
base::Status Place(const std::string& staged, const std::string& target) {
  if (::rename(staged.c_str(), target.c_str()) != 0) {
    int err = errno;
    std::remove(staged.c_str());
    return base::fail(base::sys_error(err, "putting " + target + " in place"));
  }
  return syncFolder(base::dirname(target));
}

}  // namespace qv::upgrade
