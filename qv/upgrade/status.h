// <home>/upgrade.json: the last or the running upgrade. The share writes it
// when an upgrade is asked for, the job carries it on, the share's stall
// check ends one whose job died. Reads never fail (the empty record).
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/error.h"

namespace qv::upgrade {

struct Status {
  std::string id;
  std::string state;  // "", checking, downloading, verifying, switching, done, failed
  std::string from, to, version;
  bool alreadyLatest = false;
  std::string reason;
  bool rolledBack = false;
  std::string why;
  std::string channel;
  std::vector<std::string> hooksUpdated;
  int pid = 0;
  int64_t startedAt = 0, updatedAt = 0, finishedAt = 0;
  std::vector<int64_t> starts;
  std::vector<std::string> log;

  // Neither empty nor "done" nor "failed".
  bool Running() const { return !state.empty() && state != "done" && state != "failed"; }
};

// Keys in the record's order, empty ones left out (`state` always written).
nlohmann::ordered_json ToJSON(const Status& s);
// Fields of the wrong type stay empty.
Status FromJSON(const nlohmann::json& j);

// <home>/upgrade.json and <home>/upgrade.log.
std::string Path();
std::string LogPath();

Status Read();
// Stamps `updatedAt` (now) and replaces the file whole (0600, folder 0700).
base::Status Write(Status s);

int64_t NowMs();

}  // namespace qv::upgrade
