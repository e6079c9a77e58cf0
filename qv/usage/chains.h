// The status-line chains (<home>/statusline.json): for each Claude
// configuration folder, the status line the user had before qv's, so that
// `qv statusline` runs it and removing qv's gives it back.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "base/error.h"

namespace qv::usage {

struct Chain {
  // The former "statusLine" value as raw JSON, kept as the file held it
  // (number spellings, key order); "null" when there was none.
  std::string Previous = "null";
  std::string Command;  // the former command; left out when empty
  int64_t InstalledAt = 0;
};

// Keyed by the cleaned configuration folder. A missing or unreadable file, or
// one that does not parse, is an empty map.
std::map<std::string, Chain> ReadChains(const std::string& folder);

// Writes <folder>/statusline.json (0600, the folder made 0700, through a
// temporary file and a rename); an empty map removes the file instead.
base::Status WriteChains(const std::string& folder, const std::map<std::string, Chain>& chains);

// The path of the chains file in a folder.
std::string ChainsFile(const std::string& folder);

}  // namespace qv::usage
