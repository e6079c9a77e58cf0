// The body of POST /api/prompts/<id>/answer: an option, a text or both. The
// desktop writes it, each field only when it holds a value; the share reads
// it strictly (qv/watch/answer_decode.cpp), a missing or null field absent.
// Each side binds its own answer, whose option is of its own number type.
#pragma once

#include <tuple>

#include "base/record.h"

namespace base::wire {

constexpr auto prompt_answer_fields(auto option, auto text) {
  using base::records::omit_empty;
  return std::tuple{omit_empty("option", option), omit_empty("text", text)};
}

}  // namespace base::wire
