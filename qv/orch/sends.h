// Which documents were sent to which workers, read from the runs' event logs,
// live and archived.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace qv::orch {

// One sending of a document: the run and the worker's shown name.
struct Sent {
  std::string Run;
  std::string Worker;
  bool operator==(const Sent&) const = default;
};

// For every document id a "send" event of a run carried, where it went; each
// document, run and recipient once, in the order met. Never fails: files and
// lines that cannot be read are passed over.
std::map<std::string, std::vector<Sent>> DocSends();
// The same under another orchestration folder.
std::map<std::string, std::vector<Sent>> DocSendsIn(const std::string& orchDir);

}  // namespace qv::orch
