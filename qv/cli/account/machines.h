// The account's machines as the machines and rename verbs show and pick
// them. Names, hosts, slugs and addresses come from the control plane and
// reach the terminal only through base::runes::printable.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "qv/account/control.h"
#include "qv/cli/out.h"
#include "qv/state/state.h"

namespace qv::cli {

// A machine's host: its hostname, or its name when it has none.
std::string hostOf(const account::Machine& m);

// Whether the machine is this one: by slug when there is one, else by host
// equal to this machine's name.
bool isHere(const std::string& slug, const account::Machine& m, const std::string& thisName);

// This machine's slug when the running share knows one, else the slug of
// its record's join link; "" without a share.
std::string hereSlug();

// The list: each machine as two lines (mark, name, padding to the widest
// label in terminal cells, its page; then its address and when it was seen),
// or the "no machines yet" line.
std::string renderMachines(const std::vector<account::Machine>& machines, std::string hereSlug,
                           const std::string& thisName, const std::string& control, int64_t nowMs,
                           const Palette& c);

struct RenameTarget {
  std::string name;  // "" to go back to the host name
  account::Machine machine;
};
// Which machine the rename verb's words name, and its new name; or the
// error's sentence.
std::variant<RenameTarget, std::string> renameTarget(const std::vector<account::Machine>& machines,
                                                     std::string hereSlug,
                                                     const std::string& thisName,
                                                     const std::vector<std::string>& words,
                                                     bool reset);

}  // namespace qv::cli
