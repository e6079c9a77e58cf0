/*
 * Finds the newest qv on this machine, keeps a per-user copy of the app's own current, and asks a
 * running share for its version. resolve_qv() walks the candidates in order, asks them for their
 * versions, lets choose_qv() pick, and hands a chosen app copy to install(), which works under one
 * lock and swaps in a tested temporary copy by rename. A failed installation is only logged, and
 * the app's copy then runs from where it is. The signature and locale helpers at the end stand
 * apart from that path.
 */
#include "desktop/core/local/local.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "base/fs.h"
#include "base/utf8_text.h"
#include "desktop/core/local/home.h"
#include "desktop/core/net/async_mutex.h"
#include "desktop/core/net/log.h"
#include "desktop/core/share/share_calls.h"
#include "desktop/core/update/changelog.h"

namespace desktop::core {

namespace {

constexpr std::string_view kLog = "qv_core::local";
constexpr std::string_view kProgram = "qv";
constexpr std::string_view kPlatform = "linux-x64";
constexpr auto kVersionLimit = std::chrono::seconds(5);
constexpr auto kProbeLimit = std::chrono::seconds(3);

// Held while the per-user copy is tested and replaced.
AsyncMutex& qv_install_lock() {
  static auto* lock = new AsyncMutex;
  return *lock;
}

// Together with the process id it gives each temporary copy its own name, within this program and
// against another one running beside it.
std::atomic<uint64_t> temp_counter{0};

bool regular_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_link(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The same file under any spelling: its canonical path, or the path itself
// made clean when it has none.
std::string file_key(const std::string& path) {
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf)) return buf;
  return base::clean_path(path);
}

bool same_path(const std::string& a, const std::string& b) {
  return a == b || base::clean_path(a) == base::clean_path(b);
}

struct Candidate {
  std::string path;
  bool from_app = false;
};

// The order matters: PATH entries as listed, then the per-user copy, then the app's own, so
// resolve_qv() sees first what a shell would run.
std::vector<Candidate> candidates(const QvPlaces& places) {
  std::vector<Candidate> out;
  if (places.path_value) {
    std::string_view rest = *places.path_value;
    for (;;) {
      size_t colon = rest.find(':');
      std::string_view entry = rest.substr(0, colon);
      // An empty or relative entry would name a qv in whatever folder the
      // program happens to run in.
      if (!entry.empty() && entry.front() == '/')
        out.push_back({base::join(entry, kProgram), false});
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  if (places.install_dir) out.push_back({base::join(*places.install_dir, kProgram), false});
  for (auto& p : app_qv_candidates(places.exe)) out.push_back({p, true});
  return out;
}

base::Status copy_into_place(const QvCopy& chosen, const std::string& target,
                             std::string* temp_made) {
  std::string folder = base::dirname(target);
  if (folder.empty()) return base::fail("no folder");
  if (auto made = base::make_dirs(folder, 0755); !made)
    return base::fail(made.error().wrap("making " + folder));
  // Made in the target's folder, so the later rename stays within one folder; the name is such as
  // ".qv.4711.0.new".
  std::string temp =
      base::join(folder, "." + std::string(kProgram) + "." + std::to_string(::getpid()) + "." +
                             std::to_string(temp_counter.fetch_add(1)) + ".new");
  *temp_made = temp;
  // The caller already has the name by now, so it can remove a copy that broke off halfway.
  std::error_code ec;
  std::filesystem::copy_file(chosen.path, temp, std::filesystem::copy_options::overwrite_existing,
                             ec);
  if (!ec) {
    std::filesystem::permissions(temp, std::filesystem::perms(0755),
                                 std::filesystem::perm_options::replace, ec);
  }
  if (ec) return base::fail(base::Error("copying " + chosen.path, base::Error(ec.message())));
  return {};
}

// Renames the tested copy over the target, moving an old one aside when a
// plain rename cannot replace it.
base::Status swap_into_place(const std::string& temp, const std::string& target) {
  if (::rename(temp.c_str(), target.c_str()) == 0) return {};
  int first = errno;
  if (!regular_file(temp) || !regular_file(target))
    return base::fail(base::sys_error(first).wrap("putting the new qv in place"));
  std::string old = target + ".old-" + std::to_string(std::max<int64_t>(0, ::time(nullptr)));
  if (::rename(target.c_str(), old.c_str()) != 0)
    return base::fail(base::sys_error(errno).wrap("moving the old qv aside"));
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    // Read before the old copy is put back, as that rename may overwrite errno.
    int second = errno;
    (void)::rename(old.c_str(), target.c_str());
    return base::fail(base::sys_error(second).wrap("putting the new qv in place"));
  }
  return {};
}

// Makes the per-user copy current under the install lock: its version, or
// why it could not be.
boost::asio::awaitable<base::Result<std::string>> install(QvCopy chosen, std::string target) {
  AsyncMutex& lock = qv_install_lock();
  auto locking = lock.lock();
  co_await std::move(locking);
  auto current_op = ask_qv_version(target);
  std::optional<std::string> current = co_await std::move(current_op);
  // Looked at under the lock, since another call may have installed a copy meanwhile. An equal or
  // newer one stays: 1.3.0 is kept when the app brings 1.2.0.
  if (current && !is_older_copy(*current, chosen.version)) {
    lock.unlock();
    co_return *current;
  }
  std::string temp;
  base::Result<std::string> outcome = std::unexpected(base::Error("no folder"));
  auto copied = copy_into_place(chosen, target, &temp);
  if (!copied) {
    outcome = std::unexpected(copied.error());
  } else {
    // The temporary copy must answer before it replaces anything, so a copy that does not run here
    // never takes the place of one that does.
    auto fresh_op = ask_qv_version(temp);
    std::optional<std::string> fresh = co_await std::move(fresh_op);
    if (!fresh) {
      outcome = std::unexpected(base::Error("the copy does not answer --version"));
    } else if (auto swapped = swap_into_place(temp, target); !swapped) {
      outcome = std::unexpected(swapped.error());
    } else {
      outcome = *fresh;
    }
  }
  // After a plain swap the name is gone and this does nothing; after a failure it removes the
  // leftover.
  if (!temp.empty()) ::unlink(temp.c_str());
  // The lock is released by hand, so an early return added above needs its own unlock, as the one
  // for a current copy has.
  lock.unlock();
  co_return outcome;
}

}  // namespace

QvPlaces QvPlaces::here(std::optional<std::string> path) {
  QvPlaces p;
  p.path_value = std::move(path);
  p.install_dir = qv_install_dir();
  char buf[PATH_MAX];
  // readlink writes no closing zero, hence the length. On failure `exe` stays empty and
  // app_qv_candidates() gives none.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n > 0) p.exe.assign(buf, static_cast<size_t>(n));
  return p;
}

std::optional<std::string> path_value() {
  const char* p = std::getenv("PATH");
  if (!p || !base::utf8_is_valid(p)) return std::nullopt;
  return std::string(p);
}

std::optional<std::string> qv_install_dir() {
  std::string data;
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && x[0] == '/') {
    data = x;
  } else if (const char* h = std::getenv("HOME"); h && *h) {
    data = base::join(base::join(h, ".local"), "share");
  } else {
    return std::nullopt;
  }
  return base::join(base::join(data, "quorvel"), "bin");
}

// For "/opt/q/bin/app" the list is "/opt/q/bin/qv", "/opt/q/Resources/qv" and then the matching
// files in the "binaries" folders of /opt/q/bin, /opt/q, /opt and /; the climb ends after five
// folders. The first two are listed whether or not they exist, and resolve_qv() checks them.
std::vector<std::string> app_qv_candidates(const std::string& exe) {
  std::vector<std::string> out;
  if (exe.empty() || exe.find('/') == std::string::npos) return out;
  std::filesystem::path folder = std::filesystem::path(exe).parent_path();
  if (folder.empty()) return out;
  out.push_back((folder / kProgram).string());
  if (folder.has_parent_path() && folder.parent_path() != folder)
    out.push_back((folder.parent_path() / "Resources" / kProgram).string());
  std::filesystem::path at = folder;
  for (int i = 0; i < 5; ++i) {
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(at / "binaries", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
      std::string name = base::utf8_valid(it->path().filename().string());
      if (name.starts_with(std::string(kProgram) + "-") &&
          name.find(kPlatform) != std::string::npos)
        out.push_back(it->path().string());
    }
    if (!at.has_parent_path() || at.parent_path() == at) break;
    at = at.parent_path();
  }
  return out;
}

boost::asio::awaitable<std::optional<std::string>> ask_qv_version(std::string path) {
  Command command{path, {"--version"}, std::nullopt, true, false};
  auto op = run_command(std::move(command), kVersionLimit);
  auto ran = co_await std::move(op);
  if (!ran || !*ran || (*ran)->code != 0) co_return std::nullopt;
  std::string text = base::utf8_valid((*ran)->out);
  std::string_view t = base::trim_space(text);
  // "1.2.3" passes; "qv 1.2.3" and "12" do not, so a program that prints anything but a bare
  // version is passed by.
  if (t.empty() || t.find('.') == std::string_view::npos || t.front() < '0' || t.front() > '9')
    co_return std::nullopt;
  co_return std::string(t);
}

// The newest copy wins, and on a tie the earlier one; a found copy also beats the app's of the
// same version. With 1.2.0 first and 1.4.0 second on PATH and 1.4.0 in the app, the second is
// chosen and the first becomes `passed_over`.
std::optional<QvCopy> choose_qv(const std::vector<QvCopy>& found,
                                const std::optional<QvCopy>& app) {
  const QvCopy* first = found.empty() ? nullptr : &found.front();
  const QvCopy* best = nullptr;
  for (auto& c : found)
    if (!best || is_older_copy(best->version, c.version)) best = &c;
  std::optional<QvCopy> chosen;
  if (!best) {
    chosen = app;
  } else if (!app) {
    chosen = *best;
  } else if (is_older_copy(best->version, app->version)) {
    chosen = *app;
    chosen->passed_over = std::pair{best->path, best->version};
  } else {
    chosen = *best;
  }
  if (chosen && !chosen->passed_over && first && !same_path(first->path, chosen->path) &&
      is_older_copy(first->version, chosen->version))
    chosen->passed_over = std::pair{first->path, first->version};
  return chosen;
}

boost::asio::awaitable<std::optional<QvCopy>> resolve_qv(QvPlaces places) {
  std::set<std::string> seen;
  std::vector<QvCopy> found;
  std::optional<QvCopy> app;
  for (auto& c : candidates(places)) {
    // The first app copy that answers ends the search among them; one that does not answer leaves
    // `app` empty and the next is tried.
    if (c.from_app && app) continue;
    if (!regular_file(c.path)) continue;
    // One file reached by two PATH entries or by a link is asked only once.
    if (!seen.insert(file_key(c.path)).second) continue;
    auto op = ask_qv_version(c.path);
    std::optional<std::string> version = co_await std::move(op);
    if (!version) continue;
    QvCopy copy{c.path, *version, std::nullopt, c.from_app};
    if (c.from_app) {
      app = std::move(copy);
    } else {
      found.push_back(std::move(copy));
    }
  }
  std::optional<QvCopy> chosen = choose_qv(found, app);
  // Only an app copy is installed, and one in a "binaries" folder runs from there.
  if (!chosen || !places.install_dir || !chosen->from_app ||
      std::filesystem::path(chosen->path).parent_path().filename() == "binaries")
    co_return chosen;

  std::string target = base::join(*places.install_dir, kProgram);
  // A rename onto a link would replace the link and not the file it points to, so a link is left
  // as it is.
  if (is_link(target)) {
    log(LogLevel::Info, kLog,
        "qv: " + target + " is a link, so the app's qv " + chosen->version + " runs from the app");
    co_return chosen;
  }
  auto op = install(*chosen, target);
  base::Result<std::string> installed = co_await std::move(op);
  if (!installed) {
    log(LogLevel::Warn, kLog,
        "qv: could not install the app's qv at " + target + ": " + installed.error().text() +
            "; running it from the app");
    co_return chosen;
  }
  log(LogLevel::Info, kLog, "qv: the app's qv " + *installed + " installed at " + target);
  QvCopy result{target, *installed, chosen->passed_over, false};
  // The copy passed over may be the one that stood at the target; that path now holds the
  // installed version.
  if (result.passed_over && same_path(result.passed_over->first, target))
    result.passed_over.reset();
  co_return result;
}

Command hidden_command(std::string program, std::optional<std::string> path) {
  return Command{std::move(program), {}, std::move(path), true, true};
}

boost::asio::awaitable<std::optional<LocalShare>> probe_share() {
  auto record = read_agent_record();
  if (!record) co_return std::nullopt;
  ShareClient client = loopback_client(*record);
  auto op = get_version_within(client, kProbeLimit);
  auto version = co_await std::move(op);
  // The record alone does not prove that a share runs: only one that answers with its version
  // within 3 s counts.
  if (!version) co_return std::nullopt;
  co_return LocalShare{std::move(*record), std::move(*version)};
}

boost::asio::awaitable<std::optional<std::string>> read_signing_team(std::string path) {
  Command command{"codesign", {"-dv", "--verbose=2", path}, std::nullopt, false, true};
  auto op = run_command(std::move(command), kVersionLimit);
  auto ran = co_await std::move(op);
  // codesign writes these details to its error output; the exit code is not looked at, only
  // whether the line is there.
  if (!ran || !*ran) co_return std::nullopt;
  std::string err = base::utf8_valid((*ran)->err);
  std::string_view rest = err;
  for (;;) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    if (line.starts_with("TeamIdentifier="))
      co_return std::string(base::trim_space(line.substr(15)));
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  co_return std::nullopt;
}

// The order decides the message: a failed check comes before any team, and an absent team or "not
// set" before a different one. None is returned only when the check passed and the teams are
// equal.
std::optional<std::string> qv_signature_message(std::string_view app_team, bool verified,
                                                const std::optional<std::string>& qv_team) {
  const std::string hint =
      "qv upgrade replaced it; reinstall the app or let it update to put its own back";
  if (!verified) return "The qv inside the app fails its signature check: " + hint + ".";
  if (!qv_team || *qv_team == "not set")
    return "The qv inside the app is not the one it shipped with (not signed by " +
           std::string(app_team) + "): " + hint + ".";
  if (*qv_team == app_team) return std::nullopt;
  return "The qv inside the app is signed by " + *qv_team + ", not by the app's " +
         std::string(app_team) + ": " + hint + ".";
}

// "en_US.UTF-8" and "C.utf8" both pass, as the case is folded first and the name is looked for
// anywhere in the value.
bool is_utf8_locale(std::string_view value) {
  std::string l = base::ascii_lower(value);
  return l.find("utf-8") != std::string::npos || l.find("utf8") != std::string::npos;
}

}  // namespace desktop::core
