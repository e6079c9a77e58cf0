// What the package's tests hand the store to make a note.
#pragma once

#include <string>

#include "qv/docs/store.h"

namespace qv::docs {

// A note made from the command line, filed in `folder` (none: the session
// "main"'s).
inline NewDoc cliNote(const std::string& title, const std::string& text,
                      const std::string& folder = "") {
  NewDoc d;
  d.title = title;
  d.content = text;
  d.source = "cli";
  if (folder.empty())
    d.session = "main";
  else
    d.folder = folder;
  return d;
}

}  // namespace qv::docs
