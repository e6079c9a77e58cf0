// Every machine's colour, the same in every window and across restarts:
// a slot of the palette's six machine colours, kept in the setting
// machineColors where it was stored, else chosen by the slug's hash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace desktop::workspace {

inline constexpr size_t kMachineColors = 6;

// The slot of each slug. In byte order, a slug with a stored slot below 6
// keeps it; then each other slug takes its FNV-1a hash's slot, or the next
// free one after it (its own when all six are taken).
std::map<std::string, size_t> pick_machine_colors(std::vector<std::string> slugs,
                                                  const std::map<std::string, uint64_t>& stored);

// The slot of `key` among the window's known slugs (the key joins them
// when missing); 0 when none could be picked.
size_t machine_color_slot(const std::string& key, std::vector<std::string> known,
                          const std::map<std::string, uint64_t>& stored);

}  // namespace desktop::workspace
