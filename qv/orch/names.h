// Worker names: 1 to 24 of "a"-"z", "0"-"9" and "-", neither first nor last
// a dash, compared without regard to case; no two live workers share one.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/orch/adopter.h"

namespace qv::orch {

// Equal without regard to letter case.
bool sameName(std::string_view a, std::string_view b);
// The clean name of a proposal, or 400 "bad-name".
Outcome<std::string> CheckName(std::string_view proposed);
// Another worker that holds the name: a local worker's pane in the table,
// else a worker on another machine in the runs (newest first) that `alive`
// says is still there; empty when none.
std::string nameHolder(const PaneTable& t, const std::vector<Run>& runs, const std::string& w,
                       const std::string& name, const std::function<bool(const Worker&)>& alive);
// 409 "name-taken".
AdoptError taken(const std::string& name, const std::string& holder);
// Writes the name into every run record that has the worker.
void keepName(const std::vector<Run>& runs, const std::string& w, const std::string& name);
// The answer of a rename route.
void writeRename(api::ResponseWriter& w, const Outcome<RenameResult>& res);

}  // namespace qv::orch
