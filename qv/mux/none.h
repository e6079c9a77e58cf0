// The driver without a multiplexer: every connection runs one plain command;
// there is one session and nothing persists.
#pragma once

#include "qv/mux/mux.h"

namespace qv::mux {

class None : public Multiplexer {
 public:
  explicit None(std::string command) : command_(std::move(command)) {}

  // The share sets the session name right after Resolve, before any other use.
  const std::string& Session() const { return session_; }
  void SetSession(std::string session) { session_ = std::move(session); }

  std::vector<Action> Actions() const override { return {}; }
  std::vector<std::string> AttachArgs(std::string_view, std::string_view) const override {
    return {};
  }
  bool Available() const override;
  std::string Command() const override { return command_; }
  base::Status CreateSession(const Context&, std::string_view) const override { return {}; }
  bool HasSession(const Context&, std::string_view) const override { return true; }
  std::string ID() const override { return "none"; }
  bool IndependentClientSize() const override { return true; }
  base::Status KillSession(const Context&, std::string_view) const override { return {}; }
  std::string Label() const override { return command_; }
  std::vector<SessionInfo> ListSessions(const Context& ctx) const override;
  std::vector<WindowInfo> ListWindows(const Context&, std::string_view,
                                      std::string_view) const override {
    return {};
  }
  bool Persistent() const override { return false; }
  base::Status Run(const Context&, std::string_view, std::string_view, std::string_view,
                   std::string_view) const override {
    return {};
  }

 private:
  std::string command_;
  std::string session_;
};

}  // namespace qv::mux
