#include "qv/account/lock.h"

#include "qv/account/auth.h"
#include "qv/home/home.h"

namespace qv::account {

base::Result<base::LockFile> lock(const base::Context& ctx) {
  if (auto ok = home::EnsurePrivate(); !ok) return base::fail(ok.error());
  auto held = base::LockFile::acquire_within(LockPath(), ctx, 0600);
  if (held) return held;
  if (held.error().is(base::ErrorKind::TimedOut)) return base::fail(kLocked);
  return held;
}

}  // namespace qv::account
