// Field kinds the wire records use beside base/record.h's own.
#pragma once

#include <string_view>

#include "base/record.h"

namespace base::wire {

// Read as none when missing (the desktop holds it optional); written only
// when it holds something (the share holds it plain, 0 or "" for none).
template <class R, class M>
constexpr base::records::Field<R, M> optional_omit_empty(std::string_view key, M R::*member) {
  return {key, member, base::records::Kind::OptionalDefaulted, base::records::Write::OmitEmpty};
}

}  // namespace base::wire
