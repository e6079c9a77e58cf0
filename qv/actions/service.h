// The share's sub-service under /api/actions: the checkout behind a pane of
// the share's multiplexer, its runs and board, a run with its jobs, the
// failed steps' log, rerun and cancel, and a window that follows a job's log.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "qv/actions/actions.h"
#include "qv/api/http.h"

namespace qv::actions {

struct OpenWindow {
  std::string Pane, Name, Key, Dir;
  std::vector<std::string> Argv;
};

struct Opened {
  std::string session;
  int window = 0;
  std::string name;
};

// The sentence of the error (of kind Unsupported) by which Open says the
// multiplexer cannot open windows.
inline constexpr std::string_view kNoMultiplexer = "no multiplexer";

struct ServiceOptions {
  // Absent when the multiplexer cannot tell pane folders.
  PaneFolder PaneCwd;
  std::shared_ptr<actions::Actions> Actions;
  std::function<bool(const api::Request&)> IsOwner;
  // Absent when the multiplexer never opens windows.
  std::function<base::Result<Opened>(const base::Context&, const OpenWindow&)> Open;
  std::string Self;  // the qv the log window runs; empty: this program
  // The panes working with a pane, the pane itself first; absent, or an
  // empty answer: the pane alone.
  std::function<std::vector<Member>(const base::Context&, const std::string& pane)> Tree;
};

// "ci:<title>/<job>" with line breaks and tabs as blanks.
std::string WindowName(std::string_view title, std::string_view job);

class Service : public api::Routes {
 public:
  explicit Service(ServiceOptions o);
  bool Serves() const { return static_cast<bool>(o_.PaneCwd); }
  bool ServeHTTP(api::ResponseWriter& w, api::Request& r) override;

 private:
  ServiceOptions o_;
};

}  // namespace qv::actions
