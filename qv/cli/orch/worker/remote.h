// `qv worker read` and `qv worker send` for a worker on another machine of
// the account: its conversation is asked of that machine's share and printed
// as a local read prints it; a line or a file is handed to that share, which
// types it into the worker's pane, and the send is written in this
// machine's run history either way.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "base/error.h"
#include "qv/cli/orch/ops.h"

namespace qv::cli {

struct SendFile;

// Reads the remote worker "<machine>/%N": its last answer, summary and,
// with `brief`, the brief it gave when adopted.
int remoteRead(const std::string& id, bool brief, bool json);

// Sends the text (or, with a file, the note that goes with it) to the
// remote worker; the file is kept here first, then travels as a document.
int remoteSend(const Here& h, const std::string& id, const std::string& text, SendFile* file,
               bool json);

// Why the other machine did not take a send, in words: "<label>'s %N: ...".
std::string remoteRefusal(const std::string& label, const std::string& pane, int status,
                          const base::Status& error, const nlohmann::json& answer);

}  // namespace qv::cli
