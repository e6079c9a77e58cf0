#include "qv/cli/worker_pending.h"

#include "qv/cli/out.h"

namespace qv::cli {

namespace {

[[noreturn]] void notHere(bool json, const std::string& what) {
  die(json, nlohmann::json::object(), what + " is not built yet");
}

}  // namespace

int remoteSend(const Here&, const std::string& id, const std::string&, const sendFile*, bool json) {
  notHere(json, "sending to a worker on another machine (" + id + ")");
}

int remoteRead(const std::string& id, bool, bool json) {
  notHere(json, "reading a worker on another machine (" + id + ")");
}

}  // namespace qv::cli
