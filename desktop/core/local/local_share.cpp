/*
 * Returns a share that has answered a probe, trying the cheapest way first: the one already
 * running, then one that another start is bringing up, then one from a qv it starts itself. A
 * child that exits well is not enough, and a bad exit code alone is no failure: only a probe
 * decides. Each attempt keeps its state in its own coroutine. The digest check stands apart and
 * shares one unlocked string, which must be recorded before the check can run.
 */
#include "desktop/core/local/local_share.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/crypto.h"
#include "base/utf8_text.h"
#include "desktop/core/local/home.h"
#include "desktop/core/net/log.h"
#include "desktop/core/net/spawn.h"

namespace desktop::core {

namespace {

constexpr std::string_view kLog = "qv_core::local";

// Whether the marker's last write lies less than `age` before now, or after.
bool marker_fresh(std::chrono::milliseconds age) {
  struct stat st {};
  if (::stat(starting_marker_path().c_str(), &st) != 0) return false;
  auto written = std::chrono::system_clock::time_point(
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec));
  // A marker dated an hour ahead gives -3600 s, which is less than the default 90 s, so it counts
  // as fresh.
  return std::chrono::system_clock::now() - written < age;
}

void say(const std::optional<StatusSender>& status, const std::string& line) {
  log(LogLevel::Info, kLog, line);
  if (status) status->send(line);
}

}  // namespace

std::string last_lines(const std::string& out, const std::string& err, size_t n) {
  // The views in `lines` point into `all`, so it must outlive them. The streams are joined with
  // nothing between them.
  std::string all = base::utf8_valid(out + err);
  std::vector<std::string_view> lines;
  std::string_view rest = all;
  // Blank lines count, but a final newline adds none: "a\n\nb\n" gives "a", "" and "b".
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  // Sizes are unsigned, so 3 - 8 would wrap; short output starts at 0. Twelve lines with n = 8
  // start at index 4.
  size_t from = lines.size() > n ? lines.size() - n : 0;
  std::string tail;
  for (size_t i = from; i < lines.size(); ++i) {
    if (i > from) tail += '\n';
    tail += lines[i];
  }
  return tail;
}

boost::asio::awaitable<base::Result<LocalShare>> ensure_local_share(
    std::optional<StatusSender> status) {
  auto op =
      ensure_local_share(std::move(status), QvPlaces::here(path_value()), LocalShareTimings{});
  co_return co_await std::move(op);
}

boost::asio::awaitable<base::Result<LocalShare>> ensure_local_share(
    std::optional<StatusSender> status, QvPlaces places, LocalShareTimings t) {
  // A steady clock, so that setting the system time cannot stretch the wait below.
  const auto began = std::chrono::steady_clock::now();
  auto probe = probe_share();
  if (auto share = co_await std::move(probe)) co_return std::move(*share);

  if (marker_fresh(t.marker_age)) {
    say(status, "qv is already starting; waiting for it");
    // A marker dated in the future stays fresh: the wait ends, at the
    // latest, as long after this task began as a start may take.
    while (marker_fresh(t.marker_age) && std::chrono::steady_clock::now() - began < t.marker_age) {
      auto pause = sleep_for(t.marker_pause);
      co_await std::move(pause);
      auto again = probe_share();
      if (auto share = co_await std::move(again)) co_return std::move(*share);
    }
    // The marker can vanish or grow old just after a failed probe; this catches a share that came
    // up meanwhile, before a second start.
    auto last = probe_share();
    if (auto share = co_await std::move(last)) co_return std::move(*share);
  }

  auto resolving = resolve_qv(places);
  std::optional<QvCopy> copy = co_await std::move(resolving);
  if (!copy)
    co_return std::unexpected(
        base::Error("qv was not found: install it, or use a build of the app that carries it"));
  std::string line = "starting qv " + copy->version + " (" + copy->path + ")";
  if (copy->passed_over)
    line += "; qv " + copy->passed_over->second + " at " + copy->passed_over->first +
            " is older and was passed over";
  say(status, line);

  auto running = run_command(hidden_command(copy->path, places.path_value), t.child_limit);
  auto ran = co_await std::move(running);
  // The outer error means the program could not be run; an empty result inside means child_limit
  // ran out.
  if (!ran) co_return std::unexpected(ran.error().wrap("could not run " + copy->path));
  if (!*ran) co_return std::unexpected(base::Error("qv did not return within two minutes"));

  // By default 40 pauses of 250 ms, so about 10 s plus the time the probes take.
  for (int i = 0; i < t.probes_after_exit; ++i) {
    auto after = probe_share();
    if (auto share = co_await std::move(after)) co_return std::move(*share);
    auto pause = sleep_for(t.probe_pause);
    co_await std::move(pause);
  }
  const ChildExit& exit = **ran;
  co_return std::unexpected(base::Error("qv exited (" + exit.status_text() +
                                        ") without an agent answering:\n" +
                                        last_lines(exit.out, exit.err, 8)));
}

std::optional<std::string> app_qv_digest_problem(const std::string& exe,
                                                 const std::string& recorded) {
  if (recorded.empty()) return std::nullopt;
  std::vector<std::string> copies = app_qv_candidates(exe);
  if (copies.empty()) return std::nullopt;
  const std::string& carried = copies.front();
  std::FILE* f = std::fopen(carried.c_str(), "rb");
  if (!f) {
    // A listed copy that is not there means the app carries none; other failures to open are
    // reported.
    if (errno == ENOENT) return std::nullopt;
    return fmt::format("The qv inside the app fails its check: {}: {}.", carried,
                       std::strerror(errno));
  }
  base::Sha256Stream digest;
  std::string chunk(1 << 20, '\0');
  size_t n = 0;
  while ((n = std::fread(chunk.data(), 1, chunk.size(), f)) > 0)
    digest.update(std::string_view(chunk.data(), n));
  // fread gives 0 both at the end and on an error, and a directory opens but fails here. The flag
  // must be read before fclose.
  bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed)
    return fmt::format("The qv inside the app fails its check: {} could not be read.", carried);
  std::string got = digest.hex();
  // Only `recorded` is lowered, so a digest recorded in capitals still matches.
  if (got == base::ascii_lower(recorded)) return std::nullopt;
  return fmt::format(
      "The qv inside the app is not the one it shipped with (its digest is not the "
      "one recorded at build time): {}.",
      carried);
}

namespace {
std::string& recorded_digest() {
  static std::string digest;
  return digest;
}
}  // namespace

void record_app_qv_digest(std::string digest) {
  recorded_digest() = std::move(digest);
}

boost::asio::awaitable<std::optional<std::string>> app_qv_check() {
  // Only `exe` is used, so no PATH is passed.
  co_return app_qv_digest_problem(QvPlaces::here(std::nullopt).exe, recorded_digest());
}

}  // namespace desktop::core
