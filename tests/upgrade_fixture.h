// A machine with an installed qv to upgrade: the move machine's home, HOME,
// private tmux server and fakes, an install folder holding our test build of
// this version ("qv", trusting the test release key), and a fake release
// channel that offers 0.4.1 (the next test build) with its notes.
#pragma once

#include <sys/stat.h>

#include <filesystem>

#include "base/utf8_text.h"
#include "tests/fakes/release_channel.h"
#include "tests/handover_fixture.h"

namespace qv::testing {

inline constexpr const char* kNext = "0.4.1";

class UpgradeMachine : public MoveMachine {
 public:
  base::testing::TempDir install;
  qvtest::FakeReleaseChannel site;
  std::string installed = install / "qv";
  std::string current = QV_TEST_VERSION;

  UpgradeMachine() {
    std::filesystem::copy_file(base::testing::program("qv-release-test"), installed);
    ::chmod(installed.c_str(), 0755);
    site.newest("stable", kNext);
    site.publish({kNext, base::testing::program("qv-next-test")});
    site.changelog("stable", nlohmann::json::array({
                                 {{"version", kNext},
                                  {"date", "2026-12-01T10:00:00Z"},
                                  {"changes", {"Upgrades check the release's signature"}}},
                                 {{"version", current},
                                  {"date", "2026-11-01T10:00:00Z"},
                                  {"changes", {"The first one"}}},
                             }));
  }

  // The installed qv (or another program) with the machine's environment.
  Ran run(std::vector<std::string> args, std::vector<std::string> more = {},
          std::string program = {}) const {
    args.insert(args.begin(), program.empty() ? installed : program);
    more.push_back("QV_BASE_URL=" + site.address());
    auto r = base::run({.argv = args, .timeout = 240s, .env_set = env(more), .env_unset = unset()});
    EXPECT_TRUE(r) << r.error().text();
    if (!r) return {};
    return {r->exit_code >= 0 ? r->exit_code : 128 + r->term_signal, r->out, r->err};
  }

  // What the installed file says it is.
  std::string installedVersion() const {
    auto r = run({"version"});
    return std::string(base::trim_space(r.out));
  }

  // Starts the share without a tunnel (a tunnel without a sign-in refuses
  // upgrades) and answers its record.
  nlohmann::json startShare() {
    Ran r = run({"--session", "main", "--no-tunnel"});
    EXPECT_EQ(r.status, 0) << r.out << r.err << log();
    return agent().value_or(nlohmann::json());
  }

  std::optional<nlohmann::json> upgradeRecord() const {
    auto text = base::read_file(home / "upgrade.json");
    if (!text) return std::nullopt;
    auto j = nlohmann::json::parse(*text, nullptr, false);
    if (j.is_discarded()) return std::nullopt;
    return j;
  }
  std::string upgradeLog() const { return base::read_file(home / "upgrade.log").value_or(""); }
};

}  // namespace qv::testing
