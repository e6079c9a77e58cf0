// `qv worker read`: what a worker last answered in its conversation, with
// its reported summary and, on request, the brief it gave when adopted.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "qv/cli/verbs.h"

namespace qv::cli {

int workerRead(const Args& args, bool json);

// The assistant's texts after the last user message, in order: the blocks of
// one message joined by a line break, messages by an empty line.
std::string lastAnswer(const nlohmann::json& messages);

}  // namespace qv::cli
