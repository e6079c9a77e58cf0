// Kimi Code's report-back hooks: fourteen "[[hooks]]" tables at the end of
// its config.toml, edited as text so that the user's own lines stay.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "qv/hooks/hooks.h"

namespace qv::hooks {

constexpr int kKimiVersion = 1;

const std::vector<std::string>& kimiEvents();

std::string kimiCommand(const Env& env);
std::string kimiBlock(const std::string& event, const std::string& command);
// The fourteen tables, one empty line between two.
std::string kimiWant(const Env& env);

// One of our tables as found in the file.
struct KimiRule {
  size_t start = 0;  // its "[[hooks]]" line
  size_t end = 0;    // the first line after its span
  std::string event;
  std::string command;
  int version = 0;
  std::string timeout;  // as written
  std::string mat;      // the matcher as written; empty without one
};

std::vector<KimiRule> kimiRules(const std::vector<std::string>& lines);
// The text without our tables; whether there was one. A table's span runs
// to the next table header (or the end), as a table does in TOML: a key
// the user added below our keys goes with it instead of joining the table
// above.
std::pair<std::string, bool> withoutKimi(std::string_view text);
bool kimiUpToDate(const Env& env, std::string_view text);

std::pair<Result, base::Status> InstallKimi(const Env& env);
std::pair<Result, base::Status> UninstallKimi(const Env& env);
SetInfo KimiInfo(const Env& env);

}  // namespace qv::hooks
