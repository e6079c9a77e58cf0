// A job's raw log as terminal lines: split into the job's steps by time, a
// header per step, markers as colours, only the failed steps' lines unless
// every line is asked for. Pure functions.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/actions/actions.h"

namespace qv::actions {

struct StepLog {
  std::optional<actions::Step> Step;
  std::vector<std::string> Lines;
};

std::vector<StepLog> SplitLog(std::string_view log, const std::vector<actions::Step>& steps);
std::vector<std::string> RenderLog(const std::vector<StepLog>& logs, bool all);
std::string StepHeader(int i, int n, const actions::Step& step);
// The line for the terminal, and whether it is shown at all.
std::pair<std::string, bool> TermLine(std::string_view line);
struct Marker {
  std::string name, rest;
};
std::optional<Marker> cutMarker(std::string_view line);
std::string Took(std::string_view start, std::string_view end);
std::string Duration(std::chrono::milliseconds d);

// Text from a job for the terminal: colour sequences pass (unless `colours`
// is false, for a pipe), every other escape sequence and control character
// is dropped.
std::string termText(std::string_view s, bool colours = true);

}  // namespace qv::actions
