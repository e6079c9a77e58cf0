// The zellij driver: sessions are zellij sessions, windows its tabs, and the
// actions of the web terminal zellij actions sent to a session from outside.
// zellij makes a session when its first client attaches; there are no views
// per client.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "qv/mux/close.h"
#include "qv/mux/exec.h"
#include "qv/mux/mux.h"

namespace qv::mux {

class Zellij : public Multiplexer, public Closer {
 public:
  // `config`: the configuration file given to every attach, or empty.
  Zellij(std::string bin, std::string config) : bin_(std::move(bin)), config_(std::move(config)) {}

  std::vector<Action> Actions() const override;
  std::vector<std::string> AttachArgs(std::string_view session,
                                      std::string_view client) const override;
  bool Available() const override;
  std::string Command() const override { return bin_; }
  base::Status CreateSession(const Context& ctx, std::string_view session) const override;
  bool HasSession(const Context& ctx, std::string_view session) const override;
  std::string ID() const override { return "zellij"; }
  bool IndependentClientSize() const override { return false; }
  base::Status KillSession(const Context& ctx, std::string_view session) const override;
  std::string Label() const override { return "zellij"; }
  std::vector<SessionInfo> ListSessions(const Context& ctx) const override;
  std::vector<WindowInfo> ListWindows(const Context& ctx, std::string_view session,
                                      std::string_view client) const override;
  bool Persistent() const override { return true; }
  base::Status Run(const Context& ctx, std::string_view session, std::string_view action,
                   std::string_view arg, std::string_view client) const override;

  // Closer
  base::Status KillWindow(const Context& ctx, std::string_view session,
                          std::string_view window) const override;
  std::optional<SessionPanes> Panes(const Context& ctx, std::string_view session) const override;

  const std::string& Config() const { return config_; }

  // Tabs, clients and the current tab's name of a session.
  int tabCount(const Context& ctx, std::string_view session) const;
  int clientCount(const Context& ctx, std::string_view session) const;
  std::string currentTab(const Context& ctx, std::string_view session) const;
  // Scrolls by pages, half pages and lines; count >= 1.
  void scroll(const Context& ctx, std::string_view session, std::string_view direction,
              long long count) const;

 private:
  // zellij -s <session> action <args...>
  Output action(const Context& ctx, std::string_view session, std::vector<std::string> args) const;

  std::string bin_;
  std::string config_;
};

// The zellij driver: QUORVEL_ZELLIJ_BIN, else "zellij"; the configuration
// QUORVEL_ZELLIJ_CONFIG, else the written one.
std::shared_ptr<Zellij> NewZellij();

// The configuration file written once per process into the home folder, or
// empty when it could not be written.
std::string writtenConfig();
// Writes zellij.kdl into the folder (made with its parents); its path, or empty.
std::string writeZellijConfig(const std::string& dir);
// The text of that file.
std::string_view zellijConfigText();

// Parsers of zellij's answers (exposed for tests).
std::vector<WindowInfo> parseTabs(std::string_view output);
std::string parseCurrentTab(std::string_view output);

}  // namespace qv::mux
