// One live sequence of events to one client over one long request: websocket
// messages when the request asks for an upgrade, else server-sent events.
// The caller's producer runs on the request's own thread and sends until it
// is told to stop or a send fails.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "qv/api/http.h"

namespace qv::stream {

// Fires when the stream must end: the client went away, the server ended the
// request, a ping failed, or (websocket) the client closed or sent data.
class Cancel {
 public:
  explicit Cancel(std::shared_ptr<const api::Signal> request);
  bool fired() const;
  void fire();
  // Waits up to the limit; true when it fired.
  bool wait_for(std::chrono::milliseconds limit) const;

 private:
  std::shared_ptr<const api::Signal> request_;
  std::shared_ptr<api::Signal> own_;
};

// (event name, id, data) → whether it reached the client. The data's keys go
// out in the value's own order.
using Send =
    std::function<bool(const std::string& event, int64_t id, const nlohmann::ordered_json& data)>;
using Producer = std::function<void(const Cancel& cancel, const Send& send)>;

// The pinger's period (15 s); a setting so that tests can shorten it.
extern std::chrono::milliseconds PingPeriod;

// Whether the request's "upgrade" header is "websocket" (any case).
bool IsWebsocket(const api::Request& r);

// Serves the whole stream and returns when it has ended.
void Serve(api::ResponseWriter& w, api::Request& r, const Producer& producer);

// Compact JSON without HTML escaping, no trailing line feed; empty when the
// value cannot be encoded.
std::string encode(const nlohmann::ordered_json& value);

}  // namespace qv::stream
