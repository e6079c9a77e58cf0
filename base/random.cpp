#include "base/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

#include "base/encoding.h"

namespace base {

std::string random_bytes(size_t n) {
  std::string out(n, '\0');
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::getrandom(out.data() + got, n - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      // Without randomness no token or id is safe to hand out.
      std::abort();
    }
    got += static_cast<size_t>(r);
  }
  return out;
}

std::string random_hex(size_t n) {
  return hex_encode(random_bytes(n));
}

}  // namespace base
