#include <string>

#include "base/run.h"
#include "base/utf8_text.h"
#include "qv/gitview/gitview.h"

namespace qv::gitview {

using namespace std::chrono_literals;

namespace {

// Fixed before the caller's arguments: no file-system monitor, names as they
// are, no colours, no pager.
constexpr const char* kFixed[] = {"-c", "core.fsmonitor=false", "-c",        "core.quotepath=false",
                                  "-c", "color.ui=false",       "--no-pager"};

// No optional locks, no prompts, one locale, no pager; and a path after "--"
// is that path, never a pattern or magic (":", "*", "?", "[").
constexpr const char* kEnv[] = {
    "GIT_OPTIONAL_LOCKS=0",   "GIT_TERMINAL_PROMPT=0", "LC_ALL=C", "GIT_PAGER=cat", "PAGER=cat",
    "GIT_LITERAL_PATHSPECS=1"};

}  // namespace

base::Result<Output> Git::run(const base::Context& ctx, const std::string& folder, size_t limit,
                              const std::vector<std::string>& args) const {
  base::RunOptions o;
  o.argv = {bin(), "-C", folder};
  o.argv.insert(o.argv.end(), std::begin(kFixed), std::end(kFixed));
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  auto own = Timeout.count() > 0 ? Timeout : 10s;
  o.timeout = std::max(ctx.limit(own), 1ms);
  o.output_cap = limit;
  o.env_set.assign(std::begin(kEnv), std::end(kEnv));
  auto r = base::run(o);
  if (!r) return base::fail(r.error());
  if (r->truncated && r->out.size() >= limit) {
    r->out.resize(limit);
    return Output{std::move(r->out), true};
  }
  if (!r->ok()) {
    std::string err(base::trim_space(r->err));
    if (err.find("not a git repository") != std::string::npos)
      return base::fail(std::string(kNotACheckout));
    if (!err.empty()) return base::fail(err);
    if (r->timed_out) return base::fail("git timed out");
    if (r->term_signal)
      return base::fail("git was killed by signal " + std::to_string(r->term_signal));
    return base::fail("git exited with status " + std::to_string(r->exit_code));
  }
  return Output{std::move(r->out), false};
}

std::string Git::Root(const base::Context& ctx, const std::string& folder) const {
  auto r = run(ctx, folder, kRootOutput, {"rev-parse", "--show-toplevel"});
  if (!r) return "";
  return std::string(base::trim_space(r->out));
}

base::Result<RepoStatus> Git::Status(const base::Context& ctx, const std::string& folder) const {
  auto r = run(ctx, folder, kOutput,
               {"status", "--porcelain=v2", "-z", "--branch", "--untracked-files=all"});
  if (!r) return base::fail(r.error());
  RepoStatus s = ParseStatus(r->out);
  s.Root = folder;
  if (r->cut) s.Truncated = true;
  return s;
}

base::Result<RepoDiff> Git::Diff(const base::Context& ctx, const std::string& folder, bool staged,
                                 const std::string& path, const UntrackedReader& untracked) const {
  std::vector<std::string> args = {"diff",
                                   "--no-color",
                                   "--no-ext-diff",
                                   "--no-textconv",
                                   "--find-renames",
                                   "--no-relative",
                                   "--src-prefix=a/",
                                   "--dst-prefix=b/",
                                   "-U3"};
  if (staged) args.push_back("--staged");
  if (!path.empty()) {
    args.push_back("--");
    args.push_back(path);
  }
  auto r = run(ctx, folder, kOutput, args);
  if (!r) return base::fail(r.error());
  RepoDiff d = ParseDiff(r->out);
  d.Root = folder;
  d.Staged = staged;
  if (r->cut) d.Truncated = true;
  if (staged || !untracked || d.Truncated) return d;

  std::vector<std::string> ls = {"ls-files", "--others", "--exclude-standard", "-z"};
  if (!path.empty()) {
    ls.push_back("--");
    ls.push_back(path);
  }
  auto names = run(ctx, folder, kUntrackedOutput, ls);
  if (!names) return d;
  size_t added = 0;
  std::string_view rest = names->out;
  while (!rest.empty()) {
    size_t nul = rest.find('\0');
    std::string_view name = rest.substr(0, nul);
    rest = nul == std::string_view::npos ? std::string_view{} : rest.substr(nul + 1);
    if (name.empty()) continue;
    if (added >= kUntrackedFiles || d.Files.size() >= kDiffFiles) {
      d.Truncated = true;
      break;
    }
    auto [text, hidden] = untracked(std::string(name));
    d.Files.push_back(AddedFile(std::string(name), text, hidden));
    added++;
  }
  if (names->cut) d.Truncated = true;
  return d;
}

}  // namespace qv::gitview
