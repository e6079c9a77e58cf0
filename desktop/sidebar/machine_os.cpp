/*
 * Turns what is known of a machine's system into an icon id and a name, and gives machines their
 * colour slots. A MachineOs, read from JSON or made for this system, goes through os_icon_id,
 * which tries ever wider matches; os_display_name names that icon when the record has no pretty
 * name.
 */
#include "desktop/sidebar/machine_os.h"

#include <algorithm>
#include <array>
#include <utility>

#include "base/record.h"
#include "base/wire/version.h"
#include "desktop/records/lookups.h"
#include "desktop/records/unicode_case.h"

namespace desktop::sidebar {
namespace {

// The count must match the entries: a larger one would add empty pairs, and known_os_icon would
// then accept an empty id.
constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kNames{{
    {"wsl", "Windows Subsystem for Linux"},
    {"arch", "Arch Linux"},
    {"rhel", "Red Hat Enterprise Linux"},
    {"macos", "macOS"},
    {"linux", "Linux"},
    {"nixos", "NixOS"},
    {"debian", "Debian"},
    {"ubuntu", "Ubuntu"},
    {"fedora", "Fedora"},
    {"alpine", "Alpine Linux"},
    {"centos", "CentOS"},
    {"windows", "Windows"},
    {"freebsd", "FreeBSD"},
    {"raspbian", "Raspberry Pi OS"},
    {"opensuse", "openSUSE"},
    {"generic", "Computer"},
}};

}  // namespace

std::optional<MachineOs> read_machine_os(const records::Json* os) {
  if (!os) return std::nullopt;
  // A key of another type reads as none; so does an element of idLike.
  auto read = base::records::read<base::wire::OsInfo>(*os);
  if (!read) return std::nullopt;
  return MachineOs{.family = std::move(read->family),
                   .id = std::move(read->id),
                   .id_like = std::move(read->idLike),
                   .pretty = std::move(read->pretty),
                   .wsl = read->wsl};
}

MachineOs this_system_os() {
  MachineOs os;
#if defined(_WIN32)
  os.family = "windows";
#elif defined(__APPLE__)
  os.family = "macos";
#elif defined(__FreeBSD__)
  os.family = "freebsd";
#else
  os.family = "linux";
#endif
  return os;
}

std::optional<std::string_view> known_os_icon(std::string_view id) {
  // The view returned points into kNames, not into id, so it outlives the argument. Refusing
  // "generic" lets os_icon_id go on to its next source.
  for (const auto& [icon, name] : kNames)
    if (icon == id && icon != "generic") return icon;
  return std::nullopt;
}

std::string_view os_icon_id(const std::optional<MachineOs>& os) {
  if (!os) return "generic";
  // Tested before the id, so a record with wsl set and the id "ubuntu" gives "wsl".
  if (os->wsl) return "wsl";
  if (auto icon = known_os_icon(records::normalize_distro_id(os->id))) return *icon;
  for (const auto& like : os->id_like)
    if (auto icon = known_os_icon(records::normalize_distro_id(like))) return *icon;
  std::string family = records::unicode_lower(os->family);
  // Each family listed must stay in kNames, as the result is dereferenced unchecked.
  for (std::string_view f : {"macos", "linux", "windows", "freebsd"})
    if (family == f) return *known_os_icon(f);
  return "generic";
}

std::string os_display_name(const std::optional<MachineOs>& os) {
  if (os && !os->pretty.empty()) return os->pretty;
  std::string_view icon = os_icon_id(os);
  for (const auto& [id, name] : kNames)
    if (id == icon) return std::string(name);
  return "Computer";
}

uint32_t fnv1a32(std::string_view bytes) {
  uint32_t h = 2166136261u;
  // unsigned char keeps bytes from 0x80 up from being sign-extended into the upper bits of h.
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 16777619u;
  }
  return h;
}

std::map<std::string, uint8_t> machine_color_slots(std::vector<std::string> slugs,
                                                   const std::map<std::string, uint64_t>& saved) {
  // Sorting makes the slots independent of the input's order; unique removes only neighbouring
  // duplicates, so it needs the sort.
  std::sort(slugs.begin(), slugs.end());
  slugs.erase(std::unique(slugs.begin(), slugs.end()), slugs.end());
  std::array<bool, 6> used{};
  std::map<std::string, uint8_t> out;
  for (const auto& slug : slugs) {
    auto it = saved.find(slug);
    // Checked at 64 bits, before the narrowing: 256 would otherwise become slot 0. Saved slots are
    // all marked before new ones are chosen.
    if (it == saved.end() || it->second > 5) continue;
    out[slug] = static_cast<uint8_t>(it->second);
    used[it->second] = true;
  }
  for (const auto& slug : slugs) {
    if (out.count(slug)) continue;
    uint8_t start = static_cast<uint8_t>(fnv1a32(slug) % 6);
    uint8_t slot = start;
    // With start 4 and slots 4 and 5 used, this tries 4, 5, then 0. When all six are used, slot
    // stays at start and is shared.
    for (uint8_t k = 0; k < 6; ++k) {
      uint8_t s = static_cast<uint8_t>((start + k) % 6);
      if (!used[s]) {
        slot = s;
        break;
      }
    }
    used[slot] = true;
    out[slug] = slot;
  }
  return out;
}

}  // namespace desktop::sidebar
