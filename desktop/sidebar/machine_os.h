// Which operating system a machine runs, how it is named and which icon
// draws it, and which of the six machine colours each machine gets.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/records/json_value.h"

namespace desktop::sidebar {

// The `os` object of a share's version reply or of an account machine.
struct MachineOs {
  std::string family;  // "windows", "macos", "linux", "freebsd", …
  std::string id;      // the distribution, such as "ubuntu"
  std::vector<std::string> id_like;
  std::string pretty;  // the system's own name for itself
  bool wsl = false;
  friend bool operator==(const MachineOs&, const MachineOs&) = default;
};

// None without an object. A missing key or a value of another type reads
// as empty (false for `wsl`); `idLike` keeps its string elements in order.
std::optional<MachineOs> read_machine_os(const records::Json* os);

// The facts shown for this machine when neither its share nor the account
// has any: the family of the system this program runs on.
MachineOs this_system_os();

// The icon of a known id ("ubuntu", "wsl", …: the fifteen below), or none.
std::optional<std::string_view> known_os_icon(std::string_view id);

// wsl, then the id, then the first known idLike entry (each in its
// canonical form), then the family when it is one of macos, linux,
// windows, freebsd; else "generic".
std::string_view os_icon_id(const std::optional<MachineOs>& os);

// `pretty` when set, else the name of the icon ("Ubuntu", "Computer").
std::string os_display_name(const std::optional<MachineOs>& os);

// 32-bit FNV-1a of the bytes.
uint32_t fnv1a32(std::string_view bytes);

// A colour slot (0 to 5) for each slug: the saved one when it is 0 to 5,
// else the first free slot from the slug's hash; slugs share a slot only
// when more than six are known or two were saved alike.
std::map<std::string, uint8_t> machine_color_slots(std::vector<std::string> slugs,
                                                   const std::map<std::string, uint64_t>& saved);

}  // namespace desktop::sidebar
