// What `qv worker send --file` and `--doc` hand a worker: the text read and
// checked (a file, standard input or a document of the store), its title,
// and the copy kept in the run's "sent" folder and as a document in
// "briefs", so that the worker, the coordinator and the apps can find it.
#pragma once

#include <string>

#include "qv/state/state.h"

namespace qv::cli {

struct SendFile {
  std::string content;  // the text sent, at most 1 MiB
  std::string title;
  std::string name;  // the base name of the file it came from; "" otherwise
  std::string doc;   // the document that holds it
  std::string file;  // the copy kept under the run's folder
};

// Reads what --file (a path, or "-" for standard input) or --doc names and
// checks it; any failure ends the verb.
SendFile readSendFile(const state::Agent& share, const std::string& fileArg, bool hasFile,
                      const std::string& docArg, const std::string& titleArg, bool json);

// Keeps the copy (the send fails without it) and, for a file, the document
// (only a note on standard error when that cannot be made).
void keep(SendFile& f, const state::Agent& share, const std::string& run,
          const std::string& fromPane, const std::string& label, bool json);

}  // namespace qv::cli
