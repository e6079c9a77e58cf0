// The share record `<home>/agent.json` that `qv` writes once its share
// answers: the loopback port and token every local client needs.
#pragma once

#include <cstdint>
#include <string>

#include "desktop/records/record.h"

namespace desktop::records {

struct AgentRecord {
  int64_t pid = 0;
  uint16_t port = 0;
  std::string token;
  std::string url;
  std::string link;
  std::string session;
  std::string version;
  std::string runtime;
};

template <>
struct Decl<AgentRecord> {
  static constexpr std::string_view name = "AgentRecord";
  static constexpr auto fields = record_fields(
      defaulted("pid", &AgentRecord::pid), required("port", &AgentRecord::port),
      required("token", &AgentRecord::token), defaulted("url", &AgentRecord::url),
      defaulted("link", &AgentRecord::link), defaulted("session", &AgentRecord::session),
      defaulted("version", &AgentRecord::version), defaulted("runtime", &AgentRecord::runtime));
};

}  // namespace desktop::records
