// How many elements a list of a record may hold in an answer. The lists a
// share makes of what runs on its machine (sessions, windows, panes, agents)
// are bounded, so that a broken or hostile share cannot make the program
// keep and draw without end: a longer list refuses the whole answer at the
// first element beyond the bound, before that element is read.
#pragma once

#include <cstddef>

#include "base/wire/list_bound.h"

namespace desktop::records {

// 0: no bound.
template <class T>
struct ListBound {
  static constexpr size_t max = 0;
};

// The bound of every list of what runs on a share's machine (the command
// line takes the same one).
using base::wire::kRunningListMax;

}  // namespace desktop::records
