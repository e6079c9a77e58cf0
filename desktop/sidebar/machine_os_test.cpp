// Machine OS facts, their icons and names, and the machines' colour slots.
#include "desktop/sidebar/machine_os.h"

#include <gtest/gtest.h>

namespace desktop::sidebar {
namespace {

using records::Json;

TEST(MachineOs, ReadsTheObjectsKeysAndIgnoresOtherTypes) {
  Json full = Json::parse(
      R"({"family":"linux","id":"ubuntu","idLike":["debian",3,"x"],"pretty":"Ubuntu 24.04",)"
      R"("wsl":true,"kernel":"6.1"})");
  auto os = read_machine_os(&full);
  ASSERT_TRUE(os);
  EXPECT_EQ(*os, (MachineOs{"linux", "ubuntu", {"debian", "x"}, "Ubuntu 24.04", true}));
  Json odd = Json::parse(R"({"family":5,"id":null,"idLike":"debian","pretty":[],"wsl":"yes"})");
  os = read_machine_os(&odd);
  ASSERT_TRUE(os);
  EXPECT_EQ(*os, MachineOs{});
  Json not_object = Json::parse("[1]");
  EXPECT_FALSE(read_machine_os(&not_object));
  EXPECT_FALSE(read_machine_os(nullptr));
}

TEST(MachineOs, IconAndDisplayName) {
  struct Case {
    std::optional<MachineOs> os;
    std::string_view icon;
    std::string name;
  } cases[] = {
      {std::nullopt, "generic", "Computer"},
      {MachineOs{"linux", "Ubuntu", {}, "", false}, "ubuntu", "Ubuntu"},
      {MachineOs{"linux", "raspios", {}, "", false}, "raspbian", "Raspberry Pi OS"},
      {MachineOs{"linux", "archarm", {}, "", false}, "arch", "Arch Linux"},
      {MachineOs{"linux", "redhat", {}, "", false}, "rhel", "Red Hat Enterprise Linux"},
      {MachineOs{"linux", "SLES", {}, "", false}, "opensuse", "openSUSE"},
      {MachineOs{"linux", "opensuse-tumbleweed", {}, "", false}, "opensuse", "openSUSE"},
      {MachineOs{"linux", "opensuse-", {}, "", false}, "opensuse", "openSUSE"},
      // "opensuse" alone is a known id itself.
      {MachineOs{"", "opensuse", {}, "", false}, "opensuse", "openSUSE"},
      // An id without an icon: the first idLike entry that has one.
      {MachineOs{"linux", "pop", {"ubuntu", "debian"}, "", false}, "ubuntu", "Ubuntu"},
      {MachineOs{"linux", "mint", {"nope", "Debian"}, "", false}, "debian", "Debian"},
      {MachineOs{"LiNuX", "mystery", {"unknown"}, "", false}, "linux", "Linux"},
      {MachineOs{"Darwin", "", {}, "", false}, "generic", "Computer"},
      {MachineOs{"macOS", "", {}, "", false}, "macos", "macOS"},
      {MachineOs{"freebsd", "", {}, "", false}, "freebsd", "FreeBSD"},
      {MachineOs{"windows", "", {}, "", false}, "windows", "Windows"},
      // pretty names, the icon still from the facts.
      {MachineOs{"linux", "fedora", {}, "Fedora Linux 40", false}, "fedora", "Fedora Linux 40"},
      // wsl wins over every id.
      {MachineOs{"linux", "ubuntu", {"debian"}, "", true}, "wsl", "Windows Subsystem for Linux"},
      {MachineOs{"linux", "ubuntu", {}, "Ubuntu on WSL", true}, "wsl", "Ubuntu on WSL"},
      {MachineOs{"", "wsl", {}, "", false}, "wsl", "Windows Subsystem for Linux"},
      {MachineOs{"", "alpine", {}, "", false}, "alpine", "Alpine Linux"},
      {MachineOs{"", "nixos", {}, "", false}, "nixos", "NixOS"},
      {MachineOs{"", "centos", {}, "", false}, "centos", "CentOS"},
      // "generic" is no known id.
      {MachineOs{"", "generic", {}, "", false}, "generic", "Computer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.os ? c.os->family + "/" + c.os->id : "none");
    EXPECT_EQ(os_icon_id(c.os), c.icon);
    EXPECT_EQ(os_display_name(c.os), c.name);
  }
}

TEST(MachineOs, ThisMachineWithoutFactsShowsThisSystemsFamily) {
  // Not "windows" on every system: the family this program was built for.
  std::optional<MachineOs> os = this_system_os();
#if defined(__linux__)
  EXPECT_EQ(os_icon_id(os), "linux");
  EXPECT_EQ(os_display_name(os), "Linux");
#endif
  EXPECT_NE(os_icon_id(os), "generic");
}

TEST(MachineColors, FnvOfKnownTexts) {
  EXPECT_EQ(fnv1a32(""), 2166136261u);
  EXPECT_EQ(fnv1a32("a"), 0xe40c292cu);
  EXPECT_EQ(fnv1a32("foobar"), 0xbf9cf968u);
}

TEST(MachineColors, SlotsFromSavedColoursThenHashes) {
  using Slots = std::map<std::string, uint8_t>;
  // "local" hashes to 4.
  EXPECT_EQ(machine_color_slots({"local"}, {}), (Slots{{"local", 4}}));
  // Seven machines: six distinct slots, the seventh on its hash's slot.
  EXPECT_EQ(machine_color_slots({"zeta", "alpha", "beta", "gamma", "delta", "eps", "eta"}, {}),
            (Slots{{"alpha", 5},
                   {"beta", 0},
                   {"delta", 1},
                   {"eps", 2},
                   {"eta", 3},
                   {"gamma", 4},
                   {"zeta", 1}}));
  // A saved 9 is ignored: placed by its hash (m: 0).
  EXPECT_EQ(machine_color_slots({"m"}, {{"m", 9}}), (Slots{{"m", 0}}));
  // Saved slots come first, whatever the order; the hash yields to them.
  EXPECT_EQ(machine_color_slots({"local", "m", "m"}, {{"m", 4}}), (Slots{{"local", 5}, {"m", 4}}));
  // Two saved alike share; an unknown saved slug takes nothing.
  EXPECT_EQ(machine_color_slots({"a", "b"}, {{"a", 2}, {"b", 2}, {"c", 3}}),
            (Slots{{"a", 2}, {"b", 2}}));
  EXPECT_EQ(machine_color_slots({""}, {}), (Slots{{"", static_cast<uint8_t>(2166136261u % 6)}}));
}

}  // namespace
}  // namespace desktop::sidebar
