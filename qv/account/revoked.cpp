#include "qv/account/revoked.h"

#include <unistd.h>

#include "base/clock.h"
#include "base/fs.h"
#include "base/utf8_text.h"
#include "qv/home/home.h"

namespace qv::account {

std::string signedOutNote() {
  return base::join(home::Dir(), "signed-out");
}

void NoteSignedOut() {
  if (!home::EnsurePrivate()) return;
  (void)base::write_file_atomic(signedOutNote(), base::rfc3339_utc(base::now_ms()) + "\n", 0644);
}

int64_t SignedOutAt() {
  auto text = base::read_file(signedOutNote());
  if (!text) return 0;
  return base::parse_rfc3339(base::trim_space(*text)).value_or(0);
}

void ClearSignedOut() {
  ::unlink(signedOutNote().c_str());
}

}  // namespace qv::account
