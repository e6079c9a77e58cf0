// One live sequence of events to one client over one long request: websocket
// messages when the request asks for an upgrade, else server-sent events.
// The stream sends its source's first events, then every event of its queue
// as it comes, with a ping every period, until the queue closes, the client
// goes away or a write fails. It holds no thread: it waits on its queue from
// the connection's own task.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "qv/api/http.h"
#include "qv/stream/queue.h"

namespace qv::stream {

// What one stream sends.
struct Source {
  // Sent first, in order.
  std::vector<Event> first;
  // Then every event pushed to it, until it closes.
  std::shared_ptr<Queue> queue;
  // Called once when the stream has ended, however it ended (the producer
  // lets go of the queue).
  std::function<void()> stop;
};

// The pinger's period (15 s); a setting so that tests can shorten it.
extern std::chrono::milliseconds PingPeriod;

// Whether the request's "upgrade" header is "websocket" (any case).
bool IsWebsocket(const api::Request& r);

// Serves the stream: answers the request (or takes its connection over) and
// returns at once; the stream goes on on the connection's own task.
// A stream whose login signs out ends then (a websocket with 4003 "signed
// out").
void Serve(api::ResponseWriter& w, api::Request& r, Source source);

// Compact JSON without HTML escaping, no trailing line feed; empty when the
// value cannot be encoded.
std::string encode(const nlohmann::ordered_json& value);

}  // namespace qv::stream
