// The caller's hold on a multiplexer call: a deadline and a cancellation flag.
// Commands already running finish within their own time limit; a call whose
// context is done starts no further commands.
#pragma once

#include "base/context.h"

namespace qv::mux {

using Context = base::Context;
using base::Background;

}  // namespace qv::mux
