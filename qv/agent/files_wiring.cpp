/*
 * Builds the file and upload services by filling their options from the multiplexer, the watcher
 * and the home folder, and turns a pane's file into a document answer. The callbacks hold shared
 * pointers, so the driver and watcher live as long as the services that call them.
 */
#include "qv/agent/files_wiring.h"

#include <cstdlib>

#include "base/fs.h"
#include "base/record.h"
#include "base/wire/error.h"
#include "qv/home/home.h"
#include "qv/mux/tmux.h"
#include "qv/orch/store.h"

namespace qv::agent {
namespace {

nlohmann::json refusal(std::string text, std::string reason = {}) {
  return base::records::write<nlohmann::json>(
      base::wire::ErrorAnswer{std::move(text), std::move(reason)});
}

}  // namespace

std::shared_ptr<files::Service> MakeFiles(const std::shared_ptr<mux::Multiplexer>& m) {
  files::ServiceOptions o;
  // The cast gives null for another driver and for a null pointer, and PaneCwd then stays unset.
  if (auto tmux = std::dynamic_pointer_cast<const mux::Tmux>(m))
    o.PaneCwd = [tmux](const base::Context& ctx, const std::string& pane) {
      return tmux->PaneCwd(ctx, pane);
    };
  if (const char* h = std::getenv("HOME"); h && *h) o.Home = h;
  // The path is fixed here, but the file is read again at each call, so an edit to it is seen by
  // the next one.
  o.AllowSecrets = [path = base::join(home::Dir(), "files.json")] {
    return files::ReadSettings(path);
  };
  o.Briefs = orch::Dir();
  o.QvHome = home::Dir();
  return std::make_shared<files::Service>(std::move(o));
}

// A status of 0 marks success; each refusal carries an HTTP status and a JSON body.
docs::FileAnswer ReadPaneFile(const std::shared_ptr<files::Service>& files,
                              const base::Context& ctx, const std::string& pane,
                              const std::string& path) {
  if (!files || !files->Serves()) return {{}, 404, refusal("this multiplexer has no panes")};
  auto got = files->ReadFor(ctx, pane, path);
  if (!got) {
    auto [status, reason] = files::Status(got.error());
    return {{}, status, refusal(got.error().text(), reason)};
  }
  // Only cut-off text is too large; a cut-off file of another kind falls through to the 400 below.
  if (got->Kind == "text" && got->Truncated)
    return {{}, 413, refusal(std::string(files::kTooLarge))};
  if (got->Kind != "text") return {{}, 400, refusal("not text", "not-a-document")};
  return {{got->Content, got->Path, got->Name}, 0, {}};
}

std::shared_ptr<upload::Service> MakeUpload(const std::shared_ptr<mux::Multiplexer>& m,
                                            const std::shared_ptr<watch::Watcher>& w) {
  upload::Options o = upload::ForHome(home::Dir());
  o.Withheld = files::ShareRefusal(home::Dir());
  // The multiplexer is dereferenced here, so unlike in MakeFiles it must not be null.
  if (mux::As<mux::WindowMaker>(*m) && m->ID() == "tmux")
    o.Paste = [m](const base::Context& ctx, const std::string& pane, const std::string& text) {
      return mux::As<mux::WindowMaker>(*m)->PasteText(ctx, pane, text);
    };
  if (w)
    o.PromptOpen = [w](const std::string& pane) {
      // A pane the watcher does not list counts as having no open prompt.
      for (const auto& p : w->Panes())
        if (p.id == pane) return !p.prompt.is_null();
      return false;
    };
  auto service = std::make_shared<upload::Service>(std::move(o));
  // What a crash cut off before this start is no upload.
  service->SweepPartial();
  return service;
}

}  // namespace qv::agent
