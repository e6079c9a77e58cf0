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
#include "base/wire/route_row.h"

namespace base::wire {

template <class B>
constexpr auto handover_fields() {
  using base::records::defaulted;
  using base::records::omit_empty;
  return std::tuple{defaulted("pid", B::pid),
                    omit_empty("tunnelPid", B::tunnelPid),
                    omit_empty("url", B::url),
                    defaulted("session", B::session),
                    omit_empty("mux", B::mux),
                    omit_empty("command", B::command),
                    omit_empty("startDir", B::startDir),
                    omit_empty("noTelemetry", B::noTelemetry),
                    omit_empty("tunnelJob", B::tunnelJob)};
}
template <class R>
struct HandoverNamesOf {
  static constexpr auto pid = &R::pid;
  static constexpr auto tunnelPid = &R::tunnelPid;
  static constexpr auto url = &R::url;
  static constexpr auto session = &R::session;
  static constexpr auto mux = &R::mux;
  static constexpr auto command = &R::command;
  static constexpr auto startDir = &R::startDir;
  static constexpr auto noTelemetry = &R::noTelemetry;
  static constexpr auto tunnelJob = &R::tunnelJob;
};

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
  static constexpr auto fields = base::wire::handover_fields<base::wire::HandoverNamesOf<R>>();
};

// The handover, which only a share's successor on this machine asks
// (?pid=: its process, &listener=: the inbox it takes the listener by).
namespace base::wire::routes {
inline constexpr Route<NoAsk, Handover> handover{"POST", "/api/handover", "handover"};
}  // namespace base::wire::routes
