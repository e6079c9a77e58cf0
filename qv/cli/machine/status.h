// qv status: this machine's share, terminals, memory, the running share's
// multiplexer and the uploads folder, one line each.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "qv/cli/out.h"
#include "qv/health/health.h"
#include "qv/state/state.h"
#include "qv/upload/upload.h"

namespace qv::cli {

// "%d B" below 1000, else one decimal of KB, MB, GB or TB (units of 1000).
std::string byteSize(uint64_t n);

// The terminals line: the ptys in use of the system's limit, graded, or that
// there is no limit to run into.
std::string ptysLine(const std::optional<health::Ptys>& p, const Palette& c);

// The terminals, memory and multiplexer lines. `mux` is "" (no line), "ok",
// "gone", or a text shown dim (such as "not sharing").
std::string statusLines(const std::string& mux, const health::Snapshot& s, const Palette& c);

// The share line: whether a share runs, on which session and port, and how
// it is reached.
std::string shareLine(const std::optional<state::Agent>& share, const Palette& c);

// The uploads line: how much, where it lives, how long it stays; the refusal
// note when the disk's free space is under the floor.
std::string uploadsLine(const upload::Usage& u, int days, const Palette& c);

}  // namespace qv::cli
