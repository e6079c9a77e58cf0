// What the stand-in coding agents share: they fire their hook events in
// order, each through /bin/sh -c with the event's JSON on standard input, as
// the agents do, and say what ran on standard output and in FAKE_AGENT_LOG.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/fs.h"
#include "base/random.h"
#include "base/run.h"

namespace fakes {

struct Hook {
  std::string command;
  int timeout = 10;  // seconds
  bool trusted = true;
  std::string where;  // for the report
};

inline std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

inline void report(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
  if (std::string log = env("FAKE_AGENT_LOG"); !log.empty()) {
    // Whole or not at all: the test reads the log while the stand-in runs.
    std::string all = base::read_file(log).value_or("");
    (void)base::write_file_atomic(log, all + line + "\n", 0644);
  }
}

// The event as the agent hands it to its hooks.
inline nlohmann::ordered_json payload(const std::string& session, const std::string& event) {
  char cwd[4096];
  nlohmann::ordered_json j = {{"session_id", session},
                              {"cwd", ::getcwd(cwd, sizeof cwd) ? cwd : "/"},
                              {"hook_event_name", event}};
  if (event == "UserPromptSubmit") j["prompt"] = "fix \"the\" test $(date)\nand more";
  if (event == "PreToolUse" || event == "PostToolUse") {
    j["tool_name"] = "Bash";
    j["tool_input"] = {{"command", "echo \"$(whoami)\"; ls\n"}};
  }
  if (event == "Stop") j["stop_hook_active"] = false;
  return j;
}

// Fires each event with the hooks `find` gives for it; reads more event
// names a line at a time from standard input until it ends or says "quit".
inline int run(const std::vector<std::string>& first,
               const std::function<std::vector<Hook>(const std::string&)>& find) {
  const std::string session = base::random_hex(8);
  bool untrusted = false;
  auto fire = [&](const std::string& event) {
    int ran = 0, skipped = 0, failed = 0;
    for (auto& h : find(event)) {
      if (!h.trusted) {
        ++skipped;
        report("untrusted " + h.where);
        continue;
      }
      auto r = base::run({.argv = {"/bin/sh", "-c", h.command},
                          .timeout = std::chrono::seconds(h.timeout),
                          .input = payload(session, event).dump()});
      ++ran;
      if (!r || !r->ok()) ++failed;
    }
    untrusted = untrusted || skipped > 0;
    report(event + ": " + std::to_string(ran) + " ran, " + std::to_string(failed) + " failed, " +
           std::to_string(skipped) + " untrusted");
  };
  for (auto& e : first) fire(e);
  for (std::string line; std::getline(std::cin, line);) {
    if (line == "quit") break;
    if (!line.empty()) fire(line);
  }
  return untrusted ? 3 : 0;
}

}  // namespace fakes
