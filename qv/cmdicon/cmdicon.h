// Icons and short labels of the programs that run in panes: a coding agent's
// name or a pane's current command (with the foreground arguments where they
// can be read) becomes an icon id and a label; an icon id becomes an SVG.
//
// The registry is carried inside the program and decoded once; everything
// here may be called from any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace qv::cmdicon {

// Gives the argument list of the program in the foreground of a pane's terminal.
using ArgSource = std::function<std::vector<std::string>()>;

struct Resolved {
  std::string icon;   // icon id, empty for an empty command
  std::string label;  // short name shown beside it
  bool operator==(const Resolved&) const = default;
};

// Decodes the embedded registry. The program calls it first thing and stops
// with "cmdicon: " and the error when it fails; later calls answer the same.
base::Status Load();

// The registry's version (reported in the share's version answer).
int IconsVersion();

// The icon and label of an agent (when the registry knows it) or of a command.
Resolved Resolve(std::string_view agent, std::string_view command, const ArgSource& args = {});

// The arguments of the foreground process of a terminal ("/dev/pts/3"), read
// from /proc; empty when they cannot be read.
std::vector<std::string> ForegroundArgs(std::string_view terminal);

// Trimmed, base name, lower case, without a login shell's "-" and ".exe".
std::string Normalize(std::string_view command);

// Whether the command runs another program (node, npx, python, sudo ...).
bool IsWrapper(std::string_view command);

// The icon as one SVG document, or nothing for an unknown or malformed id.
std::optional<std::string> SVG(std::string_view id);

namespace internal {
// The program that a wrapper's argument list runs, or empty.
std::string target(const std::vector<std::string>& args);
// The program name an argument stands for when the registry knows it, or empty.
std::string candidate(std::string_view arg);
// The registry's label of a name (version suffixes allowed), or nothing.
std::optional<std::string> lookup_label(std::string_view name);
}  // namespace internal

}  // namespace qv::cmdicon
