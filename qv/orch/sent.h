// Messages handed to a worker as files: the sender keeps a copy in the
// run's "sent" folder and types one short line that says where it lies.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace qv::orch {

// <home>/orch/<run>/sent, or <home>/orch/sent without a run.
std::string SentDir(const std::string& run);

// Writes a new copy named <stamp>-<name>.md (or -2 to -99 before ".md" when
// taken), the stamp the local time of sending to the second; never
// overwrites a copy, and leaves none behind when the write fails.
base::Result<std::string> WriteSent(const std::string& run, const std::string& recipient,
                                    std::string_view content,
                                    std::chrono::system_clock::time_point at);

// "A message from <sender> is in <path> (<title>, <size>). Read it and do
// it.", the note in front on one line when there is one.
std::string SentLine(const std::string& sender, const std::string& path, std::string_view title,
                     int64_t bytes, std::string_view note);

// "1023 B", "1.0 KB", "1024.0 KB", "1.0 MB".
std::string Size(int64_t bytes);

}  // namespace qv::orch
