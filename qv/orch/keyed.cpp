#include "qv/orch/keyed.h"

namespace qv::orch {

KeyTables KeyedOver(const std::vector<Run>& runs) {
  KeyTables t;
  auto note = [&](const std::string& key, const std::string& run, const std::string& kind,
                  const std::string& conv) {
    t.runs[key].push_back(run);
    if (!conv.empty() && !t.convs.contains(key)) t.convs[key] = KeyConv{kind, conv};
  };
  for (const auto& r : runs) {
    if (!r.CoordinatorKey.empty()) note(r.CoordinatorKey, r.ID, "", r.CoordinatorConv);
    for (const auto& w : r.Workers)
      if (w.Machine.empty() && !w.Key.empty()) note(w.Key, r.ID, w.Agent, w.Conv);
  }
  return t;
}

KeyTables Keyed() {
  return KeyedOver(Runs());
}

}  // namespace qv::orch
