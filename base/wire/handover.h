// POST /api/handover's answer: what the running share hands its successor
// (its pid, its tunnel's process and process group, its address, session,
// multiplexer, how it was started). The share writes it (qv/agent) from its
// own record bound to these fields; the command line reads it strictly.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "base/record.h"

namespace base::wire {

constexpr auto handover_fields(auto pid, auto tunnelPid, auto url, auto session, auto mux,
                               auto command, auto startDir, auto noTelemetry, auto tunnelJob) {
  using base::records::defaulted;
  using base::records::omit_empty;
  return std::tuple{defaulted("pid", pid),
                    omit_empty("tunnelPid", tunnelPid),
                    omit_empty("url", url),
                    defaulted("session", session),
                    omit_empty("mux", mux),
                    omit_empty("command", command),
                    omit_empty("startDir", startDir),
                    omit_empty("noTelemetry", noTelemetry),
                    omit_empty("tunnelJob", tunnelJob)};
}

struct Handover {
  int pid = 0;
  int tunnelPid = 0;
  std::string url;
  std::string session;
  std::string mux;
  std::string command;
  std::string startDir;
  bool noTelemetry = false;
  uint64_t tunnelJob = 0;  // the tunnel's process group, now the successor's to end
};

}  // namespace base::wire

template <>
struct base::records::Decl<base::wire::Handover> {
  static constexpr std::string_view name = "Handover";
  using R = base::wire::Handover;
  static constexpr auto fields =
      base::wire::handover_fields(&R::pid, &R::tunnelPid, &R::url, &R::session, &R::mux,
                                  &R::command, &R::startDir, &R::noTelemetry, &R::tunnelJob);
};
