// The share's services of a pane's files and the machine's own files: the
// pane file service (and the documents service's way to read a pane's
// file through it), uploads, quick prompts and avatars, each with the
// options the share fills.
#pragma once

#include <memory>

#include "qv/docs/service.h"
#include "qv/files/files.h"
#include "qv/mux/mux.h"
#include "qv/upload/upload.h"
#include "qv/watch/watcher.h"

namespace qv::agent {

// The pane file service; its panes only on a tmux-protocol multiplexer.
std::shared_ptr<files::Service> MakeFiles(const std::shared_ptr<mux::Multiplexer>& m);

// The documents service's reading of a pane's file as a document.
docs::FileAnswer ReadPaneFile(const std::shared_ptr<files::Service>& files,
                              const base::Context& ctx, const std::string& pane,
                              const std::string& path);

// The upload service: the uploads folder and keep file in <home>, the free
// disk, pastes on tmux (a driver that makes windows), and the watcher's
// open prompts.
std::shared_ptr<upload::Service> MakeUpload(const std::shared_ptr<mux::Multiplexer>& m,
                                            const std::shared_ptr<watch::Watcher>& w);

}  // namespace qv::agent
