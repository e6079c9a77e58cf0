// The machine's one list of quick prompts (<home>/quick.json), served at
// /api/quick: read whole with its version, replaced whole naming the
// version it was changed from, so that a write from a stale copy is
// refused with the current list.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/wire/quick.h"
#include "qv/api/http.h"

namespace qv::quick {

inline constexpr std::string_view kBadPrompts = "bad quick prompts";
inline constexpr std::string_view kChanged = "changed on the machine";

using Prompt = base::wire::QuickPrompt;
using List = base::wire::QuickList;

nlohmann::ordered_json toJSON(const List& l);

// The checks and cuts of a list before it is stored.
base::Result<std::vector<Prompt>> Clean(std::vector<Prompt> prompts);

class Store {
 public:
  std::string Path;
  std::function<std::chrono::system_clock::time_point()> Now;  // absent: the system clock

  List Get();
  // A new list from the version `ifMatch` (-1: any). A stale version gives
  // the current list with the error "changed on the machine".
  std::pair<List, base::Status> Put(std::vector<Prompt> prompts, int64_t ifMatch,
                                    std::string_view by);

 private:
  List read();
  std::mutex mu;
};

class Service : public api::Routes {
 public:
  explicit Service(std::string path) { store.Path = std::move(path); }
  bool ServeHTTP(api::ResponseWriter& w, api::Request& r) override;

  Store store;
  std::function<bool(const api::Request&)> IsOwner;
  std::function<void(const List&)> Changed;
};

}  // namespace qv::quick
