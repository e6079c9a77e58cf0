#include "qv/cli/share/service.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "base/fs.h"
#include "base/run.h"
#include "base/testing/testing.h"

namespace qv::cli {
namespace {

using base::testing::program;
using base::testing::TempDir;
using namespace std::chrono_literals;
using Step = KeepaliveStep;

TEST(Service, StartArgsFrom) {
  using V = std::vector<std::string>;
  struct Case {
    V args, kept;
  } cases[] = {
      {{"service", "install", "--session", "work", "--mux", "psmux", "--no-tunnel", "--json"},
       {"--session", "work", "--mux", "psmux", "--no-tunnel"}},
      {{"service", "install", "--session"}, {}},
      {{"--no-telemetry", "--command", "--no-tunnel", "--session", "a", "--session", "b"},
       {"--session", "a", "--command", "--no-tunnel", "--no-tunnel", "--no-telemetry"}},
      {{"--command", "claude --resume \"x\" $HOME 50%", "--mux", "none"},
       {"--mux", "none", "--command", "claude --resume \"x\" $HOME 50%"}},
      {{"__keepalive"}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(startArgsFrom(c.args), c.kept);
}

TEST(Service, DecideKeepalive) {
  auto now = std::chrono::steady_clock::now();
  auto ago = [&](auto d) { return now - d; };
  using F = std::vector<std::chrono::steady_clock::time_point>;
  const F three = {ago(9min), ago(5min), ago(1s)};
  struct Case {
    const char* name;
    bool running, starting, stopped;
    F failures;
    bool kept;
    Step step;
  } cases[] = {
      {"a share runs", true, false, false, three, true, Step::nothing},
      {"a start is under way", false, true, false, three, true, Step::nothing},
      {"stopped by the user", false, false, true, {}, true, Step::nothing},
      {"none", false, false, false, {}, true, Step::start},
      {"two failures", false, false, false, {ago(1s), ago(2s)}, true, Step::start},
      {"three failures", false, false, false, three, true, Step::startKept},
      {"three, no kept release", false, false, false, three, false, Step::start},
      {"three, one of them old",
       false,
       false,
       false,
       {ago(11min), ago(5min), ago(1s)},
       true,
       Step::start},
      {"four", false, false, false, {ago(10s), ago(9s), ago(8s), ago(7s)}, true, Step::startKept},
  };
  for (const auto& c : cases)
    EXPECT_EQ(decideKeepalive(c.running, c.starting, c.stopped, c.failures, now, c.kept), c.step)
        << c.name;
}

// systemd's own reading of a quoted word: quotes, C escapes, %% and $$.
std::string unquote(std::string_view w) {
  EXPECT_TRUE(w.size() >= 2 && w.front() == '"' && w.back() == '"') << w;
  std::string out;
  for (size_t i = 1; i + 1 < w.size(); ++i) {
    char c = w[i];
    if (c == '\\') {
      char n = w[++i];
      if (n == 'x') {
        out += static_cast<char>(std::stoi(std::string(w.substr(i + 1, 2)), nullptr, 16));
        i += 2;
      } else {
        out += n;
      }
    } else if ((c == '%' || c == '$') && w[i + 1] == c) {
      out += c;
      ++i;
    } else {
      EXPECT_TRUE(c != '%' && c != '$' && c != '"') << "a lone " << c << " in " << w;
      out += c;
    }
  }
  return out;
}

// The words of a quoted ExecStart line.
std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> out;
  for (size_t i = 0; i < line.size();) {
    if (line[i] == ' ') {
      ++i;
      continue;
    }
    size_t j = i + 1;
    while (j < line.size() && line[j] != '"') j += line[j] == '\\' ? 2 : 1;
    out.push_back(unquote(std::string_view(line).substr(i, j + 1 - i)));
    i = j + 1;
  }
  return out;
}

TEST(Service, UnitWordsStayThemselves) {
  for (std::string w : {"plain", "with space", "quote \" and 'single'", "$HOME and ${X}",
                        "100% %h %%", "back\\slash", "tab\there", "line\nend", ""}) {
    EXPECT_EQ(words(systemdWord(w)), std::vector<std::string>{w}) << w;
  }
  EXPECT_EQ(systemdWord("a$b", false), "\"a$b\"");
  EXPECT_EQ(systemdWord("50%", false), "\"50%%\"");
}

std::string line(const std::string& text, const std::string& key) {
  size_t at = text.find("\n" + key + "=");
  if (at == std::string::npos) return {};
  at += key.size() + 2;
  return text.substr(at, text.find('\n', at) - at);
}

// The packed qv, with a temporary home, XDG_CONFIG_HOME and a stand-in
// systemctl that writes its arguments to a file a line each.
struct Installer {
  TempDir home, config, bin;
  std::string calls = bin / "calls";
  Installer() {
    EXPECT_TRUE(base::write_file(bin / "systemctl",
                                 "#!/bin/sh\nfor a in \"$@\"; do printf '%s ' \"$a\"; done >>\"" +
                                     calls + "\"\necho >>\"" + calls +
                                     "\"\n[ \"$2\" = is-active ] && echo active\nexit 0\n",
                                 0755));
  }
  base::RunResult qv(std::vector<std::string> args, std::string build = "qv") {
    args.insert(args.begin(), program(build));
    auto r = base::run(
        {.argv = args,
         .timeout = 60s,
         .env_set = {"QUORVEL_HOME=" + home.path(), "XDG_CONFIG_HOME=" + config.path(),
                     "HOME=" + home.path(), "PATH=" + bin.path() + ":" + std::getenv("PATH")},
         .env_unset = {"QUORVEL_SELF", "NO_COLOR"}});
    EXPECT_TRUE(r);
    return r.value_or(base::RunResult{});
  }
  std::string unit() const {
    return base::read_file(config / "systemd/user/quorvel.service").value_or("");
  }
};

TEST(Service, InstallStatusUninstall) {
  Installer s;
  const std::string command = "claude --model \"opus 4\" $HOME '50%' \\ end";
  auto r = s.qv({"service", "install", "--command", command, "--session", "work", "--no-tunnel"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  std::string unit = s.unit();
  ASSERT_FALSE(unit.empty());
  auto exec = words(line(unit, "ExecStart"));
  std::string qv = std::filesystem::canonical(program("qv"));
  EXPECT_EQ(exec, (std::vector<std::string>{qv, "__keepalive", "--session", "work", "--command",
                                            command, "--no-tunnel"}))
      << unit;
  EXPECT_NE(unit.find("\nKillMode=process\n"), std::string::npos) << unit;
  EXPECT_NE(unit.find("\nRestart=always\n"), std::string::npos) << unit;
  EXPECT_NE(unit.find("Environment=\"QUORVEL_HOME=" + s.home.path() + "\"\n"), std::string::npos)
      << unit;
  EXPECT_NE(unit.find("\nWantedBy=default.target\n"), std::string::npos) << unit;
  struct stat st {};
  ASSERT_EQ(::stat((s.config / "systemd/user/quorvel.service").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(base::read_file(s.calls).value_or(""),
            "--user daemon-reload \n--user enable --now quorvel.service \n");
  EXPECT_NE(r.out.find("service installed"), std::string::npos) << r.out;

  r = s.qv({"service"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "  service: installed (" + (s.config / "systemd/user/quorvel.service") +
                       ", active)\n  share: not sharing (qv starts it)\n");
  ASSERT_TRUE(base::write_file(s.home / "stopped", "2026-03-05T14:07:09+01:00\n", 0644));
  r = s.qv({"service", "status"});
  EXPECT_NE(r.out.find("  the share was stopped with qv exit; `qv` starts it again\n"),
            std::string::npos)
      << r.out;

  std::remove(s.calls.c_str());
  r = s.qv({"service", "remove"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(s.unit().empty());
  EXPECT_EQ(base::read_file(s.calls).value_or(""),
            "--user disable --now quorvel.service \n--user daemon-reload \n");
  r = s.qv({"service", "uninstall"});
  EXPECT_EQ(r.out, "  not installed\n");
  r = s.qv({"service"});
  EXPECT_EQ(r.out,
            "  service: not installed (qv service install)\n"
            "  the share was stopped with qv exit; `qv` starts it again\n"
            "  share: not sharing (qv starts it)\n");
}

TEST(Service, RefusalsAndUsage) {
  Installer s;
  auto r = s.qv({"service", "install"}, "qv-dev");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "this is a development build; install qv before making it a service\n");
  EXPECT_TRUE(s.unit().empty());
  EXPECT_FALSE(base::exists(s.calls));

  r = s.qv({"service", "frob"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err,
            "usage: qv service install [--session name] [--no-tunnel] | uninstall | status\n");
}

}  // namespace
}  // namespace qv::cli
