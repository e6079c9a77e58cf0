// Every machine's colour, the same in every window and across restarts:
// a slot of the palette's six machine colours, kept in the setting
// machineColors where it was stored, else chosen by the slug's hash
// (desktop/sidebar's machine_color_slots).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace desktop::workspace {

inline constexpr size_t kMachineColors = 6;

// The slot of `key` among the window's known slugs (the key joins them
// when missing); 0 when none could be picked.
size_t machine_color_slot(const std::string& key, std::vector<std::string> known,
                          const std::map<std::string, uint64_t>& stored);

}  // namespace desktop::workspace
