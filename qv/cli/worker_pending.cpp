#include "qv/cli/worker_pending.h"

#include "qv/cli/out.h"

namespace qv::cli {

namespace {

[[noreturn]] void notHere(bool json, const std::string& what) {
  die(json, nlohmann::json::object(), what + " is not built yet");
}

}  // namespace

std::string resolveWorker(const std::string& arg, bool json) {
  if (arg.starts_with("%") || arg.find("/%") != std::string::npos) return arg;
  notHere(json, "naming a worker (" + arg + ")");
}

std::vector<std::string> resolveArgs(const std::vector<std::string>& args, bool json) {
  std::vector<std::string> out;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.starts_with("-")) {
      if (a == "--for" || a == "--timeout" || a == "--check-in") ++i;
      continue;
    }
    out.push_back(resolveWorker(a, json));
  }
  return out;
}

std::string named(const std::string& id) {
  if (!id.starts_with("%")) return id;
  std::string name = paneOpt(id, "@qv-name");
  return name.empty() ? id : name + " (" + id + ")";
}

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

base::Result<RemoteRow> remoteWorker(const std::string& id) {
  return std::unexpected(base::Error("workers on other machines are not reached yet: " + id));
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

std::string machineLabel(const std::string& slug) {
  return slug;
}

}  // namespace qv::cli
