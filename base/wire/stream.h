// A message of the share's event streams over a websocket: the event's
// data, its name and its number, in name order. (The server-sent form of
// the same streams carries the three as its own lines.)
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <tuple>

#include "base/record.h"

namespace base::wire {

template <class B>
constexpr auto stream_message_fields() {
  using base::records::defaulted;
  return std::tuple{defaulted("data", B::data), defaulted("event", B::event),
                    defaulted("id", B::id)};
}
template <class R>
struct StreamMessageNamesOf {
  static constexpr auto data = &R::data;
  static constexpr auto event = &R::event;
  static constexpr auto id = &R::id;
};

struct StreamMessage {
  nlohmann::ordered_json data;
  std::string event;
  int64_t id = 0;
};

}  // namespace base::wire

template <>
struct base::records::Decl<base::wire::StreamMessage> {
  using R = base::wire::StreamMessage;
  static constexpr std::string_view name = "StreamMessage";
  static constexpr auto fields =
      base::wire::stream_message_fields<base::wire::StreamMessageNamesOf<R>>();
};
