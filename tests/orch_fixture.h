// A real share on a private tmux server with stand-in Claude agents in
// panes, for the orchestration routes: starting agents and plain shells,
// reading pane options back with tmux, and the run files under the home.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "agents_api.h"
#include "base/fs.h"
#include "base/testing/eventually.h"
#include "base/testing/testing.h"
#include "share_fixture.h"

namespace qv::testing {

using json = nlohmann::json;
using namespace std::chrono_literals;
using base::testing::eventually;

inline constexpr const char* kOrchToken = "orch-test-token";

class OrchShare : public ::testing::Test {
 protected:
  OrchShare();
  // The share with more of its environment (a PATH for the panes it opens).
  explicit OrchShare(std::vector<std::string> env);

  ShareProcess share;

  void SetUp() override;

  // Where a stand-in appends the [qv] lines typed into it.
  std::string typedLog(const std::string& window) const;

  // A new window named `window` running the stand-in Claude (in `folder`
  // when one is given); its pane id.
  std::string agent(const std::string& window, const std::string& folder = "");
  // A new window with a plain shell.
  std::string shell(const std::string& window);

  // Waits until the watcher knows the pane's agent and sees it in the state.
  bool agentIs(const std::string& pane, const std::string& state);

  // Types a word into a stand-in, as the user would.
  void type(const std::string& pane, const std::string& word);

  std::string opt(const std::string& pane, const std::string& name);
  void setOpt(const std::string& pane, const std::string& name, const std::string& value);

  // Every pane's @qv- options, as one text, to see that nothing changed.
  std::string allOptions();
  // Every file under <home>/orch with its content; the mail loop's lock,
  // taken when the share starts its loop, is no record.
  std::string orchFiles();

  json record(const std::string& id);
  std::vector<json> events(const std::string& id);
  std::vector<json> eventsOf(const std::string& id, const std::string& kind);
  std::vector<std::string> typed(const std::string& window);
  std::string screen(const std::string& pane);

  base::HttpAnswer call(const std::string& method, const std::string& path,
                        const std::string& body = {});
  base::HttpAnswer post(const std::string& path, const json& body);
  json agents();

  static std::vector<std::string> lines(const std::string& text);

 private:
  static std::vector<std::string> withToken(std::vector<std::string> env);
  std::string window_(const std::string& name, const std::string& cmd);
};

}  // namespace qv::testing
