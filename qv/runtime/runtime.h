// The runtime folder: the embedded pack unpacked once per pack id into
// <home>/runtime/<id>, and the QUORVEL_* variables that point at its files.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace qv::runtime {

struct Runtime {
  std::string ID;
  std::string Dir;
  std::string Ttyd;
  std::string Zellij;
  std::string Tmux;  // the pack carries no tmux
  std::string Psmux;
  std::string ZellijConfig;
  std::string Dist;

  // Exports the paths into the process environment.
  void Apply() const;
};

// <home>/runtime.
std::string Cache();

// The first 16 hexadecimal digits of the SHA-256 of the compressed pack.
std::string PackID(std::string_view compressed);

// The runtime of folder `dir` for pack `id`.
Runtime For(const std::string& id, const std::string& dir);

// A runtime folder is complete when its .ok marker, bin/ttyd and dist exist.
bool Complete(const std::string& dir);

// The complete runtime of this pack, unpacking it first when needed; none for
// an empty pack (a development build). `stamped_id` is used when not empty.
base::Result<std::optional<Runtime>> Ensure(std::string_view pack, std::string_view stamped_id);

// Exports a source checkout's paths for a development build.
void ApplyDev();

// Removes every other pack's files from <home>/runtime, sparing the live
// share's runtime and any runtime a running qv still uses.
void Prune(const std::string& keep);

}  // namespace qv::runtime
