// The JSON answer of a listing route (sessions, a session's windows), kept
// for each ask with the rows it was made of: the desktop asks for the same
// listings every few seconds, and while the rows are the same the body is
// the one sent before, not encoded again. Safe to use from any thread.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "qv/api/http.h"

namespace qv::agent {

template <class Row>
class KeptListing {
 public:
  // At most this many asks are kept (a few views per session); a new one
  // past it starts the keeping afresh.
  static constexpr size_t kMaxAsks = 64;

  std::shared_ptr<const std::string> Body(const std::string& ask, std::vector<Row> rows) {
    std::lock_guard lock(mu_);
    auto it = kept_.find(ask);
    if (it != kept_.end() && it->second.rows == rows) return it->second.body;
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& row : rows) out.push_back(row);
    auto body = std::make_shared<const std::string>(api::EncodeJSON(out, true));
    if (it == kept_.end() && kept_.size() >= kMaxAsks) kept_.clear();
    kept_[ask] = {std::move(rows), body};
    return body;
  }

 private:
  struct Kept {
    std::vector<Row> rows;
    std::shared_ptr<const std::string> body;
  };
  std::mutex mu_;
  std::map<std::string, Kept> kept_;
};

}  // namespace qv::agent
