// The keep-awake choice: when the machine is held awake, kept in
// <home>/awake.json between runs.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "base/error.h"

namespace qv::awake {

// In this order: never, while an agent works, while one works or waits.
inline constexpr std::array<std::string_view, 3> kModes = {"off", "working", "agents"};

// Exactly one of kModes (modes compare case and all).
bool IsMode(std::string_view mode);

// <folder>/awake.json.
std::string ConfigPath(const std::string& folder);

// The saved mode; "off" when the file is missing, does not decode or names
// no mode.
std::string Load(const std::string& folder);

// Stores the mode: the folder made (0700), {"mode": ...} indented by two
// spaces and a line end in awake.json.tmp (0600), renamed over awake.json.
// A mode outside the list fails with `no such mode: "<mode>"` and stores
// nothing.
base::Status Save(const std::string& folder, const std::string& mode);

}  // namespace qv::awake
