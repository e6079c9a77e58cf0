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

constexpr auto stream_message_fields(auto data, auto event, auto id) {
  using base::records::defaulted;
  return std::tuple{defaulted("data", data), defaulted("event", event), defaulted("id", id)};
}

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
  static constexpr auto fields = base::wire::stream_message_fields(&R::data, &R::event, &R::id);
};
