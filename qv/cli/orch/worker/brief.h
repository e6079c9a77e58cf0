// A worker's role ("about": why it was brought in, one line) and its brief
// (up to five lines on what it has done and is doing), kept in its pane's
// options and its run records: `qv worker about` and `qv worker brief`, and
// the text makers other verbs show them with.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/wire/orch_answers.h"
#include "qv/cli/out.h"

namespace qv::cli {

// qv worker about <id> "<role>" | --clear
int workerAbout(const std::vector<std::string>& args, bool json);
// qv worker brief --summary "<lines>"
int workerBrief(const std::vector<std::string>& args, bool json);

// The lines under a worker row of the list: its role (or the hint to give
// one to an adopted worker), and its brief's state or first line (dim),
// printable.
std::vector<std::string> briefLines(const base::wire::WorkerListRow& row, const Palette& c);
// The note `worker read` prints when a conversation cannot be read
// ("no-transcript", "not-recording"), or "".
std::string unavailableLine(const std::string& unavailable, int64_t since,
                            const std::string& agent);
// The role typed at the console for an adopted worker, or "" (also when
// standard input or output is no console).
std::string askRole(const std::string& id);
// The share's adoption answer for a person.
void printAdopted(const std::string& id, const nlohmann::json& answer);

}  // namespace qv::cli
