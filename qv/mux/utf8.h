#pragma once

namespace qv::mux {

// When the locale (the first of LC_ALL, LC_CTYPE, LANG that is set) names no
// UTF-8 encoding, sets LC_CTYPE to "C.UTF-8" so that children draw UTF-8.
void EnsureUTF8();

}  // namespace qv::mux
