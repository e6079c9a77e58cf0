// qv upgrade, qv rollback and what follows them.
#include "qv/cli/share/upgrade.h"

#include <fmt/format.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "base/fs.h"
#include "base/runes.h"
#include "base/spawn.h"
#include "qv/cli/flags.h"
#include "qv/cli/out.h"
#include "qv/cli/running.h"
#include "qv/cli/share/kept.h"
#include "qv/cli/share/launch.h"
#include "qv/cli/share/move.h"
#include "qv/cli/share/preflight.h"
#include "qv/cli/verbs.h"
#include "qv/state/state.h"
#include "qv/upgrade/channel.h"
#include "qv/upgrade/eligible.h"
#include "qv/upgrade/release.h"
#include "qv/upgrade/site.h"
#include "qv/upgrade/version.h"
#include "qv/upgrade/whatsnew.h"

namespace qv::cli {

using namespace std::chrono_literals;

namespace {

constexpr const char* kStillOld =
    "still sharing on the old version \u2014 `qv restart` moves it over";

// A "%q": the text in double quotes with specials escaped.
std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\x{:02x}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// The file an install replaces: "qv" beside the running executable, else it.
std::string installedPath(const std::string& self) {
  std::string beside = base::join(base::dirname(self), "qv");
  return base::exists(beside) ? beside : self;
}

}  // namespace

std::pair<int, bool> stdoutLook() {
  struct winsize ws {};
  if (!::isatty(STDOUT_FILENO) || ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0 || ws.ws_col < 1)
    return {80, false};
  return {std::min<int>(ws.ws_col, 88), colourOn(stdout)};
}

void whatsNew(const std::string& oldVersion, const std::string& newVersion) {
  if (oldVersion.empty() || newVersion.empty() || upgrade::Same(oldVersion, newVersion)) return;
  auto all = upgrade::FetchChangelog(base::Context::WithTimeout(5s), newVersion);
  if (!all) return;
  auto picked = upgrade::Between(*all, oldVersion, newVersion);
  auto [width, colour] = stdoutLook();
  std::string text = upgrade::renderWhatsNew(picked, oldVersion, newVersion, width, colour);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void upgradedTo(const std::string& path) {
  const state::Found found = state::Look();
  if (found.presence == state::Presence::None) return;
  // One that does not answer stays on its version: its one sentence says why.
  if (found.presence == state::Presence::NotAnswering) return sayNotAnswering(found.agent);
  const state::Agent* share = &found.agent;
  const Palette& c = colours(stdout);
  std::string v = installedVersion(path);
  if (!v.empty() && v == share->version) {
    std::printf("%s  sharing already runs %s%s\n", c.dim, v.c_str(), c.reset);
    return;
  }
  auto still = [&] { std::printf("%s  %s%s\n", c.yellow, kStillOld, c.reset); };
  if (v.empty() || !adoptsHere(*share)) return still();
  std::fflush(stdout);
  base::SpawnOptions o;
  o.argv = {path, "__handover"};
  o.stdout_fd = 1;
  o.stderr_fd = 2;
  o.new_session = true;
  auto child = base::spawn(o);
  if (!child || base::wait_child(child->pid) != 0) still();
}

int upgraded(const std::string& installed, const std::string& staged, const std::string& to) {
  const Palette& e = colours(stderr);
  std::string got = installedVersion(staged);
  base::Status check =
      upgrade::Same(got, to)
          ? preflightOf(staged)
          : base::Status(base::fail("it says it is " + (got.empty() ? "an older version" : got) +
                                    ", not " + to));
  if (!check && !check.error().is(base::ErrorKind::Unsupported)) {
    std::remove(staged.c_str());
    std::fprintf(stderr, "%s  upgrade failed: %s does not run here: %s%s\n", e.yellow,
                 (got.empty() ? "an older version" : got).c_str(), check.error().text().c_str(),
                 e.reset);
    // The build was checked beside the installed file, which never changed.
    std::fprintf(stderr, "  nothing was installed; still on %s%s\n", Version().c_str(),
                 state::Look().presence != state::Presence::None
                     ? ", and the running share was not touched"
                     : "");
    return 1;
  }
  if (auto placed = upgrade::Place(staged, resolved(installed)); !placed) {
    std::fprintf(stderr, "  could not put %s in place: %s\n", to.c_str(),
                 placed.error().text().c_str());
    return 1;
  }
  const Palette& c = colours(stdout);
  std::printf("%s  installed %s at %s%s\n", c.green, to.c_str(), installed.c_str(), c.reset);
  std::fflush(stdout);
  whatsNew(Version(), got);
  upgradedTo(installed);
  return 0;
}

std::string newestOn(const std::string& channel) {
  auto v = upgrade::FetchLatest(base::Context::WithTimeout(30s), "windows", channel);
  if (v) return *v;
  std::fprintf(stderr, "  could not ask %s for the %s channel's newest: %s\n",
               upgrade::BaseHost().c_str(), channel.c_str(), v.error().text().c_str());
  return {};
}

int upgradeCommand(const Args& args) {
  const Palette& c = colours(stdout);
  if (const auto given = flagValue(args, "--channel")) {
    const std::string& value = *given;
    if (!upgrade::SetChannel(value)) {
      std::fprintf(stderr, "  --channel takes rc or stable, not %s\n", quoted(value).c_str());
      return 1;
    }
    std::printf("%s  channel: %s%s\n", c.dim, value.c_str(), c.reset);
  }
  std::string channel = upgrade::Channel(Version());
  const char* self = std::getenv("QUORVEL_SELF");
  if (!self || !*self) {
    std::fputs("this is a development build, not an installed binary\n", stderr);
    return 1;
  }
  auto exe = selfPath();
  if (!exe) {
    std::fprintf(stderr, "  %s\n", exe.error().text().c_str());
    return 1;
  }
  const Palette& e = colours(stderr);
  if (auto [bundle, inside] = upgrade::InAppBundle(*exe); inside) {
    std::fprintf(stderr,
                 "  this qv is the one inside %s, which the app updates itself \u2014 it is not "
                 "replaced\n  for an qv of your own beside it, see %s\n",
                 bundle.c_str(), upgrade::kDownloadPage);
    return 1;
  }
  if (exe->find("/Cellar/") != std::string::npos) {
    std::fprintf(
        stderr,
        "  qv was installed with Homebrew \u2014 %sbrew upgrade qv%s, then %sqv restart%s\n",
        e.bold, e.reset, e.bold, e.reset);
    return 1;
  }
  std::string installed = installedPath(*exe);
  std::printf("%s  upgrading %s (currently %s)%s\n", c.dim, installed.c_str(), Version().c_str(),
              c.reset);
  std::fflush(stdout);
  keepSelf();

  // qv installs only a version it named and checked itself: the channel's
  // newest, unless that is no step forward.
  std::string newest = newestOn(channel);
  if (newest.empty()) return 1;
  if (auto [hold, held] = upgrade::Held(Version(), newest, channel); held) {
    std::fprintf(stderr, "  %s\n", hold.detail.c_str());
    return 1;
  }
  if (!upgrade::Newer(newest, Version())) {
    std::printf("  qv %s is the newest on the %s channel\n", Version().c_str(), channel.c_str());
    return 0;
  }
  std::string to = upgrade::Bare(newest);
  auto bytes = upgrade::FetchRelease(base::Context::WithTimeout(15min), to,
                                     [&](const std::string& line) {
                                       std::printf("%s  %s%s\n", c.dim,
                                                   base::runes::printable(line).c_str(), c.reset);
                                       std::fflush(stdout);
                                     },
                                     {});
  if (!bytes) {
    std::fprintf(stderr, "  could not install %s: %s\n", to.c_str(), bytes.error().text().c_str());
    return 1;
  }
  auto staged = upgrade::Stage(base::dirname(resolved(installed)), *bytes);
  if (!staged) {
    std::fprintf(stderr, "  could not install %s: %s\n", to.c_str(), staged.error().text().c_str());
    return 1;
  }
  return upgraded(installed, *staged, to);
}

base::Status rollbackAt(const std::string& exe, const std::string& kept) {
  if (preflight(15s)) keepSelf(kept);
  return copyFile(kept, exe);
}

int rollbackCommand(const Args&) {
  const std::string& running = Version();
  Kept k = previousWorking(running);
  if (k.path.empty()) {
    bool others = false;
    for (const Kept& any : keptBinaries()) others = others || any.version != running;
    if (others)
      std::fprintf(stderr,
                   "  the versions kept in %s fail their own check here too \u2014 nothing to roll "
                   "back to\n",
                   keptDir().c_str());
    else
      std::fprintf(stderr, "  no earlier version kept in %s \u2014 nothing to roll back to\n",
                   keptDir().c_str());
    return 1;
  }
  auto exe = selfPath();
  if (!exe) {
    std::fprintf(stderr, "  %s\n", exe.error().text().c_str());
    return 1;
  }
  if (auto r = rollbackAt(*exe, k.path); !r) {
    std::fprintf(stderr, "  could not put %s in place at %s: %s\n", k.version.c_str(), exe->c_str(),
                 r.error().text().c_str());
    return 1;
  }
  std::printf("  rolled back %s to %s (was %s)\n", exe->c_str(), k.version.c_str(),
              running.c_str());
  if (exe->find("/Cellar/") != std::string::npos) {
    const Palette& c = colours(stdout);
    std::printf(
        "%s  Homebrew still lists %s; `brew upgrade qv` moves forward again when a fix is "
        "out%s\n",
        c.dim, running.c_str(), c.reset);
  }
  std::fflush(stdout);
  if (auto share = state::Read(); share && share->version != k.version) upgradedTo(*exe);
  return 0;
}

}  // namespace qv::cli
