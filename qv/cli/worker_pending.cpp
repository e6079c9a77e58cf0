#include "qv/cli/worker_pending.h"

#include "qv/cli/out.h"

namespace qv::cli {

namespace {

[[noreturn]] void notHere(bool json, const std::string& what) {
  die(json, nlohmann::json::object(), what + " is not built yet");
}

}  // namespace

TargetCheck checkTarget(const std::string&) {
  return {};
}

std::string targetMessage(const TargetCheck& c) {
  return c.complaint;
}

std::vector<std::string> briefLines(const nlohmann::json&) {
  return {};
}

std::string unavailableLine(const std::string&, int64_t, const std::string&) {
  return "";
}

int remoteSend(const Here&, const std::string& id, const std::string&, const sendFile*, bool json) {
  notHere(json, "sending to a worker on another machine (" + id + ")");
}

int remoteRead(const std::string& id, bool, bool json) {
  notHere(json, "reading a worker on another machine (" + id + ")");
}

std::vector<nlohmann::json> remoteRows(const std::string&, bool) {
  return {};
}

ParentStatus parentHere(const std::string&, const std::string&) {
  return {};
}

}  // namespace qv::cli
