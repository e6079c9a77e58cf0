// How many elements a list of a record may hold in an answer. The lists a
// share makes of what runs on its machine (sessions, windows, panes, agents)
// are bounded, so that a broken or hostile share cannot make the program
// keep and draw without end: a longer list refuses the whole answer at the
// first element beyond the bound, before that element is read.
#pragma once

#include <cstddef>

namespace desktop::records {

// 0: no bound.
template <class T>
struct ListBound {
  static constexpr size_t max = 0;
};

// The bound of every list of what runs on a share's machine: far beyond what
// a person works with, far below what would take the program down.
inline constexpr size_t kRunningListMax = 2000;

}  // namespace desktop::records
